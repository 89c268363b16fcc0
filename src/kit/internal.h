// internal.h: what the kit's own files share and module code never sees.
#pragma once

#include "kit.h"

#include <vector>

// Member types for the special offset members (__dictoffset__ and kin):
// Python.h has them from 3.12 on, structmember.h before.
#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#define ZK_T_PYSSIZET T_PYSSIZET
#define ZK_READONLY READONLY
#else
#define ZK_T_PYSSIZET Py_T_PYSSIZET
#define ZK_READONLY Py_READONLY
#endif

namespace zk {

/// The shape of a parameter list, derived once from its declaration.
struct Layout {
    std::vector<PyObject*> names;   // interned, one per parameter, kept forever
    Py_ssize_t posonly = 0;         // positional-only parameters
    Py_ssize_t positional = 0;      // all positional parameters (posonly included)
    Py_ssize_t kwonly = 0;          // keyword-only parameters
    Py_ssize_t var_positional = -1; // slot of *args, or -1
    Py_ssize_t var_keyword = -1;    // slot of **kwargs, or -1
    Py_ssize_t total = 0;           // number of slots
    // True when a call with exactly `positional` positional arguments and no
    // keywords can hand the caller's array straight to the body.
    bool plain = false;
};

/// A native function object: see function.cpp.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* weaklist;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* globals;
    PyObject* defaults;     // tuple or null
    PyObject* kwdefaults;   // dict or null
    PyObject* annotations;  // dict, made on first read
    PyObject* classcell;    // cell for zero-argument super(), or null
    const Fn* fn;
};


/// The candidate (a list of str) closest to `name` by the interpreter's rules
/// for "Did you mean ...?", as a new reference; null when none is close
/// enough (or with an error set when comparing failed).
PyObject* closest_name(PyObject* name, PyObject* candidates);

/// A name as a function body finds it: in `globals`, then in its builtins.
/// A new reference, or null with NameError (or another error) set.
PyObject* lookup_global(PyObject* globals, PyObject* name);

/// getattr(obj, name, <absent>): 1 and a new reference when found, 0 and null
/// when the attribute is missing, -1 with an error set on any other failure.
int get_optional_attr(PyObject* obj, PyObject* name, PyObject** result);

}  // namespace zk
