"""Text and toggle fields and the line break: declaration, constructors, element dicts and evaluation."""

import inspect
import logging
import warnings

import pytest

import zelvan.parametrization as zp
from zelvan.core import _removed_argument_deprecation
from zelvan.errors import UserError

from support.helpers import CLASS_RECORDS, error_text, run_script
from support.fields import show, _visible_with_other_catch_all

IDS = {"entity_id": 7, "entity_name": "bridge", "workspace_id": 3}
MACHINERY = CLASS_RECORDS | {"__abstractmethods__", "_abc_impl", "__dict__", "__weakref__"}
FIELDS = [zp.TextField, zp.BooleanField]


# Plain-Python constructors with the same signatures, for the interpreter's own argument errors.
class TextField:
    def __init__(self, ui_name, name=None, prefix=None, *, suffix=None, default=None, visible=True, flex=None,
                 description=None):
        pass


class BooleanField:
    @_removed_argument_deprecation("always_available", argument_index=6, upgrade_id=88)
    def __init__(self, ui_name, name=None, *, default=None, visible=True, flex=None, always_available=False,
                 description=None):
        pass


class LineBreak:
    def __init__(self):
        pass


# --------------------------------------------------------------------------- #
# Declaration                                                                 #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(("cls", "kind"), [(zp.TextField, "text"), (zp.BooleanField, "toggle")])
def test_field_class_declaration(cls, kind):
    assert cls.__bases__ == (zp.Field,)
    assert cls.__doc__ is None
    assert cls._type == kind
    assert [name for name in vars(cls) if name not in MACHINERY] == [
        "_type", "__init__", "_generate_entity_type", "_generate",
    ]
    assert cls not in zp._FIELD_TYPE_MAPPING.values()
    assert not hasattr(cls, "_serialize_param") and not hasattr(cls, "_deserialize_param")


def test_toggle_button_is_the_boolean_field():
    assert zp.ToggleButton is zp.BooleanField
    assert zp.ToggleButton.__name__ == "BooleanField"
    assert "ToggleButton" not in zp.__all__
    assert zp.ToggleButton("On")._generate_entity_type("on")["type"] == "toggle"


def test_line_break_declaration():
    assert zp.LineBreak.__bases__ == (object,)
    assert type(zp.LineBreak) is type
    assert zp.LineBreak.__doc__ is None
    assert zp.LineBreak._type == "lineBreak"
    assert [name for name in vars(zp.LineBreak) if name not in MACHINERY] == [
        "_type", "__init__", "_generate_entity_type", "_generate",
    ]
    assert vars(zp.LineBreak()) == {}


@pytest.mark.parametrize(
    ("function", "text"),
    [
        (zp.TextField.__init__, "(self, ui_name: 'str', name: 'str' = None, prefix: 'str' = None, *, "
         "suffix: 'str' = None, default: 'str' = None, visible: 'VisibleType' = True, flex: 'int' = None, "
         "description: 'str' = None)"),
        (zp.BooleanField.__init__, "(self, ui_name: 'str', name: 'str' = None, *, default: 'bool' = None, "
         "visible: 'VisibleType' = True, flex: 'int' = None, always_available: 'bool' = False, "
         "description: 'str' = None)"),
        (zp.TextField._generate_entity_type, "(self, name: 'str', **__: 'Any') -> 'dict'"),
        (zp.BooleanField._generate_entity_type, "(self, name: 'str', **__: 'Any') -> 'dict'"),
        (zp.TextField._generate, "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', "
         "workspace_id: 'int', dynamic_array_name: 'str' = None) -> 'dict[str, Any]'"),
        (zp.BooleanField._generate, "(self, name: 'str', params: 'Munch', *, entity_id: 'int', "
         "entity_name: 'str', workspace_id: 'int', dynamic_array_name: 'str' = None) -> 'dict[str, Any]'"),
        (zp.LineBreak.__init__, "(self) -> 'None'"),
        (zp.LineBreak._generate_entity_type, "(self, *_: 'Any', **__: 'Any') -> 'dict'"),
        (zp.LineBreak._generate, "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', "
         "workspace_id: 'int', dynamic_array_name: 'str' = None) -> 'dict[str, Any]'"),
    ],
    ids=lambda value: getattr(value, "__qualname__", ""),
)
def test_signatures_and_annotation_texts(function, text):
    assert str(inspect.signature(function)) == text
    annotations = inspect.unwrap(function).__annotations__
    assert all(isinstance(value, str) for value in annotations.values())


def test_docstrings():
    text_doc = zp.TextField.__init__.__doc__
    assert ":class:`Field`" in text_doc and "empty string" in text_doc and "import zelvan as zln" in text_doc
    toggle_doc = zp.BooleanField.__init__.__doc__
    assert ":class:`Field`" in toggle_doc and "always_available" in toggle_doc and "Deprecated" in toggle_doc
    assert "False or True" in toggle_doc
    line_doc = zp.LineBreak.__init__.__doc__
    assert "import zelvan as zln" in line_doc and "zln.LineBreak()" in line_doc
    assert line_doc.count("zln.NumberField(") == 2
    for cls in (zp.TextField, zp.BooleanField, zp.LineBreak):
        assert cls._generate_entity_type.__doc__ is None
        assert cls._generate.__doc__ is None


def test_boolean_constructor_is_the_deprecation_wrapper():
    init = zp.BooleanField.__init__
    wrapped = inspect.unwrap(init)
    assert init is not wrapped and not isinstance(init, type(zp.TextField.__init__))
    assert wrapped.__qualname__ == "BooleanField.__init__"
    assert init.__doc__ == wrapped.__doc__  # the wrapper's docstring is left as it comes
    assert wrapped.__defaults__ == (None,)
    assert wrapped.__kwdefaults__ == {
        "default": None, "visible": True, "flex": None, "always_available": False, "description": None,
    }


def test_deprecation_decorator_is_called_as_declared_while_the_module_loads(tmp_path):
    calls = run_script(tmp_path, """
        import json
        import zelvan.core as core

        calls = []
        original = core._removed_argument_deprecation

        def spy(*args, **kwargs):
            record = {"args": list(args), "kwargs": list(kwargs.items())}
            calls.append(record)
            decorator = original(*args, **kwargs)

            def apply(func):
                record["decorated"] = func.__qualname__
                wrapper = decorator(func)
                wrapper.__doc__ = "left by the decorator"
                return wrapper

            return apply

        core._removed_argument_deprecation = spy
        import zelvan.parametrization as zp

        print("RESULT", json.dumps([[c for c in calls if c["decorated"] == "BooleanField.__init__"],
                                    zp.BooleanField.__init__.__doc__]))
    """)
    assert calls == [
        [{"args": ["always_available"], "kwargs": [["argument_index", 6], ["upgrade_id", 88]],
          "decorated": "BooleanField.__init__"}],
        "left by the decorator",
    ]


# --------------------------------------------------------------------------- #
# Constructors                                                                #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(
    ("kwargs", "stored"),
    [
        ({}, ""),
        ({"default": None}, ""),
        ({"default": "Bridge"}, "Bridge"),
        ({"default": 0}, 0),
    ],
)
def test_text_default(kwargs, stored):
    field = zp.TextField("Project", **kwargs)
    assert field._default == stored and type(field._default) is type(stored)
    assert field._generate_entity_type("p")["default"] == stored


@pytest.mark.parametrize(
    ("kwargs", "stored"),
    [
        ({}, False),
        ({"default": None}, False),
        ({"default": True}, True),
        ({"default": False}, False),
        ({"default": 0}, 0),
        ({"default": ""}, ""),
        ({"default": "yes"}, "yes"),
    ],
)
def test_boolean_default(kwargs, stored):
    field = zp.BooleanField("Include", **kwargs)
    assert field._default == stored and type(field._default) is type(stored)
    assert field._generate_entity_type("i")["default"] == stored


def test_text_constructor_stores_everything_through_the_field_base():
    visible = zp.Lookup("show")
    field = zp.TextField("Project", "project", "$", suffix="m", default="x", visible=visible, flex=50,
                         description="Tip")
    assert vars(field) == {
        "_ui_name": "Project", "_visible": visible, "_description": "Tip", "_flex": 50,
        "_name": "project", "_prefix": "$", "_suffix": "m", "_default": "x",
    }


@pytest.mark.parametrize(
    ("cls", "kwargs", "expected"),
    [
        (zp.TextField, {"default": None},
         {"ui_name": "L", "name": "n", "prefix": None, "suffix": None, "default": "", "flex": None,
          "visible": True, "description": None}),
        (zp.TextField, {"prefix": "$", "suffix": "m", "default": "d", "visible": False, "flex": 3,
                        "description": "t"},
         {"ui_name": "L", "name": "n", "prefix": "$", "suffix": "m", "default": "d", "flex": 3,
          "visible": False, "description": "t"}),
        (zp.BooleanField, {"always_available": True},
         {"ui_name": "L", "name": "n", "default": False, "flex": None, "visible": True, "description": None}),
        (zp.BooleanField, {"default": True, "visible": False, "flex": 3, "description": "t"},
         {"ui_name": "L", "name": "n", "default": True, "flex": 3, "visible": False, "description": "t"}),
    ],
)
def test_constructor_passes_keywords_to_the_field_base(cls, kwargs, expected):
    seen = []

    class Between(zp.Field):
        def __init__(self, *args, **kw):
            seen.append((args, kw))
            super().__init__(*args, **kw)

    class Spied(cls, Between):
        pass

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        Spied("L", "n", **kwargs)
    assert seen == [((), expected)]
    assert list(seen[0][1]) == list(expected)


def test_always_available_is_deprecated_and_otherwise_ignored():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        plain = zp.BooleanField("Include", "include")
    with pytest.warns(DeprecationWarning, match="always_available"):
        flagged = zp.BooleanField("Include", "include", always_available=True)
    assert vars(flagged) == vars(plain)
    assert flagged._generate_entity_type("include")["alwaysAvailable"] is False


@pytest.mark.parametrize(
    ("cls", "reference", "args", "kwargs"),
    [
        (zp.TextField, TextField, ("A", "a", "$", "m"), {}),
        (zp.TextField, TextField, (), {}),
        (zp.TextField, TextField, ("A",), {"ui_name": "B"}),
        (zp.TextField, TextField, ("A",), {"always_available": True}),
        (zp.BooleanField, BooleanField, ("A", "a", True), {}),
        (zp.BooleanField, BooleanField, ("A",), {"prefix": "$"}),
        (zp.BooleanField, BooleanField, (), {"name": "a"}),
        (zp.LineBreak, LineBreak, ("row",), {}),
        (zp.LineBreak, LineBreak, (), {"name": "row"}),
    ],
)
def test_arguments_refused_like_a_def(cls, reference, args, kwargs):
    assert error_text(cls, *args, **kwargs) == error_text(reference, *args, **kwargs)


def test_text_takes_three_positional_arguments():
    field = zp.TextField("A", "a", "$")
    assert (field._ui_name, field._name, field._prefix) == ("A", "a", "$")


@pytest.mark.parametrize("cls", FIELDS)
def test_constructor_checks_of_the_field_base(cls):
    assert cls("A", description="d" * 200)._description == "d" * 200
    with pytest.raises(ValueError) as caught:
        cls("A", description="d" * 201, visible=_visible_with_other_catch_all)
    assert str(caught.value) == "The 'description' in field 'A' exceeds the maximum number of characters (201 / 200)"
    with pytest.raises(TypeError) as caught:
        cls("A", visible=_visible_with_other_catch_all)
    assert str(caught.value) == (
        "Signature of callback function '_visible_with_other_catch_all' in field 'A' should be of format "
        "func(..., **kwargs)"
    )


# --------------------------------------------------------------------------- #
# Element dicts                                                               #
# --------------------------------------------------------------------------- #


def test_text_element_dict():
    field = zp.TextField("Project", None, "$", suffix="m", default="x", flex=50, description="Tip")
    entity = field._generate_entity_type("group.project", view_methods={"v": 1}, settings=object())
    assert list(entity.items()) == [
        ("name", "group.project"),
        ("description", "Tip"),
        ("parametrization_path", "group.project"),
        ("type", "text"),
        ("ui_name", "Project"),
        ("prefix", "$"),
        ("suffix", "m"),
        ("options", []),
        ("default", "x"),
        ("flex", 50),
        ("visible", None),
        ("callback_exceptions", []),
    ]


def test_text_element_dict_of_a_bare_field():
    entity = zp.TextField("Project")._generate_entity_type("p")
    assert (entity["default"], entity["prefix"], entity["suffix"], entity["description"], entity["flex"]) == (
        "", None, None, None, None)


def test_boolean_element_dict():
    field = zp.BooleanField("Include", default=True, flex=20, description="Tip")
    field._prefix, field._suffix = "never", "shown"
    entity = field._generate_entity_type("group.include", view_methods={"v": 1}, settings=object())
    assert list(entity.items()) == [
        ("name", "group.include"),
        ("description", "Tip"),
        ("parametrization_path", "group.include"),
        ("type", "toggle"),
        ("ui_name", "Include"),
        ("options", []),
        ("default", True),
        ("flex", 20),
        ("alwaysAvailable", False),
        ("visible", None),
        ("callback_exceptions", []),
    ]


@pytest.mark.parametrize("cls", FIELDS)
@pytest.mark.parametrize(("own", "expected"), [(None, "path.x"), ("", "path.x"), ("stored", "stored")])
def test_name_key_prefers_a_truthy_own_name(cls, own, expected):
    entity = cls("X", own)._generate_entity_type("path.x")
    assert (entity["name"], entity["parametrization_path"]) == (expected, "path.x")


@pytest.mark.parametrize("cls", FIELDS)
def test_element_dicts_are_new_and_read_at_call_time(cls):
    field = cls("X")
    first, second = field._generate_entity_type("x"), field._generate_entity_type("x")
    assert first == second and first is not second
    assert first["options"] is not second["options"]
    assert first["callback_exceptions"] is not second["callback_exceptions"]
    field._default, field._flex = "changed", 99
    assert (field._generate_entity_type("x")["default"], field._generate_entity_type("x")["flex"]) == ("changed", 99)

    class Kind(cls):
        _type = "own-kind"

    assert Kind("X")._generate_entity_type("x")["type"] == "own-kind"


@pytest.mark.parametrize("cls", FIELDS)
def test_element_dict_takes_one_positional_path(cls):
    field = cls("X")
    with pytest.raises(TypeError):
        field._generate_entity_type("x", {"view": 1})
    with pytest.raises(TypeError):
        field._generate_entity_type()


# --------------------------------------------------------------------------- #
# Evaluation                                                                  #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("cls", FIELDS)
def test_evaluation_fills_in_visibility(cls):
    field = cls("X", visible=show)
    shown = field._generate("x", {"show": True}, **IDS)
    entity = field._generate_entity_type("x")
    assert shown == {"parametrization": {**entity, "visible": True}, "callback_exceptions": []}
    assert list(shown) == ["parametrization", "callback_exceptions"]
    assert list(shown["parametrization"]) == list(entity)
    assert field._generate("x", {"show": False}, **IDS)["parametrization"]["visible"] is False
    rows = {"rows": [{}, {}, {}]}
    inside = cls("X", visible=True)._generate("x", rows, dynamic_array_name="rows", **IDS)
    assert inside["parametrization"]["visible"] == [True] * 3


@pytest.mark.parametrize("cls", FIELDS)
@pytest.mark.parametrize(("error", "message"), [(UserError("Fill in the name"), "Fill in the name"),
                                                 (ValueError("internal"), None)])
def test_failing_visibility_callback_becomes_records(cls, error, message, caplog):
    def visible(**kwargs):
        raise error

    field = cls("Label", visible=visible)
    with caplog.at_level(logging.ERROR, logger="zelvan.parametrization"):
        outside = field._generate("g.x", {}, **IDS)
    assert outside["parametrization"]["visible"] is None
    assert outside["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": message}]
    assert outside["callback_exceptions"] == [{"label": "Label", "parametrization_path": "g.x", "message": message}]
    assert len(caplog.records) == 1
    assert field._generate("x", {"rows": []}, dynamic_array_name="rows", **IDS)["callback_exceptions"] == []


@pytest.mark.parametrize("cls", FIELDS)
def test_evaluation_goes_through_default_generate_with_every_keyword(cls):
    calls = []

    class Spied(cls):
        def _default_generate(self, *args, **kwargs):
            calls.append((args, kwargs))
            return "evaluated"

    params = {}
    assert Spied("X")._generate("x", params, dynamic_array_name="rows", **IDS) == "evaluated"
    assert Spied("X")._generate("x", params, **IDS) == "evaluated"
    assert calls == [
        (("x", params), {**IDS, "dynamic_array_name": "rows"}),
        (("x", params), {**IDS, "dynamic_array_name": None}),
    ]
    with pytest.raises(TypeError):
        Spied("X")._generate("x", params, entity_id=1, entity_name="e")


# --------------------------------------------------------------------------- #
# Line break                                                                  #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [((), {}), (("path",), {}), (("path",), {"view_methods": {"v": 1}, "settings": object()}), ((1, 2, 3), {})],
)
def test_line_break_element_dict(args, kwargs):
    line_break = zp.LineBreak()
    first, second = line_break._generate_entity_type(*args, **kwargs), line_break._generate_entity_type(*args)
    assert first == {"type": "lineBreak"}
    assert first == second and first is not second


@pytest.mark.parametrize(
    ("params", "array"),
    [({}, None), ({"rows": [{}, {}]}, "rows"), (None, "missing"), ("anything", None)],
)
def test_line_break_evaluation_ignores_its_arguments(params, array):
    line_break = zp.LineBreak()
    evaluated = line_break._generate("lb", params, dynamic_array_name=array, **IDS)
    assert evaluated == {"parametrization": {"type": "lineBreak"}, "callback_exceptions": []}
    assert list(evaluated) == ["parametrization", "callback_exceptions"]
    again = line_break._generate("lb", params, **IDS)
    assert again["parametrization"] is not evaluated["parametrization"]
    assert again["callback_exceptions"] is not evaluated["callback_exceptions"]


def test_line_break_evaluation_asks_its_own_element_dict_without_arguments():
    calls = []

    class Custom(zp.LineBreak):
        def _generate_entity_type(self, *args, **kwargs):
            calls.append((args, kwargs))
            return {"type": "custom"}

    assert Custom()._generate("lb", {}, **IDS) == {"parametrization": {"type": "custom"}, "callback_exceptions": []}
    assert calls == [((), {})]
    with pytest.raises(TypeError):
        zp.LineBreak()._generate("lb", {}, entity_id=1, entity_name="e")
