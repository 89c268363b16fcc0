"""Job content: _JobContent, the JSON and streamed forms, the file copy, and the upload."""

import base64
import io
import json

import pytest

import zelvan.external.taskbridge as tb
from zelvan.core import File
from support.analyses import Streamed
from support.helpers import Reads


@pytest.mark.parametrize("make, expected", [
    (lambda: tb._JobContent({}), {}),
    (lambda: tb._JobContent(a=1), {"a": 1}),
    (lambda: tb._JobContent({"a": 1}, b=2), {"a": 1}),
    (lambda: tb._JobContent(None, b=2), {"b": 2}),
    (lambda: tb._JobContent(), {}),
])
def test_job_content_forms(make, expected):
    assert make()._serialize() == expected


def test_job_content_holds_the_given_dict():
    members = {"a": 1}
    content = tb._JobContent(members)
    members["b"] = 2
    assert content._serialize() is members


class Json(tb.TaskBridge):
    def __init__(self, members):
        super().__init__("echo", 7)
        self.members = members
        self.generated = 0

    def _generate_job_content(self):
        self.generated += 1
        return self.members if not isinstance(self.members, dict) else tb._JobContent(self.members)


def test_json_form_members_version_and_timeout():
    analysis = Json({"b": 1, "version": 0, "a": 2})
    assert list(analysis._job_content.items()) == [("b", 1), ("version", 7), ("a", 2)]
    content = analysis._get_job_content(timeout=12)
    assert list(content.items()) == [("b", 1), ("version", 7), ("a", 2), ("execution_timeout", 12)]
    assert analysis.generated == 2   # the hook runs on every access
    assert list(Json({})._get_job_content(timeout=1)) == ["version", "execution_timeout"]


@pytest.mark.parametrize("members, shown", [(None, "NoneType"), ([("a", 1)], "list")])
def test_json_form_content_that_is_no_mapping(members, shown):
    class NoMapping:
        def _serialize(self):
            return members

    # The text that the analyses built on this class document for it.
    with pytest.raises(TypeError) as caught:
        Json(NoMapping())._job_content
    assert str(caught.value) == f"argument after ** must be a mapping, not {shown}"


def test_streamed_form_text():
    content = Streamed(lambda w: w.write('"a": "x"'))._get_job_content(timeout=25)
    assert isinstance(content, File)
    assert content.getvalue() == '{"a": "x", "version": 1, "execution_timeout": 25}'


def test_streamed_form_closes_writer_on_failure():
    writers = []

    def write(w):
        writers.append(w)
        raise RuntimeError("hook failed")

    with pytest.raises(RuntimeError, match="hook failed"):
        Streamed(write)._get_job_content(timeout=25)
    assert writers[0].closed


class Writes(io.StringIO):
    def __init__(self):
        super().__init__()
        self.pieces = []

    def write(self, text):
        self.pieces.append(text)
        return super().write(text)


@pytest.mark.parametrize("size", [0, 1, 59048, 59049, 59050, 3 * 59049 + 2])
def test_file_copy_base64_pieces(size):
    data = bytes((7 * i) % 256 for i in range(size))
    source, target = Reads(data), Writes()
    source.seek(5 if size > 5 else 0)
    before = source.tell()
    tb.TaskBridge._write_file_content_to_file(target, source, base64_encoding=True)
    assert target.getvalue() == base64.b64encode(data).decode()
    assert set(source.sizes) == {59049} and source.tell() == before
    assert all(len(piece) == 78732 for piece in target.pieces[:-1])
    assert all("=" not in piece for piece in target.pieces[:-1])


def test_file_copy_one_byte_past_a_read():
    target = Writes()
    tb.TaskBridge._write_file_content_to_file(target, io.BytesIO(b"\xff" * 59050), base64_encoding=True)
    assert [len(piece) for piece in target.pieces] == [78732, 4] and target.pieces[1].endswith("==")


def test_file_copy_plain_text_with_a_character_across_reads():
    text = "a" * 59048 + "\u00e9" + "b" * 10 + "\u20ac"
    target = Writes()
    tb.TaskBridge._write_file_content_to_file(target, io.BytesIO(text.encode("utf-8")))
    assert target.getvalue() == text
    target = Writes()
    tb.TaskBridge._write_file_content_to_file(target, io.BytesIO(text.encode("utf-16")), encoding="utf-16")
    assert target.getvalue() == text


def test_file_copy_plain_text_that_does_not_decode():
    with pytest.raises(UnicodeDecodeError):
        tb.TaskBridge._write_file_content_to_file(Writes(), io.BytesIO(b"abc\xc3"))


def test_upload_of_both_forms(job_service):
    job = job_service._create("echo")[1]
    tb.TaskBridge._upload_job_content(upload_url=job["upload_url"], upload_data=job["upload_data"],
                                      job_content={"a": [1, "\u00e9"]})
    stored = job_service.jobs[job["id"]]
    assert stored.content == {"a": [1, "\u00e9"]} and stored.fields == job["upload_data"]
    assert stored.file == json.dumps({"a": [1, "\u00e9"]}).encode("utf-8")

    file = File.from_data(b'{"big": "' + b"x" * 300_000 + b'"}')
    tb.TaskBridge._upload_job_content(job["upload_url"], job["upload_data"], file)
    assert stored.content == {"big": "x" * 300_000} and stored.fields == job["upload_data"]
    upload = job_service.requests[-1]
    assert upload.header("Content-Type").startswith("multipart/form-data; boundary=")
    assert upload.header("Authorization") is None and upload.header("User-Agent")


def test_upload_refused(job_service):
    job_service.script.upload_status = 200
    answer = job_service._create("echo")[1]
    with pytest.raises(ValueError, match=r"^Sending job to external program has failed\.$"):
        tb.TaskBridge._upload_job_content(answer["upload_url"], answer["upload_data"], {"a": 1})


def test_upload_of_content_the_encoder_refuses(job_service):
    answer = job_service._create("echo")[1]
    with pytest.raises(TypeError):
        tb.TaskBridge._upload_job_content(answer["upload_url"], answer["upload_data"], {"a": object()})
    assert job_service.requests == []


class FormatFails:
    def __format__(self, spec):
        raise ValueError("bad version")


@pytest.mark.parametrize("timeout", [[25], 25, 2.5, FormatFails()])
def test_streamed_form_version_that_cannot_be_formatted(timeout):
    # The version is written first: its error is the one raised, whatever the time-out.
    analysis = Streamed(lambda w: w.write('"a": 1'))
    analysis._version = FormatFails()
    with pytest.raises(ValueError, match="^bad version$"):
        analysis._get_job_content(timeout=timeout)


@pytest.mark.parametrize("status", [307, 308])
def test_streamed_upload_sent_whole_again_after_a_redirect(job_service, status, monkeypatch):
    from support import services

    # A body sent again short of its length would keep the service waiting for the rest.
    monkeypatch.setattr(services._Handler, "timeout", 5)
    job_service.script.upload_redirect = status
    job = job_service._create("echo")[1]
    body = b'{"big": "' + bytes(range(48, 58)) * 40_000 + b'"}'
    tb.TaskBridge._upload_job_content(job["upload_url"], job["upload_data"], File.from_data(body))
    stored = job_service.jobs[job["id"]]
    assert stored.redirected_uploads == 1
    assert stored.file == body and stored.fields == job["upload_data"]
    first, second = job_service.requests_to("POST", r"/upload/\d+/.*")
    assert first.body_size == second.body_size == int(second.header("Content-Length"))
