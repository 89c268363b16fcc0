"""Whole parameter sets between their wire form and their object form."""

import copy
import datetime
import inspect
import math
import types

import numpy as np
import pytest
from munch import Munch

import zelvan.parametrization as zp
from zelvan.api_v1 import ChatConversation, Entity, FileResource
from zelvan.core import Color
from zelvan.errors import _ParamNotFoundError
from zelvan.external.autodesk import AutodeskFile
from zelvan.geometry import GeoPoint, GeoPolygon, GeoPolyline


def serialized(value):
    return zp._serialize_params({"x": value})["x"]


def exact(value, expected):
    """Equal, with the same type at every level (so 3 and np.int64(3) differ)."""
    assert type(value) is type(expected), (value, expected)
    if isinstance(expected, dict):
        assert list(value) == list(expected)
        for key in expected:
            exact(value[key], expected[key])
    elif isinstance(expected, list):
        assert len(value) == len(expected)
        for item, want in zip(value, expected):
            exact(item, want)
    elif isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(value)
    else:
        assert value == expected


# --------------------------------------------------------------------------
# Serialising


@pytest.mark.parametrize(
    "value, expected",
    [
        (Color(1, 2, 3), {"r": 1, "g": 2, "b": 3}),
        ([GeoPoint(1, 2), GeoPoint(3.5, 4)], [{"lat": 1, "lon": 2}, {"lat": 3.5, "lon": 4}]),
        ((1, "a", None), [1, "a", None]),
        (Munch(a=Munch(b=[Munch(c=1)])), {"a": {"b": [{"c": 1}]}}),
        (Entity(7, workspace_id=2), 7),
        (FileResource(2, 11, None), 11),
        (AutodeskFile("https://example.com/f"), "https://example.com/f"),
        (float("nan"), None),
        ([1.0, float("nan")], [1.0, None]),
        ({"a": (float("nan"),)}, {"a": [None]}),
        (np.array([[1.0, np.nan], [2.0, 3.0]]), [[1.0, None], [2.0, 3.0]]),
        (np.array(2.5), 2.5),
        (np.array(np.nan), None),
        (np.array([1, 2], dtype=np.int32), [1, 2]),
        (np.float64("nan"), float("nan")),
        (np.float32(1.5), 1.5),
        (np.int64(3), 3),
        (np.uint8(200), 200),
        (float("inf"), float("inf")),
        (datetime.date(2024, 1, 31), "2024-01-31"),
        (datetime.datetime(2024, 1, 31, 12, 30), "2024-01-31T12:30:00"),
        ("text", "text"),
        (None, None),
        (True, True),
        (5, 5),
        (10**30, 10**30),
    ],
)
def test_serialize_value(value, expected):
    exact(serialized(value), expected)


def test_serialize_geo_shapes_and_chat():
    line = GeoPolyline(GeoPoint(1, 2), GeoPoint(3, 4))
    polygon = GeoPolygon(GeoPoint(1, 2), GeoPoint(3, 4), GeoPoint(5, 6))
    result = zp._serialize_params({"l": line, "p": polygon, "c": ChatConversation(9)})
    assert result == {
        "l": zp.GeoPolylineField._serialize_param(line),
        "p": zp.GeoPolygonField._serialize_param(polygon),
        "c": zp.Chat._serialize_param(ChatConversation(9)),
    }
    assert result["c"] == 9


@pytest.mark.parametrize("value", [np.bool_(True), {1, 2}, datetime.time(12, 0), object()])
def test_serialize_passes_other_values_unchanged(value):
    assert serialized(value) is value


def test_serialize_walks_converter_results_of_geo_kinds_only():
    # A geo or colour form is walked again (numpy numbers inside become plain);
    # an entity's id or a file's source id is returned as the converter gives it.
    exact(serialized(GeoPoint(np.float64(1.5), 2)), {"lat": 1.5, "lon": 2})
    assert type(serialized(Entity(np.int64(7)))) is np.int64
    assert type(serialized(FileResource(1, np.int64(5), None))) is np.int64


def test_serialize_returns_new_plain_dict_and_keeps_argument():
    inner = Munch(c=Color(1, 2, 3))
    params = Munch(b=inner, a=[inner], t=(1,))
    before = copy.deepcopy(params)
    result = zp._serialize_params(params)
    assert type(result) is dict and list(result) == ["b", "a", "t"]
    assert type(result["b"]) is dict and result["b"] is not inner
    assert result == {"b": {"c": {"r": 1, "g": 2, "b": 3}}, "a": [{"c": {"r": 1, "g": 2, "b": 3}}], "t": [1]}
    assert params == before and params.b is inner


def test_serialize_dict_subclass_goes_through_items():
    class Reversed(dict):
        def items(self):
            return reversed(list(super().items()))

    assert list(zp._serialize_params(Reversed(a=1, b=2))) == ["b", "a"]
    assert list(serialized(Reversed(a=1, b=2))) == ["b", "a"]


@pytest.mark.parametrize("params", [None, [1, 2], "text"])
def test_serialize_refuses_values_without_items(params):
    with pytest.raises(AttributeError) as caught:
        zp._serialize_params(params)
    with pytest.raises(AttributeError) as plain:
        params.items()
    assert str(caught.value) == str(plain.value)


def test_serialize_nan_test_errors(monkeypatch):
    calls = []

    def isnan(value):
        calls.append(value)
        if value == "boom":
            raise ValueError("boom")
        raise TypeError("not a number")

    fake = types.SimpleNamespace(**{name: getattr(np, name) for name in ("ndarray", "floating", "integer")})
    fake.isnan = isnan
    monkeypatch.setattr(zp, "np", fake)
    assert zp._serialize_params({"a": 1.0, "b": "x"}) == {"a": 1.0, "b": "x"}
    with pytest.raises(ValueError, match="boom"):
        zp._serialize_params({"a": "boom"})
    assert calls == [1.0, "x", "boom"]


def test_serialize_converter_looked_up_at_each_call(monkeypatch):
    class Field(zp.ColorField):
        @staticmethod
        def _serialize_param(value):
            return (np.int64(value.r),)

    monkeypatch.setattr(zp, "ColorField", Field)
    exact(serialized(Color(4, 5, 6)), [4])


def test_serialize_converter_errors_propagate(monkeypatch):
    class Field(zp.ColorField):
        @staticmethod
        def _serialize_param(value):
            raise RuntimeError("converter failed")

    monkeypatch.setattr(zp, "ColorField", Field)
    with pytest.raises(RuntimeError, match="converter failed"):
        zp._serialize_params({"a": [Color(1, 2, 3)]})


def test_serialize_deep_nesting_raises_recursion_error():
    value = []
    for _ in range(100000):
        value = [value]
    with pytest.raises(RecursionError):
        serialized(value)


# --------------------------------------------------------------------------
# Deserialising


def test_deserialize_without_types_only_munchifies():
    params = {"a": {"lat": 1, "lon": 2}, "rows": [{"c": {"r": 1, "g": 2, "b": 3}}]}
    result = zp._deserialize_params(None, params)
    assert type(result) is Munch and type(result.a) is Munch and type(result.rows[0]) is Munch
    assert result == params


def test_deserialize_converts_by_type_and_keeps_the_caller_set():
    params = {
        "geo": {"point": {"lat": 1, "lon": 2}},
        "x": 3,
        "color": {"r": 1, "g": 2, "b": 3},
        "day": "2024-01-31",
        "list": [{"a": 1}],
    }
    before = copy.deepcopy(params)
    types_ = {
        "geo.point": {"type": "geo_point"},
        "x": {"type": "number"},
        "missing.key": {"type": "geo_point"},
        "color": {"type": "color"},
        "day": {"type": "date"},
    }
    result = zp._deserialize_params(types_, params)
    assert params == before
    assert result.geo.point == GeoPoint(1, 2)
    assert result.x == 3 and result.color == Color(1, 2, 3)
    assert result.day == datetime.date(2024, 1, 31)
    assert type(result) is Munch and type(result.geo) is Munch and type(result.list[0]) is Munch


def test_deserialize_polygon_rings_open_or_closed():
    a, b, c = {"lat": 52.0, "lon": 4.5}, {"lat": 52.1, "lon": 4.6}, {"lat": 52.2, "lon": 4.4}
    triangle = GeoPolygon(GeoPoint(52.0, 4.5), GeoPoint(52.1, 4.6), GeoPoint(52.2, 4.4))
    params = {"open": [a, b, c], "closed": [a, b, c, a], "many": [[a, b, c], [a, b, c, a]]}
    types_ = {"open": {"type": "geo_polygon"}, "closed": {"type": "geo_polygon"},
              "many": {"type": "geo_multi_polygon"}}
    result = zp._deserialize_params(types_, params)
    assert result.open == triangle and result.closed == triangle
    assert result.many == [triangle, triangle]
    assert zp._serialize_params(result) == {"open": [a, b, c, a], "closed": [a, b, c, a], "many": [[a, b, c, a]] * 2}


def test_deserialize_missing_key_skips_entry_without_type():
    # The value is read before the type entry, so a missing key never reaches the type.
    assert zp._deserialize_params({"missing": {}}, {"x": 1}) == {"x": 1}


def test_deserialize_rows_of_dynamic_array_and_table():
    params = {
        "array": [
            {"c": {"r": 1, "g": 2, "b": 3}, "g": {"p": {"lat": 5, "lon": 6}}},
            {"n": 4},
            {"c": {"r": 7, "g": 8, "b": 9}},
        ],
        "table": [{"col": 1, "day": "2024-02-01"}, {"col": 2, "day": None}],
    }
    before = copy.deepcopy(params)
    types_ = {
        "array": {
            "type": "DynamicArray",
            "sub_types": {"c": {"type": "color"}, "g.p": {"type": "geo_point"}, "n": {"type": "number"}},
        },
        "table": {"type": "table", "sub_types": {"col": {"type": "numeric"}, "day": {"type": "date"}}},
    }
    result = zp._deserialize_params(types_, params)
    assert params == before
    assert result.array[0].c == Color(1, 2, 3) and result.array[0].g.p == GeoPoint(5, 6)
    assert result.array[1] == {"n": 4}
    assert result.array[2].c == Color(7, 8, 9)
    assert result.table == [{"col": 1, "day": datetime.date(2024, 2, 1)}, {"col": 2, "day": None}]


def test_deserialize_row_column_entry_without_type_is_skipped():
    params = {"array": [{"c": {"r": 1, "g": 2, "b": 3}}]}
    types_ = {"array": {"type": "DynamicArray", "sub_types": {"c": {}}}}
    assert zp._deserialize_params(types_, params).array[0].c == {"r": 1, "g": 2, "b": 3}


class Recorder:
    calls = []

    @staticmethod
    def _deserialize_param(value, **kwargs):
        Recorder.calls.append((value, list(kwargs.items())))
        return ("converted", value)


@pytest.fixture
def recorder(monkeypatch):
    Recorder.calls = []
    monkeypatch.setitem(zp._FIELD_TYPE_MAPPING, "color", Recorder)
    return Recorder


def test_deserialize_passes_the_context_keywords(recorder):
    api = object()
    params = {"a": 1, "rows": [{"c": 2}]}
    types_ = {"a": {"type": "color"}, "rows": {"type": "DynamicArray", "sub_types": {"c": {"type": "color"}}}}
    result = zp._deserialize_params(types_, params, workspace_id=3, entity_id=4, api=api)
    assert result.a == ("converted", 1) and result.rows[0].c == ("converted", 2)
    assert recorder.calls == [
        (1, [("workspace_id", 3), ("entity_id", 4), ("api", api)]),
        (2, [("api", api), ("workspace_id", 3), ("entity_id", 4)]),
    ]


class NoConverter:
    pass


class AttributeFailure:
    @staticmethod
    def _deserialize_param(value, **kwargs):
        raise AttributeError("no attribute")


@pytest.mark.parametrize("converter", [NoConverter, AttributeFailure])
def test_deserialize_attribute_error_leaves_value_unconverted(monkeypatch, converter):
    monkeypatch.setitem(zp._FIELD_TYPE_MAPPING, "color", converter)
    params = {"c": 1, "p": {"lat": 1, "lon": 2}, "rows": [{"c": 2, "p": {"lat": 3, "lon": 4}}]}
    types_ = {
        "c": {"type": "color"},
        "p": {"type": "geo_point"},
        "rows": {"type": "DynamicArray", "sub_types": {"c": {"type": "color"}, "p": {"type": "geo_point"}}},
    }
    result = zp._deserialize_params(types_, params)
    assert result.c == 1 and result.rows[0].c == 2
    assert result.p == GeoPoint(1, 2) and result.rows[0].p == GeoPoint(3, 4)


def test_deserialize_attribute_error_of_write_back_is_skipped(monkeypatch, recorder):
    def failing_set(params, key, value):
        raise AttributeError(key)

    monkeypatch.setattr(zp, "_set_key_recursive", failing_set)
    assert zp._deserialize_params({"a": {"type": "color"}}, {"a": 1}) == {"a": 1}


@pytest.mark.parametrize(
    "types_, params, error",
    [
        ({"e": {"type": "generic_entity"}}, {"e": "12"}, TypeError),
        ({"r": {"type": "DynamicArray", "sub_types": {"e": {"type": "generic_entity"}}}}, {"r": [{"e": 1.5}]},
         TypeError),
        ({"a": {"kind": "color"}}, {"a": 1}, KeyError),
        ({"a": {"type": "DynamicArray"}}, {"a": []}, KeyError),
        ({"a": {"type": "table", "sub_types": ["x"]}}, {"a": []}, AttributeError),
        ({"a": {"type": "DynamicArray", "sub_types": {"c": {"type": "color"}}}}, {"a": 5}, TypeError),
        ({"a": {"type": "DynamicArray", "sub_types": {"c": {"type": "color"}}}}, {"a": [[1]]}, TypeError),
        ({"a.b": {"type": "color"}}, {"a": [1]}, TypeError),
    ],
)
def test_deserialize_errors_reach_the_caller(types_, params, error):
    before = copy.deepcopy(params)
    with pytest.raises(error):
        zp._deserialize_params(types_, params)
    assert params == before


def test_deserialize_converter_errors_abort_the_call(monkeypatch):
    class Failing:
        @staticmethod
        def _deserialize_param(value, **kwargs):
            raise ValueError("bad value")

    monkeypatch.setitem(zp._FIELD_TYPE_MAPPING, "color", Failing)
    with pytest.raises(ValueError, match="bad value"):
        zp._deserialize_params({"a": {"type": "color"}}, {"a": 1})


def test_deserialize_reads_the_row_kinds_from_the_classes(monkeypatch, recorder):
    monkeypatch.setattr(zp.DynamicArray, "_type", "rows")
    types_ = {"a": {"type": "rows", "sub_types": {"c": {"type": "color"}}}, "b": {"type": "DynamicArray"}}
    result = zp._deserialize_params(types_, {"a": [{"c": 1}], "b": 2})
    assert result == {"a": [{"c": ("converted", 1)}], "b": 2}


def test_deserialize_param_not_found_from_patched_walk(monkeypatch, recorder):
    def walk(params, key):
        if key == "a":
            raise _ParamNotFoundError(key)
        return params[key]

    monkeypatch.setattr(zp, "_get_key_recursive", walk)
    result = zp._deserialize_params({"a": {"type": "color"}, "b": {"type": "color"}}, {"a": 1, "b": 2})
    assert result == {"a": 1, "b": ("converted", 2)}


# --------------------------------------------------------------------------
# Summary


def test_deserialize_summary():
    result = zp._deserialize_summary({"a": {"unit": "m", "value": 1}, "b": {"unit": "kN"}})
    assert type(result) is Munch
    assert result.a == {"value": 1} and type(result.a) is dict
    assert result.b == {} and type(result.b) is dict
    assert zp._deserialize_summary({}) == Munch()


def test_deserialize_summary_item_without_items():
    with pytest.raises(AttributeError):
        zp._deserialize_summary({"a": 1})


# --------------------------------------------------------------------------
# Function objects


@pytest.mark.parametrize(
    "func, text",
    [
        (zp._serialize_params, "(params: 'dict') -> 'dict'"),
        (
            zp._deserialize_params,
            "(param_types: 'Optional[dict]', params: 'dict', *, workspace_id: 'int' = None, "
            "entity_id: 'int' = None, api: '_API' = None) -> 'Munch'",
        ),
        (zp._deserialize_summary, "(summary: 'dict') -> 'Munch'"),
    ],
)
def test_function_objects(func, text):
    assert str(inspect.signature(func)) == text
    assert func.__module__ == "zelvan.parametrization"
    assert func.__qualname__ == func.__name__
    assert func.__doc__


def test_functions_follow_the_type_table_in_the_namespace():
    names = list(vars(zp))
    start = names.index("_FIELD_TYPE_MAPPING")
    assert names[start + 1 : start + 4] == ["_serialize_params", "_deserialize_params", "_deserialize_summary"]
    assert zp._deserialize_params.__kwdefaults__ == {"workspace_id": None, "entity_id": None, "api": None}
