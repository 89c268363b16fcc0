"""The outcome of a parametrization workload, compared with the fast paths on and off: the value (key order and
exact types included, NaN equal to NaN) or the exception's type, text and chaining; the warnings issued and the
records logged."""

import logging
import warnings

import numpy as np

import zelvan.parametrization as zp

from support.helpers import fast_paths


NS = vars(zp)


ENTITY = dict(entity_id=3, entity_name="beam", workspace_id=9)


def same(a, b):
    """Equal with key order and exact types; NaN equals NaN."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, (float, np.floating)) and a != a:
        return b != b
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b, equal_nan=a.dtype.kind == "f")
    try:
        equal = a == b
        return bool(equal) if isinstance(equal, (bool, np.bool_)) else a is b
    except Exception:
        return a is b


class _Records(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        exc = record.exc_info[1] if record.exc_info else None
        self.records.append((record.levelname, record.getMessage(), type(exc).__name__, str(exc)))


def _exception_view(exc):
    if exc is None:
        return None
    return (type(exc), str(exc), exc.args if all(isinstance(a, (str, int, float, type(None))) for a in exc.args)
            else len(exc.args), _exception_view(exc.__cause__), exc.__suppress_context__,
            type(exc.__context__) if exc.__context__ is not None else None)


def outcome(run):
    """What `run()` gives: ("value", result) or ("raised", exception view), with the warnings and log records."""
    logger = logging.getLogger("zelvan.parametrization")
    handler = _Records()
    logger.addHandler(handler)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                result = ("value", run())
            except Exception as exc:  # the exception is part of the outcome
                result = ("raised", _exception_view(exc))
    finally:
        logger.removeHandler(handler)
    issued = [(w.category, str(w.message)) for w in caught]
    return result, issued, handler.records


def assert_same_both_ways(run, label=""):
    with fast_paths(True):
        fast = outcome(run)
    with fast_paths(False):
        general = outcome(run)
    assert same(fast[0][0], general[0][0]), label
    if fast[0][0] == "value":
        assert same(fast[0][1], general[0][1]), (label, fast[0][1], general[0][1])
    else:
        assert fast[0][1] == general[0][1], label
    assert fast[1] == general[1], label
    assert fast[2] == general[2], label
    return fast


NAN, INF = float("nan"), float("inf")
