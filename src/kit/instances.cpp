// instances.cpp: instances of the kit's classes: calling a class whose __init__ is native without the detour
// through tuples, and reading a run of stored attributes at once.
//
// `cls(...)` runs type.__call__: the arguments become a tuple and a dict, object.__new__ makes the instance,
// and the class's init slot looks __init__ up on the class and calls it with the instance put in front (the
// tuple and dict made back into an argument array on the way). A class built by the kit whose instances come
// from object.__new__ and whose __init__ is a native function gets a vectorcall of its own that does the same
// in place: it makes the instance with object.__new__ (the abstract-class check and the instance's attribute
// storage included) and runs the native __init__ on the caller's argument array.
//
// Every call checks that this still is what type.__call__ would do: the fast-path switch is on, the
// metaclass calls classes with type.__call__, the class's __new__ is object's and its init slot the one that
// looks __init__ up, and __init__ (found on the class, remembered per version tag) is a native function.
// Otherwise the class is called as the interpreter would call it without the vectorcall.
#include "internal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zk {

namespace {

/// The init slot of a class that defines __init__ (the interpreter's, which looks __init__ up and calls
/// it), read off the first class adopted.
initproc init_slot = nullptr;

/// What a class's __init__ was for one version tag: a native function, or null.
struct InitEntry {
    unsigned int tag = 0;
    FunctionObject* fn = nullptr;   // borrowed: the class's dicts hold it while the tag holds
};

constexpr std::size_t kInitEntries = 256;   // a power of two
InitEntry init_entries[kInitEntries];

/// The native __init__ that the init slot would find on `type` now, or null.
FunctionObject* native_init(PyTypeObject* type) {
    unsigned int tag = current_tag(type);
    InitEntry& entry = init_entries[tag & (kInitEntries - 1)];
    if (tag != 0 && entry.tag == tag) return entry.fn;
    unsigned int found_tag = 0;
    PyObject* found = lookup_on_type(type, "__init__"_n.ptr(), found_tag);
    FunctionObject* fn = found != nullptr && Py_TYPE(found) == function_type() ? reinterpret_cast<FunctionObject*>(found)
                                                                              : nullptr;
    if (found_tag != 0 && current_tag(type) == found_tag) init_entries[found_tag & (kInitEntries - 1)] = {found_tag, fn};
    return fn;
}

/// True when calling `type` is type.__call__ with object.__new__ and the init slot that looks __init__ up.
bool called_as_kit_class(PyTypeObject* type) {
    return Py_TYPE(type)->tp_call == PyType_Type.tp_call && type->tp_new == PyBaseObject_Type.tp_new &&
           init_slot != nullptr && type->tp_init == init_slot;
}

/// The arguments of a vectorcall as a tuple and a dict (null for no keywords), as the interpreter passes
/// them to a call slot; false with the error set.
bool tuple_and_dict(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, py::object& positional,
                    py::object& keywords) {
    positional = owned(PyTuple_New(nargs));
    if (!positional) return false;
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(positional.ptr(), i, Py_NewRef(args[i]));
    if (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0) return true;
    keywords = owned(PyDict_New());
    if (!keywords) return false;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k)
        if (PyDict_SetItem(keywords.ptr(), PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) return false;
    return true;
}

/// `type(*args, **kwargs)` as the interpreter calls a class without a vectorcall of its own: through the
/// metaclass's call slot, with the arguments as a tuple and a dict.
PyObject* call_through_slot(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ternaryfunc call = Py_TYPE(type)->tp_call;
    py::object positional, keywords;
    if (!tuple_and_dict(args, nargs, kwnames, positional, keywords)) return nullptr;
    PyObject* result = nullptr;
    if (enter_level(" while calling a Python object")) {
        result = call(reinterpret_cast<PyObject*>(type), positional.ptr(), keywords.ptr());
        leave_level();
    }
    return result;
}

/// `type(obj).__init__(obj, *args, **kwargs)` through the class's init slot, as type.__call__ runs it once
/// the instance is made: 0, or -1 with the error set.
int init_through_slot(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    initproc init = Py_TYPE(obj)->tp_init;
    if (init == nullptr) return 0;
    py::object positional, keywords;
    if (!tuple_and_dict(args, nargs, kwnames, positional, keywords)) return -1;
    return init(obj, positional.ptr(), keywords.ptr());
}

PyObject* make_instance(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept {
    auto* type = reinterpret_cast<PyTypeObject*>(callable);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    FunctionObject* init = fast_paths_on() && called_as_kit_class(type) ? native_init(type) : nullptr;
    if (init == nullptr) return call_through_slot(type, args, nargs, kwnames);
    ++fast_path_counts.instances;

    // object.__new__ ignores the arguments when the class has an __init__ of its own.
    PyObject* no_arguments = PyTuple_New(0);
    if (no_arguments == nullptr) return nullptr;
    // Making the instance allocates, and a collection it starts may run code that gives the class another
    // __init__ or takes this one from it (held meanwhile). type.__call__ runs the __init__ the class has once
    // the instance is made: when that is no longer this one, it runs through the init slot.
    auto held = borrowed(reinterpret_cast<PyObject*>(init));
    PyObject* self = type->tp_new(type, no_arguments, nullptr);
    Py_DECREF(no_arguments);
    if (self == nullptr) return nullptr;
    if (!fast_paths_on() || !called_as_kit_class(type) || native_init(type) != init) {
        if (init_through_slot(self, args, nargs, kwnames) < 0) Py_CLEAR(self);
        return self;
    }

    // __init__(self, *args, **kwargs), in the free place in front of the caller's arguments when it offers one.
    Py_ssize_t total = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
    PyObject* result;
    if (nargsf & PY_VECTORCALL_ARGUMENTS_OFFSET) {
        PyObject** stack = const_cast<PyObject**>(args) - 1;
        PyObject* saved = stack[0];
        stack[0] = self;
        result = call_native(init, stack, nargs + 1, kwnames, false);
        stack[0] = saved;
    } else {
        std::vector<PyObject*> stack(static_cast<std::size_t>(total) + 1);
        stack[0] = self;
        for (Py_ssize_t i = 0; i < total; ++i) stack[static_cast<std::size_t>(i) + 1] = args[i];
        result = call_native(init, stack.data(), nargs + 1, kwnames, false);
    }
    if (result == nullptr) {
        Py_DECREF(self);
        return nullptr;
    }
    if (result != Py_None) {
        PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'", Py_TYPE(result)->tp_name);
        Py_DECREF(result);
        Py_DECREF(self);
        return nullptr;
    }
    Py_DECREF(result);
    return self;
}

}  // namespace

void adopt_class_call(PyObject* cls) noexcept {
    if (!PyType_Check(cls)) return;
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    PyTypeObject* meta = Py_TYPE(cls);
    // The interpreter takes a class's vectorcall only where its metaclass offers one (from 3.12 also a
    // subclass of type such as ABCMeta; on 3.11 type alone).
    if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) || !PyType_HasFeature(meta, Py_TPFLAGS_HAVE_VECTORCALL) ||
        meta->tp_vectorcall_offset != static_cast<Py_ssize_t>(offsetof(PyTypeObject, tp_vectorcall)) ||
        type->tp_vectorcall != nullptr || type->tp_new != PyBaseObject_Type.tp_new)
        return;
    if (native_init(type) == nullptr) return;
    if (init_slot == nullptr) init_slot = type->tp_init;
    if (type->tp_init == init_slot) type->tp_vectorcall = make_instance;
}

// ---------------------------------------------------------------------------
// Reading a run of attributes
//
// `obj.<name>` for a class with the generic lookup and no attribute of that name is the value that the
// instance's own dict holds under it. A record's stored values are read that way one after another; when
// the dict holds them all, one pass over its entries (matching the interned names by identity) gives them
// without a lookup per name. The pass compares no keys, so it runs no Python code, and it is taken only when
// the reads could not fail: anything else (a name missing, a key that is no str, a dict of a subclass) leaves
// the reading to the caller, name by name.

namespace {

/// True when no name of the run is an attribute of the class (remembered per version tag).
bool plain_for(PyTypeObject* type, const AttrRun& names) {
    unsigned int tag = current_tag(type);
    if (tag == 0) return false;
    for (unsigned int known : names.plain_tags)
        if (known == tag) return true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        unsigned int found_tag = 0;
        if (lookup_on_type(type, names[i].ptr(), found_tag) != nullptr || found_tag != tag) return false;
    }
    if (current_tag(type) != tag) return false;   // a lookup ran code (a key's __eq__) that changed the class
    names.plain_tags[names.next_tag] = tag;
    names.next_tag = (names.next_tag + 1) % names.plain_tags.size();
    return true;
}

/// What a run read of an object, while the object's stamp holds (the values borrowed from its dict, which
/// holds them meanwhile).
struct KeptRun {
    PyObject* object = nullptr;
    const void* key = nullptr;   // the run
    int in_use = 0;
    ObjectStamp stamp;
    std::vector<PyObject*> values;
};
ObjectMemo<KeptRun> kept_runs;

/// Remember what the run just read of `obj`, with the stamp `obj` had before and still has.
void keep_run(PyObject* obj, const AttrRun& names, const ObjectStamp& before, PyObject* const* values) {
    if (!before.known() || !(object_stamp(obj) == before)) return;
    KeptRun* kept = kept_runs.find(obj, &names);
    if (kept == nullptr) kept = kept_runs.place(obj, &names);
    if (kept == nullptr) return;
    try {
        kept->values.assign(values, values + names.size());
    } catch (...) {
        kept->object = nullptr;
        return;
    }
    kept->object = obj;
    kept->key = &names;
    kept->stamp = before;
}

}  // namespace

bool read_run(py::handle obj, const AttrRun& names, PyObject** out) noexcept {
    if (KeptRun* kept = kept_runs.find(obj.ptr(), &names)) {
        if (object_stamp(obj) == kept->stamp) {
            for (std::size_t i = 0; i < names.size(); ++i) out[i] = Py_NewRef(kept->values[i]);
            ++fast_path_counts.runs;
            return true;
        }
        kept->object = nullptr;
    }
    ObjectStamp before = object_stamp(obj);
    PyTypeObject* type = Py_TYPE(obj.ptr());
    constexpr std::size_t kMost = 64;
    std::size_t count = names.size();
    if (!fast_paths_on() || count > kMost || type->tp_getattro != PyObject_GenericGetAttr ||
        !plain_for(type, names) || Py_TYPE(obj.ptr()) != type)   // the class's lookups may run a key's __eq__
        return false;
    if (names.interned.size() != count) {
        try {
            std::vector<PyObject*> interned;
            for (std::size_t i = 0; i < count; ++i) interned.push_back(names[i].ptr());
            names.interned = std::move(interned);
        } catch (...) {
            PyErr_Clear();
            return false;
        }
    }
    PyObject** dict = _PyObject_GetDictPtr(obj.ptr());
    if (dict == nullptr) {
        PyErr_Clear();   // a dict that could not be made: the reads one by one meet the same failure
        return false;
    }
    if (*dict == nullptr || !PyDict_CheckExact(*dict)) return false;

    PyObject* const* wanted = names.interned.data();
    PyObject* found[kMost];
    std::uint64_t seen = 0;
    std::size_t next = 0;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(*dict, &position, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
        // The names usually come in the order they were stored: try the next one first.
        std::size_t i = next < count && wanted[next] == key ? next : count;
        for (std::size_t j = 0; i == count && j < count; ++j)
            if (wanted[j] == key) i = j;
        if (i == count) continue;
        found[i] = value;
        seen |= std::uint64_t{1} << i;
        next = i + 1;
    }
    if (seen != (count == kMost ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1)) return false;
    keep_run(obj.ptr(), names, before, found);
    for (std::size_t i = 0; i < count; ++i) out[i] = Py_NewRef(found[i]);
    ++fast_path_counts.runs;
    return true;
}

RunReader::RunReader(py::handle obj, const AttrRun& run) noexcept : obj_(obj), run_(run) {
    whole_ = run.size() <= std::size(values_) && read_run(obj, run, values_);
}

void RunReader::forget() noexcept {
    if (!whole_) return;
    whole_ = false;
    for (std::size_t i = 0; i < run_.size(); ++i) Py_DECREF(values_[i]);
}

py::object RunReader::operator()(const Name& name) {
    if (whole_) {
        for (std::size_t i = 0; i < run_.size(); ++i)
            if (&run_[i] == &name) return borrowed(values_[i]);
        // Read without comparing any key by its own __eq__, which could change the run's values.
        PyObject* value = nullptr;
        if (known_attr(obj_.ptr(), name.ptr(), &value, true) > 0) return owned(value);
        forget();
    }
    return attr_or_null(obj_, name);
}

}  // namespace zk
