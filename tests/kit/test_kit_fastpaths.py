"""The kit's fast paths held against its normal paths and against Python.

Each workload runs twice, with the fast paths on and off (`probe.fast_paths`
turns them in every module at once), and must give the same results and the
same errors; the counters show that the fast path was really taken.
"""

import abc
import builtins
import contextlib
import gc
import os
import subprocess
import sys

import pytest

import zelvan.parametrization as zp
from support.helpers import fast_paths, kit_probe, needs_probe
from support.kit import both_ways, make_def, result_of, shape

probe = kit_probe()


def taken(kind, action):
    """How often the `kind` fast path was taken while `action()` ran."""
    before = probe.fast_path_counts()[kind]
    with fast_paths(True):
        result_of(action)
    return probe.fast_path_counts()[kind] - before


# --------------------------------------------------------------------------- #
# Calls: keyword and positional mixes, defaults, errors                       #
# --------------------------------------------------------------------------- #

SIGNATURE = [
    ("p", "posonly", None),
    ("a", "pos", None),
    ("b", "pos", None, 2),
    ("c", "kwonly", None),
    ("d", "kwonly", None, 4),
]
METHOD = [("self", "posonly", None)] + SIGNATURE

CALLS = {
    "positional": ((0, 1, 5), ()),
    "default-filled": ((0, 1), ()),
    "keywords": ((0, 1, 9, 8), ("c", "d")),
    "keyword-only-required": ((0, 1, 3), ("c",)),
    "all-by-keyword": ((0, 1, 2, 3), ("c", "b", "a")),
    "missing-required": ((), ()),
    "missing-keyword-only": ((0, 1, 2), ()),
    "unexpected-keyword": ((0, 1, 2, 3), ("c", "nope")),
    "close-to-a-keyword": ((0, 1, 2), ("cc",)),
    "multiple-values": ((0, 1, 2, 3), ("c", "a")),
    "positional-only-by-keyword": ((1, 2, 3), ("p", "c")),
    "too-many-positional": ((0, 1, 2, 3, 4), ("c",)),
    "keyword-only-positionally": ((0, 1, 2, 3), ()),
}


def split_call(args, keywords):
    """The positional arguments and the keyword arguments of a call given as (args, keywords)."""
    cut = len(args) - len(keywords)
    return args[:cut], dict(zip(keywords, args[cut:]))


def native_class(**options):
    return probe.build_class("C", (), methods=[("m", METHOD, [])], chain=False, **options)


@pytest.mark.parametrize("args, keywords", CALLS.values(), ids=CALLS.keys())
def test_method_calls_bind_like_a_def(args, keywords):
    obj = native_class()()
    reference = make_def("C.m", METHOD)
    got = both_ways(lambda: probe.call_method(obj, "m", args, keywords))
    positional, kwargs = split_call(args, keywords)
    expected = result_of(lambda: reference(obj, *positional, **kwargs))
    assert got == expected


@pytest.mark.parametrize("args, keywords", CALLS.values(), ids=CALLS.keys())
def test_function_and_bound_method_calls_bind_like_a_def(args, keywords):
    function = probe.make_function("f", SIGNATURE)
    reference = make_def("f", SIGNATURE)
    positional, kwargs = split_call(args, keywords)
    assert both_ways(lambda: probe.call(function, args, keywords)) == result_of(
        lambda: reference(*positional, **kwargs))
    obj = native_class()()
    method_reference = make_def("C.m", METHOD)
    assert both_ways(lambda: probe.call(obj.m, args, keywords)) == result_of(
        lambda: method_reference(obj, *positional, **kwargs))


def test_the_direct_paths_are_taken():
    obj = native_class()()
    function = probe.make_function("f", SIGNATURE)
    stored = storing_class()
    assert taken("methods", lambda: probe.call_method(obj, "m", (0, 1, 2, 3), ("c",))) == 1
    assert taken("functions", lambda: probe.call(function, (0, 1, 2, 3), ("c",))) == 1
    assert taken("functions", lambda: probe.call(obj.m, (0, 1), ("c",))) == 1
    # Two: the helper's own call (it has a keyword-only parameter) and the call it makes.
    assert taken("planned", lambda: probe.call(function, (0, 1, 3), ("c",))) == 2
    # Python's own calls with keywords use the plans too.
    assert taken("planned", lambda: function(0, 1, c=3)) == 1


def test_defaults_are_read_at_call_time():
    function = probe.make_function("f", SIGNATURE)
    reference = make_def("f", SIGNATURE)

    def run(f, *args, **kwargs):
        return result_of(lambda: f(*args, **kwargs))

    changes = [
        lambda f: setattr(f, "__defaults__", (20,)),
        lambda f: setattr(f, "__kwdefaults__", {"d": 40}),
        lambda f: setattr(f, "__defaults__", None),          # b becomes required
        lambda f: setattr(f, "__kwdefaults__", {"c": 30}),   # c optional, d required
        lambda f: setattr(f, "__kwdefaults__", None),
        lambda f: setattr(f, "__defaults__", (1, 2, 3)),     # more defaults than parameters: the last ones count
    ]
    for change in changes:
        change(function)
        change(reference)
        for keywords in ((), ("c",), ("c", "d")):
            args = (0, 1) + (5,) * len(keywords)
            got = both_ways(lambda: probe.call(function, args, keywords))
            kwargs = dict(zip(keywords, args[2:]))
            assert got == run(reference, 0, 1, **kwargs)
            assert run(function, 0, 1, **kwargs) == got


# --------------------------------------------------------------------------- #
# Calls of functions with *args and **kwargs                                   #
# --------------------------------------------------------------------------- #

VARIADIC = [("a", "pos", None), ("b", "pos", None, 2), ("args", "star", None), ("c", "kwonly", None, 3),
            ("kw", "starstar", None)]
KEYWORDS_ONLY_EXTRA = [("self", "pos", None), ("name", "pos", None), ("__", "starstar", None)]

VARIADIC_CALLS = {
    "positional": ((1,), ()),
    "extra-positionals": ((1, 2, 3, 4), ()),
    "extra-keywords-in-call-order": ((1, 5, 6, 7), ("z", "y", "x")),
    "named-and-extra-keywords": ((1, 5, 6, 7), ("y", "c", "b")),
    "keyword-named-like-star-args": ((1, 5), ("args",)),
    "keyword-named-like-kwargs": ((1, 5), ("kw",)),
    "missing-required": ((9,), ("z",)),
    "multiple-values": ((1, 2), ("a",)),
}


def ordered(value):
    """Bound arguments with the order of a **kwargs dict kept (parameters sorted by name)."""
    if isinstance(value, dict):
        return sorted((k, [(type(n).__name__, n, repr(v)) for n, v in v.items()] if isinstance(v, dict)
                       else ordered(v)) for k, v in value.items())
    if isinstance(value, tuple):
        return ("tuple", [ordered(v) for v in value])
    return (type(value).__name__, repr(value))


def ordered_result(action):
    return result_of(action, ordered)


def ordered_both_ways(action):
    return both_ways(action, ordered)


@pytest.mark.parametrize("args, keywords", VARIADIC_CALLS.values(), ids=VARIADIC_CALLS.keys())
def test_star_args_and_kwargs_bind_like_a_def(args, keywords):
    function = probe.make_function("f", VARIADIC)
    reference = make_def("f", VARIADIC)
    positional, kwargs = split_call(args, keywords)
    expected = ordered_result(lambda: reference(*positional, **kwargs))
    assert ordered_both_ways(lambda: probe.call(function, args, keywords)) == expected   # a kit call site
    assert ordered_both_ways(lambda: function(*positional, **kwargs)) == expected        # Python's call


def test_calls_wider_than_a_plan_bind_like_a_def():
    function = probe.make_function("f", VARIADIC)
    reference = make_def("f", VARIADIC)
    many = {f"k{i}": i for i in range(40)}
    assert ordered_both_ways(lambda: function(1, *range(40), **many)) == ordered_result(
        lambda: reference(1, *range(40), **many))


def test_kwargs_are_a_new_dict_each_call_and_defaults_are_current():
    function = probe.make_function("f", VARIADIC)
    reference = make_def("f", VARIADIC)
    with fast_paths(True):
        first = probe.call(function, (1, 9), ("z",))
        first["kw"]["added"] = True
        second = probe.call(function, (1, 9), ("z",))
        assert second["kw"] == {"z": 9} and second["kw"] is not first["kw"]
        assert probe.call(function, (1,), ())["kw"] == {}
        assert probe.call(function, (1,), ())["args"] == ()
    for change in (lambda f: setattr(f, "__kwdefaults__", {"c": 30}), lambda f: setattr(f, "__defaults__", (20,)),
                   lambda f: setattr(f, "__kwdefaults__", None), lambda f: setattr(f, "__defaults__", None)):
        change(function)
        change(reference)
        for keywords in ((), ("z",), ("c", "z")):
            args = (1,) + (7,) * len(keywords)
            kwargs = dict(zip(keywords, args[1:]))
            assert ordered_both_ways(lambda: probe.call(function, args, keywords)) == ordered_result(
                lambda: reference(1, **kwargs))
    # A call of the shape of an element's `_generate_entity_type(name)` is planned, not bound.
    method = probe.make_function("C._generate_entity_type", KEYWORDS_ONLY_EXTRA)
    assert taken("planned", lambda: probe.call(method, ("self", "name"), ())) == 2   # the helper's call, and this
    assert ordered_both_ways(lambda: probe.call(method, ("self", "name", 1), ("settings",))) == ordered_result(
        lambda: make_def("C._generate_entity_type", KEYWORDS_ONLY_EXTRA)("self", "name", settings=1))


def test_python_calls_with_new_keyword_tuples_reuse_their_plan():
    function = probe.make_function("f", SIGNATURE)
    keywords = {"c": 3, "d": 4}
    function(0, 1, **keywords)   # the shape is planned on first sight
    assert taken("planned", lambda: [function(0, 1, **keywords) for _ in range(20)]) == 20
    for i in range(20):   # more shapes than a function keeps: they take turns
        ordered_both_ways(lambda: function(0, 1, **{"c": i, "d": 4} if i % 2 else {"d": i, "c": 3}))


def test_a_plan_in_use_is_not_taken_over_by_the_calls_its_defaults_make():
    # Reading a keyword-only default compares keys of __kwdefaults__: a key's __eq__ that calls the function in
    # more new shapes than it keeps may not take the place of the plan the reading call is still filling by.
    class Key(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            for i in range(12):
                function(0, 1, **{f"x{i}": i, "c": 3})
            return str.__eq__(self, other)

    signature = [("p", "posonly", None), ("a", "pos", None), ("c", "kwonly", None, 3), ("d", "kwonly", None, 4),
                 ("kw", "starstar", None)]
    function = probe.make_function("f", signature)
    reference = make_def("f", signature)
    for f in (function, reference):
        f.__kwdefaults__ = {"d": 4, Key("c"): 30}
    expected = ordered_result(lambda: reference(0, 1, e=5))
    function(0, 1, e=5)   # the shape is planned on first sight
    assert ordered_both_ways(lambda: function(0, 1, e=5)) == expected


# --------------------------------------------------------------------------- #
# Method lookup: overrides, shadowing, patched classes                         #
# --------------------------------------------------------------------------- #


def test_what_a_method_call_finds_follows_every_change():
    C = native_class()
    obj = C()
    call = lambda target: probe.call_method(target, "m", (0, 1, 3), ("c",))  # noqa: E731

    assert both_ways(lambda: call(obj))[0] == "returned"
    assert taken("methods", lambda: call(obj)) == 1

    class Sub(C):
        def m(self, *args, **kwargs):
            return ("python override", args)

    sub = Sub()
    assert both_ways(lambda: call(sub)) == ("returned", shape(("python override", (0, 1))))
    del Sub.m
    assert both_ways(lambda: call(sub))[0] == "returned"
    assert taken("methods", lambda: call(sub)) == 1

    obj.m = lambda *args, **kwargs: ("instance attribute", args)
    assert both_ways(lambda: call(obj)) == ("returned", shape(("instance attribute", (0, 1))))
    assert taken("methods", lambda: call(obj)) == 0
    del obj.m
    assert taken("methods", lambda: call(obj)) == 1

    original = C.m
    C.m = lambda self, *args, **kwargs: ("patched", args)
    assert both_ways(lambda: call(obj)) == ("returned", shape(("patched", (0, 1))))
    assert both_ways(lambda: call(sub)) == ("returned", shape(("patched", (0, 1))))
    C.m = original
    assert taken("methods", lambda: call(obj)) == 1

    del C.m
    assert both_ways(lambda: call(obj)) == ("AttributeError", "'C' object has no attribute 'm'")


# Classmethods and staticmethods wrapping native functions, called on instances and on classes.

CLASS_SIGNATURE = [("cls", "pos", None), ("a", "pos", None), ("b", "kwonly", None, 2)]
STATIC_SIGNATURE = [("a", "pos", None), ("b", "kwonly", None, 2)]
PLAIN_SIGNATURE = [("self", "pos", None), ("a", "pos", None)]


def member_class(**options):
    return probe.build_class("K", (), methods=[("c", CLASS_SIGNATURE, ["classmethod"]),
                                               ("s", STATIC_SIGNATURE, ["staticmethod"]),
                                               ("m", PLAIN_SIGNATURE, [])], chain=False, **options)


def named(value):
    """Results with classes shown by name, so that outcomes compare across runs."""
    if isinstance(value, type):
        return ("class", value.__name__)
    if isinstance(value, dict):
        return sorted((k, named(v)) for k, v in value.items())
    if isinstance(value, (tuple, list)):
        return [named(v) for v in value]
    return (type(value).__name__, repr(value))


def member_call(receiver, name, args=(1,), keywords=(), how="call_method"):
    """`receiver.<name>(*args)` through the kit, both ways, with classes named."""
    call = getattr(probe, how)

    def action():
        return named(call(receiver, name, args, keywords))

    with fast_paths(False):
        slow = result_of(action)
    with fast_paths(True):
        fast = result_of(action)
    assert fast == slow, (receiver, name, args, keywords, how)
    return fast


def expected_member(cls, **bound):
    return ("returned", shape(named(dict(bound, **({"cls": cls} if cls is not None else {})))))


@pytest.mark.parametrize("how", ["call_method", "call_looked_up"])
def test_classmethods_and_staticmethods_are_called_directly(how):
    K = member_class()

    class Sub(K):
        pass

    for receiver, cls in ((K, K), (K(), K), (Sub, Sub), (Sub(), Sub)):
        assert member_call(receiver, "c", how=how) == expected_member(cls, a=1, b=2)
        assert member_call(receiver, "c", (1, 5), ("b",), how=how) == expected_member(cls, a=1, b=5)
        assert member_call(receiver, "s", how=how) == expected_member(None, a=1, b=2)
        assert taken("methods", lambda: getattr(probe, how)(receiver, "c", (1,), ())) == 1
        assert taken("methods", lambda: getattr(probe, how)(receiver, "s", (1,), ())) == 1
    obj = K()
    # A function reached through the class is unbound: the instance comes as an argument.
    assert member_call(K, "m", (obj, 3), how=how)[0] == "returned"
    assert taken("methods", lambda: getattr(probe, how)(K, "m", (obj, 3), ())) == 1
    # Errors are a def's.
    for args, keywords in (((), ()), ((1, 2), ()), ((1,), ("x",)), ((1, 2), ("a",))):
        reference = make_def("K.c", CLASS_SIGNATURE)
        positional, kwargs = split_call(args, keywords)
        assert member_call(K, "c", args, keywords, how=how) == result_of(
            lambda: named(reference(K, *positional, **kwargs)))
        static_reference = make_def("K.s", STATIC_SIGNATURE)
        assert member_call(obj, "s", args, keywords, how=how) == result_of(
            lambda: named(static_reference(*positional, **kwargs)))


@pytest.mark.parametrize("how", ["call_method", "call_looked_up"])
def test_what_a_class_member_call_finds_follows_every_change(how):
    K = member_class()
    obj = K()

    class PlainOverride(K):
        def c(self, *args, **kwargs):
            return ("plain", named(self), args)

    class ClassOverride(K):
        @classmethod
        def c(cls, *args, **kwargs):
            return ("classmethod", cls.__name__, args)

        @staticmethod
        def s(*args, **kwargs):
            return ("staticmethod", args)

    for receiver in (PlainOverride, PlainOverride(), ClassOverride, ClassOverride()):
        for name in ("c", "s"):
            assert member_call(receiver, name, how=how) == result_of(lambda: named(getattr(receiver, name)(1)))
    assert member_call(ClassOverride, "c", how=how) == ("returned", shape(named(("classmethod", "ClassOverride",
                                                                                 (1,)))))
    assert taken("methods", lambda: getattr(probe, how)(ClassOverride(), "c", (1,), ())) == 0

    # An instance attribute hides the classmethod on that instance only.
    obj.c = lambda *args, **kwargs: ("instance", args)
    assert member_call(obj, "c", how=how) == ("returned", shape(named(("instance", (1,)))))
    assert taken("methods", lambda: getattr(probe, how)(obj, "c", (1,), ())) == 0
    assert member_call(K, "c", how=how) == expected_member(K, a=1, b=2)
    del obj.c

    # The wrapped function's defaults are read at call time.
    function = vars(K)["c"].__func__
    function.__kwdefaults__ = {"b": 7}
    assert member_call(K, "c", how=how) == expected_member(K, a=1, b=7)
    function.__kwdefaults__ = None
    reference = make_def("K.c", CLASS_SIGNATURE)
    reference.__kwdefaults__ = None
    assert member_call(obj, "c", how=how) == result_of(lambda: reference(K, 1))
    function.__kwdefaults__ = {"b": 2}

    # A classmethod made to wrap another callable, and back.
    wrapper = vars(K)["c"]
    wrapper.__init__(lambda cls, *args, **kwargs: ("re-initialised", cls.__name__, args))
    assert member_call(K, "c", how=how) == ("returned", shape(named(("re-initialised", "K", (1,)))))
    assert member_call(obj, "c", how=how) == ("returned", shape(named(("re-initialised", "K", (1,)))))
    wrapper.__init__(function)
    assert member_call(K, "c", how=how) == expected_member(K, a=1, b=2)
    assert taken("methods", lambda: getattr(probe, how)(K, "c", (1,), ())) == 1

    # The class patched: a staticmethod in place of the classmethod, then a plain value.
    K.c = staticmethod(vars(K)["s"].__func__)
    assert member_call(K, "c", how=how) == expected_member(None, a=1, b=2)
    K.c = "not callable"
    assert member_call(K, "c", how=how) == result_of(lambda: K.c(1))
    del K.c
    assert member_call(K, "c", how=how) == result_of(lambda: K.c(1))


def test_metaclass_attributes_take_part_in_class_member_calls():
    class Meta(type):
        def c(cls, *args, **kwargs):
            return ("metaclass method", args)

        s = property(lambda cls: lambda *args, **kwargs: ("metaclass property", args))

    K = member_class(metaclass=Meta)
    # A metaclass method loses against the class's own classmethod; a data descriptor of the metaclass wins.
    assert member_call(K, "c") == expected_member(K, a=1, b=2)
    assert member_call(K, "s") == ("returned", shape(named(("metaclass property", (1,)))))
    assert taken("methods", lambda: probe.call_method(K, "c", (1,), ())) == 0
    assert member_call(K(), "c") == expected_member(K, a=1, b=2)
    assert taken("methods", lambda: probe.call_method(K(), "c", (1,), ())) == 1


# Attribute reads and isinstance against plain classes.


def test_attribute_reads_follow_the_class_and_the_instance():
    C = native_class()
    obj = C()
    obj.x = "instance"
    read = lambda o, name: both_ways(lambda: probe.getattr_(o, name))  # noqa: E731
    same_as_python = lambda o, name: read(o, name) == result_of(lambda: getattr(o, name))  # noqa: E731

    assert same_as_python(obj, "x")
    assert taken("attributes", lambda: probe.getattr_(obj, "x")) == 1
    C.v = "class value"
    assert same_as_python(obj, "v")
    assert taken("attributes", lambda: probe.getattr_(obj, "v")) == 1
    obj.v = "shadowing instance value"
    assert same_as_python(obj, "v")
    C.x = property(lambda self: "property wins over the instance dict")
    assert same_as_python(obj, "x") and read(obj, "x")[1] == shape("property wins over the instance dict")
    assert taken("attributes", lambda: probe.getattr_(obj, "x")) == 0
    del C.x
    C.f = lambda self: None   # a function: bound by the normal path
    assert read(obj, "f")[0] == "returned" and taken("attributes", lambda: probe.getattr_(obj, "f")) == 0
    assert same_as_python(obj, "missing")
    del obj.v
    C.v = "changed"
    assert same_as_python(obj, "v")

    class Fallback(C):
        def __getattr__(self, name):
            return ("fallback", name)

    fallback = Fallback()
    fallback.y = 1
    for name in ("y", "v", "missing"):
        assert same_as_python(fallback, name)

    class Slotted:
        __slots__ = ("z",)
        plain = 5

    slotted = Slotted()
    for name in ("z", "plain", "missing"):
        assert same_as_python(slotted, name)
    slotted.z = 3
    assert same_as_python(slotted, "z")


def test_isinstance_against_plain_classes():
    class Plain:
        pass

    class Child(Plain):
        pass

    class Claiming:
        @property
        def __class__(self):
            return Child

    class Meta(type):
        pass

    class WithMeta(metaclass=Meta):
        pass

    claiming = Claiming()
    cases = [(Child(), Plain), (Plain(), Child), (claiming, Plain), (claiming, Claiming), (1, Plain),
             (WithMeta(), Plain), (Plain(), WithMeta), (True, int), (1, bool), ("x", (Plain, str))]
    for obj, cls in cases:
        assert both_ways(lambda: probe.isinstance_(obj, cls)) == result_of(lambda: isinstance(obj, cls))
    assert taken("classes", lambda: probe.isinstance_(1, Plain)) == 1
    assert taken("classes", lambda: probe.isinstance_(claiming, Plain)) == 0
    # An instance whose class is changed is tested against its new class.
    obj = Plain()
    obj.__class__ = Child
    assert both_ways(lambda: probe.isinstance_(obj, Child)) == ("returned", shape(True))


def test_custom_attribute_lookup_is_honoured():
    C = native_class()

    class Intercepting(C):
        def __getattribute__(self, name):
            if name == "m":
                return lambda *args: ("intercepted", args)
            return super().__getattribute__(name)

    class Fallback(C):
        def __getattr__(self, name):
            return lambda *args: ("fallback", args)

    intercepting, fallback = Intercepting(), Fallback()
    assert both_ways(lambda: probe.call_method(intercepting, "m", (1,), ())) == (
        "returned", shape(("intercepted", (1,))))
    # __getattr__ is asked only when the normal lookup fails: the method wins.
    assert both_ways(lambda: probe.call_method(fallback, "m", (0, 1, 3), ("c",)))[0] == "returned"
    assert taken("methods", lambda: probe.call_method(fallback, "m", (0, 1, 3), ("c",))) == 1
    assert both_ways(lambda: probe.call_method(fallback, "other", (1,), ())) == (
        "returned", shape(("fallback", (1,))))


def test_class_assignment_and_slots():
    C = native_class()
    D = native_class()

    class Slotted(C):
        __slots__ = ()

    obj = C()
    obj.__class__ = type("Other", (C,), {"m": lambda self, *args: ("other", args)})
    assert both_ways(lambda: probe.call_method(obj, "m", (1,), ())) == ("returned", shape(("other", (1,))))
    d = D()
    assert both_ways(lambda: probe.call_method(d, "m", (0, 1, 3), ("c",)))[0] == "returned"
    assert taken("methods", lambda: probe.call_method(Slotted(), "m", (0, 1, 3), ("c",))) == 1


def test_recursion_limit_is_reached_at_the_same_depth():
    obj = probe.build_class("R", (), chain=False, descend=True)()

    def deepest():
        depth = 10
        while True:
            try:
                probe.call_method(obj, "descend", (depth,), ())
            except RecursionError:
                return depth
            depth += 10

    limit = sys.getrecursionlimit()
    try:
        sys.setrecursionlimit(400)
        with fast_paths(False):
            slow = deepest()
        with fast_paths(True):
            fast = deepest()
    finally:
        sys.setrecursionlimit(limit)
    assert fast == slow
    assert both_ways(lambda: obj.descend(10 ** 6))[0] == "RecursionError"


def test_errors_cross_the_direct_call_unchanged():
    for how in ("key_error", "runtime_error", "fail", "null_without_error"):
        assert both_ways(lambda: probe.call(probe.raise_, (how,), ())) == result_of(lambda: probe.raise_(how))
    error = ValueError("the very one")

    def raiser():
        raise error

    with fast_paths(True):
        with pytest.raises(ValueError) as info:
            probe.call(probe.raise_, ("call", raiser), ())
    assert info.value is error


# --------------------------------------------------------------------------- #
# Module globals                                                               #
# --------------------------------------------------------------------------- #


def test_globals_follow_the_module_and_builtins(monkeypatch):
    read = lambda name: both_ways(lambda: probe.global_(name))  # noqa: E731
    missing = "zelvan_kit_test_name"

    def expected_name_error(name):
        namespace = {}
        exec(f"def f():\n    return {name}\n", namespace)
        return result_of(namespace["f"])

    assert read("len") == ("returned", shape(len))
    assert taken("globals", lambda: probe.global_("len")) == 1
    monkeypatch.setattr(builtins, missing, "from builtins", raising=False)
    assert read(missing) == ("returned", shape("from builtins"))
    monkeypatch.setattr(probe, missing, "from the module", raising=False)
    assert read(missing) == ("returned", shape("from the module"))
    monkeypatch.setattr(probe, missing, "replaced")
    assert read(missing) == ("returned", shape("replaced"))
    monkeypatch.delattr(probe, missing)
    assert read(missing) == ("returned", shape("from builtins"))
    monkeypatch.delattr(builtins, missing)
    assert read(missing) == expected_name_error(missing)
    monkeypatch.setattr(probe, missing, "restored", raising=False)
    assert read(missing) == ("returned", shape("restored"))
    assert taken("globals", lambda: probe.global_(missing)) == 1

    # A module attribute shadowing a builtin, and builtins of the module's own.
    monkeypatch.setattr(probe, "len", "shadowing len", raising=False)
    assert read("len") == ("returned", shape("shadowing len"))
    monkeypatch.delattr(probe, "len")
    monkeypatch.setitem(vars(probe), "__builtins__", {"len": "own builtins"})
    assert read("len") == ("returned", shape("own builtins"))
    vars(probe)["__builtins__"]["len"] = "changed"
    assert read("len") == ("returned", shape("changed"))
    monkeypatch.undo()
    assert read("len") == ("returned", shape(len))


def test_exception_classes_named_by_the_module_follow_it(monkeypatch):
    # The dotted-key reader raises the module's _ParamNotFoundError, looked up when it fails.
    class Patched(Exception):
        pass

    original = both_ways(lambda: zp._get_key_recursive({}, "a.b"))
    monkeypatch.setattr(zp, "_ParamNotFoundError", Patched)
    assert both_ways(lambda: zp._get_key_recursive({}, "a.b"))[0] == "Patched"
    monkeypatch.undo()
    assert both_ways(lambda: zp._get_key_recursive({}, "a.b")) == original != ("Patched",)


# --------------------------------------------------------------------------- #
# isinstance and ABCs                                                          #
# --------------------------------------------------------------------------- #


def test_isinstance_against_abcs(monkeypatch):
    class Base(abc.ABC):
        pass

    class Child(Base):
        pass

    class Meta(abc.ABCMeta):
        pass

    class Derived(metaclass=Meta):
        pass

    check = lambda obj, cls: both_ways(lambda: probe.isinstance_(obj, cls))  # noqa: E731
    cases = [(Child(), Base), (1, Base), (Derived(), Derived), (1, Derived), (1, (str, Base, int)),
             (1, (str, Base)), (Child(), Child), (1, "not a class"), (1, (Base, "not a class"))]
    for obj, cls in cases:
        assert check(obj, cls) == result_of(lambda: isinstance(obj, cls))
    assert taken("abc", lambda: probe.isinstance_(1, Base)) == 1
    assert taken("abc", lambda: probe.isinstance_(1, Derived)) == 0

    # Registered after the first checks.
    Base.register(int)
    assert check(1, Base) == ("returned", shape(True))
    assert check(1, (str, Base)) == ("returned", shape(True))

    # A patched ABCMeta, or a patched helper in abc, is what counts.
    monkeypatch.setattr(abc.ABCMeta, "__instancecheck__", lambda cls, obj: "patched")
    assert check("x", Base) == result_of(lambda: isinstance("x", Base)) == ("returned", shape(True))
    assert taken("abc", lambda: probe.isinstance_("x", Base)) == 0
    monkeypatch.undo()
    monkeypatch.setattr(abc, "_abc_instancecheck", lambda cls, obj: False)
    assert check(1, Base) == result_of(lambda: isinstance(1, Base)) == ("returned", shape(False))
    monkeypatch.undo()
    assert check(1, Base) == ("returned", shape(True))
    assert taken("abc", lambda: probe.isinstance_(1, Base)) == 1


def test_abc_answers_are_kept_as_the_abc_caches_keep_them():
    answers = {}

    class Hooked(abc.ABC):
        @classmethod
        def __subclasshook__(cls, other):
            return answers.get(other, NotImplemented)

    class Other(abc.ABC):
        pass

    check = lambda obj, cls: both_ways(lambda: probe.isinstance_(obj, cls))  # noqa: E731
    assert check(1.5, Hooked) == ("returned", shape(False))
    assert taken("abc_answers", lambda: probe.isinstance_(1.5, Hooked)) == 1
    # The hook now says yes, but the ABC's negative cache still answers no, until a registration anywhere.
    answers[float] = True
    assert check(1.5, Hooked) == result_of(lambda: isinstance(1.5, Hooked)) == ("returned", shape(False))
    Other.register(bytes)
    assert check(1.5, Hooked) == result_of(lambda: isinstance(1.5, Hooked)) == ("returned", shape(True))
    # A yes stays yes.
    answers[float] = False
    Other.register(bytearray)
    assert check(1.5, Hooked) == result_of(lambda: isinstance(1.5, Hooked)) == ("returned", shape(True))
    assert taken("abc_answers", lambda: probe.isinstance_(1.5, Hooked)) == 1

    # An instance whose __class__ is not its type is asked about each time.
    class Claiming:
        @property
        def __class__(self):
            return float

    claiming = Claiming()
    assert check(claiming, Hooked) == result_of(lambda: isinstance(claiming, Hooked))
    assert taken("abc_answers", lambda: probe.isinstance_(claiming, Hooked)) == 0


def test_isinstance_failures_are_the_interpreters():
    class Failing(metaclass=abc.ABCMeta):
        @classmethod
        def __subclasshook__(cls, other):
            raise LookupError("from the hook")

    assert both_ways(lambda: probe.isinstance_(1, Failing)) == result_of(lambda: isinstance(1, Failing))
    deep = Failing
    for _ in range(100_000):
        deep = (deep,)
    assert both_ways(lambda: probe.isinstance_(1, deep)) == result_of(lambda: isinstance(1, deep))


# --------------------------------------------------------------------------- #
# Making instances of the kit's classes, and storing their attributes          #
# --------------------------------------------------------------------------- #

INIT = [("self", "pos", None), ("a", "pos", None), ("b", "pos", None, 2), ("c", "kwonly", None, 3)]


def storing_class(name="Stored", bases=(), **kwds):
    """A class built by the kit whose native __init__ stores its arguments as attributes."""
    return probe.build_class(name, bases, chain=False, methods=[("__init__", INIT, [], "store")], **kwds)


class PyStored:
    def __init__(self, a, b=2, *, c=3):
        self.a = a
        self.b = b
        self.c = c


def made(cls, args=(), kwargs=None):
    """What `cls(*args, **kwargs)` gives: the instance's class name and attributes, or the error."""
    try:
        obj = cls(*args, **(kwargs or {}))
    except Exception as error:  # every failure is part of the comparison
        return (type(error).__name__, str(error).replace(cls.__name__, "<cls>"))
    return (type(obj).__name__.replace(cls.__name__, "<cls>"), list(vars(obj).items()))


def made_both_ways(cls, args=(), kwargs=None):
    """made(cls, ...) with the fast paths off and on, after checking they agree."""
    with fast_paths(False):
        slow = made(cls, args, kwargs)
    with fast_paths(True):
        fast = made(cls, args, kwargs)
    assert fast == slow
    return fast


CALLS = [((1,), {}), ((1, 5), {"c": 6}), ((), {"a": 1}), ((), {"c": 1, "a": 2, "b": 3}), ((), {}),
         ((1, 2, 3), {}), ((1,), {"a": 2}), ((1,), {"d": 4}), ((1,), {"c": 1, "b": 2})]


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_instances_are_made_as_a_class_statement_makes_them(args, kwargs):
    cls = storing_class()
    native = made_both_ways(cls, args, kwargs)
    python = made(PyStored, args, kwargs)
    assert native[0] == python[0] and (native[0] != "<cls>" or native == python)
    if python[0] == "TypeError":
        assert native[1] == python[1].replace("PyStored", "<cls>")


def test_the_direct_instance_path_is_taken_and_stores_directly():
    cls = storing_class()
    assert taken("instances", lambda: cls(1, c=2)) == 1
    assert taken("stores", lambda: cls(1, c=2)) == 3
    with fast_paths(False):
        before = probe.fast_path_counts()
        cls(1)
        after = probe.fast_path_counts()
    assert after["instances"] == before["instances"] and after["stores"] == before["stores"]


def test_what_a_class_call_runs_follows_every_change():
    cls = storing_class()
    assert made_both_ways(cls, (1,)) == ("<cls>", [("a", 1), ("b", 2), ("c", 3)])

    # __init__ returning something other than None
    echoing = probe.build_class("Echo", (), chain=False, methods=[("__init__", INIT, [])])
    assert made_both_ways(echoing, (1,)) == ("TypeError", "__init__() should return None, not 'dict'")

    # a Python subclass, with and without an __init__ of its own
    class Plain(cls):
        pass

    class Own(cls):
        def __init__(self, a):
            super().__init__(a, c=a)

    assert made_both_ways(Plain, (1,), {"b": 4}) == ("<cls>", [("a", 1), ("b", 4), ("c", 3)])
    assert made_both_ways(Own, (7,)) == ("<cls>", [("a", 7), ("b", 2), ("c", 7)])

    # __init__ and __new__ replaced on the class afterwards
    native_init = cls.__init__
    cls.__init__ = lambda self, a, **kwargs: setattr(self, "replaced", a)
    assert made_both_ways(cls, (1,), {"z": 0}) == ("<cls>", [("replaced", 1)])
    cls.__init__ = native_init
    assert made_both_ways(cls, (1,)) == ("<cls>", [("a", 1), ("b", 2), ("c", 3)])
    cls.__new__ = staticmethod(lambda klass, *args, **kwargs: "made by __new__")
    assert both_ways(lambda: cls(1)) == ("returned", ("str", "'made by __new__'"))
    del cls.__new__   # the interpreter's own __new__ slot stays, and refuses the arguments
    assert made_both_ways(cls, (2,)) == ("TypeError", "object.__new__() takes exactly one argument (the type to "
                                                      "instantiate)")


def test_abstract_classes_and_metaclasses_with_a_call_of_their_own():
    class Meta(type):
        def __call__(cls, *args, **kwargs):
            return ("called", args, kwargs)

    with_meta = storing_class("WithMeta", metaclass=Meta)
    assert both_ways(lambda: with_meta(1, c=2)) == ("returned", shape(("called", (1,), {"c": 2})))

    abstract = probe.build_class("Abstract", (), chain=False, metaclass=abc.ABCMeta,
                                 methods=[("__init__", INIT, [], "store"), ("m", [("self", "pos", None)],
                                                                          ["abstractmethod"])])
    assert made_both_ways(abstract, (1,))[0] == "TypeError"
    concrete = type("Concrete", (abstract,), {"m": lambda self: None})
    assert made_both_ways(concrete, (1,)) == ("<cls>", [("a", 1), ("b", 2), ("c", 3)])


def test_stores_honour_descriptors_and_setattr_of_their_own():
    seen = []

    class Guarded(storing_class()):
        b = property(lambda self: "read", lambda self, value: seen.append(value))

    class Refusing(storing_class()):
        def __setattr__(self, name, value):
            raise AttributeError(f"no {name}")

    assert made_both_ways(Guarded, (1, 5)) == ("<cls>", [("a", 1), ("c", 3)])
    assert seen == [5, 5]
    assert made_both_ways(Refusing, (1,)) == ("AttributeError", "no a")
    assert taken("stores", lambda: Refusing(1)) == 0


def test_runs_of_attributes_read_as_getattr_reads_them():
    names = ["a", "b", "c"]
    cls = storing_class()

    class WithProperty(cls):
        b = property(lambda self: "from the class", lambda self, value: None)

    class Slotted:
        __slots__ = ("a", "b", "c")

    def reads(obj, names=names):
        both = both_ways(lambda: probe.read_attributes(obj, names))
        python = result_of(lambda: [getattr(obj, name) for name in names])
        assert both == python
        return both

    plain = cls(1, 2, c=3)
    assert reads(plain) == ("returned", shape([1, 2, 3])) and taken("runs", lambda: reads(plain)) == 1
    assert reads(plain, ["c", "a"]) == ("returned", shape([3, 1]))
    later = cls(1, c=3)
    later.extra = 4
    del later.b
    later.b = 5   # stored again: the dict's order differs from the names'
    assert reads(later) == ("returned", shape([1, 5, 3])) and taken("runs", lambda: reads(later)) == 1

    missing = cls(1)
    del missing.b
    assert reads(missing)[0] == "AttributeError" and taken("runs", lambda: reads(missing)) == 0
    shadowed = WithProperty(1, c=3)
    assert reads(shadowed) == ("returned", shape([1, "from the class", 3]))
    assert taken("runs", lambda: reads(shadowed)) == 0
    odd_key = cls(1)
    odd_key.__dict__[7] = "not a name"
    assert reads(odd_key) == ("returned", shape([1, 2, 3])) and taken("runs", lambda: reads(odd_key)) == 0
    slotted = Slotted()
    slotted.a, slotted.b, slotted.c = 1, 2, 3
    assert reads(slotted) == ("returned", shape([1, 2, 3])) and taken("runs", lambda: reads(slotted)) == 0

    # a class changed afterwards: the name becomes a property of the class, and stops being one again
    cls.c = property(lambda self: "changed")
    assert reads(plain) == ("returned", shape([1, 2, "changed"])) and taken("runs", lambda: reads(plain)) == 0
    del cls.c
    assert reads(plain) == ("returned", shape([1, 2, 3])) and taken("runs", lambda: reads(plain)) == 1


def test_class_attributes_read_as_getattr_reads_them():
    import enum

    class Kind(enum.Enum):
        ONE = 1
        TWO = 2

    class Meta(type):
        shadow = property(lambda cls: "from the metaclass")
        loose = "the metaclass's own"

    class Base(metaclass=Meta):
        shadow = "the class's"
        loose = "the class's"
        table = {"a": 1}

        def method(self):
            return 1

    class Derived(Base):
        pass

    class Looking(type):
        def __getattribute__(cls, name):
            return ("looked up", name) if name == "table" else type.__getattribute__(cls, name)

    class Watched(metaclass=Looking):
        table = "stored"

    def reads(cls, name):
        both = both_ways(lambda: probe.class_attr(cls, name))
        assert both == result_of(lambda: getattr(cls, name))
        return both

    assert reads(Kind, "ONE") == ("returned", shape(Kind.ONE)) and taken("class_attrs", lambda: reads(Kind, "ONE")) == 1
    assert reads(Kind, "THREE")[0] == "AttributeError"
    assert reads(Derived, "table") == ("returned", shape({"a": 1}))
    assert taken("class_attrs", lambda: reads(Derived, "table")) == 1
    assert reads(Derived, "loose") == ("returned", shape("the class's"))
    # a data descriptor of the metaclass comes first; a function is bound by its descriptor; a metaclass's own
    # __getattribute__ is run
    assert reads(Derived, "shadow") == ("returned", shape("from the metaclass"))
    assert reads(Derived, "method")[0] == "returned"
    assert reads(Watched, "table") == ("returned", shape(("looked up", "table")))
    for cls, name in [(Derived, "shadow"), (Derived, "method"), (Watched, "table")]:
        assert taken("class_attrs", lambda: reads(cls, name)) == 0
    assert reads(3, "real") == ("returned", shape(3))

    # changes to the class, a base or the metaclass are seen at once
    Base.table = "replaced"
    assert reads(Derived, "table") == ("returned", shape("replaced"))
    Derived.table = "own"
    assert reads(Derived, "table") == ("returned", shape("own"))
    del Derived.table, Base.table
    assert reads(Derived, "table")[0] == "AttributeError"
    Meta.loose = property(lambda cls: "now a property")
    assert reads(Derived, "loose") == ("returned", shape("now a property"))
    Meta.__getattribute__ = lambda cls, name: "intercepted"
    assert reads(Derived, "loose") == ("returned", shape("intercepted"))


def test_member_values_read_as_getattr_reads_them():
    import enum

    class Kind(enum.Enum):
        ONE = 1
        TWO = (2, "two")

    class Number(enum.IntEnum):
        ONE = 1

    class Bits(enum.Flag):
        A = 1

    class Own(enum.Enum):
        X = 1

        @property
        def value(self):
            return "the class's own"

    class Looking(enum.Enum):
        X = 1

        def __getattribute__(self, name):
            return ("looked up", name) if name == "value" else object.__getattribute__(self, name)

    class Plain:
        value = "a class attribute"

    def reads(member):
        both = both_ways(lambda: probe.member_value(member))
        assert both == result_of(lambda: member.value)
        return both

    for member in [Kind.ONE, Kind.TWO, Number.ONE, Bits.A]:
        assert taken("member_values", lambda: reads(member)) == 1
    for member in [Own.X, Looking.X, Plain(), 3, None]:
        reads(member)
        assert taken("member_values", lambda: reads(member)) == 0

    # a member without its value, a class that gains `value` or `_value_`, a changed property: seen at once
    loose = object.__new__(Kind)
    assert reads(loose)[0] == "AttributeError"
    Kind.value = property(lambda self: "replaced")
    assert reads(Kind.ONE) == ("returned", shape("replaced"))
    del Kind.value
    assert reads(Kind.ONE) == ("returned", shape(1))
    Kind._value_ = property(lambda self: "hidden")
    assert reads(Kind.ONE) == ("returned", shape("hidden"))
    del Kind._value_
    prop = enum.Enum.__dict__["value"]
    fget = prop.fget
    try:
        prop.fget = lambda self: ("other", self._value_)
        assert reads(Kind.ONE) == ("returned", shape(("other", 1)))
    finally:
        prop.fget = fget
    assert reads(Kind.ONE) == ("returned", shape(1)) and taken("member_values", lambda: reads(Kind.ONE)) == 1


class Colliding:
    """Hashes as a member named ONE does; its equality is its own code."""

    compared = 0

    def __hash__(self):
        return hash("ONE")

    def __eq__(self, other):
        Colliding.compared += 1
        return False


def test_members_as_keys_looked_up_as_subscription_looks_them_up():
    import enum

    class Kind(enum.Enum):
        ONE = 1
        TWO = 2

    class Other(enum.Enum):
        ONE = 1

    class Number(enum.IntEnum):
        ONE = 1

    class Own(enum.Enum):
        X = 1

        def __hash__(self):
            return 7

    class Missing(dict):
        def __missing__(self, key):
            return ("missing", key.name)

    table = {Kind.ONE: "one", Kind.TWO: "two", Number.ONE: "number", Own.X: "own", "text": 1, 2: None}

    def looks_up(table, member):
        both = both_ways(lambda: probe.member_item(table, member))
        assert both == result_of(lambda: table[member])
        return both

    def given_again(member, table=table):
        looks_up(table, member)
        return taken("member_items", lambda: looks_up(table, member))

    assert given_again(Kind.ONE) == 1 and looks_up(table, Kind.ONE) == ("returned", shape("one"))
    # absent keys, other kinds of members and keys, a dict of its own: the ordinary subscription every time
    for member in [Other.ONE, Number.ONE, Own.X, "ONE", 1]:
        assert given_again(member) == 0
    assert given_again(Kind.TWO, {Kind.ONE: "one"}) == 0
    assert given_again(Kind.TWO, Missing()) == 0
    assert given_again(Kind.ONE, {Colliding(): 0, Kind.ONE: "one"}) == 0 and Colliding.compared > 0

    # the table changed, a member renamed or given another class, enum's hash or the builtin replaced, the class
    # given a hash, an equality or a `_name_` of its own: seen at once
    assert given_again(Kind.ONE) == 1
    table[Kind.ONE] = "changed"
    assert looks_up(table, Kind.ONE) == ("returned", shape("changed"))
    del table[Kind.ONE]
    assert looks_up(table, Kind.ONE)[0] == "KeyError"
    table[Kind.ONE] = "one"
    assert given_again(Kind.ONE) == 1
    Kind.ONE._name_ = "TWO"
    try:
        looks_up(table, Kind.ONE)
    finally:
        Kind.ONE._name_ = "ONE"
    assert given_again(Kind.ONE) == 1
    Kind.ONE.__dict__["_name_"] = "ONE" + ""   # an equal name, another str
    assert given_again(Kind.ONE) == 1
    Kind.TWO.__class__ = Other
    try:
        looks_up(table, Kind.TWO)
    finally:
        Kind.TWO.__class__ = Kind
    hooks = [(enum.Enum, "__hash__", lambda self: 11), (builtins, "hash", lambda value: 13),
             (enum, "hash", lambda value: 17), (Kind, "__hash__", lambda self: 19),
             (Kind, "__eq__", lambda self, other: True), (Kind, "_name_", "TWO")]
    for owner, name, replacement in hooks:
        looks_up(table, Kind.TWO)
        had = name in vars(owner)
        previous = vars(owner).get(name)
        setattr(owner, name, replacement)
        try:
            assert given_again(Kind.TWO) == 0, name
        finally:
            if had:
                setattr(owner, name, previous)
            else:
                delattr(owner, name)
        assert given_again(Kind.TWO) == 1, name
    code = enum.Enum.__hash__.__code__
    enum.Enum.__hash__.__code__ = (lambda self: 23).__code__
    try:
        assert given_again(Kind.TWO) == 0
    finally:
        enum.Enum.__hash__.__code__ = code
    assert looks_up(table, Kind.TWO) == ("returned", shape("two"))


def test_properties_read_as_getattr_reads_them():
    native = probe.make_function("Part.size", [("self", "pos", None)])
    other = probe.make_function("Part.other", [("self", "pos", None)])

    class Part:
        size = property(native)

    class Derived(Part):
        pass

    class Hooked(Part):
        def __getattr__(self, name):
            return ("hooked", name)

    class Own(property):
        pass

    def reads(obj, name="size"):
        both = both_ways(lambda: probe.property_value(obj, name))
        assert both == result_of(lambda: getattr(obj, name))
        return both

    part, derived = Part(), Derived()
    for obj in [part, derived]:
        assert taken("properties", lambda: reads(obj)) == 1
    # the instance dict cannot hide a property; a plain attribute, a missing one, a class with __getattr__, a
    # property of a class of its own, a getter of Python: the ordinary read
    vars(part)["size"] = "hidden"
    assert taken("properties", lambda: reads(part)) == 1
    for obj, name in [(part, "missing"), (Hooked(), "size"), (Hooked(), "missing"), (Part, "size")]:
        assert taken("properties", lambda: reads(obj, name)) == 0
    Derived.size = Own(native)
    assert taken("properties", lambda: reads(derived)) == 0
    Derived.size = property(lambda self: "python")
    assert reads(derived) == ("returned", shape("python"))
    Derived.size = 3
    assert reads(derived) == ("returned", shape(3))
    del Derived.size
    assert taken("properties", lambda: reads(derived)) == 1
    # a getter given again through __init__, a property without a getter, one replaced on the base
    Part.size.__init__(other)
    assert taken("properties", lambda: reads(derived)) == 1
    Part.size.__init__(None)
    assert reads(derived)[0] == "AttributeError"
    Part.size = property(native)
    Part.__getattribute__ = lambda self, name: ("intercepted", name)
    assert taken("properties", lambda: reads(derived)) == 0
    del Part.__getattribute__
    assert taken("properties", lambda: reads(derived)) == 1


# --------------------------------------------------------------------------- #
# The switch, memory, and a whole module's workload                            #
# --------------------------------------------------------------------------- #


def test_the_switch_is_read_from_the_environment():
    code = "import zelvan.parametrization, zelvan._fast_paths as p; print(p.fast_paths())"
    for value, expected in (("0", "False"), ("off", "False"), ("1", "True"), (None, "True")):
        env = dict(os.environ)
        env.pop("ZELVAN_KIT_FAST_PATHS", None)
        if value is not None:
            env["ZELVAN_KIT_FAST_PATHS"] = value
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
        assert out.stdout.strip() == expected


@needs_probe
def test_the_switch_module_and_the_probe_turn_one_switch():
    # zelvan._fast_paths ships in every wheel; imported first, it publishes the switch the modules join.
    code = (
        "import zelvan._fast_paths as f, zelvan.parametrization, zelvan._kit_probe as p\n"
        "print(f.fast_paths(False), p.fast_paths(), p.fast_paths(True), f.fast_paths())"
    )
    env = dict(os.environ)
    env.pop("ZELVAN_KIT_FAST_PATHS", None)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["True", "False", "False", "True"]


def test_repeated_calls_keep_no_memory():
    obj = native_class()()
    function = probe.make_function("f", SIGNATURE)
    stored = storing_class()

    class Marker(abc.ABC):
        pass

    def workload(rounds):
        for i in range(rounds):
            probe.call_method(obj, "m", (0, i, 2, 3), ("c",))
            probe.call(function, (0, i, 3), ("c",))
            with contextlib.suppress(TypeError):
                probe.call(function, (0, i), ())   # fails: c is missing
            function(0, i, c=4)
            probe.global_("len")
            probe.isinstance_(i, Marker)
            stored(i, c=4)
            with contextlib.suppress(TypeError):
                stored(c=4)   # fails: a is missing

    with fast_paths(True):
        workload(1000)   # caches and plans made
        gc.collect()
        blocks, objects = sys.getallocatedblocks(), len(gc.get_objects())
        workload(100_000)
        gc.collect()
        assert sys.getallocatedblocks() - blocks < 100
        assert len(gc.get_objects()) - objects < 10


def beam_workload():
    """A parametrization's definition and evaluations: what an editor request runs."""

    def span_limit(params, **kwargs):
        return 12.0 if params["beam"]["material"] == "steel" else 8.0

    class Beam(zp.Parametrization):
        beam = zp.Tab("Beam")
        beam.material = zp.OptionField("Material", options=["steel", "timber"], default="steel")
        beam.span = zp.NumberField("Span", suffix="m", min=1.0, max=span_limit, default=6.0)
        beam.note = zp.TextField("Grade", visible=zp.IsEqual(zp.Lookup("beam.material"), "timber"))
        beam.layers = zp.DynamicArray("Layers", min=1, max=5)
        beam.layers.thickness = zp.NumberField("Thickness", min=0.1, default=1.0)
        beam.layers.kind = zp.OptionField("Kind", options=["a", "b"], visible=zp.IsEqual(zp.Lookup("beam.material"), "steel"))
        run = zp.ActionButton("Check", method="check")

    editor = Beam()
    results = [editor._generate_entity_type(view_methods=None, settings=None)]
    for material in ("steel", "timber"):
        layers = [{"thickness": t, "kind": "a"} for t in (0.0, 1.5, 2.0)]
        params = {"beam": {"material": material, "span": 14.0, "note": "", "layers": layers}}
        results.append(editor._generate(params, entity_id=1, entity_name="B", workspace_id=2))
        results.append(zp._serialize_params(params))
    return results


def test_a_parametrization_gives_the_same_results_either_way():
    with fast_paths(False):
        slow = repr(beam_workload())
    with fast_paths(True):
        fast = repr(beam_workload())
    assert fast == slow


def pile_parts_workload():
    """Every pile model part made and written, and refused, as a model makes them."""
    import zelvan.external.pilebase as pb

    T, Clay = pb.PileType, pb.PileTypeClayLoamPeat
    out = []

    def plain(value):
        if isinstance(value, list):
            return [plain(item) for item in value]
        if type(value).__module__ == pb.__name__ and hasattr(value, "__dict__"):
            return (type(value).__name__, [(name, plain(item)) for name, item in vars(value).items()])
        return value

    def attempt(make):
        try:
            return plain(make())
        except Exception as error:  # every failure is part of the comparison
            return (type(error).__name__, str(error))

    cpt = pb._CPT([[0.0, 1.0]], 0.5, imported=False)
    layers = [pb.ProfileLayer(-i, "Sand", ocr=2) for i in range(3)]
    for make in [
        lambda: pb._Material(pb.SoilType.CLAY, 17, 19.0, cohesion=1), lambda: cpt,
        lambda: pb._CPT([[0.0]] * 5001, 0.5, imported=True), lambda: pb._Profile(cpt, layers, 1, 2, 3, top_tension_zone=0),
        lambda: pb._Profile(cpt, layers * 34, 1, 2, 3), lambda: pb.HollowPile(0.5, 10), lambda: pb.HollowPile(0.5, 250),
        lambda: pb.DrivenBasePile(0.6, 0.4, 0.5), lambda: pb.RoundEnlPile(0.5, 0.6, 1), lambda: pb.HShapedPile(0.4, 0.3, 10, 20),
        lambda: pb._BearingPileTypeConfig(T.USER_DEFINED_VIBRATING, pb.PileSlipLayer.NONE),
        lambda: pb._BearingPileTypeConfig(T.CLOSED_STEEL, pb.PileSlipLayer.USER_DEFINED, slip_layer_adhesion=2,
                                          type_clay_loam_peat=Clay.USER_DEFINED, factor_clay_loam_peat=9.5),
        lambda: pb._TensionPileTypeConfig(T.CLOSED_STEEL, Clay.ACCORDING_TO_STANDARD, pb.PileMaterial.STEEL),
        lambda: pb._PileType(pb.UserPile(1, 1), pb._BearingPileTypeConfig(T.STEEL, pb.PileSlipLayer.NONE)),
        lambda: pb._Pile(1, 2, load_max_min=(1, 2)), lambda: pb.Metadata(title_1="x" * 51), lambda: pb.Metadata("f"),
        lambda: pb.BearingPilesCalculationOptions(pb.CalculationType.DESIGN_CALCULATION, True,
                                                  trajectory_begin_end_interval=(0, 10, 0.5), cpt_test_level=1),
        lambda: pb.TensionPilesCalculationOptions(pb.CalculationType.DESIGN_CALCULATION, True),
    ]:
        out.append(attempt(make))
    records = [pb._Material(pb.SoilType.SAND, 1, 2).serialize(), cpt.serialize(),
               pb._Profile(cpt, layers, 1, 2, 3).serialize("P"),
               pb._PileType(pb.HollowPile(0.5, 10), pb._BearingPileTypeConfig(
                   T.CLOSED_STEEL, pb.PileSlipLayer.NONE, type_p=T.USER_DEFINED, factor_pile_class=1)).serialize("T"),
               pb._Pile(1, 2).serialize("p"), pb.Metadata()._serialize(),
               pb.TensionPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL,
                                                 False)._serialize()]
    out.append([(list(record), [(type(value).__name__, value) for value in record.values()]) for record in records])
    return out


def test_pile_parts_give_the_same_results_either_way():
    with fast_paths(False):
        slow = repr(pile_parts_workload())
    with fast_paths(True):
        fast = repr(pile_parts_workload())
    assert fast == slow
