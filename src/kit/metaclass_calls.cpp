// metaclass_calls.cpp: see metaclass_calls.h.
#include "metaclass_calls.h"

#include "internal.h"

#include <cstddef>

namespace zk {

void adopt_metaclass_call(py::handle cls) noexcept {
    if (!PyType_Check(cls.ptr())) return;
#if PY_VERSION_HEX < 0x030C0000
    PyTypeObject* meta = Py_TYPE(cls.ptr());
    // A heap metaclass that inherits type's call and the place of a class's call in the class object: the
    // interpreter reads that place only once the metaclass carries the mark, and finds it empty in every class
    // that the kit did not give a call of its own.
    if (meta != &PyType_Type && PyType_HasFeature(meta, Py_TPFLAGS_HEAPTYPE) &&
        PyType_IsSubtype(meta, &PyType_Type) && meta->tp_call == PyType_Type.tp_call &&
        meta->tp_vectorcall_offset == static_cast<Py_ssize_t>(offsetof(PyTypeObject, tp_vectorcall)))
        meta->tp_flags |= Py_TPFLAGS_HAVE_VECTORCALL;
#endif
    adopt_class_call(cls.ptr());
}

}  // namespace zk
