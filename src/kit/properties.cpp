// properties.cpp: see properties.h.
//
// The generic lookup gives a data descriptor of the class precedence over the instance dict, and a property's
// __get__ calls its getter with the instance: while the class keeps its version tag, what its MRO holds under a
// name stays the same property; the getter is read from the property at each use (calling its __init__ again
// replaces it without changing any class).
#include "properties.h"

#include "internal.h"

namespace zk {

namespace {

/// Where a property keeps its getter: the offset of its read-only `fget` member, read off the type once; 0 when
/// that is not a plain object member.
Py_ssize_t getter_offset() {
    static Py_ssize_t offset = -1;
    if (offset >= 0) return offset;
    offset = 0;
    unsigned int tag = 0;
    PyObject* member = lookup_on_type(&PyProperty_Type, "fget"_n.ptr(), tag);   // the type's dict keeps it
    if (member == nullptr || !Py_IS_TYPE(member, &PyMemberDescr_Type)) return offset;
    PyMemberDef* def = reinterpret_cast<PyMemberDescrObject*>(member)->d_member;
    constexpr int object_member = 6, object_member_ex = 16;   // T_OBJECT, T_OBJECT_EX: a PyObject* at the offset
    if (def != nullptr && (def->type == object_member || def->type == object_member_ex) && def->offset > 0)
        offset = def->offset;
    return offset;
}

/// What a class's MRO held under a name, for one (tag, name): borrowed, the class's dicts hold it while the tag
/// holds.
struct Held {
    unsigned int tag = 0;
    PyObject* name = nullptr;
    PyObject* found = nullptr;
};

constexpr std::size_t kHeld = 256;   // a power of two
Held held[kHeld];

std::size_t held_index(unsigned int tag, PyObject* name) {
    auto bits = reinterpret_cast<std::uintptr_t>(name);
    return (tag ^ (bits >> 4) ^ (bits >> 12)) & (kHeld - 1);
}

/// The property that `obj.<name>` runs, when it is exactly a property and the class reads attributes by the
/// generic lookup alone; null otherwise.
PyObject* class_property(PyTypeObject* type, PyObject* name) {
    if (type->tp_getattro != PyObject_GenericGetAttr) return nullptr;
    unsigned int tag = current_tag(type);
    Held& h = held[held_index(tag, name)];
    if (tag == 0 || h.tag != tag || h.name != name) {
        // Held while it is sorted: the lookup may run code (a key's __eq__) that changes the class.
        auto keep = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type));
        unsigned int found_tag = 0;
        PyObject* found = lookup_on_type(type, name, found_tag);
        if (found_tag == 0 || current_tag(type) != found_tag) return nullptr;
        Held& slot = held[held_index(found_tag, name)];
        slot.tag = 0;
        slot.name = name;
        slot.found = found;
        slot.tag = found_tag;
        return found != nullptr && Py_IS_TYPE(found, &PyProperty_Type) ? found : nullptr;
    }
    return h.found != nullptr && Py_IS_TYPE(h.found, &PyProperty_Type) ? h.found : nullptr;
}

}  // namespace

py::object property_or_null(py::handle obj, const Name& name) {
    PyObject* o = obj.ptr();
    if (fast_paths_on() && !PyType_Check(o) && getter_offset() > 0) {
        if (PyObject* property = class_property(Py_TYPE(o), name.ptr())) {
            PyObject* getter = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(property) + getter_offset());
            if (getter != nullptr && Py_TYPE(getter) == function_type()) {
                // Held while it runs, as the lookup holds what it found: the getter may change the class.
                auto keep = py::reinterpret_borrow<py::object>(property);
                PyObject* args[] = {o};
                ++fast_path_counts.properties;
                return py::reinterpret_steal<py::object>(
                    call_native(reinterpret_cast<FunctionObject*>(getter), args, 1, nullptr, false));
            }
        }
    }
    return py::reinterpret_steal<py::object>(PyObject_GetAttr(o, name.ptr()));
}

}  // namespace zk
