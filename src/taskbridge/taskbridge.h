// taskbridge.h: the classes and functions of zelvan.external.taskbridge, and
// the small helpers their files share.
#pragma once

#include "kit.h"

namespace ztb {

namespace py = pybind11;

namespace classes {

extern const zk::ClassDef private_JobContent;
extern const zk::ClassDef private_StreamedDict;
extern const zk::ClassDef TaskBridge;
extern const zk::ClassDef OAuth2Integration;

}  // namespace classes

/// The members of TaskBridge that live in the file of their family; the class
/// table in job_runner.cpp lists them in the order the class defines them.
namespace members {

extern const zk::Fn job_content;
extern const zk::Fn generate_job_content;
extern const zk::Fn write_job_content;
extern const zk::Fn get_job_content;
extern const zk::Fn upload_job_content;
extern const zk::Fn write_file_content_to_file;
extern const zk::Fn get_result_content;
extern const zk::Fn get_result;

}  // namespace members

namespace functions {

extern const zk::Fn get_file_body;
extern const zk::Fn get_dseries_file_body;

}  // namespace functions

/// `with manager as value: return body(value)`. The context is entered and
/// left through the manager's type, as the statement does; an exception of the
/// body (a null result with the error set, or a C++ throw) is handed to
/// `__exit__`, which may suppress it (the result is then None). Null with the
/// error set when the block fails.
template <class Body>
py::object with_block(py::handle manager, Body&& body) {
    using namespace zk;
    // Held: the lookups run Python code, which may give the manager another class.
    auto type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(manager.ptr())));
    py::object enter = attr_or_null(type, "__enter__"_n);
    if (!enter) return {};
    py::object exit = attr_or_null(type, "__exit__"_n);
    if (!exit) return {};
    py::object value = call_or_null(enter, {manager});
    if (!value) return {};

    py::object result;
    try {
        result = body(py::handle(value));
    } catch (...) {
        translate_exception();
        result = py::object();
    }
    py::handle none(Py_None);
    if (result) return call_or_null(exit, {manager, none, none, none}) ? result : py::object();
    if (!PyErr_Occurred()) {
        // A body that fails must leave its error set; one that does not is reported, not trusted.
        PyErr_SetString(PyExc_SystemError, "a with-block body failed without setting an exception");
    }

    auto error = py::reinterpret_steal<py::object>(take_error());
    py::object suppressed;
    {
        Handling handling(error);
        auto traceback = py::reinterpret_steal<py::object>(PyException_GetTraceback(error.ptr()));
        suppressed = call_or_null(exit, {manager, py::handle(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr()))),
                                         error, traceback ? py::handle(traceback) : none});
    }
    if (!suppressed) return {};
    int truth = PyObject_IsTrue(suppressed.ptr());
    if (truth < 0) return {};
    if (truth) return py::none();
    restore_error(error.release().ptr());
    return {};
}

}  // namespace ztb
