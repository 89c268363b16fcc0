// attr_group.cpp: `_AttrGroup`, which keeps every instance attribute in one ordered mapping.
#include "classes.h"

namespace zp::classes {

namespace {

using namespace zk;

const Name n_attrs("_attrs");
const Name n_OrderedDict("OrderedDict");
const Name n_getattribute("__getattribute__");
const Name n_setattr("__setattr__");

const Fn init{
    .name = "__init__",
    .params = {arg("self")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        if (!store_attr(c.self(), n_attrs, c.global(n_OrderedDict)())) return {};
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
        if (equals(name, n_attrs)) {
            // Lookup has just failed for `_attrs` itself: let object report it
            // instead of looking `_attrs` up in itself without end.
            return c.super().attr(n_getattribute)(name);
        }
        py::object attrs = attr_or_null(c.self(), n_attrs);
        if (!attrs) return {};
        py::object value = item_or_null(attrs, name);
        if (!value && error_matches(PyExc_KeyError)) return fail_from_none(PyExc_AttributeError, name);
        return value;
    },
    .uses_super = true,
};

const Fn setattr_{
    .name = "__setattr__",
    .params = {arg("self"), arg("name").ann("str"), arg("value").ann("Any")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        py::handle name = c[1], value = c[2];
        if (equals(name, n_attrs)) return c.super().attr(n_setattr)(name, value);
        py::object attrs = attr_or_null(c.self(), n_attrs);
        if (!attrs || !store_item(attrs, name, value)) return {};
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
