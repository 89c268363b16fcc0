"""Geo fields: the single map inputs `GeoPointField`, `GeoPolylineField`, `GeoPolygonField`, the multi ones
`_GeoMultiPointField`, `_GeoMultiPolylineField`, `_GeoMultiPolygonField`, their bases `_GeoField` and
`_GeoMultiField`, element dicts, evaluation and the wire forms of their values."""

import inspect
import logging

import munch
import numpy as np
import pytest

import zelvan.parametrization as zp
from zelvan.errors import UserError
from zelvan.geometry import GeoPoint, GeoPolygon, GeoPolyline

from support.helpers import CLASS_RECORDS, error_text
from support.fields import _visible_without_catch_all

IDS = {"entity_id": 7, "entity_name": "bridge", "workspace_id": 3}
CATCH_ALL = {"workspace_id": 3, "entity_id": 7, "api": object()}
MACHINERY = CLASS_RECORDS | {"__abstractmethods__", "_abc_impl"}
KEYS = ["name", "description", "parametrization_path", "type", "ui_name", "default", "visible",
        "callback_exceptions"]

SINGLE = [zp.GeoPointField, zp.GeoPolylineField, zp.GeoPolygonField]
MULTI = [zp._GeoMultiPointField, zp._GeoMultiPolylineField, zp._GeoMultiPolygonField]
KINDS = {
    zp.GeoPointField: "geo_point", zp.GeoPolylineField: "geo_polyline", zp.GeoPolygonField: "geo_polygon",
    zp._GeoMultiPointField: "geo_multi_point", zp._GeoMultiPolylineField: "geo_multi_polyline",
    zp._GeoMultiPolygonField: "geo_multi_polygon",
}
VALUE_TYPES = {
    zp.GeoPointField: "GeoPoint", zp.GeoPolylineField: "GeoPolyline", zp.GeoPolygonField: "GeoPolygon",
    zp._GeoMultiPointField: "GeoPoint", zp._GeoMultiPolylineField: "GeoPolyline",
    zp._GeoMultiPolygonField: "GeoPolygon",
}
POLYLINE_MESSAGE = "GeoPolyline must be constructed from a sequence of GeoPoints."
POLYGON_MESSAGE = "GeoPolygon must be constructed from a sequence of GeoPoints."
MULTI_MESSAGES = {
    zp._GeoMultiPointField: "Could not create a list of GeoPoint objects: value is not a sequence.",
    zp._GeoMultiPolylineField: "Could not create a list of GeoPolyline objects: value is not a sequence.",
    zp._GeoMultiPolygonField: "Could not create a list of GeoPolygon objects: value is not a sequence.",
}

A, B, C, D = GeoPoint(52, 4.5), GeoPoint(52.1, 4.6), GeoPoint(52.2, 4.4), GeoPoint(52.05, 4.3)
WA, WB, WC, WD = ({"lat": p.lat, "lon": p.lon} for p in (A, B, C, D))


def _subscript(obj, key):
    """`obj[key]` as a call, to compare an interpreter error with."""
    return lambda: obj[key]


def _assert_raised_from_none(error, message):
    assert (type(error), str(error)) == (TypeError, message)
    assert error.__cause__ is None and error.__suppress_context__
    assert isinstance(error.__context__, TypeError)


# --------------------------------------------------------------------------- #
# Declaration                                                                 #
# --------------------------------------------------------------------------- #


def test_base_declarations():
    base, multi = zp._GeoField, zp._GeoMultiField
    assert base.__bases__ == (zp.Field,) and multi.__bases__ == (base,)
    assert base.__doc__ is None and multi.__doc__ is None
    assert [name for name in vars(base) if name not in MACHINERY] == [
        "__init__", "_type", "_serialize_param", "_deserialize_param", "_generate_entity_type", "_generate",
    ]
    assert [name for name in vars(multi) if name not in MACHINERY] == ["__init__", "_type"]
    for cls in (base, multi):
        assert cls.__abstractmethods__ == frozenset({"__init__", "_type"})
        assert getattr(vars(cls)["__init__"], "__isabstractmethod__", False)
        assert isinstance(vars(cls)["_type"], property)
        with pytest.raises(TypeError, match="abstract"):
            cls("Map")
        assert cls.__name__ not in zp.__all__
    for name in ("_serialize_param", "_deserialize_param"):
        assert type(vars(base)[name]) is staticmethod
        assert not getattr(vars(base)[name], "__isabstractmethod__", False)


@pytest.mark.parametrize("cls", SINGLE + MULTI)
def test_concrete_declarations(cls):
    assert cls.__bases__ == ((zp._GeoField,) if cls in SINGLE else (zp._GeoMultiField,))
    assert cls._type == KINDS[cls]
    assert zp._FIELD_TYPE_MAPPING[KINDS[cls]] is cls
    assert (cls.__name__ in zp.__all__) == (cls in SINGLE)
    assert [name for name in vars(cls) if name not in MACHINERY] == [
        "_type", "__init__", "_serialize_param", "_deserialize_param",
    ]
    assert type(vars(cls)["_serialize_param"]) is staticmethod
    assert type(vars(cls)["_deserialize_param"]) is staticmethod
    assert not cls.__abstractmethods__
    assert "MapView" in cls.__doc__ and "GeoJSONView" in cls.__doc__
    assert ":param default:" in cls.__init__.__doc__


@pytest.mark.parametrize("cls", SINGLE + MULTI)
def test_signatures_and_annotation_texts(cls):
    value = VALUE_TYPES[cls]
    default = value if cls in SINGLE else f"list[{value}]"
    assert str(inspect.signature(cls.__init__)) == (
        f"(self, ui_name: 'str', *, name: 'str' = None, default: '{default}' = None, "
        "visible: 'VisibleType' = True, description: 'str' = None)"
    )
    if cls is zp.GeoPointField:
        written = "dict"
    elif cls in SINGLE or cls is zp._GeoMultiPointField:
        written = "list[dict]"
    else:
        written = "list[list[dict]]"
    assert str(inspect.signature(cls._serialize_param)) == f"(value: '{default}') -> '{written}'"
    read = f"Optional[{value}]" if cls in SINGLE else default
    assert str(inspect.signature(cls._deserialize_param)) == f"(value: 'Any', **__: 'Any') -> '{read}'"
    assert str(inspect.signature(cls._generate_entity_type)) == "(self, name: 'str', **__: 'Any') -> 'dict'"
    assert str(inspect.signature(cls._generate)) == (
        "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', workspace_id: 'int', "
        "dynamic_array_name: 'str' = None) -> 'dict[str, Any]'"
    )


def test_base_converters_raise_not_implemented():
    for call in (lambda: zp._GeoField._serialize_param(A), lambda: zp._GeoField._deserialize_param(WA, api=1),
                 lambda: zp._GeoMultiField._serialize_param([A])):
        with pytest.raises(NotImplementedError) as caught:
            call()
        assert caught.value.args == ()


# --------------------------------------------------------------------------- #
# Constructors                                                                #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("cls", SINGLE)
def test_single_constructor_stores_what_field_stores(cls):
    default, visible = object(), zp.Lookup("show")  # the default is not validated
    field = cls("Map", name="own", default=default, visible=visible, description="Tip")
    assert vars(field) == {
        "_ui_name": "Map", "_visible": visible, "_description": "Tip", "_flex": None,
        "_name": "own", "_prefix": None, "_suffix": None, "_default": default,
    }
    assert cls(ui_name="Map")._default is None


@pytest.mark.parametrize("cls", MULTI)
@pytest.mark.parametrize("falsy", [None, [], (), 0, ""])
def test_multi_constructor_turns_a_falsy_default_into_a_new_list(cls, falsy):
    first, second = cls("Map", default=falsy), cls("Map", default=falsy)
    assert first._default == [] and type(first._default) is list
    assert first._default is not second._default and first._default is not falsy
    assert cls("Map")._default == []


@pytest.mark.parametrize("cls", MULTI)
def test_multi_constructor_keeps_a_truthy_default_by_reference(cls):
    default = [object()]
    field = cls("Map", default=default, name="n", visible=False, description="d")
    assert field._default is default
    assert (field._name, field._visible, field._description, field._flex) == ("n", False, "d", None)


def test_constructors_pass_their_arguments_on():
    seen = []

    class BetweenMulti(zp._GeoMultiField):
        def __init__(self, *args, **kwargs):
            seen.append(("multi", args, kwargs))
            super().__init__(*args, **kwargs)

    class BetweenGeo(zp._GeoField):
        def __init__(self, *args, **kwargs):
            seen.append(("geo", args, kwargs))
            super().__init__(*args, **kwargs)

    class BetweenField(zp.Field):
        def __init__(self, *args, **kwargs):
            seen.append(("field", args, kwargs))
            super().__init__(*args, **kwargs)

    class Spied(zp._GeoMultiPointField, BetweenMulti, BetweenGeo, BetweenField):
        pass

    Spied("Map", name="n", default=None, visible=False, description="d")
    ordered = [(where, args, list(kwargs.items())) for where, args, kwargs in seen]
    assert ordered == [
        ("multi", ("Map",), [("name", "n"), ("default", None), ("visible", False), ("description", "d")]),
        ("geo", ("Map",), [("name", "n"), ("default", []), ("visible", False), ("description", "d")]),
        ("field", (), [("ui_name", "Map"), ("name", "n"), ("default", []), ("visible", False),
                       ("description", "d")]),
    ]


@pytest.mark.parametrize("cls", SINGLE + MULTI)
def test_constructor_arguments_refused_like_a_def(cls):
    def __init__(self, ui_name, *, name=None, default=None, visible=True, description=None):
        pass

    __init__.__qualname__ = f"{cls.__name__}.__init__"
    reference = type("Reference", (), {"__init__": __init__})
    for args, kwargs in [(("A", "a"), {}), ((), {}), (("A",), {"flex": 5}), (("A",), {"prefix": "$"}),
                         (("A",), {"view": "v"}), (("A",), {"ui_name": "B"})]:
        assert error_text(cls, *args, **kwargs) == error_text(reference, *args, **kwargs)


@pytest.mark.parametrize("cls", SINGLE + MULTI)
def test_constructor_checks_of_the_field_base(cls):
    with pytest.raises(ValueError, match=r"^The 'description' in field 'A' exceeds .* \(201 / 200\)$"):
        cls("A", description="d" * 201, visible=_visible_without_catch_all)
    with pytest.raises(TypeError, match="^Signature of callback function '_visible_without_catch_all' in field 'A'"):
        cls("A", visible=_visible_without_catch_all)


# --------------------------------------------------------------------------- #
# Element dicts and evaluation                                                #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(
    ("cls", "default", "wire"),
    [
        (zp.GeoPointField, None, None),
        (zp.GeoPointField, A, WA),
        (zp.GeoPolylineField, None, None),
        (zp.GeoPolylineField, GeoPolyline(A, B), [WA, WB]),
        (zp.GeoPolygonField, None, None),
        (zp.GeoPolygonField, GeoPolygon(A, B, C), [WA, WB, WC, WA]),
        (zp._GeoMultiPointField, None, []),
        (zp._GeoMultiPointField, [A, B], [WA, WB]),
        (zp._GeoMultiPolylineField, [], []),
        (zp._GeoMultiPolylineField, [GeoPolyline(A, B)], [[WA, WB]]),
        (zp._GeoMultiPolygonField, None, []),
        (zp._GeoMultiPolygonField, [GeoPolygon(A, B, C)], [[WA, WB, WC, WA]]),
    ],
)
def test_element_dict(cls, default, wire):
    field = cls("Map", default=default, description="Tip")
    entity = field._generate_entity_type("group.map", view_methods={"missing": 1}, settings=object())
    assert list(entity.items()) == [
        ("name", "group.map"), ("description", "Tip"), ("parametrization_path", "group.map"),
        ("type", KINDS[cls]), ("ui_name", "Map"), ("default", wire), ("visible", None), ("callback_exceptions", []),
    ]
    again = field._generate_entity_type("group.map")
    assert again == entity and again is not entity
    assert again["callback_exceptions"] is not entity["callback_exceptions"]


@pytest.mark.parametrize(("own", "expected"), [(None, "sec.map"), ("", "sec.map"), ("stored", "stored")])
@pytest.mark.parametrize("cls", [zp.GeoPointField, zp._GeoMultiPolygonField])
def test_name_key_prefers_a_truthy_own_name(cls, own, expected):
    entity = cls("Map", name=own)._generate_entity_type("sec.map")
    assert (entity["name"], entity["parametrization_path"]) == (expected, "sec.map")


def test_default_is_written_by_the_instance_class():
    calls = []

    class Own(zp.GeoPointField):
        @staticmethod
        def _serialize_param(value):
            calls.append(value)
            return "written"

    assert Own("Map", default=A)._generate_entity_type("map")["default"] == "written"
    assert Own("Map")._generate_entity_type("map")["default"] is None
    assert calls == [A]


def test_multi_default_held_by_reference_is_read_at_each_call():
    default = [A]
    field = zp._GeoMultiPointField("Map", default=default)
    default.append(B)
    assert field._generate_entity_type("map")["default"] == [WA, WB]


@pytest.mark.parametrize(
    ("cls", "default"),
    [(zp.GeoPointField, "not a point"), (zp.GeoPolylineField, A), (zp.GeoPolygonField, [A, B]),
     (zp._GeoMultiPointField, ["x"]), (zp._GeoMultiPolylineField, [A])],
)
def test_default_without_the_read_attributes_fails_the_element_dict(cls, default):
    field = cls("Map", default=default)  # not validated on construction
    with pytest.raises(AttributeError):
        field._generate_entity_type("map")


def test_multi_default_that_cannot_be_iterated_fails_like_python():
    field = zp._GeoMultiPointField("Map", default=5)
    assert error_text(field._generate_entity_type, "map") == error_text(lambda: [x for x in 5])


def test_empty_polygon_fails_on_writing_with_the_interpreters_error():
    polygon = GeoPolygon(A, B)
    polygon._points = []
    assert error_text(zp.GeoPolygonField._serialize_param, polygon) == error_text(lambda: [][0])
    assert error_text(zp.GeoPolygonField("Map", default=polygon)._generate_entity_type, "map")[0] is IndexError


@pytest.mark.parametrize("cls", SINGLE + MULTI)
def test_evaluation_fills_in_visibility(cls):
    field = cls("Map", visible=zp.Lookup("show"))
    result = field._generate("map", munch.Munch(show=False), **IDS)
    assert result["callback_exceptions"] == []
    assert result["parametrization"]["visible"] is False
    assert list(result["parametrization"]) == KEYS


@pytest.mark.parametrize("cls", [zp.GeoPolygonField, zp._GeoMultiPointField])
def test_failing_visibility_callback_becomes_records(cls, caplog):
    def visible(params, **kwargs):
        raise UserError("No map yet")

    field = cls("Map", visible=visible)
    with caplog.at_level(logging.ERROR):
        result = field._generate("map", munch.Munch(), **IDS)
    assert result["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": "No map yet"}]
    assert result["callback_exceptions"] == [{"label": "Map", "parametrization_path": "map", "message": "No map yet"}]
    assert field._generate("map", munch.Munch(), dynamic_array_name="rows", **IDS)["callback_exceptions"] == []


def test_evaluation_goes_through_default_generate_with_every_keyword():
    seen = []

    class Spied(zp.GeoPolylineField):
        def _default_generate(self, name, params, **kwargs):
            seen.append((name, params, list(kwargs.items())))
            return "result"

    params = munch.Munch()
    assert Spied("Map")._generate("map", params, dynamic_array_name="rows", **IDS) == "result"
    assert seen == [("map", params, [*IDS.items(), ("dynamic_array_name", "rows")])]


# --------------------------------------------------------------------------- #
# Points                                                                      #
# --------------------------------------------------------------------------- #


def test_point_writer():
    class Reading:
        """Records the order in which the writer reads the coordinates."""
        def __init__(self):
            self.read = []

        def __getattr__(self, name):
            self.read.append(name)
            return len(self.read)

    value = Reading()
    written = zp.GeoPointField._serialize_param(value=value)
    assert list(written.items()) == [("lat", 1), ("lon", 2)] and value.read == ["lat", "lon"]
    assert zp.GeoPointField._serialize_param(GeoPoint(-1.5, 3)) == {"lat": -1.5, "lon": 3}


@pytest.mark.parametrize(
    ("wire", "expected"),
    [
        (None, None),
        ({"lat": 52, "lon": 4.5}, GeoPoint(52, 4.5)),
        ({"lat": 52.0, "lon": 4}, GeoPoint(52.0, 4)),
        ({"lat": True, "lon": 4.5}, None),
        ({"lat": 52.0, "lon": False}, None),
        ({"lat": np.float64(52.0), "lon": 4.5}, None),
        ({"lat": "52", "lon": 4.5}, None),
        ({"lat": "52"}, None),  # the longitude is never read
        ({"lat": None, "lon": 4.5}, None),
        ({"lat": 91.0, "lon": 4.5}, None),  # the geometry class refuses it with ValueError
        (munch.Munch(lat=1, lon=2, extra=3), GeoPoint(1, 2)),
    ],
)
def test_point_reader(wire, expected):
    point = zp.GeoPointField._deserialize_param(wire, **CATCH_ALL)
    assert point == expected
    if expected is not None:
        assert type(point) is GeoPoint
        assert type(point.lat) is type(wire["lat"]) and type(point.lon) is type(wire["lon"])


@pytest.mark.parametrize(
    ("wire", "code"),
    [({"lat": 1.0}, _subscript({}, "lon")), ({"lon": 1.0}, _subscript({}, "lat")),
     ("text", _subscript("text", "lat")), (5, _subscript(5, "lat"))],
)
def test_point_reader_lets_lookup_errors_through(wire, code):
    assert error_text(zp.GeoPointField._deserialize_param, wire) == error_text(code)


def test_point_reader_uses_the_module_geo_point_and_passes_other_errors(monkeypatch):
    made = []

    def geo_point(lat, lon):
        made.append((lat, lon))
        if lat > 10:
            raise RuntimeError("refused")
        return "point"

    monkeypatch.setattr(zp, "GeoPoint", geo_point)
    assert zp.GeoPointField._deserialize_param({"lat": 1, "lon": 2}) == "point"
    with pytest.raises(RuntimeError, match="refused"):
        zp.GeoPointField._deserialize_param({"lat": 11, "lon": 2})
    assert made == [(1, 2), (11, 2)]


def test_point_reader_guards_only_the_construction():
    class Refusing(dict):
        def __getitem__(self, key):
            raise ValueError("lookup")

    with pytest.raises(ValueError, match="lookup"):
        zp.GeoPointField._deserialize_param(Refusing())


# --------------------------------------------------------------------------- #
# Polylines and polygons                                                      #
# --------------------------------------------------------------------------- #


def test_polyline_writer():
    assert zp.GeoPolylineField._serialize_param(GeoPolyline(A, B, C)) == [WA, WB, WC]


def test_polygon_writer_closes_the_ring():
    polygon = GeoPolygon(A, B, C)
    assert zp.GeoPolygonField._serialize_param(value=polygon) == [WA, WB, WC, WA]
    assert polygon._points == [A, B, C]


@pytest.mark.parametrize("cls", [zp.GeoPolylineField, zp.GeoPolygonField, zp._GeoMultiPointField])
def test_writers_refuse_other_keywords_like_a_def(cls):
    def _serialize_param(value):
        pass

    _serialize_param.__qualname__ = vars(cls)["_serialize_param"].__func__.__qualname__
    for kwargs in [{"val": 1}, {"value": 1, "api": 2}]:
        assert error_text(cls._serialize_param, **kwargs) == error_text(_serialize_param, **kwargs)
    assert error_text(cls._serialize_param, 1, 2) == error_text(_serialize_param, 1, 2)


@pytest.mark.parametrize(
    ("wire", "expected"),
    [
        (None, None),
        ([WA, WB], GeoPolyline(A, B)),
        ((WA, WB, WC), GeoPolyline(A, B, C)),
        ([WA, None], None),
        ([WA, {"lat": True, "lon": 1.0}], None),
        ([WA], None),  # GeoPolyline refuses a single point with ValueError
        ([], None),
    ],
)
def test_polyline_reader(wire, expected):
    assert zp.GeoPolylineField._deserialize_param(wire, **CATCH_ALL) == expected


def test_polyline_reader_stops_at_the_first_invalid_point():
    def entries():
        yield WA
        yield {"lat": "x"}
        raise AssertionError("read on")

    class Points:
        def __iter__(self):
            return entries()

    assert zp.GeoPolylineField._deserialize_param(Points()) is None


def test_polyline_reader_of_an_empty_list_follows_the_geometry_class(monkeypatch):
    monkeypatch.setattr(zp, "GeoPolyline", lambda *points: ("line", points))
    assert zp.GeoPolylineField._deserialize_param([]) == ("line", ())
    assert zp.GeoPolylineField._deserialize_param([WA, WB]) == ("line", (A, B))


def test_polyline_reader_refuses_what_cannot_be_iterated():
    with pytest.raises(TypeError) as caught:
        zp.GeoPolylineField._deserialize_param(5, api=None)
    _assert_raised_from_none(caught.value, POLYLINE_MESSAGE)
    # A text can be iterated: its first character then fails the point reader's subscript.
    assert error_text(zp.GeoPolylineField._deserialize_param, "ab") == error_text(_subscript("a", "lat"))


def test_polyline_reader_lets_other_errors_of_the_iteration_through():
    class Broken:
        def __iter__(self):
            raise ValueError("broken")

    with pytest.raises(ValueError, match="broken"):
        zp.GeoPolylineField._deserialize_param(Broken())
    with pytest.raises(KeyError):
        zp.GeoPolylineField._deserialize_param([{"lat": 1.0}])


@pytest.mark.parametrize(
    ("wire", "expected"),
    [
        (None, None),
        ([WA, WB, WC, WA], GeoPolygon(A, B, C)),
        ([WA, WB, WC], GeoPolygon(A, B, C)),  # an open ring keeps every vertex
        ([WA, WB, WC, WD], GeoPolygon(A, B, C, D)),
        ([WA, WB, WC, dict(WA)], GeoPolygon(A, B, C)),  # closed by an equal point, not the same object
        ([WA], None),  # GeoPolygon refuses a single point with ValueError
        ((WA, WB, WC, WA), GeoPolygon(A, B, C)),
        ([WA, None, WC, WA], None),
        ([WA, WA], None),  # one point left: GeoPolygon refuses it with ValueError
        ([], None),
    ],
)
def test_polygon_reader(wire, expected):
    assert zp.GeoPolygonField._deserialize_param(wire, **CATCH_ALL) == expected


def test_polygon_reader_of_an_empty_list_follows_the_geometry_class(monkeypatch):
    monkeypatch.setattr(zp, "GeoPolygon", lambda *points: ("ring", points))
    assert zp.GeoPolygonField._deserialize_param([]) == ("ring", ())


@pytest.mark.parametrize("wire", [5, 2.5, {1, 2}, iter([WA, WA])])
def test_polygon_reader_refuses_what_cannot_be_sliced(wire):
    with pytest.raises(TypeError) as caught:
        zp.GeoPolygonField._deserialize_param(wire)
    _assert_raised_from_none(caught.value, POLYGON_MESSAGE)


def test_polygon_reader_refuses_a_slice_that_cannot_be_listed():
    class Sliced:
        def __getitem__(self, key):
            assert key == slice(None, None, None)
            return 5

    with pytest.raises(TypeError) as caught:
        zp.GeoPolygonField._deserialize_param(Sliced())
    _assert_raised_from_none(caught.value, POLYGON_MESSAGE)


def test_polygon_reader_takes_the_slice_once_and_passes_other_errors():
    seen = []

    class Sliced:
        def __getitem__(self, key):
            seen.append(key)
            return [WA, WB, WC, WA]

    assert zp.GeoPolygonField._deserialize_param(Sliced()) == GeoPolygon(A, B, C)
    assert seen == [slice(None, None, None)]

    class Broken:
        def __getitem__(self, key):
            raise KeyError("no slices")

    with pytest.raises(KeyError, match="no slices"):
        zp.GeoPolygonField._deserialize_param(Broken())


def test_polyline_and_polygon_readers_use_the_module_point_field(monkeypatch):
    class Points:
        @staticmethod
        def _deserialize_param(value):
            return ("point", value)

    monkeypatch.setattr(zp, "GeoPointField", Points)
    monkeypatch.setattr(zp, "GeoPolyline", lambda *points: points)
    assert zp.GeoPolylineField._deserialize_param([1, 2]) == (("point", 1), ("point", 2))
    monkeypatch.setattr(zp, "GeoPolygon", lambda *points: points)
    assert zp.GeoPolygonField._deserialize_param([1, 2, 3]) == (("point", 1), ("point", 2), ("point", 3))
    assert zp.GeoPolygonField._deserialize_param([1, 2, 3, 1]) == (("point", 1), ("point", 2), ("point", 3))


# --------------------------------------------------------------------------- #
# Multi fields                                                                #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(
    ("cls", "value", "wire"),
    [
        (zp._GeoMultiPointField, [A, B], [WA, WB]),
        (zp._GeoMultiPointField, (A,), [WA]),
        (zp._GeoMultiPointField, [], []),
        (zp._GeoMultiPolylineField, [GeoPolyline(A, B), GeoPolyline(B, C)], [[WA, WB], [WB, WC]]),
        (zp._GeoMultiPolygonField, [GeoPolygon(A, B, C)], [[WA, WB, WC, WA]]),
        (zp._GeoMultiPolygonField, iter([GeoPolygon(A, B)]), [[WA, WB, WA]]),
    ],
)
def test_multi_writers(cls, value, wire):
    assert cls._serialize_param(value) == wire


def test_multi_writer_refuses_what_cannot_be_iterated_like_python():
    assert error_text(zp._GeoMultiPointField._serialize_param, 5) == error_text(lambda: [x for x in 5])


@pytest.mark.parametrize(
    ("cls", "wire", "expected"),
    [
        (zp._GeoMultiPointField, [{"lat": 1.0, "lon": 2.0}], [GeoPoint(1.0, 2.0)]),
        (zp._GeoMultiPointField, [], []),
        (zp._GeoMultiPointField, (WA, WB), [A, B]),
        (zp._GeoMultiPointField, [{"lat": 1.0, "lon": 2.0}, {"lat": True, "lon": 2.0}], []),
        (zp._GeoMultiPointField, [WA, None], []),
        (zp._GeoMultiPolylineField, [[WA, WB], [WB, WC]], [GeoPolyline(A, B), GeoPolyline(B, C)]),
        (zp._GeoMultiPolylineField, [[WA, WB], None], []),
        (zp._GeoMultiPolylineField, [[WA]], []),
        (zp._GeoMultiPolygonField, [[WA, WB, WC, WA]], [GeoPolygon(A, B, C)]),
        (zp._GeoMultiPolygonField, [[WA, WB, WC], [WB, WC, WD, WB]], [GeoPolygon(A, B, C), GeoPolygon(B, C, D)]),
        (zp._GeoMultiPolygonField, [[WA, WB, WC, WA], [WA, WA]], []),
        (zp._GeoMultiPolygonField, [], []),
    ],
)
def test_multi_readers(cls, wire, expected):
    result = cls._deserialize_param(wire, **CATCH_ALL)
    assert result == expected and type(result) is list


@pytest.mark.parametrize("cls", MULTI)
@pytest.mark.parametrize("wire", [None, 5, 2.5])
def test_multi_readers_refuse_what_cannot_be_iterated(cls, wire):
    with pytest.raises(TypeError) as caught:
        cls._deserialize_param(wire, api=None)
    _assert_raised_from_none(caught.value, MULTI_MESSAGES[cls])


def test_multi_readers_let_element_errors_through():
    with pytest.raises(TypeError) as caught:
        zp._GeoMultiPolylineField._deserialize_param([[WA, WB], 5])
    _assert_raised_from_none(caught.value, POLYLINE_MESSAGE)
    with pytest.raises(TypeError) as caught:
        zp._GeoMultiPolygonField._deserialize_param([5])
    _assert_raised_from_none(caught.value, POLYGON_MESSAGE)
    with pytest.raises(KeyError):
        zp._GeoMultiPointField._deserialize_param([{"lat": 1.0}])
    # A dict is iterated over its keys, which then fail the point reader's subscript.
    wire = {"lat": 1.0, "lon": 2.0}
    assert error_text(zp._GeoMultiPointField._deserialize_param, wire) == error_text(_subscript("lat", "lat"))


def test_multi_reader_stops_at_the_first_invalid_entry(monkeypatch):
    read = []

    class Points:
        @staticmethod
        def _deserialize_param(value):
            read.append(value)
            return None if value == "bad" else value

    monkeypatch.setattr(zp, "GeoPointField", Points)
    assert zp._GeoMultiPointField._deserialize_param(["a", "bad", "c"]) == []
    assert zp._GeoMultiPointField._deserialize_param(("a", "b")) == ["a", "b"]
    assert read == ["a", "bad", "a", "b"]


@pytest.mark.parametrize(
    ("cls", "element", "value"),
    [(zp._GeoMultiPointField, "GeoPointField", [A]), (zp._GeoMultiPolylineField, "GeoPolylineField", [1]),
     (zp._GeoMultiPolygonField, "GeoPolygonField", [1])],
)
def test_multi_converters_use_the_module_element_fields(monkeypatch, cls, element, value):
    calls = []

    class Element:
        @staticmethod
        def _serialize_param(*args, **kwargs):
            calls.append(("write", args, kwargs))
            return "w"

        @staticmethod
        def _deserialize_param(*args, **kwargs):
            calls.append(("read", args, kwargs))
            return "r"

    monkeypatch.setattr(zp, element, Element)
    assert cls._serialize_param(value) == ["w"]
    assert cls._deserialize_param(["x"], **CATCH_ALL) == ["r"]
    assert calls == [("write", (value[0],), {}), ("read", ("x",), {})]


@pytest.mark.parametrize(
    ("multi", "single", "value"),
    [(zp._GeoMultiPointField, zp.GeoPointField, A),
     (zp._GeoMultiPolylineField, zp.GeoPolylineField, GeoPolyline(A, B, C)),
     (zp._GeoMultiPolygonField, zp.GeoPolygonField, GeoPolygon(A, B, C))],
)
def test_round_trips(multi, single, value):
    assert single._deserialize_param(single._serialize_param(value)) == value
    assert multi._deserialize_param(multi._serialize_param([value, value])) == [value, value]
