"""The boolean operators of constraints: `And`, `Or`, `Not`, `IsEqual` and the comparisons derived
from it."""

import math
import warnings

import numpy as np
import pytest

import zelvan.parametrization as zp
from zelvan.errors import _ParamNotFoundError
from support.helpers import assert_introspects_like, error_text
from support.fields import _warning

L = zp.Lookup

# The signatures written as Python, for the interpreter's own binding errors and introspection.
MIRROR_SOURCE = '''
class And:
    def __init__(self, *operands: "Union[Lookup, BoolOperator, bool]"): pass
    def _evaluate(self, params: "Munch") -> "bool": pass

class Or:
    def __init__(self, *operands: "Union[Lookup, BoolOperator, bool]"): pass
    def _evaluate(self, params: "Munch") -> "bool": pass

class Not:
    def __init__(self, operand: "Union[Lookup, BoolOperator, bool]"): pass
    def _evaluate(self, params: "Munch") -> "bool": pass

class IsEqual:
    def __init__(self, operand1: "Union[Lookup, BoolOperator, Any]", operand2: "Union[Lookup, BoolOperator, Any]"):
        pass
    def _evaluate(self, params: "Munch") -> "bool": pass

class IsNotEqual(IsEqual):
    def _evaluate(self, params: "Munch") -> "bool": pass

class IsTrue(IsEqual):
    def __init__(self, operand: "Union[Lookup, BoolOperator, Any]"): pass

class IsFalse(IsEqual):
    def __init__(self, operand: "Union[Lookup, BoolOperator, Any]"): pass

class IsNotNone(IsNotEqual):
    def __init__(self, operand: "Union[Lookup, BoolOperator, Any]"): pass
'''
MIRROR = {}
exec(MIRROR_SOURCE, MIRROR)

OWN_MEMBERS = {
    "And": ("__init__", "_evaluate"),
    "Or": ("__init__", "_evaluate"),
    "Not": ("__init__", "_evaluate"),
    "IsEqual": ("__init__", "_evaluate"),
    "IsNotEqual": ("_evaluate",),
    "IsTrue": ("__init__",),
    "IsFalse": ("__init__",),
    "IsNotNone": ("__init__",),
}


def _f(a):
    return a


# --- classes and introspection -------------------------------------------------------------------


@pytest.mark.parametrize("cls, name", [(cls, name) for cls, names in OWN_MEMBERS.items() for name in names])
def test_members_introspect_like_defs(cls, name):
    assert_introspects_like(vars(getattr(zp, cls))[name], vars(MIRROR[cls])[name], f"{cls}.{name}")


@pytest.mark.parametrize("cls", sorted(OWN_MEMBERS))
def test_classes_keep_only_their_own_members(cls):
    own = {name for name in vars(getattr(zp, cls)) if name in ("__init__", "_evaluate", "__repr__", "__eq__")}
    assert own == set(OWN_MEMBERS[cls])
    assert getattr(zp, cls).__repr__ is object.__repr__
    assert getattr(zp, cls).__eq__ is object.__eq__
    assert issubclass(getattr(zp, cls), zp.BoolOperator)
    assert getattr(zp, cls).__doc__


def test_hierarchy():
    assert zp.IsNotEqual.__bases__ == (zp.IsEqual,)
    assert zp.IsTrue.__bases__ == zp.IsFalse.__bases__ == (zp.IsEqual,)
    assert zp.IsNotNone.__bases__ == (zp.IsNotEqual,)
    assert zp.IsTrue._evaluate is zp.IsEqual._evaluate
    assert zp.IsNotNone._evaluate is zp.IsNotEqual._evaluate


@pytest.mark.parametrize(
    "cls, args, kwargs",
    [
        ("Not", (), {}),
        ("Not", (True, False), {}),
        ("And", (), {"operands": True}),
        ("IsEqual", (1,), {}),
        ("IsEqual", (1, 2, 3), {}),
        ("IsEqual", (1,), {"operand": 2}),
        ("IsTrue", (), {}),
        ("IsTrue", (1, 2), {}),
        ("IsNotNone", (), {"operand1": 1}),
    ],
)
def test_bad_constructor_calls_fail_as_in_python(cls, args, kwargs):
    assert error_text(lambda: getattr(zp, cls)(*args, **kwargs)) == error_text(lambda: MIRROR[cls](*args, **kwargs))


def test_keyword_arguments():
    assert vars(zp.Not(operand=True)) == {"_operand": True}
    assert vars(zp.IsEqual(operand2=2, operand1=1)) == {"_operand1": 1, "_operand2": 2}
    assert vars(zp.IsFalse(operand=3)) == {"_operand1": 3, "_operand2": False}


# --- And, Or, Not: construction ------------------------------------------------------------------


def _operand_text(operand):
    return f"Operand '{operand}' cannot evaluate to a boolean. Please use types Lookup, BoolOperator, or boolean."


@pytest.mark.parametrize("cls", ["And", "Or", "Not"])
@pytest.mark.parametrize(
    "operand, shown",
    [
        (5, "5"),
        (1.5, "1.5"),
        ("depth", "depth"),
        (None, "None"),
        (np.bool_(True), "True"),
        (zp.FunctionLookup(_f, 1), "FunctionLookup(_f, ...)"),
        (zp.RowLookup("x"), "RowLookup('x')"),
        (zp.DynamicArrayConstraint("a", L("x")), "DynamicArrayConstraint('a', ...)"),
    ],
)
def test_refused_operands(cls, operand, shown):
    with pytest.raises(TypeError) as info:
        getattr(zp, cls)(operand)
    assert info.value.args == (_operand_text(shown),)


def test_the_first_refused_operand_is_reported():
    with pytest.raises(TypeError, match="^Operand '5' "):
        zp.Or(True, L("a"), 5, "x")


class SubLookup(zp.Lookup):
    pass


ACCEPTED = [True, False, L("a"), SubLookup("a"), zp.Not(True), zp.IsEqual(1, 1)]


@pytest.mark.parametrize("cls", ["And", "Or"])
def test_accepted_operands_are_kept_in_order(cls):
    operator = getattr(zp, cls)(*ACCEPTED)
    assert vars(operator) == {"_operands": tuple(ACCEPTED)}
    assert getattr(zp, cls)()._operands == ()


@pytest.mark.parametrize("operand", ACCEPTED)
def test_not_keeps_its_operand(operand):
    assert vars(zp.Not(operand)) == {"_operand": operand}


# --- And, Or, Not: evaluation --------------------------------------------------------------------


@pytest.mark.parametrize(
    "operands, params, all_true, any_true",
    [
        ((), {}, True, False),
        ((True,), {}, True, True),
        ((False,), {}, False, False),
        ((True, False), {}, False, True),
        ((L("a"), True), {"a": True}, True, True),
        ((L("a"), L("b")), {"a": True, "b": False}, False, True),
        ((L("g.a"), L("g.b")), {"g": {"a": False, "b": False}}, False, False),
        ((zp.Not(L("a")), zp.IsEqual(L("n"), 5)), {"a": False, "n": 5}, True, True),
        ((SubLookup("a"),), {"a": False}, False, False),
    ],
)
def test_and_or(operands, params, all_true, any_true, no_warnings):
    assert zp.And(*operands)._evaluate(params) is all_true
    assert zp.Or(*operands)._evaluate(params=params) is any_true


@pytest.mark.parametrize("cls", ["And", "Or", "Not"])
@pytest.mark.parametrize("value", [1, 0, None, "yes", np.bool_(True), [True]])
def test_an_evaluated_operand_must_give_a_bool(cls, value):
    operand = L("a")
    with pytest.raises(TypeError) as info:
        getattr(zp, cls)(operand)._evaluate({"a": value})
    assert info.value.args == (operand,)
    assert info.value.args[0] is operand
    assert str(info.value) == "Lookup('a')"


def test_a_tuple_operand_is_the_single_argument_of_the_error():
    class TupleOperator(tuple, zp.BoolOperator):
        def _evaluate(self, params):
            return 1

    operand = TupleOperator((1, 2))
    with pytest.raises(TypeError) as info:
        zp.And(operand)._evaluate({})
    assert info.value.args[0] is operand and len(info.value.args) == 1


@pytest.mark.parametrize(
    "operator",
    [
        zp.And(False, L("missing")),
        zp.Or(True, L("missing")),
        zp.And(False, zp.IsEqual(L("missing"), 1)),
    ],
)
def test_no_short_cut(operator):
    with pytest.raises(_ParamNotFoundError) as info:
        operator._evaluate({})
    assert info.value._key == "missing"


def test_no_short_cut_for_a_non_bool_either():
    with pytest.raises(TypeError):
        zp.Or(True, L("n"))._evaluate({"n": 1})


@pytest.mark.parametrize(
    "operand, params, expected",
    [
        (True, {}, False),
        (False, {}, True),
        (L("a"), {"a": True}, False),
        (L("a"), {"a": False}, True),
        (zp.Not(L("a")), {"a": True}, True),
        (zp.IsEqual(L("a"), 1), {"a": 1}, False),
    ],
)
def test_not(operand, params, expected, no_warnings):
    assert zp.Not(operand)._evaluate(params) is expected


def test_nested_operators(no_warnings):
    operator = zp.Or(zp.IsEqual(L("a"), 5), L("b"))
    assert operator._evaluate({"a": 5, "b": False}) is True
    assert operator._evaluate({"a": 4, "b": False}) is False
    deep = zp.And(zp.Not(zp.Or(False, zp.IsFalse(L("x")))), zp.IsNotNone(L("y")))
    assert deep._evaluate({"x": True, "y": 0}) is True


def test_a_python_subclass_of_bool_operator_is_an_operand():
    class Always(zp.BoolOperator):
        def __init__(self, value):
            self.value = value

        def _evaluate(self, params):
            return self.value

    assert zp.And(Always(True), Always(True))._evaluate({}) is True
    with pytest.raises(TypeError):
        zp.And(Always(1))._evaluate({})


# --- IsEqual and its kin -------------------------------------------------------------------------


class Float(float):
    pass


ARRAY = np.array([1.0, 2.0])

EQUALITY = [
    (1.0, 1, False),
    (1, 1, True),
    (0.1 + 0.2, 0.3, True),
    (1.0, 1.0 + 1e-6, True),
    (1.0, 1.001, False),
    (1e-9, 0.0, True),
    (True, 1, False),
    (False, 0, False),
    (True, True, True),
    (None, None, True),
    (None, 0, False),
    (None, False, False),
    (math.nan, math.nan, False),
    (math.inf, math.inf, True),
    (-math.inf, math.inf, False),
    (np.float64(1.0), 1.0, False),
    (np.float64(0.1 + 0.2), np.float64(0.3), True),
    (Float(1.0), 1.0, False),
    (Float(1.0), Float(1.0 + 1e-9), True),
    ("steel", "steel", True),
    ("steel", "Steel", False),
    ([1, 2], [1, 2], True),
    ({"a": 1}, {"a": 1}, True),
    ((1,), [1], False),
]


@pytest.mark.parametrize("first, second, expected", EQUALITY)
def test_is_equal_and_is_not_equal(first, second, expected, no_warnings):
    params = {"x": first, "y": second}
    assert zp.IsEqual(L("x"), L("y"))._evaluate(params) is expected
    assert zp.IsEqual(L("x"), second)._evaluate(params) is expected
    assert zp.IsNotEqual(L("x"), L("y"))._evaluate(params=params) is (not expected)


def test_is_equal_gives_the_values_own_comparison_unchanged(no_warnings):
    class Odd:
        def __eq__(self, other):
            return "odd"

    first, second = Odd(), Odd()
    assert zp.IsEqual(first, second)._evaluate({}) == "odd"
    assert zp.IsNotEqual(first, second)._evaluate({}) is False
    result = zp.IsEqual(L("a"), ARRAY)._evaluate({"a": np.array([1.0, 3.0])})
    assert result.tolist() == [True, False]
    expected = error_text(lambda: not (ARRAY == ARRAY))
    assert error_text(lambda: zp.IsNotEqual(L("a"), ARRAY)._evaluate({"a": ARRAY})) == expected


def test_is_equal_propagates_a_failing_comparison():
    class Broken:
        def __eq__(self, other):
            raise RuntimeError("broken")

    with pytest.raises(RuntimeError, match="broken"):
        zp.IsEqual(Broken(), Broken())._evaluate({})


def test_operands_that_are_not_lookups_or_operators_are_compared_as_objects(no_warnings):
    function_lookup = zp.FunctionLookup(_f, L("y"))
    assert zp.IsEqual(L("x"), function_lookup)._evaluate({"x": 3, "y": 3}) is False
    assert zp.IsEqual(function_lookup, function_lookup)._evaluate({}) is True
    row_lookup = zp.RowLookup("x")
    assert zp.IsEqual(row_lookup, row_lookup)._evaluate({}) is True
    assert zp.IsEqual(zp.RowLookup("x"), 3)._evaluate({"x": 3}) is False


def test_operator_operands_are_evaluated(no_warnings):
    assert zp.IsEqual(zp.Not(L("a")), True)._evaluate({"a": False}) is True
    assert zp.IsTrue(zp.IsEqual(L("a"), L("b")))._evaluate({"a": 2, "b": 2}) is True


@pytest.mark.parametrize(
    "value, is_true, is_false, is_not_none",
    [
        (True, True, False, True),
        (False, False, True, True),
        (1, False, False, True),
        (0, False, False, True),
        (None, False, False, False),
        ("", False, False, True),
        (np.bool_(True), False, False, True),
        (0.0, False, False, True),
    ],
)
def test_fixed_comparisons(value, is_true, is_false, is_not_none, no_warnings):
    params = {"b": value}
    assert zp.IsTrue(L("b"))._evaluate(params) is is_true
    assert zp.IsFalse(L("b"))._evaluate(params) is is_false
    assert zp.IsNotNone(L("b"))._evaluate(params) is is_not_none


@pytest.mark.parametrize("cls, fixed", [("IsTrue", True), ("IsFalse", False), ("IsNotNone", None)])
def test_fixed_comparisons_store_their_second_operand(cls, fixed):
    operand = L("x")
    assert vars(getattr(zp, cls)(operand)) == {"_operand1": operand, "_operand2": fixed}
    assert getattr(zp, cls)(operand)._operand2 is fixed


def test_fixed_comparisons_reach_the_base_constructor_through_super():
    calls = []

    class Recording(zp.IsEqual):
        def __init__(self, operand1, operand2):
            calls.append((operand1, operand2))
            super().__init__(operand1, operand2)

    class Both(zp.IsTrue, Recording):
        pass

    both = Both("x")
    assert calls == [("x", True)]
    assert vars(both) == {"_operand1": "x", "_operand2": True}


def test_missing_keys_propagate():
    with pytest.raises(_ParamNotFoundError) as info:
        zp.IsNotEqual(1, L("a.b"))._evaluate({"a": {}})
    assert info.value._key == "a.b"


# --- text operands that name a parameter ---------------------------------------------------------


def _evaluate_recording(operator, params):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        result = operator._evaluate(params)
    return result, [str(w.message) for w in seen]


@pytest.mark.parametrize(
    "operator, params, result, warned",
    [
        (zp.IsEqual("depth", 5), {"depth": 5}, False, ["depth"]),
        (zp.IsEqual("depth", "depth"), {"depth": 5}, True, ["depth", "depth"]),
        (zp.IsEqual(5, "depth"), {"depth": 5}, False, ["depth"]),
        (zp.IsEqual("depth", 5), {}, False, []),
        (zp.IsEqual("missing", "depth"), {"depth": 5}, False, []),
        (zp.IsTrue("flag"), {"flag": True}, False, ["flag"]),
        (zp.IsNotEqual(L("depth"), "steel"), {"depth": "steel", "steel": 1}, False, ["steel"]),
        (zp.IsNotNone("x"), {"x": None}, True, ["x"]),
    ],
)
def test_text_operands_are_checked(operator, params, result, warned):
    assert _evaluate_recording(operator, params) == (result, [_warning(w) for w in warned])


def test_the_check_is_read_from_the_module(monkeypatch):
    seen = []
    monkeypatch.setattr(zp, "_check_string_in_params", lambda params, *operands: seen.append(operands))
    operand = L("a")
    zp.IsTrue(operand)._evaluate({"a": True})
    assert seen == [(operand, True)]


def test_evaluation_leaves_params_and_operator_alone(no_warnings):
    params = {"a": 1, "g": {"b": [1]}}
    operator = zp.And(zp.IsEqual(L("a"), 1), zp.IsNotNone(L("g.b")))
    before = dict(vars(operator))
    for _ in range(3):
        assert operator._evaluate(params) is True
    assert params == {"a": 1, "g": {"b": [1]}}
    assert vars(operator) == before
