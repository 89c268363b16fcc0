"""Helpers that several test files share."""

import contextlib
import importlib
import importlib.util
import inspect
import io
import json
import os
import re
import subprocess
import sys
import textwrap
import warnings

import pytest


# What a class statement records in a class besides its members: its module
# and docstring, and from 3.13 on its first line and the attributes its
# methods assign through self.
CLASS_RECORDS = frozenset({"__module__", "__doc__", "__firstlineno__", "__static_attributes__"})


@contextlib.contextmanager
def caught():
    """Collects the texts of the warnings issued, and checks they are plain UserWarnings."""
    with warnings.catch_warnings(record=True) as log:
        warnings.simplefilter("always")
        texts = []
        yield texts
    assert all(w.category is UserWarning for w in log)
    texts.extend(str(w.message) for w in log)


def case_id(value):
    """A test case's id from its parameter: the repr, at most 40 characters, without a memory address, so that
    every collection of the tests (each worker's under pytest-xdist) names the case alike."""
    return re.sub(r" at 0x[0-9a-fA-F]+", "", repr(value))[:40]


def raising(error):
    """A callback that raises `error` whatever it is called with."""
    def callback(**kwargs):
        raise error

    return callback


def assert_introspects_like(function, mirror, qualname, module="zelvan.parametrization"):
    """`function` reads like the `def` `mirror` would under `qualname` (and in `module`, unless None): the same
    annotations and signature."""
    assert function.__qualname__ == qualname
    if module is not None:
        assert function.__module__ == module
    assert function.__annotations__ == mirror.__annotations__
    assert inspect.signature(function) == inspect.signature(mirror)


def error_text(func, *args, **kwargs):
    """The type and text of the exception that `func(*args, **kwargs)` raises."""
    with pytest.raises(Exception) as caught:
        func(*args, **kwargs)
    return type(caught.value), str(caught.value)


def run_script(tmp_path, script):
    """Runs `script` in a new interpreter that sees this one's sys.path; returns what it prints as RESULT."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path for path in sys.path if path))
    # The timeout only guards against a hang; it is no speed check.
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    assert lines, done.stdout + done.stderr
    return json.loads(lines[-1][len("RESULT "):])


# A plain `pip install .` ships no test probe; the tests that build native functions and classes through it say
# how to get it instead of failing to import, and the others in their files still run.
PROBE_MISSING = ("needs the test probe zelvan._kit_probe, which a plain install does not build: install with "
                 "`pip install '.[test]' -Ccmake.define.ZELVAN_KIT_PROBE=ON`, or run `bash tools/test.sh`")
PROBE_BUILT = importlib.util.find_spec("zelvan._kit_probe") is not None

# For a test that uses the probe only in a child interpreter.
needs_probe = pytest.mark.skipif(not PROBE_BUILT, reason=PROBE_MISSING)


class _NoProbe:
    """Stands in for the probe where it was not built: the test that reaches for any of its members is skipped
    (and so is a whole module that reaches for one while it is collected)."""

    def __getattr__(self, name):
        # pytest looks for its own markers on every module global while collecting: those are simply absent.
        if name.startswith("_") or name == "pytestmark":
            raise AttributeError(name)
        pytest.skip(PROBE_MISSING, allow_module_level=True)


def kit_probe():
    """zelvan._kit_probe, or where it was not built a stand-in that skips the tests using it. Only a missing module
    is stood in for: a probe that is there but fails to import fails the run."""
    return importlib.import_module("zelvan._kit_probe") if PROBE_BUILT else _NoProbe()


@contextlib.contextmanager
def fast_paths(enabled):
    """The kit's fast paths on or off in every module while the block runs (the switch every wheel ships)."""
    from zelvan._fast_paths import fast_paths as switch

    previous = switch(enabled)
    try:
        yield
    finally:
        switch(previous)


class Reads(io.BytesIO):
    """A source that records the size of every read."""

    def __init__(self, data):
        super().__init__(data)
        self.sizes = []

    def read(self, size=-1):
        self.sizes.append(size)
        return super().read(size)


class FloatSub(float):
    pass


class IntSub(int):
    pass


class StrSub(str):
    pass


class KeyErrorSub(KeyError):
    pass


class DictSub(dict):
    pass


class ListSub(list):
    pass
