"""Upload fields: the abstract base `_FileField`, `FileField` and `MultiFileField`, their element dicts,
evaluation and the conversion of their values to and from source ids."""

import inspect
import logging
from abc import ABC, abstractmethod

import pytest

import zelvan.parametrization as zp
from zelvan.api_v1 import FileResource
from zelvan.errors import UserError
from support.helpers import IntSub
from support.fields import _generate, _generate_entity_type

IDS = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}

NON_INTEGER = "FileResource cannot be instantiated from a non-integer source id."
NO_WORKSPACE = "`workspace_id` is required if API is initiated outside of a ZELVAN app."
NOT_A_SEQUENCE = "Could not create a list of FileResource objects: value is not a sequence."
NONE_ITEM = "Could not create a list of FileResource objects: array value cannot be None."

KEYS = ["name", "description", "parametrization_path", "ui_name", "flex", "type", "allowed_file_extensions",
        "max_size_bytes", "visible", "callback_exceptions"]

FIELDS = [(zp.FileField, "file"), (zp.MultiFileField, "multi_file")]
FIELD_IDS = ["FileField", "MultiFileField"]


# --------------------------------------------------------------------------- #
# Class shape                                                                 #
# --------------------------------------------------------------------------- #


def test_bases_kinds_and_registration():
    assert zp._FileField.__bases__ == (zp.Field, ABC)
    assert zp._FileField.__doc__ is None
    assert zp._FileField.__abstractmethods__ == frozenset({"_type"})
    assert type(zp._FileField.__dict__["_type"]) is property
    assert zp._FileField.__dict__["_type"].fget(None) is None
    assert "_FileField" not in zp.__all__
    for cls, kind in FIELDS:
        assert cls.__bases__ == (zp._FileField,)
        assert cls.__dict__["_type"] == kind
        assert zp._FIELD_TYPE_MAPPING[kind] is cls
        assert cls.__name__ in zp.__all__
        assert "import zelvan as zln" in cls.__doc__
        assert cls.__init__ is zp._FileField.__init__
        assert cls._generate is zp._FileField._generate


def test_base_refuses_instances_as_python_does():
    class _FileField(ABC):  # the same abstract member, declared in Python
        @property
        @abstractmethod
        def _type(self):
            ...

    with pytest.raises(TypeError) as expected:
        _FileField()
    with pytest.raises(TypeError) as info:
        zp._FileField("Upload")
    assert str(info.value) == str(expected.value)


@pytest.mark.parametrize(
    ("cls", "members"),
    [
        (zp._FileField, ["__init__", "_type", "_generate_entity_type", "_generate"]),
        (zp.FileField, ["_type", "_serialize_param", "_deserialize_param"]),
        (zp.MultiFileField, ["_type", "_serialize_param", "_deserialize_param"]),
    ],
    ids=lambda value: getattr(value, "__name__", ""),
)
def test_members_in_class_body_order(cls, members):
    own = [name for name in cls.__dict__ if name == "__init__" or not name.startswith("__")]
    assert [name for name in own if name != "_abc_impl"] == members


# Python definitions with the signatures and annotation texts the native methods must show.
def _init(self, ui_name: "str", file_types: "Sequence[str]" = None, *, max_size: "int" = None, name: "str" = None,
          visible: "VisibleType" = True, flex: "int" = None, description: "str" = None):
    ...


def _single_serialize(value: "FileResource") -> "int":
    ...


def _single_deserialize(value: "Any", *, workspace_id: "int" = None, api: "_API" = None,
                        **__: "Any") -> "Optional[FileResource]":
    ...


def _multi_serialize(value: "list[FileResource]") -> "list[int]":
    ...


def _multi_deserialize(value: "Any", *, workspace_id: "int" = None, api: "_API" = None,
                       **__: "Any") -> "list[FileResource]":
    ...


@pytest.mark.parametrize(
    ("function", "model"),
    [
        (zp._FileField.__init__, _init),
        (zp._FileField._generate_entity_type, _generate_entity_type),
        (zp._FileField._generate, _generate),
        (zp.FileField._serialize_param, _single_serialize),
        (zp.FileField._deserialize_param, _single_deserialize),
        (zp.MultiFileField._serialize_param, _multi_serialize),
        (zp.MultiFileField._deserialize_param, _multi_deserialize),
    ],
    ids=lambda value: getattr(value, "__qualname__", ""),
)
def test_signatures_and_annotation_texts(function, model):
    assert str(inspect.signature(function)) == str(inspect.signature(model))
    assert function.__annotations__ == model.__annotations__


def test_converters_are_static_and_constructor_is_documented():
    for cls, _ in FIELDS:
        for name in ("_serialize_param", "_deserialize_param"):
            assert type(cls.__dict__[name]) is staticmethod
    doc = zp._FileField.__init__.__doc__
    assert ":param file_types:" in doc and ":param max_size:" in doc


# --------------------------------------------------------------------------- #
# Constructor                                                                 #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(("cls", "kind"), FIELDS, ids=FIELD_IDS)
def test_constructor_stores_arguments(cls, kind):
    visible = zp.Lookup("show")
    field = cls("Drawing", [".png"], max_size=10_000_000, name="drawing", visible=visible, flex=50,
                description="Tip")
    assert (field._ui_name, field._name, field._visible, field._flex, field._description) == (
        "Drawing", "drawing", visible, 50, "Tip")
    assert (field._prefix, field._suffix, field._default) == (None, None, None)
    assert field._file_types == [".png"]
    assert field._max_size == 10_000_000


@pytest.mark.parametrize(
    ("file_types", "stored"),
    [
        (None, None),
        ((".png", ".jpg"), [".png", ".jpg"]),
        ([], []),
        (".rvt", [".", "r", "v", "t"]),
        ((t for t in [".a", ".b"]), [".a", ".b"]),
        ({".dxf": 1}, [".dxf"]),
    ],
    ids=["none", "tuple", "empty", "text", "generator", "dict"],
)
def test_file_types_become_a_new_list(file_types, stored):
    field = zp.FileField("Upload", file_types)
    assert field._file_types == stored
    assert field._file_types is None or type(field._file_types) is list


def test_file_types_list_is_copied():
    types = [".png"]
    field = zp.MultiFileField("Upload", file_types=types)
    types.append(".jpg")
    assert field._file_types == [".png"]


@pytest.mark.parametrize("max_size", [-1, "big", 2.5, None])
def test_max_size_is_stored_without_a_check(max_size):
    assert zp.FileField("Upload", max_size=max_size)._max_size is max_size


def test_non_iterable_file_types_raise_the_interpreters_error():
    with pytest.raises(TypeError) as expected:
        list(5)
    with pytest.raises(TypeError) as info:
        zp.FileField("Upload", 5)
    assert str(info.value) == str(expected.value)


def test_base_checks_come_before_the_file_types():
    # The description check of Field runs first, so its error wins over the list construction's.
    with pytest.raises(ValueError, match=r"\(201 / 200\)"):
        zp.FileField("Upload", 5, description="x" * 201)

    def show(params):
        return True

    with pytest.raises(TypeError, match="Signature of callback function 'show' in field 'Upload'"):
        zp.MultiFileField("Upload", 5, visible=show)


def test_arguments_beyond_the_signature_are_refused():
    with pytest.raises(TypeError):
        zp.FileField("Upload", None, 10)  # max_size only by keyword
    with pytest.raises(TypeError):
        zp.FileField()


# --------------------------------------------------------------------------- #
# Element dict and evaluation                                                 #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(("cls", "kind"), FIELDS, ids=FIELD_IDS)
def test_element_dict(cls, kind):
    field = cls("Drawing", (".png", ".jpg"), description="Tip", flex=30)
    entity = field._generate_entity_type("tab.drawing")
    assert list(entity) == KEYS
    assert entity == {
        "name": "tab.drawing", "description": "Tip", "parametrization_path": "tab.drawing", "ui_name": "Drawing",
        "flex": 30, "type": kind, "allowed_file_extensions": [".png", ".jpg"], "max_size_bytes": None,
        "visible": None, "callback_exceptions": [],
    }


@pytest.mark.parametrize(("own_name", "written"), [("drawing", "drawing"), ("", "path"), (None, "path")])
def test_dict_name_is_the_own_name_when_truthy(own_name, written):
    entity = zp.FileField("Drawing", name=own_name, max_size=10_000_000)._generate_entity_type("path")
    assert entity["name"] == written
    assert entity["parametrization_path"] == "path"
    assert entity["max_size_bytes"] == 10_000_000


def test_dict_ignores_further_keywords_and_is_new_each_time():
    field = zp.MultiFileField("Drawings")
    plain = field._generate_entity_type("d")
    assert field._generate_entity_type("d", view_methods={"v": None}, settings=object(), extra=1) == plain
    again = field._generate_entity_type("d")
    assert again["callback_exceptions"] is not plain["callback_exceptions"]
    assert again["allowed_file_extensions"] is None


def test_dict_reads_the_instance_state_when_called():
    field = zp.FileField("Drawing", [".png"])
    field._type = "custom"
    field._max_size = 5
    entity = field._generate_entity_type("d")
    assert (entity["type"], entity["max_size_bytes"]) == ("custom", 5)


@pytest.mark.parametrize(("cls", "kind"), FIELDS, ids=FIELD_IDS)
@pytest.mark.parametrize("visible", [True, False])
def test_evaluation_with_a_plain_visibility(cls, kind, visible):
    result = cls("Drawing", visible=visible)._generate("drawing", {}, **IDS)
    assert list(result) == ["parametrization", "callback_exceptions"]
    assert result["callback_exceptions"] == []
    entity = result["parametrization"]
    assert list(entity) == KEYS
    assert entity["visible"] is visible and entity["type"] == kind and entity["callback_exceptions"] == []


def test_evaluation_passes_parameters_and_ids_to_the_callback():
    seen = []

    def show(params, **kwargs):
        seen.append((params, kwargs))
        return params["on"]

    result = zp.FileField("Drawing", visible=show)._generate("drawing", {"on": False}, **IDS)
    assert result["parametrization"]["visible"] is False
    assert seen == [({"on": False}, IDS)]


@pytest.mark.parametrize(
    ("error", "message"),
    [(UserError("Upload the plan first"), "Upload the plan first"), (ValueError("internal"), None)],
)
def test_failing_visibility_callback_becomes_records(caplog, error, message):
    def show(**kwargs):
        raise error

    with caplog.at_level(logging.ERROR, logger="zelvan.parametrization"):
        result = zp.MultiFileField("Drawings", visible=show)._generate("sec.drawings", {}, **IDS)
    entity = result["parametrization"]
    assert entity["visible"] is None
    assert entity["callback_exceptions"] == [{"origin": "visible", "message": message}]
    assert result["callback_exceptions"] == [
        {"label": "Drawings", "parametrization_path": "sec.drawings", "message": message}]
    assert [record.exc_info[1] for record in caplog.records] == [error]


def test_evaluation_inside_a_dynamic_array_reports_no_outer_records():
    def show(**kwargs):
        raise UserError("no")

    result = zp.FileField("Drawing", visible=show)._generate("drawing", {}, dynamic_array_name="rows", **IDS)
    assert result["callback_exceptions"] == []
    assert [record["origin"] for record in result["parametrization"]["callback_exceptions"]] == ["visible"]


def test_evaluation_requires_the_identifiers_by_keyword():
    field = zp.FileField("Drawing")
    with pytest.raises(TypeError):
        field._generate("drawing", {}, 7, "Bridge", 3)
    with pytest.raises(TypeError):
        field._generate("drawing", {}, entity_id=7, entity_name="Bridge")


# --------------------------------------------------------------------------- #
# Converters                                                                  #
# --------------------------------------------------------------------------- #


class Api:
    """A stand-in client; the converters pass it on without calling it."""


def test_single_serialize_gives_the_source_id():
    assert zp.FileField._serialize_param(FileResource(3, 12, None)) == 12
    with pytest.raises(AttributeError):
        zp.FileField._serialize_param(object())


def test_single_deserialize_builds_a_file_resource():
    api = Api()
    resource = zp.FileField._deserialize_param(12, workspace_id=3, api=api, entity_id=9, other=1)
    assert type(resource) is FileResource
    assert (resource._workspace_id, resource._source_id, resource._api) == (3, 12, api)
    assert zp.FileField._deserialize_param(0, workspace_id=3)._api is None


def test_single_deserialize_uses_the_modules_file_resource(monkeypatch):
    calls = []
    monkeypatch.setattr(zp, "FileResource", lambda *args, **kwargs: calls.append((args, kwargs)) or "made")
    assert zp.FileField._deserialize_param(12, workspace_id=3) == "made"
    assert calls == [((3, 12, None), {})]


@pytest.mark.parametrize("workspace_id", [None, 3, 0])
def test_single_deserialize_none_is_none(workspace_id):
    assert zp.FileField._deserialize_param(None, workspace_id=workspace_id) is None


@pytest.mark.parametrize("value", ["12", True, 12.0, IntSub(12), [12]], ids=repr)
@pytest.mark.parametrize("workspace_id", [3, None])
def test_single_deserialize_refuses_non_integers_before_the_workspace(value, workspace_id):
    with pytest.raises(TypeError) as info:
        zp.FileField._deserialize_param(value, workspace_id=workspace_id)
    assert str(info.value) == NON_INTEGER


@pytest.mark.parametrize("workspace_id", [None, 0, ""])
def test_single_deserialize_requires_a_workspace(workspace_id):
    with pytest.raises(ValueError) as info:
        zp.FileField._deserialize_param(12, workspace_id=workspace_id)
    assert str(info.value) == NO_WORKSPACE


def test_multi_serialize_gives_the_ids_in_order(monkeypatch):
    files = [FileResource(3, 4, None), FileResource(3, 2, None)]
    assert zp.MultiFileField._serialize_param(files) == [4, 2]
    assert zp.MultiFileField._serialize_param(iter(files)) == [4, 2]
    assert zp.MultiFileField._serialize_param([]) == []

    class Single:
        @staticmethod
        def _serialize_param(value):
            return ("seen", value)

    monkeypatch.setattr(zp, "FileField", Single)
    assert zp.MultiFileField._serialize_param([1]) == [("seen", 1)]


def test_multi_deserialize_builds_the_list_in_order():
    api = Api()
    files = zp.MultiFileField._deserialize_param((4, 2), workspace_id=3, api=api, entity_id=9)
    assert files == [FileResource(3, 4, api), FileResource(3, 2, api)]
    assert all(f._api is api for f in files)


@pytest.mark.parametrize("value", [[], (), iter([]), ""], ids=["list", "tuple", "iterator", "text"])
def test_multi_deserialize_of_empty_value_needs_no_workspace(value):
    assert zp.MultiFileField._deserialize_param(value, workspace_id=None) == []


@pytest.mark.parametrize("value", [None, 5, 4.0, True])
def test_multi_deserialize_refuses_values_that_cannot_be_iterated(value):
    with pytest.raises(TypeError) as info:
        zp.MultiFileField._deserialize_param(value, workspace_id=3)
    assert str(info.value) == NOT_A_SEQUENCE
    assert info.value.__cause__ is None
    assert info.value.__suppress_context__ is True
    assert isinstance(info.value.__context__, TypeError)


def test_multi_deserialize_lets_other_iteration_errors_through():
    class Broken:
        def __iter__(self):
            raise RuntimeError("no items")

    with pytest.raises(RuntimeError, match="no items"):
        zp.MultiFileField._deserialize_param(Broken(), workspace_id=3)


def test_multi_deserialize_refuses_a_none_item_after_converting_the_first(monkeypatch):
    seen = []
    original = zp.FileField._deserialize_param

    class Single:
        @staticmethod
        def _deserialize_param(value, **kwargs):
            seen.append((value, kwargs))
            return original(value, **kwargs)

    monkeypatch.setattr(zp, "FileField", Single)
    with pytest.raises(TypeError) as info:
        zp.MultiFileField._deserialize_param([4, None, 5], workspace_id=3)
    assert str(info.value) == NONE_ITEM
    assert seen == [(4, {"workspace_id": 3, "api": None}), (None, {"workspace_id": 3, "api": None})]


@pytest.mark.parametrize(
    ("value", "workspace_id", "error", "message"),
    [
        ("45", 3, TypeError, NON_INTEGER),  # a text is iterated character by character
        ([4, True], 3, TypeError, NON_INTEGER),
        ([4], None, ValueError, NO_WORKSPACE),
        ([4], 0, ValueError, NO_WORKSPACE),
    ],
)
def test_multi_deserialize_passes_the_single_converters_errors(value, workspace_id, error, message):
    with pytest.raises(error) as info:
        zp.MultiFileField._deserialize_param(value, workspace_id=workspace_id)
    assert str(info.value) == message
