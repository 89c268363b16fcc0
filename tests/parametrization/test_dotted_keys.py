"""Reading and writing parameter values by dotted keys."""

import copy
import operator
import traceback
import types

import pytest
from munch import Munch, munchify

import zelvan.parametrization as zp
from zelvan.errors import _ParamNotFoundError
import sys

from support.helpers import error_text, fast_paths, KeyErrorSub


class Indexable:
    """A parameter set that is no dict: lookup by subscript and membership only."""

    def __init__(self, data, error=None):
        self.data = data
        self.error = error

    def __getitem__(self, key):
        if key in self.data:
            return self.data[key]
        raise self.error if self.error is not None else KeyError(key)

    def __contains__(self, key):
        return key in self.data


def assert_not_found(error, key, missing_component):
    assert type(error) is _ParamNotFoundError
    assert error._key == key
    assert error.__cause__ is None
    assert error.__suppress_context__ is True
    assert isinstance(error.__context__, KeyError)
    assert error.__context__.args == (missing_component,)
    assert "During handling of the above exception" not in "".join(traceback.format_exception(error))


# --- reading ------------------------------------------------------------------------------------

LIST = [1, 2]

READS = [
    ({"a": 1}, "a", 1),
    ({"a": {"b": 1}}, "a.b", 1),
    ({"a.b": 2}, "a.b", 2),
    ({"a": {"b": 1}, "a.b": 2}, "a.b", 1),
    ({"a": {"b": {"c": {"d": "deep"}}}}, "a.b.c.d", "deep"),
    ({"a": None}, "a", None),
    ({"a": {"b": None}}, "a.b", None),
    ({"": 3}, "", 3),
    ({"a": {"": 4}}, "a.", 4),
    ({"a": {"": {"b": 5}}}, "a..b", 5),
    ({"1": {"2": "x"}}, "1.2", "x"),
    ({"a": {"b": {}}, "a.b.c": 7}, "a.b.c", 7),
    ({"array": LIST}, "array", LIST),
    ({"tab": {"section": {"numberfield": 1.5}}}, "tab.section.numberfield", 1.5),
    (Munch(a=Munch(b=1)), "a.b", 1),
    (munchify({"a": {"b": {"c": [3]}}}), "a.b.c", [3]),
    (Munch({"a.b": 2}), "a.b", 2),
    (types.MappingProxyType({"a": types.MappingProxyType({"b": 1})}), "a.b", 1),
    (Indexable({"a": Indexable({"b": 1})}), "a.b", 1),
    (Indexable({"a.b": 2}, KeyErrorSub("a")), "a.b", 2),
]


@pytest.mark.parametrize("params, key, expected", READS)
def test_get_reads_the_value(params, key, expected):
    before = copy.deepcopy(params) if not isinstance(params, (types.MappingProxyType, Indexable)) else None
    assert zp._get_key_recursive(params, key) == expected
    if before is not None:
        assert params == before


def test_get_returns_the_stored_object_itself():
    rows = [{"x": 1}]
    params = {"array": rows, "group": {"rows": rows}}
    assert zp._get_key_recursive(params, "array") is rows
    assert zp._get_key_recursive(params, "group.rows") is rows
    assert zp._get_key_recursive({"group.rows": rows}, "group.rows") is rows


def test_get_takes_keywords():
    assert zp._get_key_recursive(params={"a": {"b": 1}}, key="a.b") == 1


NOT_FOUND = [
    ({"a": {"b": 1}}, "a.c", "c"),
    ({}, "", ""),
    ({}, "a", "a"),
    ({"a": 1}, "b.a", "b"),
    ({1: {2: "x"}}, "1.2", "1"),
    # The literal fallback is tested on the whole parameter set only, with the whole key only.
    ({"a": {"b.c": 1}}, "a.b.c", "b"),
    ({"a.b": {"c": 1}}, "a.b.c", "a"),
    (Munch(a=Munch(b=1)), "a.c", "c"),
    (Indexable({"a": Indexable({})}), "a.b", "b"),
]


@pytest.mark.parametrize("params, key, missing_component", NOT_FOUND)
def test_get_raises_param_not_found(params, key, missing_component):
    with pytest.raises(_ParamNotFoundError) as info:
        zp._get_key_recursive(params, key)
    assert_not_found(info.value, key, missing_component)


def test_get_counts_a_keyerror_subclass_as_missing():
    missing = KeyErrorSub("b")
    with pytest.raises(_ParamNotFoundError) as info:
        zp._get_key_recursive(Indexable({"a": Indexable({}, missing)}), "a.b")
    assert info.value._key == "a.b"
    assert info.value.__context__ is missing
    assert info.value.__suppress_context__ is True


def test_module_uses_the_errors_of_the_package():
    assert zp._ParamNotFoundError is _ParamNotFoundError


@pytest.mark.parametrize("params, key, python_equivalent", [
    ({"a": LIST}, "a.0", lambda: operator.getitem(LIST, "0")),
    ({"a": LIST, "a.0": 9}, "a.0", lambda: operator.getitem(LIST, "0")),
    ({"a": None}, "a.b", lambda: operator.getitem(None, "b")),
    ({"a": 5}, "a.b", lambda: operator.getitem(5, "b")),
    ({"a": "text"}, "a.b", lambda: operator.getitem("text", "b")),
    ({"a": {"b": [{"c": 1}]}}, "a.b.c", lambda: operator.getitem([{"c": 1}], "c")),
    ({"a": 1}, 5, lambda: getattr(5, "split")),
    ({"a": 1}, None, lambda: getattr(None, "split")),
    (Indexable({}, IndexError("row")), "a", lambda: Indexable({}, IndexError("row"))["a"]),
], ids=["list", "list with literal key", "None", "number", "text", "list deeper", "int key", "None key",
        "other lookup error"])
def test_get_lets_other_errors_through(params, key, python_equivalent):
    expected = error_text(python_equivalent)
    assert expected[0] is not KeyError
    assert error_text(lambda: zp._get_key_recursive(params, key)) == expected


# --- writing at an existing place -----------------------------------------------------------------

SETS = [
    ({"a": {"b": 1}}, "a.b", {"a": {"b": 5}}),
    ({"a": {}}, "a.b", {"a": {"b": 5}}),
    ({}, "a.b", {}),
    ({"a.b": 1}, "a.b", {"a.b": 5}),
    ({"a": {"b": {"a": 1}}}, "a.b.a", {"a": {"b": {"a": 5}}}),
    ({"a": {"x": 1}}, "a", {"a": 5}),
    ({}, "a", {"a": 5}),
    ({}, "", {"": 5}),
    ({"a": {"": 1}}, "a.", {"a": {"": 5}}),
    ({"a": {"b": 1}, "a.b": 2}, "a.b", {"a": {"b": 5}, "a.b": 2}),
    ({"a": {}, "a.b.c": 1}, "a.b.c", {"a": {}, "a.b.c": 5}),
    ({"a": {"b.c": 1}}, "a.b.c", {"a": {"b.c": 1}}),
    ({"a.b": {"c": 1}}, "a.b.c", {"a.b": {"c": 1}}),
    ({"1": {"2": 0}}, "1.2", {"1": {"2": 5}}),
    ({1: {2: 0}}, "1.2", {1: {2: 0}}),
]


@pytest.mark.parametrize("params, key, expected", SETS)
def test_set_writes_in_place(params, key, expected):
    assert zp._set_key_recursive(params, key, 5) is None
    assert params == expected


def test_set_replaces_the_last_level_whole_and_keeps_the_levels_above():
    inner = {"x": 1}
    outer = {"a": inner, "other": 0}
    params = {"tab": outer}
    value = {"y": 2}
    zp._set_key_recursive(params, "tab.a", value)
    assert params == {"tab": {"a": {"y": 2}, "other": 0}}
    assert params["tab"] is outer
    assert outer["a"] is value
    assert inner == {"x": 1}


def test_set_on_munch():
    params = munchify({"a": {"b": 1}})
    zp._set_key_recursive(params, "a.b", 5)
    assert params.a.b == 5
    assert type(params.a) is Munch


def test_set_takes_keywords():
    params = {"a": {}}
    zp._set_key_recursive(params=params, key="a.b", value=1)
    assert params == {"a": {"b": 1}}


@pytest.mark.parametrize("params, key, python_equivalent", [
    ({"a": [1]}, "a.0", lambda: operator.setitem([1], "0", 5)),
    ({"a": [1]}, "a.0.b", lambda: operator.getitem([1], "0")),
    ({"a": 5}, "a.b", lambda: operator.setitem(5, "b", 5)),
    ({"a": "s"}, "a.b", lambda: operator.setitem("s", "b", 5)),
    ({"a": None}, "a.b.c", lambda: operator.getitem(None, "b")),
    (types.MappingProxyType({}), "a", lambda: operator.setitem(types.MappingProxyType({}), "a", 5)),
    ({"a": 1}, 5, lambda: getattr(5, "split")),
], ids=["list leaf", "list level", "number", "text", "None", "read-only mapping", "int key"])
def test_set_lets_other_errors_through(params, key, python_equivalent):
    before = copy.deepcopy(params) if isinstance(params, dict) else None
    expected = error_text(python_equivalent)
    assert error_text(lambda: zp._set_key_recursive(params, key, 5)) == expected
    if before is not None:
        assert params == before


# --- writing with creation of missing levels ------------------------------------------------------

ADDS = [
    ({}, "a.b.c", {"a": {"b": {"c": 1}}}),
    ({"a": {"x": 0}}, "a.b", {"a": {"x": 0, "b": 1}}),
    ({"a": {"b": {"c": 0}, "d": 2}}, "a.b.c", {"a": {"b": {"c": 1}, "d": 2}}),
    ({"a": {"b": 0}}, "a", {"a": 1}),
    ({}, ["a.b"], {"a.b": 1}),
    ({}, ["a", "b.c"], {"a": {"b.c": 1}}),
    ({}, ("a", "b"), {"a": {"b": 1}}),
    ({}, "", {"": 1}),
    ({}, "a..b", {"a": {"": {"b": 1}}}),
    ({"a.b": 0}, "a.b", {"a.b": 0, "a": {"b": 1}}),
]


@pytest.mark.parametrize("dictionary, keys, expected", ADDS)
def test_add_creates_missing_levels(dictionary, keys, expected):
    assert zp._add_key_recursive(dictionary, keys, 1) is dictionary
    assert dictionary == expected


def test_add_changes_existing_levels_in_place_and_creates_plain_dicts():
    inner = {"x": 0}
    params = Munch(a=inner)
    zp._add_key_recursive(params, "a.b", 1)
    zp._add_key_recursive(params, "n.m", 2)
    assert params["a"] is inner
    assert inner == {"x": 0, "b": 1}
    assert type(params["n"]) is dict
    assert params == {"a": {"x": 0, "b": 1}, "n": {"m": 2}}


def test_add_splits_text_subclasses():
    class Key(str):
        pass

    assert zp._add_key_recursive({}, Key("a.b"), 1) == {"a": {"b": 1}}


def test_add_leaves_the_component_list_unchanged():
    keys = ["a", "b", "c"]
    zp._add_key_recursive({}, keys, 1)
    assert keys == ["a", "b", "c"]


def test_add_takes_keywords():
    assert zp._add_key_recursive(dictionary={}, keys="a.b", value=1) == {"a": {"b": 1}}


class EmptyRest(list):
    """A component list whose every slice comes out empty: the level below gets no component at all."""

    def __getitem__(self, index):
        return [] if isinstance(index, slice) else super().__getitem__(index)


@pytest.mark.parametrize("dictionary, keys, python_equivalent", [
    ({}, [], lambda: operator.getitem([], 0)),
    ({}, EmptyRest(["a", "b"]), lambda: operator.getitem([], 0)),
    ({"a": 5}, "a.b.c", lambda: getattr(5, "get")),
    ({"a": 5}, "a.b", lambda: operator.setitem(5, "b", 1)),
    ({"a": "text"}, "a.b.c", lambda: getattr("text", "get")),
    ({"a": [1]}, "a.b.c", lambda: getattr([1], "get")),
    ({"a": [1]}, "a.b", lambda: operator.setitem([1], "b", 1)),
    ({"a": None}, "a.b.c", lambda: getattr(None, "get")),
    ({"a": None}, "a.b", lambda: operator.setitem(None, "b", 1)),
], ids=["no components", "no components below", "number below two", "number below one", "text", "list below two", "list below one",
        "None below two", "None below one"])
def test_add_lets_errors_through(dictionary, keys, python_equivalent):
    expected = error_text(python_equivalent)
    assert error_text(lambda: zp._add_key_recursive(dictionary, keys, 1)) == expected


def test_add_recurses_through_the_module_attribute(monkeypatch):
    original = zp._add_key_recursive
    calls = []

    def counting(dictionary, keys, value):
        calls.append((dictionary, list(keys), value))
        return original(dictionary, keys, value)

    monkeypatch.setattr(zp, "_add_key_recursive", counting)
    inner = {"x": 0}
    params = {"a": inner}
    assert original(params, "a.b.c", 1) is params
    assert [(keys, value) for _, keys, value in calls] == [(["b", "c"], 1), (["c"], 1)]
    assert calls[0][0] is inner
    assert calls[1][0] is inner["b"]
    assert params == {"a": {"x": 0, "b": {"c": 1}}}


def test_add_stores_what_the_recursion_returns(monkeypatch):
    original = zp._add_key_recursive
    monkeypatch.setattr(zp, "_add_key_recursive", lambda dictionary, keys, value: "from below")
    assert original({}, "a.b.c", 1) == {"a": "from below"}


# Long component lists: the levels below the first are walked without a call and a copy of the rest per level.
# The reference below is the plain recursion, through the module attribute as the native function recurses.

def reference_add(dictionary, keys, value):
    if isinstance(keys, str):
        keys = keys.split(".")
    if len(keys) > 1:
        dictionary[keys[0]] = zp._add_key_recursive(dictionary.get(keys[0], {}), keys[1:], value)
    else:
        dictionary[keys[0]] = value
    return dictionary


class Logged(dict):
    """A mapping that logs its `get` and item stores, and may run a hook inside `get`."""

    def __init__(self, log, hook=None, **items):
        super().__init__(**items)
        self.log, self.hook = log, hook

    def get(self, key, default=None):
        self.log.append(("get", key))
        if self.hook is not None:
            self.hook(key)
        return super().get(key, default)

    def __setitem__(self, key, value):
        self.log.append(("set", key, type(value).__name__))
        super().__setitem__(key, value)


def logged_chain(log, depth, hook=None):
    """Nested Logged mappings k0 .. k<depth-1>, each holding the next."""
    inner = Logged(log, hook)
    top = inner
    for i in range(depth - 1):
        below = Logged(log, hook)
        dict.__setitem__(inner, f"k{i}", below)
        inner = below
    return top


def run_add(add, monkeypatch, dictionary, keys, value):
    """`add(dictionary, keys, value)` with the module attribute pointing at `add` for the recursion."""
    original = zp._add_key_recursive
    if add is not original:
        monkeypatch.setattr(zp, "_add_key_recursive", add)
    try:
        return ("value", add(dictionary, keys, value))
    except Exception as exc:
        return ("raised", type(exc), str(exc))
    finally:
        monkeypatch.setattr(zp, "_add_key_recursive", original)


KEY_FORMS = {"text": ".".join, "list": list, "tuple": tuple}


@pytest.mark.parametrize("depth", [2, 3, 50, 600])
@pytest.mark.parametrize("form", sorted(KEY_FORMS))
def test_add_long_keys_call_the_mappings_as_the_recursion_does(monkeypatch, depth, form):
    keys = [f"k{i}" for i in range(depth)] + ["leaf"]
    outcomes = []
    for add in (zp._add_key_recursive, reference_add):
        log = []
        top = logged_chain(log, depth // 2)  # the upper half exists, the lower half is created
        result = run_add(add, monkeypatch, top, KEY_FORMS[form](keys), 1)
        outcomes.append((result[0], log, top))
    (native_kind, native_log, native_top), (ref_kind, ref_log, ref_top) = outcomes
    assert native_kind == ref_kind == "value"
    assert native_log == ref_log
    assert native_top == ref_top


@pytest.mark.parametrize("form", sorted(KEY_FORMS))
def test_add_calls_the_function_that_the_module_attribute_holds_when_it_is_rebound_on_the_way(monkeypatch, form):
    # A `get` halfway down rebinds the module attribute: the level below calls the new function, with the rest,
    # sliced as the recursion slices it (a tuple's rest is a tuple).
    original = zp._add_key_recursive
    seen = []

    def replacement(dictionary, keys, value):
        seen.append(keys)
        return "replaced"

    def hook(key):
        if key == "k2":
            monkeypatch.setattr(zp, "_add_key_recursive", replacement)

    log = []
    top = logged_chain(log, 5, hook)
    keys = ["k0", "k1", "k2", "k3", "k4", "leaf"]
    try:
        assert original(top, KEY_FORMS[form](keys), 1) is top
    finally:
        monkeypatch.setattr(zp, "_add_key_recursive", original)
    rest = ["k3", "k4", "leaf"]
    assert seen == [tuple(rest) if form == "tuple" else rest] and type(seen[0]) is (tuple if form == "tuple" else list)
    assert top["k0"]["k1"]["k2"] == "replaced"
    assert [entry for entry in log if entry[0] == "set"] == [("set", "k2", "str"), ("set", "k1", "Logged"),
                                                             ("set", "k0", "Logged")]


@pytest.mark.parametrize("where, fault", [
    ("text", lambda: {"k0": {"k1": "text"}}),
    ("number below one", lambda: {"k0": {"k1": {"k2": 5}}}),
    ("list", lambda: {"k0": {"k1": [1]}}),
])
def test_add_long_keys_let_errors_through_and_store_nothing_above(monkeypatch, where, fault):
    keys = "k0.k1.k2.k3"
    native, reference = fault(), fault()
    assert run_add(zp._add_key_recursive, monkeypatch, native, keys, 1) == \
        run_add(reference_add, monkeypatch, reference, keys, 1)
    assert native == reference


def test_add_with_a_mapping_that_changes_the_callers_list_reads_the_first_key_again_after_the_levels(monkeypatch):
    # The first level reads keys[0] again for its store; the levels below work on the copy sliced before.
    for add in (zp._add_key_recursive, reference_add):
        keys = ["a", "b", "c"]
        log = []
        top = Logged(log, hook=lambda key: keys.__setitem__(0, "z") if key == "a" else None)
        run_add(add, monkeypatch, top, keys, 1)
        assert dict(top) == {"z": {"b": {"c": 1}}}, add


def deepest_that_fits(run):
    """The most components `run(n)` takes before the recursion limit stops it: the limit set in sys on 3.11, a
    fixed limit for native calls from 3.12 on (1,500 on 3.12, 10,000 on 3.13)."""
    low, high = 1, sys.getrecursionlimit()
    while True:
        try:
            run(high)
        except RecursionError:
            break
        low, high = high, 2 * high
        assert high <= 2 ** 20, "no recursion limit stopped the levels"
    high -= 1
    while low < high:
        middle = (low + high + 1) // 2
        try:
            run(middle)
            low = middle
        except RecursionError:
            high = middle - 1
    return low


def test_add_stops_at_the_recursion_limit_where_the_calls_stopped():
    def add(n):
        zp._add_key_recursive({}, ".".join(["k"] * n), 1)

    with fast_paths(True):
        walked = deepest_that_fits(add)
        error = error_text(lambda: add(walked + 1))
    with fast_paths(False):
        called = deepest_that_fits(add)
        assert error_text(lambda: add(called + 1)) == error
    assert walked == called
    assert error[0] is RecursionError


def test_add_takes_keys_as_long_as_the_recursion_limit_allows_without_the_c_stack():
    # 3.11 counts native levels against the limit set here; from 3.12 on a fixed limit for native calls stops
    # them earlier, with the same RecursionError as before. Either way the C stack is not used up.
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(200_000)
    try:
        with fast_paths(True):
            result = zp._add_key_recursive({}, ".".join(["k"] * 100_000), 1)
    except RecursionError:
        assert sys.version_info >= (3, 12)
        return
    finally:
        sys.setrecursionlimit(limit)
    depth = 0
    while isinstance(result, dict):
        result, depth = result["k"], depth + 1
    assert (result, depth) == (1, 100_000)

