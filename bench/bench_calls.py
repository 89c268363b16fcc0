"""Cost of native calls against the same Python ``def``, measured side by side.

Run by hand in an environment where the package is installed:

    python bench/bench_calls.py

Each line of the first table prints the best time per call of both forms and
their ratio (native / Python; below 1 means the native form is faster).

The second table measures what module code does between its own members: a
native body calling a method, a function, reading a module global or testing
isinstance against an ABC, 100,000 times in a row, against a Python ``def``
doing the same in a loop. It shows the native time with the kit's fast paths
on and off, and both ratios to Python.
"""

import abc
import timeit
from collections import OrderedDict

import zelvan._kit_probe as probe
import zelvan.parametrization as zp


def best_ns(stmt, number=200_000, repeat=7):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number * 1e9


class PyAttrGroup:
    """The same ordered container, written in Python."""

    def __init__(self):
        self._attrs = OrderedDict()

    def __getattr__(self, name):
        if name == "_attrs":
            return super().__getattribute__(name)
        try:
            return self._attrs[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name, value):
        if name == "_attrs":
            return super().__setattr__(name, value)
        self._attrs[name] = value


def py_function(a, b=2, *, c=3):
    return None


native_function = probe.make_function(
    "f", [("a", "pos", None), ("b", "pos", None, 2), ("c", "kwonly", None, 3)], echo=False)
native_plain = probe.make_function("g", [("a", "pos", None), ("b", "pos", None)], echo=False)


def py_plain(a, b):
    return None


def main():
    native, python = zp._AttrGroup(), PyAttrGroup()
    native.x = python.x = 1
    params = {"tab": {"section": {"field": 1}}}
    cases = [
        ("method call, 1 positional", lambda: native.__setattr__("y", 2), lambda: python.__setattr__("y", 2)),
        ("attribute via __getattr__", lambda: native.x, lambda: python.x),
        ("hasattr miss via __getattr__", lambda: hasattr(native, "nope"), lambda: hasattr(python, "nope")),
        ("function, positional only", lambda: native_plain(1, 2), lambda: py_plain(1, 2)),
        ("function, keyword binding", lambda: native_function(1, c=4), lambda: py_function(1, c=4)),
    ]
    py_get_key = _python_get_key_recursive
    cases.append(("dotted key walk", lambda: zp._get_key_recursive(params, "tab.section.field"),
                  lambda: py_get_key(params, "tab.section.field")))
    width = max(len(name) for name, _, _ in cases)
    for name, native_call, python_call in cases:
        n, p = best_ns(native_call), best_ns(python_call)
        print(f"{name:<{width}}  native {n:8.1f} ns   python {p:8.1f} ns   ratio {n / p:5.2f}")
    print()
    internal_calls()


# --------------------------------------------------------------------------- #
# Calls between a module's own members                                        #
# --------------------------------------------------------------------------- #

TIMES = 100_000

MEMBER = [("self", "pos", None), ("a", "pos", None), ("b", "pos", None, 2), ("c", "kwonly", None, 3)]
NativeMembers = probe.build_class("NativeMembers", (), methods=[("m", MEMBER, [], False)], chain=False)


class PythonMembers:
    def m(self, a, b=2, *, c=3):
        return None


class Marker(abc.ABC):
    pass


probe.shared_name = 1


def python_method_loop(obj, a, times):
    for _ in range(times):
        obj.m(a)


def python_keyword_loop(obj, a, c, times):
    for _ in range(times):
        obj.m(a, c=c)


def python_function_loop(f, a, c, times):
    for _ in range(times):
        f(a, c=c)


def python_global_loop(times):
    for _ in range(times):
        shared_name  # noqa: B018  (the read is what is measured)


shared_name = 1


def python_isinstance_loop(obj, cls, times):
    for _ in range(times):
        isinstance(obj, cls)


def internal_calls():
    native_obj, python_obj = NativeMembers(), PythonMembers()
    cases = [
        ("self.m(a)", lambda: probe.call_method(native_obj, "m", (1,), times=TIMES),
         lambda: python_method_loop(python_obj, 1, TIMES)),
        ("self.m(a, c=c)", lambda: probe.call_method(native_obj, "m", (1, 4), ("c",), times=TIMES),
         lambda: python_keyword_loop(python_obj, 1, 4, TIMES)),
        ("f(a, c=c), f a module function", lambda: probe.call(native_function, (1, 4), ("c",), times=TIMES),
         lambda: python_function_loop(py_function, 1, 4, TIMES)),
        ("module global read", lambda: probe.global_("shared_name", times=TIMES),
         lambda: python_global_loop(TIMES)),
        ("builtin read", lambda: probe.global_("len", times=TIMES),
         lambda: python_global_loop(TIMES)),
        ("isinstance(x, SomeABC)", lambda: probe.isinstance_(1, Marker, times=TIMES),
         lambda: python_isinstance_loop(1, Marker, TIMES)),
    ]
    width = max(len(name) for name, _, _ in cases)
    print(f"{'per call, 100,000 in a row':<{width}}  {'fast':>8}   {'normal':>8}   {'python':>8}   ratios fast, normal")
    for name, native_loop, python_loop in cases:
        was = probe.fast_paths(True)
        fast = best_ns(native_loop, number=1, repeat=9) / TIMES
        probe.fast_paths(False)
        normal = best_ns(native_loop, number=1, repeat=9) / TIMES
        probe.fast_paths(was)
        python = best_ns(python_loop, number=1, repeat=9) / TIMES
        print(f"{name:<{width}}  {fast:5.1f} ns   {normal:5.1f} ns   {python:5.1f} ns   "
              f"{fast / python:5.2f}  {normal / python:5.2f}")


def _python_get_key_recursive(params, key):
    value = params
    try:
        for part in key.split("."):
            value = value[part]
    except KeyError:
        if key in params:
            return params[key]
        raise
    return value


if __name__ == "__main__":
    main()
