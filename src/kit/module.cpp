// module.cpp: the create and exec steps of a module, and the module body's builder.
#include "internal.h"

#include <mutex>
#include <string>

namespace zk {

namespace {

// Each extension module links its own copy of the kit and defines exactly one
// module, so the record can be found without going through the definition.
ModuleRecord* the_record = nullptr;

PyObject* create_module(PyObject* spec, PyModuleDef*) {
    ModuleRecord& rec = *the_record;
    // The module lives in the main interpreter only, and every other one is refused, whether or not the main one
    // has imported it yet. Its state is process-wide and made of that interpreter's objects: the module object
    // returned below, interned names, kept lookups and type version tags, compiled patterns, the fast-path
    // switch. Letting whichever interpreter imports first own it would hand all of that to an interpreter that
    // may be destroyed while the process goes on, and the main one could then never import the module again;
    // letting a later interpreter take it over would mix objects of two interpreters in one set of caches.
    // Refused here, a second interpreter runs nothing of the module and keeps nothing of it.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (rec.module != nullptr) return Py_NewRef(rec.module);

    try {
        py::object spec_obj = borrowed(spec);
        py::object module = steal(PyModule_NewObject(spec_obj.attr("name").ptr()));
        static const char* const copied[][2] = {
            {"loader", "__loader__"}, {"origin", "__file__"}, {"parent", "__package__"}};
        for (const auto& [from, to] : copied) {
            PyObject* value = nullptr;
            if (get_optional_attr(spec, py::str(from).ptr(), &value) < 0) throw py::error_already_set();
            if (value == nullptr) continue;
            auto owned = py::reinterpret_steal<py::object>(value);
            module.attr(to) = owned;
        }
        PyObject* locations = nullptr;
        if (get_optional_attr(spec, py::str("submodule_search_locations").ptr(), &locations) < 0)
            throw py::error_already_set();
        if (locations != nullptr) {
            auto owned = py::reinterpret_steal<py::object>(locations);
            if (!owned.is_none()) module.attr("__path__") = owned;
        }
        return module.release().ptr();
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

int exec_module(PyObject* module) {
    ModuleRecord& rec = *the_record;
    if (rec.module != nullptr) {
        if (rec.module == module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.", rec.short_name);
        return -1;
    }
    rec.module = Py_NewRef(module);
    try {
        join_fast_paths_switch();
        auto mod = py::reinterpret_borrow<py::module_>(module);
        mod.attr("__builtins__") = py::module_::import("builtins");
        py::dict sys_modules = py::module_::import("sys").attr("modules");
        if (!sys_modules.contains(rec.full_name)) sys_modules[rec.full_name] = mod;
        ModuleBuilder builder(mod);
        rec.body(builder);
        return 0;
    } catch (...) {
        translate_exception();
        Py_CLEAR(rec.module);
        return -1;
    }
}

}  // namespace

PyObject* module_init(ModuleRecord& rec) {
    // Called again on every import of the same file, in any interpreter: the definition is made once. From 3.12
    // an isolated interpreter runs under a lock of its own and asks for it before the interpreter turns it away,
    // possibly while the main one does: each must find the definition complete.
    static std::once_flag made;
    std::call_once(made, [&rec] {
        the_record = &rec;
        int i = 0;
        rec.slots[i++] = {Py_mod_create, reinterpret_cast<void*>(create_module)};
        rec.slots[i++] = {Py_mod_exec, reinterpret_cast<void*>(exec_module)};
#if PY_VERSION_HEX >= 0x030C0000
        rec.slots[i++] = {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED};
#endif
        rec.slots[i] = {0, nullptr};
        rec.def = {PyModuleDef_HEAD_INIT, rec.short_name, nullptr, 0, nullptr, rec.slots, nullptr, nullptr, nullptr};
        PyModuleDef_Init(&rec.def);   // numbers the definition; later calls only read it
    });
    return PyModuleDef_Init(&rec.def);
}

// ---------------------------------------------------------------------------
// The module body's builder

ModuleBuilder::ModuleBuilder(py::module_ module)
    : module_(std::move(module)), ns_(py::reinterpret_borrow<py::dict>(PyModule_GetDict(module_.ptr()))) {}

namespace {
/// What an import statement calls: `__import__` from the namespace's builtins.
py::object import_(const py::dict& ns, const char* name, py::object fromlist, int level) {
    py::object importer = steal(lookup_global(ns.ptr(), py::str("__import__").ptr()));
    return importer(py::str(name), ns, py::none(), fromlist, level);
}
}  // namespace

void ModuleBuilder::import_module(const char* name, const char* as) {
    if (as != nullptr) {
        import_(ns_, name, py::none(), 0);
        ns_[as] = py::module_::import("sys").attr("modules")[py::str(name)];
        return;
    }
    // `import a.b` binds the top-level package `a`.
    py::object top = import_(ns_, name, py::none(), 0);
    std::string bound(name);
    ns_[py::str(bound.substr(0, bound.find('.')))] = top;
}

void ModuleBuilder::from_import(const char* module, std::initializer_list<const char*> names, int level) {
    py::list fromlist;
    for (const char* n : names) fromlist.append(py::str(n));
    py::object source = import_(ns_, module, fromlist, level);
    for (const char* n : names) {
        PyObject* value = nullptr;
        if (get_optional_attr(source.ptr(), py::str(n).ptr(), &value) < 0) throw py::error_already_set();
        if (value == nullptr) {
            // As a from-import does: fall back on an already imported submodule.
            py::object pkgname = source.attr("__name__");
            py::str fullname(py::str("{}.{}").format(pkgname, n));
            py::dict sys_modules = py::module_::import("sys").attr("modules");
            if (sys_modules.contains(fullname)) {
                ns_[n] = sys_modules[fullname];
                continue;
            }
            py::object path = py::getattr(source, "__file__", py::none());
            py::object where = path.is_none() ? py::object(py::str("unknown location")) : path;
            py::str message(py::str("cannot import name {!r} from {!r} ({})").format(n, pkgname, where));
            PyErr_SetImportError(message.ptr(), pkgname.ptr(), path.ptr());
            throw py::error_already_set();
        }
        ns_[n] = owned(value);
    }
}

void ModuleBuilder::set(const char* name, py::handle value) { ns_[name] = value; }

py::object ModuleBuilder::get(const char* name) const {
    PyObject* value = PyDict_GetItemWithError(ns_.ptr(), py::str(name).ptr());
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return borrowed(value);
}

void ModuleBuilder::alias(const char* alias, const char* name) { ns_[alias] = get(name); }

py::object ModuleBuilder::add_class(const ClassDef& def) {
    py::list bases;
    for (const char* b : def.bases) bases.append(get(b));
    py::object meta = def.metaclass ? get(def.metaclass) : py::object();
    py::object cls = build_class(def, py::tuple(bases), meta, ns_);
    ns_[def.name] = cls;
    return cls;
}

py::object ModuleBuilder::add_function(const Fn& fn) {
    py::object f = make_function(fn, py::str(fn.name), ns_, ns_["__name__"]);
    ns_[fn.name] = f;
    return f;
}

// ---------------------------------------------------------------------------

WarningsSilenced::WarningsSilenced() {
    py::module_ warnings = py::module_::import("warnings");
    manager_ = warnings.attr("catch_warnings")();
    manager_.attr("__enter__")();
    try {
        warnings.attr("simplefilter")("ignore");
    } catch (...) {
        manager_.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
}

WarningsSilenced::~WarningsSilenced() {
    PyObject* pending = take_error();
    PyObject* r = PyObject_CallMethod(manager_.ptr(), "__exit__", "OOO", Py_None, Py_None, Py_None);
    if (r == nullptr) PyErr_WriteUnraisable(manager_.ptr());
    Py_XDECREF(r);
    restore_error(pending);
}

}  // namespace zk
