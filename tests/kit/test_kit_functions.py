"""The kit's native functions held against a `def` of the same signature.

Every def here is written out as source text and executed at test time, so the
comparison is always with the running interpreter's own binding and messages.
"""

import abc
import contextlib
import io
import re
import copy
import functools
import gc
import inspect
import pickle
import sys
import types
import typing
import weakref

import pytest

from support.helpers import kit_probe
from support.kit import make_def, shape

probe = kit_probe()

# --------------------------------------------------------------------------- #
# Helpers                                                                     #
# --------------------------------------------------------------------------- #


def make_pair(qualname, params, returns=None, doc=None):
    """(native function, def) with the same qualname and signature."""
    return probe.make_function(qualname, params, returns, doc), make_def(qualname, params, returns, doc)


def outcome(function, args=(), kwargs=None):
    try:
        return ("bound", shape(function(*args, **(kwargs or {}))))
    except TypeError as error:
        return ("TypeError", str(error))


class Key(str):
    """A keyword name that is equal to, but never identical with, the parameter name."""


# --------------------------------------------------------------------------- #
# Argument binding                                                            #
# --------------------------------------------------------------------------- #

SIGNATURES = {
    "no-parameters": [],
    "one": [("a", "pos", None)],
    "two": [("a", "pos", None), ("b", "pos", None)],
    "defaults": [("a", "pos", None), ("b", "pos", None, 1), ("c", "pos", None, "three")],
    "three-required": [("a", "pos", None), ("b", "pos", None), ("c", "pos", None), ("d", "pos", None, 4.5)],
    "posonly": [("a", "posonly", None), ("b", "posonly", None)],
    "posonly-default-then-pos": [("a", "posonly", None), ("b", "posonly", None, 2), ("c", "pos", None, 3)],
    "posonly-kwonly": [("a", "posonly", None), ("d", "kwonly", None)],
    "star": [("a", "pos", None), ("args", "star", None)],
    "star-only": [("args", "star", None)],
    "kwonly": [("a", "pos", None), ("d", "kwonly", None)],
    "kwonly-defaults": [("a", "pos", None), ("b", "pos", None, 1), ("c", "kwonly", None), ("d", "kwonly", None, None)],
    "kwonly-only": [("a", "kwonly", None), ("b", "kwonly", None, True)],
    "kwonly-three-required": [("c", "kwonly", None), ("d", "kwonly", None), ("e", "kwonly", None)],
    "star-kwonly": [("a", "pos", None), ("args", "star", None), ("c", "kwonly", None), ("d", "kwonly", None, 4)],
    "starstar": [("a", "pos", None), ("kw", "starstar", None)],
    "starstar-only": [("kw", "starstar", None)],
    "posonly-starstar": [("a", "posonly", None), ("b", "posonly", None), ("kw", "starstar", None)],
    "everything": [
        ("a", "posonly", None),
        ("b", "posonly", None, 2),
        ("c", "pos", None, 3),
        ("args", "star", None),
        ("d", "kwonly", None),
        ("e", "kwonly", None, 5),
        ("kw", "starstar", None),
    ],
    "annotated": [
        ("a", "pos", "int"),
        ("b", "pos", "str", "x"),
        ("args", "star", "float"),
        ("c", "kwonly", "bool", False),
        ("kw", "starstar", "object"),
    ],
}

CALLS = [
    ((), {}),
    ((1,), {}),
    ((1, 2), {}),
    ((1, 2, 3), {}),
    ((1, 2, 3, 4, 5), {}),
    ((), {"a": 1}),
    ((1,), {"a": 2}),
    ((), {"a": 1, "b": 2}),
    ((), {"b": 1, "a": 2}),
    ((1,), {"b": 2}),
    ((1, 2), {"a": 3}),
    ((1, 2), {"c": 3}),
    ((1,), {"c": 3, "d": 4}),
    ((1, 2, 3, 4), {"d": 4}),
    ((1, 2, 3, 4), {"d": 4, "e": 5}),
    ((1,), {"z": 9}),
    ((), {"z": 9, "a": 1}),
    ((1, 2, 3), {"a": 1, "z": 2}),
    ((1,), {"args": 2}),
    ((1,), {"kw": 2}),
    ((), {Key("a"): 1}),
    ((1,), {Key("b"): 2, Key("z"): 3}),
    ((1, 2), {Key("d"): 4, Key("c"): 3}),
]


def call_id(call):
    args, kwargs = call
    words = [repr(a) for a in args] + [f"{k}={v}" for k, v in kwargs.items()]
    return "(" + ",".join(words) + ")"


@pytest.mark.parametrize("call", CALLS, ids=call_id)
@pytest.mark.parametrize("params", SIGNATURES.values(), ids=SIGNATURES.keys())
def test_binding_matches_def(params, call):
    native, python = make_pair("Probe.call", params, returns="list" if params else None)
    args, kwargs = call
    assert outcome(native, args, kwargs) == outcome(python, args, kwargs)


def test_keywords_keep_their_type_in_starstar():
    native = probe.make_function("f", [("kw", "starstar", None)])
    key = Key("a")
    (got,) = native(**{key: 1})["kw"]
    assert got is key


def test_positional_only_names_given_by_keyword_are_listed_in_parameter_order():
    # The interpreter lists them in the order of the parameters, not of the call.
    native, python = make_pair("f", [("a", "posonly", None), ("b", "posonly", None), ("c", "posonly", None)])
    for kwargs in ({"c": 1, "a": 2}, {"b": 1, "a": 2, "c": 3}):
        assert outcome(native, (), kwargs) == outcome(python, (), kwargs)


METHOD_CALLS = [
    lambda o, name: getattr(o, name)(),
    lambda o, name: getattr(o, name)(1),
    lambda o, name: getattr(o, name)(1, 2),
    lambda o, name: getattr(o, name)(1, 2, 3),
    lambda o, name: getattr(o, name)(self=1),
    lambda o, name: getattr(o, name)(x=1, z=2),
    lambda o, name: getattr(type(o), name)(),
    lambda o, name: getattr(type(o), name)(o, 1),
    lambda o, name: getattr(type(o), name)(o, 1, 2, 3),
    lambda o, name: (lambda bound: bound(1, 2, 3))(getattr(o, name)),
    lambda o, name: (lambda bound: bound(y=1))(getattr(o, name)),
]


@pytest.mark.parametrize("call", METHOD_CALLS)
def test_method_counts_self_like_a_def(call):
    params = [("self", "pos", None), ("x", "pos", None), ("y", "pos", None, 2)]
    native, python = make_pair("K.m", params)
    K = type("K", (), {"native": native, "python": python})
    obj = K()
    assert outcome(lambda: call(obj, "native")) == outcome(lambda: call(obj, "python"))


def test_method_receives_the_instance():
    native = probe.make_function("K.m", [("self", "pos", None), ("x", "pos", None)])
    K = type("K", (), {"m": native})
    obj = K()
    assert obj.m(1) == {"self": obj, "x": 1}
    bound = obj.m
    assert isinstance(bound, types.MethodType)
    assert bound.__self__ is obj and bound.__func__ is native
    assert K.m is native
    assert native.__get__(None, K) is native
    assert native.__get__(obj, K).__self__ is obj


def test_classmethod_staticmethod_and_property_wrap_it():
    cm, cm_def = make_pair("K.cm", [("cls", "pos", None), ("x", "pos", None)])
    sm = probe.make_function("K.sm", [("x", "pos", None)])
    prop = probe.make_function("K.prop", [("self", "pos", None)])
    K = type("K", (), {"cm": classmethod(cm), "sm": staticmethod(sm), "prop": property(prop)})
    obj = K()
    assert K.cm(1) == {"cls": K, "x": 1}
    assert obj.cm(2) == {"cls": K, "x": 2}
    assert K.cm.__func__ is cm and K.cm.__self__ is K
    assert K.sm(3) == {"x": 3} and obj.sm(4) == {"x": 4}
    assert obj.prop == {"self": obj}
    assert inspect.signature(K.cm) == inspect.signature(classmethod(cm_def).__get__(None, K))


# --------------------------------------------------------------------------- #
# Defaults are read when the call runs                                        #
# --------------------------------------------------------------------------- #

DEFAULTS_PARAMS = [("a", "pos", None), ("b", "pos", None, 1), ("c", "kwonly", None), ("d", "kwonly", None, 4)]

DEFAULTS_CHANGES = [
    ("__defaults__", (10,)),
    ("__defaults__", None),
    ("__defaults__", ()),
    ("__defaults__", (5, 6)),
    ("__kwdefaults__", {}),
    ("__kwdefaults__", None),
    ("__kwdefaults__", {"c": 7, "d": 8}),
    ("__kwdefaults__", {"unrelated": 1}),
]


@pytest.mark.parametrize("attribute, value", DEFAULTS_CHANGES, ids=lambda v: repr(v))
def test_changed_defaults_are_used_by_the_next_call(attribute, value):
    native, python = make_pair("f", DEFAULTS_PARAMS)
    for function in (native, python):
        setattr(function, attribute, copy.copy(value))
        assert getattr(function, attribute) == value
    for args, kwargs in [((), {}), ((0,), {}), ((0,), {"c": 1}), ((0, 1, 2), {"c": 1}), ((), {"c": 1})]:
        assert outcome(native, args, kwargs) == outcome(python, args, kwargs)
    assert inspect.signature(native) == inspect.signature(python)


def test_kwdefaults_mutated_in_place():
    native, python = make_pair("f", DEFAULTS_PARAMS)
    for function in (native, python):
        function.__kwdefaults__["c"] = "now"
        del function.__kwdefaults__["d"]
    assert outcome(native, (0,)) == outcome(python, (0,))
    assert outcome(native, (0,), {"d": 1}) == outcome(python, (0,), {"d": 1})
    assert native(0, d=1) == {"a": 0, "b": 1, "c": "now", "d": 1}


@pytest.mark.parametrize(
    "attribute, value",
    [("__defaults__", [1]), ("__kwdefaults__", [("c", 1)]), ("__annotations__", 3)],
)
def test_defaults_and_annotations_refuse_wrong_types(attribute, value):
    native, python = make_pair("f", DEFAULTS_PARAMS)
    with pytest.raises(TypeError) as expected:
        setattr(python, attribute, value)
    with pytest.raises(TypeError) as got:
        setattr(native, attribute, value)
    assert str(got.value) == str(expected.value)


# --------------------------------------------------------------------------- #
# Introspection                                                               #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("params", SIGNATURES.values(), ids=SIGNATURES.keys())
def test_signature_and_annotations_match_def(params):
    returns = "list" if params else None
    native, python = make_pair("f", params, returns)
    expected = inspect.signature(python)
    assert inspect.signature(native) == expected
    assert str(inspect.signature(native)) == str(expected)
    assert native.__signature__ == expected
    assert native.__annotations__ == python.__annotations__
    assert all(isinstance(text, str) for text in native.__annotations__.values())
    assert native.__defaults__ == python.__defaults__
    assert native.__kwdefaults__ == python.__kwdefaults__
    assert typing.get_type_hints(native) == typing.get_type_hints(python)


def test_signature_follows_changed_annotations():
    params = SIGNATURES["annotated"]
    native, python = make_pair("f", params, "list")
    for function in (native, python):
        function.__annotations__ = {"a": "float", "return": "None"}
    assert inspect.signature(native) == inspect.signature(python)
    for function in (native, python):
        del function.__annotations__
    assert native.__annotations__ == python.__annotations__ == {}
    assert inspect.signature(native) == inspect.signature(python)


def test_signature_of_bound_method_drops_self():
    params = [("self", "pos", None), ("x", "pos", "int", 2)]
    native, python = make_pair("K.m", params)
    K = type("K", (), {"native": native, "python": python})
    assert inspect.signature(K().native) == inspect.signature(K().python)
    assert inspect.signature(K.native) == inspect.signature(K.python)


def test_signature_can_be_assigned_like_on_a_def():
    # Libraries that rewrite a signature assign __signature__ on the function.
    native, python = make_pair("f", [("a", "pos", None)])
    replacement = inspect.Signature([inspect.Parameter("z", inspect.Parameter.KEYWORD_ONLY)])
    python.__signature__ = replacement
    native.__signature__ = replacement
    assert inspect.signature(native) == inspect.signature(python) == replacement


@pytest.mark.parametrize("attribute", ["__name__", "__qualname__"])
def test_names_are_settable_to_str_only(attribute):
    native, python = make_pair("f", [("a", "pos", None)])
    for function in (native, python):
        setattr(function, attribute, "renamed")
        assert getattr(function, attribute) == "renamed"
    for bad in (1, None, b"bytes"):
        with pytest.raises(TypeError) as expected:
            setattr(python, attribute, bad)
        with pytest.raises(TypeError) as got:
            setattr(native, attribute, bad)
        assert str(got.value) == str(expected.value)
    with pytest.raises(TypeError) as expected:
        delattr(python, attribute)
    with pytest.raises(TypeError) as got:
        delattr(native, attribute)
    assert str(got.value) == str(expected.value)


def test_renamed_qualname_shows_in_repr_and_errors():
    native, python = make_pair("f", [("a", "pos", None)])
    for function in (native, python):
        function.__qualname__ = "Outer.inner"
    assert outcome(native) == outcome(python)
    assert outcome(native) == ("TypeError", "Outer.inner() missing 1 required positional argument: 'a'")
    assert repr(native).startswith("<function Outer.inner at 0x")


def test_repr_is_that_of_a_def():
    native, python = make_pair("Holder.f", [])
    assert repr(native).replace(hex(id(native)), "ADDRESS") == repr(python).replace(hex(id(python)), "ADDRESS")


def test_doc_and_module():
    native, python = make_pair("f", [], doc="Says what it does.")
    assert native.__doc__ == python.__doc__ == "Says what it does."
    assert probe.make_function("g", []).__doc__ is None
    for function in (native, python):
        function.__doc__ = "Changed."
        assert function.__doc__ == "Changed."
        del function.__doc__
        assert function.__doc__ is None
    assert native.__module__ == "zelvan._kit_probe"
    assert native.__globals__ is vars(probe)
    native.__module__ = "elsewhere"
    assert native.__module__ == "elsewhere"


def test_dict_is_usable():
    native, python = make_pair("f", [("a", "pos", None)])
    assert native.__dict__ == python.__dict__ == {}
    native.tag = 1
    assert vars(native) == {"tag": 1}
    native.__dict__ = {"other": 2}
    assert native.other == 2 and not hasattr(native, "tag")
    with pytest.raises(TypeError) as expected:
        python.__dict__ = 3
    with pytest.raises(TypeError) as got:
        native.__dict__ = 3
    assert str(got.value) == str(expected.value)


def test_functools_wraps_copies_it():
    native = probe.make_function("f", [("a", "pos", "int"), ("b", "kwonly", None, 2)], returns="str", doc="Doc.")
    native.tag = "kept"

    @functools.wraps(native)
    def wrapper(*args, **kwargs):
        return native(*args, **kwargs)

    assert wrapper.__wrapped__ is native
    assert (wrapper.__name__, wrapper.__qualname__, wrapper.__doc__, wrapper.__module__) == (
        "f",
        "f",
        "Doc.",
        "zelvan._kit_probe",
    )
    assert wrapper.tag == "kept"
    assert wrapper.__annotations__ == {"a": "int", "return": "str"}
    assert inspect.signature(wrapper) == inspect.signature(native)
    assert wrapper(1) == {"a": 1, "b": 2}


def test_wrapped_in_dict_makes_inspect_follow_it():
    target = make_def("target", [("x", "pos", "int"), ("y", "kwonly", None, 3)], returns="bool")
    native, python = make_pair("f", [("a", "pos", None)])
    for function in (native, python):
        functools.update_wrapper(function, target)
    assert native.__wrapped__ is target
    assert inspect.unwrap(native) is target
    assert inspect.signature(native) == inspect.signature(python) == inspect.signature(target)
    for function in (native, python):
        del function.__wrapped__
    assert inspect.signature(native) == inspect.signature(python)
    assert str(inspect.signature(native)) == "(a) -> 'bool'"   # the annotations came along


def test_own_signature_when_not_following_wrapped():
    target = make_def("target", [("x", "pos", "int")])
    native, python = make_pair("f", [("a", "pos", None)])
    for function in (native, python):
        function.__wrapped__ = target
    assert inspect.signature(native, follow_wrapped=False) == inspect.signature(python, follow_wrapped=False)


def test_abstractmethod_marks_it():
    native = probe.make_function("f", [("self", "pos", None)])
    assert abc.abstractmethod(native) is native
    assert native.__isabstractmethod__ is True
    Base = abc.ABCMeta("Base", (), {"f": native})
    assert Base.__abstractmethods__ == frozenset({"f"})
    with pytest.raises(TypeError):
        Base()


# --------------------------------------------------------------------------- #
# Object behaviour                                                            #
# --------------------------------------------------------------------------- #


@pytest.fixture
def target_module(monkeypatch):
    """An importable module into which tests place functions as globals."""
    module = types.ModuleType("kit_pickle_target")
    monkeypatch.setitem(sys.modules, module.__name__, module)
    return module


@pytest.mark.parametrize("qualname", ["func", "Holder.method"])
def test_pickle_and_copy_treat_it_as_a_global(target_module, qualname):
    native = probe.make_function(qualname, [("a", "pos", None)])
    native.__module__ = target_module.__name__
    if "." in qualname:
        target_module.Holder = type("Holder", (), {"method": native, "__module__": target_module.__name__})
    else:
        target_module.func = native
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(native, protocol)) is native
    assert copy.copy(native) is native
    assert copy.deepcopy(native) is native
    assert copy.deepcopy({"f": [native]})["f"][0] is native


def test_pickle_refuses_a_function_that_cannot_be_found(target_module):
    native, python = make_pair("missing", [])
    for function in (native, python):
        function.__module__ = target_module.__name__
        with pytest.raises(pickle.PicklingError):
            pickle.dumps(function)


def test_weak_references():
    native = probe.make_function("f", [])
    ref = weakref.ref(native)
    assert ref() is native
    calls = []
    ref_with_callback = weakref.ref(native, calls.append)
    del native
    gc.collect()
    assert ref() is None and calls == [ref_with_callback]


@pytest.mark.parametrize(
    "attribute", ["__dict__", "__defaults__", "__kwdefaults__", "__annotations__", "__doc__", "__module__"]
)
def test_reference_cycle_is_collected(attribute):
    native = probe.make_function("f", [("a", "pos", None, 1), ("b", "kwonly", None, 2)])
    if attribute == "__dict__":
        native.me = native
    elif attribute == "__defaults__":
        native.__defaults__ = (native,)
    elif attribute == "__kwdefaults__":
        native.__kwdefaults__ = {"b": native}
    elif attribute == "__annotations__":
        native.__annotations__ = {"a": native}
    else:
        setattr(native, attribute, [native])
    ref = weakref.ref(native)
    del native
    gc.collect()
    assert ref() is None


def test_type_cannot_be_instantiated_or_subclassed():
    function_type = type(probe.make_function("f", []))
    with pytest.raises(TypeError):
        function_type()
    with pytest.raises(TypeError):
        type("Sub", (function_type,), {})


# --------------------------------------------------------------------------- #
# "Did you mean ...?" for a mistyped keyword (shown by 3.13 and later)        #
# --------------------------------------------------------------------------- #


class _Names:
    def __init__(self, names):
        self._names = names

    def __dir__(self):
        return self._names


def _interpreter_suggestion(name, candidates):
    """The suggestion the interpreter prints for a missing attribute."""
    error = AttributeError(name)
    error.name, error.obj = name, _Names(candidates)
    printed = io.StringIO()
    with contextlib.redirect_stderr(printed):
        sys.__excepthook__(AttributeError, error, None)
    found = re.search(r"Did you mean: '(.*)'\?", printed.getvalue())
    return found.group(1) if found else None


@pytest.mark.parametrize(
    "name, candidates",
    [
        ("colour", ["color", "column"]),
        ("Name", ["name", "game"]),
        ("entity_ID", ["entity_id", "entity_name", "workspace_id"]),
        ("x", ["y", "xx"]),
        ("visble", ["flex", "visible"]),
        ("abc", ["xyz"]),
        ("dynamic_array_nme", ["dynamic_array_name", "description"]),
        ("a" * 45 + "b", ["a" * 45 + "c", "zz"]),
        ("ümlaut", ["umlaut", "ümlauts"]),
        ("same", ["same", "sane"]),
    ],
)
def test_keyword_suggestion_matches_the_interpreter(name, candidates):
    candidates = sorted(candidates)
    assert probe.suggest(name, candidates) == _interpreter_suggestion(name, candidates)


@pytest.mark.skipif(sys.version_info < (3, 13), reason="suggestions in argument errors arrived in 3.13")
def test_unexpected_keyword_suggestion_matches_def():
    native, python = make_pair("f", [("colour", "pos", None), ("width", "kwonly", None, 1)])
    for function in (native, python):
        with pytest.raises(TypeError) as caught:
            function(1, widht=2)
        assert "Did you mean 'width'?" in str(caught.value)
