"""The fast paths of the native code against the general path they shortcut.

Every workload below runs twice, once with the fast paths on and once with them switched off, and the two
outcomes must be the same: the value (key order and exact types included, NaN equal to NaN), or the exception's
type, text and chaining; the warnings issued and the records logged. The workloads are random (seeded) constraint
trees, dynamic-array rows and parameter sets with every kind of value, plus patched module attributes and Python
subclasses that override members, where a fast path must step aside.
"""

import datetime
import os
import random
import subprocess
import sys
import types
import warnings

import munch
import numpy as np
import pytest

import zelvan.parametrization as zp
from zelvan._fast_paths import fast_paths as set_fast_paths
from support.helpers import DictSub, fast_paths, FloatSub, IntSub, ListSub, StrSub
from support.outcomes import ENTITY, INF, NAN, NS, assert_same_both_ways, outcome


# ---------------------------------------------------------------------------
# Outcomes


def test_switch_reports_previous_state():
    with fast_paths(False):
        assert set_fast_paths(False) is False
        with fast_paths(True):
            assert set_fast_paths(True) is True
        assert set_fast_paths(False) is False


# ---------------------------------------------------------------------------
# Random values, parameter sets and constraint trees


SCALARS = [
    0, 1, -3, 2**70, 0.0, -0.0, 1.0, 0.1 + 0.2, 0.3, 2.5, 1e-9, NAN, INF, -INF, True, False, None, "", "a", "x",
    "expert", np.float64(2.5), np.float64(NAN), np.float32(1.5), np.int64(4), np.int32(-2), np.bool_(True),
    FloatSub(2.5), IntSub(1), StrSub("a"),
]


def random_scalar(rng):
    return rng.choice(SCALARS)


KEYS = ["a", "b", "c", "g.x", "g.y", "g.h.z", "a.b", "missing", "g.missing", "", "g", "s"]


def random_params(rng, rows=None):
    group = {"x": random_scalar(rng), "y": random_scalar(rng), "h": {"z": random_scalar(rng)}}
    params = {
        "a": random_scalar(rng), "b": random_scalar(rng), "c": rng.choice([True, False, 1, None]),
        "g": rng.choice([group, DictSub(group), munch.Munch(group)]), "s": rng.choice(["a", "x", StrSub("b")]),
    }
    if rng.random() < 0.3:
        params["a.b"] = random_scalar(rng)
    if rng.random() < 0.1:
        params[""] = random_scalar(rng)
    count = rng.randrange(0, 5) if rows is None else rows
    params["arr"] = rng.choice([list, ListSub])(
        {"v": random_scalar(rng), "w": rng.choice([True, False, 1.0, None]), "n": rng.choice([0, 1.5, 3, None])}
        for _ in range(count))
    if rng.random() < 0.05:
        params["arr"] = rng.choice([None, 5])
    kind = rng.random()
    if kind < 0.15:
        return munch.Munch(params)
    if kind < 0.25:
        return DictSub(params)
    return params


def adder(x, y=1):
    return x + y if isinstance(x, (int, float)) and isinstance(y, (int, float)) else x


def is_big(x):
    return isinstance(x, (int, float)) and x > 1


def random_operand(rng, depth=0, row=False):
    """A constraint tree of the module's classes; `row` allows lookups of "$row." keys."""
    keys = KEYS + (["$row.v", "$row.w", "$row.n", "$row.missing"] if row else [])
    choice = rng.random()
    if depth >= 3 or choice < 0.25:
        return zp.Lookup(rng.choice(keys))
    if choice < 0.35:
        return rng.choice([True, False])
    if choice < 0.45:
        return zp.FunctionLookup(rng.choice([adder, is_big]), *[
            rng.choice([zp.Lookup(rng.choice(keys)), random_scalar(rng), "a"]) for _ in range(1)])
    if choice < 0.6:
        cls = rng.choice([zp.And, zp.Or])
        return cls(*[random_boolean_operand(rng, depth + 1, row) for _ in range(rng.randrange(0, 4))])
    if choice < 0.65:
        return zp.Not(random_boolean_operand(rng, depth + 1, row))
    cls = rng.choice([zp.IsEqual, zp.IsNotEqual])
    if cls in (zp.IsEqual, zp.IsNotEqual) and rng.random() < 0.7:
        return cls(random_compared(rng, depth, row), random_compared(rng, depth, row))
    single = rng.choice([zp.IsTrue, zp.IsFalse, zp.IsNotNone])
    return single(random_compared(rng, depth, row))


def random_boolean_operand(rng, depth, row):
    operand = random_operand(rng, depth, row)
    return operand if isinstance(operand, (zp.Lookup, zp.BoolOperator, bool)) else zp.Lookup("c")


def random_compared(rng, depth, row):
    r = rng.random()
    if r < 0.45:
        return zp.Lookup(rng.choice(KEYS + (["$row.v", "$row.n"] if row else [])))
    if r < 0.8:
        return random_scalar(rng)
    if r < 0.9:
        return rng.choice(["a", "g.x", "missing", StrSub("b")])  # texts that may name a parameter
    return random_operand(rng, depth + 1, row)


def random_visible(rng):
    r = rng.random()
    if r < 0.15:
        return rng.choice([True, False])
    if r < 0.3:
        return zp.RowLookup(rng.choice(["v", "w", "n", "missing"]))
    if r < 0.55:
        operand = random_operand(rng, 1, row=True)
        if isinstance(operand, bool):
            operand = zp.Lookup("$row.w")
        return zp.DynamicArrayConstraint(rng.choice(["arr", "missing", "a"]), operand)
    if r < 0.6:
        return rng.choice([None, 5, "text"])
    return random_operand(rng, 0)


def random_bound(rng):
    r = rng.random()
    if r < 0.2:
        return None
    if r < 0.35:
        return rng.choice([0, 2, 2.5, 10])
    if r < 0.6:
        return zp.Lookup(rng.choice(KEYS))
    if r < 0.8:
        return zp.RowLookup(rng.choice(["v", "n", "missing"]))
    return zp.FunctionLookup(adder, zp.Lookup(rng.choice(KEYS)))


# ---------------------------------------------------------------------------
# Differential workloads


@pytest.mark.parametrize("seed", range(4))
def test_constraint_trees(seed):
    rng = random.Random(seed)
    for case in range(150):
        tree = random_operand(rng)
        if isinstance(tree, bool):
            continue
        params = random_params(rng)
        assert_same_both_ways(lambda: tree._evaluate(params), (seed, case, "evaluate"))
        assert_same_both_ways(
            lambda: zp.Field._handle_visible_constraint(tree, params, **ENTITY), (seed, case, "visible"))
        assert_same_both_ways(
            lambda: zp.Field._handle_visible_constraint(tree, params, "arr", **ENTITY), (seed, case, "rows"))


@pytest.mark.parametrize("seed", range(3))
def test_dynamic_array_rows(seed):
    rng = random.Random(100 + seed)
    for case in range(40):
        array = zp.DynamicArray("Rows", min=rng.choice([None, 1, zp.Lookup("b")]), name=rng.choice([None, "arr"]),
                                default=rng.choice([None, [{"v": 1.0}], [{"v": NAN}, {"v": 2}]]))
        array.v = zp.NumberField("V", min=random_bound(rng), max=random_bound(rng), visible=random_visible(rng))
        array.w = zp.TextField("W", visible=random_visible(rng))
        array.n = zp.IntegerField("N", min=random_bound(rng), visible=random_visible(rng))
        array.t = zp.BooleanField("T", visible=random_visible(rng))
        params = random_params(rng, rows=rng.randrange(0, 6))
        assert_same_both_ways(lambda: array._generate("arr", params, **ENTITY), (seed, case))


@pytest.mark.parametrize("seed", range(3))
def test_field_generation(seed):
    rng = random.Random(200 + seed)
    for case in range(80):
        field = rng.choice([
            lambda: zp.NumberField("N", min=random_bound(rng), max=random_bound(rng), visible=random_visible(rng)),
            lambda: zp.TextField("T", visible=random_visible(rng)),
            lambda: zp.IntegerField("I", max=random_bound(rng), visible=random_visible(rng)),
        ])()
        params = random_params(rng)
        dynamic_array_name = rng.choice([None, None, "arr"])
        assert_same_both_ways(
            lambda: field._generate("sec.f", params, dynamic_array_name=dynamic_array_name, **ENTITY), (seed, case))


def random_value(rng, depth=0):
    r = rng.random()
    if depth < 3 and r < 0.12:
        return rng.choice([list, tuple, ListSub])(random_value(rng, depth + 1) for _ in range(rng.randrange(0, 4)))
    if depth < 3 and r < 0.22:
        kind = rng.choice([dict, DictSub, munch.Munch])
        return kind((f"k{i}", random_value(rng, depth + 1)) for i in range(rng.randrange(0, 4)))
    if r < 0.3:
        return rng.choice([
            np.array([1.0, NAN]), np.array(2.5), np.array([[1, 2], [3, 4]]), np.array([True, False]),
            np.array(["a", "b"]), np.zeros(0),
        ])
    if r < 0.36:
        return rng.choice([
            datetime.date(2024, 1, 31), datetime.datetime(2024, 1, 31, 12, 30), NS["Color"](1, 2, 3),
            NS["GeoPoint"](51.5, 4.25), {1, 2}, datetime.time(1, 2), b"raw", complex(1, NAN), complex(1, 2),
        ])
    return random_scalar(rng)


@pytest.mark.parametrize("seed", range(4))
def test_serialized_parameter_sets(seed):
    rng = random.Random(300 + seed)
    for case in range(200):
        params = {f"p{i}": random_value(rng) for i in range(rng.randrange(0, 8))}
        if rng.random() < 0.2:
            params = rng.choice([munch.Munch, DictSub])(params)
        fast = assert_same_both_ways(lambda: zp._serialize_params(params), (seed, case))
        assert fast[0][0] == "value"


@pytest.mark.parametrize("seed", range(2))
def test_dotted_keys(seed):
    rng = random.Random(400 + seed)
    for case in range(300):
        params = random_params(rng)
        key = rng.choice(KEYS + ["arr.0", "a..b", ".", "g.", StrSub("g.x"), StrSub("a"), 5, None, "g.h"])
        assert_same_both_ways(lambda: zp._get_key_recursive(params, key), (seed, case, key))


def test_attr_group_access():
    def run():
        group = zp._AttrGroup()
        group.alpha = 1
        group._private = 2
        setattr(group, StrSub("beta"), 3)
        seen = [group.alpha, group._private, group.beta, hasattr(group, "missing"), getattr(group, "gamma", 7)]
        try:
            group.missing
        except AttributeError as exc:
            seen.append((str(exc), exc.__suppress_context__, exc.__cause__))
        bare = zp._AttrGroup.__new__(zp._AttrGroup)
        seen.append(hasattr(bare, "alpha"))
        return seen, list(group._attrs.items())

    assert_same_both_ways(run)


# ---------------------------------------------------------------------------
# Patched module attributes and overriding subclasses: the fast paths step aside


@pytest.fixture
def params():
    return {"x": 0.1 + 0.2, "y": 0.3, "n": np.float64(NAN), "s": "a", "arr": [{"v": 1.0}, {"v": 2.0}]}


def run_patched(monkeypatch, name, value, run):
    """The outcome of `run` with the module attribute `name` replaced, both ways."""
    monkeypatch.setitem(NS, name, value)
    return assert_same_both_ways(run, name)


def test_patched_numpy(monkeypatch, params):
    calls = []

    def allclose(a, b, *args, **kwargs):
        calls.append((a, b))
        return "close"

    fake = types.SimpleNamespace(**{name: getattr(np, name) for name in dir(np) if not name.startswith("__")})
    fake.allclose = allclose
    fake.isnan = lambda value: np.array([True])
    outcome_ = run_patched(monkeypatch, "np", fake, lambda: zp.IsEqual(zp.Lookup("x"), zp.Lookup("y"))._evaluate(params))
    assert outcome_[0] == ("value", "close")
    assert len(calls) == 2
    serialized = run_patched(monkeypatch, "np", fake, lambda: zp._serialize_params({"a": 1.5, "b": "t"}))
    assert serialized[0] == ("value", {"a": None, "b": None})


def test_patched_numpy_attribute(monkeypatch, params):
    monkeypatch.setattr(np, "allclose", lambda a, b: False)
    outcome_ = assert_same_both_ways(lambda: zp.IsEqual(zp.Lookup("x"), 0.3)._evaluate(params))
    assert outcome_[0] == ("value", False)


def test_patched_module_functions_and_classes(monkeypatch, params):
    seen = []

    def get_key(p, key):
        seen.append(key)
        return 0.3

    outcome_ = run_patched(monkeypatch, "_get_key_recursive", get_key,
                           lambda: zp.And(zp.IsEqual(zp.Lookup("nowhere"), 0.3))._evaluate(params))
    assert outcome_[0] == ("value", True) and "nowhere" in seen
    # A replaced text check is the one IsEqual calls.
    checked = []
    outcome_ = run_patched(monkeypatch, "_check_string_in_params",
                           lambda p, *operands: checked.append(operands),
                           lambda: zp.IsEqual(zp.Lookup("s"), "a")._evaluate(params))
    assert checked and checked[-1][1] == "a"
    # A replaced Lookup class: the module's Lookup objects are no longer "Lookup" for the operators.
    operator = zp.IsEqual(zp.Lookup("s"), "a")
    outcome_ = run_patched(monkeypatch, "Lookup", type("Lookup", (), {}), lambda: operator._evaluate(params))
    assert outcome_[0] == ("value", False)
    # A replaced platform class in the serializer's dispatch.
    outcome_ = run_patched(monkeypatch, "Color", float, lambda: zp._serialize_params({"c": 2.5}))
    assert outcome_[0][0] == "raised"


def test_overriding_subclasses(params):
    class HalfLookup(zp.Lookup):
        def _evaluate(self, params):
            return super()._evaluate(params) / 2

    class AlwaysEqual(zp.IsEqual):
        def _evaluate(self, params):
            return True

    class Shouting(zp.Field):
        pass

    class Loud(zp.TextField):
        @staticmethod
        def _get_valid_visible_evaluation(operand, params, **kwargs):
            return False

    class Reversed(zp.RowLookup):
        def _evaluate(self, row_params):
            return -row_params["v"]

    cases = [
        lambda: zp.IsEqual(HalfLookup("y"), 0.15)._evaluate(params),
        lambda: zp.And(AlwaysEqual(1, 2), zp.Not(zp.IsNotEqual(HalfLookup("x"), 0.15)))._evaluate(params),
        lambda: zp.DynamicArrayConstraint("arr", zp.IsEqual(HalfLookup("$row.v"), 0.5))._evaluate(params),
        lambda: Loud("L", visible=zp.Lookup("s"))._generate("l", params, **ENTITY),
        lambda: zp.NumberField("N", min=Reversed("v"))._generate("v", params, dynamic_array_name="arr", **ENTITY),
    ]
    for i, case in enumerate(cases):
        assert_same_both_ways(case, i)


def test_overridden_instance_attributes(params):
    # An instance attribute that shadows a method must be honoured by a direct call.
    lookup = zp.Lookup("x")
    lookup._evaluate = lambda p: 0.3
    assert_same_both_ways(lambda: zp.IsEqual(lookup, zp.Lookup("y"))._evaluate(params))
    field = zp.TextField("T", visible=zp.Lookup("missing"))
    field._handle_visible_constraint = lambda *args, **kwargs: (False, {"origin": "visible", "message": "m"})
    assert_same_both_ways(lambda: field._generate("t", params, **ENTITY))


def test_lookups_with_targets_of_their_own(monkeypatch, params):
    odd, gone, shadowed = zp.Lookup("x"), zp.Lookup("x"), zp.Lookup("x")
    odd._target = StrSub("y")
    del gone._target
    shadowed.__dict__["_evaluate"] = lambda p: "from the instance"
    for lookup in (odd, gone, shadowed):
        assert_same_both_ways(lambda: zp.NumberField("N", min=lookup, max=lookup)._generate("n", params, **ENTITY))
        assert_same_both_ways(lambda: zp.And(zp.IsEqual(lookup, 0.3), lookup)._evaluate(params))
    # A Lookup made callable is called as a callback.
    monkeypatch.setattr(zp.Lookup, "__call__", lambda self, **kwargs: 0.5, raising=False)
    assert_same_both_ways(lambda: zp.NumberField("N", min=zp.Lookup("x"))._generate("n", params, **ENTITY))


# The members that a field's evaluation calls on itself and its class, and how each is declared.
FIELD_MEMBERS = {
    "_generate_entity_type": "method", "_validate_parameters": "method", "_default_generate": "method",
    "_handle_visible_constraint": "classmethod", "_get_visibility": "classmethod",
    "_get_valid_visible_evaluation": "staticmethod", "_handle_min_constraint": "method",
    "_handle_max_constraint": "method", "_handle_min_max_constraint": "method", "_get_min_max": "classmethod",
    "_get_valid_min_max_evaluation": "staticmethod",
}


def recording_subclass(base, name, kind, log):
    """A Python subclass of `base` whose `name` notes the call and hands it to the base's member."""
    def method(self, *args, **kwargs):
        log.append((name, args[1:2]))
        return getattr(super(sub, self), name)(*args, **kwargs)

    def class_method(cls, *args, **kwargs):
        log.append((name, cls.__name__))
        return getattr(super(sub, cls), name)(*args, **kwargs)

    def static_method(*args, **kwargs):
        log.append((name, len(args)))
        return getattr(base, name)(*args, **kwargs)

    member = {"method": method, "classmethod": classmethod(class_method),
              "staticmethod": staticmethod(static_method)}[kind]
    sub = type(f"Recording{base.__name__}", (base,), {name: member})
    return sub


@pytest.mark.parametrize("name, kind", FIELD_MEMBERS.items(), ids=FIELD_MEMBERS.keys())
def test_field_members_overridden_in_python(name, kind, params):
    log = []
    fields = [
        (zp.NumberField, dict(min=zp.Lookup("x"), max=zp.Lookup("missing"), visible=zp.IsEqual(zp.Lookup("y"), 0.3))),
        (zp.IntegerField, dict(min=0, max=zp.RowLookup("v"), visible=zp.And(zp.Lookup("s"), True))),
        (zp.TextField, dict(visible=zp.IsNotEqual(zp.Lookup("s"), "b"))),
    ]
    called = False
    for base, options in fields:
        field = recording_subclass(base, name, kind, log)("F", **options)
        for array in (None, "arr"):
            def run():
                log.clear()
                result = field._generate("f", params, dynamic_array_name=array, **ENTITY)
                return result, list(log)

            outcome_ = assert_same_both_ways(run, (base.__name__, name, array))
            called = called or (outcome_[0][0] == "value" and bool(outcome_[0][1][1]))
        # The member shadowed on one instance only.
        plain = base("P", **options)
        setattr(plain, name, lambda *args, **kwargs: log.append((name, "instance")) or getattr(base("Q", **options), name)(*args, **kwargs))
        assert_same_both_ways(lambda: (log.clear(), plain._generate("p", params, **ENTITY), list(log))[1:],
                              (base.__name__, name))
    assert called, f"no field called the override of {name}"


def _rewrapped(member, kind):
    """The module's own function behind `member`, declared anew as `kind`."""
    function = getattr(member, "__func__", member)
    return {"method": function, "classmethod": classmethod(function), "staticmethod": staticmethod(function)}[kind]


@pytest.mark.parametrize("name, kind", FIELD_MEMBERS.items(), ids=FIELD_MEMBERS.keys())
def test_field_members_declared_as_another_kind(name, kind, params):
    # The module's own body under the name, but called with another first argument (or none): the call binds
    # its arguments differently, so no body may run in place of it.
    fields = [
        (zp.NumberField, dict(min=zp.Lookup("x"), max=3, visible=zp.IsEqual(zp.Lookup("y"), 0.3))),
        (zp.TextField, dict(visible=zp.IsNotEqual(zp.Lookup("s"), "b"))),
    ]
    for base, options in fields:
        member = vars(zp.NumberField).get(name) or next(vars(k)[name] for k in base.__mro__ if name in vars(k))
        for other in {"method", "classmethod", "staticmethod"} - {kind}:
            sub = type("Rewrapped", (base,), {name: _rewrapped(member, other)})
            field = sub("F", **options)
            for array in (None, "arr"):
                assert_same_both_ways(lambda: field._generate("f", params, dynamic_array_name=array, **ENTITY),
                                      (base.__name__, name, other, array))


class Missing(dict):
    def __missing__(self, key):
        return f"made {key}"


class OwnItems(dict):
    def items(self):
        for key, value in dict.items(self):
            yield key, (value * 2 if isinstance(value, float) else value)


def test_containers_of_their_own_take_the_general_path(monkeypatch):
    rows = [
        {"a": Missing(b=1)},
        {"a": munch.Munch(b=munch.Munch(c=2.5))},
        {"a": types.MappingProxyType({"b": 3})},
        {"a.b": 4},
    ]
    for params in rows:
        for key in ["a.b", "a.b.c", "a.x", "a"]:
            assert_same_both_ways(lambda: zp._get_key_recursive(params, key), key)
            assert_same_both_ways(lambda: zp.IsEqual(zp.Lookup(key), "a.b")._evaluate(params), key)
    assert_same_both_ways(lambda: zp._serialize_params({"o": OwnItems(x=1.5, y=NAN), "l": ListSub([1.5, NAN])}))
    array = zp.DynamicArray("Rows")
    array.v = zp.NumberField("V", min=zp.RowLookup("v"), visible=zp.RowLookup("w"))
    params = {"arr": [Missing(v=1.0), munch.Munch(v=2, w=True), {"v": True, "w": 1}]}
    assert_same_both_ways(lambda: array._generate("arr", params, **ENTITY))


def test_replaced_error_class_in_the_text_check(monkeypatch, params):
    class Other(Exception):
        pass

    monkeypatch.setitem(NS, "_ParamNotFoundError", Other)
    outcome_ = assert_same_both_ways(lambda: zp.IsEqual(zp.Lookup("s"), "nowhere")._evaluate(params))
    assert outcome_[0] == ("value", False)
    monkeypatch.setitem(NS, "_ParamNotFoundError", KeyError)   # raised by the walk, not what the check catches
    outcome_ = assert_same_both_ways(lambda: zp.IsEqual(zp.Lookup("s"), "nowhere")._evaluate(params))
    assert outcome_[0] == ("value", False)


def test_attribute_group_classes_that_change(monkeypatch):
    class Group(zp._AttrGroup):
        pass

    class Loud(zp._AttrGroup):
        def __getattr__(self, name):
            return "loud " + name

    def run():
        seen = []
        for cls in (Group, Loud, zp.DynamicArray):
            group = cls.__new__(cls)
            zp._AttrGroup.__init__(group)
            group.a = 1
            seen += [group.a, hasattr(group, "b"), getattr(group, "b", None)]
        return seen

    assert_same_both_ways(run)
    # A __getattr__ given to a class later is the one used, and taking it away restores the group's own.
    monkeypatch.setattr(Group, "__getattr__", lambda self, name: "patched", raising=False)
    assert_same_both_ways(run)
    monkeypatch.undo()
    assert_same_both_ways(run)
    monkeypatch.setattr(zp._AttrGroup, "__getattr__", lambda self, name: "base patched")
    outcome_ = assert_same_both_ways(run)
    assert outcome_[0][1][2] == "base patched"


@pytest.mark.parametrize("nested", [False, True])
@pytest.mark.parametrize("change", ["add", "replace", "swap", "swap_ahead", "none"])
def test_parameter_set_changed_while_serialized(monkeypatch, change, nested):
    # A converter that changes the dict being walked: the walk stops or goes on as the dict's iterator does,
    # whether the converter runs for a value of the dict or deeper inside one, and whatever the values before
    # and after it became.
    def run():
        color = NS["Color"](1, 2, 3)
        params = {"a": 1.5, "n": np.float64(0.5), "g": NAN, "c": [color] if nested else color, "z": 2.5,
                  "i": np.int64(4), "t": []}

        class Converter:
            @staticmethod
            def _serialize_param(value):
                if change == "add":
                    params["new"] = 1
                elif change == "replace":
                    params["z"] = 9.5
                elif change == "swap":
                    del params["a"]
                    params["b"] = 3
                elif change == "swap_ahead":
                    del params["z"]
                    params["y"] = np.float64(3)
                return {"r": 1}

        monkeypatch.setitem(NS, "ColorField", Converter)
        return zp._serialize_params({"outer": params})

    assert_same_both_ways(run, change)


# ---------------------------------------------------------------------------
# Operators evaluated in place: what they rest on is checked once, then followed for changes


def operator_cases():
    return [
        zp.IsEqual(zp.Lookup("y"), 0.3),
        zp.And(zp.Lookup("c"), zp.IsEqual(zp.Lookup("s"), "a")),
        zp.Or(zp.Not(zp.Lookup("c")), zp.IsNotEqual(zp.Lookup("x"), 0.3)),
        zp.IsTrue(zp.Lookup("c")),
    ]


def evaluations(operator, params):
    """The ways an operator is evaluated: directly, as a visibility, and in a field's _generate."""
    return [
        lambda: operator._evaluate(params),
        lambda: zp.Field._handle_visible_constraint(operator, params, **ENTITY),
        lambda: zp.TextField("T", visible=operator)._generate("t", params, **ENTITY),
    ]


def warmed(operator, params):
    """The operator after an evaluation with the fast paths on, which leaves what it checked remembered."""
    with fast_paths(True):
        for run in evaluations(operator, params):
            outcome(run)
    return operator


@pytest.mark.parametrize("name, replacement", [
    ("_get_key_recursive", lambda p, key: 0.3),
    ("_check_string_in_params", lambda p, *operands: warnings.warn(f"checked {operands}")),
    ("Lookup", type("Lookup", (), {})),
    ("BoolOperator", type("BoolOperator", (), {})),
    ("np", types.SimpleNamespace(allclose=lambda a, b: "close")),
    ("_check_string_in_params", None),   # deleted
])
def test_module_names_replaced_after_the_operators_ran(monkeypatch, params, name, replacement):
    params.update(c=True)
    for operator in operator_cases():
        warmed(operator, params)
        if replacement is None:
            monkeypatch.delitem(NS, name)
        else:
            monkeypatch.setitem(NS, name, replacement)
        for i, run in enumerate(evaluations(operator, params)):
            assert_same_both_ways(run, (name, i))
        monkeypatch.undo()
        for i, run in enumerate(evaluations(operator, params)):
            assert_same_both_ways(run, (name, i, "restored"))


def test_operators_changed_after_they_ran(monkeypatch, params):
    params.update(c=True)
    changes = [
        lambda op: monkeypatch.setattr(type(op), "_evaluate", lambda self, p: "replaced"),
        lambda op: op.__dict__.__setitem__("_evaluate", lambda p: False),
        lambda op: monkeypatch.setattr(zp.Lookup, "_evaluate", lambda self, p: 0.3),
        lambda op: monkeypatch.setattr(zp.Lookup, "_target", "s", raising=False),
        lambda op: [setattr(o, "_target", StrSub("s")) for o in vars(op).values() if isinstance(o, zp.Lookup)],
        lambda op: [setattr(op, k, 0.3) for k in ("_operand2", "_operand") if k in vars(op)],
        lambda op: setattr(op, "_operands", [zp.Lookup("c")]) if "_operands" in vars(op) else None,
        lambda op: monkeypatch.setattr(zp.BoolOperator, "__subclasshook__", classmethod(lambda cls, c: False)),
    ]
    for i, change in enumerate(changes):
        for j, operator in enumerate(operator_cases()):
            warmed(operator, params)
            change(operator)
            for k, run in enumerate(evaluations(operator, params)):
                assert_same_both_ways(run, (i, j, k))
            monkeypatch.undo()


def test_abc_registration_after_the_operators_ran(tmp_path):
    # A registration is for good: made in a process of its own. Registering float with a subclass of
    # BoolOperator makes a float an operand to evaluate, for the operators of the module too.
    script = tmp_path / "registration.py"
    script.write_text(
        "import test_fast_paths as t\n"
        "params = {'x': 0.1 + 0.2, 'y': 0.3, 's': 'a', 'c': True}\n"
        "operators = t.operator_cases()\n"
        "for operator in operators:\n"
        "    t.warmed(operator, params)\n"
        "class Registry(t.zp.BoolOperator):\n"
        "    pass\n"
        "Registry.register(float)\n"
        "seen = []\n"
        "for operator in operators:\n"
        "    for run in t.evaluations(operator, params):\n"
        "        seen.append(t.assert_same_both_ways(run)[0][0])\n"
        "print(seen.count('raised'))\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(__file__)] + sys.path))
    out = subprocess.run([sys.executable, str(script)], env=env, capture_output=True, text=True, check=True)
    assert int(out.stdout) > 0   # float operands now evaluated: AttributeError
