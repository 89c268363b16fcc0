"""Tests of the plain-Python package modules that the compiled modules import."""

import http.server
import inspect
import itertools
import threading
import warnings

import pytest
import requests

from zelvan import core, errors
from zelvan.api_v1 import API, ChatConversation, Entity, FileResource
from zelvan.core import (
    Color,
    File,
    _Context,
    _get_api_endpoint,
    _get_requests_authorization_header,
    _get_wait_times_for_stepwise_polling,
    _MultipartEncoder,
    _OrderedClass,
    _removed_argument_deprecation,
)
from zelvan.external.autodesk import AutodeskFile
from zelvan.geometry import GeoPoint, GeoPolygon, GeoPolyline

# --------------------------------------------------------------------------- #
# _removed_argument_deprecation                                               #
# --------------------------------------------------------------------------- #


def _button_init(self, ui_name, method, longpoll=True, *, visible=True, always_available=False, flex=None):
    """Original docstring."""
    self.seen = (ui_name, method, longpoll, visible, always_available, flex)


def _toggle_init(self, ui_name, name=None, *, default=None, visible=True, flex=None, always_available=False):
    self.seen = (ui_name, name, default, visible, flex, always_available)


def _positional_init(self, a, old=None, b=None):
    self.seen = (a, old, b)


class _NativeLike:
    """A callable that is not a Python function but describes itself like one."""

    def __init__(self, func):
        self._func = func
        self.__name__ = func.__name__
        self.__qualname__ = "Native." + func.__name__
        self.__module__ = "zelvan.native"
        self.__doc__ = "Native docstring."
        self.__annotations__ = {"ui_name": "str", "return": "None"}
        self.__signature__ = inspect.signature(func)

    def __call__(self, *args, **kwargs):
        return self._func(*args, **kwargs)


def _decorated_class(func, index, argument="always_available"):
    decorator = _removed_argument_deprecation(argument, argument_index=index, upgrade_id=88)
    return type("Target", (), {"__init__": decorator(func)})


@pytest.mark.parametrize("native", [False, True], ids=["function", "native-like"])
def test_deprecation_wrapper_forwards_arguments_and_keeps_signature(native):
    func = _NativeLike(_button_init) if native else _button_init
    wrapped = _removed_argument_deprecation("always_available", argument_index=5, upgrade_id=88)(func)

    assert inspect.isfunction(wrapped)
    assert inspect.signature(wrapped) == inspect.signature(_button_init)
    assert wrapped.__name__ == "_button_init"
    assert wrapped.__doc__ == func.__doc__
    assert (wrapped.__qualname__, wrapped.__module__) == (func.__qualname__, func.__module__)
    assert wrapped.__annotations__ == func.__annotations__

    class Button:
        __init__ = wrapped

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        button = Button("Run", "run", False, visible=False, flex=3)
    assert button.seen == ("Run", "run", False, False, False, 3)
    assert wrapped(button, "A", method="m") is None
    assert button.seen == ("A", "m", True, True, False, None)

    echo = _removed_argument_deprecation("old", argument_index=2, upgrade_id=1)(lambda s, a, old=None, *, b=0: (s, a, old, b))
    assert echo(1, 2, b=3) == (1, 2, None, 3)

    with pytest.warns(DeprecationWarning, match="always_available"):
        warned = Button("Run", "run", always_available=True)
    assert warned.seen[4] is True  # still forwarded to the constructor

    wrapped.__doc__ = "Replaced."
    assert Button.__init__.__doc__ == "Replaced."


@pytest.mark.parametrize(
    "func, argument, index, args, kwargs, warns",
    [
        (_button_init, "always_available", 5, ("Run", "run"), {}, False),
        (_button_init, "always_available", 5, ("Run", "run", True), {"visible": False}, False),
        (_button_init, "always_available", 5, ("Run", "run"), {"always_available": True}, True),
        (_button_init, "always_available", 5, ("Run", "run"), {"always_available": False}, True),
        (_toggle_init, "always_available", 6, ("On", "name"), {"default": True, "flex": 2}, False),
        (_toggle_init, "always_available", 6, ("On",), {"always_available": True}, True),
        (_positional_init, "old", 2, (1,), {"b": 3}, False),
        (_positional_init, "old", 2, (1, 2), {}, True),
        (_positional_init, "old", 2, (1,), {"old": 2}, True),
    ],
)
def test_deprecation_warning_only_when_removed_argument_is_passed(func, argument, index, args, kwargs, warns):
    cls = _decorated_class(func, index, argument)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        obj = cls(*args, **kwargs)
    deprecations = [w for w in caught if issubclass(w.category, DeprecationWarning)]
    assert len(deprecations) == (1 if warns else 0)
    if warns:
        assert f"'{argument}'" in str(deprecations[0].message)
        assert deprecations[0].filename == __file__  # points at the caller
    assert obj.seen[0] == args[0]


def test_deprecation_wrapper_does_not_warn_for_too_many_positional_arguments():
    # always_available is keyword-only: a surplus positional argument is the
    # function's own TypeError, not a use of the removed argument.
    cls = _decorated_class(_button_init, 5)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError):
            cls("Run", "run", True, True, True)


# --------------------------------------------------------------------------- #
# _OrderedClass                                                               #
# --------------------------------------------------------------------------- #


def test_ordered_class_lists_own_body_attributes_in_definition_order():
    class Base(metaclass=_OrderedClass):
        """Doc."""

        zeta = 1
        _options = [1, 2]

        def alpha(self):
            return None

        beta = 2
        zeta = 3  # assigned again: keeps its first place

    class Child(Base):
        gamma = 4
        aardvark = 5

    assert Base.__fields__ == ["zeta", "_options", "alpha", "beta"]
    assert Child.__fields__ == ["gamma", "aardvark"]
    assert all(isinstance(name, str) for name in Base.__fields__)


def test_ordered_class_called_directly_as_metaclass():
    cls = _OrderedClass("Made", (), {"__module__": "m", "__qualname__": "Made", "b": 1, "a": 2, "__init__": None})
    assert cls.__fields__ == ["b", "a"]


# --------------------------------------------------------------------------- #
# errors                                                                      #
# --------------------------------------------------------------------------- #


def test_param_not_found_error_carries_key():
    with pytest.raises(errors._ParamNotFoundError) as info:
        raise errors._ParamNotFoundError("section.length")
    assert info.value._key == "section.length"
    assert "section.length" in str(info.value)


@pytest.mark.parametrize(
    "cls", [errors.UserError, errors.ExecutionError, errors.ModelError, errors.ParsingError, errors.InternalError]
)
def test_errors_take_one_message(cls):
    assert str(cls("something failed")) == "something failed"
    assert issubclass(cls, Exception)


# --------------------------------------------------------------------------- #
# Local HTTP service                                                          #
# --------------------------------------------------------------------------- #

_DOWNLOAD = bytes(range(256)) * 300


class _Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.hits.append(self.path)
        if self.path == "/data":
            self.send_response(200)
            self.send_header("Content-Length", str(len(_DOWNLOAD)))
            self.end_headers()
            self.wfile.write(_DOWNLOAD)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def do_POST(self):
        length = int(self.headers["Content-Length"])
        self.server.posts.append((dict(self.headers), self.rfile.read(length)))
        self.send_response(204)
        self.end_headers()


@pytest.fixture
def server():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    httpd.hits, httpd.posts = [], []
    thread = threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    httpd.url = f"http://127.0.0.1:{httpd.server_address[1]}"
    yield httpd
    httpd.shutdown()
    httpd.server_close()
    thread.join(timeout=5)


# --------------------------------------------------------------------------- #
# File                                                                        #
# --------------------------------------------------------------------------- #


def test_new_file_is_empty_local_storage():
    file = File()
    assert file.getvalue_binary() == b""
    with open(file.source, "rb") as stream:
        assert stream.read() == b""


def test_file_binary_stream_reads_writes_and_reopens():
    file = File.from_data(b"0123456789")
    for _ in range(2):
        with file.open_binary() as stream:
            assert stream.tell() == 0
            assert stream.read(4) == b"0123"
            stream.seek(8)
            assert stream.read(10) == b"89"
            assert stream.read(1) == b""
    with file.open_binary() as stream:
        stream.seek(2)
        stream.write(b"ab")
    assert file.getvalue_binary() == b"01ab456789"


@pytest.mark.parametrize("encoding", ["utf-8", "utf-16"])
def test_file_text_writer_round_trip(encoding):
    file = File()
    text = '{"name": "Żelvan", "lines": "a\r\nb\n"}'
    with file.open(encoding=encoding) as writer:
        writer.write(text[:10])
        writer.write(text[10:])
    with file.open_binary() as stream:
        assert stream.read() == text.encode(encoding)
    assert file.getvalue(encoding) == text


def test_file_text_writer_replaces_content():
    file = File.from_data(b"old content that is longer")
    with file.open() as writer:
        writer.write("new")
    assert file.getvalue_binary() == b"new"


def test_file_copy_is_independent():
    original = File.from_data(b"shared")
    duplicate = original.copy()
    assert duplicate.source != original.source
    with duplicate.open_binary() as stream:
        stream.write(b"CHANGE")
    assert original.getvalue_binary() == b"shared"
    assert duplicate.getvalue_binary() == b"CHANGE"


def test_file_from_path_reads_lazily_written_content():
    # A writer may still be open when another File is made on its path.
    written = File()
    with written.open_binary() as writer:
        writer.write(b"part one, ")
        on_path = File.from_path(written.source)
        writer.write(b"part two")
    assert on_path.source == written.source
    assert on_path.getvalue_binary() == b"part one, part two"


def test_file_from_url_downloads_only_when_content_is_needed(server):
    file = File.from_url(server.url + "/data")
    assert server.hits == []
    duplicate = file.copy()
    assert server.hits == ["/data"]
    assert duplicate.getvalue_binary() == _DOWNLOAD
    assert file.getvalue_binary() == _DOWNLOAD
    assert server.hits == ["/data"]


def test_file_from_url_failure_surfaces_on_use(server):
    file = File.from_url(server.url + "/missing")
    with pytest.raises(requests.HTTPError):
        file.getvalue_binary()


# --------------------------------------------------------------------------- #
# _MultipartEncoder                                                           #
# --------------------------------------------------------------------------- #


def _parse_multipart(body, boundary):
    pieces = body.split(b"--" + boundary.encode())
    assert pieces[0] == b"" and pieces[-1] == b"--\r\n"
    parts = {}
    for piece in pieces[1:-1]:
        assert piece.startswith(b"\r\n") and piece.endswith(b"\r\n")
        head, content = piece[2:-2].split(b"\r\n\r\n", 1)
        disposition = [line for line in head.split(b"\r\n") if line.lower().startswith(b"content-disposition")][0]
        name = disposition.split(b'name="')[1].split(b'"')[0].decode()
        parts[name] = content
    return parts


def test_multipart_encoder_streams_fields_and_file_through_requests(server):
    payload = bytes(range(256)) * 1000 + b"\r\n--tail"
    file = File.from_data(payload)
    fields = {"key": "uploads/job.json", "policy": "abc=", "x-amz-date": 20240131}
    with file.open_binary() as reader:
        encoder = _MultipartEncoder(fields, reader)
        response = _Context.session_with_retries_no_read.post(
            server.url + "/upload",
            data=encoder,
            timeout=(10, 300),
            headers={"Content-Type": encoder.content_type},
        )
    assert response.status_code == 204
    headers, body = server.posts[0]
    assert headers["Content-Type"] == encoder.content_type
    assert int(headers["Content-Length"]) == len(body) == len(encoder)
    boundary = encoder.content_type.split("boundary=")[1]
    parts = _parse_multipart(body, boundary)
    assert list(parts) == ["key", "policy", "x-amz-date", "file"]
    assert parts["key"] == b"uploads/job.json"
    assert parts["x-amz-date"] == b"20240131"
    assert parts["file"] == payload


def test_multipart_encoder_reads_from_stream_position_in_small_pieces():
    file = File.from_data(b"skip|content")
    with file.open_binary() as reader:
        reader.seek(5)
        encoder = _MultipartEncoder([("a", b"1")], reader)
        chunks = iter(lambda: encoder.read(7), b"")
        body = b"".join(chunks)
    assert len(body) == len(encoder)
    boundary = encoder.content_type.split("boundary=")[1]
    assert _parse_multipart(body, boundary) == {"a": b"1", "file": b"content"}
    assert encoder.read() == b""


# --------------------------------------------------------------------------- #
# Polling, endpoint and headers                                               #
# --------------------------------------------------------------------------- #


def test_polling_waits_are_endless_nondecreasing_and_respect_minimum():
    waits = list(itertools.islice(_get_wait_times_for_stepwise_polling(minimum_interval=1.0), 5000))
    assert len(waits) == 5000
    assert waits[0] == 1.0
    assert all(a <= b for a, b in zip(waits, waits[1:]))
    assert waits[-1] > waits[0]

    slow = list(itertools.islice(_get_wait_times_for_stepwise_polling(minimum_interval=30), 100))
    assert set(slow) == {30.0}


@pytest.mark.parametrize(
    "env, attribute, expected",
    [
        (None, "http://127.0.0.1:9/api/", "http://127.0.0.1:9/api/"),
        (None, "http://127.0.0.1:9/api", "http://127.0.0.1:9/api/"),
        ("http://127.0.0.1:7/v2", "http://127.0.0.1:9/api/", "http://127.0.0.1:7/v2/"),
        ("", "http://127.0.0.1:9/api/", "http://127.0.0.1:9/api/"),
    ],
)
def test_api_endpoint_overrides(monkeypatch, env, attribute, expected):
    monkeypatch.setattr(core, "API_ENDPOINT", attribute)
    if env is None:
        monkeypatch.delenv(core.API_ENDPOINT_ENV_VAR, raising=False)
    else:
        monkeypatch.setenv(core.API_ENDPOINT_ENV_VAR, env)
    assert _get_api_endpoint() == expected


def test_context_defaults():
    assert _Context.job_token is None
    assert "secret-token" in _get_requests_authorization_header("secret-token")["Authorization"]
    for session in (_Context.session, _Context.session_with_retries, _Context.session_with_retries_no_read):
        assert isinstance(session, requests.Session)


# --------------------------------------------------------------------------- #
# Value classes and the API client                                            #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(
    "make",
    [
        lambda: Color(256, 0, 0),
        lambda: Color(0, -1, 0),
        lambda: Color(0, 0, "7"),
        lambda: Color(True, 0, 0),
        lambda: GeoPoint(91, 0),
        lambda: GeoPoint(0, -180.5),
        lambda: GeoPolyline(GeoPoint(1, 2)),
        lambda: GeoPolygon(),
    ],
)
def test_value_classes_refuse_invalid_input(make):
    with pytest.raises((TypeError, ValueError)):
        make()


def test_value_classes_expose_what_converters_read():
    colour = Color(255, 128, 0)
    assert (colour.r, colour.g, colour.b) == (255, 128, 0)
    assert Color(255, 128, 0) == colour

    a, b, c = GeoPoint(52, 4.5), GeoPoint(52.1, 4.6), GeoPoint(52.2, 4.4)
    assert (a.lat, a.lon) == (52, 4.5) and type(a.lat) is int
    assert GeoPolyline(a, b)._points == [a, b]
    assert GeoPolygon(a, b, c)._points == [a, b, c]
    assert GeoPolygon(a, b) == GeoPolygon(a, b)
    with pytest.raises(ValueError):
        GeoPolyline(a)

    assert AutodeskFile("https://example.invalid/f.rvt")._url == "https://example.invalid/f.rvt"
    assert FileResource(3, 17, None)._source_id == 17


@pytest.fixture
def api_registry():
    API._reset()
    yield
    API._reset()


def test_api_registries_are_shared_by_new_clients(api_registry):
    known = API._register_entity(Entity(5, workspace_id=1, name="Bridge"))
    assert API().get_entity(5, workspace_id=1) is known
    assert API().get_entity(6, workspace_id=1).id == 6

    conversation = API._register_conversation(ChatConversation(12, workspace_id=1, entity_id=5))
    assert API()._get_conversation(12, workspace_id=1, entity_id=5) is conversation
    assert API()._get_conversation(13, workspace_id=1, entity_id=5)._latest_exchange_id == 13

    tokens = iter(["first", "second"])
    API._register_oauth2_integration("autodesk", lambda: next(tokens))
    assert API()._oauth2_integration_rotate_access_token("autodesk") == "first"
    assert API()._oauth2_integration_rotate_access_token("autodesk") == "second"
    with pytest.raises(errors.ResourceNotFoundError):
        API()._oauth2_integration_rotate_access_token("unknown")
