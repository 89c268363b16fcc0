"""Entity multi pickers (`_EntityMultiSelectField`, `ChildEntityMultiSelectField`, `SiblingEntityMultiSelectField`,
`EntityMultiSelectField`) and the `ChildEntityManager`: class shape, constructors, element dicts, evaluation and the
wire form of their values."""

import inspect
import logging
from abc import ABC, abstractmethod

import pytest

import zelvan.parametrization as zp
from zelvan.api_v1 import Entity
from zelvan.errors import UserError

from support.helpers import case_id

IDS = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}

BASE_KEYS = ["name", "description", "parametrization_path", "ui_name", "flex", "type", "allowed_types", "visible",
             "callback_exceptions"]
MANAGER_KEYS = ["type", "entity_type_name", "visible", "parametrization_path", "callback_exceptions"]

# The concrete multi pickers: class, kind, the last key of their dict, and a constructor.
PICKERS = [
    (zp.EntityMultiSelectField, "multi_generic_entity", "common_ancestor_type",
     lambda **kw: zp.EntityMultiSelectField(kw.pop("ui_name", "Pick"), kw.pop("entity_type_names", ["Pile"]), **kw)),
    (zp.ChildEntityMultiSelectField, "multi_child_entity", "allow_all_types",
     lambda **kw: zp.ChildEntityMultiSelectField(kw.pop("ui_name", "Pick"), **kw)),
    (zp.SiblingEntityMultiSelectField, "multi_sibling_entity", "allow_all_types",
     lambda **kw: zp.SiblingEntityMultiSelectField(kw.pop("ui_name", "Pick"), **kw)),
]
PICKER_IDS = [cls.__name__ for cls, *_ in PICKERS]
CHILD_AND_SIBLING = (zp.ChildEntityMultiSelectField, zp.SiblingEntityMultiSelectField)


class RecordingAPI:
    """An API client that records its `get_entity` calls."""

    def __init__(self):
        self.calls = []

    def get_entity(self, entity_id, workspace_id=None):
        self.calls.append((entity_id, workspace_id))
        return Entity(entity_id, workspace_id=workspace_id)


@pytest.fixture
def field_init_calls(monkeypatch):
    """The keyword arguments of every `Field.__init__` call."""
    seen = []
    original = zp.Field.__init__

    def spy(self, **kwargs):
        seen.append(kwargs)
        original(self, **kwargs)

    monkeypatch.setattr(zp.Field, "__init__", spy)
    return seen


# --------------------------------------------------------------------------- #
# Class shape                                                                 #
# --------------------------------------------------------------------------- #


def test_bases_kinds_and_type_mapping():
    assert zp._EntityMultiSelectField.__bases__ == (zp._EntityMultiField, ABC)
    assert zp.ChildEntityMultiSelectField.__bases__ == (zp._EntityMultiSelectField,)
    assert zp.SiblingEntityMultiSelectField.__bases__ == (zp._EntityMultiSelectField,)
    assert zp.EntityMultiSelectField.__bases__ == (zp._EntityMultiField,)
    assert zp.ChildEntityManager.__bases__ == (zp.Field,)
    for cls, kind, _, _ in PICKERS:
        assert cls.__dict__["_type"] == kind
        assert zp._FIELD_TYPE_MAPPING[kind] is cls
        assert cls.__abstractmethods__ == frozenset()
    assert zp.ChildEntityManager.__dict__["_type"] == "child_entity_manager"
    assert zp.ChildEntityManager.__abstractmethods__ == frozenset()
    # The manager holds no value: no converters, no row in the type mapping.
    assert zp.ChildEntityManager not in zp._FIELD_TYPE_MAPPING.values()
    assert "child_entity_manager" not in zp._FIELD_TYPE_MAPPING
    assert not hasattr(zp.ChildEntityManager, "_serialize_param")
    assert not hasattr(zp.ChildEntityManager, "_deserialize_param")


def test_abstract_multi_select_base():
    member = zp._EntityMultiSelectField.__dict__["_type"]
    assert type(member) is property and member.fset is None
    assert member.fget.__annotations__ == {"return": "str"}
    assert zp._EntityMultiSelectField.__abstractmethods__ == frozenset({"_type"})

    class _EntityMultiSelectField(ABC):  # the same abstract member, declared in Python
        @property
        @abstractmethod
        def _type(self):
            ...

    with pytest.raises(TypeError) as expected:
        _EntityMultiSelectField()
    with pytest.raises(TypeError) as info:
        zp._EntityMultiSelectField("Pick")
    assert str(info.value) == str(expected.value)


@pytest.mark.parametrize(
    ("cls", "members"),
    [
        (zp._EntityMultiSelectField, ["__init__", "_type", "_generate_entity_type"]),
        (zp.ChildEntityMultiSelectField, ["_type"]),
        (zp.SiblingEntityMultiSelectField, ["_type"]),
        (zp.EntityMultiSelectField, ["_type", "__init__", "_generate_entity_type"]),
        (zp.ChildEntityManager, ["_type", "__init__", "_generate_entity_type", "_generate"]),
    ],
    ids=lambda value: getattr(value, "__name__", ""),
)
def test_members_in_class_body_order(cls, members):
    own = [name for name in cls.__dict__ if name == "__init__" or not name.startswith("__")]
    assert [name for name in own if name != "_abc_impl"] == members


def test_inherited_members():
    for cls in CHILD_AND_SIBLING:
        assert cls.__init__ is zp._EntityMultiSelectField.__init__
        assert cls._generate_entity_type is zp._EntityMultiSelectField._generate_entity_type
    for cls, *_ in PICKERS:
        assert cls._generate is zp._EntityField._generate
        assert cls._serialize_param is zp._EntityMultiField._serialize_param
        assert cls._deserialize_param is zp._EntityMultiField._deserialize_param
    assert zp.ChildEntityManager._default_generate is zp.Field._default_generate


def test_methods_know_their_class():
    for cls, name in [(zp._EntityMultiSelectField, "__init__"), (zp._EntityMultiSelectField, "_generate_entity_type"),
                      (zp.EntityMultiSelectField, "__init__"), (zp.EntityMultiSelectField, "_generate_entity_type"),
                      (zp.ChildEntityManager, "__init__"), (zp.ChildEntityManager, "_generate_entity_type"),
                      (zp.ChildEntityManager, "_generate")]:
        function = cls.__dict__[name]
        assert (function.__name__, function.__qualname__, function.__module__) == (
            name, f"{cls.__name__}.{name}", "zelvan.parametrization")


# Python definitions with the signatures and annotation texts the native methods must show.
def _multi_select_init(self, ui_name: "str", name: "str" = None, visible: "VisibleType" = True, flex: "int" = None,
                       *, entity_type_names: "list[str]" = None, description: "str" = None):
    ...


def _entity_multi_select_init(self, ui_name: "str", entity_type_names: "list[str]", *, name: "str" = None,
                              visible: "VisibleType" = True, flex: "int" = None, description: "str" = None):
    ...


def _picker_generate_entity_type(self, name: "str", **__: "Any") -> "dict":
    ...


def _manager_init(self, entity_type_name: "str", *, visible: "VisibleType" = True):
    ...


def _manager_generate_entity_type(self, name: "str", **__: "Any") -> "dict[str, Any]":
    ...


def _manager_generate(self, name: "str", params: "Munch", *, entity_id: "int", entity_name: "str",
                      workspace_id: "int", dynamic_array_name: "str" = None) -> "dict[str, Any]":
    ...


@pytest.mark.parametrize(
    ("function", "model"),
    [
        (zp._EntityMultiSelectField.__init__, _multi_select_init),
        (zp._EntityMultiSelectField._generate_entity_type, _picker_generate_entity_type),
        (zp.EntityMultiSelectField.__init__, _entity_multi_select_init),
        (zp.EntityMultiSelectField._generate_entity_type, _picker_generate_entity_type),
        (zp.ChildEntityManager.__init__, _manager_init),
        (zp.ChildEntityManager._generate_entity_type, _manager_generate_entity_type),
        (zp.ChildEntityManager._generate, _manager_generate),
    ],
    ids=lambda value: getattr(value, "__qualname__", ""),
)
def test_signatures_and_annotation_texts(function, model):
    assert str(inspect.signature(function)) == str(inspect.signature(model))
    assert function.__annotations__ == model.__annotations__


def test_docstrings():
    assert zp.EntityMultiSelectField.__doc__ is None
    assert zp.ChildEntityManager.__doc__ is None
    assert zp._EntityMultiSelectField.__doc__ is None
    for cls, word in ((zp.ChildEntityMultiSelectField, "child"), (zp.SiblingEntityMultiSelectField, "sibling")):
        assert f"{word} entities" in cls.__doc__
        assert "5000" in cls.__doc__ and "import zelvan as zln" in cls.__doc__
    assert ":param entity_type_names:" in zp._EntityMultiSelectField.__init__.__doc__
    assert ":param entity_type_names:" in zp.EntityMultiSelectField.__init__.__doc__
    assert "zln.EntityMultiSelectField(" in zp.EntityMultiSelectField.__init__.__doc__
    doc = zp.ChildEntityManager.__init__.__doc__
    assert ":param entity_type_name:" in doc and ":param visible:" in doc and "zln.ChildEntityManager(" in doc


# --------------------------------------------------------------------------- #
# Constructors of the multi pickers                                          #
# --------------------------------------------------------------------------- #


def test_child_and_sibling_constructors_store_arguments():
    names, visible = ["Pile"], zp.Lookup("show")
    for cls in CHILD_AND_SIBLING:
        field = cls("Piles", "piles", visible, 40, entity_type_names=names, description="Tip")
        assert (field._ui_name, field._name, field._flex, field._description) == ("Piles", "piles", 40, "Tip")
        assert field._visible is visible and field._entity_type_names is names
        assert (field._prefix, field._suffix, field._default) == (None, None, None)
        bare = cls("Piles")
        assert (bare._name, bare._visible, bare._flex, bare._entity_type_names) == (None, True, None, None)
        assert not hasattr(bare, "_common_ancestor_type")


def test_constructors_pass_every_argument_by_keyword(field_init_calls):
    zp.ChildEntityMultiSelectField("Child", "child", False, 30, entity_type_names=["A"], description="d")
    zp.EntityMultiSelectField("Any", ["A"], name="any", visible=False, flex=20, description="e")
    assert field_init_calls == [
        {"ui_name": "Child", "name": "child", "flex": 30, "visible": False, "description": "d"},
        {"ui_name": "Any", "name": "any", "flex": 20, "visible": False, "description": "e"},
    ]


def test_constructors_reach_the_entity_field_base(monkeypatch):
    seen = []
    original = zp._EntityField.__init__

    def spy(self, **kwargs):
        seen.append(kwargs)
        original(self, **kwargs)

    monkeypatch.setattr(zp._EntityField, "__init__", spy)
    zp.SiblingEntityMultiSelectField("S", "s", True, 5, entity_type_names=None, description=None)
    zp.EntityMultiSelectField("E", ("A",))
    assert seen == [
        {"ui_name": "S", "name": "s", "flex": 5, "visible": True, "description": None, "entity_type_names": None},
        {"ui_name": "E", "name": None, "flex": None, "visible": True, "description": None,
         "entity_type_names": ("A",)},
    ]


@pytest.mark.parametrize("make", [p[3] for p in PICKERS], ids=PICKER_IDS)
def test_field_checks_apply(make):
    with pytest.raises(ValueError, match=r"^The 'description' in field 'Pick' exceeds .*\(201 / 200\)$"):
        make(description="x" * 201)

    def no_catch_all(params):
        return True

    with pytest.raises(TypeError, match="^Signature of callback function 'no_catch_all' in field 'Pick'"):
        make(visible=no_catch_all)
    assert make(description="x" * 200, visible=lambda **kwargs: True)._description == "x" * 200


def test_entity_multi_select_field_needs_type_names():
    for names in (["Pile"], ("A", "B"), "X", {"Pile": 1}):
        field = zp.EntityMultiSelectField("Piles", names)
        assert field._entity_type_names is names and field._common_ancestor_type is None
    field = zp.EntityMultiSelectField(ui_name="Piles", entity_type_names=["Pile"], name="p", flex=10)
    assert (field._name, field._flex, field._common_ancestor_type) == ("p", 10, None)

    for ui_name in ("Piles", 5, None):
        for empty in ([], (), ""):
            with pytest.raises(ValueError) as info:
                zp.EntityMultiSelectField(ui_name, empty)
            assert str(info.value) == f"EntityMultiSelectField '{ui_name}' should specify at least 1 'entity_type_names'."


@pytest.mark.parametrize("names", [None, 3])
def test_entity_multi_select_field_type_names_without_length(names):
    with pytest.raises(TypeError) as expected:
        len(names)
    with pytest.raises(TypeError) as info:
        zp.EntityMultiSelectField("Piles", names)
    assert str(info.value) == str(expected.value)


def test_entity_multi_select_field_checks_field_arguments_first():
    with pytest.raises(ValueError, match="^The 'description' in field 'Piles'"):
        zp.EntityMultiSelectField("Piles", [], description="x" * 201)
    with pytest.raises(TypeError, match="^Signature of callback"):
        zp.EntityMultiSelectField("Piles", None, visible=lambda params: True)


def _python_classes():
    """Python classes with the multi pickers' constructor signatures, for the interpreter's own texts."""

    class _EntityMultiSelectField:
        def __init__(self, ui_name, name=None, visible=True, flex=None, *, entity_type_names=None, description=None):
            ...

    class EntityMultiSelectField:
        def __init__(self, ui_name, entity_type_names, *, name=None, visible=True, flex=None, description=None):
            ...

    class ChildEntityManager:
        def __init__(self, entity_type_name, *, visible=True):
            ...

    classes = (_EntityMultiSelectField, EntityMultiSelectField, ChildEntityManager)
    for cls in classes:
        cls.__init__.__qualname__ = f"{cls.__name__}.__init__"
    return classes


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        (("Pick", "n", True, 10, ["A"]), {}),
        (("Pick", "n"), {"name": "m"}),
        ((), {"name": "m"}),
        (("Pick",), {"colour": "red"}),
    ],
)
def test_child_and_sibling_argument_errors_match_python(args, kwargs):
    python, _, _ = _python_classes()
    with pytest.raises(TypeError) as expected:
        python(*args, **kwargs)
    for cls in CHILD_AND_SIBLING:
        with pytest.raises(TypeError) as info:
            cls(*args, **kwargs)
        assert str(info.value) == str(expected.value)


@pytest.mark.parametrize(("args", "kwargs"), [(("Pick",), {}), (("Pick", ["A"], "name"), {}),
                                              (("Pick", ["A"]), {"ui_name": "x"})])
def test_entity_multi_select_field_argument_errors_match_python(args, kwargs):
    _, python, _ = _python_classes()
    with pytest.raises(TypeError) as expected:
        python(*args, **kwargs)
    with pytest.raises(TypeError) as info:
        zp.EntityMultiSelectField(*args, **kwargs)
    assert str(info.value) == str(expected.value)


# --------------------------------------------------------------------------- #
# Element dicts of the multi pickers                                         #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(("cls", "kind", "last_key", "make"), PICKERS, ids=PICKER_IDS)
def test_element_dict(cls, kind, last_key, make):
    names = ["Pile", "Soil"]
    field = make(name="stored", flex=50, description="Tip", entity_type_names=names)
    entity = field._generate_entity_type("tab.pick")
    assert list(entity) == BASE_KEYS + [last_key]
    last_value = None if cls is zp.EntityMultiSelectField else False
    assert entity == {
        "name": "stored", "description": "Tip", "parametrization_path": "tab.pick", "ui_name": "Pick", "flex": 50,
        "type": kind, "allowed_types": names, "visible": None, "callback_exceptions": [], last_key: last_value,
    }
    # The author's list itself: a later change shows.
    names.append("Rock")
    assert entity["allowed_types"] is names
    assert field._generate_entity_type("tab.pick")["allowed_types"] == ["Pile", "Soil", "Rock"]
    # Extra keywords are ignored, and every call makes a new dict.
    again = field._generate_entity_type("tab.pick", view_methods={"a": 1}, settings=object(), other=2)
    assert again == entity and again is not entity
    assert again["callback_exceptions"] is not entity["callback_exceptions"]


@pytest.mark.parametrize("name", [None, ""])
@pytest.mark.parametrize("make", [p[3] for p in PICKERS], ids=PICKER_IDS)
def test_element_dict_name_falls_back_on_path(make, name):
    assert make(name=name)._generate_entity_type("group.pick")["name"] == "group.pick"


@pytest.mark.parametrize(("names", "allow_all"), [(None, True), ([], False), (["Pile"], False)])
def test_allow_all_types(names, allow_all):
    for cls in CHILD_AND_SIBLING:
        entity = cls("Pick", entity_type_names=names)._generate_entity_type("pick")
        assert entity["allowed_types"] is names
        assert entity["allow_all_types"] is allow_all
        assert list(entity)[-1] == "allow_all_types" and "common_ancestor_type" not in entity


def test_common_ancestor_type_only_for_the_generic_kind():
    field = zp.EntityMultiSelectField("Piles", ["Pile"])
    entity = field._generate_entity_type("piles")
    assert entity["common_ancestor_type"] is None and "allow_all_types" not in entity
    # The key reads the attribute; the constructor always leaves it None.
    field._common_ancestor_type = "Foundation"
    assert field._generate_entity_type("piles")["common_ancestor_type"] == "Foundation"


def test_base_dict_is_reached_through_the_mro(monkeypatch):
    seen = []
    original = zp._EntityField._generate_entity_type

    def spy(self, *args, **kwargs):
        seen.append((args, kwargs))
        return original(self, *args, **kwargs)

    monkeypatch.setattr(zp._EntityField, "_generate_entity_type", spy)
    for _, _, last_key, make in PICKERS:
        entity = make()._generate_entity_type("pick", view_methods=["a"], settings={})
        assert list(entity)[-1] == last_key
    assert seen == [(("pick",), {})] * 3


def test_python_subclasses_extend_the_dict():
    class Tagged(zp.ChildEntityMultiSelectField):
        def _generate_entity_type(self, name, **__):
            entity = super()._generate_entity_type(name, **__)
            entity["tag"] = True
            return entity

    class Custom(zp._EntityMultiSelectField):
        _type = "multi_custom_entity"

    entity = Tagged("Tagged")._generate_entity_type("t", settings=None)
    assert list(entity)[-2:] == ["allow_all_types", "tag"] and entity["type"] == "multi_child_entity"
    custom = Custom("Custom", entity_type_names=["A"])._generate_entity_type("c")
    assert custom["type"] == "multi_custom_entity" and custom["allow_all_types"] is False


# --------------------------------------------------------------------------- #
# Evaluation of the multi pickers                                            #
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
        raise UserError("No piles yet")

    field = zp.SiblingEntityMultiSelectField("Piles", visible=failing)
    with caplog.at_level(logging.ERROR, logger="zelvan.parametrization"):
        evaluated = field._generate("piles", {}, **IDS)
    assert evaluated["parametrization"]["visible"] is None
    assert evaluated["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": "No piles yet"}]
    assert evaluated["callback_exceptions"] == [
        {"label": "Piles", "parametrization_path": "piles", "message": "No piles yet"}]
    assert len(caplog.records) == 1


def test_generate_per_row_inside_a_dynamic_array():
    field = zp.EntityMultiSelectField("Piles", ["Pile"], visible=zp.RowLookup("show"))
    params = {"rows": [{"show": True}, {"show": False}]}
    evaluated = field._generate("piles", params, dynamic_array_name="rows", **IDS)
    assert evaluated["parametrization"]["visible"] == [True, False]
    assert evaluated["callback_exceptions"] == []


# --------------------------------------------------------------------------- #
# Wire form of the multi pickers                                             #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("kind", ["multi_generic_entity", "multi_child_entity", "multi_sibling_entity"])
def test_values_read_back_through_the_type_mapping(kind):
    cls = zp._FIELD_TYPE_MAPPING[kind]
    api = RecordingAPI()
    entities = cls._deserialize_param([4, 2], workspace_id=6, entity_id=1, api=api)
    assert [(e.id, e.workspace_id) for e in entities] == [(4, 6), (2, 6)]
    assert api.calls == [(4, 6), (2, 6)]
    assert cls._serialize_param(entities) == [4, 2]
    assert cls._deserialize_param([], workspace_id=6, entity_id=1, api=None) == []
    assert cls._serialize_param([]) == []


@pytest.mark.parametrize(
    ("value", "message"),
    [
        (5, "Could not create a list of Entity objects: value is not a sequence."),
        (None, "Could not create a list of Entity objects: value is not a sequence."),
        ([1, None], "Could not create a list of Entity objects: array value cannot be None."),
        ([1, True], "Entity cannot be instantiated from a non-integer entity_id."),
        (["3"], "Entity cannot be instantiated from a non-integer entity_id."),
    ],
    ids=case_id,
)
def test_wire_value_errors(value, message):
    for cls, *_ in PICKERS:
        with pytest.raises(TypeError) as info:
            cls._deserialize_param(value, workspace_id=1, api=RecordingAPI())
        assert str(info.value) == message


# --------------------------------------------------------------------------- #
# ChildEntityManager                                                          #
# --------------------------------------------------------------------------- #


def test_manager_state():
    visible = zp.Lookup("show")
    manager = zp.ChildEntityManager("Pile", visible=visible)
    assert manager._entity_type_name == "Pile" and manager._ui_name == "ChildEntityManager ('Pile')"
    assert manager._visible is visible
    for attribute in ("_name", "_description", "_flex", "_prefix", "_suffix", "_default"):
        assert getattr(manager, attribute) is None
    assert zp.ChildEntityManager(entity_type_name="Pile")._visible is True


class _Shown:
    def __format__(self, spec):
        return "shown"

    def __str__(self):
        return "str"


@pytest.mark.parametrize("type_name", [5, None, "", _Shown(), 2.5], ids=case_id)
def test_manager_accepts_any_type_name(type_name):
    manager = zp.ChildEntityManager(type_name)
    assert manager._entity_type_name is type_name
    assert manager._ui_name == f"ChildEntityManager ('{type_name}')"
    assert manager._generate_entity_type("m")["entity_type_name"] is type_name


def test_manager_label_failure_propagates():
    failure = RuntimeError("no text")

    class Unformattable:
        def __format__(self, spec):
            raise failure

    with pytest.raises(RuntimeError) as info:
        zp.ChildEntityManager(Unformattable())
    assert info.value is failure


def test_manager_passes_two_keywords_to_field(field_init_calls):
    check = lambda **kwargs: True  # noqa: E731
    zp.ChildEntityManager("Pile", visible=check)
    assert field_init_calls == [{"ui_name": "ChildEntityManager ('Pile')", "visible": check}]


def test_manager_refuses_a_callback_without_catch_all():
    def no_catch_all(params):
        return True

    manager = zp.ChildEntityManager.__new__(zp.ChildEntityManager)
    with pytest.raises(TypeError) as info:
        manager.__init__("Pile", visible=no_catch_all)
    assert str(info.value) == ("Signature of callback function 'no_catch_all' in field 'ChildEntityManager ('Pile')' "
                               "should be of format func(..., **kwargs)")
    # The type name is stored before the base checks run.
    assert manager._entity_type_name == "Pile"
    assert not hasattr(manager, "_ui_name")


@pytest.mark.parametrize(("args", "kwargs"), [((), {}), (("Pile", True), {}), (("Pile",), {"name": "n"}),
                                              (("Pile",), {"entity_type_name": "x"})])
def test_manager_argument_errors_match_python(args, kwargs):
    _, _, python = _python_classes()
    with pytest.raises(TypeError) as expected:
        python(*args, **kwargs)
    with pytest.raises(TypeError) as info:
        zp.ChildEntityManager(*args, **kwargs)
    assert str(info.value) == str(expected.value)


def test_manager_element_dict():
    manager = zp.ChildEntityManager("Pile")
    entity = manager._generate_entity_type("tab.piles")
    assert list(entity) == MANAGER_KEYS
    assert entity == {"type": "child_entity_manager", "entity_type_name": "Pile", "visible": None,
                      "parametrization_path": "tab.piles", "callback_exceptions": []}
    again = manager._generate_entity_type("tab.piles", view_methods={"v": 1}, settings=object(), other=3)
    assert again == entity and again is not entity
    assert again["callback_exceptions"] is not entity["callback_exceptions"]


def test_manager_element_dict_reads_the_kind_of_its_class():
    class Custom(zp.ChildEntityManager):
        _type = "custom_manager"

    assert Custom("Pile")._generate_entity_type("c")["type"] == "custom_manager"


@pytest.mark.parametrize(("visible", "params", "shown"),
                         [(False, {}, False), (True, {}, True), (zp.Lookup("show"), {"show": False}, False),
                          (lambda params, **kwargs: params["n"] > 1, {"n": 2}, True)])
def test_manager_generate_evaluates_visibility(visible, params, shown):
    evaluated = zp.ChildEntityManager("Pile", visible=visible)._generate("piles", params, **IDS)
    assert evaluated == {
        "parametrization": {"type": "child_entity_manager", "entity_type_name": "Pile", "visible": shown,
                            "parametrization_path": "piles", "callback_exceptions": []},
        "callback_exceptions": [],
    }
    assert list(evaluated["parametrization"]) == MANAGER_KEYS


@pytest.mark.parametrize(("failure", "message"), [(UserError("Create a pile first"), "Create a pile first"),
                                                  (KeyError("n"), None)])
def test_manager_generate_reports_failing_callback(caplog, failure, message):
    def failing(**kwargs):
        raise failure

    manager = zp.ChildEntityManager("Pile", visible=failing)
    with caplog.at_level(logging.ERROR, logger="zelvan.parametrization"):
        evaluated = manager._generate("group.piles", {}, **IDS)
    assert evaluated["parametrization"]["visible"] is None
    assert evaluated["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": message}]
    assert list(evaluated["parametrization"]) == MANAGER_KEYS
    assert evaluated["callback_exceptions"] == [
        {"label": "ChildEntityManager ('Pile')", "parametrization_path": "group.piles", "message": message}]
    assert len(caplog.records) == 1


def test_manager_generate_passes_every_argument_to_default_generate():
    seen = []

    class Spy(zp.ChildEntityManager):
        def _default_generate(self, *args, **kwargs):
            seen.append((args, kwargs))
            return "evaluated"

    params = {"a": 1}
    assert Spy("Pile")._generate("spy", params, **IDS) == "evaluated"
    assert Spy("Pile")._generate("spy", params, dynamic_array_name="rows", **IDS) == "evaluated"
    assert seen == [(("spy", params), {**IDS, "dynamic_array_name": None}),
                    (("spy", params), {**IDS, "dynamic_array_name": "rows"})]
    assert seen[0][0][1] is params


def test_manager_generate_needs_the_identifiers():
    def _generate(self, name, params, *, entity_id, entity_name, workspace_id, dynamic_array_name=None):
        ...

    _generate.__qualname__ = "ChildEntityManager._generate"
    manager = zp.ChildEntityManager("Pile")
    with pytest.raises(TypeError) as expected:
        _generate(manager, "piles", {}, entity_id=1)
    with pytest.raises(TypeError) as info:
        manager._generate("piles", {}, entity_id=1)
    assert str(info.value) == str(expected.value)


# --------------------------------------------------------------------------- #
# Inside an editor definition                                                 #
# --------------------------------------------------------------------------- #


def test_editor_definition_and_evaluation():
    class Editor(zp.Parametrization):
        name = zp.ChildEntityManager("Pile", visible=zp.Lookup("show"))  # the manager's dict has no "name"
        piles = zp.EntityMultiSelectField("Piles", ["Pile"])
        children = zp.ChildEntityMultiSelectField("Children")

    definition = Editor()._generate_entity_type(view_methods=None, settings=None)
    assert [entity["parametrization_path"] for entity in definition] == ["name", "piles", "children"]
    assert list(definition[0]) == MANAGER_KEYS
    evaluated, reported = Editor()._generate({"show": False}, **IDS)
    assert [entity["visible"] for entity in evaluated] == [False, True, True]
    assert reported == []
