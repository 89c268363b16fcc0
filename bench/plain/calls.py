"""Calls, attribute access and module-level reads in plain Python (bench_calls.py): the container that
`_AttrGroup` is, functions with the native ones' signatures, and the loops a Python body would run."""

from collections import OrderedDict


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


def py_plain(a, b):
    return None


class PythonMembers:
    def m(self, a, b=2, *, c=3):
        return None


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
