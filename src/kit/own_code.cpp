// own_code.cpp: the check a module makes before it runs its own code in place of an object's members.
#include "internal.h"

namespace zk {

namespace {

// Metaclass instances are refused because the type must be exactly type; a class that defines or
// inherits __new__, __getattribute__, __getattr__, __setattr__ or __del__ fails the slot tests. An
// overridden __init__ is not looked at.
bool plain_class(PyObject* cls) {
    if (Py_TYPE(cls) != &PyType_Type) return false;
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    return type->tp_new == PyBaseObject_Type.tp_new && type->tp_alloc == PyType_GenericAlloc &&
           type->tp_getattro == PyObject_GenericGetAttr && type->tp_setattro == PyObject_GenericSetAttr &&
           type->tp_finalize == nullptr && type->tp_del == nullptr;
}

// Identity of the globals dict ties the function to this module, so one patched in from elsewhere
// fails. The name comes from the code object, since __name__ can be reassigned; a lambda gives
// "<lambda>".
bool library_function(PyObject* module, PyObject* function, const char* name) {
    if (!PyModule_Check(module) || function == nullptr || !PyFunction_Check(function)) return false;
    if (PyFunction_GetGlobals(function) != PyModule_GetDict(module)) return false;
    auto code_name = owned(PyObject_GetAttrString(PyFunction_GetCode(function), "co_name"));
    if (!code_name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_Check(code_name.ptr()) && PyUnicode_CompareWithASCIIString(code_name.ptr(), name) == 0;
}

}  // namespace

// 1 when every check holds, 0 at the first mismatch, -1 when a listed member cannot be read.
int runs_own_code(py::handle obj, const OwnCode& own) {
    if (own.plain_class && !plain_class(obj.ptr())) return 0;
    for (const auto& [name, fn] : own.members) {
        py::object found = attr_or_null(obj, *name);
        if (!found) return -1;
        if (!made_from(found, *fn)) return 0;
    }
    for (const Name* name : own.absent) {
        if (attr_or_null(obj, *name)) return 0;
        // Here the failed lookup is the wanted outcome, so its error must not stay set.
        PyErr_Clear();
    }
    if (own.library_name != nullptr && !library_function(obj.ptr(), own.library_function.ptr(), own.library_name))
        return 0;
    return 1;
}

}  // namespace zk
