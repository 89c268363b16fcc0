// errors.cpp: the exception edge (C++ exceptions into Python errors and back), the error indicator,
// raising, and warnings.
#include "internal.h"

#include <new>
#include <stdexcept>

namespace zk {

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

void throw_current() { throw py::error_already_set(); }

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
