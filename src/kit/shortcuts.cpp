// shortcuts.cpp: what module fast paths may ask of an object without going through its protocol.
//
// Each question is answered only when the answer is what the protocol would give: otherwise the answer is
// "unknown" (a null result, no error set) and the caller takes the general path. None of them runs Python code.
#include "internal.h"

namespace zk {

namespace {

/// dict's own item read and membership test, for comparing a subclass's slots with.
bool dict_slots(PyTypeObject* type) {
    return type->tp_as_mapping != nullptr && type->tp_as_sequence != nullptr &&
           type->tp_as_mapping->mp_subscript == PyDict_Type.tp_as_mapping->mp_subscript &&
           type->tp_as_sequence->sq_contains == PyDict_Type.tp_as_sequence->sq_contains;
}

/// True for a `__getattribute__` that is the generic attribute lookup (object's, or a builtin type's that
/// wraps the same function): with it, a class's `__getattr__` is consulted only after generic lookup missed.
bool generic_getattribute(PyObject* found) {
    return found != nullptr && Py_IS_TYPE(found, &PyWrapperDescr_Type) &&
           reinterpret_cast<PyWrapperDescrObject*>(found)->d_wrapped == reinterpret_cast<void*>(PyObject_GenericGetAttr);
}

/// The FunctionObject behind `obj` when it is a native function of this kit.
FunctionObject* as_native(PyObject* obj) {
    return obj != nullptr && Py_TYPE(obj) == function_type() ? reinterpret_cast<FunctionObject*>(obj) : nullptr;
}

}  // namespace

const Fn* native_declaration(py::handle f) noexcept {
    FunctionObject* native = as_native(f.ptr());
    return native ? native->fn : nullptr;
}

const Fn* native_method_of(py::handle obj, const Name& name) noexcept {
    // Only a method bound to obj itself: its body runs with obj as first argument.
    NativeCall call = native_call(obj.ptr(), name.ptr());
    return call.fn != nullptr && call.first == obj.ptr() && !PyType_Check(obj.ptr()) ? call.fn->fn : nullptr;
}

PyObject* class_attr(py::handle cls, const Name& name) noexcept {
    if (!PyType_Check(cls.ptr())) return nullptr;
    unsigned int tag = 0;
    return lookup_on_type(reinterpret_cast<PyTypeObject*>(cls.ptr()), name.ptr(), tag);
}

const Fn* native_class_member(py::handle cls, const Name& name) noexcept {
    if (!PyType_Check(cls.ptr())) return nullptr;
    // `cls.<name>` is type.__getattribute__: the metaclass's attributes first, then the class's MRO.
    PyTypeObject* meta = Py_TYPE(cls.ptr());
    if (meta->tp_getattro != PyType_Type.tp_getattro) return nullptr;
    unsigned int tag = 0;
    if (lookup_on_type(meta, name.ptr(), tag) != nullptr) return nullptr;
    PyObject* found = class_attr(cls, name);
    if (found == nullptr) return nullptr;
    if (FunctionObject* native = as_native(found)) return native->fn;
    if (!Py_IS_TYPE(found, &PyStaticMethod_Type) && !Py_IS_TYPE(found, &PyClassMethod_Type)) return nullptr;
    PyObject* wrapped = nullptr;
    int got = get_optional_attr(found, "__func__"_n.ptr(), &wrapped);
    if (got < 0) PyErr_Clear();
    FunctionObject* native = as_native(wrapped);
    Py_XDECREF(wrapped);   // the staticmethod or classmethod holds it
    return native ? native->fn : nullptr;
}

PyObject* instance_attr(py::handle obj, const Name& name) noexcept {
    PyObject* value = nullptr;
    int known = known_attr(obj.ptr(), name.ptr(), &value, true);
    if (known < 0) PyErr_Clear();
    if (known <= 0) return nullptr;
    Py_DECREF(value);   // borrowed: the instance dict or the class holds it
    return value;
}

bool plain_dict(PyObject* obj) noexcept {
    if (PyDict_CheckExact(obj)) return true;
    if (!PyDict_Check(obj)) return false;
    PyTypeObject* type = Py_TYPE(obj);
    if (!dict_slots(type)) return false;
    // dict's item read calls a subclass's __missing__ for an absent key.
    int lacks = type_lacks(type, "__missing__"_n);
    if (lacks >= 0) return lacks == 1;
    unsigned int tag = 0;
    return lookup_on_type(type, "__missing__"_n.ptr(), tag) == nullptr;
}

bool dict_items_are_dicts(PyObject* obj) noexcept {
    if (PyDict_CheckExact(obj)) return true;
    if (!PyDict_Check(obj)) return false;
    // `obj.items` is found on the type before any __getattr__, unless the instance dict holds the name.
    static PyObject* dict_items = nullptr;
    if (dict_items == nullptr) {
        unsigned int tag = 0;
        dict_items = lookup_on_type(&PyDict_Type, "items"_n.ptr(), tag);   // dict's own dict keeps it
        if (dict_items == nullptr) return false;
    }
    PyTypeObject* type = Py_TYPE(obj);
    unsigned int tag = 0;
    if (lookup_on_type(type, "items"_n.ptr(), tag) != dict_items) return false;
    if (type->tp_getattro != PyObject_GenericGetAttr &&
        !generic_getattribute(lookup_on_type(type, "__getattribute__"_n.ptr(), tag)))
        return false;
    PyObject** dict = _PyObject_GetDictPtr(obj);
    if (dict == nullptr || *dict == nullptr) return true;
    PyObject* shadow = nullptr;
    if (str_keyed_item(*dict, "items"_n.ptr(), &shadow) != 0) {   // there, or a key that is no str in the way
        Py_XDECREF(shadow);
        return false;
    }
    return true;
}

}  // namespace zk

// ---------------------------------------------------------------------------
// The attribute slot of classes whose __getattr__ is native

namespace zk {

namespace {

// The interpreter's own slot function for a class that defines __getattr__, read off the first class adopted:
// it calls __getattr__ through the object protocol after a generic lookup that raised AttributeError.
// (__setattr__ keeps the interpreter's slot: object.__setattr__ refuses to run on a class whose setattr slot
// is a C function other than its own.)
getattrofunc hook_getattro = nullptr;

PyObject* native_getattro(PyObject* self, PyObject* name) {
    FunctionObject* getattr = native_getattr_hook(Py_TYPE(self));
    if (getattr == nullptr) return hook_getattro(self, name);
    // What the interpreter's slot does, without raising and clearing AttributeError on a miss and without
    // binding __getattr__ to call it. As there, the __getattr__ found first is the one called, and it is held
    // meanwhile: the generic lookup runs descriptors, which may take it from the class.
    auto held = borrowed(reinterpret_cast<PyObject*>(getattr));
    PyObject* found = _PyObject_GenericGetAttrWithDict(self, name, nullptr, 1);
    if (found != nullptr || PyErr_Occurred()) return found;
    PyObject* args[] = {self, name};
    return call_native(getattr, args, 2, nullptr, true);
}

}  // namespace

void adopt_attribute_slots(PyTypeObject* type) noexcept {
    if (!fast_paths_on() || !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return;
    if (type->tp_getattro != native_getattro && native_getattr_hook(type) != nullptr) {
        if (hook_getattro == nullptr) hook_getattro = type->tp_getattro;
        if (type->tp_getattro == hook_getattro) type->tp_getattro = native_getattro;
    }
}

PyObject* attr_before_getattr(py::handle obj, const Name& name) noexcept {
    getattrofunc getattro = Py_TYPE(obj.ptr())->tp_getattro;
    if (getattro == PyObject_GenericGetAttr || getattro == native_getattro)
        return _PyObject_GenericGetAttrWithDict(obj.ptr(), name.ptr(), nullptr, 1);
    return nullptr;
}

}  // namespace zk
