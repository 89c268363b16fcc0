// errors.cpp: the exception edge, raise and warn helpers, names and default values.
#include "internal.h"

#include <new>
#include <stdexcept>

namespace zk {

// ---------------------------------------------------------------------------
// Names and values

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

// ---------------------------------------------------------------------------
// The error indicator. The exception-object API arrived in 3.12; before it
// the (type, value, traceback) triple is the only way in and out.

PyObject* take_error() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    if (type == nullptr) return nullptr;
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
#endif
}

void restore_error(PyObject* exc) noexcept {
    if (exc == nullptr) return;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc);
#else
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc))), exc, PyException_GetTraceback(exc));
#endif
}

int get_optional_attr(PyObject* obj, PyObject* name, PyObject** result) {
#if PY_VERSION_HEX >= 0x030D0000
    return PyObject_GetOptionalAttr(obj, name, result);
#else
    *result = PyObject_GetAttr(obj, name);
    if (*result != nullptr) return 1;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
#endif
}

PyObject* dict_item(PyObject* dict, PyObject* key) {
    Py_INCREF(dict);
    PyObject* value = Py_XNewRef(PyDict_GetItemWithError(dict, key));
    Py_DECREF(dict);
    return value;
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

// ---------------------------------------------------------------------------
// Raising

py::object fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    return py::object();
}

namespace {

/// The exception that `raise type(arg)` raises, whatever `type` is (a class looked up at run time may have been
/// replaced by anything): the call's result when it is an exception, an instance of it when it is an exception
/// class, else the TypeError of a raise. A new reference, or null with the error set (the call's own, or that
/// TypeError).
PyObject* exception_to_raise(PyObject* type, PyObject* arg) {
    // Made explicitly: PyErr_SetObject would unpack a tuple into arguments.
    PyObject* exc = PyObject_CallOneArg(type, arg);
    if (exc == nullptr || PyExceptionInstance_Check(exc)) return exc;
    if (PyExceptionClass_Check(exc)) {
        PyObject* instance = PyObject_CallNoArgs(exc);
        if (instance != nullptr && !PyExceptionInstance_Check(instance)) {
            PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %R", exc,
                         Py_TYPE(instance));
            Py_CLEAR(instance);
        }
        Py_DECREF(exc);
        return instance;
    }
    Py_DECREF(exc);
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    return nullptr;
}

}  // namespace

py::object fail_with(PyObject* type, py::handle arg) {
    if (PyObject* exc = exception_to_raise(type, arg.ptr())) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
        Py_DECREF(exc);
    }
    return py::object();
}

py::object fail_from_none(PyObject* type, py::handle arg) {
    PyObject* context = take_error();
    PyObject* exc = exception_to_raise(type, arg.ptr());
    if (exc == nullptr) {
        // The failure raised while handling `context` carries it, as a raise would.
        PyObject* failure = take_error();
        PyObject* had = failure ? PyException_GetContext(failure) : nullptr;   // new reference
        if (failure != nullptr && context != nullptr && had == nullptr)
            PyException_SetContext(failure, context);   // steals
        else
            Py_XDECREF(context);
        Py_XDECREF(had);
        restore_error(failure);
        return py::object();
    }
    if (context != nullptr) PyException_SetContext(exc, context);   // steals
    PyException_SetCause(exc, nullptr);   // cause None, and __suppress_context__ set
    restore_error(exc);
    return py::object();
}

py::object fail_from_none(const Call& call, const Name& type, py::handle arg) {
    PyObject* context = take_error();
    PyObject* cls = cached_global(call.function()->globals, type);
    if (cls == nullptr) {
        PyObject* failure = take_error();
        PyException_SetContext(failure, context);   // steals
        restore_error(failure);
        return py::object();
    }
    restore_error(context);
    py::object result = fail_from_none(cls, arg);
    Py_DECREF(cls);
    return result;
}

bool error_matches(PyObject* type) { return PyErr_ExceptionMatches(type) != 0; }

py::object item_or_null(py::handle container, py::handle key) {
    return owned(PyObject_GetItem(container.ptr(), key.ptr()));
}

py::object attr_or_null(py::handle obj, const Name& name) {
    PyObject* value = nullptr;
    if (known_attr(obj.ptr(), name.ptr(), &value) == 0) value = PyObject_GetAttr(obj.ptr(), name.ptr());
    return owned(value);
}

bool store_item(py::handle container, py::handle key, py::handle value) {
    return PyObject_SetItem(container.ptr(), key.ptr(), value.ptr()) == 0;
}

bool store_attr(py::handle obj, const Name& name, py::handle value) {
    // A class that stores attributes generically: the interpreter's own store, without the steps before it that
    // a Name needs no more (checking and interning the name).
    if (fast_paths_on() && Py_TYPE(obj.ptr())->tp_setattro == PyObject_GenericSetAttr) {
        ++fast_path_counts.stores;
        return PyObject_GenericSetAttr(obj.ptr(), name.ptr(), value.ptr()) == 0;
    }
    return PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) == 0;
}

int contains(py::handle container, py::handle key) { return PySequence_Contains(container.ptr(), key.ptr()); }

int instance_of(py::handle obj, py::handle cls) { return fast_instance_of(obj.ptr(), cls.ptr()); }

py::object format_or_null(py::handle obj) {
    return owned(PyObject_Format(obj.ptr(), nullptr));
}

PyObject* Keywords::tuple() const {
    if (tuple_ == nullptr) {
        PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(names_.size()));
        if (t == nullptr) throw py::error_already_set();
        for (std::size_t i = 0; i < names_.size(); ++i) {
            PyObject* name = PyUnicode_InternFromString(names_[i]);
            if (name == nullptr) {
                Py_DECREF(t);
                throw py::error_already_set();
            }
            PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), name);
        }
        tuple_ = t;   // kept for the life of the process
    }
    return tuple_;
}

namespace {

// Enough for the widest call between a module's own members (an options constructor passing
// twenty-two arguments on to its base).
constexpr std::size_t kMostCallArguments = 32;

/// Lays `first` (may be null) and `args` out for a vectorcall, one free slot
/// in front so the callee may borrow it (PY_VECTORCALL_ARGUMENTS_OFFSET).
std::size_t lay_out(PyObject** stack, PyObject* first, std::initializer_list<py::handle> args) {
    if (args.size() + 2 > kMostCallArguments) throw std::length_error("too many arguments for one call");
    std::size_t n = 1;
    if (first != nullptr) stack[n++] = first;
    for (py::handle a : args) stack[n++] = a.ptr();
    return n - 1;
}

}  // namespace

bool unpack_pair(py::handle pair, py::object& first, py::object& second) {
    if (PyTuple_CheckExact(pair.ptr()) && PyTuple_GET_SIZE(pair.ptr()) == 2) {
        first = borrowed(PyTuple_GET_ITEM(pair.ptr(), 0));
        second = borrowed(PyTuple_GET_ITEM(pair.ptr(), 1));
        return true;
    }
    py::object items[2];
    if (!unpack(pair, items, 2)) return false;
    first = std::move(items[0]);
    second = std::move(items[1]);
    return true;
}

bool unpack(py::handle value, py::object* out, std::size_t count) {
    auto it = owned(PyObject_GetIter(value.ptr()));
    if (!it) {
        // The interpreter's wording for a value that is neither iterable nor a sequence.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value.ptr())->tp_iter == nullptr &&
            !PySequence_Check(value.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value.ptr())->tp_name);
        }
        return false;
    }
    std::vector<py::object> items(count);
    for (std::size_t i = 0; i < count; ++i) {
        items[i] = owned(PyIter_Next(it.ptr()));
        if (!items[i]) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", count, i);
            return false;
        }
    }
    auto extra = owned(PyIter_Next(it.ptr()));
    if (extra) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
        return false;
    }
    if (PyErr_Occurred()) return false;
    for (std::size_t i = 0; i < count; ++i) out[i] = std::move(items[i]);
    return true;
}

py::object call_or_null(py::handle f, std::initializer_list<py::handle> args, const Keywords* keywords) {
    PyObject* stack[kMostCallArguments];
    std::size_t n = lay_out(stack, nullptr, args);
    PyObject* names = keywords ? keywords->tuple() : nullptr;
    auto npos = static_cast<Py_ssize_t>(n - (keywords ? keywords->size() : 0));
    PyObject* callable = f.ptr();
    if (fast_paths_on()) {
        // A native function of this kit, bare or bound: its body directly.
        if (Py_TYPE(callable) == function_type()) {
            ++fast_path_counts.functions;
            return owned(
                call_native(reinterpret_cast<FunctionObject*>(callable), stack + 1, npos, names, true));
        }
        if (PyMethod_Check(callable) && Py_TYPE(PyMethod_GET_FUNCTION(callable)) == function_type()) {
            ++fast_path_counts.functions;
            stack[0] = PyMethod_GET_SELF(callable);
            return owned(call_native(
                reinterpret_cast<FunctionObject*>(PyMethod_GET_FUNCTION(callable)), stack, npos + 1, names, true));
        }
    }
    return owned(
        PyObject_Vectorcall(callable, stack + 1, static_cast<std::size_t>(npos) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                            names));
}

py::object call_method_or_null(py::handle obj, const Name& name, std::initializer_list<py::handle> args,
                               const Keywords* keywords) {
    PyObject* stack[kMostCallArguments];
    std::size_t n = lay_out(stack, obj.ptr(), args);
    PyObject* names = keywords ? keywords->tuple() : nullptr;
    auto npos = static_cast<Py_ssize_t>(n - (keywords ? keywords->size() : 0));
    NativeCall native = native_call(obj.ptr(), name.ptr());
    if (native.fn == nullptr)
        return owned(PyObject_VectorcallMethod(
            name.ptr(), stack + 1, static_cast<std::size_t>(npos) | PY_VECTORCALL_ARGUMENTS_OFFSET, names));
    if (native.first == nullptr)   // a staticmethod, or a function on a class: obj is not passed
        return owned(call_native(native.fn, stack + 2, npos - 1, names, true));
    // The method's own object, or the class a classmethod binds (held while it runs, as a bound method holds it).
    auto first = borrowed(native.first);
    stack[1] = first.ptr();
    return owned(call_native(native.fn, stack + 1, npos, names, true));
}

Method::Method(py::handle obj, const Name& name) {
    NativeCall native = native_call(obj.ptr(), name.ptr());
    if (native.fn != nullptr) {
        callable_ = borrowed(reinterpret_cast<PyObject*>(native.fn));
        first_ = borrowed(native.first);
        native_ = true;
    } else {
        callable_ = owned(PyObject_GetAttr(obj.ptr(), name.ptr()));
    }
}

bool Method::runs(const Fn& fn) const {
    return native_ && first_ && reinterpret_cast<FunctionObject*>(callable_.ptr())->fn == &fn;
}

bool runs_own(py::handle obj, const Name& name, const Fn& fn, py::object& first) noexcept {
    NativeCall native = native_call(obj.ptr(), name.ptr());
    if (native.fn == nullptr || native.fn->fn != &fn || native.first == nullptr) return false;
    first = borrowed(native.first);
    return true;
}

bool runs_own(py::handle obj, const Name& name, const Fn& fn) noexcept {
    NativeCall native = native_call(obj.ptr(), name.ptr());
    return native.fn != nullptr && native.fn->fn == &fn && native.first == nullptr;
}

py::object Method::call(std::initializer_list<py::handle> args, const Keywords* keywords) const {
    if (!native_) return call_or_null(callable_, args, keywords);
    PyObject* stack[kMostCallArguments];
    std::size_t n = lay_out(stack, first_.ptr(), args);
    PyObject* names = keywords ? keywords->tuple() : nullptr;
    auto npos = static_cast<Py_ssize_t>(n - (keywords ? keywords->size() : 0));
    return owned(
        call_native(reinterpret_cast<FunctionObject*>(callable_.ptr()), stack + 1, npos, names, true));
}

bool equals(py::handle a, py::handle b) {
    int eq = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    return eq != 0;
}

void throw_current() { throw py::error_already_set(); }

py::object KeyOrder::new_dict() const {
    if (model_ == nullptr) {
        auto model = owned(PyDict_New());
        if (!model) return {};
        for (const Name* name : names_)
            if (PyDict_SetItem(model.ptr(), name->ptr(), Py_None) < 0) return {};
        model_ = model.release().ptr();
    }
    return owned(PyDict_Copy(model_));
}

py::object steal(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return owned(result);
}

void warn(py::handle message) {
    PyObject* warnings = PyImport_ImportModule("warnings");
    if (warnings == nullptr) throw py::error_already_set();
    auto module = owned(warnings);
    module.attr("warn")(message);
}

void warn(const char* message) { warn(py::str(message)); }

bool warn_or_fail(const Call& c, py::handle message) {
    static const Name n_warnings("warnings");
    static const Name n_warn("warn");
    py::object warnings = c.global(n_warnings);
    py::object warn = attr_or_null(warnings, n_warn);
    return warn && call_or_null(warn, {message});
}

Handling::Handling(py::handle exc) : saved_(PyErr_GetHandledException()) { PyErr_SetHandledException(exc.ptr()); }

Handling::~Handling() {
    PyErr_SetHandledException(saved_);
    Py_XDECREF(saved_);
}

void log_exception(py::handle logger, py::handle message, py::handle error) {
    logger.attr("exception")(message, py::arg("exc_info") = error);
}

// The order matters: a Python error carried through C++ comes back as the very
// same exception object (cause, context, traceback and all); KeyboardInterrupt
// and SystemExit travel that way untouched.
void translate_exception() noexcept {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

}  // namespace zk
