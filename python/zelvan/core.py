"""Core services of the zelvan package.

Plain-Python building blocks that the compiled modules of the package import:
the metaclass that records the declaration order of a parametrization, the
colour value, the deprecation decorator for removed arguments, the file object
with local storage, the HTTP context (job token and sessions), the platform
endpoint and headers, the add-on service call, the polling schedule of remote
jobs and a streamed multipart body for uploads.
"""

import atexit
import functools
import inspect
import io
import itertools
import numbers
import os
import shutil
import tempfile
import uuid
import warnings
from importlib import metadata

import requests
from requests.adapters import HTTPAdapter
from urllib3.util.retry import Retry

from .errors import InternalError

#: Absolute tolerance of float comparisons (for instance the step test of a number field).
ISCLOSE_ATOL = 1e-4

#: Base URL of the platform API; the environment variable named by
#: `API_ENDPOINT_ENV_VAR` takes precedence when it is set and not empty.
API_ENDPOINT = "http://127.0.0.1:8000/api/"
API_ENDPOINT_ENV_VAR = "ZELVAN_API_ENDPOINT"


# --------------------------------------------------------------------------- #
# Class machinery                                                             #
# --------------------------------------------------------------------------- #


def _is_dunder(name):
    return len(name) > 4 and name.startswith("__") and name.endswith("__")


class _OrderedClass(type):
    """Metaclass that records the order in which a class body declares its attributes.

    Every class it creates gets the class attribute `__fields__`: a list with the
    names (strings) of the attributes of its own class body, in definition order.
    Dunder names (`__module__`, `__qualname__`, `__doc__`, `__init__`, ...) are left
    out; names with a single leading underscore are kept, so that users can decide
    themselves what to skip. Attributes inherited from base classes do not count:
    each class lists only what its own body declares.
    """

    def __new__(mcs, name, bases, namespace, **kwargs):
        cls = super().__new__(mcs, name, bases, namespace, **kwargs)
        cls.__fields__ = [key for key in namespace if not _is_dunder(key)]
        return cls


def _removed_argument_deprecation(argument_name, *, argument_index, upgrade_id):
    """Decorator factory for a function whose argument `argument_name` was removed.

    The argument is still accepted (and forwarded, so the function may ignore it)
    but passing it issues a DeprecationWarning. The returned decorator wraps the
    function in a plain Python function that forwards every positional and keyword
    argument and returns the function's result; name, qualified name, module,
    docstring, annotations and attribute dict are copied from the wrapped function
    and `inspect.signature` reports the wrapped function's signature. The wrapper's
    `__doc__` can be replaced afterwards.

    `argument_index` is the position of the argument in the wrapped function's
    parameter list, counting the first parameter as 0; for a method that first
    parameter is `self`, so in `__init__(self, ui_name, method, longpoll, *, visible,
    always_available)` the index of `always_available` is 5. The argument counts as
    passed when it is given by keyword, or when the call has more than
    `argument_index` positional arguments (self included) and the parameter at that
    position can be given positionally. When the parameter is keyword-only (or is
    not at that position in the signature) only the keyword form is looked for. When
    the signature cannot be read, the positional count alone decides.

    `upgrade_id` names the upgrade note that describes the removal; it appears in
    the warning text.
    """
    message = (
        f"The argument '{argument_name}' is no longer used and will be removed; "
        f"remove it from the call (see upgrade {upgrade_id})."
    )

    def decorator(func):
        try:
            parameters = list(inspect.signature(func).parameters.values())
        except (TypeError, ValueError):
            parameters = None
        if parameters is None:
            check_position = True
        else:
            check_position = (
                argument_index < len(parameters)
                and parameters[argument_index].name == argument_name
                and parameters[argument_index].kind
                in (inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD)
            )

        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            if argument_name in kwargs or (check_position and len(args) > argument_index):
                warnings.warn(message, DeprecationWarning, stacklevel=2)
            return func(*args, **kwargs)

        return wrapper

    return decorator


# --------------------------------------------------------------------------- #
# Values and settings                                                         #
# --------------------------------------------------------------------------- #


class Color:
    """An RGB colour.

    Built from the red, green and blue components, each an integer from 0 to 255,
    and read back as the attributes `r`, `g` and `b`; also made from and read as
    a D-Series colour number (`from_deltares`, `deltares`). A component that is not an
    integer (a bool included) raises TypeError; one outside 0..255 raises ValueError.
    """

    __slots__ = ("_r", "_g", "_b")

    def __init__(self, r, g, b):
        components = []
        for label, value in (("r", r), ("g", g), ("b", b)):
            if isinstance(value, bool) or not isinstance(value, numbers.Integral):
                raise TypeError(f"Color component '{label}' must be an integer, not {type(value).__name__}.")
            if not 0 <= value <= 255:
                raise ValueError(f"Color component '{label}' must be between 0 and 255, got {value}.")
            components.append(int(value))
        self._r, self._g, self._b = components

    @property
    def r(self):
        return self._r

    @property
    def g(self):
        return self._g

    @property
    def b(self):
        return self._b

    @classmethod
    def white(cls):
        """White: Color(255, 255, 255)."""
        return cls(255, 255, 255)

    @classmethod
    def from_deltares(cls, n):
        """The colour of a D-Series colour number: red + 256 * green + 65536 * blue.

        `n` is an integer from 0 to 16777215 (0xFFFFFF); anything else raises
        TypeError (not an integer, or a bool) or ValueError (out of range).
        """
        if isinstance(n, bool) or not isinstance(n, numbers.Integral):
            raise TypeError(f"D-Series colour number must be an integer, not {type(n).__name__}.")
        if not 0 <= n <= 0xFFFFFF:
            raise ValueError(f"D-Series colour number must be between 0 and 16777215, got {n}.")
        n = int(n)
        return cls(n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF)

    @property
    def deltares(self):
        """The D-Series colour number (an int) of this colour; `from_deltares` reads it back."""
        return self._r + (self._g << 8) + (self._b << 16)

    def __eq__(self, other):
        if not isinstance(other, Color):
            return NotImplemented
        return (self._r, self._g, self._b) == (other._r, other._g, other._b)

    def __hash__(self):
        return hash((Color, self._r, self._g, self._b))

    def __repr__(self):
        return f"Color({self._r}, {self._g}, {self._b})"


class _EntityTypeSettings:
    """Settings of an entity type that the editor definition may adjust while it is generated.

    `section_expansion_setting`: None leaves the platform's default; a section that
    chooses its own initial expansion sets it to "local-per-section".
    """

    def __init__(self, *, section_expansion_setting=None):
        self.section_expansion_setting = section_expansion_setting

    def __repr__(self):
        return f"_EntityTypeSettings(section_expansion_setting={self.section_expansion_setting!r})"


class _SerializableObject:
    """Base class of objects that turn themselves into JSON data."""


# --------------------------------------------------------------------------- #
# HTTP context                                                                #
# --------------------------------------------------------------------------- #


def _new_session(retry=None):
    session = requests.Session()
    if retry is not None:
        adapter = HTTPAdapter(max_retries=retry)
        session.mount("http://", adapter)
        session.mount("https://", adapter)
    return session


class _Context:
    """Process-wide state of an app worker, read anew at each use.

    - `job_token`: the token that authorises job requests; None when no worker
      context is set up.
    - `session`: plain HTTP session, no retries.
    - `session_with_retries`: retries failed connections and reads (3 times, short
      back-off), for any method. Answers with an error status are not retried: the
      caller sees them as they come.
    - `session_with_retries_no_read`: retries failed connections only, for large
      uploads and downloads that must not be sent twice after a read failure.
    """

    job_token = None
    session = _new_session()
    session_with_retries = _new_session(
        Retry(total=3, connect=3, read=3, status=0, backoff_factor=0.1, allowed_methods=None)
    )
    session_with_retries_no_read = _new_session(
        Retry(total=3, connect=3, read=0, status=0, backoff_factor=0.1, allowed_methods=None)
    )


@functools.lru_cache(maxsize=None)
def _package_version():
    try:
        return metadata.version("zelvan")
    except metadata.PackageNotFoundError:
        return "unknown"


def _get_requests_authorization_header(token):
    """The header that authorises a request with `token` (a bearer token)."""
    return {"Authorization": f"Bearer {token}"}


def _get_requests_user_agent_header():
    """The header that names this package and its version as the client."""
    return {"User-Agent": f"zelvan-python/{_package_version()}"}


def _get_api_endpoint():
    """Base URL of the platform API, always ending in "/".

    Taken from the environment variable ZELVAN_API_ENDPOINT when it is set and not
    empty, else from the module attribute `API_ENDPOINT`; both are read at each call.
    """
    endpoint = os.environ.get(API_ENDPOINT_ENV_VAR) or API_ENDPOINT
    return endpoint if endpoint.endswith("/") else endpoint + "/"


def _get_platform_headers():
    """The headers of a platform request: the client's name, and the job token when one is set."""
    headers = _get_requests_user_agent_header()
    if _Context.job_token is not None:
        headers.update(_get_requests_authorization_header(_Context.job_token))
    return headers


def _post_on_addon_endpoint(path, data, timeout=60):
    """Post `data` (JSON) to the platform's add-on service under `path`; wait until it has finished.

    The request goes to the API endpoint followed by "addons/" and `path`, and
    returns when the service answers (at most `timeout` seconds). The answer's
    JSON is returned (None for an empty answer). An answer with an error status
    raises `zelvan.errors.InternalError` naming the path, the status and the
    service's "detail" when it gives one; a request that cannot be made
    (connection refused, timeout) raises the error of `requests`.
    """
    url = _get_api_endpoint() + "addons/" + path
    response = _Context.session.post(url, json=data, headers=_get_platform_headers(), timeout=timeout)
    if not 200 <= response.status_code < 300:
        try:
            detail = response.json().get("detail")
        except (ValueError, AttributeError):
            detail = None
        message = f"Add-on service '{path}' failed with status {response.status_code}"
        raise InternalError(f"{message}: {detail}" if detail else message)
    return response.json() if response.content else None


#: (number of polls, wait in seconds) for the first polls of a job; afterwards
#: every wait is `_POLLING_FINAL_WAIT`.
_POLLING_SCHEDULE = ((10, 1.0), (10, 2.0), (20, 5.0))
_POLLING_FINAL_WAIT = 10.0


def _get_wait_times_for_stepwise_polling(minimum_interval=1.0):
    """Endless iterator of the waits (seconds) between the polls of a job.

    Polling starts fast and slows down: 10 waits of 1 s, 10 of 2 s, 20 of 5 s and
    then 10 s for ever. No wait is shorter than `minimum_interval`.
    """
    minimum_interval = float(minimum_interval)
    steps = [itertools.repeat(max(wait, minimum_interval), count) for count, wait in _POLLING_SCHEDULE]
    return itertools.chain(*steps, itertools.repeat(max(_POLLING_FINAL_WAIT, minimum_interval)))


# --------------------------------------------------------------------------- #
# Files                                                                       #
# --------------------------------------------------------------------------- #

_storage_dir = None


def _new_local_path():
    """A new empty file in this process's storage folder, removed when the process ends."""
    global _storage_dir
    if _storage_dir is None:
        _storage_dir = tempfile.mkdtemp(prefix="zelvan-files-")
        atexit.register(shutil.rmtree, _storage_dir, ignore_errors=True)
    handle, path = tempfile.mkstemp(dir=_storage_dir)
    os.close(handle)
    return path


class File:
    """A file whose content lives at a local path (`source`).

    - `File()`: a new empty file in local storage.
    - `File.from_data(data)`: a new file holding `data` (bytes; a str is stored as UTF-8).
    - `File.from_path(path)`: the file at `path`, used in place (nothing is copied).
    - `File.from_url(url)`: the resource at `url`, downloaded into local storage the
      first time its content or `source` is needed.

    `open(encoding)` gives a text writer that replaces the content; `open_binary()`
    a binary stream over the content (read, write, seek, tell), which can be opened
    any number of times. Both are context managers; the caller closes them.
    Local storage lives in a temporary folder that is removed when the process ends.
    """

    def __init__(self):
        self._path = _new_local_path()
        self._url = None

    @classmethod
    def _create(cls, path, url):
        file = cls.__new__(cls)
        file._path = path
        file._url = url
        return file

    @classmethod
    def from_data(cls, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        file = cls()
        with io.open(file._path, "wb") as stream:
            stream.write(data)
        return file

    @classmethod
    def from_path(cls, path):
        return cls._create(os.fspath(path), None)

    @classmethod
    def from_url(cls, url):
        return cls._create(None, url)

    @property
    def source(self):
        """Local path of the content (a URL file is downloaded first)."""
        if self._path is None:
            self._path = self._download(self._url)
        return self._path

    @staticmethod
    def _download(url):
        path = _new_local_path()
        with _Context.session.get(url, stream=True, timeout=(10, 300)) as response:
            response.raise_for_status()
            with io.open(path, "wb") as stream:
                for chunk in response.iter_content(chunk_size=65536):
                    stream.write(chunk)
        return path

    def copy(self):
        """A new file in local storage with the same content."""
        file = File()
        shutil.copyfile(self.source, file._path)
        return file

    def open(self, encoding="utf-8"):
        """Text writer that replaces the content (no newline translation)."""
        return io.open(self.source, "w", encoding=encoding, newline="")

    def open_binary(self):
        """Binary stream over the content, positioned at 0, for reading and writing."""
        return io.open(self.source, "r+b")

    def getvalue_binary(self):
        """The whole content as bytes."""
        with io.open(self.source, "rb") as stream:
            return stream.read()

    def getvalue(self, encoding="utf-8"):
        """The whole content as text."""
        return self.getvalue_binary().decode(encoding)

    def __repr__(self):
        if self._path is None:
            return f"File.from_url({self._url!r})"
        return f"File.from_path({self._path!r})"


class _MultipartEncoder:
    """A multipart/form-data body that streams a binary source.

    The body holds one part per form field of `fields` (a mapping, or pairs of name
    and value; values are text, bytes or anything that str() makes text of), then
    the part "file" whose content is read from `stream`, from its current position
    to its end, while the body is sent. `content_type` is the header value that
    goes with the body (it names the boundary).

    The object is a readable file-like body: requests sends it as `data=` in blocks,
    with a Content-Length taken from `len()`. It can be rewound (`tell`, `seek`), so
    that requests sends it whole again after a redirect that keeps the body (307,
    308). The stream must stay open until the body has been sent.
    """

    def __init__(self, fields, stream):
        boundary = uuid.uuid4().hex
        self.boundary = boundary
        self.content_type = f"multipart/form-data; boundary={boundary}"

        items = fields.items() if hasattr(fields, "items") else fields
        head = bytearray()
        for name, value in items:
            head += f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'.encode("utf-8")
            head += value if isinstance(value, (bytes, bytearray)) else str(value).encode("utf-8")
            head += b"\r\n"
        head += (
            f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="file"\r\n'
            "Content-Type: application/octet-stream\r\n\r\n"
        ).encode("utf-8")
        tail = f"\r\n--{boundary}--\r\n".encode("utf-8")

        start = stream.tell()
        end = stream.seek(0, io.SEEK_END)
        stream.seek(start)
        self._start = start
        self._sizes = (len(head), end - start, len(tail))
        self._length = sum(self._sizes)
        self._sources = [io.BytesIO(bytes(head)), stream, io.BytesIO(tail)]
        self._index = 0
        self._position = 0

    def __len__(self):
        return self._length

    @property
    def len(self):
        return self._length

    def read(self, size=-1):
        if size is None or size < 0:
            chunks = []
            while True:
                chunk = self.read(65536)
                if not chunk:
                    return b"".join(chunks)
                chunks.append(chunk)
        out = bytearray()
        while len(out) < size and self._index < len(self._sources):
            chunk = self._sources[self._index].read(size - len(out))
            if chunk:
                out += chunk
            else:
                self._index += 1
        self._position += len(out)
        return bytes(out)

    def __iter__(self):
        while True:
            chunk = self.read(65536)
            if not chunk:
                return
            yield chunk

    def tell(self):
        return self._position

    def seek(self, offset, whence=io.SEEK_SET):
        """Move to `offset` (from the start, the current position or the end), as a file does."""
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._position + offset
        elif whence == io.SEEK_END:
            target = self._length + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if target < 0:
            raise ValueError(f"negative seek value {target}")
        # Every source is placed where the target falls in it (at its start
        # when the target lies before it), so that reading goes on from there.
        self._index = None
        before = 0
        for index, size in enumerate(self._sizes):
            last = index == len(self._sizes) - 1
            inside = max(target - before, 0) if last else min(max(target - before, 0), size)
            self._sources[index].seek(self._start + inside if index == 1 else inside)
            if self._index is None and (target < before + size or last):
                self._index = index
            before += size
        self._position = target
        return target
