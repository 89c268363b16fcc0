// function.cpp: the native function type, its attributes (introspected and set like a `def`'s) and how a
// function object is made; calls.cpp binds and runs its calls.
#include "internal.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

namespace zk {

namespace {

PyTypeObject* the_type = nullptr;

FunctionObject* as_function(PyObject* self) { return reinterpret_cast<FunctionObject*>(self); }

// ---------------------------------------------------------------------------
// Type slots

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* f = as_function(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->dict);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->globals);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->classcell);
    return 0;
}

int function_clear(PyObject* self) {
    FunctionObject* f = as_function(self);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->classcell);
    return 0;
}

void function_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weaklist) PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(as_function(self)->name);
    Py_CLEAR(as_function(self)->qualname);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

PyObject* function_reduce(PyObject* self, PyObject*) { return Py_NewRef(as_function(self)->qualname); }

// ---------------------------------------------------------------------------
// Attributes

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_function(self)->name); }
int set_name(PyObject* self, PyObject* value, void*) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    Py_XSETREF(as_function(self)->name, Py_NewRef(value));
    return 0;
}

PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_function(self)->qualname); }
int set_qualname(PyObject* self, PyObject* value, void*) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
        return -1;
    }
    Py_XSETREF(as_function(self)->qualname, Py_NewRef(value));
    return 0;
}

PyObject* or_none(PyObject* o) { return Py_NewRef(o ? o : Py_None); }

PyObject* get_module(PyObject* self, void*) { return or_none(as_function(self)->module); }
int set_module(PyObject* self, PyObject* value, void*) {
    Py_XSETREF(as_function(self)->module, Py_XNewRef(value));
    return 0;
}

PyObject* get_doc(PyObject* self, void*) { return or_none(as_function(self)->doc); }
int set_doc(PyObject* self, PyObject* value, void*) {
    Py_XSETREF(as_function(self)->doc, Py_XNewRef(value));
    return 0;
}

PyObject* get_globals(PyObject* self, void*) { return or_none(as_function(self)->globals); }

PyObject* get_defaults(PyObject* self, void*) { return or_none(as_function(self)->defaults); }
int set_defaults(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_XSETREF(as_function(self)->defaults, Py_XNewRef(value));
    return 0;
}

PyObject* get_kwdefaults(PyObject* self, void*) { return or_none(as_function(self)->kwdefaults); }
int set_kwdefaults(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_function(self)->kwdefaults, Py_XNewRef(value));
    return 0;
}

PyObject* get_annotations(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    if (f->annotations == nullptr) {
        PyObject* d = PyDict_New();
        if (d == nullptr) return nullptr;
        auto put = [&](const char* key, const char* text) {
            PyObject* v = PyUnicode_FromString(text);
            if (v == nullptr) return false;
            int rc = PyDict_SetItemString(d, key, v);
            Py_DECREF(v);
            return rc == 0;
        };
        for (const Param& p : f->fn->params) {
            if (p.annotation && !put(p.name, p.annotation)) {
                Py_DECREF(d);
                return nullptr;
            }
        }
        if (f->fn->returns && !put("return", f->fn->returns)) {
            Py_DECREF(d);
            return nullptr;
        }
        // Filling it allocates: a collection may have run code that read the annotations meanwhile.
        if (f->annotations == nullptr) f->annotations = d;
        else Py_DECREF(d);
    }
    return Py_NewRef(f->annotations);
}
int set_annotations(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    // Deleting (or setting None) lets the next read start from an empty dict,
    // as for a `def`; the declared texts are not brought back.
    if (value == nullptr) {
        value = PyDict_New();
        if (value == nullptr) return -1;
        Py_XSETREF(as_function(self)->annotations, value);
        return 0;
    }
    Py_XSETREF(as_function(self)->annotations, Py_NewRef(value));
    return 0;
}

/// inspect.Signature built from the declaration and the current defaults and
/// annotations. Absent when `__wrapped__` is set, so that inspect.unwrap goes on
/// to the wrapped function, as it does for a `def` carrying `__wrapped__`.
PyObject* own_signature(PyObject* self, bool with_annotations);

const Name n_signature("__signature__");
const Name n_wrapped("__wrapped__");

PyObject* get_signature(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    if (f->dict) {
        // An assigned signature wins, as it does on a `def`.
        PyObject* assigned = dict_item(f->dict, n_signature.ptr());
        if (assigned != nullptr) return assigned;
        if (PyErr_Occurred()) return nullptr;
        // Read again and held: the lookup, and this test, compare keys, whose __eq__ may replace the dict.
        auto dict = borrowed(f->dict);
        int has = dict ? PyDict_Contains(dict.ptr(), n_wrapped.ptr()) : 0;
        if (has < 0) return nullptr;
        if (has) {
            PyErr_SetString(PyExc_AttributeError, "__signature__");
            return nullptr;
        }
    }
    return own_signature(self, true);
}

/// The text form of the function's own signature, without annotations: what
/// inspect falls back on when it is told not to follow `__wrapped__`.
PyObject* get_text_signature(PyObject* self, void*) {
    PyObject* sig = own_signature(self, false);
    if (sig == nullptr) return nullptr;
    PyObject* text = PyObject_Str(sig);
    Py_DECREF(sig);
    return text;
}

PyObject* own_signature(PyObject* self, bool with_annotations) {
    FunctionObject* f = as_function(self);
    try {
        const Layout& L = f->fn->layout();
        py::module_ inspect = py::module_::import("inspect");
        py::object Parameter = inspect.attr("Parameter");
        py::object empty = Parameter.attr("empty");
        py::object annotations = steal(get_annotations(self, nullptr));
        py::tuple defaults = f->defaults ? py::reinterpret_borrow<py::tuple>(f->defaults) : py::tuple();
        Py_ssize_t first_default = L.positional - static_cast<Py_ssize_t>(defaults.size());
        static const char* const kind_names[] = {"POSITIONAL_ONLY", "POSITIONAL_OR_KEYWORD", "VAR_POSITIONAL",
                                                 "KEYWORD_ONLY", "VAR_KEYWORD"};
        py::list params;
        Py_ssize_t i = 0;
        for (const Param& p : f->fn->params) {
            py::handle name = L.names[static_cast<std::size_t>(i)];
            py::object dflt = empty;
            if (i < L.positional && i >= first_default) {
                dflt = defaults[static_cast<std::size_t>(i - first_default)];
            } else if (p.kind == Kind::keyword_only && f->kwdefaults) {
                PyObject* d = dict_item(f->kwdefaults, name.ptr());
                if (d) dflt = owned(d);
                else if (PyErr_Occurred()) throw py::error_already_set();
            }
            py::object ann = with_annotations ? annotations.attr("get")(name, empty) : empty;
            params.append(Parameter(name, Parameter.attr(kind_names[static_cast<int>(p.kind)]),
                                    py::arg("default") = dflt, py::arg("annotation") = ann));
            ++i;
        }
        py::object ret = with_annotations ? annotations.attr("get")("return", empty) : empty;
        return inspect.attr("Signature")(params, py::arg("return_annotation") = ret).release().ptr();
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

int set_signature(PyObject* self, PyObject* value, void*) {
    FunctionObject* f = as_function(self);
    if (f->dict == nullptr) {
        PyObject* made = PyDict_New();
        if (made == nullptr) return -1;
        // Making it may start a collection, whose code may have given the function a dict meanwhile.
        if (f->dict == nullptr) f->dict = made;
        else Py_DECREF(made);
    }
    auto dict = borrowed(f->dict);   // held while its keys compare
    if (value != nullptr) return PyDict_SetItem(dict.ptr(), n_signature.ptr(), value);
    if (PyDict_DelItem(dict.ptr(), n_signature.ptr()) == 0) return 0;
    if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_AttributeError, "__signature__");
    }
    return -1;
}

int set_globals(PyObject*, PyObject*, void*) {
    PyErr_SetString(PyExc_AttributeError, "readonly attribute");
    return -1;
}

#if PY_VERSION_HEX >= 0x030E0000
// Annotations are held as texts, as under `from __future__ import annotations`,
// where a def's __annotate__ is None and __annotations__ holds the texts.
PyObject* get_annotate(PyObject*, void*) { Py_RETURN_NONE; }
#endif

PyGetSetDef function_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__globals__", get_globals, set_globals, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
#if PY_VERSION_HEX >= 0x030E0000
    {"__annotate__", get_annotate, nullptr, nullptr, nullptr},
#endif
    {"__signature__", get_signature, set_signature, nullptr, nullptr},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef function_members[] = {
    {"__vectorcalloffset__", ZK_T_PYSSIZET, offsetof(FunctionObject, vectorcall), ZK_READONLY, nullptr},
    {"__dictoffset__", ZK_T_PYSSIZET, offsetof(FunctionObject, dict), ZK_READONLY, nullptr},
    {"__weaklistoffset__", ZK_T_PYSSIZET, offsetof(FunctionObject, weaklist), ZK_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// No Py_tp_doc here: PyType_FromSpec would store it as the type's __doc__,
// hiding the per-function __doc__ getset above.
PyType_Slot function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
    {Py_tp_descr_get, reinterpret_cast<void*>(function_descr_get)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_getset, function_getset},
    {Py_tp_members, function_members},
    {Py_tp_methods, function_methods},
    {0, nullptr},
};

PyType_Spec function_spec = {
    "zelvan.function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    function_slots,
};

}  // namespace

py::object returns_none(Call&) { return py::none(); }

py::object raises_not_implemented(Call&) {
    PyErr_SetNone(PyExc_NotImplementedError);
    return {};
}

bool made_from(py::handle callable, const Fn& fn) {
    PyObject* f = callable.ptr();
    if (f != nullptr && PyMethod_Check(f)) f = PyMethod_GET_FUNCTION(f);
    return f != nullptr && Py_TYPE(f) == the_type && as_function(f)->fn == &fn;
}

PyTypeObject* function_type() {
    if (the_type == nullptr) {
        PyObject* t = PyType_FromSpec(&function_spec);
        if (t == nullptr) throw py::error_already_set();
        the_type = reinterpret_cast<PyTypeObject*>(t);   // kept for the life of the process
    }
    return the_type;
}

py::object make_function(const Fn& fn, py::str qualname, py::dict globals, py::object module, py::handle classcell) {
    (void)fn.layout();   // refuses a malformed parameter list before anything is made
    if (fn.body == nullptr) throw std::logic_error(std::string("no body for ") + fn.name);

    // Defaults are evaluated once, here, as a `def` evaluates them.
    py::list pos_defaults;
    py::dict kw_defaults;
    for (const Param& p : fn.params) {
        if (!p.has_default) continue;
        if (p.kind == Kind::keyword_only) {
            // keys interned, as a def's are: the binding finds them by identity
            auto key = py::reinterpret_steal<py::str>(PyUnicode_InternFromString(p.name));
            if (!key) throw py::error_already_set();
            kw_defaults[key] = p.default_value.make();
        } else {
            pos_defaults.append(p.default_value.make());
        }
    }

    // Each made (and its failure raised) before the next is asked for.
    py::object name = steal(PyUnicode_InternFromString(fn.name));
    py::object doc = fn.doc ? steal(PyUnicode_FromString(fn.doc)) : py::object();
    py::object defaults = pos_defaults.empty() ? py::object() : steal(PyList_AsTuple(pos_defaults.ptr()));

    PyTypeObject* tp = function_type();
    auto* f = PyObject_GC_New(FunctionObject, tp);
    if (f == nullptr) throw py::error_already_set();
    f->vectorcall = function_vectorcall;
    f->dict = nullptr;
    f->weaklist = nullptr;
    f->name = name.release().ptr();
    f->qualname = qualname.release().ptr();
    f->module = module.release().ptr();
    f->doc = doc.release().ptr();
    f->globals = globals.release().ptr();
    f->defaults = defaults.release().ptr();
    f->kwdefaults = kw_defaults.empty() ? nullptr : kw_defaults.release().ptr();
    f->annotations = nullptr;
    f->classcell = fn.uses_super && classcell ? Py_NewRef(classcell.ptr()) : nullptr;
    f->fn = &fn;
    PyObject_GC_Track(f);
    return owned(reinterpret_cast<PyObject*>(f));
}

}  // namespace zk
