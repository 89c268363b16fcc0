"""The dynamic array: declaration, row-field checks, definition and evaluation."""

import inspect
import logging

import pytest

import zelvan.parametrization as zp
from zelvan.api_v1 import Entity
from zelvan.errors import UserError

from support.helpers import caught, raising

IDS = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}
ARRAY_KEYS = ["ui_name", "name", "description", "row_label", "parametrization_path", "type", "dynamic", "options",
              "arrayItems", "default", "visible", "callback_exceptions"]
DOTTED = ("Setting 'name' using dot-notation of a field within a dynamic array is not supported. Please fix "
          "field '{}'.")
NOT_ENOUGH = ("There are not enough default values provided for dynamic array `{}`. Default values: {}, minimum "
              "length {}.")
TOO_MANY = ("There are too many default values provided for dynamic array `{}`. Default values: {}, maximum "
            "length {}.")
ACTION = "Action buttons are not allowed in a dynamic array. Please remove field '{}'."


def ok(**kwargs):
    return True


def layers(**kwargs):
    """An array with two row fields."""
    array = zp.DynamicArray("Layers", **kwargs)
    array.depth = zp.NumberField("Depth")
    array.material = zp.OptionField("Material", options=["concrete", "steel"])
    return array


# Declaration

def test_signature_and_class():
    params = inspect.signature(zp.DynamicArray).parameters
    assert list(params) == ["ui_name", "min", "max", "copylast", "visible", "default", "name", "description",
                            "row_label"]
    assert [p.name for p in params.values() if p.kind is p.KEYWORD_ONLY] == ["name", "description", "row_label"]
    assert params["visible"].default is True
    assert params["min"].annotation == "Union[int, Lookup, FunctionLookup, Callable]"
    assert params["default"].annotation == "list[dict]"
    assert zp.DynamicArray.__bases__ == (zp._AttrGroup,)
    assert not issubclass(zp.DynamicArray, zp.Field)
    assert vars(zp.DynamicArray)["_type"] == "DynamicArray"
    assert zp.DynamicArray.__init__.__doc__ is None
    assert "zln.DynamicArray" in zp.DynamicArray.__doc__


def test_constructor_stores_its_settings_in_order():
    visible = zp.Lookup("show")
    array = zp.DynamicArray("Layers", 1, 3, False, visible, None, name="rows", description="d", row_label="Row")
    assert list(array._attrs) == ["_ui_name", "_name", "_description", "_min", "_max", "_copylast", "_visible",
                                  "_default", "_row_label"]
    assert (array._ui_name, array._name, array._description, array._min, array._max, array._copylast) == (
        "Layers", "rows", "d", 1, 3, False)
    assert array._visible is visible and array._default == [] and array._row_label == "Row"


@pytest.mark.parametrize("default", [None, [], ()])
def test_empty_default_gives_an_empty_list(default):
    assert zp.DynamicArray("Layers", default=default)._generate_entity_type("layers")["default"] == []


def test_default_rows_are_serialised_in_order():
    rows = [{"depth": 2, "owner": Entity(12, workspace_id=3)}, {"depth": 4, "owner": None}]
    array = zp.DynamicArray("Layers", default=rows)
    assert array._default == [{"depth": 2, "owner": 12}, {"depth": 4, "owner": None}]
    spec = array._generate_entity_type("layers")
    assert spec["default"] is array._default


def test_default_rows_go_through_the_module_serialiser_looked_up_at_call_time(monkeypatch):
    seen = []
    monkeypatch.setattr(zp, "_serialize_params", lambda row: seen.append(row) or {"row": len(seen)})
    rows = [{"a": 1}, {"a": 2}]
    assert zp.DynamicArray("Layers", default=rows)._default == [{"row": 1}, {"row": 2}]
    assert seen == rows


@pytest.mark.parametrize("default", [[None], [1]])
def test_a_row_the_serialiser_cannot_walk_fails_the_constructor(default):
    with pytest.raises((TypeError, AttributeError)):
        zp.DynamicArray("Layers", default=default)


def test_a_truthy_default_that_is_not_iterable_fails():
    with pytest.raises(TypeError):
        zp.DynamicArray("Layers", default=5)


@pytest.mark.parametrize("kwargs, error, message", [
    ({"row_label": "x" * 30, "description": "x" * 200}, None, None),
    ({"row_label": "x" * 31}, ValueError,
     "The 'row_label' in DynamicArray 'Layers' exceeds the maximum number of characters (31 / 30)"),
    ({"description": "x" * 201}, ValueError,
     "The 'description' in DynamicArray 'Layers' exceeds the maximum number of characters (201 / 200)"),
    # The row label is checked first.
    ({"row_label": "x" * 40, "description": "x" * 201}, ValueError,
     "The 'row_label' in DynamicArray 'Layers' exceeds the maximum number of characters (40 / 30)"),
])
def test_length_limits(kwargs, error, message):
    if error is None:
        zp.DynamicArray("Layers", **kwargs)
        return
    with pytest.raises(error) as failure:
        zp.DynamicArray("Layers", **kwargs)
    assert str(failure.value) == message


@pytest.mark.parametrize("kwargs", [{"row_label": 5}, {"description": 5}])
def test_a_limited_text_without_a_length_gives_the_interpreters_error(kwargs):
    with pytest.raises(TypeError):
        zp.DynamicArray("Layers", **kwargs)


def bad_min(a):
    return a


def bad_visible():
    return True


@pytest.mark.parametrize("kwargs, culprit", [
    ({"visible": ok, "min": bad_min}, "bad_min"),
    ({"min": ok, "max": bad_min}, "bad_min"),
    ({"visible": bad_visible, "min": bad_min}, "bad_visible"),
])
def test_callbacks_need_catch_all_keywords(kwargs, culprit):
    with pytest.raises(TypeError) as failure:
        zp.DynamicArray("Layers", **kwargs)
    assert str(failure.value) == (f"Signature of callback function '{culprit}' in field 'Layers' should be of "
                                  "format func(..., **kwargs)")


def test_plain_values_are_not_inspected():
    array = zp.DynamicArray("Layers", min=4, max=2, visible=True)
    assert (array._min, array._max) == (4, 2)


# Definition

def test_definition_keys_and_row_fields():
    array = layers(copylast=None, row_label="Layer", description="Soil")
    spec = array._generate_entity_type("section.layers")
    assert list(spec) == ARRAY_KEYS
    assert spec["name"] == spec["parametrization_path"] == "section.layers"
    assert (spec["ui_name"], spec["description"], spec["row_label"], spec["type"], spec["dynamic"]) == (
        "Layers", "Soil", "Layer", "DynamicArray", True)
    assert spec["options"] == {} and spec["visible"] is None and spec["callback_exceptions"] == []
    # Row fields get their bare attribute names, in assignment order.
    assert spec["arrayItems"] == [zp.NumberField("Depth")._generate_entity_type("depth"),
                                  zp.OptionField("Material", options=["concrete", "steel"])
                                  ._generate_entity_type("material")]


@pytest.mark.parametrize("copylast, options", [(None, {}), (False, {"copylast": False}), (True, {"copylast": True})])
def test_copylast(copylast, options):
    assert zp.DynamicArray("Layers", copylast=copylast)._generate_entity_type("layers")["options"] == options


def test_own_name_overrides_the_path_in_name_only():
    spec = zp.DynamicArray("Layers", name="rows")._generate_entity_type("layers")
    assert (spec["name"], spec["parametrization_path"]) == ("rows", "layers")


def test_no_row_fields_and_private_attributes(recwarn):
    array = zp.DynamicArray("Layers")
    array._extra = zp.NumberField("Hidden")
    assert array._generate_entity_type("layers")["arrayItems"] == []
    assert not recwarn.list


def test_view_methods_and_settings_are_passed_to_the_row_fields():
    seen = []

    class Spy:
        def _generate_entity_type(self, name, **kwargs):
            seen.append((name, kwargs))
            return {"name": name}

    array = zp.DynamicArray("Layers")
    array.spy = Spy()
    assert array._generate_entity_type("g.layers", view_methods="vm", settings="st")["arrayItems"] == [
        {"name": "spy"}]
    assert seen == [("spy", {"view_methods": "vm", "settings": "st"})]
    with pytest.raises(TypeError):
        array._generate_entity_type("layers", other=1)


REFUSED = [
    (lambda: zp.ActionButton("Run", "run"), ACTION),
    (lambda: zp.DownloadButton("Export", "export"), ACTION),
    (lambda: zp.OptimizationButton("Optimise", "optimise"), ACTION),
    (lambda: zp.SetParamsButton("Set", "set_params"), ACTION),
    (lambda: zp.Chat("Assistant", "call"), ACTION),
    (lambda: zp.HiddenField("Hidden"), "A HiddenField is not allowed in a dynamic array. Please remove field '{}'."),
    (lambda: zp.Text("Hello"), "A Text is not allowed in a dynamic array. Please remove field '{}'."),
    (lambda: zp.ChildEntityManager("Child"),
     "A ChildEntityManager is not allowed in a dynamic array. Please remove field '{}'."),
    (lambda: zp.Image("image.png"), "An Image is not allowed in a dynamic array. Please remove field '{}'."),
]


@pytest.mark.parametrize("make, message", REFUSED, ids=["ActionButton", "DownloadButton", "OptimizationButton",
                                                          "SetParamsButton", "Chat", "HiddenField", "Text",
                                                          "ChildEntityManager", "Image"])
def test_refused_row_fields(make, message):
    array = layers()
    array.hidden = make()
    array.after = zp.NumberField("After")
    for method, args in [("_generate_entity_type", ("section.layers",)),
                         ("_generate", ("section.layers", {"section": {"layers": []}}))]:
        with pytest.raises(ValueError) as failure:
            getattr(array, method)(*args, **(IDS if method == "_generate" else {}))
        assert str(failure.value) == message.format("section.layers.hidden")


@pytest.mark.parametrize("name, refused", [("a.b", True), ("plain", False), ("", False), (None, False)])
def test_dotted_row_field_names(name, refused):
    array = zp.DynamicArray("Layers")
    array.depth = zp.NumberField("Depth", name=name)
    if refused:
        with pytest.raises(ValueError) as failure:
            array._generate_entity_type("layers")
        assert str(failure.value) == DOTTED.format("layers.depth")
    else:
        assert array._generate_entity_type("layers")["arrayItems"][0]["name"] == (name or "depth")


def test_row_fields_without_a_name_attribute_and_nested_arrays_pass_the_definition():
    array = zp.DynamicArray("Layers")
    array.br = zp.LineBreak()
    array.out = zp.OutputField("Out")
    array.inner = layers()
    items = array._generate_entity_type("layers")["arrayItems"]
    assert [item["type"] for item in items] == [zp.LineBreak()._generate_entity_type("br")["type"],
                                                zp.OutputField("Out")._generate_entity_type("out")["type"],
                                                "DynamicArray"]


# Evaluation

def test_evaluation_of_a_plain_array(recwarn):
    array = layers(min=2, max=4, copylast=True, default=[{"depth": 1}, {"depth": 2}, {"depth": 3}])
    params = {"section": {"layers": [{"depth": 1, "material": "steel"}]}}
    result = array._generate("section.layers", params, **IDS)
    spec = result["parametrization"]
    assert list(spec) == ARRAY_KEYS
    assert list(spec["options"].items()) == [("copylast", True), ("min", 2), ("max", 4)]
    assert spec["visible"] is True and spec["callback_exceptions"] == [] and result["callback_exceptions"] == []
    assert [item["name"] for item in spec["arrayItems"]] == ["depth", "material"]
    assert spec["arrayItems"][0]["visible"] == [True]
    assert not recwarn.list


def test_row_fields_get_the_key_of_the_rows():
    seen = []

    class Spy:
        def _generate_entity_type(self, name, **kwargs):
            return {"name": name}

        def _generate(self, name, params, **kwargs):
            seen.append((name, kwargs))
            return {"parametrization": {"name": name}}

    for kwargs, key in [({}, "section.layers"), ({"name": "rows"}, "rows")]:
        seen.clear()
        array = zp.DynamicArray("Layers", **kwargs)
        array.spy = Spy()
        result = array._generate("section.layers", {}, **IDS)
        assert seen == [("spy", dict(dynamic_array_name=key, **IDS))]
        assert result["parametrization"]["arrayItems"] == [{"name": "spy"}]
        assert result["parametrization"]["callback_exceptions"] == []


@pytest.mark.parametrize("minimum, maximum, rows, expected", [
    (2, 4, 3, []),
    (2, 4, 1, [NOT_ENOUGH.format("Layers", 1, 2)]),
    (2, 4, 5, [TOO_MANY.format("Layers", 5, 4)]),
    (2, None, 0, []),
    (None, 0, 0, []),
    (2.0, 0.5, 1, [NOT_ENOUGH.format("Layers", 1, 2.0), TOO_MANY.format("Layers", 1, 0.5)]),
])
def test_bounds_and_default_warnings(minimum, maximum, rows, expected):
    array = layers(min=minimum, max=maximum, default=[{"depth": i} for i in range(rows)])
    with caught() as texts:
        options = array._generate("layers", {"layers": []}, **IDS)["parametrization"]["options"]
    assert texts == expected
    assert options == {key: value for key, value in [("min", minimum), ("max", maximum)] if value is not None}
    for key in ("min", "max"):
        if key in options:
            assert type(options[key]) is type(minimum if key == "min" else maximum)


def test_bounds_from_lookups_and_callbacks():
    array = zp.DynamicArray("Layers", min=zp.Lookup("low"), max=lambda **kwargs: kwargs["params"]["high"])
    result = array._generate("layers", {"low": 1, "high": 9, "layers": []}, **IDS)
    assert result["parametrization"]["options"] == {"min": 1, "max": 9}


@pytest.mark.parametrize("error, message", [(UserError("too few"), "too few"), (RuntimeError("boom"), None)])
def test_failing_bound_and_visibility_callbacks_are_recorded(error, message, caplog):
    array = zp.DynamicArray("Layers", min=raising(error), max=3, visible=raising(error))
    with caplog.at_level(logging.ERROR):
        result = array._generate("g.layers", {"g": {"layers": []}}, **IDS)
    spec = result["parametrization"]
    assert spec["options"] == {"max": 3} and spec["visible"] is None
    assert spec["callback_exceptions"] == [{"origin": "min", "message": message},
                                           {"origin": "visible", "message": message}]
    assert result["callback_exceptions"] == [{"label": "Layers", "parametrization_path": "g.layers",
                                              "message": message}] * 2
    assert len([r for r in caplog.records if r.exc_info]) == 2


def test_row_field_records_are_relabelled():
    array = zp.DynamicArray("Layers")
    array.depth = zp.NumberField("Depth", visible=raising(UserError("no depth")))
    result = array._generate("s.layers", {"s": {"layers": [{}]}}, **IDS)
    spec = result["parametrization"]
    assert spec["arrayItems"][0]["callback_exceptions"] == [{"origin": "visible", "message": "no depth"}]
    relabelled = {"label": "Layers", "parametrization_path": "s.layers", "message": "no depth"}
    assert spec["callback_exceptions"] == [relabelled]
    assert result["callback_exceptions"] == [relabelled]


def test_visibility_of_the_array_is_never_per_row():
    array = layers(visible=zp.Lookup("show"))
    assert array._generate("layers", {"show": False, "layers": [{}, {}]}, **IDS)["parametrization"]["visible"] is False


@pytest.mark.parametrize("row_field", [lambda: layers(), lambda: zp.Section("Inner")])
def test_nesting_fails_at_evaluation(row_field):
    array = zp.DynamicArray("Layers")
    array.inner = row_field()
    with pytest.raises(TypeError, match="dynamic_array_name"):
        array._generate("layers", {"layers": []}, **IDS)


def test_generate_accepts_no_dynamic_array_name():
    with pytest.raises(TypeError):
        layers()._generate("layers", {}, dynamic_array_name="x", **IDS)


def test_a_bound_that_does_not_compare_propagates():
    array = zp.DynamicArray("Layers", min="two", default=[{"a": 1}])
    with pytest.raises(TypeError):
        array._generate("layers", {}, **IDS)


def test_bound_handlers():
    array = zp.DynamicArray("Layers", min=1, max=zp.Lookup("high"))
    params = {"high": 5}
    assert array._handle_min_constraint(params, **IDS) == (1, None)
    assert array._handle_max_constraint(params, **IDS) == (5, None)
    assert array._handle_min_max_constraint(params, origin="max", **IDS) == (5, None)
    with pytest.raises(ValueError) as failure:
        array._handle_min_max_constraint(params, origin="low", **IDS)
    assert str(failure.value) == "'origin' should be 'min' or 'max'"
    signature = inspect.signature(zp.DynamicArray._handle_min_max_constraint)
    assert signature.return_annotation == "tuple[Optional[float], Optional[dict]]"
    assert all(p.kind is p.KEYWORD_ONLY for p in list(signature.parameters.values())[2:])


def test_generate_leaves_the_array_unchanged():
    array = layers(min=1, default=[{"depth": 1}])
    before = dict(array._attrs)
    first = array._generate("layers", {"layers": []}, **IDS)
    second = array._generate("layers", {"layers": []}, **IDS)
    assert first == second and first["parametrization"] is not second["parametrization"]
    assert dict(array._attrs) == before


def test_inside_a_parametrization_and_a_section():
    class P(zp.Parametrization):
        section = zp.Section("Soil")
        section.layers = zp.DynamicArray("Layers", min=1)
        section.layers.depth = zp.NumberField("Depth", visible=zp.DynamicArrayConstraint(
            "section.layers", zp.IsTrue(zp.Lookup("$row.show"))))

    elements, records = P()._generate({"section": {"layers": [{"show": True}, {"show": False}]}}, **IDS)
    assert records == []
    [array] = elements[0]["content"]
    assert array["type"] == "DynamicArray"
    assert array["parametrization_path"] == "section.layers" and array["options"] == {"min": 1}
    assert array["arrayItems"][0]["visible"] == [True, False]


def test_constructor_reaches_the_attribute_group_through_super():
    # A class placed between DynamicArray and _AttrGroup in a subclass's MRO is not skipped.
    calls = []

    class Tracking(zp._AttrGroup):
        def __init__(self):
            calls.append("tracking")
            super().__init__()

    class Array(zp.DynamicArray, Tracking):
        pass

    array = Array("Rows", min=1)
    assert calls == ["tracking"]
    assert list(array._attrs)[:2] == ["_ui_name", "_name"]
