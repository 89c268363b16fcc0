// instances.cpp: calling a class of the kit whose __init__ is native, without the detour through tuples.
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

/// `type(*args, **kwargs)` as the interpreter calls a class without a vectorcall of its own: through the
/// metaclass's call slot, with the arguments as a tuple and a dict.
PyObject* call_through_slot(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ternaryfunc call = Py_TYPE(type)->tp_call;
    PyObject* positional = PyTuple_New(nargs);
    if (positional == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(positional, i, Py_NewRef(args[i]));
    PyObject* keywords = nullptr;
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
        keywords = PyDict_New();
        for (Py_ssize_t k = 0; keywords != nullptr && k < PyTuple_GET_SIZE(kwnames); ++k) {
            if (PyDict_SetItem(keywords, PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) Py_CLEAR(keywords);
        }
        if (keywords == nullptr) {
            Py_DECREF(positional);
            return nullptr;
        }
    }
    PyObject* result = nullptr;
    if (!Py_EnterRecursiveCall(" while calling a Python object")) {
        result = call(reinterpret_cast<PyObject*>(type), positional, keywords);
        Py_LeaveRecursiveCall();
    }
    Py_DECREF(positional);
    Py_XDECREF(keywords);
    return result;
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
    PyObject* self = type->tp_new(type, no_arguments, nullptr);
    Py_DECREF(no_arguments);
    if (self == nullptr) return nullptr;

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

}  // namespace zk
