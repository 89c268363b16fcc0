// params.cpp: whole parameter sets between their wire form (plain JSON data) and their object form.
#include <memory>
#include <new>

#include "collector.h"
#include "evaluation.h"
#include "fast_paths.h"
#include "functions.h"

namespace zp::functions {

namespace {

using namespace zk;

using fast::Serializer;

py::object serialize_value(const Call& c, Serializer& known, py::handle data);

/// `[serialize(item) for item in iterable]`; null with the error set.
py::object serialize_iterable(const Call& c, Serializer& known, py::handle iterable) {
    py::list result;
    if (PyList_CheckExact(iterable.ptr())) {
        // As the list's iterator reads it: the length is read again at each step.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(iterable.ptr()); ++i) {
            auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(iterable.ptr(), i));
            py::object converted = serialize_value(c, known, item);
            if (!converted || PyList_Append(result.ptr(), converted.ptr()) < 0) return {};
        }
        return result;
    }
    auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(iterable.ptr()));
    if (!it) return {};
    bool own_iteration = !PyTuple_CheckExact(iterable.ptr());
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        auto item = py::reinterpret_steal<py::object>(raw);
        if (own_iteration) known.general_ran();   // a subclass's iterator may run any code
        py::object converted = serialize_value(c, known, item);
        if (!converted || PyList_Append(result.ptr(), converted.ptr()) < 0) return {};
    }
    if (PyErr_Occurred()) return {};
    return result;
}

/// The entries a walk gave, in the order it gave them: keys and serialized values, held. Room for a dict's
/// entries is taken before its walk, in place for a small dict.
class Entries {
public:
    Entries() = default;
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    /// False with the error set when room for `size` entries cannot be had.
    bool reserve(Py_ssize_t size) {
        if (static_cast<std::size_t>(size) <= std::size(in_place_)) return true;
        more_.reset(new (std::nothrow) Entry[static_cast<std::size_t>(size)]);
        if (!more_) {
            PyErr_NoMemory();
            return false;
        }
        held_ = more_.get();
        return true;
    }
    ~Entries() { release(); }
    /// Holds `key` and takes `value`, the serialized form of `original`. The walk adds no more entries than were
    /// reserved: a dict that grows during its walk stops it.
    void add(py::handle key, py::handle original, py::object value) {
        changed_ += value.ptr() != original.ptr();
        held_[count_++] = {Py_NewRef(key.ptr()), value.release().ptr()};
    }
    Py_ssize_t size() const { return count_; }
    /// How many values were serialized as another object.
    Py_ssize_t changed() const { return changed_; }
    /// Stores the entries into `dict` and lets them go: false with the error set when a store fails. Their keys
    /// are exact str: no code runs.
    bool store_into(PyObject* dict) {
        for (Py_ssize_t i = 0; i < count_; ++i)
            if (PyDict_SetItem(dict, held_[i].first, held_[i].second) < 0) return false;
        release();
        return true;
    }
    PyObject* key(Py_ssize_t i) const { return held_[i].first; }
    PyObject* value(Py_ssize_t i) const { return held_[i].second; }

private:
    void release() {
        for (Py_ssize_t i = 0; i < count_; ++i) {
            Py_DECREF(held_[i].first);
            Py_DECREF(held_[i].second);
        }
        count_ = 0;
        changed_ = 0;
    }
    // Left unset until added: a row's dict walked is not worth clearing room for sixteen entries first.
    struct Entry {
        PyObject* first;
        PyObject* second;
    };
    Entry in_place_[16];
    std::unique_ptr<Entry[]> more_;
    Entry* held_ = in_place_;
    Py_ssize_t count_ = 0;
    Py_ssize_t changed_ = 0;
};

/// `result` (an empty dict) filled with `entries`, in their order. When most values are their own serialized form
/// and `walked` still holds the keys in that order, its entries are copied in, keys, order and table at once, and
/// the values whose serialized form is another object are replaced; otherwise the entries are inserted one by
/// one. Null with the error set.
py::object dict_of(PyObject* walked, const Entries& entries, py::object result) {
    Py_ssize_t count = entries.size();
    if (2 * entries.changed() < count && PyDict_GET_SIZE(walked) == count) {
        // A dict of str keys copied into an empty dict: no code runs, nothing is made but the table.
        if (PyDict_Update(result.ptr(), walked) < 0) return {};
        Py_ssize_t position = 0, i = 0;
        PyObject *key, *value;
        bool same = PyDict_GET_SIZE(result.ptr()) == count;
        while (same && PyDict_Next(result.ptr(), &position, &key, &value)) {
            same = key == entries.key(i);
            // Replacing a value leaves the keys, and so the walk over them, as they are.
            if (same && value != entries.value(i) && PyDict_SetItem(result.ptr(), key, entries.value(i)) < 0)
                return {};
            ++i;
        }
        if (same) return result;
        PyDict_Clear(result.ptr());
    }
    for (Py_ssize_t i = 0; i < count; ++i)
        if (PyDict_SetItem(result.ptr(), entries.key(i), entries.value(i)) < 0) return {};
    return result;
}

/// The most entries that a new dict's first table holds.
constexpr Py_ssize_t small_dict = 5;

/// `serialize_mapping` of a dict: its entries read in place, as the items iterator reads them (it refuses to go
/// on once the dict changed size, or holds other keys than it had, while a value was serialized). While the keys
/// read are str, the entries of a larger dict are kept and its result is made once the walk is over; otherwise,
/// and from the first key of any other type on, each entry is stored as it is read (a key's hash and equality are
/// its class's and run in that order), those kept before it first.
py::object serialize_dict(const Call& c, Serializer& known, py::handle dict) {
    Py_ssize_t size = PyDict_GET_SIZE(dict.ptr()), left = size, position = 0;
    // The result is made first, as the general path makes it: making it may run a collection's finalisers.
    auto result = py::reinterpret_steal<py::object>(PyDict_New());
    if (!result) return {};
    // A dict that fits the table a new dict starts with is made as it is walked; a larger one may be copied whole
    // once walked (see dict_of), its entries kept meanwhile.
    Entries entries;
    bool kept = size > small_dict;
    if (kept && !entries.reserve(size)) return {};
    PyObject *key, *value;
    bool plain = true;   // every key a str and every value plain data, so far
    while (true) {
        if (PyDict_GET_SIZE(dict.ptr()) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return {};
        }
        if (!PyDict_Next(dict.ptr(), &position, &key, &value)) break;
        if (left-- == 0) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
            return {};
        }
        auto held_key = py::reinterpret_borrow<py::object>(key);
        bool str_key = PyUnicode_CheckExact(key);
        if (kept && !str_key) {
            if (!entries.store_into(result.ptr())) return {};
            kept = false;
        }
        auto held_value = py::reinterpret_borrow<py::object>(value);
        py::object converted = serialize_value(c, known, held_value);
        if (!converted) return {};
        plain = plain && str_key && plain_record_value(converted);
        if (kept) {
            entries.add(held_key, held_value, std::move(converted));
            continue;
        }
        if (PyDict_SetItem(result.ptr(), held_key.ptr(), converted.ptr()) < 0) return {};
        if (!str_key) known.general_ran();   // its hash and equality are its class's
    }
    if (kept) result = dict_of(dict.ptr(), entries, std::move(result));
    // A record of plain data, as the arrays' numbers above: left to reference counting.
    if (result && plain) leave_plain_record_uncollected(result);
    return result;
}

/// `{key: serialize(value) for key, value in mapping.items()}`: a new plain dict,
/// keys unchanged; null with the error set.
py::object serialize_mapping(const Call& c, Serializer& known, py::handle mapping) {
    if (PyDict_CheckExact(mapping.ptr()) && fast_paths_on()) return serialize_dict(c, known, mapping);
    bool own_items = !dict_items_are_dicts(mapping.ptr());
    py::object items = call_method_or_null(mapping, "items"_n, {});
    if (!items) return {};
    auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(items.ptr()));
    if (!it) return {};
    py::dict result;
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        auto pair = py::reinterpret_steal<py::object>(raw);
        if (own_items) known.general_ran();   // a mapping's own items() may run any code
        py::object key, value;
        if (!unpack_pair(pair, key, value)) return {};
        py::object converted = serialize_value(c, known, value);
        if (!converted || !store_item(result, key, converted)) return {};
        if (!PyUnicode_CheckExact(key.ptr())) known.general_ran();   // its hash and equality are its class's
    }
    if (PyErr_Occurred()) return {};
    return result;
}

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
    return converted ? serialize_value(c, known, converted) : py::object();
}

py::object serialize_dispatch(const Call& c, Serializer& known, py::handle data) {
    // Lists, tuples and dicts that no platform class claims, as the tests below would find them.
    if (known.containers()) {
        if (PyList_CheckExact(data.ptr()) || PyTuple_CheckExact(data.ptr()))
            return serialize_iterable(c, known, data);
        if (PyDict_CheckExact(data.ptr())) return serialize_mapping(c, known, data);
    }
    known.general_ran();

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

    if (PyList_Check(data.ptr()) || PyTuple_Check(data.ptr())) return serialize_iterable(c, known, data);
    if (PyDict_Check(data.ptr())) return serialize_mapping(c, known, data);

    py::object np = c.global("np"_n);
    py::object numpy_type = attr_or_null(np, "ndarray"_n);
    int found = numpy_type ? instance_of(data, numpy_type) : -1;
    if (found < 0) return {};
    if (found) {
        py::object plain = call_method_or_null(data, "tolist"_n, {});
        return plain ? serialize_value(c, known, plain) : py::object();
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

/// The wire form of what an array's tolist() gave (null with the error set when that failed): a list that no one
/// else holds is converted in place, item by item, as a new list of the converted items would be made.
py::object serialize_listed(const Call& c, Serializer& known, py::object listed) {
    if (!listed) return {};
    if (!PyList_CheckExact(listed.ptr()) || Py_REFCNT(listed.ptr()) != 1 || !known.containers())
        return serialize_value(c, known, listed);
    // Unreachable from any code that runs meanwhile: its length and items change only here. One level of
    // nesting counted for it, as for the list walked.
    if (!known.enter()) return {};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed.ptr()); ++i) {
        auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(listed.ptr(), i));
        py::object converted;
        try {
            converted = serialize_value(c, known, item);
        } catch (...) {
            known.leave();
            throw;
        }
        if (!converted) {
            known.leave();
            return {};
        }
        if (converted.ptr() != item.ptr()) PyList_SetItem(listed.ptr(), i, converted.release().ptr());
    }
    known.leave();
    // An array's numbers, as plain data: left to reference counting, as the models leave their rows.
    leave_number_rows_uncollected(listed);
    return listed;
}

py::object serialize_value(const Call& c, Serializer& known, py::handle data) {
    // The wire form of a value of a known kind is made without running code, so before its level is entered; at
    // a level already entered, the level it would take is there, as it was then.
    auto plain = py::reinterpret_steal<py::object>(known.scalar(data.ptr()));
    if (plain && known.room_for_one()) return plain;
    if (!known.enter()) return {};
    py::object result;
    if (plain) {
        result = std::move(plain);
    } else if (known.array(data.ptr())) {
        result = serialize_listed(c, known, Serializer::listed(data.ptr()));
    } else {
        try {
            result = serialize_dispatch(c, known, data);
        } catch (...) {
            known.leave();
            throw;
        }
    }
    known.leave();
    return result;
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
constexpr auto deserialize_params_params = params(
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
bool convert_at(const Call& c, const Args<deserialize_params_params>& a, py::handle cls, py::handle target,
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
bool convert_rows(const Call& c, const Args<deserialize_params_params>& a, py::handle entry, py::handle rows) {
    py::object sub_types = item_or_null(entry, "sub_types"_n);
    if (!sub_types) return false;
    py::object columns = items_of(sub_types);
    if (!columns) return false;
    py::object get_key = c.global("_get_key_recursive"_n);
    for (py::handle column : columns) {
        py::object row_key, column_entry;
        if (!unpack_pair(column, row_key, column_entry)) return false;
        auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(rows.ptr()));
        if (!it) return false;
        while (PyObject* raw = PyIter_Next(it.ptr())) {
            auto row = py::reinterpret_steal<py::object>(raw);
            py::object value = call_or_null(get_key, {row, row_key});
            if (!value) {
                if (!param_not_found(c)) return false;
                PyErr_Clear();
                continue;
            }
            py::object column_type = item_or_null(column_entry, "type"_n);
            if (!column_type) {
                if (!error_matches(PyExc_KeyError)) return false;
                PyErr_Clear();
                continue;
            }
            py::object cls = converter_class(c, column_type);
            if (!cls) {
                if (PyErr_Occurred()) return false;
                continue;
            }
            if (!convert_at(c, a, cls, row, row_key, value, true)) return false;
        }
        if (PyErr_Occurred()) return false;
    }
    return true;
}

}  // namespace

constexpr auto serialize_params_params = params(arg("params").ann("dict"));

// Walks the whole set; each platform object becomes the wire form of its field kind.
const Fn serialize_params{
    .name = "_serialize_params",
    .params = serialize_params_params,
    .returns = "dict",
    .doc = R"doc(Convert a parameter set to its wire form (JSON data).

Values of the platform's object kinds (entities, files, colours, geo objects,
chat conversations, Autodesk files) are converted by their field kind, lists,
tuples and dicts are walked, numpy arrays and scalars become plain lists and
numbers, dates become ISO texts and NaN becomes None.

:param params: The parameter set (a dict or Munch); it is not changed.
:return: A new dict with the same keys in the same order.)doc",
    .body = [](Call& c) -> py::object {
        Args<serialize_params_params> a(c);
        Serializer known(c);
        return serialize_mapping(c, known, a["params"]);
    },
};

const Fn deserialize_params{
    .name = "_deserialize_params",
    .params = deserialize_params_params,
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
        Args<deserialize_params_params> a(c);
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

constexpr auto deserialize_summary_params = params(arg("summary").ann("dict"));

const Fn deserialize_summary{
    .name = "_deserialize_summary",
    .params = deserialize_summary_params,
    .returns = "Munch",
    .doc = R"doc(Keep the value of each summary item.

:param summary: Summary items by key, each a dict holding "value" and other keys.
:return: A Munch with per key a dict holding only the item's "value" (empty when it has none).)doc",
    .body = [](Call& c) -> py::object {
        Args<deserialize_summary_params> a(c);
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
