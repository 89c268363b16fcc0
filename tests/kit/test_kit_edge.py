"""What crosses the edge of a native function: exceptions, warnings, logs; and lazy native iterators."""

import gc
import logging
import traceback
import warnings
import weakref

import pytest

from support.helpers import kit_probe, needs_probe

probe = kit_probe()


def frame_names(error):
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)]


def test_python_error_comes_back_as_the_same_object():
    original = ValueError("raised in Python")
    cause = OSError("the cause")

    def payload():
        try:
            raise KeyError("handled first")
        except KeyError:
            raise original from cause

    with pytest.raises(ValueError) as caught:
        probe.raise_("call", payload)
    error = caught.value
    assert error is original
    assert error.__cause__ is cause
    assert isinstance(error.__context__, KeyError) and error.__context__.args == ("handled first",)
    assert error.__suppress_context__ is True
    assert "payload" in frame_names(error)


def test_python_error_without_cause_keeps_its_context():
    def payload():
        try:
            {}["missing"]
        except KeyError:
            raise LookupError("while handling")

    with pytest.raises(LookupError) as caught:
        probe.raise_("call", payload)
    assert caught.value.__cause__ is None
    assert caught.value.__suppress_context__ is False
    assert isinstance(caught.value.__context__, KeyError)
    assert frame_names(caught.value)[-1] == "payload"


@pytest.mark.parametrize("kind", [KeyboardInterrupt, SystemExit, GeneratorExit, StopIteration])
def test_base_exceptions_pass_unchanged(kind):
    original = kind("stop") if kind is not SystemExit else SystemExit(3)

    def payload():
        raise original

    with pytest.raises(kind) as caught:
        probe.raise_("call", payload)
    assert caught.value is original
    assert caught.value.args == original.args


@pytest.mark.parametrize(
    "how, kind, args",
    [
        ("key_error", KeyError, ("from pybind11",)),
        ("runtime_error", RuntimeError, ("from the standard library",)),
        ("bad_alloc", MemoryError, ()),
        ("unknown", SystemError, None),
        ("fail", ValueError, ("fixed message",)),
        ("null_without_error", SystemError, None),
    ],
)
@needs_probe  # catches every exception, the probe's skip among them
def test_failures_map_to_python_exceptions(how, kind, args):
    with pytest.raises(BaseException) as caught:
        probe.raise_(how)
    assert type(caught.value) is kind
    if args is not None:
        assert caught.value.args == args
    assert caught.value.__cause__ is None and caught.value.__context__ is None


def test_raise_from_none_keeps_a_suppressed_context():
    with pytest.raises(AttributeError) as caught:
        probe.raise_("from_none", "no such thing")
    error = caught.value
    assert error.args == ("no such thing",)
    assert error.__cause__ is None
    assert error.__suppress_context__ is True
    assert type(error.__context__) is KeyError and error.__context__.args == ("inner",)
    # As for `raise ... from None`, the printed report leaves the context out.
    report = "".join(traceback.format_exception(error))
    assert "KeyError" not in report and "AttributeError: no such thing" in report


def test_error_inside_except_block_gets_that_exception_as_context():
    # A Python function raising inside an `except` block chains the exception
    # being handled; the payload's own frame does that, not the native edge.
    handled = KeyError("outer")

    def payload():
        raise ValueError("inner")

    try:
        raise handled
    except KeyError:
        with pytest.raises(ValueError) as caught:
            probe.raise_("call", payload)
    assert caught.value.__context__ is handled


def test_warn_issues_a_user_warning():
    with pytest.warns(UserWarning, match="^careful$") as record:
        probe.warn("careful")
    assert len(record) == 1
    assert record[0].category is UserWarning
    # The native function has no frame of its own: the caller's line is reported.
    assert record[0].filename == __file__


def test_warn_follows_the_filters():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="^now an error$"):
            probe.warn("now an error")


def test_pybind11_never_creates_its_internals():
    def payload():
        raise ValueError("through C++")

    for how in ("key_error", "runtime_error", "bad_alloc", "unknown", "fail", "from_none", "null_without_error"):
        with pytest.raises(Exception):
            probe.raise_(how, "payload")
    with pytest.raises(ValueError):
        probe.raise_("call", payload)
    with pytest.warns(UserWarning):
        probe.warn("once")
    assert probe.pybind11_internals_created() is False


def test_log_exception_records_the_error_with_its_traceback(caplog):
    logger = logging.getLogger("zelvan.test.kit")
    try:
        raise ValueError("callback failed")
    except ValueError as error:
        caught = error
    with caplog.at_level(logging.ERROR, logger="zelvan.test.kit"):
        probe.log_exception(logger, "", caught)
    (record,) = caplog.records
    assert record.levelno == logging.ERROR and record.getMessage() == ""
    assert record.exc_info[1] is caught


# --------------------------------------------------------------------------- #
# Lazy native iterators                                                       #
# --------------------------------------------------------------------------- #


def test_iterator_is_lazy_and_cleans_up_once_exhausted():
    log = []
    iterator = probe.count_up(3, log)
    assert iter(iterator) is iterator
    assert next(iterator) == 0 and log == []
    assert list(iterator) == [1, 2]
    assert log == ["closed"]
    assert next(iterator, "done") == "done"
    iterator.close()
    assert log == ["closed"]


def test_close_ends_the_iterator_like_a_generator():
    log = []
    iterator = probe.count_up(5, log)
    next(iterator)
    iterator.close()
    assert log == ["closed"]
    assert list(iterator) == []


def test_dropping_an_unfinished_iterator_cleans_up():
    log = []
    iterator = probe.count_up(5, log)
    next(iterator)
    del iterator
    assert log == ["closed"]


def test_iterator_in_a_reference_cycle_is_collected():
    log = []
    iterator = probe.count_up(5, log)
    log.append(iterator)  # the iterator holds the log, the log holds the iterator
    ref = weakref.ref(iterator)
    del iterator, log
    gc.collect()
    assert ref() is None


def test_failure_inside_the_iterator_ends_it():
    log = []
    iterator = probe.count_up(5, log, 2)
    assert next(iterator) == 0 and next(iterator) == 1
    with pytest.raises(ValueError, match="failed at 2"):
        next(iterator)
    assert log == ["closed"]
    assert list(iterator) == []


def test_iterator_looks_like_a_generator():
    iterator = probe.count_up(1, [])
    assert iterator.__name__ == "count_up" and iterator.gi_running is False
    assert repr(iterator).startswith("<generator object count_up at 0x")
    with pytest.raises(TypeError):
        type(iterator)()


def test_stop_iteration_inside_the_iterator_becomes_runtime_error():
    log = []
    iterator = probe.count_up(5, log, 1, True)
    assert next(iterator) == 0
    with pytest.raises(RuntimeError, match="generator raised StopIteration") as caught:
        next(iterator)
    assert isinstance(caught.value.__cause__, StopIteration)
    assert log == ["closed"]
