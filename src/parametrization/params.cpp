// params.cpp: whole parameter sets between their wire form (plain JSON data) and their object form.
#include "evaluation.h"
#include "fast_paths.h"
#include "functions.h"

namespace zp::functions {

namespace {

using namespace zk;

using fast::Serializer;

/// The wire form of a platform object through its field class's converter.
py::object through_converter(const Call& c, const Name& field_class, py::handle data) {
    return call_method_or_null(c.global(field_class), "_serialize_param"_n, {data});
}

/// `np.isnan(data).any()`, a TypeError counting as false: 1, 0, or -1 with the error set.
int is_nan(const Call& c, py::handle data) {
    py::object isnan = attr_or_null(c.global("np"_n), "isnan"_n);
    if (!isnan) return -1;
    py::object tested = call_or_null(isnan, {data});
    py::object any = tested ? call_method_or_null(tested, "any"_n, {}) : py::object();
    if (!any) {
        if (!error_matches(PyExc_TypeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    return truthy(any);
}

py::object serialize_converted(const Call& c, Serializer& known, const Name& field_class, py::handle data) {
    py::object converted = through_converter(c, field_class, data);
    return converted ? known.value(converted) : py::object();
}

/// The wire form of one value: the dispatch of `Serializer`, which takes the shortcuts it knows itself.
py::object serialize_dispatch(const Call& c, Serializer& known, py::handle data) {
    // The platform objects first, in this order; the geometry and colour forms are walked again.
    struct Converted {
        const Name& value_class;
        const Name& field_class;
        bool again;
    };
    static const Converted converted[] = {
        {"AutodeskFile"_n, "AutodeskFileField"_n, true}, {"ChatConversation"_n, "Chat"_n, true},
        {"Color"_n, "ColorField"_n, true},               {"GeoPoint"_n, "GeoPointField"_n, true},
        {"GeoPolyline"_n, "GeoPolylineField"_n, true},   {"GeoPolygon"_n, "GeoPolygonField"_n, true},
        {"Entity"_n, "_EntityOptionField"_n, false},      {"FileResource"_n, "FileField"_n, false},
    };
    for (const Converted& kind : converted) {
        int found = is_instance(c, data, kind.value_class);
        if (found < 0) return {};
        if (found == 0) continue;
        return kind.again ? serialize_converted(c, known, kind.field_class, data)
                          : through_converter(c, kind.field_class, data);
    }

    if (PyList_Check(data.ptr()) || PyTuple_Check(data.ptr())) return known.sequence(data);
    if (PyDict_Check(data.ptr())) return known.mapping(data);

    py::object np = c.global("np"_n);
    py::object numpy_type = attr_or_null(np, "ndarray"_n);
    int found = numpy_type ? instance_of(data, numpy_type) : -1;
    if (found < 0) return {};
    if (found) {
        py::object plain = call_method_or_null(data, "tolist"_n, {});
        return plain ? known.value(plain) : py::object();
    }
    numpy_type = attr_or_null(np, "floating"_n);
    found = numpy_type ? instance_of(data, numpy_type) : -1;
    if (found < 0) return {};
    if (found) return py::reinterpret_steal<py::object>(PyNumber_Float(data.ptr()));
    numpy_type = attr_or_null(np, "integer"_n);
    found = numpy_type ? instance_of(data, numpy_type) : -1;
    if (found < 0) return {};
    if (found) return py::reinterpret_steal<py::object>(PyNumber_Long(data.ptr()));

    py::object datetime = c.global("datetime"_n);
    for (const Name* name : {&"datetime"_n, &"date"_n}) {
        py::object date_type = attr_or_null(datetime, *name);
        found = date_type ? instance_of(data, date_type) : -1;
        if (found < 0) return {};
        if (found) return call_method_or_null(data, "isoformat"_n, {});
    }

    found = is_nan(c, data);
    if (found < 0) return {};
    if (found) return py::none();
    return py::reinterpret_borrow<py::object>(data);
}

/// The pairs of `mapping.items()`, as a list; null with the error set.
py::object items_of(py::handle mapping) {
    py::object items = call_method_or_null(mapping, "items"_n, {});
    if (!items) return {};
    return py::reinterpret_steal<py::object>(PySequence_List(items.ptr()));
}

/// True when the current error is the module's `_ParamNotFoundError`.
bool param_not_found(const Call& c) { return error_matches(c.global("_ParamNotFoundError"_n).ptr()); }

/// The converter class of a parameter type: the class, or null. Null with no
/// error set means the type has no converter (a KeyError); with an error set
/// the lookup failed otherwise.
py::object converter_class(const Call& c, py::handle type) {
    py::object cls = item_or_null(c.global("_FIELD_TYPE_MAPPING"_n), type);
    if (!cls && error_matches(PyExc_KeyError)) PyErr_Clear();
    return cls;
}

/// The parameters of `_deserialize_params`, whose entity context the converters below pass on.
constexpr auto deserialize_params_signature = params(
    arg("param_types").ann("Optional[dict]"),
    arg("params").ann("dict"),
    kwonly("workspace_id").ann("int").def(None),
    kwonly("entity_id").ann("int").def(None),
    kwonly("api").ann("_API").def(None));

// The keywords with which every converter gets the entity context; the rows of
// an array or table pass them in another order.
const Keywords context_keywords{"workspace_id", "entity_id", "api"};
const Keywords row_context_keywords{"api", "workspace_id", "entity_id"};

/// `target = set(target, key, cls._deserialize_param(value, ...))`, the entity context taken from the
/// arguments `a` of `_deserialize_params`: true when done or skipped on an AttributeError, false with any other
/// error set.
bool convert_at(const Call& c, const Args<deserialize_params_signature>& a, py::handle cls, py::handle target,
                py::handle key, py::handle value, bool row) {
    py::handle workspace_id = a["workspace_id"], entity_id = a["entity_id"], api = a["api"];
    py::object converted =
        row ? call_method_or_null(cls, "_deserialize_param"_n, {value, api, workspace_id, entity_id},
                                  &row_context_keywords)
            : call_method_or_null(cls, "_deserialize_param"_n, {value, workspace_id, entity_id, api},
                                  &context_keywords);
    if (converted && call_or_null(c.global("_set_key_recursive"_n), {target, key, converted})) return true;
    if (!error_matches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    return true;
}

/// Converts, in place, the column values of each row of a dynamic array or table.
bool convert_rows(const Call& c, const Args<deserialize_params_signature>& a, py::handle entry, py::handle rows) {
    py::object sub_types = item_or_null(entry, "sub_types"_n);
    if (!sub_types) return false;
    py::object columns = items_of(sub_types);
    if (!columns) return false;
    py::object get_key = c.global("_get_key_recursive"_n);
    for (py::handle column : columns) {
        py::object row_key, column_entry;
        if (!unpack_pair(column, row_key, column_entry)) return false;
        bool converted = for_each_item(rows, [&](py::handle row) {
            py::object value = call_or_null(get_key, {row, row_key});
            if (!value) {
                if (!param_not_found(c)) return false;
                PyErr_Clear();
                return true;
            }
            py::object column_type = item_or_null(column_entry, "type"_n);
            if (!column_type) {
                if (!error_matches(PyExc_KeyError)) return false;
                PyErr_Clear();
                return true;
            }
            py::object cls = converter_class(c, column_type);
            if (!cls) return !PyErr_Occurred();
            return convert_at(c, a, cls, row, row_key, value, true);
        });
        if (!converted) return false;
    }
    return true;
}

}  // namespace

constexpr auto serialize_params_signature = params(arg("params").ann("dict"));

// Walks the whole set; each platform object becomes the wire form of its field kind.
const Fn serialize_params{
    .name = "_serialize_params",
    .params = serialize_params_signature,
    .returns = "dict",
    .doc = R"doc(Convert a parameter set to its wire form (JSON data).

Values of the platform's object kinds (entities, files, colours, geo objects,
chat conversations, Autodesk files) are converted by their field kind, lists,
tuples and dicts are walked, numpy arrays and scalars become plain lists and
numbers, dates become ISO texts and NaN becomes None.

:param params: The parameter set (a dict or Munch); it is not changed.
:return: A new dict with the same keys in the same order.)doc",
    .body = [](Call& c) -> py::object {
        Args<serialize_params_signature> a(c);
        Serializer known(c, serialize_dispatch);
        return known.mapping(a["params"]);
    },
};

const Fn deserialize_params{
    .name = "_deserialize_params",
    .params = deserialize_params_signature,
    .returns = "Munch",
    .doc = R"doc(Convert a parameter set from its wire form to the objects app code works with.

Each value is converted by the field kind that `param_types` names for its
dotted key; rows of dynamic arrays and tables through their column types.
Values without a converter keep their wire form.

:param param_types: Type entry per dotted key, or None to convert nothing.
:param params: The parameter set in wire form; it is not changed.
:param workspace_id: Workspace of the entity, passed on to the converters.
:param entity_id: Id of the entity, passed on to the converters.
:param api: API object, passed on to the converters.
:return: The converted parameter set, every dict a Munch.)doc",
    .body = [](Call& c) -> py::object {
        Args<deserialize_params_signature> a(c);
        py::handle param_types = a["param_types"], params = a["params"];
        if (param_types.is_none()) return call_or_null(c.global("munchify"_n), {params});
        py::object copy = call_method_or_null(c.global("copy"_n), "deepcopy"_n, {params});
        if (!copy) return {};
        py::object entries = items_of(param_types);
        if (!entries) return {};
        for (py::handle pair : entries) {
            py::object key, entry;
            if (!unpack_pair(pair, key, entry)) return {};
            py::object value = call_or_null(c.global("_get_key_recursive"_n), {copy, key});
            if (!value) {
                if (!param_not_found(c)) return {};
                PyErr_Clear();
                continue;
            }
            py::object type = item_or_null(entry, "type"_n);
            if (!type) return {};
            py::object array_type = attr_or_null(c.global("DynamicArray"_n), "_type"_n);
            if (!array_type) return {};
            bool rows = equals(type, array_type);
            if (!rows) {
                py::object table_type = attr_or_null(c.global("Table"_n), "_type"_n);
                if (!table_type) return {};
                rows = equals(type, table_type);
            }
            if (rows) {
                if (!convert_rows(c, a, entry, value)) return {};
                continue;
            }
            py::object cls = converter_class(c, type);
            if (!cls) {
                if (PyErr_Occurred()) return {};
                continue;
            }
            if (!convert_at(c, a, cls, copy, key, value, false)) return {};
        }
        return call_or_null(c.global("munchify"_n), {copy});
    },
};

constexpr auto deserialize_summary_signature = params(arg("summary").ann("dict"));

const Fn deserialize_summary{
    .name = "_deserialize_summary",
    .params = deserialize_summary_signature,
    .returns = "Munch",
    .doc = R"doc(Keep the value of each summary item.

:param summary: Summary items by key, each a dict holding "value" and other keys.
:return: A Munch with per key a dict holding only the item's "value" (empty when it has none).)doc",
    .body = [](Call& c) -> py::object {
        Args<deserialize_summary_signature> a(c);
        py::object items = items_of(a["summary"]);
        if (!items) return {};
        py::set kept;
        kept.add("value"_n.handle());
        py::dict outer;
        for (py::handle pair : items) {
            py::object key, item;
            if (!unpack_pair(pair, key, item)) return {};
            py::object fields = items_of(item);
            if (!fields) return {};
            py::dict inner;
            for (py::handle field : fields) {
                py::object name, value;
                if (!unpack_pair(field, name, value)) return {};
                int keep = contains(kept, name);
                if (keep < 0 || (keep > 0 && !store_item(inner, name, value))) return {};
            }
            if (!store_item(outer, key, inner)) return {};
        }
        return call_or_null(c.global("Munch"_n), {outer});
    },
};

}  // namespace zp::functions
