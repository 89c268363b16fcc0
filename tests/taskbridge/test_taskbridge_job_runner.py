"""TaskBridge.execute against the local job service: the exchange, its failures, polling and time."""

import base64
import gzip
import io
import json
import logging

import pytest

import zelvan.external.taskbridge as tb
from support.services import Outcome
from zelvan.core import _Context
from zelvan.errors import ExecutionError

TOKEN = "job-token-1"


class JsonAnalysis(tb.TaskBridge):
    """An analysis with JSON job content."""

    def __init__(self, queue="echo", content=None, version=3):
        super().__init__(queue_name=queue, version=version)
        self.content = {"a": 1} if content is None else content
        self.hook_calls = []

    def _generate_job_content(self):
        return tb._JobContent(self.content)

    def _handle_execution_error(self, message):
        self.hook_calls.append(message)
        text, error = tb._dseries_exception_map.get(message, ("", None))
        if error is not None:
            raise error(text)


class StreamedAnalysis(tb.TaskBridge):
    """An analysis that streams its job content, with one file member."""

    _multipart_job_content = True

    def __init__(self, data, queue="echo"):
        super().__init__(queue, 2)
        self.data = data

    def _write_job_content(self, w):
        w.write('"name": "input", "body": "')
        self._write_file_content_to_file(w, io.BytesIO(self.data), base64_encoding=True)
        w.write('"')


class SessionSpy:
    """Records the calls made on a session and passes them on."""

    def __init__(self, name, session, calls):
        self._name, self._session, self._calls = name, session, calls

    def post(self, url, **kwargs):
        self._calls.append((self._name, "POST", url, kwargs))
        return self._session.post(url, **kwargs)

    def get(self, url, **kwargs):
        self._calls.append((self._name, "GET", url, kwargs))
        return self._session.get(url, **kwargs)


@pytest.fixture
def sessions(monkeypatch):
    calls = []
    for name in ("session", "session_with_retries", "session_with_retries_no_read"):
        monkeypatch.setattr(_Context, name, SessionSpy(name, getattr(_Context, name), calls))
    return calls


@pytest.fixture
def waits(monkeypatch):
    """A polling schedule of our own: 1.0, 2.0, 3.0, ..."""
    asked = []

    def schedule(minimum_interval=1.0):
        asked.append(minimum_interval)
        return iter(float(n) for n in range(1, 10_000))

    monkeypatch.setattr(tb, "_get_wait_times_for_stepwise_polling", schedule)
    return asked


def test_exchange_requests_headers_bodies_and_timeouts(job_service, fake_time, sessions, waits):
    analysis = JsonAnalysis(content={"a": 1, "version": "mine", "z": [1, 2]})
    assert analysis.execute() is None
    base = job_service.base_url
    assert [(r.method, r.path) for r in job_service.requests] == [
        ("POST", "/api/jobs/echo/"),
        ("POST", "/upload/1/"),
        ("POST", "/api/jobs/echo/1/start/"),
        ("GET", "/api/jobs/echo/1"),
        ("GET", "/results/1/"),
    ]
    create, upload, start, poll, result = job_service.requests
    for request in (create, start, poll):
        assert request.header("Authorization") == f"Bearer {TOKEN}"
        assert request.header("User-Agent").startswith("zelvan-python/")
    for request in (upload, result):
        assert request.header("Authorization") is None
        assert request.header("User-Agent").startswith("zelvan-python/")
    assert json.loads(create.body) == {}
    assert start.body == b"" and poll.body == b""

    job = job_service.jobs[1]
    assert job.fields == {"key": "jobs/1/content.json", "policy": "scripted", "signature": "sig-1"}
    # The base's version takes the place of the content's own member of that name.
    assert list(job.content.items()) == [("a", 1), ("version", 3), ("z", [1, 2]), ("execution_timeout", 25)]
    assert analysis._result_content == {"echo": job.content}
    assert fake_time.sleeps == [0.5] and waits == [1.0]

    assert [(s, m, u, k.get("timeout")) for s, m, u, k in sessions] == [
        ("session", "POST", f"{base}/api/jobs/echo/", 10),
        ("session_with_retries_no_read", "POST", f"{base}/upload/1/", (10, 300)),
        ("session_with_retries", "POST", f"{base}/api/jobs/echo/1/start/", 10),
        ("session_with_retries", "GET", f"{base}/api/jobs/echo/1", 10),
        ("session_with_retries_no_read", "GET", f"{base}/results/1/", (10, 300)),
    ]
    assert "Authorization" not in sessions[1][3]["headers"] and "Authorization" not in sessions[4][3]["headers"]
    assert sessions[0][3]["json"] == {} and set(sessions[1][3]["files"]) == {"file"}


def test_waiting_line_logged_once_per_404(job_service, fake_time, waits, caplog):
    job_service.workers["echo"] = lambda job: Outcome(result={"ok": True}, polls=3)
    caplog.set_level(logging.INFO, logger="zelvan.external.taskbridge")
    analysis = JsonAnalysis()
    analysis.execute(timeout=60)
    assert [r.getMessage() for r in caplog.records] == [
        "External analysis not yet finished, waiting 1.0 seconds to retry...",
        "External analysis not yet finished, waiting 2.0 seconds to retry...",
        "External analysis not yet finished, waiting 3.0 seconds to retry...",
        "External analysis completed successfully, returning results",
    ]
    assert fake_time.sleeps == [0.5, 1.0, 2.0, 3.0]
    assert len(job_service.requests_to("GET", r"/api/jobs/echo/1")) == 4
    assert analysis._get_result_content() == {"ok": True}


def test_first_poll_success_fetches_at_once(job_service, fake_time, caplog):
    caplog.set_level(logging.INFO, logger="zelvan.external.taskbridge")
    JsonAnalysis().execute()
    assert fake_time.sleeps == [0.5]
    assert [r.getMessage() for r in caplog.records] == ["External analysis completed successfully, returning results"]


@pytest.mark.parametrize("timeout, shown", [(0, "0"), (-1.5, "-1.5")])
def test_timeout_zero_or_less_makes_no_poll(job_service, fake_time, timeout, shown):
    analysis = JsonAnalysis()
    with pytest.raises(TimeoutError) as caught:
        analysis.execute(timeout)
    assert str(caught.value) == f"Timeout: external analysis has taken longer than {shown} seconds"
    assert [(r.method, r.path) for r in job_service.requests] == [
        ("POST", "/api/jobs/echo/"), ("POST", "/upload/1/"), ("POST", "/api/jobs/echo/1/start/")]
    assert job_service.jobs[1].content["execution_timeout"] == timeout


def test_timeout_after_waits(job_service, fake_time, waits):
    job_service.workers["echo"] = lambda job: Outcome(polls=100)
    with pytest.raises(TimeoutError, match=r"^Timeout: external analysis has taken longer than 5 seconds$"):
        JsonAnalysis().execute(timeout=5)
    # Time is tested before each poll only: waits of 1 and 2 and 3 seconds pass 5 before the fourth poll.
    assert fake_time.sleeps == [0.5, 1.0, 2.0, 3.0]
    assert len(job_service.requests_to("GET", r"/api/jobs/echo/1")) == 3


def _fails(job_service, analysis, timeout=25):
    with pytest.raises(Exception) as caught:
        analysis.execute(timeout)
    return caught.value


def test_no_job_token_sends_nothing(job_service, monkeypatch):
    monkeypatch.setattr(_Context, "job_token", None)
    error = _fails(job_service, JsonAnalysis())
    assert type(error) is OSError and str(error) == "Job token is not initialized"
    assert job_service.requests == []


def test_creation_404_raises_its_detail_without_context(job_service, fake_time):
    job_service.script.create_status = 404
    job_service.script.create_body = {"detail": "No worker for you"}
    analysis = JsonAnalysis()
    try:
        raise KeyError("being handled")
    except KeyError:
        error = _fails(job_service, analysis)
    assert type(error) is ConnectionError and error.args == ("No worker for you",)
    assert error.__cause__ is None and error.__suppress_context__
    assert len(job_service.requests) == 1


def test_creation_404_without_detail_raises_key_error(job_service, fake_time):
    job_service.script.create_status = 404
    error = _fails(job_service, JsonAnalysis())
    assert type(error) is KeyError and error.args == ("detail",)


def test_queue_without_worker(job_service, fake_time):
    error = _fails(job_service, JsonAnalysis(queue="nobody"))
    assert type(error) is ConnectionError and str(error) == "No worker is connected to queue 'nobody'."


@pytest.mark.parametrize("setup, exception, text, requests", [
    (lambda s: setattr(s.script, "create_status", 500), ConnectionError, "External program is not accessible", 1),
    (lambda s: setattr(s.script, "upload_status", 200), ValueError, "Sending job to external program has failed.", 2),
    (lambda s: s.script.poll_statuses.append(500), ValueError, "Unexpected error", 4),
    (lambda s: setattr(s.script, "result_status", 500), ValueError, "Result can not be obtained", 5),
    (lambda s: s.workers.update(echo=lambda job: Outcome(result=None)), ValueError, "Result can not be obtained", 5),
    (lambda s: s.workers.update(echo=lambda job: Outcome("ERROR", "Remove files error 2")), ExecutionError,
     "Error removing files, please check worker permissions", 4),
    (lambda s: s.workers.update(echo=lambda job: Outcome("CONTENT_VERSION_NOT_SUPPORTED_ERROR", "Error creating directory")),
     ExecutionError, "Error creating directory, please check worker permissions", 4),
    (lambda s: s.workers.update(echo=lambda job: Outcome("CONTENT_VERSION_NOT_SUPPORTED_ERROR", "other")),
     ExecutionError, "Current worker version does not support the feature you are requesting on 'JsonAnalysis'. "
                     "Please contact ZELVAN to receive the latest worker.", 4),
    (lambda s: s.workers.update(echo=lambda job: Outcome("FAILED", "D-Series application is stuck")),
     ExecutionError, "Cannot complete D-series analysis, please check program on external calculation server", 4),
    (lambda s: s.workers.update(echo=lambda job: Outcome("FAILED", "something else")),
     ExecutionError, "Something went wrong during the execution.", 4),
], ids=["create-500", "upload-200", "poll-500", "result-500", "result-null", "message-map", "message-before-status",
        "status-map", "subclass-hook", "unmapped"])
def test_failure_table(job_service, fake_time, setup, exception, text, requests):
    setup(job_service)
    analysis = JsonAnalysis()
    error = _fails(job_service, analysis)
    assert type(error) is exception and str(error) == text
    assert len(job_service.requests) == requests
    assert analysis._result_content is None


def test_subclass_hook_called_only_after_generic_tables(job_service, fake_time):
    job_service.workers["echo"] = lambda job: Outcome("ERROR", "Remove files error 1")
    analysis = JsonAnalysis()
    _fails(job_service, analysis)
    assert analysis.hook_calls == []
    job_service.workers["echo"] = lambda job: Outcome("ERROR", "unknown")
    _fails(job_service, analysis)
    assert analysis.hook_calls == ["unknown"]


@pytest.mark.parametrize("multipart", [False, True])
def test_missing_content_hooks_raise_after_creation(job_service, fake_time, multipart):
    class Bare(tb.TaskBridge):
        _multipart_job_content = multipart

    error = _fails(job_service, Bare("echo", 1))
    assert type(error) is NotImplementedError and error.args == ()
    assert [(r.method, r.path) for r in job_service.requests] == [("POST", "/api/jobs/echo/")]


def test_members_are_reached_through_the_object(job_service, fake_time, monkeypatch):
    calls, endpoints = [], []
    endpoint = tb._get_api_endpoint
    monkeypatch.setattr(tb, "_get_api_endpoint", lambda: endpoints.append(1) or endpoint())

    class Hooked(JsonAnalysis):
        # Keyword-only parameters: execute passes these arguments by keyword.
        def _get_job_content(self, *, timeout):
            calls.append(("content", timeout))
            return {"own": timeout}

        @staticmethod
        def _upload_job_content(*, upload_url, upload_data, job_content):
            calls.append(("upload", job_content))
            tb.TaskBridge._upload_job_content(upload_url, upload_data, job_content)

        def _handle_generic_error(self, message, status):
            calls.append(("generic", message, status))

    analysis = Hooked()
    analysis.execute(7)
    assert calls == [("content", 7), ("upload", {"own": 7})] and job_service.jobs[1].content == {"own": 7}
    assert len(endpoints) == 3   # asked anew for the creation, start and polling URLs
    # A generic mapping that the subclass replaced maps nothing: its own hook comes next.
    job_service.workers["echo"] = lambda job: Outcome("ERROR", "Remove files error 1")
    error = _fails(job_service, analysis)
    assert str(error) == "Something went wrong during the execution."
    assert calls[-1] == ("generic", "Remove files error 1", "ERROR") and analysis.hook_calls == ["Remove files error 1"]


def test_failed_second_run_keeps_first_result(job_service, fake_time):
    analysis = JsonAnalysis()
    analysis.execute()
    first = analysis._result_content
    for outcome in (Outcome("FAILED", "x"), Outcome(result=None)):
        job_service.workers["echo"] = lambda job, outcome=outcome: outcome
        _fails(job_service, analysis)
        assert analysis._result_content is first
    job_service.workers["echo"] = lambda job: Outcome(result={"second": 2})
    analysis.execute()
    assert analysis._result_content == {"second": 2}


def test_streamed_content_upload(job_service, fake_time):
    data = bytes(range(256)) * 1000 + b"tail"
    analysis = StreamedAnalysis(data)
    analysis.execute(timeout=30)
    upload = job_service.requests[1]
    assert upload.header("Content-Type").startswith("multipart/form-data; boundary=")
    assert upload.header("Authorization") is None
    job = job_service.jobs[1]
    text = job.file.decode("utf-8")
    assert text == '{"name": "input", "body": "' + base64.b64encode(data).decode() + \
        '", "version": 2, "execution_timeout": 30}'
    assert job.fields["signature"] == "sig-1"


@pytest.mark.parametrize("queue", ["scia", "idearcs"])
def test_streamed_result_queues(job_service, fake_time, sessions, queue):
    analysis = JsonAnalysis(queue=queue, content={"rows": 50})
    analysis.execute()
    result = analysis._result_content
    assert isinstance(result, tb._StreamedDict) and result.encoding == "utf-8"
    # The result file is fetched by the File, on the plain session and without the job token.
    download = [call for call in sessions if call[2].endswith("/results/1/")]
    assert [(s, m) for s, m, u, k in download] == [("session", "GET")]
    assert job_service.requests[-1].header("Authorization") is None
    assert result["nodes"] == 50 and "model" in result
    model = analysis._get_result("model", as_file=True)
    assert gzip.decompress(model.getvalue_binary()).decode().splitlines()[-1] == "node 49: 24.5 12.25"
    model = result.get_value_as_file("model", decompress=True)
    assert model.getvalue().splitlines()[0] == "node 0: 0.0 0.00"


class NotAnException:
    def __init__(self, text):
        self.text = text


class Quiet(Exception):
    pass


@pytest.mark.parametrize("replacement, expected, text", [
    (NotAnException, TypeError, "exceptions must derive from BaseException"),
    (lambda text: Quiet, Quiet, ""),   # a class is raised as `raise` does: instantiated without arguments
    (lambda text: RuntimeError(text.upper()), RuntimeError, None),
])
@pytest.mark.parametrize("message", ["Error creating directory", "something else"])
def test_error_class_replaced_at_run_time(job_service, fake_time, monkeypatch, replacement, expected, text, message):
    # The tables and the generic failure raise what `raise ExecutionError(text)` would.
    monkeypatch.setattr(tb, "ExecutionError", replacement)
    job_service.workers["echo"] = lambda job: Outcome("FAILED", message)
    error = _fails(job_service, JsonAnalysis())
    assert type(error) is expected
    if text is not None:
        assert str(error) == text
