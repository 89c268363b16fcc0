// evaluation.cpp: the shared steps of element evaluation (records, unpacking, module class tests).
#include "evaluation.h"

namespace zp {

using namespace zk;

namespace {

const Name n_ui_name("_ui_name");
const Name n_UserError("UserError");
const Name n_logger("logger");
const Name n_empty("");
// Keys of the evaluator, callback-exception and evaluated-element records.
const Name k_origin("origin");
const Name k_message("message");
const Name k_label("label");
const Name k_parametrization_path("parametrization_path");
const Name k_parametrization("parametrization");
const Name k_callback_exceptions("callback_exceptions");

}  // namespace

const Keywords entity_keywords{"entity_id", "entity_name", "workspace_id"};

int is_instance(const Call& c, py::handle obj, const Name& class_name) {
    return instance_of(obj, c.global(class_name));
}

int is_instance(const Call& c, py::handle obj, std::initializer_list<std::reference_wrapper<const Name>> class_names) {
    for (const Name& class_name : class_names) {
        int found = is_instance(c, obj, class_name);
        if (found != 0) return found;
    }
    return 0;
}

bool unpack_pair(py::handle pair, py::object& first, py::object& second) {
    if (PyTuple_CheckExact(pair.ptr()) && PyTuple_GET_SIZE(pair.ptr()) == 2) {
        first = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair.ptr(), 0));
        second = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair.ptr(), 1));
        return true;
    }
    auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(pair.ptr()));
    if (!it) {
        // The interpreter's wording for a value that is neither iterable nor a sequence.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(pair.ptr())->tp_iter == nullptr &&
            !PySequence_Check(pair.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(pair.ptr())->tp_name);
        }
        return false;
    }
    py::object items[2];
    for (int i = 0; i < 2; ++i) {
        items[i] = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()));
        if (!items[i]) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            return false;
        }
    }
    auto extra = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()));
    if (extra) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        return false;
    }
    if (PyErr_Occurred()) return false;
    first = std::move(items[0]);
    second = std::move(items[1]);
    return true;
}

bool take_outcome(py::handle outcome, py::object& value, py::handle records) {
    py::object record;
    if (!unpack_pair(outcome, value, record)) return false;
    int failed = PyObject_IsTrue(record.ptr());
    return failed == 0 || (failed > 0 && PyList_Append(records.ptr(), record.ptr()) == 0);
}

py::object evaluator_record(const Call& c, py::handle origin, py::handle exc) {
    Handling handling(exc);
    py::object message = py::none();
    int is_user_error = is_instance(c, exc, n_UserError);
    if (is_user_error < 0) return {};
    if (is_user_error) message = py::reinterpret_steal<py::object>(PyObject_Str(exc.ptr()));
    if (!message) return {};
    py::dict record;
    record[k_origin.handle()] = origin;
    record[k_message.handle()] = message;
    log_exception(c.global(n_logger), n_empty.handle(), exc);
    return record;
}

py::object callback_exception_records(py::handle element, py::handle name, py::handle records) {
    py::list reported;
    for (py::handle record : records) {
        py::object label = attr_or_null(element, n_ui_name);
        if (!label) return {};
        py::object message = item_or_null(record, k_message);
        if (!message) return {};
        py::dict entry;
        entry[k_label.handle()] = label;
        entry[k_parametrization_path.handle()] = name;
        entry[k_message.handle()] = message;
        reported.append(entry);
    }
    return reported;
}

py::object evaluated_element(py::handle entity, py::handle reported) {
    py::dict evaluated;
    evaluated[k_parametrization.handle()] = entity;
    evaluated[k_callback_exceptions.handle()] = reported;
    return evaluated;
}

}  // namespace zp
