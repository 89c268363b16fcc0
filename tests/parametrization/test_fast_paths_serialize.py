"""Parameter sets serialized while the dicts being walked change: through a converter, a collection's finaliser
or callback, or a key's hash. The fast paths must give what the general path gives."""

import gc
import sys
import types

import numpy as np
import pytest

import zelvan.parametrization as zp
from support.helpers import fast_paths
from support.outcomes import NS, NAN, assert_same_both_ways


def _mutate(params, change):
    if change == "replace_ahead":
        params["b"] = 9.5
    elif change == "swap_ahead":
        del params["b"]
        params["y"] = 3.5
    elif change == "swap_ahead_np":
        del params["b"]
        params["y"] = np.float64(3)


# From 3.12 a collection that an allocation asks for waits until Python code runs: the fast paths run none, so
# it comes after the walk, wherever the general path (which runs some) meets it.
@pytest.mark.skipif(sys.version_info >= (3, 12), reason="collections wait for Python code to run")
@pytest.mark.parametrize("trigger", ["gc_callback", "finalizer"])
@pytest.mark.parametrize("nested", ["list", "dict", "flat"])
@pytest.mark.parametrize("change", ["replace_ahead", "swap_ahead", "swap_ahead_np"])
def test_collection_during_the_walk_changes_the_dict(trigger, nested, change):
    # A collection runs while the walk makes a dict or a list (no converter, no general dispatch), and a gc
    # callback or a finalizer changes the dict ahead of the walk: the walk must see the change, as the general
    # path does.
    def run():
        inner = ([[] for _ in range(200)] if nested == "list" else {str(i): {} for i in range(200)} if nested == "dict"
                 else 1.0)
        params = {"a": inner, "b": 1.5, "z": 2.5}
        fired = []

        def fire():
            if not fired:
                fired.append(True)
                _mutate(params, change)

        def callback(phase, info):
            if phase == "start":
                fire()

        class Finalized:
            def __del__(self):
                fire()

        old = gc.get_threshold()
        gc.collect()
        if trigger == "gc_callback":
            gc.callbacks.append(callback)
        else:
            cycle = Finalized()
            cycle.self = cycle
            del cycle
        gc.set_threshold(1)
        try:
            result = zp._serialize_params(params)
        finally:
            gc.set_threshold(*old)
            if trigger == "gc_callback":
                gc.callbacks.remove(callback)
        assert fired
        return result, list(params)

    assert_same_both_ways(run, (trigger, nested, change))


@pytest.mark.parametrize("where", ["ahead", "nested_ahead"])
def test_value_dropped_by_converter_is_freed_at_once(monkeypatch, where):
    # A converter that replaces a value ahead of the walk: the value is freed then (its finalizer and weak
    # references see it gone), as the general path frees it.
    def run():
        events = []

        class Tracked:
            def __del__(self):
                events.append("freed")

        target = {"z": Tracked()}
        params = {"c": NS["Color"](1, 2, 3), "z": Tracked()}
        if where == "nested_ahead":
            params = {"c": NS["Color"](1, 2, 3), "n": target}
            target["w"] = 1.0
        owner = params if where == "ahead" else target

        class Converter:
            @staticmethod
            def _serialize_param(value):
                owner["z"] = 0.0
                events.append("converter done")
                return {"events": list(events)}

        monkeypatch.setitem(NS, "ColorField", Converter)
        return zp._serialize_params(params)["c"]

    assert_same_both_ways(run, where)


class Holder:
    def __init__(self):
        self.a = 1.5
        self.b = np.float64(2.5)
        self.c = NAN
        self.d = [1, 2]


@pytest.mark.parametrize("change", ["none", "add_attr", "del_attr", "replace_ahead", "swap"])
def test_split_table_instance_dict(monkeypatch, change):
    def run():
        h = Holder()
        Holder()  # keep the shared keys shared
        d = vars(h)
        d["e"] = NS["Color"](1, 2, 3)
        d["f"] = 3.5

        class Converter:
            @staticmethod
            def _serialize_param(value):
                if change == "add_attr":
                    h.g = 1
                elif change == "del_attr":
                    del h.a
                elif change == "replace_ahead":
                    h.f = np.float64(8)
                elif change == "swap":
                    del h.f
                    h.q = 2.0
                return {"r": 1}

        monkeypatch.setitem(NS, "ColorField", Converter)
        return zp._serialize_params({"h": d, "i": vars(Holder())}), zp._serialize_params(vars(Holder()))

    assert_same_both_ways(run, change)


@pytest.mark.parametrize("change", ["none", "clear", "replace_behind", "replace_ahead_same", "outer_add",
                                    "outer_replace_ahead", "inner_swap", "outer_swap_ahead_np", "reinsert"])
def test_dict_with_dummies_and_converter_changes(monkeypatch, change):
    def run():
        inner = {f"k{i}": float(i) for i in range(20)}
        for i in range(0, 20, 2):
            del inner[f"k{i}"]
        inner["c"] = NS["Color"](1, 2, 3)
        inner["after"] = np.float64(1.5)
        inner["nan"] = NAN
        outer = {"x": 1.0, "inner": inner, "tail": 2.0, "np": np.int64(3)}

        class Converter:
            @staticmethod
            def _serialize_param(value):
                if change == "clear":
                    inner.clear()
                elif change == "replace_behind":
                    inner["k1"] = 100.0
                elif change == "replace_ahead_same":
                    inner["after"] = inner["after"]
                elif change == "outer_add":
                    outer["new"] = 1
                elif change == "outer_replace_ahead":
                    outer["tail"] = 7.0
                    outer["np"] = 7.0
                elif change == "inner_swap":
                    del inner["k1"]
                    inner["k0"] = 4.0
                elif change == "outer_swap_ahead_np":
                    del outer["tail"]
                    outer["t2"] = np.float64(2)
                elif change == "reinsert":
                    v = inner.pop("after")
                    inner["after"] = v
                return {"r": 1}

        monkeypatch.setitem(NS, "ColorField", Converter)
        return zp._serialize_params(outer)

    assert_same_both_ways(run, change)


class HashKey(str):
    def __hash__(self):
        OUTER[0]["tail"] = 5.0
        return str.__hash__(self)


OUTER = [None]


def test_nested_key_hash_changes_outer():
    def run():
        outer = {"x": 1.0, "inner": {HashKey("k"): 1.0}, "tail": 2.0}
        OUTER[0] = outer
        return zp._serialize_params(outer)

    assert_same_both_ways(run)


# ---------------------------------------------------------------------------
# numpy arrays, numpy scalars and dict keys of several kinds


class ArraySub(np.ndarray):
    pass


def _self_holding_array():
    array = np.empty(2, dtype=object)
    array[0], array[1] = 1.5, array
    return array


def _arrays():
    base = np.arange(12.0).reshape(3, 4)
    return [
        np.array([0.5, NAN, float("inf"), -0.0]), np.array([1, 2, 3], dtype=np.int64), np.array([1, 2], np.uint8),
        np.array([1.5, NAN], dtype=np.float32), np.array([True, False]), np.array([1 + 2j, complex(NAN, 1)]),
        np.array(["a", "b"]), np.array(2.5), np.array(NAN), np.zeros(0), np.zeros((2, 0)), base, base[:, ::2],
        base.T, np.array([NS["Color"](1, 2, 3), NAN, np.float64(NAN), {"k": np.int64(3)}, [np.array([1.0])]],
                         dtype=object),
        np.array(["2024-01-31"], dtype="datetime64[D]"), np.array([(1, 2.5)], dtype=[("a", "i4"), ("b", "f8")]),
        np.arange(4.0).view(ArraySub), np.ma.masked_array([1.0, NAN], mask=[False, True]),
    ]


@pytest.mark.parametrize("holder", ["value", "list", "tuple", "row", "nested"])
def test_arrays_and_numpy_scalars(holder):
    def held(value):
        return {"value": value, "list": [value, 1.5], "tuple": (value, NAN), "row": {"a": value, "s": "t", "i": 3},
                "nested": {"r": [{"a": value, "f": np.float64(2.5), "n": np.int64(7)}]}}[holder]

    for i, array in enumerate(_arrays()):
        assert_same_both_ways(lambda: zp._serialize_params({"p": held(array)}), i)
    rows = [{"f": np.float64(i / 7), "i": np.int64(i), "a": np.array([0.5 * i, NAN]), "s": f"r{i}"} for i in range(50)]
    assert_same_both_ways(lambda: zp._serialize_params({"rows": held(rows)}))
    # An array that holds itself: too deep either way (where the limit is met, and so its message, may differ).
    with pytest.raises(RecursionError):
        zp._serialize_params({"p": held(_self_holding_array())})


@pytest.mark.parametrize("name, replacement", [
    ("Color", np.ndarray),   # an array is then a colour, converted by the colour field
    ("Color", list),         # the list an array gives is then a colour
    ("Color", np.float64),
    ("np", types.SimpleNamespace(**{**{n: getattr(np, n) for n in dir(np) if not n.startswith("__")},
                                    "ndarray": ArraySub})),
])
def test_arrays_when_the_dispatch_names_other_classes(monkeypatch, name, replacement):
    class Converter:
        @staticmethod
        def _serialize_param(value):
            return {"converted": repr(value)}

    monkeypatch.setitem(NS, "ColorField", Converter)
    monkeypatch.setitem(NS, name, replacement)
    params = {"a": np.array([1.5, NAN]), "b": [np.array([[1, 2]]), np.float64(2.5)], "c": np.int64(3)}
    assert_same_both_ways(lambda: zp._serialize_params(params), (name, replacement))


class LoudKey:
    """A key whose hash and equality are its own: the walk stores each entry as it is read from then on."""

    def __init__(self, text):
        self.text = text

    def __hash__(self):
        SEEN.append(("hash", self.text))
        return hash(self.text)

    def __eq__(self, other):
        SEEN.append(("eq", self.text))
        return isinstance(other, LoudKey) and other.text == self.text


SEEN = []


@pytest.mark.parametrize("keys", [
    ["a", "b", "c"], ["a", 5, "c"], [5, "a", "b"], ["a", "b", LoudKey("k")], [LoudKey("k"), "a", 2.5],
    ["a", HashKey("h"), "c"], [("t", 1), "a", None],
])
@pytest.mark.parametrize("values", ["same", "changed", "mixed"])
def test_dicts_of_keys_of_several_kinds(keys, values):
    # Values kept as they are, values all replaced by their wire form, and some of each.
    def run():
        SEEN.clear()
        OUTER[0] = {}
        chosen = {"same": [1.5, "x", None], "changed": [np.float64(1.5), NAN, np.array([2.0])],
                  "mixed": [1.5, np.int64(2), [3.0]]}[values]
        params = {"d": dict(zip(keys, chosen * 3)), "t": 1.0}
        return zp._serialize_params(params), list(SEEN)

    assert_same_both_ways(run, (keys, values))


def _nested(depth, leaf):
    value = leaf
    for i in range(depth):
        value = [value, 2.5] if i % 2 else {"k": value, "f": np.float64(1.5)}
    return {"p": value}


def _fast_outcome(depth, leaf):
    with fast_paths(True):
        try:
            return "value", zp._serialize_params(_nested(depth, leaf))
        except RecursionError as error:
            return "raised", str(error)


@pytest.mark.parametrize("leaf", [1.5, NAN, "t", np.float64(2.5), np.int64(3), None, True])
def test_nesting_at_the_recursion_limit(leaf):
    # A value of a known kind at a level already entered skips entering it again: it must fail where a value that
    # takes that level and no more (an empty list) fails, at the same depth and with the same error. (The general
    # path makes calls of its own at the deepest level, so it may fail one level earlier.)
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(400)
    try:
        # The deepest nesting an empty list still serializes at: doubled, then halved down to it (from 3.12 on the
        # limit is the interpreter's C recursion limit, thousands of levels, whatever the Python one says).
        deepest, beyond = 1, 2
        while _fast_outcome(beyond, [])[0] == "value":
            deepest, beyond = beyond, beyond * 2
        while beyond - deepest > 1:
            middle = (deepest + beyond) // 2
            if _fast_outcome(middle, [])[0] == "value":
                deepest = middle
            else:
                beyond = middle
        for depth in (deepest - 1, deepest, deepest + 1):
            expected = _fast_outcome(depth, [])
            got = _fast_outcome(depth, leaf)
            assert got[0] == expected[0] and (got[0] == "value" or got[1] == expected[1]), depth
    finally:
        sys.setrecursionlimit(old)


PLAIN_ROWS = {
    # params: (row tracked with the fast paths on, and off; the list of its array "a" likewise, or None)
    "numbers": ({"s": np.float64(1.5), "i": np.int64(2), "a": np.array([0.5, NAN]), "n": "p"}, (False, True),
                (False, True)),
    "plain values": ({"a": 1.5, "b": 2, "c": True, "d": None, "e": "t"}, (False, False), None),
    "a list of text": ({"x": 1.5, "a": ["x"]}, (True, True), (True, True)),
    "a nested row": ({"a": {"b": 1.0}}, (True, True), None),
    "an array of text": ({"a": np.array(["x", "y"])}, (True, True), (True, True)),
    "an array of rows": ({"a": np.array([[1.0, 2.0], [3.0, 4.0]])}, (True, True), (True, True)),
    "an array of numbers with a key of another kind": ({1: 1.5, "a": np.array([1.0])}, (True, True),
                                                       (False, True)),
    "many keys": ({**{f"k{i}": float(i) for i in range(20)}, "a": np.array([1.0])}, (False, True), (False, True)),
}


@pytest.mark.parametrize("name", PLAIN_ROWS)
def test_records_of_plain_data_are_left_out_of_collections(name):
    # The rows of plain data (and the lists of an array's numbers) are left to reference counting with the fast
    # paths on; the results are the same either way.
    row, row_tracked, list_tracked = PLAIN_ROWS[name]
    assert_same_both_ways(lambda: zp._serialize_params({"rows": [dict(row)]}))
    for on, index in ((True, 0), (False, 1)):
        with fast_paths(on):
            result = zp._serialize_params({"rows": [dict(row)]})
        written = result["rows"][0]
        assert gc.is_tracked(written) == row_tracked[index]
        assert gc.is_tracked(result) and gc.is_tracked(result["rows"])
        if list_tracked is not None:
            assert gc.is_tracked(written["a"]) == list_tracked[index]


def test_a_record_left_out_is_collected_again_once_it_holds_a_container():
    with fast_paths(True):
        result = zp._serialize_params({"rows": [{"a": 1.5}]})
    row = result["rows"][0]
    assert not gc.is_tracked(row)
    row["self"] = [row]
    assert gc.is_tracked(row)
    del result
    del row
    assert gc.collect() >= 2
