// names.cpp: interned names, default values, and the lookup of a module-level name as a function body
// makes it (module namespace, then builtins).
#include "internal.h"

namespace zk {

PyObject* Name::ptr() const {
    if (object_ == nullptr) {
        object_ = PyUnicode_InternFromString(text_);
        if (object_ == nullptr) throw py::error_already_set();
    }
    return object_;
}

py::object Value::make() const {
    switch (tag) {
    case Tag::none: return py::none();
    case Tag::boolean: return py::bool_(boolean);
    case Tag::integer: return steal(PyLong_FromLongLong(integer));
    case Tag::real: return steal(PyFloat_FromDouble(real));
    case Tag::text: return steal(PyUnicode_FromString(text));
    }
    return py::none();
}

const Name n_builtins("__builtins__");
const Name n_name_attr("name");

PyObject* lookup_global(PyObject* globals, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(globals, name);
    if (value != nullptr) return Py_NewRef(value);
    if (PyErr_Occurred()) return nullptr;
    // Then the namespace's builtins, as a function body does.
    PyObject* found = PyDict_GetItemWithError(globals, n_builtins.ptr());
    if (found == nullptr && PyErr_Occurred()) return nullptr;
    if (found != nullptr) {
        // Held: a mapping's __getitem__ may drop the namespace's last reference to it.
        auto builtins = borrowed(PyModule_Check(found) ? PyModule_GetDict(found) : found);
        if (PyDict_Check(builtins.ptr())) {
            value = Py_XNewRef(PyDict_GetItemWithError(builtins.ptr(), name));
        } else {
            value = PyObject_GetItem(builtins.ptr(), name);
        }
        if (value != nullptr) return value;
        if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
        PyErr_Clear();
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    PyObject* error = take_error();
    if (error != nullptr && PyObject_SetAttr(error, n_name_attr.ptr(), name) < 0) PyErr_Clear();
    restore_error(error);
    return nullptr;
}

}  // namespace zk
