"""`AutodeskFileField`: the choice of a file in an Autodesk account, its element dict, evaluation and the
conversion of an `AutodeskFile` to and from its URL text."""

import inspect
import logging

import pytest

import zelvan.parametrization as zp
from zelvan.errors import UserError
from zelvan.external.autodesk import AutodeskFile
from support.helpers import StrSub
from support.fields import _generate, _generate_entity_type

IDS = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}

NOT_A_URL = "AutodeskFile requires a string-type URL."

KEYS = ["name", "description", "parametrization_path", "ui_name", "flex", "type", "allowed_file_extensions",
        "oauth2_integration", "visible", "callback_exceptions"]


def test_class_declaration():
    cls = zp.AutodeskFileField
    assert cls.__bases__ == (zp.Field,)
    assert cls.__dict__["_type"] == "autodesk_file"
    assert zp._FIELD_TYPE_MAPPING["autodesk_file"] is cls
    assert "AutodeskFileField" in zp.__all__
    assert cls.__doc__ is None
    own = [name for name in cls.__dict__ if name == "__init__" or not name.startswith("__")]
    assert [name for name in own if name != "_abc_impl"] == [
        "_type", "__init__", "_generate_entity_type", "_generate", "_serialize_param", "_deserialize_param"]
    for name in ("_serialize_param", "_deserialize_param"):
        assert type(cls.__dict__[name]) is staticmethod
    assert ".rvt" in cls.__init__.__doc__


def _init(self, ui_name: "str", oauth2_integration: "str", *, file_types: "Sequence[str]" = None,
          name: "str" = None, visible: "VisibleType" = True, flex: "int" = None, description: "str" = None):
    ...


def _serialize(value: "AutodeskFile") -> "str":
    ...


def _deserialize(value: "Any", **__: "Any") -> "Optional[AutodeskFile]":
    ...


@pytest.mark.parametrize(
    ("function", "model"),
    [
        (zp.AutodeskFileField.__init__, _init),
        (zp.AutodeskFileField._generate_entity_type, _generate_entity_type),
        (zp.AutodeskFileField._generate, _generate),
        (zp.AutodeskFileField._serialize_param, _serialize),
        (zp.AutodeskFileField._deserialize_param, _deserialize),
    ],
    ids=lambda value: getattr(value, "__qualname__", ""),
)
def test_signatures_and_annotation_texts(function, model):
    assert str(inspect.signature(function)) == str(inspect.signature(model))
    assert function.__annotations__ == model.__annotations__


# --------------------------------------------------------------------------- #
# Constructor                                                                 #
# --------------------------------------------------------------------------- #


def test_constructor_stores_arguments():
    visible = zp.Lookup("show")
    field = zp.AutodeskFileField(ui_name="Model", oauth2_integration="autodesk", file_types=[".rvt"],
                                 name="model", visible=visible, flex=40, description="Tip")
    assert (field._ui_name, field._name, field._visible, field._flex, field._description) == (
        "Model", "model", visible, 40, "Tip")
    assert (field._prefix, field._suffix, field._default) == (None, None, None)
    assert field._oauth2_integration == "autodesk"
    assert field._file_types == [".rvt"]


@pytest.mark.parametrize(
    ("file_types", "stored"),
    [(None, None), ((".rvt",), [".rvt"]), (".rvt", [".", "r", "v", "t"]), ([], [])],
    ids=["none", "tuple", "text", "empty"],
)
def test_file_types_become_a_new_list(file_types, stored):
    field = zp.AutodeskFileField("Model", "autodesk", file_types=file_types)
    assert field._file_types == stored
    assert field._file_types is None or field._file_types is not file_types


@pytest.mark.parametrize("integration", [None, 12, "", ["a"]], ids=repr)
def test_integration_is_not_validated(integration):
    field = zp.AutodeskFileField("Model", integration)
    assert field._oauth2_integration is integration
    assert field._generate_entity_type("model")["oauth2_integration"] is integration


def test_errors_of_the_base_come_before_the_file_types():
    with pytest.raises(ValueError, match=r"\(300 / 200\)"):
        zp.AutodeskFileField("Model", "autodesk", file_types=5, description="x" * 300)
    with pytest.raises(TypeError) as expected:
        list(5)
    with pytest.raises(TypeError) as info:
        zp.AutodeskFileField("Model", "autodesk", file_types=5)
    assert str(info.value) == str(expected.value)


def test_arguments_refused_by_the_signature():
    with pytest.raises(TypeError):
        zp.AutodeskFileField("Model", "autodesk", [".rvt"])  # file_types only by keyword
    with pytest.raises(TypeError):
        zp.AutodeskFileField("Model")


# --------------------------------------------------------------------------- #
# Element dict and evaluation                                                 #
# --------------------------------------------------------------------------- #


def test_element_dict():
    field = zp.AutodeskFileField("Model", "autodesk", file_types=(".rvt",), flex=30, description="Tip")
    entity = field._generate_entity_type("tab.model", view_methods={"v": None}, settings=object(), extra=1)
    assert list(entity) == KEYS
    assert entity == {
        "name": "tab.model", "description": "Tip", "parametrization_path": "tab.model", "ui_name": "Model",
        "flex": 30, "type": "autodesk_file", "allowed_file_extensions": [".rvt"], "oauth2_integration": "autodesk",
        "visible": None, "callback_exceptions": [],
    }
    assert entity["callback_exceptions"] is not field._generate_entity_type("tab.model")["callback_exceptions"]


@pytest.mark.parametrize(("own_name", "written"), [("model", "model"), ("", "path"), (None, "path")])
def test_dict_name_is_the_own_name_when_truthy(own_name, written):
    entity = zp.AutodeskFileField("Model", "autodesk", name=own_name)._generate_entity_type("path")
    assert (entity["name"], entity["parametrization_path"]) == (written, "path")


@pytest.mark.parametrize("visible", [True, False])
def test_evaluation_with_a_plain_visibility(visible):
    result = zp.AutodeskFileField("Model", "autodesk", visible=visible)._generate("model", {}, **IDS)
    assert list(result["parametrization"]) == KEYS
    assert result["parametrization"]["visible"] is visible
    assert result["callback_exceptions"] == []


@pytest.mark.parametrize(("error", "message"), [(UserError("Log in first"), "Log in first"), (OSError(), None)])
def test_failing_visibility_callback_becomes_records(caplog, error, message):
    def show(**kwargs):
        raise error

    with caplog.at_level(logging.ERROR, logger="zelvan.parametrization"):
        result = zp.AutodeskFileField("Model", "autodesk", visible=show)._generate("model", {}, **IDS)
    assert result["parametrization"]["visible"] is None
    assert result["callback_exceptions"] == [{"label": "Model", "parametrization_path": "model",
                                              "message": message}]
    assert [record.exc_info[1] for record in caplog.records] == [error]


def test_evaluation_hands_its_arguments_to_the_default_evaluation(monkeypatch):
    calls = []

    def default_generate(self, *args, **kwargs):
        calls.append((args, kwargs))
        return "evaluated"

    monkeypatch.setattr(zp.Field, "_default_generate", default_generate)
    field = zp.AutodeskFileField("Model", "autodesk")
    assert field._generate("model", {"a": 1}, dynamic_array_name="rows", **IDS) == "evaluated"
    assert calls == [(("model", {"a": 1}), {**IDS, "dynamic_array_name": "rows"})]


# --------------------------------------------------------------------------- #
# Converters                                                                  #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("url", ["https://example.com/model.rvt", ""])
def test_round_trip_of_a_url(url):
    made = zp.AutodeskFileField._deserialize_param(url)
    assert type(made) is AutodeskFile and made._url == url
    assert zp.AutodeskFileField._serialize_param(made) == url


def test_deserialize_ignores_the_walks_keywords():
    made = zp.AutodeskFileField._deserialize_param("u", workspace_id=None, entity_id=7, api=object())
    assert made == AutodeskFile("u")
    assert zp.AutodeskFileField._deserialize_param(None, workspace_id=3, entity_id=7, api=None) is None


@pytest.mark.parametrize("value", [b"https://x", {"url": "x"}, 12, True, StrSub("x")], ids=repr)
def test_deserialize_refuses_anything_but_a_text(value):
    with pytest.raises(TypeError) as info:
        zp.AutodeskFileField._deserialize_param(value)
    assert str(info.value) == NOT_A_URL


def test_deserialize_uses_the_modules_autodesk_file(monkeypatch):
    calls = []
    monkeypatch.setattr(zp, "AutodeskFile", lambda *args, **kwargs: calls.append((args, kwargs)) or "made")
    assert zp.AutodeskFileField._deserialize_param("u") == "made"
    assert calls == [(("u",), {})]


def test_serialize_without_url_raises_the_interpreters_error():
    with pytest.raises(AttributeError):
        zp.AutodeskFileField._serialize_param(object())
