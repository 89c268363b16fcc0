"""Visibility evaluation of elements and the standard evaluation of a field (`_default_generate`)."""

import logging
import warnings

import pytest

import zelvan.parametrization as zp
from zelvan.errors import UserError, _ParamNotFoundError

from support.helpers import case_id, caught, raising

ENTITY = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}

NOT_A_BOOL = ("Operand '{}' that is used to set visibility of an input field does not evaluate to a boolean, "
              "please check your logic. Visibility will be set to True.")
NOT_BOOLS = ("Operand '{}' that is used to set visibility of an input field does not evaluate to a list of "
             "booleans, please check your logic. Visibility will be set to True.")
MISSING = ("Operand 'Lookup({})' that is used to set visibility of an input field points to a target which cannot "
           "be found in the parametrization, please check your logic. Visibility will be set to True.")
OUTSIDE = ("Operand {} is used on a field which is not part of a dynamic array. Constraint is ignored and "
           "visibility will be set to True.")
CALLBACK_ROWS = ("Callback function '{}' used to set the visibility of a field within a dynamic array does not "
                 "evaluate to the correct amount of rows. Constraint is ignored and will be set to True for each "
                 "row.")
OPERAND_ROWS = ("Operand {} that is used to set the visibility of a field within a dynamic array does not "
                "evaluate to the correct amount of rows. Constraint is ignored and will be set to True for each "
                "row.")

PARAMS = {
    "flag": True,
    "off": False,
    "one": 1,
    "group": {"count": 3},
    "layers": [{"show": True}, {"show": False}, {"show": True}],
    "pair": [{"show": True}, {"show": True}],
    "empty": [],
    "nothing": None,
    "number": 5,
}


def handle(constraint, params=PARAMS, dynamic_array_name=None, cls=zp.Field):
    return cls._handle_visible_constraint(constraint, params, dynamic_array_name, **ENTITY)


def _returns(value, name="callback"):
    def callback(**kwargs):
        return value

    callback.__name__ = name
    return callback


class Plain(zp.Field):
    _type = "plain"

    def _generate_entity_type(self, name, *, view_methods=None, settings=None):
        return {"type": self._type, "name": name, "visible": None, "ui_name": self._ui_name,
                "callback_exceptions": [], "flex": self._flex}

    def _generate(self, name, params, *, entity_id, entity_name, workspace_id, dynamic_array_name=None):
        return self._default_generate(name, params, entity_id=entity_id, entity_name=entity_name,
                                      workspace_id=workspace_id, dynamic_array_name=dynamic_array_name)


# --------------------------------------------------------------------------- #
# One value outside a dynamic array                                           #
# --------------------------------------------------------------------------- #

bad_keywords = _returns(True)
bad_keywords.__name__ = "bad_keywords"


@pytest.mark.parametrize(
    ("declaration", "expected", "warning"),
    [
        (True, True, None),
        (False, False, None),
        (zp.Lookup("flag"), True, None),
        (zp.Lookup("off"), False, None),
        (zp.Lookup("group.count"), True, NOT_A_BOOL.format("Lookup('group.count')")),
        (zp.Lookup("one"), True, NOT_A_BOOL.format("Lookup('one')")),
        (zp.Lookup("group.missing"), True, MISSING.format("group.missing")),
        (zp.RowLookup("show"), True, OUTSIDE.format("RowLookup('show')")),
        (zp.IsEqual(zp.Lookup("one"), 1), True, None),
        (zp.Not(zp.Lookup("flag")), False, None),
        (zp.IsTrue(zp.Lookup("group.missing")), True, MISSING.format("group.missing")),
        (_returns(False), False, None),
        (_returns(None), True, "callback-not-a-bool"),
        (_returns(1), True, "callback-not-a-bool"),
        (_returns("yes"), True, "callback-not-a-bool"),
        (_returns((True,)), True, "callback-not-a-bool"),
        (_returns([True, 1]), [True, True], "callback-not-bools"),
        (_returns([None]), [True], "callback-not-bools"),
        (_returns([]), [], None),
        (_returns([True, False]), [True, False], None),
        (raising(TypeError("boom")), True, "callback-not-a-bool"),
        (raising(_ParamNotFoundError("a.b")), True, MISSING.format("a.b")),
        (lambda params: True, True, "callback-not-a-bool"),   # refuses the entity keywords
    ],
    ids=case_id,
)
def test_outside_dynamic_array(declaration, expected, warning):
    with caught() as texts:
        value, record = handle(declaration)
    assert value == expected and type(value) is type(expected)
    assert record is None
    if warning == "callback-not-a-bool":
        warning = NOT_A_BOOL.format(declaration)
    elif warning == "callback-not-bools":
        warning = NOT_BOOLS.format(declaration)
    assert texts == ([warning] if warning else [])


def test_dynamic_array_constraint_outside_dynamic_array():
    constraint = zp.DynamicArrayConstraint("layers", zp.IsTrue(zp.Lookup("$row.show")))
    with caught() as texts:
        assert handle(constraint) == (True, None)
    assert texts == [OUTSIDE.format(constraint)]


def test_a_valid_list_comes_back_unchanged():
    result = [True, False]
    assert handle(_returns(result))[0] is result


def test_callback_receives_the_four_keywords_only():
    seen = []

    def callback(*args, **kwargs):
        seen.append((args, kwargs))
        return True

    params = dict(PARAMS)
    assert handle(callback, params) == (True, None)
    assert seen == [((), {"params": params, **ENTITY})]
    assert seen[0][1]["params"] is params


def test_operand_receives_the_parameter_set_itself():
    seen = []

    class Spy(zp.Lookup):
        def _evaluate(self, params):
            seen.append(params)
            return True

    params = dict(PARAMS)
    assert handle(Spy("flag"), params) == (True, None)
    assert seen[0] is params


# --------------------------------------------------------------------------- #
# One value per row inside a dynamic array                                    #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("declaration", [True, False])
def test_bool_repeated_per_row(declaration):
    assert handle(declaration, dynamic_array_name="layers") == ([declaration] * 3, None)


@pytest.mark.parametrize("array", ["nothing", "empty"])
@pytest.mark.parametrize(
    "declaration", [True, False, zp.RowLookup("show"), zp.Lookup("flag"), _returns([])], ids=case_id)
def test_no_rows_gives_an_empty_list(array, declaration):
    with caught() as texts:
        value, record = handle(declaration, dynamic_array_name=array)
    assert (value, record, texts) == ([], None, [])


def test_no_rows_does_not_call_the_callback():
    calls = []
    assert handle(lambda **kwargs: calls.append(kwargs), dynamic_array_name="nothing") == ([], None)
    assert calls == []


def test_row_lookup_is_evaluated_against_each_row():
    seen = []

    class Spy(zp.RowLookup):
        def _evaluate(self, row_params):
            seen.append(row_params)
            return super()._evaluate(row_params)

    assert handle(Spy("show"), dynamic_array_name="layers") == ([True, False, True], None)
    assert len(seen) == 3 and all(a is b for a, b in zip(seen, PARAMS["layers"]))


def test_row_lookup_sanitises_each_row():
    params = {"rows": [{"show": True}, {"show": 1}, {}]}
    with caught() as texts:
        assert handle(zp.RowLookup("show"), params, "rows") == ([True, True, True], None)
    assert texts == [NOT_A_BOOL.format("RowLookup('show')"), MISSING.format("show")]


def test_dynamic_array_constraint_per_row():
    constraint = zp.DynamicArrayConstraint("layers", zp.IsTrue(zp.Lookup("$row.show")))
    assert handle(constraint, dynamic_array_name="layers") == ([True, False, True], None)


def test_nested_dynamic_array_key():
    params = {"tab": {"layers": [{"show": False}]}}
    assert handle(zp.RowLookup("show"), params, "tab.layers") == ([False], None)


def test_list_of_the_right_length_passes():
    assert handle(_returns([False, True, False]), dynamic_array_name="layers") == ([False, True, False], None)


def test_callback_with_the_wrong_number_of_rows():
    callback = _returns([True, False], name="two_rows")
    with caught() as texts:
        assert handle(callback, dynamic_array_name="layers") == ([True] * 3, None)
    assert texts == [CALLBACK_ROWS.format("two_rows")]
    assert texts[0].startswith("Callback function 'two_rows'")


def test_operand_with_the_wrong_number_of_rows():
    constraint = zp.DynamicArrayConstraint("pair", zp.IsTrue(zp.Lookup("$row.show")))
    with caught() as texts:
        assert handle(constraint, dynamic_array_name="layers") == ([True] * 3, None)
    assert texts == [OPERAND_ROWS.format(repr(constraint))]
    assert texts[0].startswith("Operand DynamicArrayConstraint(")


def test_lookup_that_evaluates_to_a_single_bool_inside_a_dynamic_array():
    assert handle(zp.Lookup("off"), dynamic_array_name="layers") == ([False] * 3, None)


# --------------------------------------------------------------------------- #
# Failures that become a record                                               #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(
    ("declaration", "dynamic_array_name", "exc_type", "message"),
    [
        (raising(UserError("Fill in the depth first")), None, UserError, "Fill in the depth first"),
        (raising(UserError("In a row")), "layers", UserError, "In a row"),
        (raising(ValueError("internal")), None, ValueError, None),
        (raising(KeyError("k")), None, KeyError, None),
        (None, None, AttributeError, None),
        (3, None, AttributeError, None),
        ("flag", None, AttributeError, None),
        (True, "missing_array", _ParamNotFoundError, None),
        (True, "number", TypeError, None),
        (zp.RowLookup("show"), "number", TypeError, None),
    ],
    ids=case_id,
)
def test_failure_gives_a_record_and_a_log_entry(caplog, declaration, dynamic_array_name, exc_type, message):
    caplog.set_level(logging.ERROR, logger="zelvan.parametrization")
    value, record = handle(declaration, dynamic_array_name=dynamic_array_name)
    assert value is None
    assert record == {"origin": "visible", "message": message}
    assert list(record) == ["origin", "message"]
    [entry] = caplog.records
    assert entry.name == "zelvan.parametrization" and entry.levelno == logging.ERROR
    assert entry.getMessage() == ""
    assert isinstance(entry.exc_info[1], exc_type)
    assert entry.exc_info[2] is entry.exc_info[1].__traceback__


def test_logger_is_looked_up_at_call_time(monkeypatch):
    calls = []

    class FakeLogger:
        def exception(self, *args, **kwargs):
            calls.append((args, kwargs))

    error = UserError("bad")
    monkeypatch.setattr(zp, "logger", FakeLogger())
    assert handle(raising(error)) == (None, {"origin": "visible", "message": "bad"})
    assert calls == [(("",), {"exc_info": error})]


def test_user_error_subclass_and_text():
    class Specific(UserError):
        def __str__(self):
            return "specific text"

    assert handle(raising(Specific()))[1] == {"origin": "visible", "message": "specific text"}


def test_exceptions_outside_exception_propagate():
    with pytest.raises(KeyboardInterrupt):
        handle(raising(KeyboardInterrupt()))


def test_warning_turned_into_an_error_is_caught_by_the_handler(caplog):
    caplog.set_level(logging.ERROR, logger="zelvan.parametrization")
    original = TypeError("wrong")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        value, record = handle(raising(original))
        with pytest.raises(UserWarning) as info:
            zp.Field._get_valid_visible_evaluation(raising(original), PARAMS, **ENTITY)
    assert (value, record) == (None, {"origin": "visible", "message": None})
    # Raised while the TypeError is handled, as in an except block.
    assert info.value.__context__ is original
    assert caplog.records[0].exc_info[1].__context__ is original


# --------------------------------------------------------------------------- #
# Each step reaches the next through the class                                #
# --------------------------------------------------------------------------- #


def test_steps_dispatch_through_the_class():
    calls = []

    class Custom(zp.Field):
        @classmethod
        def _get_visibility(cls, visible, params, dynamic_array_name, **kwargs):
            calls.append(("visibility", visible, dynamic_array_name, kwargs))
            return super()._get_visibility(visible, params, dynamic_array_name, **kwargs)

        @staticmethod
        def _get_valid_visible_evaluation(operand, params, **kwargs):
            calls.append(("evaluation", operand, kwargs))
            return False

    assert handle("anything", cls=Custom) == (False, None)
    assert handle(zp.RowLookup("show"), dynamic_array_name="pair", cls=Custom) == ([False, False], None)
    assert calls[0] == ("visibility", "anything", None, ENTITY)
    assert calls[1] == ("evaluation", "anything", ENTITY)
    assert [c[0] for c in calls[2:]] == ["visibility", "evaluation", "evaluation"]


def test_bool_shortcut_skips_evaluation():
    assert zp.Field._get_valid_visible_evaluation(True, None, **ENTITY) is True
    assert zp.Field._get_visibility(False, None, None, **ENTITY) is False


def test_parameter_set_is_not_changed():
    params = {"layers": [{"show": True}], "flag": True}
    snapshot = repr(params)
    constraint = zp.DynamicArrayConstraint("layers", zp.IsTrue(zp.Lookup("$row.show")))
    for declaration in (constraint, zp.RowLookup("show"), zp.Lookup("flag")):
        handle(declaration, params, "layers")
    assert repr(params) == snapshot


# --------------------------------------------------------------------------- #
# _default_generate                                                           #
# --------------------------------------------------------------------------- #


def generate(field, dynamic_array_name=None, params=PARAMS, name="section.depth"):
    return field._generate(name, params, dynamic_array_name=dynamic_array_name, **ENTITY)


def test_default_generate_success_keeps_key_positions():
    result = generate(Plain(ui_name="Depth", visible=zp.Lookup("flag"), flex=50))
    assert result == {
        "parametrization": {"type": "plain", "name": "section.depth", "visible": True, "ui_name": "Depth",
                            "callback_exceptions": [], "flex": 50},
        "callback_exceptions": [],
    }
    assert list(result) == ["parametrization", "callback_exceptions"]
    assert list(result["parametrization"]) == ["type", "name", "visible", "ui_name", "callback_exceptions", "flex"]


def test_default_generate_inside_dynamic_array():
    result = generate(Plain(ui_name="Depth", visible=zp.RowLookup("show")), "layers", name="depth")
    assert result["parametrization"]["visible"] == [True, False, True]
    assert result["callback_exceptions"] == []


@pytest.mark.parametrize(("exc", "message"), [(UserError("Depth needs a width"), "Depth needs a width"),
                                              (RuntimeError("oops"), None)])
def test_default_generate_failure_outside_dynamic_array(caplog, exc, message):
    caplog.set_level(logging.ERROR, logger="zelvan.parametrization")
    result = generate(Plain(ui_name="Depth", visible=raising(exc)))
    element = result["parametrization"]
    assert element["visible"] is None
    assert element["callback_exceptions"] == [{"origin": "visible", "message": message}]
    assert result["callback_exceptions"] == [
        {"label": "Depth", "parametrization_path": "section.depth", "message": message}]
    assert list(result["callback_exceptions"][0]) == ["label", "parametrization_path", "message"]
    [entry] = caplog.records
    assert entry.exc_info[1] is exc and entry.exc_info[2] is not None


def test_default_generate_failure_inside_dynamic_array():
    result = generate(Plain(ui_name="Depth", visible=raising(UserError("row"))), "layers", name="depth")
    assert result["parametrization"]["visible"] is None
    assert result["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": "row"}]
    assert result["callback_exceptions"] == []


def test_default_generate_builds_fresh_dicts_and_asks_only_for_the_path():
    calls = []

    class Counting(Plain):
        def _generate_entity_type(self, *args, **kwargs):
            calls.append((args, kwargs))
            return super()._generate_entity_type(*args, **kwargs)

    field = Counting(ui_name="x", visible=raising(UserError("e")))
    first, second = generate(field), generate(field)
    assert calls == [(("section.depth",), {})] * 2
    assert first == second
    assert first["parametrization"] is not second["parametrization"]
    assert first["parametrization"]["callback_exceptions"] is not second["parametrization"]["callback_exceptions"]
    assert field._visible is not None and field._ui_name == "x"


def test_default_generate_uses_the_instance_handler_and_its_pair():
    seen = []

    class Custom(Plain):
        def _handle_visible_constraint(self, constraint, params, dynamic_array_name=None, **kwargs):
            seen.append((constraint, params, dynamic_array_name, kwargs))
            return False, {"origin": "visible", "message": "custom"}

    field = Custom(ui_name="Depth", visible="declared")
    result = generate(field, params={"a": 1})
    assert seen == [("declared", {"a": 1}, None, ENTITY)]
    assert result["parametrization"]["visible"] is False
    assert result["callback_exceptions"] == [{"label": "Depth", "parametrization_path": "section.depth",
                                              "message": "custom"}]


def _outcome(make):
    """What unpacking `make()` into two names gives: the first item, or the failure."""
    try:
        first, second = make()
    except Exception as exc:  # noqa: BLE001 - the interpreter's own failure is the reference
        return type(exc), str(exc)
    return "ok", first


@pytest.mark.parametrize(
    "make",
    [lambda: (True, None, 3), lambda: (True,), lambda: 5, lambda: [False, None], lambda: iter([False, {}]),
     lambda: "abc"],
)
def test_default_generate_unpacks_like_python(make):
    class Custom(Plain):
        def _handle_visible_constraint(self, *args, **kwargs):
            return make()

    assert _outcome(lambda: (generate(Custom(ui_name="x"))["parametrization"]["visible"], None)) == _outcome(make)


def test_default_generate_skips_falsy_records():
    class Custom(Plain):
        def _handle_visible_constraint(self, *args, **kwargs):
            return True, {}

    result = generate(Custom(ui_name="x"))
    assert result["parametrization"]["callback_exceptions"] == [] and result["callback_exceptions"] == []


def test_default_generate_lets_element_dict_errors_through():
    class Broken(Plain):
        def _generate_entity_type(self, name, **kwargs):
            raise LookupError("no dict")

    with pytest.raises(LookupError, match="no dict"):
        generate(Broken(ui_name="x"))


def test_default_generate_on_a_container_field():
    class Grid(Plain, zp._AttrGroup):
        def __init__(self, **kwargs):
            zp._AttrGroup.__init__(self)
            Plain.__init__(self, **kwargs)

    result = generate(Grid(ui_name="Grid", visible=raising(UserError("grid"))))
    assert result["callback_exceptions"] == [{"label": "Grid", "parametrization_path": "section.depth",
                                              "message": "grid"}]
