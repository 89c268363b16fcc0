// geo_fields.cpp: the map inputs of points, polylines and polygons, single and multiple, and their bases.
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// The texts of the TypeErrors with which the polyline and polygon readers below replace the
// interpreter's own.
constexpr const char* polyline_message = "GeoPolyline must be constructed from a sequence of GeoPoints.";
constexpr const char* polygon_message = "GeoPolygon must be constructed from a sequence of GeoPoints.";

// Converters run for every stored geo value of a parameter set: an invalid
// value gives None (or raises its fixed TypeError) without a C++ throw.

/// `iter(value)` as a test only: true when the value can be iterated; false
/// with `raise TypeError(message) from None` in place of the interpreter's
/// TypeError; false with any other error unchanged.
bool iterable_or_fail(py::handle value, const char* message) {
    // The iterator is dropped at once. A list gives a fresh one next time, and a one-shot iterator
    // returns itself without losing an entry, so the `read_all` that follows still sees
    // everything.
    if (py::reinterpret_steal<py::object>(PyObject_GetIter(value.ptr()))) return true;
    // Both kinds of failure end in the `return false` below; this line just exchanges the error
    // that is pending.
    if (error_matches(PyExc_TypeError)) fail_from_none_text(PyExc_TypeError, message);
    return false;
}

/// `[<element>._serialize_param(entry) for entry in entries]`, the converter
/// class looked up by name for each entry; null with the error set.
py::object write_all(const Call& c, py::handle entries, const Name& element) {
    py::list written;
    // The callback returns false when the converter returned null or the append failed. Either way
    // a Python error is set, the loop ends and the partial list is discarded.
    if (!for_each_item(entries, [&](py::handle entry) {
            py::object wire = call_method_or_null(c.global(element), "_serialize_param"_n, {entry});
            return wire && PyList_Append(written.ptr(), wire.ptr()) == 0;
        }))
        return {};
    return written;
}

/// The entries of `entries` read in order with `<element>._deserialize_param(entry)`:
/// the list of objects, or None as soon as one entry reads as None (the rest
/// are not read); null with the error set when an entry's reader raises.
py::object read_all(const Call& c, py::handle entries, const Name& element) {
    py::list objects;
    // Carries the early stop out of the loop. A stop on None is no error, so the loop's own result
    // cannot tell it from a normal end.
    bool none = false;
    if (!for_each_item(entries, [&](py::handle entry) {
            py::object object = call_method_or_null(c.global(element), "_deserialize_param"_n, {entry});
            // Null and None must be kept apart here: null is a raised error and ends the whole
            // read, None is an entry without a usable value and ends it quietly.
            if (!object) return Flow::failed;
            if (object.is_none()) {
                none = true;
                return Flow::stop;
            }
            return PyList_Append(objects.ptr(), object.ptr()) == 0 ? Flow::go_on : Flow::failed;
        }))
        return {};
    // The entries read so far are dropped, so a shape is not built from a part of its points.
    // Three point entries with a text as latitude in the second give None, and the third is not
    // read.
    if (none) return py::none();
    return objects;
}

/// `<shape>(*points)`, or None when the geometry class refuses the points with
/// a ValueError; null with any other error set.
py::object shape_or_none(const Call& c, const Name& shape, py::handle points) {
    // `PyObject_Call` needs the positional arguments as a tuple. A list `[p1, p2]` thus becomes
    // the call `GeoPolyline(p1, p2)`.
    py::object args = py::reinterpret_steal<py::object>(PySequence_Tuple(points.ptr()));
    if (!args) return {};
    py::object made = py::reinterpret_steal<py::object>(PyObject_Call(c.global(shape).ptr(), args.ptr(), nullptr));
    // Returns a finished shape, or null with its error still set. Just a ValueError gets past this
    // line.
    if (made || !error_matches(PyExc_ValueError)) return made;
    // The error has to be cleared before None is returned, because the interpreter does not accept
    // a result together with a pending exception.
    PyErr_Clear();
    return py::none();
}

/// `list(value[:])`: the entries of a polygon's wire ring; null with the error set.
py::object ring_entries(py::handle value) {
    // Builds `slice(None, None, None)`, the object behind `[:]`.
    py::object whole = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
    // When an earlier step failed, its null is passed along and the error it set stays in place.
    py::object ring = whole ? py::reinterpret_steal<py::object>(PyObject_GetItem(value.ptr(), whole.ptr())) : whole;
    // The result is a new list even when the slice is a tuple, so the caller may delete from it
    // without touching the stored value.
    return ring ? py::reinterpret_steal<py::object>(PySequence_List(ring.ptr())) : ring;
}

/// Drops the last entry of `ring` (a list) when it repeats the first, as the writer closes a ring; an open
/// ring keeps every vertex. False with the error set when the comparison fails.
bool drop_closing_entry(py::handle ring) {
    // The macros used here do not check the type, so `ring` must be a real list, as `ring_entries`
    // returns it.
    Py_ssize_t size = PyList_GET_SIZE(ring.ptr());
    // With one entry, first and last are the same object and would compare equal, so the only
    // vertex would be dropped.
    if (size < 2) return true;
    // Both entries are held with references of their own, since the comparison can run Python code
    // that removes them from the list.
    py::object first = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(ring.ptr(), 0));
    py::object last = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(ring.ptr(), size - 1));
    // Compares by value: two separate dicts with the same `lat` and `lon` are equal. The same
    // object counts as equal without a comparison.
    int closed = PyObject_RichCompareBool(last.ptr(), first.ptr(), Py_EQ);
    // 0 means an open ring and gives true with nothing removed; -1 means the comparison raised and
    // gives false.
    if (closed <= 0) return closed == 0;
    size = PyList_GET_SIZE(ring.ptr());   // the comparison may have run code that changed the list
    // The test for 0 keeps the start index from becoming -1. Passing null as the replacement
    // deletes the slice, so `[A, B, C, A]` with size 4 loses index 3 and becomes `[A, B, C]`.
    return size == 0 || PyList_SetSlice(ring.ptr(), size - 1, size, nullptr) == 0;
}

/// A coordinate of the wire form: exactly an int or a float (not a bool, not a numpy number).
bool is_coordinate(py::handle value) {
    // This checks the type alone: 5 and 5.0 pass, "5" does not. Whether the number is acceptable
    // as a latitude or longitude is left to `GeoPoint`, whose ValueError the point reader turns
    // into None.
    return Py_IS_TYPE(value.ptr(), &PyLong_Type) || Py_IS_TYPE(value.ptr(), &PyFloat_Type);
}

/// The parameters of a geo field's constructor, whose default is annotated as `default_type`.
consteval auto geo_init_signature(const char* default_type) {
    // Only `ui_name` can be passed by position. All geo constructors share this list, so a
    // parameter added here appears in each of them, and its value must then also be passed on in
    // `init_geo_parent` and `geo_field_init`.
    return params(arg("self"),
                  arg("ui_name").ann("str"),
                  kwonly("name").ann("str").def(None),
                  kwonly("default").ann(default_type).def(None),
                  kwonly("visible").ann("VisibleType").def(true),
                  kwonly("description").ann("str").def(None));
}

// Four names for the five values passed in `init_geo_parent`: they belong to the last four, and
// `ui_name` goes first by position.
const Keywords geo_init_keywords{"name", "default", "visible", "description"};

/// `super().__init__(ui_name, name=..., default=<default_value>, visible=..., description=...)`, the other
/// arguments those of the constructor `a`; null with the error set.
template <const auto& init_signature>
py::object init_geo_parent(Call& c, const Args<init_signature>& a, py::handle default_value) {
    // The default is a separate argument and is not read from `a`, so that `geo_multi_field_init`
    // can put an empty list in place of a missing one.
    return init_field(c, {a["ui_name"], a["name"], default_value, a["visible"], a["description"]}, geo_init_keywords);
}

// ---------------------------------------------------------------------------
// _GeoField

extern const Fn geo_field_init, geo_field_serialize_param, geo_field_deserialize_param, geo_field_generate_entity_type,
    geo_field_generate;

}  // namespace

// Common base of the geo fields. A concrete field supplies `_type`, a constructor and two static
// converters; the entity type and `_generate` are written once here. The entity type calls
// `_serialize_param` through the instance, which is how it reaches the converter of the concrete
// class.
const ClassDef private_GeoField{
    .name = "_GeoField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            method(geo_field_init, {abstract}),
            method(abstract_type, {abstract, as_property}),
            method(geo_field_serialize_param, {as_static}),
            method(geo_field_deserialize_param, {as_static}),
            method(geo_field_generate_entity_type),
            method(geo_field_generate),
        },
};

namespace {

// Here `ui_name` is among the names too, so all five values of the call in `geo_field_init` go by
// keyword, in this order.
const Keywords field_init_keywords{"ui_name", "name", "default", "visible", "description"};

constexpr auto geo_field_init_signature = geo_init_signature(
    "Union[GeoPoint, GeoPolyline, GeoPolygon, list[GeoPoint], list[GeoPolyline], list[GeoPolygon]]");

// Last geo step of the constructor chain. A single field comes here directly, a multi field by way
// of `geo_multi_field_init`, and the call below continues to `Field`. Although it is marked
// abstract it has a body, because subclasses reach it through `super()`.
const Fn geo_field_init{
    .name = "__init__",
    .params = geo_field_init_signature,
    .returns = nullptr,
    .doc = nullptr,
    .body = [](Call& c) -> py::object {
        Args<geo_field_init_signature> a(c);
        // Field keeps prefix, suffix and flex None.
        return init_field(c, {a["ui_name"], a["name"], a["default"], a["visible"], a["description"]},
                          field_init_keywords);
    },
    .uses_super = true,
};

// The two converters of the base raise, so a geo class that does not define its own fails on first
// use and does not store a wrong form unnoticed.
const Fn geo_field_serialize_param{
    .name = "_serialize_param",
    .params = {arg("value")},
    .body = raises_not_implemented,
};

const Fn geo_field_deserialize_param{
    .name = "_deserialize_param",
    .params = {arg("value"), starstar("__")},
    .body = raises_not_implemented,
};

// Builds the dict that describes the field. A Python dict keeps insertion order, so the sequence
// of `put` calls is also the order of the keys in the result.
const Fn geo_field_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self(), path = a["name"];
        // The name under which the value is stored is worked out from the path; the path itself
        // goes unchanged into `parametrization_path`.
        py::object stored_as = storage_name(self, path);
        if (!stored_as) return {};
        py::dict d;
        // The attribute lookups are not checked one by one. A lookup that fails hands its null to
        // `put`, and the chain relies on that ending in false.
        if (!put(d, "name"_n, stored_as) ||
            !put(d, "description"_n, attr_or_null(self, "_description"_n)) ||
            !put(d, "parametrization_path"_n, py::reinterpret_borrow<py::object>(path)) ||
            !put(d, "type"_n, attr_or_null(self, "_type"_n)) || !put(d, "ui_name"_n, attr_or_null(self, "_ui_name"_n)))
            return {};
        // The default in its wire form, written by the instance's own class.
        py::object value = attr_or_null(self, "_default"_n);
        // A None default has no wire form and is kept. A null skips the call as well and is caught
        // by the `put` that follows. For a polygon with three points the written default has four
        // entries, since its converter closes the ring.
        if (value && !value.is_none()) value = call_method_or_null(self, "_serialize_param"_n, {value});
        // `visible` is None here whatever the constructor was given, and `callback_exceptions` is
        // a new empty list for each call, so no two results share one.
        if (!put(d, "default"_n, value) || !put(d, "visible"_n, py::none()) ||
            !put(d, "callback_exceptions"_n, py::list()))
            return {};
        return d;
    },
};

const Fn geo_field_generate{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Any]",
    .body = default_generate,
};

// ---------------------------------------------------------------------------
// GeoPointField, GeoPolylineField, GeoPolygonField

extern const Fn point_init, point_serialize_param, point_deserialize_param, polyline_init, polyline_serialize_param,
    polyline_deserialize_param, polygon_init, polygon_serialize_param, polygon_deserialize_param;

}  // namespace

// Besides serving as a field, this class is the reader and writer of one point for polylines,
// polygons and multi point fields, which look it up by name. Changing its wire form changes
// theirs.
const ClassDef GeoPointField{
    .name = "GeoPointField",
    .bases = {"_GeoField"},
    .doc = R"doc(Field with which the user selects one geographic point on a map.

The point is selected in a ``MapView`` or ``GeoJSONView`` of the app. The value is a
:class:`~zelvan.geometry.GeoPoint`, or None when nothing is selected.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        location = zln.GeoPointField('Location'))doc",
    .members =
        {
            attr("_type", "geo_point"),
            method(point_init),
            method(point_serialize_param, {as_static}),
            method(point_deserialize_param, {as_static}),
        },
};

// Its wire form is the plain list of its point dicts, in drawing order. `_GeoMultiPolylineField`
// uses its converters for each of its entries.
const ClassDef GeoPolylineField{
    .name = "GeoPolylineField",
    .bases = {"_GeoField"},
    .doc = R"doc(Field with which the user draws one polyline on a map.

The polyline is drawn in a ``MapView`` or ``GeoJSONView`` of the app. The value is a
:class:`~zelvan.geometry.GeoPolyline`, or None when nothing is drawn.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        route = zln.GeoPolylineField('Route'))doc",
    .members =
        {
            attr("_type", "geo_polyline"),
            method(polyline_init),
            method(polyline_serialize_param, {as_static}),
            method(polyline_deserialize_param, {as_static}),
        },
};

// Differs from the polyline in that the ring is closed when written and opened again when read.
// `_GeoMultiPolygonField` uses its converters for each of its entries.
const ClassDef GeoPolygonField{
    .name = "GeoPolygonField",
    .bases = {"_GeoField"},
    .doc = R"doc(Field with which the user draws one polygon on a map.

The polygon is drawn in a ``MapView`` or ``GeoJSONView`` of the app. The value is a
:class:`~zelvan.geometry.GeoPolygon`, or None when nothing is drawn.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        site = zln.GeoPolygonField('Site'))doc",
    .members =
        {
            attr("_type", "geo_polygon"),
            method(polygon_init),
            method(polygon_serialize_param, {as_static}),
            method(polygon_deserialize_param, {as_static}),
        },
};

namespace {

constexpr const char* single_init_doc = R"doc(
:param ui_name: Name which is visible in the editor.
:param name: The position of the parameter in the database can be specified in this argument. The names 'name'
    and 'filename' are reserved and cannot be used.
:param default: Optional default value, an object of the field's value type.
:param visible: Can be used when the visibility depends on other input fields.
:param description: More extensive explanation of the field, shown as a tooltip; at most 200 characters.
)doc";

// Shared constructor body of the concrete fields. It passes the default on unchanged; replacing a
// missing one is left to the parent constructor of the multi fields.
template <const auto& init_signature>
py::object concrete_init_body(Call& c) {
    Args<init_signature> a(c);
    return init_geo_parent(c, a, a["default"]);
}

/// The constructor of one concrete geo field, single or multi, with the parameters of
/// `geo_init_signature(<value type>)`.
template <const auto& init_signature>
Fn concrete_init(const char* doc) {
    // The body is instantiated with the same signature that is stored in `.params`, so the
    // arguments are read with the layout they were declared with.
    return Fn{
        .name = "__init__",
        .params = init_signature,
        .doc = doc,
        .body = concrete_init_body<init_signature>,
        .uses_super = true,
    };
}

// The signatures are named constants at namespace scope because the templates take them by
// reference, which needs an object with static storage. They differ from each other in the
// annotation of `default`.
constexpr auto point_init_signature = geo_init_signature("GeoPoint");
constexpr auto polyline_init_signature = geo_init_signature("GeoPolyline");
constexpr auto polygon_init_signature = geo_init_signature("GeoPolygon");
const Fn point_init = concrete_init<point_init_signature>(single_init_doc);
const Fn polyline_init = concrete_init<polyline_init_signature>(single_init_doc);
const Fn polygon_init = concrete_init<polygon_init_signature>(single_init_doc);

constexpr auto point_serialize_param_signature = params(arg("value").ann("GeoPoint"));

// Writes a point as a dict with two keys, for example `{"lat": 52.1, "lon": 4.3}`, which is the
// form `point_deserialize_param` reads back.
const Fn point_serialize_param{
    .name = "_serialize_param",
    .params = point_serialize_param_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<point_serialize_param_signature> a(c);
        py::handle value = a["value"];
        py::dict d;
        if (!put(d, "lat"_n, attr_or_null(value, "lat"_n)) || !put(d, "lon"_n, attr_or_null(value, "lon"_n))) return {};
        return d;
    },
};

constexpr auto point_deserialize_param_signature = params(arg("value").ann("Any"), starstar("__").ann("Any"));

// Has three outcomes: a `GeoPoint`, None for coordinates that cannot be used, or an error.
// `{"lat": 52.1, "lon": "4.3"}` gives None because the longitude is a text, while a dict without
// `lat` raises from the lookup.
const Fn point_deserialize_param{
    .name = "_deserialize_param",
    .params = point_deserialize_param_signature,
    .returns = "Optional[GeoPoint]",
    .body = [](Call& c) -> py::object {
        Args<point_deserialize_param_signature> a(c);
        py::handle value = a["value"];
        if (value.is_none()) return py::none();
        // The longitude is read only once the latitude passed.
        py::object lat = item_or_null(value, "lat"_n);
        if (!lat) return {};
        // A coordinate of the wrong type is treated as no point, not as an error. In a polyline or
        // polygon this None makes the whole shape None.
        if (!is_coordinate(lat)) return py::none();
        py::object lon = item_or_null(value, "lon"_n);
        if (!lon) return {};
        if (!is_coordinate(lon)) return py::none();
        py::object point = call_or_null(c.global("GeoPoint"_n), {lat, lon});
        // Just a ValueError from the constructor counts as an unusable point; other errors reach
        // the caller unchanged.
        if (point || !error_matches(PyExc_ValueError)) return point;
        PyErr_Clear();
        return py::none();
    },
};

constexpr auto polyline_serialize_param_signature = params(arg("value").ann("GeoPolyline"));

const Fn polyline_serialize_param{
    .name = "_serialize_param",
    .params = polyline_serialize_param_signature,
    .returns = "list[dict]",
    .body = [](Call& c) -> py::object {
        Args<polyline_serialize_param_signature> a(c);
        py::object points = attr_or_null(a["value"], "_points"_n);
        if (!points) return {};
        // The points are written as they are, with no closing point added, in contrast to the
        // polygon writer.
        return write_all(c, points, "GeoPointField"_n);
    },
};

constexpr auto polyline_deserialize_param_signature = params(arg("value").ann("Any"), starstar("__").ann("Any"));

// Goes from wire entries to points and from points to the shape. None comes out for a None value,
// for an unusable point and for points that `GeoPolyline` refuses with a ValueError.
const Fn polyline_deserialize_param{
    .name = "_deserialize_param",
    .params = polyline_deserialize_param_signature,
    .returns = "Optional[GeoPolyline]",
    .body = [](Call& c) -> py::object {
        Args<polyline_deserialize_param_signature> a(c);
        py::handle value = a["value"];
        if (value.is_none()) return py::none();
        // Testing this apart from the reading keeps two errors distinct: a value that cannot be
        // iterated gets the fixed message, while a TypeError raised by the reader of one entry
        // keeps its own text.
        if (!iterable_or_fail(value, polyline_message)) return {};
        py::object points = read_all(c, value, "GeoPointField"_n);
        // Null and None both mean that there are no points to build from, and each is passed on
        // with its own meaning.
        if (!points || points.is_none()) return points;
        return shape_or_none(c, "GeoPolyline"_n, points);
    },
};

constexpr auto polygon_serialize_param_signature = params(arg("value").ann("GeoPolygon"));

const Fn polygon_serialize_param{
    .name = "_serialize_param",
    .params = polygon_serialize_param_signature,
    .returns = "list[dict]",
    .body = [](Call& c) -> py::object {
        Args<polygon_serialize_param_signature> a(c);
        // The ring is closed on the wire: the first point once more at the end.
        py::object points = attr_or_null(a["value"], "_points"_n);
        if (!points) return {};
        // A copy, because the append below would otherwise add the closing point to the polygon's
        // own `_points` when that is a list.
        py::object ring = py::reinterpret_steal<py::object>(PySequence_List(points.ptr()));
        if (!ring) return {};
        // The closing point is taken from the polygon itself, so there must be at least one point
        // for the lookup to succeed.
        py::object first = item_or_null(points, py::int_(0));
        if (!first || PyList_Append(ring.ptr(), first.ptr()) < 0) return {};
        // Points A, B, C leave here as four dicts: A, B, C, A.
        return write_all(c, ring, "GeoPointField"_n);
    },
};

constexpr auto polygon_deserialize_param_signature = params(arg("value").ann("Any"), starstar("__").ann("Any"));

// Reverse of the writer above. The closed ring A, B, C, A is copied, loses its last entry, is read
// into three points and becomes `GeoPolygon(A, B, C)`. An open ring A, B, C gives the same
// polygon.
const Fn polygon_deserialize_param{
    .name = "_deserialize_param",
    .params = polygon_deserialize_param_signature,
    .returns = "Optional[GeoPolygon]",
    .body = [](Call& c) -> py::object {
        Args<polygon_deserialize_param_signature> a(c);
        py::handle value = a["value"];
        if (value.is_none()) return py::none();
        // The value is sliced and not just iterated, so it has to support `[:]`; an iterator or a
        // plain number ends in the TypeError below.
        py::object ring = ring_entries(value);
        if (!ring) {
            if (error_matches(PyExc_TypeError)) return fail_from_none_text(PyExc_TypeError, polygon_message);
            return {};
        }
        // The closing entry is removed before the conversion, so the comparison is between wire
        // entries and `GeoPolygon` does not get its first point twice.
        if (!drop_closing_entry(ring)) return {};
        py::object points = read_all(c, ring, "GeoPointField"_n);
        if (!points || points.is_none()) return points;
        return shape_or_none(c, "GeoPolygon"_n, points);
    },
};

// ---------------------------------------------------------------------------
// _GeoMultiField and its three concrete fields

extern const Fn geo_multi_field_init;

}  // namespace

// Sits between `_GeoField` and the three multi fields and changes one thing, the default of the
// constructor. The entity type and `_generate` are inherited, and the converters come from the
// concrete classes.
const ClassDef private_GeoMultiField{
    .name = "_GeoMultiField",
    .bases = {"_GeoField"},
    .doc = nullptr,
    .members =
        {
            method(geo_multi_field_init, {abstract}),
            method(abstract_type, {abstract, as_property}),
        },
};

namespace {

constexpr auto geo_multi_field_init_signature =
    geo_init_signature("Union[list[GeoPoint], list[GeoPolyline], list[GeoPolygon]]");

const Fn geo_multi_field_init{
    .name = "__init__",
    .params = geo_multi_field_init_signature,
    .returns = nullptr,
    .doc = nullptr,
    .body = [](Call& c) -> py::object {
        Args<geo_multi_field_init_signature> a(c);
        // No selection is an empty list, one of the field's own.
        py::handle given = a["default"];
        // The truth test treats None and an empty list alike. It can raise for an object with its
        // own `__bool__` or `__len__`, which the negative result reports.
        int truthy = PyObject_IsTrue(given.ptr());
        if (truthy < 0) return {};
        // A list that is not empty is passed on as the same object, not copied here. The
        // replacement is created anew in each call, so two fields without a default do not share
        // one list.
        py::object default_value = truthy ? py::reinterpret_borrow<py::object>(given) : py::list();
        return init_geo_parent(c, a, default_value);
    },
    .uses_super = true,
};

constexpr const char* multi_init_doc = R"doc(
:param ui_name: Name which is visible in the editor.
:param name: The position of the parameter in the database can be specified in this argument. The names 'name'
    and 'filename' are reserved and cannot be used.
:param default: Optional default value, a list of objects of the field's value type. Without one, or with an
    empty one, nothing is selected.
:param visible: Can be used when the visibility depends on other input fields.
:param description: More extensive explanation of the field, shown as a tooltip; at most 200 characters.
)doc";

// Declared ahead because the class table below refers to functions that are defined further down.
// Without `extern` these would be definitions of constants, which need their initializers at once.
extern const Fn multi_point_init, multi_point_serialize_param, multi_point_deserialize_param;

}  // namespace

// Reads and writes its entries with the converters of `GeoPointField`, so its wire form is a list
// of dicts with `lat` and `lon`.
const ClassDef private_GeoMultiPointField{
    .name = "_GeoMultiPointField",
    .bases = {"_GeoMultiField"},
    .doc = R"doc(Field with which the user selects several geographic points on a map.

The points are selected in a ``MapView`` or ``GeoJSONView`` of the app. The value is a list of
:class:`~zelvan.geometry.GeoPoint` objects, an empty list when nothing is selected.)doc",
    .members =
        {
            attr("_type", "geo_multi_point"),
            method(multi_point_init),
            method(multi_point_serialize_param, {as_static}),
            method(multi_point_deserialize_param, {as_static}),
        },
};

namespace {

constexpr auto multi_point_init_signature = geo_init_signature("list[GeoPoint]");
constexpr auto multi_polyline_init_signature = geo_init_signature("list[GeoPolyline]");
constexpr auto multi_polygon_init_signature = geo_init_signature("list[GeoPolygon]");
const Fn multi_point_init = concrete_init<multi_point_init_signature>(multi_init_doc);
extern const Fn multi_polyline_init, multi_polyline_serialize_param, multi_polyline_deserialize_param;

}  // namespace

// Its wire form has one more level than that of the points: a list of polylines, each a list of
// point dicts.
const ClassDef private_GeoMultiPolylineField{
    .name = "_GeoMultiPolylineField",
    .bases = {"_GeoMultiField"},
    .doc = R"doc(Field with which the user draws several polylines on a map.

The polylines are drawn in a ``MapView`` or ``GeoJSONView`` of the app. The value is a list of
:class:`~zelvan.geometry.GeoPolyline` objects, an empty list when nothing is drawn.)doc",
    .members =
        {
            attr("_type", "geo_multi_polyline"),
            method(multi_polyline_init),
            method(multi_polyline_serialize_param, {as_static}),
            method(multi_polyline_deserialize_param, {as_static}),
        },
};

namespace {

const Fn multi_polyline_init = concrete_init<multi_polyline_init_signature>(multi_init_doc);
extern const Fn multi_polygon_init, multi_polygon_serialize_param, multi_polygon_deserialize_param;

}  // namespace

// Nested like the multi polyline, but each inner list is a closed ring, because the entries go
// through the converters of `GeoPolygonField`.
const ClassDef private_GeoMultiPolygonField{
    .name = "_GeoMultiPolygonField",
    .bases = {"_GeoMultiField"},
    .doc = R"doc(Field with which the user draws several polygons on a map.

The polygons are drawn in a ``MapView`` or ``GeoJSONView`` of the app. The value is a list of
:class:`~zelvan.geometry.GeoPolygon` objects, an empty list when nothing is drawn.)doc",
    .members =
        {
            attr("_type", "geo_multi_polygon"),
            method(multi_polygon_init),
            method(multi_polygon_serialize_param, {as_static}),
            method(multi_polygon_deserialize_param, {as_static}),
        },
};

namespace {

const Fn multi_polygon_init = concrete_init<multi_polygon_init_signature>(multi_init_doc);

/// What a multi field reads and writes its entries with, and its message for a
/// value that cannot be iterated.
struct MultiKind {
    // Name of the single field class whose converters handle one entry. It is held by reference,
    // so the kind does not own it.
    const Name& element;
    const char* message;
};

// The three kinds are objects at namespace scope because they are passed to the templates below by
// reference. A further multi field needs a kind here and its own instantiations at the end.
const MultiKind multi_points{"GeoPointField"_n,
                             "Could not create a list of GeoPoint objects: value is not a sequence."};
const MultiKind multi_polylines{"GeoPolylineField"_n,
                                "Could not create a list of GeoPolyline objects: value is not a sequence."};
const MultiKind multi_polygons{"GeoPolygonField"_n,
                               "Could not create a list of GeoPolygon objects: value is not a sequence."};

/// The parameters of a multi field's `_serialize_param`, whose value is annotated as `value_type`.
consteval auto multi_serialize_signature(const char* value_type) { return params(arg("value").ann(value_type)); }

// The one writer behind the three multi fields. The kind selects the converter for the entries,
// and an empty list is written as an empty list.
template <const MultiKind& kind, const auto& serialize_signature>
py::object multi_write(Call& c) {
    Args<serialize_signature> a(c);
    return write_all(c, a["value"], kind.element);
}

constexpr auto multi_deserialize_signature = params(arg("value").ann("Any"), starstar("__").ann("Any"));

// The one reader behind the three multi fields. It returns a list or fails with an error; the None
// that `read_all` can give does not leave this function.
template <const MultiKind& kind>
py::object multi_read(Call& c) {
    Args<multi_deserialize_signature> a(c);
    py::handle value = a["value"];
    // None is no sequence either: a multi value is never None.
    if (!iterable_or_fail(value, kind.message)) return {};
    // Works through two levels for shapes: in a list of two polylines, one point with a text as
    // latitude makes its polyline None, that None ends this read, and the result is an empty list
    // even though the other polyline was good.
    py::object objects = read_all(c, value, kind.element);
    // One entry that reads as nothing discards the whole selection.
    if (objects && objects.is_none()) return py::list();
    // Here `objects` is either the complete list or null with the error of the failing entry.
    return objects;
}

// The kind is a template argument and not a function argument, so the body is a plain function
// that needs no captured state.
template <const MultiKind& kind, const auto& serialize_signature>
Fn multi_serialize(const char* result_type) {
    return Fn{
        .name = "_serialize_param",
        .params = serialize_signature,
        .returns = result_type,
        .body = multi_write<kind, serialize_signature>,
    };
}

template <const MultiKind& kind>
Fn multi_deserialize(const char* result_type) {
    return Fn{
        .name = "_deserialize_param",
        .params = multi_deserialize_signature,
        .returns = result_type,
        .body = multi_read<kind>,
    };
}

// The writers need one signature per field because their value annotation names the element type.
// The readers annotate theirs as `Any` and share a single signature.
constexpr auto multi_point_serialize_signature = multi_serialize_signature("list[GeoPoint]");
constexpr auto multi_polyline_serialize_signature = multi_serialize_signature("list[GeoPolyline]");
constexpr auto multi_polygon_serialize_signature = multi_serialize_signature("list[GeoPolygon]");
// Each pair must use the same kind for writing and reading, since the kind decides the wire form.
// The text passed in is the return annotation: `list[dict]` for points, and one level deeper for
// polylines and polygons.
const Fn multi_point_serialize_param = multi_serialize<multi_points, multi_point_serialize_signature>("list[dict]");
const Fn multi_point_deserialize_param = multi_deserialize<multi_points>("list[GeoPoint]");
const Fn multi_polyline_serialize_param =
    multi_serialize<multi_polylines, multi_polyline_serialize_signature>("list[list[dict]]");
const Fn multi_polyline_deserialize_param = multi_deserialize<multi_polylines>("list[GeoPolyline]");
const Fn multi_polygon_serialize_param =
    multi_serialize<multi_polygons, multi_polygon_serialize_signature>("list[list[dict]]");
const Fn multi_polygon_deserialize_param = multi_deserialize<multi_polygons>("list[GeoPolygon]");

}  // namespace

}  // namespace zp::classes
