// dotted_keys.cpp: reading and writing parameter values by dotted keys ("tab.section.field").
#include "functions.h"

namespace zp::functions {

namespace {

using namespace zk;

const Name n_split("split");
const Name n_get("get");
const Name n_ParamNotFoundError("_ParamNotFoundError");
const Name n_add_key_recursive("_add_key_recursive");

py::object split_key(py::handle key) { return steal(PyObject_CallMethodOneArg(key.ptr(), n_split.ptr(), py::str(".").ptr())); }

}  // namespace

// The one read path for parameter values. A walk that fails on a missing
// component falls back on the whole key stored literally at the top level.
const Fn get_key_recursive{
    .name = "_get_key_recursive",
    .params = {arg("params").ann("dict"), arg("key").ann("str")},
    .returns = "Any",
    .body = [](Call& c) -> py::object {
        py::handle params = c[0], key = c[1];
        py::object parts = split_key(key);
        py::object value = py::reinterpret_borrow<py::object>(params);
        for (py::handle part : parts) {
            PyObject* next = PyObject_GetItem(value.ptr(), part.ptr());
            if (next == nullptr) {
                if (!error_matches(PyExc_KeyError)) return {};
                PyObject* key_error = take_error();
                int literal = PySequence_Contains(params.ptr(), key.ptr());
                if (literal != 0) {
                    Py_DECREF(key_error);
                    if (literal < 0) return {};
                    return steal(PyObject_GetItem(params.ptr(), key.ptr()));
                }
                restore_error(key_error);
                return fail_from_none(c.global(n_ParamNotFoundError).ptr(), key);
            }
            value = py::reinterpret_steal<py::object>(next);
        }
        return value;
    },
};

// Writes at an existing place; a missing intermediate level is ignored unless
// the whole key is stored literally.
const Fn set_key_recursive{
    .name = "_set_key_recursive",
    .params = {arg("params").ann("dict"), arg("key").ann("str"), arg("value").ann("Any")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        py::handle params = c[0], key = c[1], value = c[2];
        py::list parts = split_key(key);
        py::object cursor = py::reinterpret_borrow<py::object>(params);
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            PyObject* next = PyObject_GetItem(cursor.ptr(), parts[i].ptr());
            if (next == nullptr) {
                if (!error_matches(PyExc_KeyError)) return {};
                PyErr_Clear();
                int literal = PySequence_Contains(params.ptr(), key.ptr());
                if (literal < 0) return {};
                if (literal && PyObject_SetItem(params.ptr(), key.ptr(), value.ptr()) < 0) return {};
                return py::none();
            }
            cursor = py::reinterpret_steal<py::object>(next);
        }
        if (PyObject_SetItem(cursor.ptr(), parts[parts.size() - 1].ptr(), value.ptr()) < 0) return {};
        return py::none();
    },
};

// Writes a value and creates the missing levels as plain dicts.
const Fn add_key_recursive{
    .name = "_add_key_recursive",
    .params = {arg("dictionary").ann("dict"), arg("keys").ann("Union[str, list]"), arg("value").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle dictionary = c[0], value = c[2];
        py::object keys = py::reinterpret_borrow<py::object>(c[1]);
        if (PyUnicode_Check(keys.ptr())) keys = split_key(keys);
        Py_ssize_t count = PyObject_Length(keys.ptr());
        if (count < 0) return {};
        if (count > 1) {
            py::object first = steal(PySequence_GetItem(keys.ptr(), 0));
            py::object level = dictionary.attr(n_get)(first, py::dict());
            py::object rest = steal(PyObject_GetItem(keys.ptr(), steal(PySlice_New(py::int_(1).ptr(), nullptr, nullptr)).ptr()));
            py::object filled = c.global(n_add_key_recursive)(level, rest, value);
            if (PyObject_SetItem(dictionary.ptr(), steal(PySequence_GetItem(keys.ptr(), 0)).ptr(), filled.ptr()) < 0)
                return {};
        } else {
            py::object only = steal(PySequence_GetItem(keys.ptr(), 0));
            if (PyObject_SetItem(dictionary.ptr(), only.ptr(), value.ptr()) < 0) return {};
        }
        return py::reinterpret_borrow<py::object>(dictionary);
    },
};

}  // namespace zp::functions
