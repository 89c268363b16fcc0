"""Geometry selection fields: `_GeometryField`, `GeometrySelectField` and `GeometryMultiSelectField`, their
constructors, the check of their view method, element dicts and evaluation."""

import collections
import inspect
import logging

import munch
import pytest

import zelvan.parametrization as zp
from zelvan.errors import UserError

from support.helpers import CLASS_RECORDS, error_text
from support.fields import show, _visible_without_catch_all

IDS = {"entity_id": 7, "entity_name": "bridge", "workspace_id": 3}
MACHINERY = CLASS_RECORDS | {"__abstractmethods__", "_abc_impl"}
FIELDS = [zp.GeometrySelectField, zp.GeometryMultiSelectField]
BASE_KEYS = ["name", "description", "parametrization_path", "type", "ui_name", "default", "flex", "view", "visible",
             "callback_exceptions"]
VIEWS = collections.OrderedDict(get_geometry_view=object(), get_ifc_view=object())


# --------------------------------------------------------------------------- #
# Declaration                                                                 #
# --------------------------------------------------------------------------- #


def test_class_declarations():
    base = zp._GeometryField
    assert base.__bases__ == (zp.Field, zp.ABC)
    assert base.__doc__ is None
    assert base.__abstractmethods__ == frozenset({"_type"})
    assert isinstance(vars(base)["_type"], property) and vars(base)["_type"].fset is None
    assert [name for name in vars(base) if name not in MACHINERY] == [
        "__init__", "_type", "_validate", "_generate_entity_type", "_generate",
    ]
    with pytest.raises(TypeError, match="abstract"):
        base("Geometry")

    assert zp.GeometrySelectField.__bases__ == (base,)
    assert [name for name in vars(zp.GeometrySelectField) if name not in MACHINERY] == ["_type"]
    assert zp.GeometryMultiSelectField.__bases__ == (base,)
    assert [name for name in vars(zp.GeometryMultiSelectField) if name not in MACHINERY] == [
        "_type", "__init__", "_generate_entity_type",
    ]
    assert zp.GeometrySelectField._type == "geometry_select"
    assert zp.GeometryMultiSelectField._type == "geometry_multi_select"
    for cls in FIELDS:
        assert not cls.__abstractmethods__
        assert cls.__name__ in zp.__all__
        assert cls not in zp._FIELD_TYPE_MAPPING.values()
        assert "import zelvan as zln" in cls.__doc__
    assert "_GeometryField" not in zp.__all__


@pytest.mark.parametrize(
    ("function", "text"),
    [
        (zp._GeometryField.__init__,
         "(self, ui_name: 'str', *, name: 'str' = None, default: 'Union[str, list[str]]' = None, "
         "visible: 'VisibleType' = True, flex: 'int' = None, description: 'str' = None, view: 'str' = None)"),
        (zp._GeometryField._validate, "(self, name: 'str', *, view_methods: 'OrderedDict') -> 'None'"),
        (zp._GeometryField._generate_entity_type,
         "(self, name: 'str', *, view_methods: 'Optional[OrderedDict]' = None, **__: 'Any') -> 'dict'"),
        (zp._GeometryField._generate,
         "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', workspace_id: 'int', "
         "dynamic_array_name: 'str' = None) -> 'dict'"),
        (zp.GeometryMultiSelectField.__init__,
         "(self, ui_name: 'str', *, name: 'str' = None, default: 'list[str]' = None, visible: 'VisibleType' = True, "
         "flex: 'int' = None, description: 'str' = None, view: 'str' = None, min_select: 'int' = 1, "
         "max_select: 'int' = None)"),
        (zp.GeometryMultiSelectField._generate_entity_type,
         "(self, name: 'str', *, view_methods: 'Optional[OrderedDict]' = None, **__: 'Any') -> 'dict'"),
    ],
    ids=lambda value: getattr(value, "__qualname__", ""),
)
def test_signatures_and_annotation_texts(function, text):
    assert str(inspect.signature(function)) == text
    assert all(isinstance(value, str) for value in function.__annotations__.values())


def test_constructor_documents_the_view_fallback():
    for cls in FIELDS:
        doc = cls.__init__.__doc__
        assert ":param view:" in doc and "first geometry view or IFC view" in doc
    assert ":param min_select:" in zp.GeometryMultiSelectField.__init__.__doc__


# --------------------------------------------------------------------------- #
# Constructors                                                                #
# --------------------------------------------------------------------------- #


def test_select_constructor_stores_field_state_and_view():
    visible = zp.Lookup("show")
    field = zp.GeometrySelectField("Beam", name="beam", default="obj-1", visible=visible, flex=30,
                                   description="Tip", view="get_geometry_view")
    assert vars(field) == {
        "_ui_name": "Beam", "_visible": visible, "_description": "Tip", "_flex": 30, "_name": "beam",
        "_prefix": None, "_suffix": None, "_default": "obj-1", "_view": "get_geometry_view",
    }
    assert vars(zp.GeometrySelectField(ui_name="Beam")) == {
        "_ui_name": "Beam", "_visible": True, "_description": None, "_flex": None, "_name": None,
        "_prefix": None, "_suffix": None, "_default": None, "_view": None,
    }


def test_multi_select_constructor_state():
    field = zp.GeometryMultiSelectField("Beams", default=["a", "b"], view="v", min_select=2, max_select=5)
    assert (field._default, field._view, field._min_select, field._max_select) == (["a", "b"], "v", 2, 5)
    plain = zp.GeometryMultiSelectField("Beams")
    assert (plain._min_select, plain._max_select, plain._view, plain._default) == (1, None, None, None)


def test_constructors_pass_their_arguments_on_by_keyword():
    seen = []

    class Between(zp.Field):
        def __init__(self, *args, **kwargs):
            seen.append((args, kwargs))
            super().__init__(*args, **kwargs)

    class SpiedSelect(zp.GeometrySelectField, Between):
        pass

    SpiedSelect("Beam", name="n", default="d", visible=False, flex=5, description="t", view="v")
    assert seen == [((), {"ui_name": "Beam", "name": "n", "flex": 5, "default": "d", "visible": False,
                          "description": "t"})]
    assert list(seen[0][1]) == ["ui_name", "name", "flex", "default", "visible", "description"]

    seen.clear()

    class BetweenGeometry(zp._GeometryField):
        def __init__(self, *args, **kwargs):
            seen.append((args, kwargs))
            super().__init__(*args, **kwargs)

    class SpiedMulti(zp.GeometryMultiSelectField, BetweenGeometry):
        pass

    SpiedMulti("Beams", name="n", default=["d"], visible=False, flex=5, description="t", view="v", min_select=3)
    assert seen == [(("Beams",), {"name": "n", "default": ["d"], "visible": False, "flex": 5, "description": "t",
                                  "view": "v"})]
    assert list(seen[0][1]) == ["name", "default", "visible", "flex", "description", "view"]


@pytest.mark.parametrize("cls", FIELDS)
def test_constructor_arguments_refused_like_a_def(cls):
    if cls is zp.GeometrySelectField:
        def __init__(self, ui_name, *, name=None, default=None, visible=True, flex=None, description=None,
                     view=None):
            pass
        __init__.__qualname__ = "_GeometryField.__init__"
    else:
        def __init__(self, ui_name, *, name=None, default=None, visible=True, flex=None, description=None,
                     view=None, min_select=1, max_select=None):
            pass
        __init__.__qualname__ = "GeometryMultiSelectField.__init__"
    reference = type("Reference", (), {"__init__": __init__})
    for args, kwargs in [(("A", "a"), {}), ((), {}), (("A",), {"prefix": "$"}), (("A",), {"ui_name": "B"})]:
        assert error_text(cls, *args, **kwargs) == error_text(reference, *args, **kwargs)


@pytest.mark.parametrize("cls", FIELDS)
def test_constructor_checks_of_the_field_base(cls):
    with pytest.raises(ValueError, match=r"^The 'description' in field 'A' exceeds .* \(201 / 200\)$"):
        cls("A", description="d" * 201, visible=_visible_without_catch_all)
    with pytest.raises(TypeError, match="^Signature of callback function '_visible_without_catch_all' in field 'A'"):
        cls("A", visible=_visible_without_catch_all)


@pytest.mark.parametrize(
    ("min_select", "max_select", "message"),
    [
        (0, None, "min_select must be >= 1"),
        (-3, 10, "min_select must be >= 1"),
        (0.5, None, "min_select must be >= 1"),
        (2, 1, "max_select must be >= min_select"),
        (3, 2.5, "max_select must be >= min_select"),
    ],
)
def test_multi_select_bounds_refused(min_select, max_select, message):
    with pytest.raises(ValueError) as caught:
        zp.GeometryMultiSelectField("Beams", min_select=min_select, max_select=max_select)
    assert str(caught.value) == message


@pytest.mark.parametrize(("min_select", "max_select"), [(1, None), (2, 2), (1, 1), (1.5, 2), (3, 100)])
def test_multi_select_bounds_accepted(min_select, max_select):
    field = zp.GeometryMultiSelectField("Beams", min_select=min_select, max_select=max_select)
    assert (field._min_select, field._max_select) == (min_select, max_select)


def test_multi_select_bounds_compare_without_type_checks():
    with pytest.raises(TypeError) as caught:
        zp.GeometryMultiSelectField("Beams", min_select=None)
    assert (type(caught.value), str(caught.value)) == error_text(lambda: None < 1)
    with pytest.raises(TypeError) as caught:
        zp.GeometryMultiSelectField("Beams", max_select="3")
    assert (type(caught.value), str(caught.value)) == error_text(lambda: "3" < 1)


def test_multi_select_checks_run_after_the_base_constructor():
    # The base constructor's own refusal comes first, and the bounds are compared only after it.
    with pytest.raises(ValueError, match="description"):
        zp.GeometryMultiSelectField("Beams", description="d" * 201, min_select=0)


# --------------------------------------------------------------------------- #
# View check                                                                  #
# --------------------------------------------------------------------------- #


def test_validate_refuses_a_missing_view_with_the_path_and_class():
    field = zp.GeometrySelectField("Selection", view="get_geometry_view")
    with pytest.raises(ValueError) as caught:
        field._generate_entity_type("step_1.selection", view_methods={"other_view": None})
    assert str(caught.value) == (
        "View method 'get_geometry_view' is defined in GeometrySelectField 'step_1.selection', but could not be "
        "found in controller."
    )
    assert caught.value.__cause__ is None and caught.value.__context__ is None

    class AuthorField(zp.GeometryMultiSelectField):
        pass

    with pytest.raises(ValueError, match=r"^View method 'v' is defined in AuthorField 'beams', but"):
        AuthorField("Beams", view="v")._validate("beams", view_methods=[])


def test_validate_uses_the_printable_representation():
    field = zp.GeometrySelectField("Selection", view="it's")
    with pytest.raises(ValueError) as caught:
        field._validate("a'b", view_methods=())
    assert str(caught.value) == f"View method {'it' + chr(39) + 's'!r} is defined in GeometrySelectField " \
                                f"{'a' + chr(39) + 'b'!r}, but could not be found in controller."


@pytest.mark.parametrize(
    ("view", "view_methods"),
    [
        (None, {}),
        ("", {}),
        ("get_geometry_view", None),
        ("get_geometry_view", VIEWS),
        ("get_ifc_view", ["get_ifc_view"]),
        ("get_ifc_view", "xx_get_ifc_view_xx"),  # any container of names serves
    ],
)
@pytest.mark.parametrize("cls", FIELDS)
def test_views_that_pass(cls, view, view_methods):
    field = cls("Selection", view=view)
    entity = field._generate_entity_type("sel", view_methods=view_methods)
    assert entity["view"] == view
    if view_methods is not None:
        assert field._validate("sel", view_methods=view_methods) is None


@pytest.mark.parametrize("cls", FIELDS)
def test_empty_view_methods_refuse_any_named_view(cls):
    with pytest.raises(ValueError, match="could not be found in controller"):
        cls("Selection", view="get_geometry_view")._generate_entity_type("sel", view_methods={})


def test_validate_keywords():
    field = zp.GeometrySelectField("Selection", view="v")
    with pytest.raises(TypeError):
        field._validate("sel")
    with pytest.raises(TypeError):
        field._validate("sel", {"v": 1})


def test_element_dict_calls_validate_through_the_instance():
    calls = []

    class Checked(zp.GeometryMultiSelectField):
        def _validate(self, name, *, view_methods):
            calls.append((name, view_methods))

    field = Checked("Beams", view="missing")
    field._generate_entity_type("beams", view_methods=VIEWS, settings="ignored")
    field._generate_entity_type("beams")
    assert calls == [("beams", VIEWS)]


# --------------------------------------------------------------------------- #
# Element dicts and evaluation                                                #
# --------------------------------------------------------------------------- #


def test_select_element_dict():
    default = ["unchecked", 3]
    field = zp.GeometrySelectField("Beam", default=default, flex=40, description="Tip", view="get_geometry_view")
    entity = field._generate_entity_type("group.beam", view_methods=VIEWS, settings=object(), extra=1)
    assert list(entity.items()) == [
        ("name", "group.beam"), ("description", "Tip"), ("parametrization_path", "group.beam"),
        ("type", "geometry_select"), ("ui_name", "Beam"), ("default", default), ("flex", 40),
        ("view", "get_geometry_view"), ("visible", None), ("callback_exceptions", []),
    ]
    assert entity["default"] is default
    again = field._generate_entity_type("group.beam")
    assert again == entity and again is not entity
    assert again["callback_exceptions"] is not entity["callback_exceptions"]


def test_multi_select_element_dict():
    entity = zp.GeometryMultiSelectField("Beams")._generate_entity_type("beams", view_methods=VIEWS)
    assert list(entity) == BASE_KEYS + ["min_select", "max_select"]
    assert (entity["type"], entity["default"], entity["min_select"], entity["max_select"]) == (
        "geometry_multi_select", None, 1, None)
    entity = zp.GeometryMultiSelectField("Beams", min_select=2, max_select=4, view="v")._generate_entity_type("b")
    assert (entity["min_select"], entity["max_select"], entity["view"]) == (2, 4, "v")


def test_multi_select_dict_is_a_new_dict_from_the_base_dict(monkeypatch):
    returned = []
    original = zp._GeometryField._generate_entity_type

    def base(self, name, **kwargs):
        returned.append((kwargs, original(self, name, **kwargs)))
        return returned[-1][1]

    monkeypatch.setattr(zp._GeometryField, "_generate_entity_type", base)
    entity = zp.GeometryMultiSelectField("Beams")._generate_entity_type("beams", view_methods=VIEWS, settings=1)
    [(kwargs, base_dict)] = returned
    assert kwargs == {"view_methods": VIEWS}
    assert entity == {**base_dict, "min_select": 1, "max_select": None}
    assert entity is not base_dict and "min_select" not in base_dict


@pytest.mark.parametrize(("own", "expected"), [(None, "sec.sel"), ("", "sec.sel"), ("stored", "stored")])
@pytest.mark.parametrize("cls", FIELDS)
def test_name_key_prefers_a_truthy_own_name(cls, own, expected):
    entity = cls("Selection", name=own)._generate_entity_type("sec.sel")
    assert (entity["name"], entity["parametrization_path"]) == (expected, "sec.sel")


@pytest.mark.parametrize("cls", FIELDS)
def test_evaluation_fills_in_visibility_without_the_view_check(cls):
    field = cls("Selection", visible=zp.Lookup("show"), view="not_in_any_controller")
    result = field._generate("sel", munch.Munch(show=False), **IDS)
    assert result["callback_exceptions"] == []
    entity = result["parametrization"]
    assert entity["visible"] is False and entity["callback_exceptions"] == []
    assert list(entity) == list(field._generate_entity_type("sel"))


@pytest.mark.parametrize("cls", FIELDS)
def test_failing_visibility_callback_becomes_records(cls, caplog):
    def visible(params, **kwargs):
        raise UserError("Pick a beam first")

    field = cls("Selection", visible=visible)
    with caplog.at_level(logging.ERROR):
        result = field._generate("sel", munch.Munch(), **IDS)
    assert result["parametrization"]["visible"] is None
    assert result["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": "Pick a beam first"}]
    assert result["callback_exceptions"] == [
        {"label": "Selection", "parametrization_path": "sel", "message": "Pick a beam first"}]
    inside = field._generate("sel", munch.Munch(), dynamic_array_name="rows", **IDS)
    assert inside["callback_exceptions"] == []


def test_evaluation_goes_through_default_generate_with_every_keyword():
    seen = []

    class Spied(zp.GeometrySelectField):
        def _default_generate(self, name, params, **kwargs):
            seen.append((name, params, kwargs))
            return "result"

    params = munch.Munch(a=1)
    assert Spied("Selection")._generate("sel", params, **IDS) == "result"
    assert seen == [("sel", params, {**IDS, "dynamic_array_name": None})]
    assert list(seen[0][2]) == ["entity_id", "entity_name", "workspace_id", "dynamic_array_name"]
    with pytest.raises(TypeError):
        Spied("Selection")._generate("sel", params, entity_id=1, entity_name="e")

