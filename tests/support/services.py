"""A local job service that speaks the platform's job protocol over real HTTP.

`JobService` listens on 127.0.0.1 (an ephemeral port, one thread per
connection, standard library only) and answers what an analysis asks of the
platform:

    POST /api/jobs/<queue>/               create a job: {"id", "upload_url", "upload_data"},
                                          or 404 {"detail"} when no worker serves the queue
    POST /upload/<id>/                    the presigned upload target: a multipart form with
                                          the fields of "upload_data" and the part "file"; 204
    POST /api/jobs/<queue>/<id>/start/    start the job: the queue's worker runs now
    GET  /api/jobs/<queue>/<id>           404 until the worker is done, then
                                          {"status", "message", "result_url"}
    GET  /results/<id>/                   the result document
    POST /api/temporary-files/            a temporary file location: {"upload_url", "upload_data",
                                          "download_url"}
    POST /temporary-upload/<id>/          its presigned upload target (multipart, like a job's, with
                                          exactly the fields of "upload_data": 403 otherwise); 204
    GET  /temporary/<id>/                 its content, once uploaded
    POST /api/addons/<path>               an add-on service: `service.addons[path]` answers
    POST /api/addons/fillpilebasetemplate/v2/jobs/
                                          the template service: {"input_url", "upload_url",
                                          "upload_data"}; reads the model document at "input_url",
                                          checks it (422 {"detail"} for what is no pile model
                                          document), writes its input file (`pile_input_file`, the
                                          same bytes for the same document) and uploads it to
                                          "upload_url" with the fields of "upload_data"; 200

Workers are plain functions, one per queue (`service.workers[queue] = fn`): a
worker takes the `Job` (its uploaded content and form fields) and returns an
`Outcome` (status, message, result, and how many polls are answered 404
first). New kinds of worker plug in the same way; `WORKERS` holds the ones
that come with this module. Add-on services plug in alike
(`service.addons[path] = fn`): fn takes the service and the posted JSON and
returns the status and the answer; `ADDONS` holds the ones that come with it.

Each test scripts the service through `script` (answers that replace the
normal ones: creation status and body, upload status, extra poll statuses,
result status) and reads `requests`, the record of every request (method,
path, headers, body). With `keep_bodies=False` the service keeps only the size
and a CRC-32 of each body, so that large uploads cost it no memory.

Run as a script, it serves until stopped and prints its API endpoint:
`python tests/support/services.py [--no-bodies]`.
"""

from __future__ import annotations

import base64
import dataclasses
import gzip
import hashlib
import http.server
import json
import pathlib
import re
import sys
import threading
import urllib.error
import urllib.request
import uuid
import zlib
from typing import Any, Callable, Dict, List, Optional

# --------------------------------------------------------------------------- #
# What the service keeps                                                      #
# --------------------------------------------------------------------------- #


@dataclasses.dataclass
class RecordedRequest:
    """One request as the service received it."""

    method: str
    path: str
    headers: Dict[str, str]
    body: Optional[bytes]          # None when bodies are not kept
    body_size: int = 0
    body_crc32: int = 0

    def header(self, name: str) -> Optional[str]:
        """A header by name, in any case."""
        for key, value in self.headers.items():
            if key.lower() == name.lower():
                return value
        return None


@dataclasses.dataclass
class Job:
    """A job of the service: what was uploaded for it and how it went."""

    id: int
    queue: str
    fields: Dict[str, str] = dataclasses.field(default_factory=dict)
    file: Optional[bytes] = None   # the uploaded part "file" (None when bodies are not kept)
    file_size: int = 0
    file_crc32: int = 0
    started: bool = False
    outcome: Optional["Outcome"] = None
    polls: int = 0
    redirected_uploads: int = 0

    @property
    def content(self) -> Any:
        """The uploaded job content, decoded from its JSON text."""
        return None if self.file is None else json.loads(self.file.decode("utf-8"))


@dataclasses.dataclass
class Outcome:
    """What a worker reports for a job.

    `result` is the result document: a JSON value, raw bytes, or a
    `pathlib.Path` whose file is sent as it is. `polls` is the number of polls
    answered 404 (not finished) before the status is reported.
    """

    status: str = "SUCCESS"
    message: str = ""
    result: Any = dataclasses.field(default_factory=dict)
    polls: int = 0
    result_status: int = 200


Worker = Callable[[Job], Outcome]


@dataclasses.dataclass
class Script:
    """Answers a test puts in place of the normal ones (None: the normal answer)."""

    create_status: Optional[int] = None
    create_body: Any = None
    upload_status: Optional[int] = None
    poll_statuses: List[int] = dataclasses.field(default_factory=list)   # answered before the worker's
    result_status: Optional[int] = None
    # Answered to the first upload of a job (a redirect such as 307 or 308 to the same target), once.
    upload_redirect: Optional[int] = None


# --------------------------------------------------------------------------- #
# Workers that come with the service                                          #
# --------------------------------------------------------------------------- #


def echo_worker(job: Job) -> Outcome:
    """Returns the job content it received as its result."""
    return Outcome(result={"echo": job.content})


def beam_check_worker(job: Job) -> Outcome:
    """A small structural check: the largest moment and deflection of a simply supported beam.

    Job content: "span" (m), "load" (kN/m), "EI" (kNm2).
    """
    content = job.content
    span, load, stiffness = content["span"], content["load"], content["EI"]
    moment = load * span**2 / 8
    deflection = 5 * load * span**4 / (384 * stiffness)
    report = f"span {span} m, load {load} kN/m: M = {moment:.2f} kNm, w = {1000 * deflection:.1f} mm\n"
    return Outcome(
        polls=2,
        result={
            "max_moment": moment,
            "max_deflection": deflection,
            "report": base64.b64encode(report.encode("utf-8")).decode("ascii"),
        },
    )


def large_result_worker(job: Job) -> Outcome:
    """A result of the kind the streamed queues send: a few small members and a large gzip-compressed one.

    Job content: "rows" (how many lines the model file gets).
    """
    rows = job.content.get("rows", 1000)
    model = "".join(f"node {i}: {i * 0.5:.1f} {i * 0.25:.2f}\n" for i in range(rows)).encode("utf-8")
    return Outcome(
        polls=1,
        result={
            "status": "done",
            "nodes": rows,
            "model": base64.b64encode(gzip.compress(model)).decode("ascii"),
        },
    )


def grasshopper_worker(job: Job) -> Outcome:
    """Runs a Grasshopper definition of the scripted kind: the definition file is a JSON object.

    Job content: "algo" (the definition, base64), "pointer", "values" (the input data trees). The
    definition may hold "outputs", a list of {"name", "op", "input"} with the op "sum", "count" or "echo"
    over the data of every branch of the input tree named "input" (numbers read from their text), and
    "warnings"; or "fail", a message the worker reports with the status "ERROR". A definition that is not
    such an object is reported as an error too. The result is {"output": <the documented output form>}.
    """
    content = job.content
    try:
        definition = json.loads(base64.b64decode(content["algo"], validate=True).decode("utf-8"))
        if not isinstance(definition, dict):
            raise ValueError
    except ValueError:
        return Outcome(status="ERROR", message="Grasshopper definition could not be read")
    if "fail" in definition:
        return Outcome(status="ERROR", message=definition["fail"])
    trees = {tree["ParamName"]: tree["InnerTree"] for tree in content["values"]}
    values, errors = [], []
    for output in definition.get("outputs", []):
        inner = trees.get(output["input"])
        if inner is None:
            errors.append(f"Input '{output['input']}' is missing")
            continue
        data = [item["data"] for branch in inner.values() for item in branch]
        op = output["op"]
        if op == "echo":
            items = [{"type": "System.String", "data": json.dumps(value)} for value in data]
        else:
            number = sum(float(value) for value in data) if op == "sum" else len(data)
            items = [{"type": "System.Double", "data": repr(float(number))}]
        values.append({"ParamName": output["name"], "InnerTree": {"{0}": items}})
    return Outcome(polls=1, result={"output": {
        "absolutetolerance": 0.001, "angletolerance": 1.0, "modelunits": "Meter", "algo": "", "pointer": "",
        "cachesolve": False, "recursionlevel": 0, "values": values,
        "warnings": list(definition.get("warnings", [])), "errors": errors,
    }})


def dfoundations_worker(job: Job) -> Outcome:
    """Runs a D-Foundations input file (.foi) and returns its result files.

    Job content: "body" (the input file, base64). The files are the output file (.fod: the version, model
    and calculation-type blocks, and a dump block that reports the size and SHA-256 of the input), the
    summary (.fos) and an empty error file (.err). When the service keeps no bodies, the dump block reports
    the size and CRC-32 of the uploaded content instead.
    """
    if job.file is None:
        facts = [f"content size : {job.file_size}", f"content crc32 : {job.file_crc32:08x}"]
        model_lines = ["1 : Model = Tension Piles (EC7-NL)"]
    else:
        data = base64.b64decode(job.content["body"], validate=True)
        facts = [f"input size : {len(data)}", f"input sha256 : {hashlib.sha256(data).hexdigest()}"]
        model = re.search(rb"\[MODEL\]\r?\n(.*?)\r?\n\[END OF MODEL\]", data)
        model_lines = [model.group(1).decode("utf-8", "replace") if model else "1 : Model = Tension Piles (EC7-NL)"]
    fod = "\r\n".join([
        "[VERSION EXTERNALS]", "DGSFoundationCalc.dll=19.1.1.23743", "[END OF VERSION EXTERNALS]",
        "[MODEL]", *model_lines, "[END OF MODEL]",
        "[CALCULATIONTYPE]", "  0 : Main calculationtype = ", "  2 : Sub calculationtype = ",
        "[END OF CALCULATIONTYPE]",
        "[END OF INPUT DATA]", "[DUMPFILE OUTPUT]", *facts, "[END OF DUMPFILE OUTPUT]", "",
    ])
    fos = "D-Foundations calculation summary\r\n" + "\r\n".join(facts) + "\r\n"

    def entry(extension, text):
        return {"extension": extension, "body": base64.b64encode(text.encode("utf-8")).decode("ascii")}

    return Outcome(polls=1, result={"files": [entry(".fos", fos), entry(".fod", fod), entry(".err", "")]})


#: The workers a new service starts with, by queue.
WORKERS: Dict[str, Worker] = {
    "echo": echo_worker,
    "beamcheck": beam_check_worker,
    "scia": large_result_worker,
    "idearcs": large_result_worker,
    "grasshopper": grasshopper_worker,
    "pilebase": dfoundations_worker,
}

AddOn = Callable[["JobService", Any], Any]


# --------------------------------------------------------------------------- #
# The template service: pile model document in, input file out                #
# --------------------------------------------------------------------------- #

#: The members of a pile model document, in their order.
MODEL_DOCUMENT_KEYS = (
    "model_type", "construction_sequence", "calculation_options", "excavation_level",
    "cone_resistance_reduction_type", "reduction_cone_resistance", "soil_names", "soils", "profiles",
    "pile_types", "piles", "metadata",
)
MODEL_NAMES = {0: "Bearing Piles (EC7-NL)", 1: "Tension Piles (EC7-NL)"}


class TemplateError(ValueError):
    """A model document that the template cannot be filled from."""


def check_model_document(raw: bytes) -> Dict[str, Any]:
    """The pile model document in `raw` (JSON text), checked as the template needs it; TemplateError if not."""
    if not raw.isascii():
        raise TemplateError("the document is not plain ASCII JSON text")
    try:
        document = json.loads(raw.decode("ascii"))
    except ValueError as error:
        raise TemplateError(f"the document is not JSON: {error}") from None
    if not isinstance(document, dict) or tuple(document) != MODEL_DOCUMENT_KEYS:
        keys = list(document) if isinstance(document, dict) else type(document).__name__
        raise TemplateError(f"the document's members are {keys}, not {list(MODEL_DOCUMENT_KEYS)}")
    if document["model_type"] not in MODEL_NAMES:
        raise TemplateError(f"unknown model type {document['model_type']!r}")
    if document["construction_sequence"] not in range(1, 8):
        raise TemplateError(f"unknown construction sequence {document['construction_sequence']!r}")
    soils = document["soils"]
    if document["soil_names"] != sorted(soils):
        raise TemplateError("'soil_names' are not the sorted names of 'soils'")
    for kind in ("profiles", "pile_types", "piles"):
        if not document[kind]:
            raise TemplateError(f"the model has no {kind.replace('_', ' ')}")
    for profile in document["profiles"]:
        for number, layer in enumerate(profile["layers"], 1):
            if layer["material"] not in soils:
                raise TemplateError(f"profile '{profile['name']}', layer {number}: unknown soil '{layer['material']}'")
    return document


def _text(value: Any) -> str:
    """A value as the input file writes it: its JSON text (numbers, true/false, null, "text", arrays)."""
    return json.dumps(value)


def _members(lines: List[str], record: Dict[str, Any], indent: str = "") -> None:
    for key, value in record.items():
        lines.append(f"{indent}{key} = {_text(value)}")


def _table(lines: List[str], title: str, columns: List[str], rows: List[List[Any]]) -> None:
    lines.append(f"[{title}] {len(rows)}")
    lines.append("; " + " | ".join(columns))
    whole = json.dumps(rows)
    if '"' not in whole and whole.count("[") == len(rows) + 1:
        # rows of numbers only (measurements, by the thousand): one text, cut into lines
        if rows:
            lines.extend(line.replace(", ", " | ") for line in whole[2:-2].split("], ["))
    else:
        lines.extend(" | ".join(_text(v) for v in row) for row in rows)
    lines.append(f"[END OF {title}]")


def pile_input_file(raw: bytes, document: Dict[str, Any]) -> bytes:
    """The input file of a checked pile model document: plain text, the same bytes for the same document."""
    lines = [
        "ZELVAN PILE FOUNDATION INPUT FILE",
        "[MODEL]",
        f"{document['model_type']} : Model = {MODEL_NAMES[document['model_type']]}",
        "[END OF MODEL]",
        f"DOCUMENT SHA-256 = {hashlib.sha256(raw).hexdigest()}",
        "",
        "[METADATA]",
    ]
    _members(lines, document["metadata"])
    lines += ["[END OF METADATA]", "", "[CALCULATION]"]
    _members(lines, {key: document[key] for key in MODEL_DOCUMENT_KEYS[1:6] if key != "calculation_options"})
    _members(lines, document["calculation_options"])
    lines += ["[END OF CALCULATION]", ""]

    soils = document["soils"]
    columns = list(next(iter(soils.values()), {}))
    _table(lines, "SOILS", ["name"] + columns, [[name] + list(record.values()) for name, record in soils.items()])
    lines.append("")

    lines.append(f"[PROFILES] {len(document['profiles'])}")
    for profile in document["profiles"]:
        lines.append(f"[PROFILE] {_text(profile['name'])}")
        _members(lines, {k: v for k, v in profile.items() if k not in ("name", "cpt", "layers")}, "  ")
        cpt = profile["cpt"]
        _members(lines, {k: v for k, v in cpt.items() if k != "measurements"}, "  cpt.")
        _table(lines, "MEASUREMENTS", ["level", "qc", "..."], cpt["measurements"])
        layers = profile["layers"]
        _table(lines, "LAYERS", list(layers[0]) if layers else [], [list(layer.values()) for layer in layers])
        lines.append("[END OF PROFILE]")
    lines += ["[END OF PROFILES]", ""]

    lines.append(f"[PILE TYPES] {len(document['pile_types'])}")
    for pile_type in document["pile_types"]:
        shape = pile_type["shape"]
        lines.append(f"[PILE TYPE] {_text(pile_type['name'])}")
        lines.append(f"  shape = {shape['num']} {_text(shape['name'])}")
        lines.extend(f"  shape.{label} = {_text(value)}" for value, label in shape["data"])
        _members(lines, pile_type["config"], "  ")
        lines.append("[END OF PILE TYPE]")
    lines += ["[END OF PILE TYPES]", ""]

    piles = document["piles"]
    _table(lines, "PILES", list(piles[0]), [list(pile.values()) for pile in piles])
    lines += ["", "[END OF INPUT FILE]", ""]
    return "\r\n".join(lines).encode("ascii")


def _post_multipart(url: str, fields: Dict[str, Any], content: bytes, timeout: float = 60) -> int:
    """Post `content` as the part "file" with the form `fields` to `url` (a presigned upload); the status."""
    boundary = uuid.uuid4().hex
    head = b"".join(
        f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode("utf-8")
        for name, value in fields.items()
    )
    head += (f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="input.foi"\r\n'
             "Content-Type: application/octet-stream\r\n\r\n").encode("utf-8")
    body = head + content + f"\r\n--{boundary}--\r\n".encode("utf-8")
    request = urllib.request.Request(url, data=body, method="POST",
                                     headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status
    except urllib.error.HTTPError as error:
        return error.code


def fill_pile_template(service: "JobService", request: Any):
    """The template service (add-on "fillpilebasetemplate/v2/jobs/"): reads the model document at
    "input_url", checks it, writes its input file and uploads that to "upload_url" with the form fields of
    "upload_data". 200 when the file is stored; 400 for a request without those three members, 422 for a
    document that is no pile model document, 502 when the document cannot be read or the file not stored."""
    if not isinstance(request, dict) or sorted(request) != ["input_url", "upload_data", "upload_url"]:
        return 400, {"detail": "Expected 'input_url', 'upload_url' and 'upload_data'."}
    try:
        with urllib.request.urlopen(request["input_url"], timeout=60) as response:
            raw = response.read()
    except (urllib.error.URLError, ValueError) as error:
        return 502, {"detail": f"The model document could not be read: {error}"}
    try:
        document = check_model_document(raw)
    except TemplateError as error:
        return 422, {"detail": f"Invalid model document: {error}"}
    input_file = pile_input_file(raw, document)
    del raw, document
    status = _post_multipart(request["upload_url"], request["upload_data"], input_file)
    if status != 204:
        return 502, {"detail": f"The input file could not be stored (status {status})."}
    return 200, {"status": "done", "size": len(input_file)}


#: The add-on services a new service starts with, by path (after "addons/").
ADDONS: Dict[str, AddOn] = {
    "fillpilebasetemplate/v2/jobs/": fill_pile_template,
}


# --------------------------------------------------------------------------- #
# Multipart bodies, read as they arrive                                       #
# --------------------------------------------------------------------------- #


class _Body:
    """The body of a request, read in blocks (Content-Length or chunked), kept or only summed."""

    def __init__(self, handler: http.server.BaseHTTPRequestHandler, keep: bool):
        self._rfile = handler.rfile
        self._chunked = "chunked" in (handler.headers.get("Transfer-Encoding") or "").lower()
        self._left = int(handler.headers.get("Content-Length") or 0)
        self._keep = keep
        self._kept: List[bytes] = []
        self.size = 0
        self.crc32 = 0

    def read(self, size: int = 1 << 20) -> bytes:
        if self._chunked:
            data = self._read_chunk()
        else:
            data = self._rfile.read(min(size, self._left)) if self._left > 0 else b""
            self._left -= len(data)
        self.size += len(data)
        self.crc32 = zlib.crc32(data, self.crc32)
        if self._keep:
            self._kept.append(data)
        return data

    def _read_chunk(self) -> bytes:
        if self._left < 0:
            return b""
        size = int(self._rfile.readline().split(b";")[0].strip() or b"0", 16)
        if size == 0:
            while self._rfile.readline() not in (b"\r\n", b"\n", b""):
                pass
            self._left = -1
            return b""
        data = self._rfile.read(size)
        self._rfile.readline()
        return data

    def drain(self) -> None:
        while self.read():
            pass

    @property
    def kept(self) -> Optional[bytes]:
        return b"".join(self._kept) if self._keep else None


class _PartSink:
    """The content of one part: kept whole, or only its size and CRC-32."""

    def __init__(self, keep: bool):
        self.keep = keep
        self.chunks: List[bytes] = []
        self.size = 0
        self.crc32 = 0

    def write(self, data: bytes) -> None:
        self.size += len(data)
        self.crc32 = zlib.crc32(data, self.crc32)
        if self.keep:
            self.chunks.append(data)

    @property
    def data(self) -> Optional[bytes]:
        return b"".join(self.chunks) if self.keep else None


def _parse_part_headers(block: bytes) -> Dict[str, str]:
    headers = {}
    for line in block.decode("utf-8").split("\r\n"):
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return headers


def read_multipart(body: _Body, boundary: bytes, keep_files: bool) -> Dict[str, _PartSink]:
    """The parts of a multipart/form-data body by name, read block by block."""
    delimiter = b"\r\n--" + boundary
    parts: Dict[str, _PartSink] = {}
    buffer = b"\r\n"   # so the first delimiter looks like every other one
    state, sink = "preamble", None
    more = True
    while True:
        if state == "preamble":
            at = buffer.find(delimiter)
            if at < 0:
                buffer = buffer[-len(delimiter):]
            else:
                buffer = buffer[at + len(delimiter):]
                state = "after-delimiter"
                continue
        elif state == "after-delimiter":
            if len(buffer) >= 2:
                if buffer.startswith(b"--"):
                    return parts
                if not buffer.startswith(b"\r\n"):
                    raise ValueError("malformed multipart body")
                buffer = buffer[2:]
                state = "headers"
                continue
        elif state == "headers":
            at = buffer.find(b"\r\n\r\n")
            if at >= 0:
                headers = _parse_part_headers(buffer[:at])
                buffer = buffer[at + 4:]
                disposition = headers.get("content-disposition", "")
                name = re.search(r'name="([^"]*)"', disposition)
                is_file = "filename=" in disposition
                sink = _PartSink(keep=keep_files or not is_file)
                parts[name.group(1) if name else ""] = sink
                state = "body"
                continue
        elif state == "body":
            at = buffer.find(delimiter)
            if at >= 0:
                sink.write(buffer[:at])
                buffer = buffer[at + len(delimiter):]
                state = "after-delimiter"
                continue
            keep = len(delimiter) - 1
            if len(buffer) > keep:
                sink.write(buffer[:-keep])
                buffer = buffer[-keep:]
        if not more:
            raise ValueError("multipart body ended early")
        data = body.read()
        more = bool(data)
        buffer += data


# --------------------------------------------------------------------------- #
# The service                                                                 #
# --------------------------------------------------------------------------- #


@dataclasses.dataclass
class _Redirect:
    location: str


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: "_Server"

    def log_message(self, format, *args):   # quiet
        pass

    def do_GET(self):
        self.server.service._handle(self, "GET")

    def do_POST(self):
        self.server.service._handle(self, "POST")


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    service: "JobService"


class JobService:
    """The job service on 127.0.0.1 (see the module documentation)."""

    def __init__(self, *, keep_bodies: bool = True, workers: Optional[Dict[str, Worker]] = None):
        self.keep_bodies = keep_bodies
        self.workers: Dict[str, Worker] = dict(WORKERS if workers is None else workers)
        self.addons: Dict[str, AddOn] = dict(ADDONS)
        self.temporary_files: Dict[int, Optional[bytes]] = {}
        self.script = Script()
        self.requests: List[RecordedRequest] = []
        self.jobs: Dict[int, Job] = {}
        self._next_id = 1
        self._lock = threading.Lock()
        self._server: Optional[_Server] = None
        self._thread: Optional[threading.Thread] = None

    # -- life ------------------------------------------------------------ #

    def start(self) -> "JobService":
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.service = self
        self._thread = threading.Thread(target=self._server.serve_forever, name="job-service", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._server = None

    def __enter__(self) -> "JobService":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def reset(self) -> None:
        """Forget jobs, requests and script; the workers go back to `WORKERS`."""
        with self._lock:
            self.workers = dict(WORKERS)
            self.addons = dict(ADDONS)
            self.temporary_files = {}
            self.script = Script()
            self.requests = []
            self.jobs = {}
            self._next_id = 1

    @property
    def base_url(self) -> str:
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"

    @property
    def api_endpoint(self) -> str:
        """What `zelvan.core._get_api_endpoint()` should return for this service."""
        return self.base_url + "/api/"

    def add_worker(self, queue: str, worker: Worker) -> None:
        self.workers[queue] = worker

    # -- requests -------------------------------------------------------- #

    def _handle(self, handler: _Handler, method: str) -> None:
        path = handler.path
        body = _Body(handler, keep=self.keep_bodies)
        try:
            status, answer = self._route(method, path, handler, body)
        except Exception as error:   # a broken script or worker: the client sees a 500
            status, answer = 500, {"detail": f"{type(error).__name__}: {error}"}
        body.drain()
        record = RecordedRequest(method, path, dict(handler.headers.items()), body.kept, body.size, body.crc32)
        with self._lock:
            self.requests.append(record)
        self._answer(handler, status, answer)

    def _answer(self, handler: _Handler, status: int, answer: Any) -> None:
        if isinstance(answer, _Redirect):
            handler.send_response(status)
            handler.send_header("Location", answer.location)
            handler.send_header("Content-Length", "0")
            handler.end_headers()
            return
        if isinstance(answer, pathlib.Path):
            size = answer.stat().st_size
            handler.send_response(status)
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(size))
            handler.end_headers()
            with open(answer, "rb") as stream:
                while block := stream.read(1 << 20):
                    handler.wfile.write(block)
            return
        if isinstance(answer, (bytes, bytearray)):
            data = bytes(answer)
        elif status == 204:
            data = b""
        else:
            data = json.dumps(answer).encode("utf-8")
        handler.send_response(status)
        if status != 204:
            handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        if data:
            handler.wfile.write(data)

    def _route(self, method: str, path: str, handler: _Handler, body: _Body):
        parts = [p for p in path.split("?")[0].split("/") if p]
        if method == "POST" and len(parts) == 3 and parts[:2] == ["api", "jobs"] and path.endswith("/"):
            return self._create(parts[2])
        if method == "POST" and len(parts) == 2 and parts[0] == "upload" and path.split("?")[0].endswith("/"):
            return self._upload(int(parts[1]), handler, body)
        if method == "POST" and len(parts) == 5 and parts[:2] == ["api", "jobs"] and parts[4] == "start" \
                and path.endswith("/"):
            return self._start(parts[2], int(parts[3]))
        if method == "GET" and len(parts) == 4 and parts[:2] == ["api", "jobs"] and not path.endswith("/"):
            return self._poll(parts[2], int(parts[3]))
        if method == "GET" and len(parts) == 2 and parts[0] == "results" and path.endswith("/"):
            return self._result(int(parts[1]))
        if method == "POST" and parts == ["api", "temporary-files"] and path.endswith("/"):
            return self._temporary_location()
        if method == "POST" and len(parts) == 2 and parts[0] == "temporary-upload" and path.endswith("/"):
            return self._temporary_upload(int(parts[1]), handler, body)
        if method == "GET" and len(parts) == 2 and parts[0] == "temporary" and path.endswith("/"):
            return self._temporary_download(int(parts[1]))
        if method == "POST" and len(parts) > 2 and parts[:2] == ["api", "addons"]:
            return self._addon(path.split("?")[0][len("/api/addons/"):], body)
        return 404, {"detail": "Not found."}

    def _create(self, queue: str):
        script = self.script
        if script.create_status is not None:
            return script.create_status, script.create_body if script.create_body is not None else {}
        if queue not in self.workers:
            return 404, {"detail": f"No worker is connected to queue '{queue}'."}
        with self._lock:
            job = Job(id=self._next_id, queue=queue)
            self._next_id += 1
            self.jobs[job.id] = job
        upload_data = {"key": f"jobs/{job.id}/content.json", "policy": "scripted", "signature": f"sig-{job.id}"}
        return 200, {"id": job.id, "upload_url": f"{self.base_url}/upload/{job.id}/", "upload_data": upload_data}

    def _upload(self, job_id: int, handler: _Handler, body: _Body):
        job = self.jobs.get(job_id)
        if job is None:
            return 404, {"detail": "Unknown upload target."}
        if self.script.upload_redirect is not None and "?" not in handler.path:
            job.redirected_uploads += 1
            return self.script.upload_redirect, _Redirect(f"{self.base_url}/upload/{job_id}/?redirected=1")
        content_type = handler.headers.get("Content-Type", "")
        boundary = re.search(r"boundary=([^;]+)", content_type)
        if not content_type.startswith("multipart/form-data") or boundary is None:
            return 400, {"detail": "Expected a multipart form."}
        parts = read_multipart(body, boundary.group(1).strip('"').encode("ascii"), self.keep_bodies)
        file = parts.pop("file", None)
        if file is None:
            return 400, {"detail": "The part 'file' is missing."}
        job.fields = {name: part.data.decode("utf-8") for name, part in parts.items()}
        job.file, job.file_size, job.file_crc32 = file.data, file.size, file.crc32
        status = self.script.upload_status
        return (204 if status is None else status), None

    def _start(self, queue: str, job_id: int):
        job = self.jobs.get(job_id)
        if job is None or job.queue != queue:
            return 404, {"detail": "Unknown job."}
        job.started = True
        job.outcome = self.workers[queue](job)
        return 200, {}

    def _poll(self, queue: str, job_id: int):
        script = self.script
        if script.poll_statuses:
            return script.poll_statuses.pop(0), {"detail": "scripted"}
        job = self.jobs.get(job_id)
        if job is None or job.queue != queue:
            return 404, {"detail": "Unknown job."}
        if not job.started or job.polls < job.outcome.polls:
            job.polls += 1
            return 404, {"detail": "Not finished."}
        outcome = job.outcome
        return 200, {"status": outcome.status, "message": outcome.message,
                     "result_url": f"{self.base_url}/results/{job.id}/"}

    def _result(self, job_id: int):
        job = self.jobs.get(job_id)
        if job is None or job.outcome is None:
            return 404, {"detail": "Unknown result."}
        status = self.script.result_status or job.outcome.result_status
        if status != 200:
            return status, {"detail": "scripted"}
        result = job.outcome.result
        if isinstance(result, (bytes, bytearray, pathlib.Path)):
            return 200, result
        return 200, json.dumps(result).encode("utf-8")

    def _temporary_location(self):
        with self._lock:
            number = self._next_id
            self._next_id += 1
            self.temporary_files[number] = None
        return 200, {"upload_url": f"{self.base_url}/temporary-upload/{number}/",
                     "upload_data": self._temporary_fields(number),
                     "download_url": f"{self.base_url}/temporary/{number}/"}

    @staticmethod
    def _temporary_fields(number: int) -> Dict[str, str]:
        """The form fields that the upload of a temporary file must carry (and nothing else)."""
        return {"key": f"temporary/{number}", "signature": f"sig-{number}"}

    def _temporary_upload(self, number: int, handler: _Handler, body: _Body):
        if number not in self.temporary_files:
            return 404, {"detail": "Unknown upload target."}
        boundary = re.search(r"boundary=([^;]+)", handler.headers.get("Content-Type", ""))
        if boundary is None:
            return 400, {"detail": "Expected a multipart form."}
        parts = read_multipart(body, boundary.group(1).strip('"').encode("ascii"), True)
        file = parts.pop("file", None)
        if {name: part.data.decode("utf-8") for name, part in parts.items()} != self._temporary_fields(number):
            return 403, {"detail": "The form fields are not those of the presigned upload."}
        if file is None:
            return 400, {"detail": "The part 'file' is missing."}
        self.temporary_files[number] = file.data
        return 204, None

    def _temporary_download(self, number: int):
        data = self.temporary_files.get(number)
        if data is None:
            return 404, {"detail": "No such temporary file."}
        return 200, data

    def _addon(self, path: str, body: _Body):
        addon = self.addons.get(path)
        if addon is None:
            return 404, {"detail": f"No add-on service at '{path}'."}
        data = b"".join(iter(body.read, b""))
        return addon(self, json.loads(data.decode("utf-8")) if data else None)

    # -- reading the record ---------------------------------------------- #

    def requests_to(self, method: str, pattern: str) -> List[RecordedRequest]:
        """The recorded requests whose method matches and whose path matches the regular expression."""
        return [r for r in self.requests if r.method == method and re.fullmatch(pattern, r.path)]


def sent_content(service: "JobService") -> bytes:
    """The job content of the service's only job."""
    [job] = service.jobs.values()
    return job.file


def main(argv: List[str]) -> None:
    keep = "--no-bodies" not in argv
    service = JobService(keep_bodies=keep).start()
    print(service.api_endpoint, flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        service.stop()


if __name__ == "__main__":
    main(sys.argv[1:])
