// collector.cpp: see collector.h.
#include "collector.h"

namespace zk {

namespace {

/// A number, None, or an exact list already left out; with `text`, an exact str too.
bool plain(PyObject* item, bool text) {
    PyTypeObject* type = Py_TYPE(item);
    // Types are compared exactly because an instance of a subclass can carry attributes that refer
    // back to the container. The untracked test makes order matter: for [[1, 2], [3.0]] both inner
    // lists must be left out first, or the outer one is refused.
    return type == &PyFloat_Type || type == &PyLong_Type || type == &PyBool_Type || item == Py_None ||
           (text && type == &PyUnicode_Type) || (type == &PyList_Type && !PyObject_GC_IsTracked(item));
}

}  // namespace

bool leave_number_rows_uncollected(py::handle list) noexcept {
    PyObject* rows = list.ptr();
    if (!fast_paths_on() || !PyList_CheckExact(rows) || !PyObject_GC_IsTracked(rows)) return false;
    // An empty list passes and is left out too; one tracked item ends the scan with the list still
    // tracked.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows); ++i)
        if (!plain(PyList_GET_ITEM(rows, i), false)) return false;
    PyObject_GC_UnTrack(rows);
    return true;
}

bool plain_record_value(py::handle value) noexcept { return plain(value.ptr(), true); }

bool leave_plain_record_uncollected(py::handle dict) noexcept {
    PyObject* record = dict.ptr();
    if (!fast_paths_on() || !PyDict_CheckExact(record) || !PyObject_GC_IsTracked(record)) return false;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    // Keys need an exact str, since a tuple key, say, could itself lead back to the dict.
    while (PyDict_Next(record, &position, &key, &value))
        if (!PyUnicode_CheckExact(key) || !plain(value, true)) return false;
    PyObject_GC_UnTrack(record);
    return true;
}

}  // namespace zk
