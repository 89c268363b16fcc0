"""Evaluation of minimum and maximum constraints (`Field._get_min_max`)."""

import warnings

import numpy as np
import pytest

import zelvan.parametrization as zp
from zelvan.errors import UserError, _ParamNotFoundError

from support.helpers import case_id, caught, FloatSub, raising

ENTITY = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}

NOT_A_NUMBER = ("Operand '{}' that is used to set the min / max of an input field does not evaluate to a number, "
                "please check your logic. Boundary will be set to None.")
NOT_NUMBERS = ("Operand '{}' that is used to set the min / max of an input field does not evaluate to a list of "
               "numbers, please check your logic. Boundary will be set to None.")
MISSING = ("Operand '{}' that is used to set the min / max of an input field points to a target which cannot be "
           "found in the parametrization, please check your logic. Boundary will be set to None.")
OUTSIDE = ("Operand {} is used on a field which is not part of a dynamic array. Constraint is ignored and will be "
           "set to None.")
CONSTRAINT_ROWS = ("Constraint '{}' used to set the min or max of a field within a dynamic array does not evaluate "
                   "to the correct amount of rows.")
CALLBACK_ROWS = ("Callback function '{}' used to set the min or max of a field within a dynamic array does not "
                 "evaluate to the correct amount of rows. Constraint is ignored and will be set to None for each "
                 "row.")

PARAMS = {
    "width": 2.5,
    "count": 4,
    "flag": True,
    "label": "x",
    "group": {"depth": 1.5},
    "layers": [{"max": 1}, {"max": 2.5}, {"max": None}],
    "nothing": None,
}


def min_max(constraint, params=PARAMS, dynamic_array_name=None, cls=zp.Field):
    return cls._get_min_max(constraint, params, dynamic_array_name, **ENTITY)


def _returns(value, name="bound"):
    def callback(**kwargs):
        return value

    callback.__name__ = name
    return callback


def _pair(a, b=10):
    return [a, b]


# --------------------------------------------------------------------------- #
# One bound outside a dynamic array                                           #
# --------------------------------------------------------------------------- #

_operator = zp.IsTrue(zp.Lookup("flag"))
_per_row = zp.DynamicArrayConstraint("layers", zp.IsTrue(zp.Lookup("$row.max")))


@pytest.mark.parametrize(
    ("constraint", "expected", "warning"),
    [
        (None, None, None),
        (5, 5, None),
        (2.5, 2.5, None),
        ("text", "text", None),          # passed through without a test
        (True, True, None),
        (_operator, _operator, None),
        (_per_row, _per_row, None),
        (zp.Lookup("width"), 2.5, None),
        (zp.Lookup("group.depth"), 1.5, None),
        (zp.Lookup("nothing"), None, None),
        (zp.Lookup("group.missing"), None, MISSING.format("group.missing")),
        (zp.Lookup("flag"), None, NOT_A_NUMBER.format("Lookup('flag')")),
        (zp.Lookup("label"), None, NOT_A_NUMBER.format("Lookup('label')")),
        (zp.Lookup("layers"), [None, None, None], "not-numbers"),
        (zp.FunctionLookup(_pair, zp.Lookup("count")), [4, 10], None),
        (zp.FunctionLookup(_pair, zp.Lookup("count"), None), [None, None], "not-numbers"),
        (zp.RowLookup("max"), None, OUTSIDE.format("RowLookup('max')")),
        (_returns(3), 3, None),
        (_returns(-1.5), -1.5, None),
        (_returns(None), None, None),
        (_returns("3"), None, "not-a-number"),
        (_returns(False), None, "not-a-number"),
        (_returns(FloatSub(2.0)), None, "not-a-number"),
        (_returns(np.float64(2.0)), None, "not-a-number"),
        (_returns((1, 2)), None, "not-a-number"),
        (_returns([1, None]), [None, None], "not-numbers"),
        (_returns([1, True]), [None, None], "not-numbers"),
        (_returns([]), [], None),
        (_returns([1, 2.5]), [1, 2.5], None),
        (raising(TypeError("bad")), None, "not-a-number"),
        (raising(_ParamNotFoundError("a.b")), None, MISSING.format("a.b")),
        (lambda params: 3, None, "not-a-number"),   # refuses the entity keywords
    ],
    ids=case_id,
)
def test_outside_dynamic_array(constraint, expected, warning):
    with caught() as texts:
        value = min_max(constraint)
    if isinstance(expected, (int, float)) and not isinstance(expected, bool):
        assert type(value) is type(expected)
    assert value == expected
    if isinstance(expected, (zp.BoolOperator, zp.DynamicArrayConstraint)):
        assert value is expected
    if warning == "not-a-number":
        warning = NOT_A_NUMBER.format(constraint)
    elif warning == "not-numbers":
        warning = NOT_NUMBERS.format(constraint)
    assert texts == ([warning] if warning else [])


def test_valid_lists_and_values_come_back_unchanged():
    bound = [1, 2.0]
    assert min_max(_returns(bound)) is bound
    big = 10**30
    assert min_max(_returns(big)) is big


def test_callback_receives_the_four_keywords_only():
    seen = []

    def callback(*args, **kwargs):
        seen.append((args, kwargs))
        return 1

    params = dict(PARAMS)
    assert min_max(callback, params) == 1
    assert seen == [((), {"params": params, **ENTITY})] and seen[0][1]["params"] is params


def test_other_exceptions_propagate():
    for exc in (UserError("no"), ValueError("no"), AttributeError("no")):
        with pytest.raises(type(exc)) as info:
            min_max(raising(exc))
        assert info.value is exc


def test_plain_values_have_no_shortcut_in_the_evaluation():
    with pytest.raises(AttributeError, match="_evaluate"):
        zp.Field._get_valid_min_max_evaluation(5, PARAMS, **ENTITY)


def test_warning_turned_into_an_error_keeps_the_caught_error_as_context():
    original = TypeError("wrong")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning) as info:
            min_max(raising(original))
    assert info.value.__context__ is original


# --------------------------------------------------------------------------- #
# Inside a dynamic array                                                      #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("constraint", [5, 2.5, _operator, _per_row], ids=case_id)
def test_plain_bound_stands_for_every_row(constraint):
    assert min_max(constraint, dynamic_array_name="layers") is constraint
    assert min_max(constraint, dynamic_array_name="nothing") is constraint


def test_none_bound_does_not_read_the_rows():
    assert min_max(None, dynamic_array_name="missing") is None


@pytest.mark.parametrize("constraint", [5, zp.Lookup("width"), zp.RowLookup("max"), _returns(1)], ids=case_id)
def test_rows_are_read_first(constraint):
    with pytest.raises(_ParamNotFoundError) as info:
        min_max(constraint, dynamic_array_name="group.missing")
    assert info.value._key == "group.missing"


def test_row_lookup_per_row():
    seen = []

    class Spy(zp.RowLookup):
        def _evaluate(self, row_params):
            seen.append(row_params)
            return super()._evaluate(row_params)

    params = {"layers": [{"max": 1}, {"max": True}, {"other": 2}, {"max": [1, "x"]}, {"max": 2.5}]}
    with caught() as texts:
        assert min_max(Spy("max"), params, "layers") == [1, None, None, [None, None], 2.5]
    assert all(a is b for a, b in zip(seen, params["layers"])) and len(seen) == 5
    assert texts == [NOT_A_NUMBER.format("RowLookup('max')"), MISSING.format("max"),
                     NOT_NUMBERS.format("RowLookup('max')")]


def test_row_lookup_with_an_empty_array():
    assert min_max(zp.RowLookup("max"), {"rows": []}, "rows") == []


@pytest.mark.parametrize(
    ("constraint", "expected"),
    [(zp.Lookup("width"), 2.5), (zp.Lookup("flag"), None),
     (zp.FunctionLookup(_pair, 1, 2), [1, 2]), (zp.FunctionLookup(_pair, 1, None), [None, None])],
    ids=case_id,
)
def test_lookup_evaluated_once_inside_dynamic_array(constraint, expected):
    params = {"width": 2.5, "flag": True, "rows": [{}, {}]}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert min_max(constraint, params, "rows") == expected


def test_lookup_list_of_the_wrong_length_is_kept():
    constraint = zp.FunctionLookup(_pair, 1, 2)
    with caught() as texts:
        assert min_max(constraint, dynamic_array_name="layers") == [1, 2]
    assert texts == [CONSTRAINT_ROWS.format(repr(constraint))]
    assert texts[0].startswith("Constraint 'FunctionLookup(")


def test_callback_list_of_the_wrong_length_is_replaced():
    with caught() as texts:
        assert min_max(_returns([1, 2], name="two"), dynamic_array_name="layers") == [None, None, None]
    assert texts == [CALLBACK_ROWS.format("two")]


def test_callback_list_of_the_right_length_is_kept():
    bound = [1, 2, 3.5]
    with caught() as texts:
        assert min_max(_returns(bound), dynamic_array_name="layers") is bound
    assert texts == []


def test_callback_single_value_stands_for_every_row():
    assert min_max(_returns(4), dynamic_array_name="layers") == 4


def test_rows_that_are_none():
    # A single value needs no rows; a list result or a per-row bound does.
    assert min_max(5, dynamic_array_name="nothing") == 5
    assert min_max(zp.Lookup("width"), dynamic_array_name="nothing") == 2.5
    assert min_max(_returns(4), dynamic_array_name="nothing") == 4
    for constraint in (zp.RowLookup("max"), _returns([1]), zp.FunctionLookup(_pair, 1)):
        with pytest.raises(TypeError):
            min_max(constraint, dynamic_array_name="nothing")


def test_evaluation_is_reached_through_the_class():
    calls = []

    class Custom(zp.Field):
        @staticmethod
        def _get_valid_min_max_evaluation(operand, params, **kwargs):
            calls.append((operand, params, kwargs))
            return 42

    assert min_max(zp.Lookup("width"), cls=Custom) == 42
    assert min_max(zp.RowLookup("max"), dynamic_array_name="layers", cls=Custom) == [42, 42, 42]
    assert calls[0][2] == ENTITY
    assert [c[1] for c in calls[1:]] == PARAMS["layers"]


def test_module_classes_are_looked_up_at_call_time(monkeypatch):
    class Other:
        def __init__(self, target):
            self._target = target

        def _evaluate(self, params):
            return params[self._target]

    monkeypatch.setattr(zp, "Lookup", Other)
    assert min_max(Other("width")) == 2.5
