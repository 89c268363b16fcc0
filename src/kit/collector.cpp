// collector.cpp: see collector.h.
#include "collector.h"

namespace zk {

bool leave_number_rows_uncollected(py::handle list) noexcept {
    PyObject* rows = list.ptr();
    if (!fast_paths_on() || !PyList_CheckExact(rows) || !PyObject_GC_IsTracked(rows)) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows); ++i) {
        PyObject* item = PyList_GET_ITEM(rows, i);
        PyTypeObject* type = Py_TYPE(item);
        bool plain = type == &PyFloat_Type || type == &PyLong_Type || type == &PyBool_Type || item == Py_None ||
                     (type == &PyList_Type && !PyObject_GC_IsTracked(item));
        if (!plain) return false;
    }
    PyObject_GC_UnTrack(rows);
    return true;
}

}  // namespace zk
