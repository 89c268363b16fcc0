"""The hidden field: data in the parameter set that the editor does not show."""

import inspect

import pytest

import zelvan.parametrization as zp

IDS = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}


class HiddenField:
    def __init__(self, ui_name: "str", name: "str" = None):
        pass

    def _generate_entity_type(self, name: "str", **__: "Any") -> "dict":
        pass

    def _generate(self, name: "str", *_: "Any", **__: "Any") -> "dict[str, Any]":
        pass


def test_class_declaration():
    assert zp.HiddenField.__bases__ == (object,)
    assert not issubclass(zp.HiddenField, zp.Field)
    assert zp.HiddenField._type == "hidden"
    assert [n for n in vars(zp.HiddenField) if not n.startswith("__")] == [
        "_type", "_generate_entity_type", "_generate"]
    assert "HiddenField" in zp.__all__ and "hidden" not in zp._FIELD_TYPE_MAPPING
    assert zp.HiddenField.__doc__


@pytest.mark.parametrize("member", ["__init__", "_generate_entity_type", "_generate"])
def test_signatures(member):
    assert inspect.signature(getattr(zp.HiddenField, member)) == inspect.signature(getattr(HiddenField, member))


@pytest.mark.parametrize(("args", "kwargs"), [(("a", "b", "c"), {}), ((), {}), (("a",), {"visible": False})])
def test_argument_errors_are_the_interpreters(args, kwargs):
    with pytest.raises(TypeError) as expected:
        HiddenField(*args, **kwargs)
    with pytest.raises(TypeError) as got:
        zp.HiddenField(*args, **kwargs)
    assert str(got.value) == str(expected.value)


def test_state_is_stored_unchecked():
    label = ["not", "a", "text"]
    field = zp.HiddenField(label, name=3)
    assert field._ui_name is label and field._name == 3
    assert vars(field) == {"_ui_name": label, "_name": 3}


@pytest.mark.parametrize(("name", "expected"), [(None, "tab.model_id"), ("", "tab.model_id"), ("stored", "stored")])
def test_element_dict(name, expected):
    field = zp.HiddenField("Model id", name)
    entity = field._generate_entity_type("tab.model_id")
    assert list(entity) == ["name", "parametrization_path", "type", "ui_name"]
    assert entity == {"name": expected, "parametrization_path": "tab.model_id", "type": "hidden",
                      "ui_name": "Model id"}
    assert field._generate_entity_type("tab.model_id", view_methods={"v": 1}, settings=object(), other=2) == entity


def test_evaluation_ignores_every_other_argument():
    field = zp.HiddenField("Model id")
    first = field._generate("model_id", {"model_id": 12}, **IDS)
    second = field._generate("model_id", None, 1, 2, dynamic_array_name="rows", anything=object())
    expected = {"parametrization": field._generate_entity_type("model_id"), "callback_exceptions": []}
    assert first == second == expected
    assert list(first) == ["parametrization", "callback_exceptions"]
    assert first["callback_exceptions"] is not second["callback_exceptions"]
    assert first["parametrization"] is not second["parametrization"]


def test_subclass_type_and_dict_are_used():
    class Secret(zp.HiddenField):
        _type = "secret"

    assert Secret("S")._generate_entity_type("s")["type"] == "secret"

    class Own(zp.HiddenField):
        def _generate_entity_type(self, name, **__):
            return {"own": name}

    assert Own("O")._generate("o", {}, **IDS) == {"parametrization": {"own": "o"}, "callback_exceptions": []}
