// attr_group.cpp: `_AttrGroup`, which keeps every instance attribute in one ordered mapping.
#include "classes.h"

namespace zp::classes {

namespace {

using namespace zk;

const Name n_attrs("_attrs");
const Name n_OrderedDict("OrderedDict");
const Name n_getattribute("__getattribute__");
const Name n_setattr("__setattr__");

bool is_attrs_name(py::handle name) {
    int eq = PyObject_RichCompareBool(name.ptr(), n_attrs.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    return eq != 0;
}

const Fn init{
    .name = "__init__",
    .params = {arg("self")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        py::object mapping = c.global(n_OrderedDict)();
        if (PyObject_SetAttr(c.self().ptr(), n_attrs.ptr(), mapping.ptr()) < 0) return {};
        return py::none();
    },
};

// Reached only after ordinary lookup failed, and often by hasattr() and
// getattr() with a default: the miss is reported without a C++ throw.
const Fn getattr_{
    .name = "__getattr__",
    .params = {arg("self"), arg("name").ann("str")},
    .returns = "Any",
    .body = [](Call& c) -> py::object {
        py::handle name = c[1];
        if (is_attrs_name(name)) {
            // Lookup has just failed for `_attrs` itself: let object report it
            // instead of looking `_attrs` up in itself without end.
            return c.super().attr(n_getattribute)(name);
        }
        PyObject* attrs = PyObject_GetAttr(c.self().ptr(), n_attrs.ptr());
        if (attrs == nullptr) return {};
        PyObject* value = PyObject_GetItem(attrs, name.ptr());
        Py_DECREF(attrs);
        if (value == nullptr) {
            if (error_matches(PyExc_KeyError)) return fail_from_none(PyExc_AttributeError, name);
            return {};
        }
        return py::reinterpret_steal<py::object>(value);
    },
    .uses_super = true,
};

const Fn setattr_{
    .name = "__setattr__",
    .params = {arg("self"), arg("name").ann("str"), arg("value").ann("Any")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        py::handle name = c[1];
        if (is_attrs_name(name)) return c.super().attr(n_setattr)(name, c[2]);
        PyObject* attrs = PyObject_GetAttr(c.self().ptr(), n_attrs.ptr());
        if (attrs == nullptr) return {};
        int rc = PyObject_SetItem(attrs, name.ptr(), c[2].ptr());
        Py_DECREF(attrs);
        if (rc < 0) return {};
        return py::none();
    },
    .uses_super = true,
};

}  // namespace

const ClassDef private_AttrGroup{
    .name = "_AttrGroup",
    .bases = {},
    .members = {method(init), method(getattr_), method(setattr_)},
};

}  // namespace zp::classes
