"""Cost of native calls against the same Python ``def``, measured side by side.

Run by hand in an environment where the package is installed:

    python bench/bench_calls.py

Each line prints the best time per call of both forms and their ratio
(native / Python; below 1 means the native form is faster).
"""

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
