"""Entity pickers: the bases `_EntityField`, `_EntitySelectField`, `_EntityMultiField`, the option pickers
`EntityOptionField`, `ChildEntityOptionField`, `SiblingEntityOptionField`, their element dicts, evaluation and
the conversion of their values to and from entity ids."""

import inspect
import logging
from abc import ABC, abstractmethod
from typing import Any

import pytest

import zelvan.parametrization as zp
from zelvan.api_v1 import API, Entity
from zelvan.errors import UserError
from support.fields import _generate_entity_type

IDS = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}

NON_INTEGER = "Entity cannot be instantiated from a non-integer entity_id."
NOT_A_SEQUENCE = "Could not create a list of Entity objects: value is not a sequence."
NONE_ITEM = "Could not create a list of Entity objects: array value cannot be None."

BASE_KEYS = ["name", "description", "parametrization_path", "ui_name", "flex", "type", "allowed_types", "visible",
             "callback_exceptions"]

# The concrete option pickers: class, kind, the last key of their dict, and a constructor.
PICKERS = [
    (zp.EntityOptionField, "generic_entity", "common_ancestor_type",
     lambda **kw: zp.EntityOptionField(kw.pop("ui_name", "Pick"), kw.pop("entity_type_names", ["Design"]), **kw)),
    (zp.ChildEntityOptionField, "child_entity", "allow_all_types",
     lambda **kw: zp.ChildEntityOptionField(kw.pop("ui_name", "Pick"), **kw)),
    (zp.SiblingEntityOptionField, "sibling_entity", "allow_all_types",
     lambda **kw: zp.SiblingEntityOptionField(kw.pop("ui_name", "Pick"), **kw)),
]
PICKER_IDS = [cls.__name__ for cls, *_ in PICKERS]


class Multi(zp._EntityMultiField):
    """The smallest concrete multi picker, for the inherited converters and constructor."""

    _type = "multi_test"


class RecordingAPI:
    """An API client that records its `get_entity` calls and returns entities of its own."""

    def __init__(self, truthy=True):
        self.calls = []
        self.truthy = truthy

    def __bool__(self):
        return self.truthy

    def get_entity(self, entity_id, workspace_id=None):
        self.calls.append((entity_id, workspace_id))
        return Entity(entity_id, workspace_id=workspace_id, name="recorded")


@pytest.fixture
def made_apis(monkeypatch):
    """Counts the `API()` clients that the converters make, through the module's `API` name."""
    made = []

    class CountingAPI(API):
        def __init__(self):
            made.append(self)

    monkeypatch.setattr(zp, "API", CountingAPI)
    return made


@pytest.fixture
def no_api(monkeypatch):
    """Fails the test if a converter makes an API client."""

    def refuse():
        raise AssertionError("API() was made")

    monkeypatch.setattr(zp, "API", refuse)


# --------------------------------------------------------------------------- #
# Class shape                                                                 #
# --------------------------------------------------------------------------- #


def test_bases_kinds_and_abstract_members():
    assert zp._EntityField.__bases__ == (zp.Field, ABC)
    assert zp._EntitySelectField.__bases__ == (zp._EntityField, ABC)
    assert zp._EntityOptionField.__bases__ == (zp._EntitySelectField, ABC)
    assert zp._EntityMultiField.__bases__ == (zp._EntityField, ABC)
    for cls in (zp._EntityField, zp._EntitySelectField, zp._EntityOptionField, zp._EntityMultiField):
        assert cls.__abstractmethods__ == frozenset({"_type"})
        assert type(cls.__dict__["_type"]) is property
        assert cls.__dict__["_type"].__doc__ == "The type of the field required by the frontend."
        assert cls.__doc__ is None
    for cls, kind, _, _ in PICKERS:
        assert cls.__dict__["_type"] == kind
        assert zp._FIELD_TYPE_MAPPING[kind] is cls
    assert zp.EntityOptionField.__bases__ == (zp._EntitySelectField,)
    assert zp.ChildEntityOptionField.__bases__ == (zp._EntityOptionField,)
    assert zp.SiblingEntityOptionField.__bases__ == (zp._EntityOptionField,)


def test_abstract_bases_refuse_instances_as_python_does():
    class _EntityField(ABC):  # the same abstract member, declared in Python
        @property
        @abstractmethod
        def _type(self):
            ...

    with pytest.raises(TypeError) as expected:
        _EntityField()
    for cls, args in [(zp._EntityField, {}), (zp._EntitySelectField, {}), (zp._EntityOptionField, {}),
                      (zp._EntityMultiField, {})]:
        with pytest.raises(TypeError) as info:
            cls(ui_name="x", **args)
        assert str(info.value) == str(expected.value).replace("_EntityField", cls.__name__)


@pytest.mark.parametrize(
    ("cls", "members"),
    [
        (zp._EntityField, ["__init__", "_type", "_generate_entity_type", "_generate"]),
        (zp._EntitySelectField, ["_type", "_serialize_param", "_deserialize_param"]),
        (zp._EntityMultiField, ["_type", "_serialize_param", "_deserialize_param"]),
        (zp.EntityOptionField, ["_type", "__init__", "_generate_entity_type"]),
        (zp._EntityOptionField, ["__init__", "_type", "_generate_entity_type"]),
        (zp.ChildEntityOptionField, ["_type"]),
        (zp.SiblingEntityOptionField, ["_type"]),
    ],
    ids=lambda value: getattr(value, "__name__", ""),
)
def test_members_in_class_body_order(cls, members):
    own = [name for name in cls.__dict__ if name == "__init__" or not name.startswith("__")]
    assert [name for name in own if name != "_abc_impl"] == members


def test_converters_are_static():
    for cls in (zp._EntitySelectField, zp._EntityMultiField):
        for name in ("_serialize_param", "_deserialize_param"):
            assert type(cls.__dict__[name]) is staticmethod


# Python definitions with the signatures and annotation texts the native methods must show.
def _entity_field_init(self, *, ui_name: "str", name: "str" = None, visible: "VisibleType" = True,
                       flex: "int" = None, entity_type_names: "list[str]" = None, description: "str" = None):
    ...


def _generate(self, name, params: "Munch", *, entity_id: "int", entity_name: "str", workspace_id: "int",
              dynamic_array_name: "str" = None) -> "dict[str, Any]":
    ...


def _select_serialize(value: "Entity") -> "int":
    ...


def _select_deserialize(value: "Any", *, workspace_id: "int" = None, api: "_API" = None, **__) -> "Optional[Entity]":
    ...


def _multi_serialize(value: "list[Entity]") -> "list[int]":
    ...


def _multi_deserialize(value: "Any", *, workspace_id: "int" = None, api: "_API" = None, **__) -> "list[Entity]":
    ...


def _entity_option_init(self, ui_name: "str", entity_type_names: "list[str]", *, name: "str" = None,
                        visible: "VisibleType" = True, flex: "int" = None, description: "str" = None):
    ...


def _option_picker_init(self, ui_name: "str", name: "str" = None, visible: "VisibleType" = True, flex: "int" = None,
                        *, entity_type_names: "list[str]" = None, description: "str" = None):
    ...


def _picker_generate_entity_type(self, name, **__) -> "dict":
    ...


@pytest.mark.parametrize(
    ("function", "model"),
    [
        (zp._EntityField.__init__, _entity_field_init),
        (zp._EntityField._generate_entity_type, _generate_entity_type),
        (zp._EntityField._generate, _generate),
        (zp._EntitySelectField._serialize_param, _select_serialize),
        (zp._EntitySelectField._deserialize_param, _select_deserialize),
        (zp._EntityMultiField._serialize_param, _multi_serialize),
        (zp._EntityMultiField._deserialize_param, _multi_deserialize),
        (zp.EntityOptionField.__init__, _entity_option_init),
        (zp.EntityOptionField._generate_entity_type, _picker_generate_entity_type),
        (zp._EntityOptionField.__init__, _option_picker_init),
        (zp._EntityOptionField._generate_entity_type, _picker_generate_entity_type),
    ],
    ids=lambda value: getattr(value, "__qualname__", ""),
)
def test_signatures_and_annotation_texts(function, model):
    assert str(inspect.signature(function)) == str(inspect.signature(model))
    assert function.__annotations__ == model.__annotations__


def test_inherited_members():
    assert zp.ChildEntityOptionField.__init__ is zp._EntityOptionField.__init__
    assert zp.SiblingEntityOptionField.__init__ is zp._EntityOptionField.__init__
    assert Multi.__init__ is zp._EntityField.__init__
    for cls, *_ in PICKERS:
        assert cls._generate is zp._EntityField._generate
        assert cls._deserialize_param is zp._EntitySelectField._deserialize_param


def test_docstrings():
    assert zp.EntityOptionField.__doc__ is None
    assert zp.EntityOptionField.__init__.__doc__ is None
    doc = zp._EntityOptionField.__init__.__doc__
    assert ":class:`Field`" in doc and ":param entity_type_names:" in doc and "None" in doc
    for cls, word in ((zp.ChildEntityOptionField, "child"), (zp.SiblingEntityOptionField, "sibling")):
        assert f"{word} entity" in cls.__doc__
        assert "not selected automatically" in cls.__doc__
        assert "import zelvan as zln" in cls.__doc__


# --------------------------------------------------------------------------- #
# Constructors                                                                #
# --------------------------------------------------------------------------- #


def test_base_constructor_stores_arguments():
    names, visible = ["Pile", "Soil"], zp.Lookup("show")
    field = Multi(ui_name="Piles", name="piles", visible=visible, flex=40, entity_type_names=names,
                  description="Tip")
    assert field._entity_type_names is names
    assert field._visible is visible
    assert (field._ui_name, field._name, field._flex, field._description) == ("Piles", "piles", 40, "Tip")
    assert (field._prefix, field._suffix, field._default) == (None, None, None)
    assert Multi(ui_name="Piles")._entity_type_names is None


def test_base_constructor_passes_keywords_to_field(monkeypatch):
    seen = []
    original = zp.Field.__init__

    def spy(self, **kwargs):
        seen.append(kwargs)
        original(self, **kwargs)

    monkeypatch.setattr(zp.Field, "__init__", spy)
    zp.ChildEntityOptionField("Child", "child", False, 30, entity_type_names=["A"], description="d")
    assert seen == [{"ui_name": "Child", "name": "child", "flex": 30, "visible": False, "description": "d"}]


@pytest.mark.parametrize("make", [p[3] for p in PICKERS] + [lambda **kw: Multi(ui_name="Pick", **kw)],
                         ids=PICKER_IDS + ["Multi"])
def test_field_checks_apply(make):
    with pytest.raises(ValueError, match=r"^The 'description' in field 'Pick' exceeds .*\(201 / 200\)$"):
        make(description="x" * 201)

    def no_catch_all(params):
        return True

    with pytest.raises(TypeError, match="^Signature of callback function 'no_catch_all' in field 'Pick'"):
        make(visible=no_catch_all)
    assert make(description="x" * 200, visible=lambda **kwargs: True)._description == "x" * 200


def test_entity_option_field_needs_type_names():
    for names in (["Design"], ("A", "B"), "X"):
        assert zp.EntityOptionField("Design", names)._entity_type_names is names
    field = zp.EntityOptionField(ui_name="Design", entity_type_names=["Design"], name="d", flex=10)
    assert field._common_ancestor_type is None and field._name == "d"

    for ui_name in ("Design", 5):
        with pytest.raises(ValueError) as info:
            zp.EntityOptionField(ui_name, [])
        assert str(info.value) == f"EntityOptionField '{ui_name}' should specify at least 1 'entity_type_names'."


@pytest.mark.parametrize("names", [None, 3])
def test_entity_option_field_type_names_without_length(names):
    with pytest.raises(TypeError) as expected:
        len(names)
    with pytest.raises(TypeError) as info:
        zp.EntityOptionField("Design", names)
    assert str(info.value) == str(expected.value)


def test_entity_option_field_checks_field_arguments_first():
    with pytest.raises(ValueError, match="description"):
        zp.EntityOptionField("Design", [], description="x" * 201)
    with pytest.raises(TypeError, match="Signature of callback"):
        zp.EntityOptionField("Design", None, visible=lambda params: True)


def _python_signatures():
    """Python functions with the option pickers' constructor signatures, for the interpreter's own texts."""

    def __init__(self, ui_name, name=None, visible=True, flex=None, *, entity_type_names=None, description=None):
        ...

    def entity_option(self, ui_name, entity_type_names, *, name=None, visible=True, flex=None, description=None):
        ...

    class Python:
        pass

    Python.__init__ = __init__
    return Python, entity_option


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        (("Pick", "n", True, 10, ["A"]), {}),
        (("Pick", "n"), {"name": "m"}),
        ((), {"name": "m"}),
        (("Pick",), {"colour": "red"}),
    ],
)
def test_option_picker_argument_errors_match_python(args, kwargs):
    python, _ = _python_signatures()
    python.__init__.__qualname__ = "_EntityOptionField.__init__"
    with pytest.raises(TypeError) as expected:
        python(*args, **kwargs)
    for cls in (zp.ChildEntityOptionField, zp.SiblingEntityOptionField):
        with pytest.raises(TypeError) as info:
            cls(*args, **kwargs)
        assert str(info.value) == str(expected.value)


@pytest.mark.parametrize(("args", "kwargs"), [(("Pick",), {}), (("Pick", ["A"], "name"), {})])
def test_entity_option_field_argument_errors_match_python(args, kwargs):
    _, python = _python_signatures()
    python.__qualname__ = "EntityOptionField.__init__"
    with pytest.raises(TypeError) as expected:
        python(None, *args, **kwargs)
    with pytest.raises(TypeError) as info:
        zp.EntityOptionField(*args, **kwargs)
    assert str(info.value) == str(expected.value)


def test_option_picker_positional_arguments():
    field = zp.SiblingEntityOptionField("Design", "design", False, 25)
    assert (field._ui_name, field._name, field._visible, field._flex) == ("Design", "design", False, 25)
    assert field._entity_type_names is None


# --------------------------------------------------------------------------- #
# Element dicts                                                               #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(("cls", "kind", "last_key", "make"), PICKERS, ids=PICKER_IDS)
def test_element_dict(cls, kind, last_key, make):
    names = ["Design", "Pile"]
    field = make(name="stored", flex=50, description="Tip", entity_type_names=names)
    entity = field._generate_entity_type("tab.pick")
    assert list(entity) == BASE_KEYS + [last_key]
    last_value = None if cls is zp.EntityOptionField else False
    assert entity == {
        "name": "stored", "description": "Tip", "parametrization_path": "tab.pick", "ui_name": "Pick", "flex": 50,
        "type": kind, "allowed_types": names, "visible": None, "callback_exceptions": [], last_key: last_value,
    }
    assert entity["allowed_types"] is names
    # Extra keywords are ignored, and every call makes a new dict.
    again = field._generate_entity_type("tab.pick", view_methods={"a": 1}, settings=object(), other=2)
    assert again == entity and again is not entity
    assert again["callback_exceptions"] is not entity["callback_exceptions"]


@pytest.mark.parametrize("name", [None, ""])
def test_element_dict_name_falls_back_on_path(name):
    entity = zp.ChildEntityOptionField("Child", name)._generate_entity_type("group.child")
    assert entity["name"] == "group.child"


@pytest.mark.parametrize(("names", "allow_all"), [(None, True), ([], False), (["Pile"], False)])
def test_allow_all_types(names, allow_all):
    for cls in (zp.ChildEntityOptionField, zp.SiblingEntityOptionField):
        entity = cls("Pick", entity_type_names=names)._generate_entity_type("pick")
        assert entity["allowed_types"] is names
        assert entity["allow_all_types"] is allow_all
        assert list(entity)[-1] == "allow_all_types"


def test_element_dict_reads_the_concrete_kind():
    class Custom(zp._EntityOptionField):
        _type = "custom_entity"

    entity = Custom("Custom")._generate_entity_type("custom")
    assert entity["type"] == "custom_entity" and entity["allow_all_types"] is True
    assert Multi(ui_name="m")._generate_entity_type("m")["type"] == "multi_test"


def test_parent_dict_is_reached_through_super():
    class Tagged(zp.ChildEntityOptionField):
        def _generate_entity_type(self, name, **__):
            entity = super()._generate_entity_type(name, **__)
            entity["tag"] = True
            return entity

    entity = Tagged("Tagged")._generate_entity_type("t", settings=None)
    assert list(entity)[-2:] == ["allow_all_types", "tag"]


# --------------------------------------------------------------------------- #
# Evaluation                                                                  #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(("cls", "kind", "last_key", "make"), PICKERS, ids=PICKER_IDS)
def test_generate_evaluates_visibility(cls, kind, last_key, make):
    field = make(visible=zp.Lookup("show"))
    evaluated = field._generate("pick", {"show": False}, **IDS)
    assert list(evaluated) == ["parametrization", "callback_exceptions"]
    assert evaluated["callback_exceptions"] == []
    entity = evaluated["parametrization"]
    assert list(entity) == BASE_KEYS + [last_key]
    assert entity["visible"] is False and entity["callback_exceptions"] == []


def test_generate_reports_failing_callback(caplog):
    def failing(**kwargs):
        raise UserError("No designs yet")

    field = zp.EntityOptionField("Design", ["Design"], visible=failing)
    with caplog.at_level(logging.ERROR, logger="zelvan.parametrization"):
        evaluated = field._generate("design", {}, **IDS)
    record = {"origin": "visible", "message": "No designs yet"}
    assert evaluated["parametrization"]["visible"] is None
    assert evaluated["parametrization"]["callback_exceptions"] == [record]
    assert evaluated["callback_exceptions"] == [
        {"label": "Design", "parametrization_path": "design", "message": "No designs yet"}]
    assert len(caplog.records) == 1

    in_array = field._generate("design", {"rows": [{}, {}]}, dynamic_array_name="rows", **IDS)
    assert in_array["parametrization"]["callback_exceptions"] == [record]
    assert in_array["callback_exceptions"] == []


def test_generate_per_row_inside_a_dynamic_array():
    field = zp.ChildEntityOptionField("Child", visible=zp.RowLookup("show"))
    params = {"rows": [{"show": True}, {"show": False}, {"show": True}]}
    evaluated = field._generate("child", params, dynamic_array_name="rows", **IDS)
    assert evaluated["parametrization"]["visible"] == [True, False, True]
    assert evaluated["callback_exceptions"] == []


def test_generate_passes_every_argument_to_default_generate():
    seen = []

    class Spy(zp.SiblingEntityOptionField):
        def _default_generate(self, *args, **kwargs):
            seen.append((args, kwargs))
            return "evaluated"

    params = {"a": 1}
    assert Spy("Spy")._generate("spy", params, dynamic_array_name="rows", **IDS) == "evaluated"
    assert seen == [(("spy", params), {**IDS, "dynamic_array_name": "rows"})]
    assert seen[0][0][1] is params


# --------------------------------------------------------------------------- #
# Wire form of a single entity                                                #
# --------------------------------------------------------------------------- #


def test_serialize_single_entity():
    assert zp._EntitySelectField._serialize_param(Entity(12, workspace_id=3)) == 12
    with pytest.raises(AttributeError):
        zp._EntitySelectField._serialize_param(12)


@pytest.mark.usefixtures("no_api")
def test_deserialize_none_touches_no_api():
    assert zp._EntitySelectField._deserialize_param(None) is None
    assert zp._EntitySelectField._deserialize_param(None, workspace_id=1, api=None, entity_id=2) is None


class _Id(int):
    pass


@pytest.mark.usefixtures("no_api")
@pytest.mark.parametrize("value", [True, False, 3.0, "3", _Id(3), [3]], ids=repr)
def test_deserialize_refuses_non_integer_ids(value):
    with pytest.raises(TypeError) as info:
        zp._EntitySelectField._deserialize_param(value, workspace_id=1)
    assert str(info.value) == NON_INTEGER


def test_deserialize_uses_the_given_api(no_api):
    api = RecordingAPI()
    entity = zp._EntitySelectField._deserialize_param(5, workspace_id=9, api=api, entity_id=1)
    assert api.calls == [(5, 9)]
    assert entity == Entity(5, workspace_id=9) and entity.name == "recorded"


@pytest.mark.parametrize("api", [None, RecordingAPI(truthy=False)], ids=["none", "falsy"])
def test_deserialize_makes_an_api_without_a_truthy_one(made_apis, api):
    entity = zp._EntitySelectField._deserialize_param(5, workspace_id=9, api=api)
    assert len(made_apis) == 1
    assert type(entity) is Entity and (entity.id, entity.workspace_id) == (5, 9)
    if api is not None:
        assert api.calls == []


def test_deserialize_lets_api_failures_through():
    failure = LookupError("gone")

    class Failing:
        def get_entity(self, entity_id, workspace_id=None):
            raise failure

    with pytest.raises(LookupError) as info:
        zp._EntitySelectField._deserialize_param(5, api=Failing())
    assert info.value is failure


def test_deserialize_returns_the_registered_entity():
    registered = API._register_entity(Entity(8, workspace_id=2, name="Site"))
    try:
        assert zp._EntitySelectField._deserialize_param(8, workspace_id=2) is registered
    finally:
        API._reset()


@pytest.mark.parametrize("kind", ["generic_entity", "child_entity", "sibling_entity"])
def test_values_read_back_through_the_type_mapping(kind):
    cls = zp._FIELD_TYPE_MAPPING[kind]
    entity = cls._deserialize_param(4, workspace_id=6, entity_id=1, api=None)
    assert (entity.id, entity.workspace_id) == (4, 6)
    assert cls._serialize_param(entity) == 4
    assert cls._deserialize_param(None, workspace_id=6, entity_id=1, api=None) is None


# --------------------------------------------------------------------------- #
# Wire form of a list of entities                                             #
# --------------------------------------------------------------------------- #


def test_serialize_entity_list():
    assert zp._EntityMultiField._serialize_param([]) == []
    entities = (Entity(3), Entity(1), Entity(3))
    assert Multi._serialize_param(entities) == [3, 1, 3]
    with pytest.raises(AttributeError):
        zp._EntityMultiField._serialize_param([Entity(1), 2])


def test_serialize_entity_list_goes_through_the_single_converter(monkeypatch):
    monkeypatch.setattr(zp._EntitySelectField, "_serialize_param", staticmethod(lambda value: f"id-{value.id}"))
    assert zp._EntityMultiField._serialize_param([Entity(1), Entity(2)]) == ["id-1", "id-2"]


@pytest.mark.usefixtures("no_api")
def test_deserialize_empty_list():
    assert zp._EntityMultiField._deserialize_param([]) == []
    assert zp._EntityMultiField._deserialize_param(()) == []


def test_deserialize_entity_list_with_given_api(no_api):
    api = RecordingAPI()
    entities = zp._EntityMultiField._deserialize_param((4, 5), workspace_id=2, api=api, entity_id=9)
    assert type(entities) is list
    assert [(e.id, e.workspace_id) for e in entities] == [(4, 2), (5, 2)]
    assert api.calls == [(4, 2), (5, 2)]


def test_deserialize_entity_list_makes_an_api_per_item(made_apis):
    entities = zp._EntityMultiField._deserialize_param([1, 2, 3], workspace_id=5)
    assert [e.id for e in entities] == [1, 2, 3]
    assert len(made_apis) == 3


def test_deserialize_entity_list_reads_a_one_shot_iterator():
    api = RecordingAPI()
    assert [e.id for e in zp._EntityMultiField._deserialize_param(iter([7, 8]), api=api)] == [7, 8]


@pytest.mark.parametrize("value", [5, None, 2.5, Entity(1)], ids=repr)
def test_deserialize_entity_list_refuses_non_iterables(value, no_api):
    with pytest.raises(TypeError) as info:
        zp._EntityMultiField._deserialize_param(value)
    assert str(info.value) == NOT_A_SEQUENCE
    assert info.value.__cause__ is None and info.value.__suppress_context__ is True
    assert type(info.value.__context__) is TypeError


def test_deserialize_entity_list_lets_other_iteration_errors_through():
    failure = ValueError("broken")

    class Broken:
        def __iter__(self):
            raise failure

    with pytest.raises(ValueError) as info:
        zp._EntityMultiField._deserialize_param(Broken())
    assert info.value is failure


def test_deserialize_entity_list_refuses_none_items_after_earlier_ones():
    api = RecordingAPI()
    with pytest.raises(TypeError) as info:
        zp._EntityMultiField._deserialize_param([1, None, 2], api=api)
    assert str(info.value) == NONE_ITEM
    assert api.calls == [(1, None)]
    assert info.value.__context__ is None


@pytest.mark.usefixtures("no_api")
@pytest.mark.parametrize("value", ["12", [1.0], [True]], ids=repr)
def test_deserialize_entity_list_passes_item_errors_on_unchanged(value):
    with pytest.raises(TypeError) as info:
        zp._EntityMultiField._deserialize_param(value)
    assert str(info.value) == NON_INTEGER
    assert info.value.__context__ is None


def test_deserialize_entity_list_goes_through_the_single_converter(monkeypatch):
    seen = []

    def single(value, **kwargs):
        seen.append((value, kwargs))
        return value * 10

    monkeypatch.setattr(zp._EntitySelectField, "_deserialize_param", staticmethod(single))
    api = RecordingAPI()
    assert zp._EntityMultiField._deserialize_param([1, 2], workspace_id=3, api=api, entity_id=4) == [10, 20]
    assert seen == [(1, {"workspace_id": 3, "api": api}), (2, {"workspace_id": 3, "api": api})]
