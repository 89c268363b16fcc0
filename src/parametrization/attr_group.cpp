// attr_group.cpp: `_AttrGroup`, which keeps every instance attribute in one ordered mapping.
#include "classes.h"
#include "fast_internals.h"

namespace zp::classes {

namespace {

using namespace zk;

extern const Fn init, getattr_, setattr_;

}  // namespace

const ClassDef private_AttrGroup{
    .name = "_AttrGroup",
    .bases = {},
    .members = {method(init), method(getattr_), method(setattr_)},
};

namespace {

/// `self._attrs`, read from the instance as ordinary lookup finds it, before any __getattr__. Null with the
/// error set.
py::object attrs_of(py::handle self) {
    if (PyObject* found = attr_before_getattr(self, "_attrs"_n)) return steal(found);
    if (PyErr_Occurred()) return {};
    return attr_or_null(self, "_attrs"_n);
}

const Fn init{
    .name = "__init__",
    .params = {arg("self")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        if (!store_attr(c.self(), "_attrs"_n, c.global("OrderedDict"_n)())) return {};
        return py::none();
    },
};

constexpr auto getattr_signature = params(arg("self"), arg("name").ann("str"));

// Reached only after ordinary lookup failed, and often by hasattr() and
// getattr() with a default: the miss is reported without a C++ throw.
const Fn getattr_{
    .name = "__getattr__",
    .params = getattr_signature,
    .returns = "Any",
    .body = [](Call& c) -> py::object {
        Args<getattr_signature> a(c);
        py::handle self = a.self(), name = a["name"];
        // Later reads of this class go through a native slot that calls this body directly.
        adopt_attribute_slots(Py_TYPE(self.ptr()));
        if (equals(name, "_attrs"_n)) {
            // Lookup has just failed for `_attrs` itself: let object report it
            // instead of looking `_attrs` up in itself without end.
            return c.super().attr("__getattribute__"_n)(name);
        }
        py::object attrs = attrs_of(self);
        if (!attrs) return {};
        py::object value;
        if (plain_dict(attrs.ptr())) {
            // A dict (an OrderedDict) answers a miss without raising: the KeyError is made only for the context
            // of the AttributeError, as the subscript would have raised it.
            PyObject* found = PyDict_GetItemWithError(attrs.ptr(), name.ptr());
            if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name.ptr());
        } else {
            value = item_or_null(attrs, name);
        }
        if (!value && error_matches(PyExc_KeyError)) return fail_from_none(PyExc_AttributeError, name);
        return value;
    },
    .uses_super = true,
};

constexpr auto setattr_signature = params(arg("self"), arg("name").ann("str"), arg("value").ann("Any"));

const Fn setattr_{
    .name = "__setattr__",
    .params = setattr_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<setattr_signature> a(c);
        py::handle self = a.self(), name = a["name"], value = a["value"];
        if (equals(name, "_attrs"_n)) return c.super().attr("__setattr__"_n)(name, value);
        py::object attrs = attrs_of(self);
        if (!attrs || !store_item(attrs, name, value)) return {};
        return py::none();
    },
    .uses_super = true,
};

}  // namespace

}  // namespace zp::classes
