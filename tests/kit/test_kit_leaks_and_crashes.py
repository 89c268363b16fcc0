"""Regression tests for defects found in the native kit: reference leaks, crashes
and places where native functions, classes and modules part from what a `def`,
a `class` statement or a module import does.

Cases that could crash the interpreter run in a child process.
"""

import builtins
import collections
import gc
import os
import subprocess
import sys
import textwrap
import weakref

import pytest

import zelvan
import zelvan.parametrization as zp
from support.helpers import kit_probe, needs_probe

probe = kit_probe()


def run_child(source, *flags):
    """Run `source` in a fresh interpreter that finds this zelvan; (returncode, stdout)."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zelvan.__file__)))
    done = subprocess.run(
        [sys.executable, *flags, "-c", textwrap.dedent(source)], env=env, capture_output=True, text=True
    )
    return done.returncode, done.stdout


# --------------------------------------------------------------------------- #
# Reference leaks                                                             #
# --------------------------------------------------------------------------- #


def test_failing_mro_entries_leaks_nothing():
    class Base:
        def __mro_entries__(self, bases):
            raise ValueError("refused")

    base = Base()
    alive = weakref.ref(base)
    with pytest.raises(ValueError):
        probe.build_class("Built", (base,), chain=False)
    del base
    gc.collect()
    assert alive() is None


def test_builtin_lookup_leaks_nothing(monkeypatch):
    # OrderedDict found in builtins rather than in the module namespace.
    monkeypatch.delattr(zp, "OrderedDict")
    monkeypatch.setattr(builtins, "OrderedDict", collections.OrderedDict, raising=False)
    key = sys.intern("__builtins__")
    zp._AttrGroup()
    before = sys.getrefcount(key)
    for _ in range(100):
        zp._AttrGroup()
    assert sys.getrefcount(key) == before


# --------------------------------------------------------------------------- #
# Crashes                                                                     #
# --------------------------------------------------------------------------- #


def test_deep_native_recursion_raises_recursion_error():
    # Native calls nest without Python frames; they must still count against
    # the recursion limit, as the frames of a def recursing as deep do.
    code, out = run_child(
        """
        import zelvan.parametrization as zp
        try:
            zp._add_key_recursive({}, "k." * 12000 + "k", 1)
        except RecursionError:
            print("RecursionError")
        """
    )
    assert (code, out.strip()) == (0, "RecursionError")


def test_raising_a_non_exception_is_a_type_error():
    code, out = run_child(
        """
        import zelvan.parametrization as zp
        zp._ParamNotFoundError = str
        try:
            zp._get_key_recursive({}, "a.b")
        except BaseException as e:
            print(type(e).__name__, e)
        """
    )
    assert (code, out.strip()) == (0, "TypeError exceptions must derive from BaseException")


@needs_probe
def test_collecting_a_function_cycle_through_an_iterator():
    # The iterator's cleanup calls f.append(), which does not exist: the
    # unraisable report shows repr(f) while the collector is clearing f.
    code, out = run_child(
        """
        import gc
        from zelvan import _kit_probe as probe
        def make():
            f = probe.make_function("f", [("a", "pos", None, 0)])
            it = probe.count_up(3, f)
            next(it)
            f.__defaults__ = (it,)
        make()
        gc.collect()
        print("collected")
        """
    )
    assert (code, out.strip()) == (0, "collected")


def test_builtins_mapping_dropped_during_lookup():
    code, out = run_child(
        """
        import collections
        import zelvan.parametrization as zp
        ns = vars(zp)
        class Builtins:
            def __getitem__(self, name):
                del ns["__builtins__"]
                return collections.OrderedDict
        del zp.OrderedDict
        ns["__builtins__"] = Builtins()
        zp._AttrGroup()
        print("done")
        """,
        "-X",
        "dev",
    )
    assert (code, out.strip()) == (0, "done")


# --------------------------------------------------------------------------- #
# Where native objects part from def, class and import                        #
# --------------------------------------------------------------------------- #


def test_iterator_cleanup_sees_its_objects_intact():
    events = []

    class Log:
        def __init__(self):
            self.tag = "intact"

        def append(self, item):
            events.append((item, getattr(self, "tag", "cleared")))

    def generator(n, log):
        try:
            yield from range(n)
        finally:
            log.append("closed")

    def cycle(factory):
        log = Log()
        it = factory(3, log)
        next(it)
        log.it = it

    results = {}
    for factory in (generator, probe.count_up):
        events.clear()
        cycle(factory)
        gc.collect()
        results[factory.__name__] = list(events)
    assert results["count_up"] == results["generator"] == [("closed", "intact")]


def test_decorated_members_carry_the_function_names():
    Built = probe.build_class(
        "Built",
        (),
        chain=False,
        methods=[("plain", [("x", "pos", None)], ["staticmethod"]), ("make", [("cls", "pos", None)], ["classmethod"])],
    )
    for name in ("plain", "make"):
        wrapper = vars(Built)[name]
        assert (wrapper.__name__, wrapper.__qualname__, wrapper.__doc__) == (name, f"Built.{name}", None)


def test_missing_global_after_key_error_is_a_name_error(monkeypatch):
    monkeypatch.delattr(zp, "_ParamNotFoundError")
    with pytest.raises(NameError) as caught:
        zp._get_key_recursive({}, "a.b")
    assert isinstance(caught.value.__context__, KeyError)


def test_name_error_carries_the_name(monkeypatch):
    monkeypatch.delattr(zp, "OrderedDict")
    with pytest.raises(NameError) as caught:
        zp._AttrGroup()
    assert caught.value.name == "OrderedDict"


def test_module_imports_go_through_builtins_import():
    code, out = run_child(
        """
        import builtins
        seen = []
        real = builtins.__import__
        def hook(name, globals=None, locals=None, fromlist=(), level=0):
            if globals and globals.get("__name__") == "zelvan.parametrization":
                seen.append(name)
            return real(name, globals, locals, fromlist, level)
        builtins.__import__ = hook
        import zelvan.parametrization
        print("copy" in seen, "errors" in seen)
        """
    )
    assert (code, out.strip()) == (0, "True True")
