"""Reading results: the whole result, one member as file contents, D-Series result files; OAuth 2.0 tokens."""

import base64
import io
import logging

import pytest

import zelvan.errors
import zelvan.external.taskbridge as tb
from zelvan.api_v1 import API
from zelvan.core import File
from zelvan.errors import ResourceNotFoundError

MISSING = "result_content is None, first call .execute() before calling get_output()"


def b64(data):
    return base64.b64encode(data).decode()


@pytest.fixture
def errors(caplog):
    caplog.set_level(logging.ERROR, logger="zelvan.external.taskbridge")
    return lambda: [r.getMessage() for r in caplog.records]


def test_result_content_before_and_after(errors):
    bridge = tb.TaskBridge("echo", 1)
    with pytest.raises(ValueError) as caught:
        bridge._get_result_content()
    assert str(caught.value) == MISSING and errors() == [MISSING]
    stored = {"a": 1}
    bridge._result_content = stored
    assert bridge._get_result_content() is stored


def test_get_file_body(errors):
    assert tb._get_file_body("") is None and errors() == [MISSING]
    body = tb._get_file_body(b64(b"data\x00\xff"))
    assert isinstance(body, io.BytesIO) and body.tell() == 0 and body.read() == b"data\x00\xff"
    with pytest.raises(ValueError):
        tb._get_file_body("abcde")


def test_get_result_from_a_dict_and_a_streamed_result():
    bridge = tb.TaskBridge("echo", 1)
    bridge._result_content = {"k": b64(b"xyz")}
    for as_file in (True, False):
        body = bridge._get_result("k", as_file=as_file)
        assert isinstance(body, io.BytesIO) and body.read() == b"xyz"
    with pytest.raises(KeyError):
        bridge._get_result("missing", as_file=False)

    bridge._result_content = tb._StreamedDict.from_dict({"k": b64(b"xyz"), "t": "plain"})
    file = bridge._get_result("k", as_file=True)
    assert isinstance(file, File) and file.getvalue_binary() == b"xyz"
    assert bridge._get_result("t", as_file=True, base64_decode=False).getvalue() == "plain"
    assert bridge._get_result("k", as_file=False).read() == b"xyz"   # parsed whole, then decoded


def test_get_result_reads_through_get_result_content():
    class Own(tb.TaskBridge):
        def _get_result_content(self):
            return tb._StreamedDict.from_dict({"k": b64(b"own")})

    assert Own("echo", 1)._get_result("k", as_file=True).getvalue_binary() == b"own"
    assert Own("echo", 1)._get_result("k", as_file=False).read() == b"own"


@pytest.mark.parametrize("result, extension, expected, logged", [
    ({"files": [{"extension": ".fod", "body": b64(b"first")}, {"extension": ".fod", "body": b64(b"second")}]},
     ".fod", b"first", []),
    ({"files": [{"extension": ".FOD", "body": b64(b"upper")}], "body": b64(b"body")}, ".fod", None,
     ["No file with extension '.fod' returned by analysis"]),
    ({"files": []}, ".fod", None, ["No file with extension '.fod' returned by analysis"]),
    ({"files": [{"extension": ".fod", "body": ""}]}, ".fod", None, [MISSING]),
    ({"body": b64(b"only")}, ".fod", b"only", []),
    ({"other": 1}, ".fod", None, [MISSING]),
])
def test_dseries_file_body(errors, result, extension, expected, logged):
    body = tb._get_dseries_file_body(result, extension)
    assert (body.read() if body is not None else None) == expected
    assert errors() == logged


def test_dseries_entry_without_body():
    with pytest.raises(KeyError):
        tb._get_dseries_file_body({"files": [{"extension": ".fod"}]}, ".fod")


def test_oauth2_tokens_are_asked_anew(monkeypatch):
    made = []

    class CountingAPI(API):
        def __init__(self):
            made.append(self)

    monkeypatch.setattr(tb, "API", CountingAPI)
    tokens = iter(["t1", "t2"])
    API._register_oauth2_integration("service", lambda: next(tokens))
    try:
        integration = tb.OAuth2Integration("service")
        assert made == []
        assert [integration.get_access_token(), integration.get_access_token()] == ["t1", "t2"]
        assert len(made) == 2 and made[0] is not made[1]
        with pytest.raises(ResourceNotFoundError):
            tb.OAuth2Integration(name="unknown").get_access_token()
    finally:
        API._reset()


@pytest.mark.parametrize("error", [zelvan.errors.PermissionDeniedError("log in first"),
                                   zelvan.errors.PreconditionFailedError("not assigned")])
def test_oauth2_errors_of_the_token_request_propagate(error):
    def refuse():
        raise error

    API._register_oauth2_integration("service", refuse)
    try:
        with pytest.raises(type(error)) as caught:
            tb.OAuth2Integration("service").get_access_token()
        assert caught.value is error
    finally:
        API._reset()


def test_oauth2_client_is_made_before_the_name_is_read(monkeypatch):
    events = []

    class RecordingAPI:
        def __init__(self):
            events.append("API()")

        def _oauth2_integration_rotate_access_token(self, name):
            events.append(("rotate", name))
            return "token"

    class Named(tb.OAuth2Integration):
        @property
        def _name(self):
            events.append("_name")
            return self.__dict__["stored"]

        @_name.setter
        def _name(self, value):
            self.__dict__["stored"] = value

    monkeypatch.setattr(tb, "API", RecordingAPI)
    assert Named("service").get_access_token() == "token"
    assert events == ["API()", "_name", ("rotate", "service")]
