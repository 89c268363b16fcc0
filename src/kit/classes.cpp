// classes.cpp: the class builder (what a `class` statement does) and its member tables.
#include "internal.h"

namespace zk {

namespace {

Name n_mro_entries("__mro_entries__");
Name n_prepare("__prepare__");
Name n_module("__module__");
Name n_qualname("__qualname__");
Name n_doc("__doc__");
Name n_classcell("__classcell__");
Name n_orig_bases("__orig_bases__");
Name n_name("__name__");
#if PY_VERSION_HEX >= 0x030D0000
Name n_firstlineno("__firstlineno__");
Name n_static_attributes("__static_attributes__");
#endif

/// PEP 560: a base that is not a class may stand for others.
py::tuple resolve_bases(const py::tuple& bases, bool& changed) {
    changed = false;
    py::list resolved;
    for (py::handle base : bases) {
        if (PyType_Check(base.ptr())) {
            resolved.append(base);
            continue;
        }
        PyObject* meth = nullptr;
        if (get_optional_attr(base.ptr(), n_mro_entries.ptr(), &meth) < 0) throw py::error_already_set();
        if (meth == nullptr) {
            resolved.append(base);
            continue;
        }
        auto method = owned(meth);
        py::object entries = steal(PyObject_CallOneArg(method.ptr(), bases.ptr()));
        if (!PyTuple_Check(entries.ptr())) throw py::type_error("__mro_entries__ must return a tuple");
        for (py::handle e : entries) resolved.append(e);
        changed = true;
    }
    return changed ? py::tuple(resolved) : bases;
}

/// The most derived metaclass of `meta` and the metaclasses of `bases`.
py::object most_derived_metaclass(py::object meta, const py::tuple& bases) {
    PyTypeObject* winner = reinterpret_cast<PyTypeObject*>(meta.ptr());
    for (py::handle base : bases) {
        PyTypeObject* candidate = Py_TYPE(base.ptr());
        if (PyType_IsSubtype(winner, candidate)) continue;
        if (PyType_IsSubtype(candidate, winner)) {
            winner = candidate;
            continue;
        }
        throw py::type_error(
            "metaclass conflict: the metaclass of a derived class must be a (non-strict) subclass of the "
            "metaclasses of all its bases");
    }
    return borrowed(reinterpret_cast<PyObject*>(winner));
}

py::object apply_decorator(const Deco& deco, Scope& scope, py::object fn) {
    switch (deco.kind) {
    case Deco::Kind::staticmethod:
        return steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyStaticMethod_Type), fn.ptr()));
    case Deco::Kind::classmethod:
        return steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyClassMethod_Type), fn.ptr()));
    case Deco::Kind::property:
        return steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyProperty_Type), fn.ptr()));
    case Deco::Kind::abstractmethod: return py::module_::import("abc").attr("abstractmethod")(fn);
    case Deco::Kind::custom: return deco.apply(scope, std::move(fn));
    }
    return fn;
}

/// `f(*args, **kwds)` as the class statement makes its calls: a vectorcall,
/// without a keywords dict when there are none (some callables, `int` among
/// them, word their argument errors differently when given one).
PyObject* call_with_keywords(PyObject* f, std::initializer_list<PyObject*> args, const py::dict& kwds) {
    return PyObject_VectorcallDict(f, args.begin(), args.size(), kwds.empty() ? nullptr : kwds.ptr());
}

void set_item(const py::object& ns, py::handle key, py::handle value) {
    // Always through the mapping's own __setitem__: enum's namespace and any
    // custom __prepare__ mapping depend on seeing every assignment.
    if (PyObject_SetItem(ns.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

}  // namespace

Member method(const Fn& fn, std::initializer_list<Deco> decos) {
    // Only the address is taken here: the declaration may live in another
    // file whose statics are not initialised yet. Its name is read at build time.
    Member m{Member::Kind::function};
    m.fn = &fn;
    m.decos.assign(decos.begin(), decos.end());
    return m;
}

Member attr(const char* name, Value value) {
    Member m{Member::Kind::value};
    m.name = name;
    m.value = value;
    return m;
}

Member attr(const char* name, py::object (*compute)(Scope&)) {
    Member m{Member::Kind::computed};
    m.name = name;
    m.compute = compute;
    return m;
}

Member statement(void (*run)(Scope&)) {
    Member m{Member::Kind::statement};
    m.statement = run;
    return m;
}

py::object Scope::global(const char* name) const {
    return steal(lookup_global(module_ns_.ptr(), py::str(name).ptr()));
}

py::object Scope::local(const char* name) const { return steal(PyObject_GetItem(ns_.ptr(), py::str(name).ptr())); }

void Scope::set_local(const char* name, py::handle value) const { set_item(ns_, py::str(name), value); }

py::object build_class(const ClassDef& def, py::tuple orig_bases, py::object metaclass, py::dict module_ns,
                       py::dict kwds) {
    bool bases_changed = false;
    py::tuple bases = resolve_bases(orig_bases, bases_changed);

    // The metaclass: the explicit one, else that of the first base, else type;
    // when it is a class, the most derived one of it and the bases'.
    py::object meta = metaclass;
    bool meta_is_class = true;
    if (!meta) {
        meta = bases.empty() ? borrowed(reinterpret_cast<PyObject*>(&PyType_Type))
                             : borrowed(reinterpret_cast<PyObject*>(Py_TYPE(bases[0].ptr())));
    } else {
        meta_is_class = PyType_Check(meta.ptr());
    }
    if (meta_is_class) meta = most_derived_metaclass(meta, bases);

    py::str name(def.name);
    py::object ns;
    PyObject* prepare = nullptr;
    if (get_optional_attr(meta.ptr(), n_prepare.ptr(), &prepare) < 0) throw py::error_already_set();
    if (prepare != nullptr) {
        auto prep = owned(prepare);
        ns = steal(call_with_keywords(prep.ptr(), {name.ptr(), bases.ptr()}, kwds));
        if (!PyMapping_Check(ns.ptr())) {
            PyErr_Format(PyExc_TypeError, "%.200s.__prepare__() must return a mapping, not %.200s",
                         meta_is_class ? reinterpret_cast<PyTypeObject*>(meta.ptr())->tp_name : "<metaclass>",
                         Py_TYPE(ns.ptr())->tp_name);
            throw py::error_already_set();
        }
    } else {
        ns = py::dict();
    }

    py::object module_name = module_ns[n_name.handle()];
    set_item(ns, n_module, module_name);
    set_item(ns, n_qualname, name);
#if PY_VERSION_HEX >= 0x030D0000
    // From 3.13 a class body also records where it starts and, at its end,
    // the attributes its methods assign through `self`. A native class has no
    // source lines (it counts as starting on the first) and declares no such
    // assignments.
    set_item(ns, n_firstlineno, py::int_(1));
#endif
    if (def.doc) set_item(ns, n_doc, py::str(def.doc));

    // The cell that zero-argument super() reads; type.__new__ fills it. Like a
    // class body, the namespace holds it only when some method uses super().
    py::object cell = steal(PyCell_New(nullptr));
    bool uses_super = false;
    Scope scope(module_ns, ns);
    for (const Member& m : def.members) {
        switch (m.kind) {
        case Member::Kind::function: {
            py::str qualname(std::string(def.name) + "." + m.fn->name);
            py::object value = make_function(*m.fn, qualname, module_ns, module_name, cell);
            uses_super = uses_super || m.fn->uses_super;
            for (const Deco& d : m.decos) value = apply_decorator(d, scope, std::move(value));
            set_item(ns, py::str(m.fn->name), value);
            break;
        }
        case Member::Kind::value: set_item(ns, py::str(m.name), m.value.make()); break;
        case Member::Kind::computed: set_item(ns, py::str(m.name), m.compute(scope)); break;
        case Member::Kind::statement: m.statement(scope); break;
        }
    }
#if PY_VERSION_HEX >= 0x030D0000
    set_item(ns, n_static_attributes, py::tuple());
#endif
    if (uses_super) set_item(ns, n_classcell, cell);
    if (bases_changed) set_item(ns, n_orig_bases, orig_bases);

    py::object cls = steal(call_with_keywords(meta.ptr(), {name.ptr(), bases.ptr(), ns.ptr()}, kwds));
    if (uses_super && PyType_Check(cls.ptr()) && PyCell_GET(cell.ptr()) != cls.ptr()) {
        PyObject* seen = PyCell_GET(cell.ptr());
        if (seen == nullptr)
            PyErr_Format(PyExc_RuntimeError,
                         "__class__ not set defining %.200R as %.200R. Was __classcell__ propagated to type.__new__?",
                         name.ptr(), cls.ptr());
        else
            PyErr_Format(PyExc_TypeError, "__class__ set to %.200R defining %.200R as %.200R", seen, name.ptr(),
                         cls.ptr());
        throw py::error_already_set();
    }
    adopt_class_call(cls.ptr());
    return cls;
}

}  // namespace zk
