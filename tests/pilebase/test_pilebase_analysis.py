"""PilebaseAnalysis: a D-Foundations input file run on the worker of the local job service: the streamed job
content byte for byte, the input stream left as it was, the D-Series failures and the choice of the result file."""

import base64
import inspect
import io
import logging

import pytest

import zelvan.external.pilebase as pb
import zelvan.external.taskbridge as tb
from support.services import Outcome, sent_content
from support.helpers import Reads
from zelvan.core import File
from zelvan.errors import ExecutionError

INPUT = b"[MODEL]\r\n1 : Model = Tension Piles (EC7-NL)\r\n[END OF MODEL]\r\n" + bytes(range(256)) * 3


def expected_content(data, timeout=25):
    return b'{"body": "' + base64.b64encode(data) + b'", "version": 1, "execution_timeout": ' + \
        str(timeout).encode() + b"}"


def files_result(*entries, **members):
    """A D-Series result: "files" of (extension, bytes) entries, and any further members."""
    result = dict(members)
    if entries:
        result["files"] = [{"extension": e, "body": base64.b64encode(b).decode()} for e, b in entries]
    return result


def test_class_interface():
    cls = pb.PilebaseAnalysis
    assert cls.__bases__ == (tb.TaskBridge,) and cls._multipart_job_content is True
    assert "_multipart_job_content" in vars(cls)
    assert str(inspect.signature(cls.__init__)) == "(self, input_file: 'Union[BytesIO, File]')"
    assert str(inspect.signature(cls._write_job_content)) == "(self, w: 'TextIO') -> 'None'"
    assert str(inspect.signature(cls._handle_execution_error)) == "(self, message: 'str') -> 'None'"
    assert str(inspect.signature(cls.get_output_file)) == (
        "(self, extension: 'str' = '.fod', *, as_file: 'bool' = False) -> 'Optional[Union[BytesIO, File]]'")
    assert cls.__init__.__doc__ == ":param input_file: .foi input file."
    assert "'.fos', '.fod', '.error.log', '.err'" in cls.get_output_file.__doc__
    analysis = cls(io.BytesIO(b""))
    assert (analysis._queue_name, analysis._version, analysis._result_content) == ("pilebase", 1, None)


# --- the job content ----------------------------------------------------------------------------


@pytest.mark.parametrize("data", [b"", b"a", INPUT, bytes(range(256)) * 700], ids=["empty", "one", "small", "pieces"])
def test_job_content_is_streamed_byte_for_byte(job_service, run, data):
    # 179,200 bytes are read in four pieces of 59,049 that join into one base64 text.
    run(pb.PilebaseAnalysis(io.BytesIO(data)))
    assert sent_content(job_service) == expected_content(data)


def test_the_input_is_read_in_pieces_of_59049_bytes(job_service, run):
    data = bytes(range(256)) * 700
    stream = Reads(data)
    stream.seek(7)
    run(pb.PilebaseAnalysis(stream))
    # Four pieces and the empty read that ends the copy.
    assert stream.sizes == [59049] * 5
    assert sent_content(job_service) == expected_content(data)
    assert stream.tell() == 7 and not stream.closed


def test_the_timeout_is_written_as_its_text(job_service, run):
    run(pb.PilebaseAnalysis(io.BytesIO(b"x")), timeout=12.5)
    assert sent_content(job_service) == expected_content(b"x", 12.5)


def test_a_bytes_io_keeps_its_position_and_stays_open(job_service, run):
    stream = io.BytesIO()
    stream.write(INPUT)   # just written: at its end
    analysis = run(pb.PilebaseAnalysis(stream))
    assert sent_content(job_service) == expected_content(INPUT)
    assert stream.tell() == len(INPUT) and not stream.closed
    stream.seek(10)
    run(analysis)
    assert stream.tell() == 10 and not stream.closed
    assert analysis.input_file is stream


class CountingFile(File):
    """A File that records the streams it opens."""

    def __init__(self, data, fail_on_read=False):
        super().__init__()
        with open(self._path, "wb") as f:
            f.write(data)
        self.opened = []
        self.fail_on_read = fail_on_read

    def open_binary(self):
        stream = super().open_binary()
        if self.fail_on_read:
            def read(size=-1):
                raise OSError("disk gone")
            stream.read = read
        self.opened.append(stream)
        return stream


def test_a_file_is_opened_anew_for_every_run_and_closed(job_service, run):
    source = CountingFile(INPUT)
    analysis = run(pb.PilebaseAnalysis(source))
    run(analysis)
    assert len(source.opened) == 2 and all(stream.closed for stream in source.opened)
    assert [job.file for job in job_service.jobs.values()] == [expected_content(INPUT)] * 2


def test_a_failing_read_closes_the_opened_stream_and_sends_nothing(job_service, run):
    source = CountingFile(INPUT, fail_on_read=True)
    with pytest.raises(OSError, match="disk gone"):
        run(pb.PilebaseAnalysis(source))
    assert source.opened[0].closed
    assert [r.path for r in job_service.requests] == ["/api/jobs/pilebase/"]


class StreamFile(File):
    """A File whose streams are of a kind chosen by the test."""

    def __init__(self, make_stream):
        super().__init__()
        self.make_stream = make_stream
        self.opened = []

    def open_binary(self):
        stream = self.make_stream()
        self.opened.append(stream)
        return stream


class UnclosableStream(io.BufferedReader):
    def __init__(self, data, fail_on_read):
        super().__init__(io.BytesIO(data))
        self.fail_on_read = fail_on_read

    def read(self, size=-1):
        if self.fail_on_read:
            raise OSError("disk gone")
        return super().read(size)

    def close(self):
        if not getattr(self, "refused", False):
            self.refused = True
            raise ValueError("cannot close")
        super().close()


def test_a_stream_that_a_file_gives_as_a_bytes_io_is_left_open(job_service, run):
    source = StreamFile(lambda: io.BytesIO(INPUT))
    run(pb.PilebaseAnalysis(source))
    assert sent_content(job_service) == expected_content(INPUT)
    assert len(source.opened) == 1 and not source.opened[0].closed


@pytest.mark.parametrize("fail_on_read", [False, True])
def test_a_failing_close_is_raised_as_a_finally_block_raises_it(job_service, run, fail_on_read):
    source = StreamFile(lambda: UnclosableStream(INPUT, fail_on_read))
    with pytest.raises(ValueError, match="cannot close") as caught:
        run(pb.PilebaseAnalysis(source))
    context = caught.value.__context__
    assert (type(context), str(context)) == ((OSError, "disk gone") if fail_on_read else (type(None), "None"))
    assert [r.path for r in job_service.requests] == ["/api/jobs/pilebase/"]


def test_a_failing_run_never_closes_a_bytes_io(job_service, run, monkeypatch):
    def broken(*args, **kwargs):
        raise RuntimeError("no")

    monkeypatch.setattr(tb.TaskBridge, "_write_file_content_to_file", staticmethod(broken))
    stream = io.BytesIO(INPUT)
    with pytest.raises(RuntimeError):
        run(pb.PilebaseAnalysis(stream))
    assert not stream.closed


@pytest.mark.parametrize("input_file", ["text", b"bytes", bytearray(b"x"), None])
def test_other_inputs_are_refused_after_job_creation(job_service, run, input_file):
    analysis = pb.PilebaseAnalysis(input_file)
    assert analysis.input_file is input_file
    with pytest.raises(NotImplementedError) as caught:
        run(analysis)
    assert caught.value.args == ()
    assert [r.path for r in job_service.requests] == ["/api/jobs/pilebase/"]


# --- failures of the worker ---------------------------------------------------------------------

DSERIES = [
    ("Something went wrong in killing D-series after it got stuck",
     "Cannot complete D-series analysis, please check program on external calculation server"),
    ("An error occured when running D-series",
     "Cannot complete D-series analysis, please check program on external calculation server"),
    ("Dseries got stuck after access violation error",
     "Cannot complete D-series analysis, please check program on external calculation server"),
    ("D-Series did not start properly. Check correctness of input file and installation",
     "Cannot start program, please check external calculation server and input file"),
    ("D-Series output file was removed unexpectedly",
     "Unable to read output file, please check external program and worker installation"),
    ("D-Series application is stuck",
     "Cannot complete D-series analysis, please check program on external calculation server"),
    ("D-series application is stuck", "Something went wrong during the execution."),
    ("D-Series application is stuck ", "Something went wrong during the execution."),
    ("Error creating directory", "Error creating directory, please check worker permissions"),
    ("", "Something went wrong during the execution."),
]


@pytest.mark.parametrize("message, text", DSERIES)
def test_worker_messages_are_mapped_to_their_errors(job_service, run, message, text):
    job_service.workers["pilebase"] = lambda job: Outcome(status="ERROR", message=message)
    analysis = pb.PilebaseAnalysis(io.BytesIO(INPUT))
    with pytest.raises(ExecutionError) as caught:
        run(analysis)
    assert str(caught.value) == text
    assert analysis._result_content is None


def test_handle_execution_error_alone():
    analysis = pb.PilebaseAnalysis(io.BytesIO())
    assert analysis._handle_execution_error("anything else") is None
    with pytest.raises(ExecutionError, match="^Cannot start program"):
        analysis._handle_execution_error(
            "D-Series did not start properly. Check correctness of input file and installation")


# --- the result files ---------------------------------------------------------------------------


def test_the_worker_returns_the_output_file(job_service, run):
    analysis = run(pb.PilebaseAnalysis(io.BytesIO(INPUT)))
    output = analysis.get_output_file()
    assert type(output) is io.BytesIO and output.tell() == 0
    text = output.getvalue().decode()
    assert "[MODEL]\r\n1 : Model = Tension Piles (EC7-NL)\r\n[END OF MODEL]" in text
    assert f"input size : {len(INPUT)}" in text
    summary = analysis.get_output_file(".fos", as_file=True)
    assert type(summary) is File and summary.getvalue().startswith("D-Foundations calculation summary")
    assert analysis.get_output_file() is not output   # decoded anew on every call


@pytest.mark.parametrize("result, extension, as_file, expected, log", [
    (files_result((".fos", b"S"), (".fod", b"D")), ".fod", False, b"D", None),
    (files_result((".fod", b"D"), (".err", b"E")), ".err", True, b"E", None),
    (files_result((".fod", b"D"), (".fod", b"second")), ".fod", False, b"D", None),
    (files_result((".fod", b"D")), ".err", False, None, "No file with extension '.err' returned by analysis"),
    (files_result((".fod", b"D")), ".err", True, None, "No file with extension '.err' returned by analysis"),
    (files_result((".fod", b"D")), "fod", False, None, "No file with extension 'fod' returned by analysis"),
    (files_result((".fod", b"D")), ".FOD", False, None, "No file with extension '.FOD' returned by analysis"),
    (files_result((".err", b"")), ".err", False, None, "result_content is None"),
    ({"body": base64.b64encode(b"B").decode()}, ".anything", False, b"B", None),
    ({"body": base64.b64encode(b"B").decode()}, ".fod", True, b"B", None),
    (files_result((".fod", b"D"), body=base64.b64encode(b"B").decode()), ".fos", False, None,
     "No file with extension '.fos' returned by analysis"),
    ({"other": 1}, ".fod", False, None, "result_content is None"),
])
def test_result_file_chosen_by_extension(job_service, run, caplog, result, extension, as_file, expected, log):
    job_service.workers["pilebase"] = lambda job: Outcome(result=result)
    analysis = run(pb.PilebaseAnalysis(io.BytesIO(INPUT)))
    with caplog.at_level(logging.ERROR):
        chosen = analysis.get_output_file(extension, as_file=as_file)
    if expected is None:
        assert chosen is None
        assert log in caplog.text
    elif as_file:
        assert type(chosen) is File and chosen.getvalue_binary() == expected
    else:
        assert type(chosen) is io.BytesIO and chosen.getvalue() == expected and chosen.tell() == 0


@pytest.mark.parametrize("result, error", [
    ({"files": [{"body": "RA=="}, {"extension": ".fod", "body": "RA=="}]}, KeyError),
    ({"files": [{"extension": ".fod"}]}, KeyError),
    ({"files": [{"extension": ".fod", "body": "RA="}]}, ValueError),
])
def test_malformed_results_fail(job_service, run, result, error):
    job_service.workers["pilebase"] = lambda job: Outcome(result=result)
    analysis = run(pb.PilebaseAnalysis(io.BytesIO(INPUT)))
    with pytest.raises(error):
        analysis.get_output_file()


def test_get_output_file_before_execute(caplog):
    with caplog.at_level(logging.ERROR):
        with pytest.raises(ValueError, match=r"^result_content is None, first call \.execute\(\)"):
            pb.PilebaseAnalysis(io.BytesIO()).get_output_file()
    assert "first call .execute()" in caplog.text
