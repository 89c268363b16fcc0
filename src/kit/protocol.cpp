// protocol.cpp: the protocol helpers of protocol.h that are not written inline.
#include "internal.h"

namespace zk::detail {

bool Put::operator()(py::handle dict, const Name& key, const py::object& value) const {
    if (!value) return false;
    if (PyDict_CheckExact(dict.ptr())) return PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) == 0;
    return PyObject_SetItem(dict.ptr(), key.ptr(), value.ptr()) == 0;
}

}  // namespace zk::detail
