"""The multi-line text input and the static elements: text and image."""

import inspect
import logging
import warnings

import pytest

import zelvan.parametrization as zp
from support.helpers import CLASS_RECORDS
from support.fields import failing, show

IDS = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}
MACHINERY = CLASS_RECORDS | {"__abstractmethods__", "_abc_impl", "__dict__", "__weakref__"}
TEXT_AREA_KEYS = ["name", "description", "parametrization_path", "type", "ui_name", "default", "flex", "visible",
                  "callback_exceptions"]
TEXT_KEYS = ["type", "flex", "visible", "parametrization_path", "value", "callback_exceptions"]
IMAGE_KEYS = ["type", "flex", "visible", "parametrization_path", "callback_exceptions", "path", "align", "caption",
              "max_width"]


def no_kwargs(params):
    return True


# Plain-Python constructors with the same signatures, for the interpreter's own argument errors.
class TextAreaField:
    def __init__(self, ui_name: "str", name: "str" = None, default: "str" = None, visible: "VisibleType" = True,
                 flex: "int" = 100, *, description: "str" = None):
        pass


class Text:
    def __init__(self, value: "str", *, visible: "VisibleType" = True, flex: "int" = 100):
        pass


class Image:
    def __init__(self, path: "str", *, align: "Literal['left', 'center', 'right']" = "center", caption: "str" = None,
                 flex: "int" = 100, max_width: "int" = None, visible: "VisibleType" = True):
        pass


PAIRS = [(zp.TextAreaField, TextAreaField), (zp.Text, Text), (zp.Image, Image)]


# --------------------------------------------------------------------------- #
# Declaration                                                                 #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(("cls", "kind", "documented"), [
    (zp.TextAreaField, "textarea", True), (zp.Text, "text_output", False), (zp.Image, "image_output", False)])
def test_class_declaration(cls, kind, documented):
    assert cls.__bases__ == (zp.Field,)
    assert cls._type == kind
    assert bool(cls.__doc__) is documented
    assert [n for n in vars(cls) if n not in MACHINERY] == ["_type", "__init__", "_generate_entity_type", "_generate"]
    assert cls.__name__ in zp.__all__
    assert cls not in zp._FIELD_TYPE_MAPPING.values()
    assert not hasattr(cls, "_serialize_param") and not hasattr(cls, "_deserialize_param")


def test_text_area_alias():
    assert zp.TextAreaInput is zp.TextAreaField and "TextAreaInput" not in zp.__all__


@pytest.mark.parametrize(("native", "python"), PAIRS)
def test_constructor_signatures(native, python):
    assert inspect.signature(native.__init__) == inspect.signature(python.__init__)
    assert native.__init__.__doc__


@pytest.mark.parametrize(("cls", "returns"), [(zp.TextAreaField, "dict"), (zp.Text, "dict[str, Any]"),
                                              (zp.Image, "dict[str, Any]")])
def test_protocol_signatures(cls, returns):
    assert str(inspect.signature(cls._generate_entity_type)) == f"(self, name: 'str', **__: 'Any') -> '{returns}'"
    assert str(inspect.signature(cls._generate)) == (
        "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', workspace_id: 'int', "
        "dynamic_array_name: 'str' = None) -> 'dict[str, Any]'")


@pytest.mark.parametrize(("native", "python", "args", "kwargs"), [
    (zp.TextAreaField, TextAreaField, ("T", None, None, True, 100, None), {}),
    (zp.TextAreaField, TextAreaField, (), {"name": "t"}),
    (zp.Text, Text, ("hello", True), {}),
    (zp.Text, Text, ("hello",), {"ui_name": "x"}),
    (zp.Image, Image, ("a.png", "left"), {}),
    (zp.Image, Image, (), {"caption": "c"}),
])
def test_argument_errors_are_the_interpreters(native, python, args, kwargs):
    with pytest.raises(TypeError) as expected:
        python(*args, **kwargs)
    with pytest.raises(TypeError) as got:
        native(*args, **kwargs)
    assert str(got.value) == str(expected.value)


# --------------------------------------------------------------------------- #
# TextAreaField                                                               #
# --------------------------------------------------------------------------- #


def test_text_area_with_a_label_only():
    field = zp.TextAreaField("Remarks")
    assert (field._default, field._flex, field._visible, field._prefix, field._suffix, field._name) == (
        "", 100, True, None, None, None)
    entity = field._generate_entity_type("sec.remarks", view_methods=None, settings=None, other=1)
    assert list(entity) == TEXT_AREA_KEYS
    assert entity == {"name": "sec.remarks", "description": None, "parametrization_path": "sec.remarks",
                      "type": "textarea", "ui_name": "Remarks", "default": "", "flex": 100, "visible": None,
                      "callback_exceptions": []}


def test_text_area_positional_arguments():
    field = zp.TextAreaField("Remarks", "stored", "Nothing yet", show, 50, description="Free text")
    entity = field._generate_entity_type("remarks")
    assert (entity["name"], entity["parametrization_path"], entity["default"], entity["flex"],
            entity["description"]) == ("stored", "remarks", "Nothing yet", 50, "Free text")
    assert field._visible is show


@pytest.mark.parametrize(("visible", "expected"), [(None, True), (False, False)])
def test_text_area_visible_none_is_true(visible, expected):
    field = zp.TextAreaField("Remarks", visible=visible)
    assert field._visible is expected
    assert field._generate("r", {}, **IDS)["parametrization"]["visible"] is expected


def test_text_area_other_falsy_visibility_is_kept():
    assert type(zp.TextAreaField("Remarks", visible=0)._visible) is int


def test_text_area_field_checks():
    with pytest.raises(ValueError, match=r"^The 'description' in field 'Remarks' exceeds the maximum number of "
                                         r"characters \(201 / 200\)$"):
        zp.TextAreaField("Remarks", description="x" * 201)
    with pytest.raises(TypeError, match="^Signature of callback function 'no_kwargs' in field 'Remarks'"):
        zp.TextAreaField("Remarks", visible=no_kwargs)


def test_text_area_in_a_dynamic_array():
    field = zp.TextAreaField("Remarks", visible=zp.DynamicArrayConstraint("rows", zp.IsTrue(zp.Lookup("$row.on"))))
    params = {"rows": [{"on": True}, {"on": False}]}
    result = field._generate("remarks", params, **IDS, dynamic_array_name="rows")
    assert result == {"parametrization": {**field._generate_entity_type("remarks"), "visible": [True, False]},
                      "callback_exceptions": []}


# --------------------------------------------------------------------------- #
# Text                                                                        #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(("value", "label"), [
    ("", "Text ('')"),
    ("x" * 20, "Text ('" + "x" * 20 + "')"),
    ("y" * 21, "Text ('" + "y" * 20 + "...')"),
    ("é" * 25, "Text ('" + "é" * 20 + "...')"),
])
def test_text_label(value, label):
    text = zp.Text(value)
    assert text._ui_name == label
    assert text._value is value
    assert (text._name, text._default, text._description, text._prefix, text._suffix) == (None,) * 5
    assert (text._flex, text._visible) == (100, True)


def test_text_length_limit():
    assert zp.Text("z" * 1800)._value == "z" * 1800
    with pytest.raises(ValueError) as error:
        zp.Text("z" * 1801)
    assert str(error.value) == ("The 'value' in field 'Text ('" + "z" * 20 + "...')' exceeds the maximum number of "
                                "characters (1801 / 1800)")
    # Characters are counted, not bytes.
    assert zp.Text("€" * 1800)._value == "€" * 1800


def test_text_signature_check_comes_before_the_length_check():
    with pytest.raises(TypeError, match="^Signature of callback function 'no_kwargs' in field 'Text \\('"):
        zp.Text("z" * 1801, visible=no_kwargs)


@pytest.mark.parametrize("value", [None, 5])
def test_text_without_a_length_fails_as_the_interpreter_does(value):
    with pytest.raises(TypeError) as expected:
        len(value)
    with pytest.raises(TypeError) as got:
        zp.Text(value)
    assert str(got.value) == str(expected.value)


def test_text_dict_and_evaluation():
    text = zp.Text("Enter the beam.", visible=show, flex=40)
    entity = text._generate_entity_type("intro", view_methods=None, settings=None)
    assert list(entity) == TEXT_KEYS
    assert entity == {"type": "text_output", "flex": 40, "visible": None, "parametrization_path": "intro",
                      "value": "Enter the beam.", "callback_exceptions": []}
    result = text._generate("intro", {"show": False}, **IDS)
    assert result == {"parametrization": {**entity, "visible": False}, "callback_exceptions": []}


# --------------------------------------------------------------------------- #
# Image                                                                       #
# --------------------------------------------------------------------------- #


def test_image_defaults_and_dict():
    image = zp.Image("images/sketch.png")
    assert image._ui_name == "Image ('images/sketch.png')"
    assert (image._path, image._align, image._caption, image._max_width) == ("images/sketch.png", "center", None,
                                                                             None)
    assert (image._name, image._default, image._description, image._prefix, image._suffix) == (None,) * 5
    entity = image._generate_entity_type("sketch", settings=None)
    assert list(entity) == IMAGE_KEYS
    assert entity == {"type": "image_output", "flex": 100, "visible": None, "parametrization_path": "sketch",
                      "callback_exceptions": [], "path": "images/sketch.png", "align": "center", "caption": None,
                      "max_width": None}


def test_image_settings_are_stored_unchanged_and_in_order():
    image = zp.Image("a.png", align="justify", caption="", flex=30, max_width=200, visible=False)
    assert [k for k in vars(image) if k in {"_path", "_align", "_caption", "_max_width"}] == [
        "_path", "_align", "_caption", "_max_width"]
    entity = image._generate_entity_type("a")
    assert (entity["align"], entity["caption"], entity["flex"], entity["max_width"]) == ("justify", "", 30, 200)


def test_image_label_formats_the_path():
    assert zp.Image(42)._ui_name == "Image ('42')"


def test_image_caption_limit():
    assert zp.Image("a.png", caption="c" * 200)._caption == "c" * 200
    with pytest.raises(ValueError) as error:
        zp.Image("a.png", caption="c" * 201)
    assert str(error.value) == ("The 'caption' in field 'Image ('a.png')' exceeds the maximum number of characters "
                                "(201 / 200)")


def test_image_signature_check_comes_before_the_caption_check():
    with pytest.raises(TypeError, match="^Signature of callback function 'no_kwargs' in field 'Image \\('a.png'\\)'"):
        zp.Image("a.png", caption="c" * 201, visible=no_kwargs)


# --------------------------------------------------------------------------- #
# Evaluation records                                                          #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(("make", "label"), [
    (lambda v: zp.TextAreaField("Remarks", visible=v), "Remarks"),
    (lambda v: zp.Text("Hello", visible=v), "Text ('Hello')"),
    (lambda v: zp.Image("a.png", visible=v), "Image ('a.png')"),
])
def test_failing_visibility_becomes_a_record_under_the_label(make, label, caplog):
    element = make(failing)
    with caplog.at_level(logging.ERROR):
        result = element._generate("p", {}, **IDS)
    assert result["parametrization"]["visible"] is None
    assert result["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": "no visibility"}]
    assert result["callback_exceptions"] == [{"label": label, "parametrization_path": "p", "message": "no visibility"}]
    inside = element._generate("p", {"rows": [{}]}, **IDS, dynamic_array_name="rows")
    assert inside["callback_exceptions"] == []


def test_subclass_dict_is_used_by_the_evaluation():
    class Framed(zp.Text):
        def _generate_entity_type(self, name, **__):
            return {"own": name}

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = Framed("hello")._generate("p", {}, **IDS)
    assert result["parametrization"] == {"own": "p", "visible": True, "callback_exceptions": []}
