// fast_paths.cpp: shortcuts of the evaluation and serialization hot paths, taken only while their result is known.
//
// The raw C API is used here for what the object layer has no cheap form of: reading a float's double, a dict's
// items without a KeyError, a type's identity. Every shortcut gives up (a null result, no error set) before it
// has done anything that shows, so the general path can take over from the same point.
#include "fast_paths.h"

#include "collector.h"
#include "evaluation.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace zp::fast {

using namespace zk;

namespace {

/// The module's own objects and numpy's, as they were when the module was executed. Held for the life of
/// the process, as the module's classes are.
struct Originals {
    bool ready = false;
    // numpy
    PyObject* numpy = nullptr;
    PyObject* isnan = nullptr;
    PyObject* ndarray = nullptr;
    PyObject* tolist = nullptr;            // ndarray's own method (its class cannot be changed)
    PyObject* floating = nullptr;
    PyObject* integer = nullptr;
    PyTypeObject* float64 = nullptr;
    PyTypeObject* int64 = nullptr;
    PyObject* allclose = nullptr;          // numpy's dispatcher, and the function it runs for Python floats:
    PyObject* allclose_impl = nullptr;
    PyObject* allclose_code = nullptr;
    PyObject* allclose_defaults = nullptr;
    PyObject* numeric = nullptr;           // the namespace in which that function finds isclose
    PyObject* isclose = nullptr;
    PyObject* isclose_impl = nullptr;
    PyObject* isclose_code = nullptr;
    // datetime
    PyObject* datetime = nullptr;
    PyObject* datetime_type = nullptr;
    PyObject* date_type = nullptr;
    // the module's classes and the bodies of their _evaluate
    PyTypeObject* Lookup = nullptr;
    PyTypeObject* RowLookup = nullptr;
    PyObject* BoolOperator = nullptr;
    PyTypeObject* And = nullptr;
    PyTypeObject* Or = nullptr;
    PyTypeObject* Not = nullptr;
    PyTypeObject* IsEqual = nullptr;
    PyTypeObject* IsTrue = nullptr;
    PyTypeObject* IsFalse = nullptr;
    PyTypeObject* IsNotEqual = nullptr;
    PyTypeObject* IsNotNone = nullptr;
    const Fn* lookup_evaluate = nullptr;
    const Fn* row_lookup_evaluate = nullptr;
    const Fn* and_evaluate = nullptr;
    const Fn* or_evaluate = nullptr;
    const Fn* not_evaluate = nullptr;
    const Fn* equal_evaluate = nullptr;
    const Fn* not_equal_evaluate = nullptr;
    // module functions and Field's evaluation steps
    const Fn* get_key_recursive = nullptr;
    PyObject* ParamNotFoundError = nullptr;
    const Fn* check_string_in_params = nullptr;
    PyObject* Field = nullptr;
    const Fn* get_visibility = nullptr;
    const Fn* visible_evaluation = nullptr;
    const Fn* get_min_max = nullptr;
    const Fn* min_max_evaluation = nullptr;
};

Originals O;

PyObject* kept(py::object obj) { return obj.release().ptr(); }

/// A strong reference to a borrowed object (null stays null): what a shortcut reads of an object and uses after
/// anything that may run Python code, which may drop it from its holder.
py::object held(PyObject* borrowed) { return py::reinterpret_borrow<py::object>(borrowed); }

PyTypeObject* kept_type(const ModuleBuilder& m, const char* name) {
    py::object cls = m.get(name);
    return PyType_Check(cls.ptr()) ? reinterpret_cast<PyTypeObject*>(kept(cls)) : nullptr;
}

/// The body of the native function stored in `cls.__dict__[name]`, or null.
const Fn* own_body(PyTypeObject* cls, const Name& name) {
    if (cls == nullptr) return nullptr;
    return native_declaration(class_attr(reinterpret_cast<PyObject*>(cls), name));
}

/// `module.<name>` read from the module's dict, as attribute access gives it for a plain module: borrowed, or
/// null (no error set).
PyObject* module_item(PyObject* module, const Name& name) {
    if (!PyModule_CheckExact(module)) return nullptr;
    PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module), name.ptr());
    if (value == nullptr) PyErr_Clear();
    return value;
}

void remember_numpy(PyObject* np) {
    O.numpy = Py_NewRef(np);
    auto item = [&](const Name& name) { return Py_XNewRef(module_item(np, name)); };
    O.isnan = item("isnan"_n);
    O.ndarray = item("ndarray"_n);
    if (O.ndarray != nullptr && PyType_Check(O.ndarray)) {
        O.tolist = PyObject_GetAttr(O.ndarray, "tolist"_n.ptr());
        if (O.tolist == nullptr) PyErr_Clear();
    }
    O.floating = item("floating"_n);
    O.integer = item("integer"_n);
    PyObject* float64 = item("float64"_n);
    PyObject* int64 = item("int64"_n);
    O.float64 = float64 && PyType_Check(float64) && PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(float64), &PyFloat_Type)
                    ? reinterpret_cast<PyTypeObject*>(float64)
                    : nullptr;
    O.int64 = int64 && PyType_Check(int64) ? reinterpret_cast<PyTypeObject*>(int64) : nullptr;
    // allclose(a, b, rtol=1e-05, atol=1e-08, equal_nan=False): numpy's dispatcher of array-function overrides
    // (none for Python floats) around a Python function that calls isclose, dispatched the same way. A
    // dispatcher's implementation cannot be replaced; the function's code and defaults can.
    PyObject* allclose = module_item(np, "allclose"_n);
    py::object impl = allclose ? py::reinterpret_steal<py::object>(PyObject_GetAttr(allclose, "_implementation"_n.ptr()))
                               : py::object();
    PyErr_Clear();
    if (!impl || !PyFunction_Check(impl.ptr())) return;
    PyObject* defaults = PyFunction_GetDefaults(impl.ptr());
    bool usual = defaults != nullptr && PyTuple_CheckExact(defaults) && PyTuple_GET_SIZE(defaults) == 3 &&
                 PyFloat_CheckExact(PyTuple_GET_ITEM(defaults, 0)) &&
                 PyFloat_AS_DOUBLE(PyTuple_GET_ITEM(defaults, 0)) == 1e-05 &&
                 PyFloat_CheckExact(PyTuple_GET_ITEM(defaults, 1)) &&
                 PyFloat_AS_DOUBLE(PyTuple_GET_ITEM(defaults, 1)) == 1e-08 && PyTuple_GET_ITEM(defaults, 2) == Py_False;
    PyObject* numeric = PyFunction_GetGlobals(impl.ptr());
    PyObject* isclose = numeric ? PyDict_GetItemWithError(numeric, "isclose"_n.ptr()) : nullptr;
    py::object isclose_impl = isclose ? py::reinterpret_steal<py::object>(PyObject_GetAttr(isclose, "_implementation"_n.ptr()))
                                      : py::object();
    PyErr_Clear();
    if (!usual || !isclose_impl || !PyFunction_Check(isclose_impl.ptr())) return;
    O.allclose = Py_NewRef(allclose);
    O.allclose_impl = impl.release().ptr();
    O.allclose_code = Py_NewRef(PyFunction_GetCode(O.allclose_impl));
    O.allclose_defaults = Py_NewRef(defaults);
    O.numeric = Py_NewRef(numeric);
    O.isclose = Py_NewRef(isclose);
    O.isclose_impl = isclose_impl.release().ptr();
    O.isclose_code = Py_NewRef(PyFunction_GetCode(O.isclose_impl));
}

/// The module-level value of `name` for the calling function, or null (no error set) when the lookup fails:
/// the general path then meets the same failure and reports it.
PyObject* global_or_null(const Call& c, const Name& name) {
    try {
        return c.global(name).release().ptr();
    } catch (py::error_already_set&) {
        return nullptr;
    }
}

/// True when the calling function's `name` is the module function whose body is `fn`.
bool global_is(const Call& c, const Name& name, const Fn* fn) {
    py::object value = py::reinterpret_steal<py::object>(global_or_null(c, name));
    return value && fn != nullptr && native_declaration(value) == fn;
}

bool global_is(const Call& c, const Name& name, PyObject* original) {
    py::object value = py::reinterpret_steal<py::object>(global_or_null(c, name));
    return value && original != nullptr && value.ptr() == original;
}

/// numpy's allclose and the isclose it calls are as numpy made them.
bool allclose_is_numpys(const Call& c) {
    if (O.allclose == nullptr || !global_is(c, "np"_n, O.numpy)) return false;
    if (module_item(O.numpy, "allclose"_n) != O.allclose || PyFunction_GetCode(O.allclose_impl) != O.allclose_code ||
        PyFunction_GetDefaults(O.allclose_impl) != O.allclose_defaults)
        return false;
    PyObject* isclose = PyDict_GetItemWithError(O.numeric, "isclose"_n.ptr());
    if (isclose == nullptr) PyErr_Clear();
    return isclose == O.isclose && PyFunction_GetCode(O.isclose_impl) == O.isclose_code;
}

/// numpy's isclose with its default tolerances, for two floats (Python float arithmetic, as isclose does it
/// for Python scalars): |a - b| <= atol + rtol * |b| for a finite b, or a == b. The scaled tolerance is
/// rounded on its own, as Python computes it, never fused into one multiply-add.
bool close(double a, double b) {
    volatile double scaled = 1e-05 * std::fabs(b);
    double tolerance = 1e-08 + scaled;
    return (std::fabs(a - b) <= tolerance && std::isfinite(b)) || a == b;
}

/// A NaN whose quiet bit is clear: numpy's isnan may report an invalid operation for it.
bool signaling_nan(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return std::isnan(value) && (bits & (std::uint64_t{1} << 51)) == 0;
}

}  // namespace

void remember_originals(ModuleBuilder& m) {
    remember_numpy(m.get("np").ptr());
    py::object datetime = m.get("datetime");
    O.datetime = kept(datetime);
    O.datetime_type = Py_XNewRef(module_item(O.datetime, "datetime"_n));
    O.date_type = Py_XNewRef(module_item(O.datetime, "date"_n));

    O.Lookup = kept_type(m, "Lookup");
    O.RowLookup = kept_type(m, "RowLookup");
    O.BoolOperator = kept(m.get("BoolOperator"));
    O.And = kept_type(m, "And");
    O.Or = kept_type(m, "Or");
    O.Not = kept_type(m, "Not");
    O.IsEqual = kept_type(m, "IsEqual");
    O.IsTrue = kept_type(m, "IsTrue");
    O.IsFalse = kept_type(m, "IsFalse");
    O.IsNotEqual = kept_type(m, "IsNotEqual");
    O.IsNotNone = kept_type(m, "IsNotNone");
    O.lookup_evaluate = own_body(O.Lookup, "_evaluate"_n);
    O.row_lookup_evaluate = own_body(O.RowLookup, "_evaluate"_n);
    O.and_evaluate = own_body(O.And, "_evaluate"_n);
    O.or_evaluate = own_body(O.Or, "_evaluate"_n);
    O.not_evaluate = own_body(O.Not, "_evaluate"_n);
    O.equal_evaluate = own_body(O.IsEqual, "_evaluate"_n);
    O.not_equal_evaluate = own_body(O.IsNotEqual, "_evaluate"_n);

    O.get_key_recursive = native_declaration(m.get("_get_key_recursive"));
    O.check_string_in_params = native_declaration(m.get("_check_string_in_params"));
    O.ParamNotFoundError = kept(m.get("_ParamNotFoundError"));
    O.Field = kept(m.get("Field"));
    O.get_visibility = native_class_member(O.Field, "_get_visibility"_n);
    O.visible_evaluation = native_class_member(O.Field, "_get_valid_visible_evaluation"_n);
    O.get_min_max = native_class_member(O.Field, "_get_min_max"_n);
    O.min_max_evaluation = native_class_member(O.Field, "_get_valid_min_max_evaluation"_n);
    O.ready = true;
}

int allclose(const Call& c, py::handle a, py::handle b) {
    if (!O.ready || !fast_paths_on() || !PyFloat_CheckExact(a.ptr()) || !PyFloat_CheckExact(b.ptr())) return -1;
    if (!allclose_is_numpys(c)) return -1;
    return close(PyFloat_AS_DOUBLE(a.ptr()), PyFloat_AS_DOUBLE(b.ptr()));
}

PyObject* lookup_value(const Call& c, py::handle lookup, py::handle params) {
    if (!O.ready || !fast_paths_on() || Py_TYPE(lookup.ptr()) != O.Lookup ||
        native_method_of(lookup, "_evaluate"_n) != O.lookup_evaluate)
        return nullptr;
    // Held: reading the key may start a collection, whose callbacks may give the Lookup another target.
    py::object target = held(instance_attr(lookup, "_target"_n));
    if (!target || !PyUnicode_CheckExact(target.ptr()) ||
        !global_is(c, "_get_key_recursive"_n, O.get_key_recursive))
        return nullptr;
    return read_key(params.ptr(), target.ptr());
}


// ---------------------------------------------------------------------------
// Serializer

namespace {

// The types whose dispatch is known, by bit.
enum : std::uint16_t {
    t_float = 1 << 0,
    t_int = 1 << 1,
    t_bool = 1 << 2,
    t_str = 1 << 3,
    t_none = 1 << 4,
    t_float64 = 1 << 5,
    t_int64 = 1 << 6,
    t_list = 1 << 7,
    t_tuple = 1 << 8,
    t_dict = 1 << 9,
    t_ndarray = 1 << 10,
};

}  // namespace

bool Serializer::check() {
    checked_ = true;
    valid_ = false;
    if (!O.ready || !fast_paths_on() || O.float64 == nullptr || O.int64 == nullptr || O.ndarray == nullptr ||
        !PyType_Check(O.ndarray))
        return false;
    struct Known {
        PyTypeObject* type;
        std::uint16_t bit;
    };
    const Known known[] = {
        {&PyFloat_Type, t_float}, {&PyLong_Type, t_int},  {&PyBool_Type, t_bool},   {&PyUnicode_Type, t_str},
        {Py_TYPE(Py_None), t_none}, {O.float64, t_float64}, {O.int64, t_int64}, {&PyList_Type, t_list},
        {&PyTuple_Type, t_tuple}, {&PyDict_Type, t_dict}, {reinterpret_cast<PyTypeObject*>(O.ndarray), t_ndarray},
    };
    std::uint16_t fast = 0;
    for (const Known& k : known) fast |= k.bit;
    // The platform classes tested first, in the dispatch's order: plain classes, so that an isinstance test
    // is a subclass test on the value's type.
    for (const Name* name : {&"AutodeskFile"_n, &"ChatConversation"_n, &"Color"_n, &"GeoPoint"_n, &"GeoPolyline"_n,
                             &"GeoPolygon"_n, &"Entity"_n, &"FileResource"_n}) {
        py::object cls = py::reinterpret_steal<py::object>(global_or_null(call_, *name));
        if (!cls || !Py_IS_TYPE(cls.ptr(), &PyType_Type)) return false;
        for (const Known& k : known)
            if (PyType_IsSubtype(k.type, reinterpret_cast<PyTypeObject*>(cls.ptr()))) fast &= ~k.bit;
    }
    // numpy's and datetime's classes and numpy's isnan, as the module found them.
    if (!global_is(call_, "np"_n, O.numpy) || !global_is(call_, "datetime"_n, O.datetime)) return false;
    if (module_item(O.numpy, "ndarray"_n) != O.ndarray || module_item(O.numpy, "floating"_n) != O.floating ||
        module_item(O.numpy, "integer"_n) != O.integer || module_item(O.numpy, "isnan"_n) != O.isnan ||
        O.isnan == nullptr)
        return false;
    if (module_item(O.datetime, "datetime"_n) != O.datetime_type || module_item(O.datetime, "date"_n) != O.date_type)
        return false;
    fast_types_ = fast;
    valid_ = true;
    return true;
}

PyObject* Serializer::scalar(PyObject* value) {
    if (!checked_) check();
    if (!valid_) return nullptr;
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyFloat_Type) {
        if (!(fast_types_ & t_float)) return nullptr;
        double d = PyFloat_AS_DOUBLE(value);
        if (!std::isnan(d)) return Py_NewRef(value);
        return signaling_nan(d) ? nullptr : Py_NewRef(Py_None);
    }
    // numpy's isnan gives False for these, or refuses them with TypeError: the value itself.
    if (type == &PyLong_Type) return fast_types_ & t_int ? Py_NewRef(value) : nullptr;
    if (type == &PyUnicode_Type) return fast_types_ & t_str ? Py_NewRef(value) : nullptr;
    if (value == Py_None) return fast_types_ & t_none ? Py_NewRef(value) : nullptr;
    if (type == &PyBool_Type) return fast_types_ & t_bool ? Py_NewRef(value) : nullptr;
    // numpy's float64 is a numpy floating and its int64 a numpy integer.
    // float64 derives from float and keeps its value where a float does: float() of it is a float of that value.
    // A conversion that fails (no memory) leaves the value to the general path, which meets the failure itself.
    auto made = [](PyObject* result) {
        if (result == nullptr) PyErr_Clear();
        return result;
    };
    if (type == O.float64)
        return fast_types_ & t_float64 ? made(PyFloat_FromDouble(PyFloat_AS_DOUBLE(value))) : nullptr;
    if (type == O.int64) return fast_types_ & t_int64 ? made(PyNumber_Long(value)) : nullptr;
    return nullptr;
}

bool Serializer::array(PyObject* value) {
    if (O.tolist == nullptr || Py_TYPE(value) != reinterpret_cast<PyTypeObject*>(O.ndarray)) return false;
    if (!checked_) check();
    return valid_ && (fast_types_ & t_ndarray);
}

py::object Serializer::listed(PyObject* array) {
    // What attribute lookup finds on an exact ndarray, whose class takes no new attributes and whose instances
    // have no dict.
    return py::reinterpret_steal<py::object>(PyObject_CallOneArg(O.tolist, array));
}

bool Serializer::containers() {
    if (!checked_) check();
    return valid_ && (fast_types_ & (t_list | t_tuple | t_dict)) == (t_list | t_tuple | t_dict);
}

namespace {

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
    // Left unset until added: a row's dict walked is not worth clearing room for eight entries first. Few, as the
    // frame of every nested level holds them; a larger dict's entries go to the heap.
    struct Entry {
        PyObject* first;
        PyObject* second;
    };
    Entry in_place_[8];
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

}  // namespace

py::object Serializer::value(py::handle data) {
    ran();
    return walk(data);
}

py::object Serializer::sequence(py::handle iterable) {
    ran();
    if (PyList_CheckExact(iterable.ptr()) || PyTuple_CheckExact(iterable.ptr())) return walk_sequence(iterable);
    py::list result;
    if (!for_each_item(iterable, [&](py::handle item) {
            ran();   // a subclass's iterator may run any code
            py::object converted = walk(item);
            return converted && PyList_Append(result.ptr(), converted.ptr()) == 0;
        }))
        return {};
    return result;
}

py::object Serializer::mapping(py::handle mapping) {
    ran();
    if (PyDict_CheckExact(mapping.ptr()) && fast_paths_on()) return walk_dict(mapping);
    bool own_items = !dict_items_are_dicts(mapping.ptr());
    py::object items = call_method_or_null(mapping, "items"_n, {});
    if (!items) return {};
    py::dict result;
    if (!for_each_item(items, [&](py::handle pair) {
            if (own_items) ran();   // a mapping's own items() may run any code
            py::object key, value;
            if (!unpack_pair(pair, key, value)) return false;
            py::object converted = walk(value);
            if (!converted || !store_item(result, key, converted)) return false;
            if (!PyUnicode_CheckExact(key.ptr())) ran();   // its hash and equality are its class's
            return true;
        }))
        return {};
    return result;
}

py::object Serializer::walk(py::handle data) {
    // The wire form of a value of a known kind is made without running code, so before its level is entered; at
    // a level already entered, the level it would take is there, as it was then.
    auto plain = py::reinterpret_steal<py::object>(scalar(data.ptr()));
    if (plain && room_for_one()) return plain;
    if (!enter()) return {};
    py::object result;
    if (plain) {
        result = std::move(plain);
    } else if (array(data.ptr())) {
        result = walk_listed(listed(data.ptr()));
    } else {
        try {
            result = containers_or_general(data);
        } catch (...) {
            leave();
            throw;
        }
    }
    leave();
    return result;
}

py::object Serializer::containers_or_general(py::handle data) {
    // Lists, tuples and dicts that no platform class claims, as the general dispatch would find them.
    if (containers()) {
        if (PyList_CheckExact(data.ptr()) || PyTuple_CheckExact(data.ptr())) return walk_sequence(data);
        if (PyDict_CheckExact(data.ptr())) return walk_dict(data);
    }
    // The general dispatch may run any code, before and after the values it hands back to `value`.
    ran();
    py::object result = general_(call_, *this, data);
    ran();
    return result;
}

py::object Serializer::walk_sequence(py::handle sequence) {
    py::list result;
    // As the sequence's iterator reads it: a list's length is read again at each step.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.ptr()); ++i) {
        auto item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(sequence.ptr(), i));
        py::object converted = walk(item);
        if (!converted || PyList_Append(result.ptr(), converted.ptr()) < 0) return {};
    }
    return result;
}

py::object Serializer::walk_dict(py::handle dict) {
    // The entries read in place, as the items iterator reads them (it refuses to go on once the dict changed size,
    // or holds other keys than it had, while a value was serialized). While the keys read are str, the entries of
    // a larger dict are kept and its result is made once the walk is over; otherwise, and from the first key of any
    // other type on, each entry is stored as it is read (a key's hash and equality are its class's and run in that
    // order), those kept before it first.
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
        py::object converted = walk(held_value);
        if (!converted) return {};
        plain = plain && str_key && plain_record_value(converted);
        if (kept) {
            entries.add(held_key, held_value, std::move(converted));
            continue;
        }
        if (PyDict_SetItem(result.ptr(), held_key.ptr(), converted.ptr()) < 0) return {};
        if (!str_key) ran();   // its hash and equality are its class's
    }
    if (kept) result = dict_of(dict.ptr(), entries, std::move(result));
    // A record of plain data, as the arrays' numbers below: left to reference counting.
    if (result && plain) leave_plain_record_uncollected(result);
    return result;
}

py::object Serializer::walk_listed(py::object listed) {
    // What an array's tolist() gave (null with the error set when that failed): a list that no one else holds is
    // converted in place, item by item, as a new list of the converted items would be made.
    if (!listed) return {};
    if (!PyList_CheckExact(listed.ptr()) || Py_REFCNT(listed.ptr()) != 1 || !containers()) return walk(listed);
    // Unreachable from any code that runs meanwhile: its length and items change only here. One level of
    // nesting counted for it, as for the list walked.
    if (!enter()) return {};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed.ptr()); ++i) {
        auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(listed.ptr(), i));
        py::object converted;
        try {
            converted = walk(item);
        } catch (...) {
            leave();
            throw;
        }
        if (!converted) {
            leave();
            return {};
        }
        if (converted.ptr() != item.ptr()) PyList_SetItem(listed.ptr(), i, converted.release().ptr());
    }
    leave();
    // An array's numbers, as plain data: left to reference counting, as the models leave their rows.
    leave_number_rows_uncollected(listed);
    return listed;
}

// ---------------------------------------------------------------------------
// Walking dotted keys in plain dicts

namespace {

/// The components of a dotted key (a new list), or null with the error set.
py::object split_key(py::handle key) {
    return py::reinterpret_steal<py::object>(PyUnicode_Split(key.ptr(), "."_n.ptr(), -1));
}

/// The components of recently read dotted keys (exact str, so immutable): a key object and the tuple of its
/// parts, both held, in a slot chosen by the key's hash.
struct SplitKey {
    PyObject* key = nullptr;
    PyObject* parts = nullptr;
};
SplitKey split_keys[256];

/// The parts of `key` (a tuple), or null with the error set. Held by the caller: a walk through the parts may run
/// a key's comparison, which may read another key that takes the slot.
py::object parts_of(PyObject* key) {
    Py_hash_t hash = PyObject_Hash(key);   // a str's hash is kept in the str
    if (hash == -1) return {};
    SplitKey& slot = split_keys[static_cast<std::size_t>(hash) % std::size(split_keys)];
    if (slot.key == key) return held(slot.parts);
    py::object listed = split_key(key);
    if (!listed) return {};
    auto parts = py::reinterpret_steal<py::object>(PyList_AsTuple(listed.ptr()));
    if (!parts) return {};
    // Read after the allocations above, whose collections may have filled the slot meanwhile.
    PyObject *old_key = slot.key, *old_parts = slot.parts;
    slot.key = Py_NewRef(key);
    slot.parts = Py_NewRef(parts.ptr());
    Py_XDECREF(old_key);
    Py_XDECREF(old_parts);
    return parts;
}

}  // namespace

namespace {

/// `current[parts[0]][parts[1]]...` through plain dicts; `value` set when found. Each level is held while the
/// next is read in it: a stored key's comparison, met by the lookup, may drop it from its parent.
Walk descend(PyObject* start, PyObject* const* parts, Py_ssize_t count, py::object& value) {
    py::object current = held(start);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!plain_dict(current.ptr())) return Walk::unknown;   // a list, None, a mapping of its own: its own error
        PyObject* next = PyDict_GetItemWithError(current.ptr(), parts[i]);
        if (next == nullptr) {
            if (!PyErr_Occurred()) return Walk::missing;
            PyErr_Clear();
            return Walk::unknown;
        }
        current = held(next);
    }
    value = std::move(current);
    return Walk::found;
}

/// `params[key]` for a plain dict, as the literal fallback of a walk that missed reads it.
Walk literal(PyObject* params, PyObject* key, py::object& value) { return descend(params, &key, 1, value); }

/// The walk of `_get_key_recursive(params, key)` for a str key.
Walk walk_key(PyObject* params, PyObject* key, py::object& value) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(key);
    if (PyUnicode_FindChar(key, '.', 0, length, 1) == -1) return descend(params, &key, 1, value);
    py::object parts = parts_of(key);
    if (!parts) {
        PyErr_Clear();
        return Walk::unknown;
    }
    return descend(params, &PyTuple_GET_ITEM(parts.ptr(), 0), PyTuple_GET_SIZE(parts.ptr()), value);
}

}  // namespace

bool key_missing(const Call& c, PyObject* params, PyObject* key) {
    if (!O.ready || !fast_paths_on() || !PyUnicode_CheckExact(key)) return false;
    py::object value;
    if (walk_key(params, key, value) != Walk::missing || literal(params, key, value) != Walk::missing) return false;
    return global_is(c, "_get_key_recursive"_n, O.get_key_recursive) &&
           global_is(c, "_ParamNotFoundError"_n, O.ParamNotFoundError);
}

PyObject* read_key(PyObject* params, PyObject* key) {
    if (!PyUnicode_CheckExact(key) || !fast_paths_on()) return nullptr;
    py::object value;
    Walk walked = walk_key(params, key, value);
    // The whole key stored literally in `params`; a miss there goes the general way, which reports it.
    if (walked == Walk::missing) walked = literal(params, key, value);
    return walked == Walk::found ? value.release().ptr() : nullptr;
}

// ---------------------------------------------------------------------------
// Operands evaluated in place

namespace {

/// The namespace of the module's functions when it was last found holding the originals under every name
/// that the operators' bodies look up: they still hold while its stamp is the same.
NamespaceStamp checked_namespace;

/// `_get_key_recursive`, `_check_string_in_params`, `Lookup`, `BoolOperator` and `np` of the calling function
/// are the module's own.
bool operator_names_unchanged(const Call& c) {
    NamespaceStamp now = namespace_stamp(c);
    if (now.known() && now == checked_namespace) return true;
    if (!global_is(c, "_get_key_recursive"_n, O.get_key_recursive) ||
        !global_is(c, "_check_string_in_params"_n, O.check_string_in_params) ||
        !global_is(c, "Lookup"_n, reinterpret_cast<PyObject*>(O.Lookup)) ||
        !global_is(c, "BoolOperator"_n, O.BoolOperator) || !global_is(c, "np"_n, O.numpy))
        return false;
    checked_namespace = namespace_stamp(c);   // taken after the lookups, which may have started watching it
    return true;
}

/// `not value` for the result of an equality test (a bool: the interpreter's own test), taking the reference;
/// null when the test gave none.
PyObject* negated(PyObject* value) {
    if (value == nullptr) return nullptr;
    int truth = PyObject_IsTrue(value);
    Py_DECREF(value);
    return Py_NewRef(truth ? Py_False : Py_True);
}

enum class Evaluated : std::uint8_t { other, lookup, all, any, negate, equal, not_equal };

/// Which of the module's own `_evaluate` bodies `operand._evaluate(params)` runs, for an instance of exactly
/// one of the module's classes.
Evaluated evaluated_as(PyObject* operand) {
    PyTypeObject* type = Py_TYPE(operand);
    if (type != O.Lookup && type != O.And && type != O.Or && type != O.Not && type != O.IsEqual &&
        type != O.IsTrue && type != O.IsFalse && type != O.IsNotEqual && type != O.IsNotNone)
        return Evaluated::other;
    const Fn* body = native_method_of(operand, "_evaluate"_n);
    if (body == nullptr) return Evaluated::other;
    if (type == O.Lookup) return body == O.lookup_evaluate ? Evaluated::lookup : Evaluated::other;
    if (type == O.And) return body == O.and_evaluate ? Evaluated::all : Evaluated::other;
    if (type == O.Or) return body == O.or_evaluate ? Evaluated::any : Evaluated::other;
    if (type == O.Not) return body == O.not_evaluate ? Evaluated::negate : Evaluated::other;
    if (type == O.IsEqual || type == O.IsTrue || type == O.IsFalse)
        return body == O.equal_evaluate ? Evaluated::equal : Evaluated::other;
    // IsNotEqual and IsNotNone negate what their super() call reaches.
    return body == O.not_equal_evaluate && own_body(O.IsEqual, "_evaluate"_n) == O.equal_evaluate
               ? Evaluated::not_equal
               : Evaluated::other;
}

PyObject* evaluated_value(const Call& c, PyObject* operand, Evaluated as, PyObject* params, int depth);

/// The value of an operator's operand: a Lookup or BoolOperator is evaluated, anything else (only values whose
/// comparison is the interpreter's own are taken) is its own value. `boolean`: an evaluated value must be a
/// bool, and a value that is not evaluated too. A new reference, or null.
PyObject* operand_of(const Call& c, PyObject* operand, PyObject* params, int depth, bool boolean) {
    Evaluated as = evaluated_as(operand);
    if (as == Evaluated::other) {
        if (!(operand == Py_None || PyBool_Check(operand) || PyLong_CheckExact(operand) ||
              PyFloat_CheckExact(operand) || PyUnicode_CheckExact(operand)) ||
            (boolean && !PyBool_Check(operand)))
            return nullptr;
    }
    // isinstance(operand, (Lookup, BoolOperator)), as the bodies ask it (BoolOperator is an ABC).
    int evaluated = instance_of(operand, reinterpret_cast<PyObject*>(O.Lookup));
    if (evaluated == 0) evaluated = instance_of(operand, O.BoolOperator);
    if (evaluated < 0) PyErr_Clear();
    if (evaluated < 0 || (evaluated != 0) != (as != Evaluated::other)) return nullptr;
    if (as == Evaluated::other) return Py_NewRef(operand);
    PyObject* value = evaluated_value(c, operand, as, params, depth + 1);
    if (value != nullptr && boolean && !PyBool_Check(value)) Py_CLEAR(value);   // the general path raises
    return value;
}

/// IsEqual's comparison: values of different types are never equal, floats are compared as numpy's allclose
/// compares them. Null where the comparison would run Python code or warn.
PyObject* equal_value(const Call& c, PyObject* operator_, PyObject* params, int depth) {
    // Held: reading the parameters may run a key's comparison, which may give the operator other operands.
    py::object first = held(instance_attr(operator_, "_operand1"_n));
    py::object second = held(instance_attr(operator_, "_operand2"_n));
    if (!first || !second) return nullptr;
    // _check_string_in_params: a text that names a parameter draws a warning (the general path gives it); the
    // first text that names none ends the check.
    for (PyObject* operand : {first.ptr(), second.ptr()}) {
        if (!PyUnicode_Check(operand)) continue;
        py::object found;
        if (!PyUnicode_CheckExact(operand) || walk_key(params, operand, found) != Walk::missing ||
            literal(params, operand, found) != Walk::missing)
            return nullptr;
        break;
    }
    py::object a = py::reinterpret_steal<py::object>(operand_of(c, first.ptr(), params, depth, false));
    if (!a) return nullptr;
    py::object b = py::reinterpret_steal<py::object>(operand_of(c, second.ptr(), params, depth, false));
    if (!b) return nullptr;
    if (Py_TYPE(a.ptr()) != Py_TYPE(b.ptr())) return Py_NewRef(Py_False);
    if (PyFloat_Check(a.ptr())) {
        if (!PyFloat_CheckExact(a.ptr()) || !allclose_is_numpys(c)) return nullptr;
        return Py_NewRef(close(PyFloat_AS_DOUBLE(a.ptr()), PyFloat_AS_DOUBLE(b.ptr())) ? Py_True : Py_False);
    }
    if (a.is_none() || PyBool_Check(a.ptr()) || PyLong_CheckExact(a.ptr()) || PyUnicode_CheckExact(a.ptr()))
        return PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);   // the interpreter's own comparison
    return nullptr;
}

PyObject* evaluated_value(const Call& c, PyObject* operand, Evaluated as, PyObject* params, int depth) {
    if (depth > 32) return nullptr;
    switch (as) {
    case Evaluated::other: return nullptr;
    case Evaluated::lookup: {
        py::object target = held(instance_attr(operand, "_target"_n));
        return target ? read_key(params, target.ptr()) : nullptr;
    }
    case Evaluated::all:
    case Evaluated::any: {
        // `result and value` / `result or value` over bools, every operand evaluated. The tuple is held: an
        // operand's evaluation may give the operator others.
        py::object operands = held(instance_attr(operand, "_operands"_n));
        if (!operands || !PyTuple_CheckExact(operands.ptr())) return nullptr;
        bool all = as == Evaluated::all, result = all;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(operands.ptr()); ++i) {
            PyObject* value = operand_of(c, PyTuple_GET_ITEM(operands.ptr(), i), params, depth, true);
            if (value == nullptr) return nullptr;
            if (result == all) result = value == Py_True;
            Py_DECREF(value);
        }
        return Py_NewRef(result ? Py_True : Py_False);
    }
    case Evaluated::negate: {
        py::object single = held(instance_attr(operand, "_operand"_n));
        PyObject* value = single ? operand_of(c, single.ptr(), params, depth, true) : nullptr;
        if (value == nullptr) return nullptr;
        bool truth = value == Py_True;
        Py_DECREF(value);
        return Py_NewRef(truth ? Py_False : Py_True);
    }
    case Evaluated::equal: return equal_value(c, operand, params, depth);
    case Evaluated::not_equal: return negated(equal_value(c, operand, params, depth));
    }
    return nullptr;
}

}  // namespace


// ---------------------------------------------------------------------------
// Compiled operands

int CompiledOperand::key(py::handle text) {
    py::object parts = split_key(text);
    py::object tuple = parts ? py::reinterpret_steal<py::object>(PyList_AsTuple(parts.ptr())) : parts;
    if (!tuple) {
        PyErr_Clear();
        return -1;
    }
    keys_.push_back(Key{py::reinterpret_borrow<py::object>(text), py::reinterpret_borrow<py::tuple>(tuple)});
    return static_cast<int>(keys_.size() - 1);
}

int CompiledOperand::constant(const Call& c, py::handle value) {
    PyObject* v = value.ptr();
    // Values whose comparison is the interpreter's own: no author code runs when they are compared.
    if (!(v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyUnicode_CheckExact(v)))
        return -1;
    int operand = is_instance(c, value, {"Lookup"_n, "BoolOperator"_n});
    if (operand != 0) {
        if (operand < 0) PyErr_Clear();
        return -1;
    }
    Node n{Kind::constant};
    n.constant = py::reinterpret_borrow<py::object>(value);
    nodes_.push_back(std::move(n));
    return static_cast<int>(nodes_.size() - 1);
}

namespace {

/// True when isinstance(child, Lookup) and isinstance(child, BoolOperator) run no code of the child's own: an
/// exact builtin constant, or an object of exactly one of the module's operator classes whose `__class__` is
/// its type (an ABC's own hooks aside, whose answers the ABC keeps).
bool asked_safely(PyObject* child) {
    if (child == Py_None || PyBool_Check(child) || PyLong_CheckExact(child) || PyFloat_CheckExact(child) ||
        PyUnicode_CheckExact(child))
        return true;
    PyTypeObject* type = Py_TYPE(child);
    bool operator_class = type == O.Lookup || type == O.And || type == O.Or || type == O.Not || type == O.IsEqual ||
                          type == O.IsTrue || type == O.IsFalse || type == O.IsNotEqual || type == O.IsNotNone;
    return operator_class && class_is_type(child);
}

}  // namespace

int CompiledOperand::add(const Call& c, py::handle operand, int depth) {
    if (depth > 32) return -1;
    if (seen_ != nullptr) {
        ObjectStamp stamp = object_stamp(operand);
        if (!stamp.known()) return -1;
        seen_->emplace_back(operand.ptr(), stamp);
    }
    PyTypeObject* type = Py_TYPE(operand.ptr());
    const Fn* body = native_method_of(operand, "_evaluate"_n);
    if (body == nullptr) return -1;
    Kind kind;
    if (type == O.Lookup && body == O.lookup_evaluate)
        kind = Kind::lookup;
    else if (type == O.And && body == O.and_evaluate)
        kind = Kind::all;
    else if (type == O.Or && body == O.or_evaluate)
        kind = Kind::any;
    else if (type == O.Not && body == O.not_evaluate)
        kind = Kind::negate;
    else if ((type == O.IsEqual || type == O.IsTrue || type == O.IsFalse) && body == O.equal_evaluate)
        kind = Kind::equal;
    else if ((type == O.IsNotEqual || type == O.IsNotNone) && body == O.not_equal_evaluate &&
             own_body(O.IsEqual, "_evaluate"_n) == O.equal_evaluate)   // what its super() call reaches
        kind = Kind::not_equal;
    else
        return -1;

    // What is read of the operand is held while it is compiled: an ABC's hook asked below, or a collection
    // started by an allocation, may give the operand other members and so drop those read.
    Node n{kind};
    if (kind == Kind::lookup) {
        py::object target = held(instance_attr(operand, "_target"_n));
        if (!target || !PyUnicode_CheckExact(target.ptr())) return -1;
        n.key = key(target);
        if (n.key < 0) return -1;
    } else if (kind == Kind::all || kind == Kind::any || kind == Kind::negate) {
        std::vector<py::object> operands;
        if (kind == Kind::negate) {
            py::object single = held(instance_attr(operand, "_operand"_n));
            if (!single) return -1;
            operands.push_back(std::move(single));
        } else {
            PyObject* all = instance_attr(operand, "_operands"_n);
            if (all == nullptr || !(PyTuple_CheckExact(all) || (PyList_CheckExact(all) && seen_ == nullptr)))
                return -1;
            // Copied before anything runs: no code runs while the items are taken.
            for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(all); ++i)
                operands.push_back(held(PySequence_Fast_GET_ITEM(all, i)));
        }
        for (const py::object& child : operands) {
            // A Lookup or BoolOperator is evaluated and must give a bool; a bool is its own value. A tree kept
            // for later evaluations asks only what it may ask without running code (they would not ask again).
            if (seen_ != nullptr && !asked_safely(child.ptr())) return -1;
            int evaluated = is_instance(c, child, {"Lookup"_n, "BoolOperator"_n});
            if (evaluated < 0) {
                PyErr_Clear();
                return -1;
            }
            int index = evaluated ? add(c, child, depth + 1) : PyBool_Check(child.ptr()) ? constant(c, child) : -1;
            if (index < 0) return -1;
            n.children.push_back(index);
        }
    } else {
        const Name* names[] = {&"_operand1"_n, &"_operand2"_n};
        for (const Name* name : names) {
            py::object child = held(instance_attr(operand, *name));
            if (!child) return -1;
            if (PyUnicode_Check(child.ptr())) {
                // _check_string_in_params looks the text up as a key first.
                if (!PyUnicode_CheckExact(child.ptr())) return -1;
                int text = key(child);
                if (text < 0) return -1;
                n.texts.push_back(text);
            }
            if (seen_ != nullptr && !asked_safely(child.ptr())) return -1;
            int evaluated = is_instance(c, child, {"Lookup"_n, "BoolOperator"_n});
            if (evaluated < 0) {
                PyErr_Clear();
                return -1;
            }
            int index = evaluated ? add(c, child, depth + 1) : constant(c, child);
            if (index < 0) return -1;
            n.children.push_back(index);
        }
    }
    nodes_.push_back(std::move(n));
    return static_cast<int>(nodes_.size() - 1);
}

bool CompiledOperand::compile(const Call& c, py::handle operand, py::handle params) {
    nodes_.clear();
    keys_.clear();
    if (!O.ready || !fast_paths_on()) return false;
    // What the operators' bodies look up when they run.
    if (!global_is(c, "_get_key_recursive"_n, O.get_key_recursive) ||
        !global_is(c, "_check_string_in_params"_n, O.check_string_in_params) ||
        !global_is(c, "Lookup"_n, reinterpret_cast<PyObject*>(O.Lookup)) ||
        !global_is(c, "BoolOperator"_n, O.BoolOperator))
        return false;
    // Each row's parameters are a plain-dict copy of `params` (dict's own copy of its entries, for a subclass
    // too), read as a dict reads them.
    if (!PyDict_Check(params.ptr())) return false;
    floats_ = allclose_is_numpys(c);
    // The compilation walks at most 33 levels: room for them first.
    if (!has_stack_room() || add(c, operand, 0) < 0) {
        nodes_.clear();
        return false;
    }
    return true;
}

Walk CompiledOperand::walk(const Key& k, PyObject* params, PyObject* row, py::object& result) const {
    // The row's parameters: a copy of `params` whose "$row" is the row.
    PyObject* const* parts = &PyTuple_GET_ITEM(k.parts.ptr(), 0);
    Py_ssize_t count = PyTuple_GET_SIZE(k.parts.ptr());
    Walk walked = row != nullptr && PyUnicode_Compare(parts[0], "$row"_n.ptr()) == 0
                      ? descend(row, parts + 1, count - 1, result)
                      : descend(params, parts, count, result);
    if (walked != Walk::missing) return walked;
    // The whole key stored literally in the row's parameters ("$row" itself is always found).
    return literal(params, k.whole.ptr(), result);
}

PyObject* CompiledOperand::compare(const Node& n, PyObject* params, PyObject* row, const Floats& floats) const {
    // A text operand that names a parameter draws a warning: the general path gives it. The first text that
    // names none ends the check.
    for (int text : n.texts) {
        py::object found;
        if (walk(keys_[static_cast<std::size_t>(text)], params, row, found) != Walk::missing) return nullptr;
        break;
    }
    py::object first = py::reinterpret_steal<py::object>(value(n.children[0], params, row, floats));
    if (!first) return nullptr;
    py::object second = py::reinterpret_steal<py::object>(value(n.children[1], params, row, floats));
    if (!second) return nullptr;
    PyObject *a = first.ptr(), *b = second.ptr();
    if (Py_TYPE(a) != Py_TYPE(b)) return Py_NewRef(Py_False);
    if (PyFloat_Check(a)) {
        // Compiled for rows: as numpy stood then. Kept: as numpy stands now, at each comparison.
        bool allowed = floats.call != nullptr ? allclose_is_numpys(*floats.call) : floats.allowed;
        if (!PyFloat_CheckExact(a) || !allowed) return nullptr;
        return Py_NewRef(close(PyFloat_AS_DOUBLE(a), PyFloat_AS_DOUBLE(b)) ? Py_True : Py_False);
    }
    if (a == Py_None || PyBool_Check(a) || PyLong_CheckExact(a) || PyUnicode_CheckExact(a))
        return PyObject_RichCompare(a, b, Py_EQ);   // the interpreter's own comparison: no author code
    return nullptr;
}

PyObject* CompiledOperand::value(int index, PyObject* params, PyObject* row, const Floats& floats) const {
    const Node& n = nodes_[static_cast<std::size_t>(index)];
    switch (n.kind) {
    case Kind::constant: return Py_NewRef(n.constant.ptr());
    case Kind::lookup: {
        py::object found;
        if (walk(keys_[static_cast<std::size_t>(n.key)], params, row, found) != Walk::found) return nullptr;
        return found.release().ptr();
    }
    case Kind::all:
    case Kind::any: {
        // `result and value` / `result or value` over bools, every operand evaluated.
        bool all = n.kind == Kind::all, result = all;
        for (int child : n.children) {
            PyObject* v = value(child, params, row, floats);
            if (v == nullptr) return nullptr;
            bool is_bool = PyBool_Check(v), truth = v == Py_True;
            Py_DECREF(v);
            if (!is_bool) return nullptr;   // the general path raises TypeError
            if (result == all) result = truth;
        }
        return Py_NewRef(result ? Py_True : Py_False);
    }
    case Kind::negate: {
        PyObject* v = value(n.children[0], params, row, floats);
        if (v == nullptr) return nullptr;
        bool is_bool = PyBool_Check(v), truth = v == Py_True;
        Py_DECREF(v);
        if (!is_bool) return nullptr;
        return Py_NewRef(truth ? Py_False : Py_True);
    }
    case Kind::equal: return compare(n, params, row, floats);
    case Kind::not_equal: return negated(compare(n, params, row, floats));
    }
    return nullptr;
}

PyObject* CompiledOperand::evaluate(PyObject* params, PyObject* row) const {
    // At most 33 levels deep: the stack needs room for them before the first, as for the compilation.
    if (nodes_.empty() || !has_stack_room()) return nullptr;
    Floats floats{nullptr, floats_};
    return value(static_cast<int>(nodes_.size() - 1), params, row, floats);
}

bool CompiledOperand::compile_standing(const Call& c, py::handle operand, Seen& seen) {
    nodes_.clear();
    keys_.clear();
    seen.clear();
    seen_ = &seen;
    int root = has_stack_room() ? add(c, operand, 0) : -1;
    seen_ = nullptr;
    if (root < 0) nodes_.clear();
    return root >= 0;
}

PyObject* CompiledOperand::evaluate_standing(const Call& c, PyObject* params) const {
    if (nodes_.empty() || !has_stack_room()) return nullptr;
    Floats floats{&c, false};
    return value(static_cast<int>(nodes_.size() - 1), params, nullptr, floats);
}

// ---------------------------------------------------------------------------
// Operands kept between evaluations
//
// A field's constraint is usually the same tree of the same objects at every request. Compiled at one
// evaluation, it is kept with the stamp of every object it was compiled from, and evaluated again while they
// all hold: the objects (each checked after the one holding it, so that no object is read that its holder no
// longer keeps alive), the tags of Lookup and BoolOperator, which the compilation asked isinstance about, and
// the state of ABC answers. The module's names are checked by the caller, as for any evaluation in place.

namespace {

struct KeptOperand {
    PyObject* object = nullptr;   // the root, identity: read only once the caller gives it, alive
    const void* key = nullptr;
    CompiledOperand::Seen seen;
    unsigned int lookup_tag = 0, bool_operator_tag = 0;
    std::uint64_t abc = 0;      // 0: no isinstance asked
    bool compiled = false;      // false: kept to say it cannot be compiled
    int in_use = 0;             // evaluations running it: it is not replaced meanwhile
    CompiledOperand tree;
    // isinstance(root, DynamicArrayConstraint) and isinstance(root, RowLookup) are both false and the root is not
    // callable, as the module's names stood at `plain_names`: the root's class decides it while both classes
    // are instances of type itself.
    NamespaceStamp plain_names;
    bool plain = false;
    PyObject* constraint_class = nullptr;   // borrowed: the module's namespace holds them while its stamp holds
    PyObject* row_lookup_class = nullptr;
};

ObjectMemo<KeptOperand> kept_operands;   // room for the constraints of a few thousand fields

bool still_holds(const KeptOperand& k) {
    if (class_tag(reinterpret_cast<PyObject*>(O.Lookup)) != k.lookup_tag ||
        class_tag(O.BoolOperator) != k.bool_operator_tag)
        return false;
    for (const auto& [object, stamp] : k.seen)
        if (!(object_stamp(object) == stamp)) return false;
    return k.abc == 0 || abc_stamp() == k.abc;
}

/// Compile `root` and keep it, in place of `stale` (what was kept of it before, or null): the place kept in, or
/// null. Compiling may run Python code (an ABC's subclass hook): the tree is kept only when everything it was
/// compiled from held throughout, and never over one that an evaluation is running.
KeptOperand* keep(const Call& c, PyObject* root, KeptOperand* stale) {
    if (stale != nullptr && stale->in_use == 0) stale->object = nullptr;
    KeptOperand k;
    k.lookup_tag = class_tag(reinterpret_cast<PyObject*>(O.Lookup));
    k.bool_operator_tag = class_tag(O.BoolOperator);
    if (Py_TYPE(root) != O.Lookup) {   // a Lookup is evaluated without asking isinstance about anything
        k.abc = abc_stamp();
        if (k.abc == 0) return nullptr;
    }
    if (k.lookup_tag == 0 || k.bool_operator_tag == 0) return nullptr;
    k.compiled = k.tree.compile_standing(c, root, k.seen);
    if (k.seen.empty() || k.seen.front().first != root || !still_holds(k)) return nullptr;
    KeptOperand* place = kept_operands.find(root);
    if (place == nullptr || place->in_use != 0) place = kept_operands.place(root);
    if (place == nullptr) return nullptr;
    *place = std::move(k);
    place->object = root;
    return place;
}

/// What is kept of `root` and still holds (compiled, or kept to say it cannot be), compiled now if need be; null
/// when nothing can be kept or the module's names that the operators look up have changed.
KeptOperand* standing(const Call& c, PyObject* root) {
    if (!O.ready || !fast_paths_on() || !operator_names_unchanged(c)) return nullptr;
    KeptOperand* kept = kept_operands.find(root);
    if (kept == nullptr || !still_holds(*kept)) kept = keep(c, root, kept);
    return kept;
}

PyObject* evaluate_kept(const Call& c, KeptOperand& kept, py::handle params) {
    ++kept.in_use;
    PyObject* value = kept.tree.evaluate_standing(c, params.ptr());
    // A key's __eq__, met while the parameters are read, may have changed what the tree was compiled from or a
    // name the operators' bodies look up: its value stands only when none of them has changed. Other names of
    // the module may have been bound meanwhile.
    if (value != nullptr && (!operator_names_unchanged(c) || !still_holds(kept))) Py_CLEAR(value);
    --kept.in_use;
    return value;
}

/// The kept root is no row constraint and not callable (see KeptOperand::plain).
bool plain_operand(const Call& c, KeptOperand& kept, PyObject* root) {
    NamespaceStamp names = namespace_stamp(c);
    if (!names.known()) return false;
    if (!(names == kept.plain_names)) {
        kept.plain_names = {};
        py::object constraint = py::reinterpret_steal<py::object>(global_or_null(c, "DynamicArrayConstraint"_n));
        py::object row_lookup = py::reinterpret_steal<py::object>(global_or_null(c, "RowLookup"_n));
        if (!constraint || !row_lookup) return false;
        kept.constraint_class = constraint.ptr();
        kept.row_lookup_class = row_lookup.ptr();
        kept.plain = Py_IS_TYPE(constraint.ptr(), &PyType_Type) && Py_IS_TYPE(row_lookup.ptr(), &PyType_Type) &&
                     class_is_type(root) && !PyCallable_Check(root) &&
                     !PyType_IsSubtype(Py_TYPE(root), reinterpret_cast<PyTypeObject*>(constraint.ptr())) &&
                     !PyType_IsSubtype(Py_TYPE(root), reinterpret_cast<PyTypeObject*>(row_lookup.ptr()));
        kept.plain_names = names;
    }
    // A class made an instance of another metaclass keeps its tag: looked at again.
    return kept.plain && Py_IS_TYPE(kept.constraint_class, &PyType_Type) &&
           Py_IS_TYPE(kept.row_lookup_class, &PyType_Type);
}

/// The kept tree of `constraint` when its class decides the row-constraint tests (held in use meanwhile, as
/// looking the module's names up might run code), or null.
KeptOperand* plain_kept(const Call& c, py::handle constraint) {
    KeptOperand* kept = standing(c, constraint.ptr());
    if (kept == nullptr || !kept->compiled) return nullptr;
    ++kept->in_use;
    bool plain = plain_operand(c, *kept, constraint.ptr());
    --kept->in_use;
    return plain ? kept : nullptr;
}

}  // namespace

bool plain_constraint(const Call& c, py::handle constraint) { return plain_kept(c, constraint) != nullptr; }



PyObject* operand_value(const Call& c, py::handle operand, py::handle params) {
    PyObject* root = operand.ptr();
    KeptOperand* kept = standing(c, root);
    if (kept == nullptr) return nullptr;
    if (kept->compiled) return evaluate_kept(c, *kept, params);
    Evaluated as = evaluated_as(root);
    if (as == Evaluated::other) return nullptr;
    // At most 33 levels below: the stack needs room for them before the first (the general path raises when
    // it is short).
    if (!has_stack_room()) return nullptr;
    return evaluated_value(c, root, as, params.ptr(), 0);
}

// ---------------------------------------------------------------------------
// RowLookup per row

// ---------------------------------------------------------------------------
// Field's evaluation steps, taken without their calls

namespace {

/// True when `cls.<name>` is the staticmethod that the module's `Field` defines under that name.
bool field_static(py::handle cls, const Name& name) {
    if (!O.ready || !fast_paths_on()) return false;
    const Fn* expected = &name == &"_get_valid_visible_evaluation"_n ? O.visible_evaluation
                         : &name == &"_get_valid_min_max_evaluation"_n ? O.min_max_evaluation
                                                                        : nullptr;
    return expected != nullptr && native_class_member(cls, name) == expected;
}

/// True when each of the calling function's module-level `names` is a class whose metaclass is type itself: an
/// instance of a builtin type (an int, a float, a bool) is then an instance of none of them.
bool plain_classes(const Call& c, std::initializer_list<const Name*> names) {
    if (!O.ready || !fast_paths_on()) return false;
    for (const Name* name : names) {
        py::object cls = py::reinterpret_steal<py::object>(global_or_null(c, *name));
        if (!cls || !Py_IS_TYPE(cls.ptr(), &PyType_Type)) return false;
    }
    return true;
}

/// The value of a constraint kept by an earlier evaluation (see `plain_constraint`) for `params`, as its
/// `_evaluate` gives it: a new reference; null (no error set) when it is not one or the general evaluation must
/// give the value.
PyObject* kept_plain_value(const Call& c, py::handle constraint, py::handle params) {
    KeptOperand* kept = plain_kept(c, constraint);
    return kept != nullptr ? evaluate_kept(c, *kept, params) : nullptr;
}

/// `levels` nesting levels entered, as the steps' calls enter them; false (no error set) when that fails.
class Nested {
public:
    explicit Nested(int levels) {
        for (; entered_ < levels; ++entered_) {
            if (Py_EnterRecursiveCall(" while calling a Python object")) {
                PyErr_Clear();
                break;
            }
        }
        ok_ = entered_ == levels;
    }
    ~Nested() {
        for (int i = 0; i < entered_; ++i) Py_LeaveRecursiveCall();
    }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
    explicit operator bool() const { return ok_; }

private:
    int entered_ = 0;
    bool ok_ = false;
};

bool is_number(PyObject* value) { return PyLong_CheckExact(value) || PyFloat_CheckExact(value); }

/// A bound that `_get_valid_min_max_evaluation` returns as it is.
bool untouched_bound(PyObject* value) { return value == Py_None || is_number(value); }

}  // namespace

// A visibility or bound whose declaration is a plain value, or a constraint kept from an earlier evaluation, is
// what its steps would give without taking them, while every step is the module's own and the value needs none
// of their checks. The steps' nesting is counted all the same; a failure there, or any other value, leaves the
// answer to the steps themselves.

py::object visibility(const Call& c, py::handle cls, py::handle constraint, py::handle params) {
    if (!O.ready || O.get_visibility == nullptr || O.visible_evaluation == nullptr) return {};
    py::object first;
    if (!runs_own(cls, "_get_visibility"_n, *O.get_visibility, first) ||
        !runs_own(first, "_get_valid_visible_evaluation"_n, *O.visible_evaluation))
        return {};
    py::object value;
    if (PyBool_Check(constraint.ptr())) {
        if (!plain_classes(c, {&"DynamicArrayConstraint"_n, &"RowLookup"_n})) return {};
        value = py::reinterpret_borrow<py::object>(constraint);
    } else {
        value = py::reinterpret_steal<py::object>(kept_plain_value(c, constraint, params));
        if (!value || !PyBool_Check(value.ptr())) return {};
    }
    Nested steps(2);   // _get_visibility, _get_valid_visible_evaluation
    if (!steps) return {};
    return value;
}

py::object min_max(const Call& c, py::handle receiver, py::handle constraint, py::handle params) {
    if (!O.ready || O.get_min_max == nullptr || O.min_max_evaluation == nullptr) return {};
    py::object first;
    if (!runs_own(receiver, "_get_min_max"_n, *O.get_min_max, first)) return {};
    py::object value;
    int levels = 1;   // _get_min_max
    if (constraint.is_none()) {
        value = py::none();
    } else if (is_number(constraint.ptr())) {
        if (!plain_classes(c, {&"RowLookup"_n, &"Lookup"_n, &"FunctionLookup"_n})) return {};
        value = py::reinterpret_borrow<py::object>(constraint);
    } else {
        if (!runs_own(first, "_get_valid_min_max_evaluation"_n, *O.min_max_evaluation)) return {};
        value = py::reinterpret_steal<py::object>(kept_plain_value(c, constraint, params));
        if (!value || !untouched_bound(value.ptr())) return {};
        levels = 2;   // and _get_valid_min_max_evaluation
    }
    Nested steps(levels);
    if (!steps) return {};
    return value;
}

RowValues::RowValues(const Call& c, py::handle cls, const Name& method, py::handle operand, py::handle rows)
    : call_(c), cls_(cls), method_(method), operand_(operand) {
    visibility_ = &method == &"_get_valid_visible_evaluation"_n;
    ready_ = PyList_CheckExact(rows.ptr()) && prepare();
}

bool RowValues::prepare() {
    target_ = py::object();
    if (!field_static(cls_, method_)) return false;
    PyObject* lookup = operand_.ptr();
    if (!O.ready || !fast_paths_on() || Py_TYPE(lookup) != O.RowLookup || PyCallable_Check(lookup) ||
        native_method_of(operand_, "_evaluate"_n) != O.row_lookup_evaluate ||
        !global_is(call_, "_get_key_recursive"_n, O.get_key_recursive))
        return false;
    PyObject* target = instance_attr(operand_, "_target"_n);
    if (target == nullptr || !PyUnicode_CheckExact(target)) return false;
    target_ = py::reinterpret_borrow<py::object>(target);
    return true;
}

}  // namespace zp::fast
