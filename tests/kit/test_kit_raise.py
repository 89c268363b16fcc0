"""Exception classes looked up when the error is raised: a module name the user replaced by something that is not
an exception class raises what a `raise` statement of that name would raise."""

import io

import pytest

import zelvan.external.pilebase as pb
import zelvan.external.taskbridge as tb
import zelvan.parametrization as zp


class NotAnError:
    def __init__(self, text):
        self.text = text


class MadeElsewhere(Exception):
    def __new__(cls, *args):
        return 3


REPLACEMENTS = {
    "not callable": 5,
    "int": int,
    "plain class": NotAnError,
    "exception instance": lambda text: KeyError(f"made from {text}"),
    "exception class": lambda text: LookupError,
    "class that makes no exception": lambda text: MadeElsewhere,
    "object": lambda text: object(),
}


def what_raise_gives(replacement, text, from_none=False):
    try:
        if from_none:
            raise replacement(text) from None
        raise replacement(text)
    except BaseException as error:  # noqa: B036 - what the statement raises, whatever it is
        return type(error), str(error)


def raised(call):
    with pytest.raises(BaseException) as caught:
        call()
    return type(caught.value), str(caught.value)


@pytest.mark.parametrize("replacement", REPLACEMENTS.values(), ids=REPLACEMENTS.keys())
def test_parsing_error_replaced(monkeypatch, replacement):
    monkeypatch.setattr(pb, "ParsingError", replacement)
    text = "Could not extract version number ([VERSION EXTERNALS]) from the output file."
    assert raised(lambda: pb.OutputFileParser(io.StringIO("no header"))) == what_raise_gives(replacement, text)


@pytest.mark.parametrize("replacement", REPLACEMENTS.values(), ids=REPLACEMENTS.keys())
def test_raised_from_none_with_a_replaced_class(monkeypatch, replacement):
    monkeypatch.setattr(zp, "_ParamNotFoundError", replacement)
    got = raised(lambda: zp._get_key_recursive({"a": {}}, "a.b"))
    assert got == what_raise_gives(replacement, "a.b", from_none=True)


@pytest.mark.parametrize("replacement", REPLACEMENTS.values(), ids=REPLACEMENTS.keys())
def test_worker_errors_mapped_to_a_replaced_class(monkeypatch, replacement):
    monkeypatch.setattr(tb, "ExecutionError", replacement)
    text = "Error creating directory, please check worker permissions"
    got = raised(lambda: tb.TaskBridge._handle_generic_error(object(), "Error creating directory", "RUNNING"))
    assert got == what_raise_gives(replacement, text)

    message = "D-Series did not start properly. Check correctness of input file and installation"
    entry_text, _ = pb._dseries_exception_map[message]
    monkeypatch.setitem(pb._dseries_exception_map, message, (entry_text, replacement))
    got = raised(lambda: pb.PilebaseAnalysis(io.BytesIO())._handle_execution_error(message))
    assert got == what_raise_gives(replacement, entry_text)


def test_a_replaced_class_raised_while_handling_an_error_gets_it_as_context(monkeypatch):
    monkeypatch.setattr(pb, "ParsingError", NotAnError)
    handled = ValueError("handled")
    try:
        raise handled
    except ValueError:
        with pytest.raises(TypeError) as caught:
            pb.OutputFileParser(io.StringIO("no header"))
    assert caught.value.__context__ is handled
