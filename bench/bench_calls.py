"""Cost of native calls against the same Python ``def`` (plain/calls.py), measured side by side.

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

import timing
import zelvan._kit_probe as probe
import zelvan.parametrization as zp
from plain.calls import (PyAttrGroup, PythonMembers, _python_get_key_recursive, py_function, py_plain,
                         python_function_loop, python_global_loop, python_isinstance_loop, python_keyword_loop,
                         python_method_loop)


def best_ns(variants, number=200_000, rounds=7, setup=None):
    """Nanoseconds per call of each variant, the best of interleaved rounds (the collector off, as timeit has it)."""
    times = timing.interleaved(variants, number=number, rounds=rounds, collector=False, setup=setup)
    return [t.min * 1e9 for t in times.values()]


# The kit's fast paths on for "fast" (and for the Python form, which they do not touch), off for "normal".
SWITCH = {"fast": lambda: probe.fast_paths(True), "normal": lambda: probe.fast_paths(False),
          "python": lambda: probe.fast_paths(True)}


native_function = probe.make_function(
    "f", [("a", "pos", None), ("b", "pos", None, 2), ("c", "kwonly", None, 3)], echo=False)
native_plain = probe.make_function("g", [("a", "pos", None), ("b", "pos", None)], echo=False)


def main():
    timing.pin()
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
        n, p = best_ns({"native": native_call, "python": python_call})
        print(f"{name:<{width}}  native {n:8.1f} ns   python {p:8.1f} ns   ratio {n / p:5.2f}")
    print()
    internal_calls()


# --------------------------------------------------------------------------- #
# Calls between a module's own members                                        #
# --------------------------------------------------------------------------- #

TIMES = 100_000

MEMBER = [("self", "pos", None), ("a", "pos", None), ("b", "pos", None, 2), ("c", "kwonly", None, 3)]
NativeMembers = probe.build_class("NativeMembers", (), methods=[("m", MEMBER, [], False)], chain=False)


class Marker(abc.ABC):
    pass


probe.shared_name = 1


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
        fast, normal, python = (t / TIMES for t in best_ns(
            {"fast": native_loop, "normal": native_loop, "python": python_loop}, number=1, rounds=9, setup=SWITCH))
        probe.fast_paths(was)
        print(f"{name:<{width}}  {fast:5.1f} ns   {normal:5.1f} ns   {python:5.1f} ns   "
              f"{fast / python:5.2f}  {normal / python:5.2f}")


if __name__ == "__main__":
    main()
