"""Colour and date fields: declaration, element dicts, evaluation and the wire forms of their values."""

import collections
import datetime
import inspect
import logging

import munch
import pytest

import zelvan.parametrization as zp
from zelvan.core import Color
from zelvan.errors import UserError

from support.helpers import CLASS_RECORDS, error_text
from support.fields import show, _visible_without_catch_all

FIELDS = [zp.ColorField, zp.DateField]
IDS = {"entity_id": 7, "entity_name": "bridge", "workspace_id": 3}
MACHINERY = CLASS_RECORDS | {"__abstractmethods__", "_abc_impl"}


# --------------------------------------------------------------------------- #
# Declaration                                                                 #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(("cls", "kind"), [(zp.ColorField, "color"), (zp.DateField, "date")])
def test_class_declaration(cls, kind):
    assert cls.__bases__ == (zp.Field,)
    assert cls.__doc__ is None
    assert cls._type == kind
    assert zp._FIELD_TYPE_MAPPING[kind] is cls
    assert [name for name in vars(cls) if name not in MACHINERY] == [
        "_type", "__init__", "_generate_entity_type", "_generate", "_serialize_param", "_deserialize_param",
    ]
    assert type(vars(cls)["_serialize_param"]) is staticmethod
    assert type(vars(cls)["_deserialize_param"]) is staticmethod
    assert not cls.__abstractmethods__


@pytest.mark.parametrize(
    ("function", "text"),
    [
        (zp.ColorField.__init__, "(self, ui_name: 'str', name: 'str' = None, *, default: 'Color' = None, "
         "flex: 'int' = None, visible: 'VisibleType' = True, description: 'str' = None)"),
        (zp.ColorField._generate_entity_type, "(self, name: 'str', **__: 'Any') -> 'dict'"),
        (zp.ColorField._generate, "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', "
         "workspace_id: 'int', dynamic_array_name: 'str' = None) -> 'dict[str, Any]'"),
        (zp.ColorField._serialize_param, "(value: 'Color') -> 'dict[str, int]'"),
        (zp.ColorField._deserialize_param, "(value: 'Any', **__: 'Any') -> 'Optional[Color]'"),
        (zp.DateField.__init__, "(self, ui_name: 'str', name: 'str' = None, *, default: 'datetime.date' = None, "
         "flex: 'int' = None, visible: 'VisibleType' = True, description: 'str' = None)"),
        (zp.DateField._generate_entity_type, "(self, name: 'str', **__: 'Any') -> 'dict'"),
        (zp.DateField._generate, "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', "
         "workspace_id: 'int', dynamic_array_name: 'str' = None) -> 'dict[str, Any]'"),
        (zp.DateField._serialize_param, "(value: 'datetime.date') -> 'str'"),
        (zp.DateField._deserialize_param, "(value: 'Any', **__: 'Any') -> 'Optional[datetime.date]'"),
    ],
    ids=lambda value: getattr(value, "__qualname__", ""),
)
def test_signatures_and_annotation_texts(function, text):
    assert str(inspect.signature(function)) == text
    assert all(isinstance(value, str) for value in function.__annotations__.values())


@pytest.mark.parametrize(("cls", "data"), [(zp.ColorField, "Color"), (zp.DateField, "datetime.date")])
def test_docstrings(cls, data):
    doc = cls.__init__.__doc__
    assert ":class:`Field`" in doc and data in doc and "None when empty" in doc
    assert "import zelvan as zln" in doc
    for name in ("_generate_entity_type", "_generate", "_serialize_param", "_deserialize_param"):
        assert getattr(cls, name).__doc__ is None, name
    assert zp.ColorField.__init__.__doc__.startswith("::version(v14.0.0)")


# --------------------------------------------------------------------------- #
# Constructor                                                                 #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("cls", FIELDS)
def test_constructor_stores_what_field_stores(cls):
    default, visible = object(), zp.Lookup("show")  # the default's type is not validated
    field = cls("Colour", "own", default=default, flex=30, visible=visible, description="Tip")
    assert vars(field) == {
        "_ui_name": "Colour", "_visible": visible, "_description": "Tip", "_flex": 30,
        "_name": "own", "_prefix": None, "_suffix": None, "_default": default,
    }
    assert vars(cls(ui_name="Colour")) == {
        "_ui_name": "Colour", "_visible": True, "_description": None, "_flex": None,
        "_name": None, "_prefix": None, "_suffix": None, "_default": None,
    }


@pytest.mark.parametrize("cls", FIELDS)
def test_constructor_passes_keywords_to_the_field_base(cls):
    seen = []

    class Between(zp.Field):
        def __init__(self, **kwargs):
            seen.append(kwargs)
            super().__init__(**kwargs)

    class Spied(cls, Between):
        pass

    Spied("Label", "own", default=None, flex=5, visible=False, description="d")
    assert seen == [{"ui_name": "Label", "name": "own", "default": None, "flex": 5, "visible": False,
                     "description": "d"}]
    assert list(seen[0]) == ["ui_name", "name", "default", "flex", "visible", "description"]


@pytest.mark.parametrize("cls", FIELDS)
def test_constructor_arguments_refused_like_a_def(cls):
    class Reference:
        def __init__(self, ui_name, name=None, *, default=None, flex=None, visible=True, description=None):
            pass

    Reference.__init__.__qualname__ = f"{cls.__name__}.__init__"
    for args, kwargs in [(("A", "a", None), {}), ((), {}), (("A",), {"prefix": "$"}), (("A",), {"ui_name": "B"})]:
        assert error_text(cls, *args, **kwargs) == error_text(Reference, *args, **kwargs)


@pytest.mark.parametrize("cls", FIELDS)
def test_constructor_checks_of_the_field_base(cls):
    assert cls("A", description="d" * 200)._description == "d" * 200
    with pytest.raises(ValueError) as caught:
        cls("A", description="d" * 201, visible=_visible_without_catch_all)
    assert str(caught.value) == "The 'description' in field 'A' exceeds the maximum number of characters (201 / 200)"
    with pytest.raises(TypeError) as caught:
        cls("A", visible=_visible_without_catch_all)
    assert str(caught.value) == (
        "Signature of callback function '_visible_without_catch_all' in field 'A' should be of format "
        "func(..., **kwargs)"
    )


# --------------------------------------------------------------------------- #
# Element dicts                                                               #
# --------------------------------------------------------------------------- #


def test_color_element_dict():
    field = zp.ColorField("Colour", default=Color(255, 128, 0), flex=40, description="Tip")
    entity = field._generate_entity_type("group.colour", view_methods={"a": 1}, settings=object())
    assert list(entity.items()) == [
        ("name", "group.colour"),
        ("description", "Tip"),
        ("parametrization_path", "group.colour"),
        ("type", "color"),
        ("ui_name", "Colour"),
        ("default", {"r": 255, "g": 128, "b": 0}),
        ("flex", 40),
        ("visible", None),
        ("callback_exceptions", []),
    ]


def test_date_element_dict():
    # prefix and suffix are always None in the date dict, whatever the field stores.
    field = zp.DateField("Start", default=datetime.date(2024, 2, 5), flex=40, description="Tip")
    field._prefix, field._suffix = "from", "on"
    entity = field._generate_entity_type("group.start", view_methods={"a": 1}, settings=object())
    assert list(entity.items()) == [
        ("name", "group.start"),
        ("description", "Tip"),
        ("parametrization_path", "group.start"),
        ("type", "date"),
        ("ui_name", "Start"),
        ("prefix", None),
        ("suffix", None),
        ("options", []),
        ("default", "2024-02-05"),
        ("flex", 40),
        ("visible", None),
        ("callback_exceptions", []),
    ]


@pytest.mark.parametrize("cls", FIELDS)
@pytest.mark.parametrize(("own", "expected"), [(None, "path.x"), ("", "path.x"), ("stored", "stored")])
def test_name_key_prefers_a_truthy_own_name(cls, own, expected):
    entity = cls("X", own)._generate_entity_type("path.x")
    assert (entity["name"], entity["parametrization_path"], entity["default"]) == (expected, "path.x", None)


@pytest.mark.parametrize("cls", FIELDS)
def test_element_dicts_are_new_and_read_at_call_time(cls):
    field = cls("X")
    first, second = field._generate_entity_type("x"), field._generate_entity_type("x")
    assert first == second and first is not second
    assert first["callback_exceptions"] is not second["callback_exceptions"]
    field._ui_name = "Renamed"
    assert field._generate_entity_type("x")["ui_name"] == "Renamed"


@pytest.mark.parametrize(("cls", "default"), [(zp.ColorField, Color(1, 2, 3)), (zp.DateField, datetime.date.today())])
def test_default_goes_through_the_class_converter(cls, default):
    class Custom(cls):
        @staticmethod
        def _serialize_param(value):
            return ("custom", value)

    assert Custom("X", default=default)._generate_entity_type("x")["default"] == ("custom", default)


@pytest.mark.parametrize(("cls", "attribute"), [(zp.ColorField, "r"), (zp.DateField, "isoformat")])
def test_default_of_the_wrong_kind_fails_each_time(cls, attribute):
    field = cls("X", default=12)
    expected = error_text(getattr, 12, attribute)
    for _ in range(2):
        assert error_text(field._generate_entity_type, "x") == expected


# --------------------------------------------------------------------------- #
# Evaluation                                                                  #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("cls", FIELDS)
def test_evaluation_fills_in_visibility(cls):
    field = cls("X", visible=show)
    shown = field._generate("x", {"show": True}, **IDS)
    assert shown == {"parametrization": {**field._generate_entity_type("x"), "visible": True},
                     "callback_exceptions": []}
    assert list(shown["parametrization"]) == list(field._generate_entity_type("x"))
    assert field._generate("x", {"show": False}, **IDS)["parametrization"]["visible"] is False
    rows = {"rows": [{}, {}, {}]}
    assert cls("X", visible=False)._generate("x", rows, dynamic_array_name="rows", **IDS)["parametrization"][
        "visible"] == [False] * 3


@pytest.mark.parametrize("cls", FIELDS)
@pytest.mark.parametrize(("error", "message"), [(UserError("Fill in the span"), "Fill in the span"),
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
    inside = field._generate("x", {"rows": []}, dynamic_array_name="rows", **IDS)
    assert inside["callback_exceptions"] == []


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


# --------------------------------------------------------------------------- #
# Colour wire form                                                            #
# --------------------------------------------------------------------------- #


def test_color_serialize_reads_the_components_in_order():
    read = []

    class Recorder:
        def __getattr__(self, name):
            read.append(name)
            return len(read)

    wire = zp.ColorField._serialize_param(Recorder())
    assert list(wire.items()) == [("r", 1), ("g", 2), ("b", 3)]
    assert read == ["r", "g", "b"]
    assert error_text(zp.ColorField._serialize_param, "red") == error_text(getattr, "red", "r")


@pytest.mark.parametrize(
    ("wire", "expected"),
    [
        ({"r": 255, "g": 0, "b": 0}, Color(255, 0, 0)),
        ({"b": 0, "r": 255, "g": 0}, Color(255, 0, 0)),
        ({"r": 1, "g": 2, "b": 3, "a": 4}, None),
        ({"r": 1, "g": 2}, None),
        ({"r": 1, "g": 2, "x": 3}, None),
        ({}, None),
        ([255, 0, 0], None),
        ("#ff0000", None),
        (None, None),
        (munch.Munch(r=1, g=2, b=3), None),
        (collections.OrderedDict(r=1, g=2, b=3), None),
        # components the colour refuses
        ({"r": 300, "g": 0, "b": 0}, None),
        ({"r": "1", "g": 0, "b": 0}, None),
        ({"r": True, "g": 0, "b": 0}, None),
        ({"r": 1.0, "g": 0, "b": 0}, None),
    ],
)
def test_color_deserialize(wire, expected, caplog):
    with caplog.at_level(logging.DEBUG):
        value = zp.ColorField._deserialize_param(wire, workspace_id=1, entity_id=2, api=None)
    assert value == expected and type(value) is type(expected)
    assert caplog.records == []


def test_color_round_trip():
    colour = Color(12, 34, 56)
    assert zp.ColorField._deserialize_param(zp.ColorField._serialize_param(colour)) == colour


def test_color_deserialize_uses_the_module_color_at_call_time(monkeypatch):
    made = []

    def recording_color(*components):
        made.append(components)
        return "made"

    monkeypatch.setattr(zp, "Color", recording_color)
    assert zp.ColorField._deserialize_param({"g": 2, "b": 3, "r": 1}) == "made"
    assert made == [(1, 2, 3)]


def test_color_deserialize_lets_non_exceptions_through(monkeypatch):
    def interrupted(*components):
        raise KeyboardInterrupt

    monkeypatch.setattr(zp, "Color", interrupted)
    with pytest.raises(KeyboardInterrupt):
        zp.ColorField._deserialize_param({"r": 1, "g": 2, "b": 3})


# --------------------------------------------------------------------------- #
# Date wire form                                                              #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (datetime.date(2024, 2, 5), "2024-02-05"),
        (datetime.datetime(2024, 2, 5, 10, 30), "2024-02-05T10:30:00"),
    ],
)
def test_date_serialize_uses_isoformat(value, expected):
    assert zp.DateField._serialize_param(value) == expected


def test_date_serialize_of_something_without_isoformat():
    assert error_text(zp.DateField._serialize_param, "2024-02-05") == error_text(getattr, "2024-02-05",
                                                                                  "isoformat")


@pytest.mark.parametrize(
    ("wire", "expected"),
    [
        ("2024-02-29", datetime.date(2024, 2, 29)),
        ("2024-2-5", datetime.date(2024, 2, 5)),
        ("2023-02-29", None),
        ("2024-13-01", None),
        ("2024-02-05T10:00:00", None),
        ("05-02-2024", None),
        ("", None),
        (None, None),
    ],
)
def test_date_deserialize(wire, expected, caplog):
    with caplog.at_level(logging.DEBUG):
        value = zp.DateField._deserialize_param(wire, workspace_id=1, entity_id=2, api=None)
    assert value == expected and type(value) is type(expected)
    assert caplog.records == []


@pytest.mark.parametrize("wire", [20240205, {"date": "2024-02-05"}, b"2024-02-05"])
def test_date_deserialize_of_a_value_that_is_no_text(wire):
    assert error_text(zp.DateField._deserialize_param, wire) == error_text(
        datetime.datetime.strptime, wire, "%Y-%m-%d")


def test_date_round_trip():
    day = datetime.date(1999, 12, 31)
    assert zp.DateField._deserialize_param(zp.DateField._serialize_param(day)) == day


def test_date_deserialize_reads_the_module_names_at_call_time(monkeypatch):
    monkeypatch.setattr(zp, "_DATE_FORMAT", "%d-%m-%Y")
    assert zp.DateField._deserialize_param("05-02-2024") == datetime.date(2024, 2, 5)
    assert zp.DateField._deserialize_param("2024-02-05") is None

    class Parsed:
        def date(self):
            return "the date"

    class FakeDatetime:
        @staticmethod
        def strptime(value, fmt):
            return Parsed()

    monkeypatch.setattr(zp, "datetime", type("module", (), {"datetime": FakeDatetime}))
    assert zp.DateField._deserialize_param("anything") == "the date"
