"""Output field: declaration, constructor checks, element dict and the evaluation of its value."""

import inspect
import logging

import numpy as np
import pytest

import zelvan.parametrization as zp
from zelvan.errors import UserError, _ParamNotFoundError

from support.helpers import caught, FloatSub
from support.fields import _with_other_catch_all, _with_params_only

ENTITY = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}
SIGNATURE_MESSAGE = "Signature of callback function '{}' in field '{}' should be of format func(..., **kwargs)"
ROWS_MESSAGE = ("The (evaluated) value of OutputField '{}' does not have the correct amount of rows and will be "
                "ignored.")
ELEMENT_KEYS = [
    "name", "description", "parametrization_path", "type", "value", "ui_name", "prefix", "suffix", "flex",
    "visible", "callback_exceptions",
]


def _returns(value, calls=None):
    def compute(**kwargs):
        if calls is not None:
            calls.append(kwargs)
        return value

    return compute


def _raises(exc, calls=None):
    def compute(**kwargs):
        if calls is not None:
            calls.append(kwargs)
        raise exc

    return compute


def _with_kwargs(params, entity_id, **kwargs):
    return 1


class MyStr(str):
    pass


class MyList(list):
    pass


class Spy(zp.BoolOperator):
    """An operator that records how `_evaluate` is called."""

    def __init__(self, result):
        self.result, self.calls = result, []

    def _evaluate(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.result


def generate(field, params=None, name="result", **extra):
    return field._generate(name, {} if params is None else params, **ENTITY, **extra)


def value_of(field, params=None, **extra):
    return generate(field, params, **extra)["parametrization"]["value"]


# --- declaration --------------------------------------------------------------------------------


def test_class_declaration():
    assert zp.OutputField.__bases__ == (object,)
    assert type(zp.OutputField) is type
    assert zp.OutputField._type == "output"
    assert zp.OutputField.__doc__ is None
    assert not issubclass(zp.OutputField, zp.Field)
    assert [name for name in vars(zp.OutputField) if not name.startswith("__") or name == "__init__"] == [
        "_type", "__init__", "_generate_entity_type", "_generate", "_handle_value",
    ]


@pytest.mark.parametrize(
    ("function", "text"),
    [
        (zp.OutputField.__init__,
         "(self, ui_name: 'str', *, value: 'ValueType' = None, prefix: 'str' = None, suffix: 'str' = None, "
         "visible: 'VisibleType' = True, flex: 'int' = None, description: 'str' = None)"),
        (zp.OutputField._generate_entity_type, "(self, name: 'str', **__: 'Any') -> 'dict'"),
        (zp.OutputField._generate,
         "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', workspace_id: 'int', "
         "dynamic_array_name: 'str' = None) -> 'dict[str, Any]'"),
        (zp.OutputField._handle_value,
         "(self, params: 'Munch', dynamic_array_name: 'str' = None, *, entity_id: 'int', entity_name: 'str', "
         "workspace_id: 'int') -> 'tuple[Union[list, Any], Optional[dict]]'"),
    ],
    ids=["init", "entity_type", "generate", "handle_value"],
)
def test_signatures(function, text):
    assert str(inspect.signature(function)) == text
    assert function.__qualname__.startswith("OutputField.")


def test_constructor_defaults_and_docstring():
    init = zp.OutputField.__init__
    assert init.__defaults__ is None
    assert init.__kwdefaults__ == {"value": None, "prefix": None, "suffix": None, "visible": True, "flex": None,
                                   "description": None}
    assert "return" not in init.__annotations__
    for documented in (":param value:", "zln.Lookup(", "**kwargs", "entity_id", "import zelvan as zln", "params"):
        assert documented in init.__doc__


# --- constructor --------------------------------------------------------------------------------


def test_constructor_stores_the_arguments_in_order():
    value, visible = zp.Lookup("a"), zp.IsTrue(zp.Lookup("b"))
    field = zp.OutputField("Area", value=value, prefix="≈", suffix="m2", visible=visible, flex=50,
                           description="tip")
    assert list(vars(field).items()) == [
        ("_ui_name", "Area"), ("_description", "tip"), ("_prefix", "≈"), ("_suffix", "m2"), ("_flex", 50),
        ("_value", value), ("_visible", visible),
    ]
    assert field._value is value and field._visible is visible


@pytest.mark.parametrize(("length", "accepted"), [(0, True), (200, True), (201, False), (350, False)])
def test_description_length(length, accepted):
    if accepted:
        assert zp.OutputField("Area", description="x" * length)._description == "x" * length
    else:
        with pytest.raises(ValueError) as error:
            zp.OutputField("Area", description="x" * length)
        assert str(error.value) == (
            f"The 'description' in field 'Area' exceeds the maximum number of characters ({length} / 200)")


@pytest.mark.parametrize("argument", ["visible", "value"])
@pytest.mark.parametrize(
    ("callback", "accepted"),
    [(_with_params_only, False), (_with_other_catch_all, False), (_with_kwargs, True), (lambda **kwargs: 1, True)],
)
def test_callback_signature(argument, callback, accepted):
    if accepted:
        assert getattr(zp.OutputField("Area", **{argument: callback}), "_" + argument) is callback
    else:
        with pytest.raises(TypeError) as error:
            zp.OutputField("Area", **{argument: callback})
        assert str(error.value) == SIGNATURE_MESSAGE.format(callback.__name__, "Area")


def test_constructor_checks_in_order():
    with pytest.raises(ValueError, match="description"):
        zp.OutputField("Area", description="x" * 201, visible=_with_params_only, value=_with_params_only)
    with pytest.raises(TypeError, match="'_with_params_only'"):
        zp.OutputField("Area", visible=_with_params_only, value=_with_other_catch_all)


def test_signature_failure_propagates_unchanged():
    with pytest.raises(Exception) as expected:
        inspect.signature(type)
    with pytest.raises(type(expected.value)) as got:
        zp.OutputField("Area", value=type)
    assert str(got.value) == str(expected.value)


@pytest.mark.parametrize("value", [[1, 2], {"a": 1}, FloatSub(1.0), np.float64(1.0),
                                   zp.DynamicArrayConstraint("rows", zp.Lookup("$row.a"))])
def test_unsupported_values_are_accepted_at_construction(value):
    assert zp.OutputField("Area", value=value)._value is value


# --- element dict -------------------------------------------------------------------------------


@pytest.mark.parametrize("value", [None, "abc", 3, zp.Lookup("a"), _returns(1)])
def test_element_dict(value):
    field = zp.OutputField("Area", value=value, prefix="≈", suffix="m2", flex=50, description="tip")
    spec = field._generate_entity_type("geometry.area", view_methods={}, settings=None, other=1)
    assert spec == {
        "name": "geometry.area", "description": "tip", "parametrization_path": "geometry.area", "type": "output",
        "value": None, "ui_name": "Area", "prefix": "≈", "suffix": "m2", "flex": 50, "visible": None,
        "callback_exceptions": [],
    }
    assert list(spec) == ELEMENT_KEYS
    assert spec["callback_exceptions"] is not field._generate_entity_type("x")["callback_exceptions"]
    with pytest.raises(TypeError):
        field._generate_entity_type("a", "b")


# --- evaluation outside a dynamic array ---------------------------------------------------------


@pytest.mark.parametrize(
    ("value", "params", "expected"),
    [
        ("abc", {}, "abc"),
        (3, {}, 3),
        (2.5, {}, 2.5),
        (False, {}, False),
        (None, {}, None),
        (zp.Lookup("group.width"), {"group": {"width": 4}}, 4),
        (zp.Lookup("missing"), {}, None),                     # silently None: no record, no warning
        (zp.FunctionLookup(lambda a, b: a * b, zp.Lookup("w"), 3), {"w": 2}, 6),
        (zp.IsEqual(zp.Lookup("w"), 2), {"w": 2}, True),
        (_returns([1, 2]), {}, [1, 2]),                       # a list passes as it is outside an array
        (zp.RowLookup("w"), {"w": 2}, []),                    # no rows outside an array
    ],
    ids=lambda v: repr(v)[:30],
)
def test_value_outside_a_dynamic_array(value, params, expected):
    with caught() as texts:
        result = generate(zp.OutputField("Out", value=value), params)
    spec = result["parametrization"]
    assert (spec["value"], spec["visible"], spec["callback_exceptions"]) == (expected, True, [])
    assert result["callback_exceptions"] == [] and texts == []
    assert list(result) == ["parametrization", "callback_exceptions"] and list(spec) == ELEMENT_KEYS


def test_operands_get_the_parameter_set_by_keyword():
    params = {"a": 1}
    operator = Spy("x")
    assert value_of(zp.OutputField("Out", value=operator), params) == "x"
    assert operator.calls == [((), {"params": params})]
    assert operator.calls[0][1]["params"] is params


def test_callback_gets_the_four_keywords():
    calls = []
    params = {"a": 1}
    assert value_of(zp.OutputField("Out", value=_returns(5, calls)), params) == 5
    assert calls == [dict(params=params, **ENTITY)]


@pytest.mark.parametrize(
    ("visible", "params"),
    [(False, {}), (zp.Lookup("off"), {"off": False}), (_returns(False), {})],
)
def test_invisible_field_is_not_evaluated(visible, params):
    calls = []
    result = generate(zp.OutputField("Out", value=_returns(5, calls), visible=visible), params)
    assert (result["parametrization"]["value"], result["parametrization"]["visible"]) == (None, False)
    assert calls == []


@pytest.mark.parametrize(
    ("visible", "expected"),
    [(1, None), ("yes", None), ([True], 5), ([0, 1], 5), ([0, False], [None, None]), ([], [])],
)
def test_value_needs_the_visibility_true_itself(monkeypatch, visible, expected):
    # Only the object True, or a list with a truthy item, lets the value be computed.
    monkeypatch.setattr(zp.Field, "_handle_visible_constraint", classmethod(lambda cls, *a, **k: (visible, None)))
    assert value_of(zp.OutputField("Out", value=5)) == expected


def test_failed_visibility_gives_none_and_its_record(caplog):
    calls = []
    field = zp.OutputField("Out", value=_returns(5, calls), visible=_raises(UserError("hidden")))
    result = generate(field, name="g.out")
    spec = result["parametrization"]
    assert (spec["value"], spec["visible"]) == (None, None)
    assert spec["callback_exceptions"] == [{"origin": "visible", "message": "hidden"}]
    assert result["callback_exceptions"] == [{"label": "Out", "parametrization_path": "g.out", "message": "hidden"}]
    assert calls == []


@pytest.mark.parametrize(
    ("error", "message"), [(UserError("x"), "x"), (ValueError("boom"), None), (TypeError("t"), None)],
)
def test_failing_value_gives_a_record_and_a_log_entry(caplog, error, message):
    caplog.set_level(logging.ERROR, logger="zelvan.parametrization")
    result = generate(zp.OutputField("Out", value=_raises(error)), name="g.out")
    spec = result["parametrization"]
    assert spec["value"] is None and spec["visible"] is True
    assert spec["callback_exceptions"] == [{"origin": "value", "message": message}]
    assert result["callback_exceptions"] == [{"label": "Out", "parametrization_path": "g.out", "message": message}]
    [entry] = caplog.records
    assert (entry.name, entry.levelno, entry.getMessage()) == ("zelvan.parametrization", logging.ERROR, "")
    assert entry.exc_info[1] is error


def test_missing_parameter_is_silent(caplog):
    with caught() as texts:
        result = generate(zp.OutputField("Out", value=_raises(_ParamNotFoundError("a.b"))))
    assert result["parametrization"]["value"] is None
    assert result["parametrization"]["callback_exceptions"] == [] and result["callback_exceptions"] == []
    assert caplog.records == [] and texts == []


def test_not_implemented_error_propagates():
    error = NotImplementedError("later")
    with pytest.raises(NotImplementedError) as got:
        generate(zp.OutputField("Out", value=_raises(error)))
    assert got.value is error
    with pytest.raises(KeyboardInterrupt):
        generate(zp.OutputField("Out", value=_raises(KeyboardInterrupt())))


@pytest.mark.parametrize(
    "value",
    [[1, 2], (1,), {"a": 1}, FloatSub(1.0), MyStr("a"), np.float64(1.0), np.int64(1),
     zp.DynamicArrayConstraint("rows", zp.Lookup("$row.a"))],
    ids=lambda v: type(v).__name__,
)
def test_unsupported_value_kinds(value):
    with pytest.raises(NotImplementedError):
        generate(zp.OutputField("Out", value=value))
    assert value_of(zp.OutputField("Out", value=value, visible=False)) is None


def test_handlers_are_looked_up_at_call_time(monkeypatch):
    calls, logged = [], []

    class Logger:
        def exception(self, message, **kwargs):
            logged.append((message, kwargs))

    def handler(cls, *args, **kwargs):
        calls.append((cls, args, kwargs))
        return True, None

    monkeypatch.setattr(zp, "logger", Logger())
    monkeypatch.setattr(zp.Field, "_handle_visible_constraint", classmethod(handler))
    error = ValueError("boom")
    field = zp.OutputField("Out", value=_raises(error), visible="declared")
    generate(field, {"p": 1}, dynamic_array_name=None)
    assert calls == [(zp.Field, ("declared", {"p": 1}, None), ENTITY)]
    assert logged == [("", {"exc_info": error})]


# --- evaluation inside a dynamic array ----------------------------------------------------------

ROWS = {"rows": [{"a": 1, "show": True}, {"a": 2, "show": False}], "x": 9}


@pytest.mark.parametrize(
    ("value", "visible", "expected"),
    [
        (3, zp.RowLookup("show"), [3, 3]),                          # hidden rows keep their computed values
        (3, True, [3, 3]),
        (zp.RowLookup("a"), True, [1, 2]),
        (zp.RowLookup("b"), True, [None, None]),                    # a row without the key: no record
        (zp.Lookup("x"), True, [9, 9]),
        (zp.Lookup("missing"), True, [None, None]),
        (_returns([5, 6]), True, [5, 6]),
        (_returns(MyList([5, 6])), True, MyList([5, 6])),
        (_returns(None), True, [None, None]),
    ],
    ids=lambda v: repr(v)[:30],
)
def test_value_inside_a_dynamic_array(value, visible, expected):
    with caught() as texts:
        result = generate(zp.OutputField("Out", value=value, visible=visible), ROWS, dynamic_array_name="rows")
    assert result["parametrization"]["value"] == expected
    assert result["parametrization"]["callback_exceptions"] == [] and result["callback_exceptions"] == []
    assert texts == []


def test_a_value_that_is_not_a_list_is_shared_by_the_rows():
    pair = (1, 2)
    value = value_of(zp.OutputField("Out", value=_returns(pair)), ROWS, dynamic_array_name="rows")
    assert value == [pair, pair] and value[0] is pair and value[1] is pair


def test_all_rows_hidden_skips_the_value():
    calls = []
    params = {"rows": [{"show": False}, {"show": False}]}
    field = zp.OutputField("Out", value=_returns(5, calls), visible=zp.RowLookup("show"))
    spec = generate(field, params, dynamic_array_name="rows")["parametrization"]
    assert (spec["value"], spec["visible"]) == ([None, None], [False, False])
    assert calls == []


@pytest.mark.parametrize("rows", [[], None])
def test_no_rows(rows):
    calls = []
    spec = generate(zp.OutputField("Out", value=_returns(5, calls)), {"rows": rows},
                    dynamic_array_name="rows")["parametrization"]
    assert (spec["value"], spec["visible"]) == ([], [])
    assert calls == []


@pytest.mark.parametrize("returned", [[1, 2, 3], [1]])
def test_wrong_number_of_rows_warns_and_is_ignored(returned):
    with caught() as texts:
        value = value_of(zp.OutputField("Total Out", value=_returns(returned)), ROWS, dynamic_array_name="rows")
    assert value == [None, None]
    assert texts == [ROWS_MESSAGE.format("Total Out")]


def test_failure_inside_a_dynamic_array_keeps_its_record_local(caplog):
    result = generate(zp.OutputField("Out", value=_raises(UserError("x"))), ROWS, dynamic_array_name="rows")
    spec = result["parametrization"]
    assert spec["value"] == [None, None]
    assert spec["callback_exceptions"] == [{"origin": "value", "message": "x"}]
    # Unlike the number field, the output field summarises its records inside an array too (the array reads
    # only the element's own list).
    assert result["callback_exceptions"] == [{"label": "Out", "parametrization_path": "result", "message": "x"}]


# --- _handle_value directly ---------------------------------------------------------------------


def test_handle_value_reads_the_rows_unguarded():
    field = zp.OutputField("Out", value=3)
    with pytest.raises(_ParamNotFoundError):
        field._handle_value({}, "rows", **ENTITY)
    with pytest.raises(TypeError) as expected:
        len(None)
    with pytest.raises(TypeError) as got:
        field._handle_value({"rows": None}, "rows", **ENTITY)
    assert str(got.value) == str(expected.value)


def test_handle_value_returns_the_pair():
    field = zp.OutputField("Out", value=_raises(UserError("u")))
    assert field._handle_value({}, **ENTITY) == (None, {"origin": "value", "message": "u"})
    assert zp.OutputField("Out", value="v")._handle_value(ROWS, "rows", **ENTITY) == (["v", "v"], None)
