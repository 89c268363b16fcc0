// dotted_keys.cpp: reading and writing parameter values by dotted keys ("tab.section.field").
#include "fast_paths.h"
#include "functions.h"

#include <utility>
#include <vector>

namespace zp::functions {

namespace {

using namespace zk;

/// `key.split(".")`: a text's own split for a str, the class's method for a subclass.
py::list split_key(py::handle key) {
    if (PyUnicode_CheckExact(key.ptr())) return steal(PyUnicode_Split(key.ptr(), "."_n.ptr(), -1));
    return key.attr("split"_n)("."_n.handle());
}

}  // namespace

constexpr auto get_key_recursive_signature = params(arg("params").ann("dict"), arg("key").ann("str"));

// The one read path for parameter values. A walk that fails on a missing
// component falls back on the whole key stored literally at the top level.
const Fn get_key_recursive{
    .name = "_get_key_recursive",
    .params = get_key_recursive_signature,
    .returns = "Any",
    .body = [](Call& c) -> py::object {
        Args<get_key_recursive_signature> a(c);
        py::handle params = a["params"], key = a["key"];
        if (PyObject* found = fast::read_key(params.ptr(), key.ptr())) return steal(found);
        py::object value = py::reinterpret_borrow<py::object>(params);
        py::list parts = split_key(key);
        // As the list's iterator reads it, length and item at each step: the list a text subclass's split gives
        // may be its own, and change while a part is looked up.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.ptr()); ++i) {
            auto part = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(parts.ptr(), i));
            value = item_or_null(value, part);
            if (value) continue;
            if (!error_matches(PyExc_KeyError)) return {};
            PyObject* key_error = take_error();
            int literal = contains(params, key);
            if (literal != 0) {
                Py_DECREF(key_error);
                return literal > 0 ? item_or_null(params, key) : py::object();
            }
            restore_error(key_error);
            return fail_from_none(c, "_ParamNotFoundError"_n, key);
        }
        return value;
    },
};

constexpr auto set_key_recursive_signature = params(
    arg("params").ann("dict"),
    arg("key").ann("str"),
    arg("value").ann("Any"));

// Writes at an existing place; a missing intermediate level is ignored unless
// the whole key is stored literally.
const Fn set_key_recursive{
    .name = "_set_key_recursive",
    .params = set_key_recursive_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<set_key_recursive_signature> a(c);
        py::handle params = a["params"], key = a["key"], value = a["value"];
        py::list parts = split_key(key);
        py::object cursor = py::reinterpret_borrow<py::object>(params);
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            cursor = item_or_null(cursor, parts[i]);
            if (cursor) continue;
            if (!error_matches(PyExc_KeyError)) return {};
            PyErr_Clear();
            int literal = contains(params, key);
            if (literal < 0 || (literal > 0 && !store_item(params, key, value))) return {};
            return py::none();
        }
        if (!store_item(cursor, parts[parts.size() - 1], value)) return {};
        return py::none();
    },
};

constexpr auto add_key_recursive_signature = params(
    arg("dictionary").ann("dict"),
    arg("keys").ann("Union[str, list]"),
    arg("value").ann("Any"));

namespace {

/// `_add_key_recursive(level, parts, value)` while that name is still this very function: the levels below the
/// first, walked with an index into `parts` instead of a call, and a copy of the rest of the sequence, per level.
///
/// `parts` is the exact list or tuple the first level sliced off. Its items are taken once, before any code runs:
/// a collection's callback can still reach a list and change it, as it cannot reach the slices the recursion
/// would have made, so the walk keeps to what the list held when it began. Each level still takes one step of the interpreter's recursion depth
/// while it runs, as the call would, so a key too long for the recursion limit fails where it failed before
/// (without the C stack that the calls used). When the name is rebound, by the caller or by a `get` or store
/// on the way, the function found then is called with its slice, as the recursion would call it.
py::object add_key_levels(const Call& c, py::object level, py::handle parts, py::handle value) {
    const bool tuple = PyTuple_CheckExact(parts.ptr());
    std::vector<py::object> keys;
    keys.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(parts.ptr())));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(parts.ptr()); ++i)
        keys.push_back(py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(parts.ptr(), i)));
    const Py_ssize_t count = static_cast<Py_ssize_t>(keys.size());
    std::vector<py::object> walked;  // the levels that went down one more, outermost first
    Py_ssize_t entered = 0;          // recursion steps taken and not yet given back
    auto give_back = [&entered] {
        while (entered > 0) {
            Py_LeaveRecursiveCall();
            --entered;
        }
    };
    py::object filled;
    try {
        for (Py_ssize_t start = 0;; ++start) {
            py::object next = c.global("_add_key_recursive"_n);
            if (next.ptr() != reinterpret_cast<PyObject*>(c.function())) {
                // The slice the recursion would pass: of the sequence's own type.
                py::object rest = steal(tuple ? PyTuple_New(count - start) : PyList_New(count - start));
                for (Py_ssize_t i = start; i < count; ++i) {
                    PyObject* key = keys[static_cast<std::size_t>(i)].inc_ref().ptr();
                    if (tuple)
                        PyTuple_SET_ITEM(rest.ptr(), i - start, key);
                    else
                        PyList_SET_ITEM(rest.ptr(), i - start, key);
                }
                filled = next(level, rest, value);
                break;
            }
            if (Py_EnterRecursiveCall(" while calling a Python object") != 0) {
                give_back();
                return {};
            }
            ++entered;
            if (start >= count) {
                // No part at all (a list type whose slice came out empty): what `keys[0]` raises at that level.
                PyErr_SetString(PyExc_IndexError, "list index out of range");
                give_back();
                return {};
            }
            const py::object& key = keys[static_cast<std::size_t>(start)];
            if (count - start > 1) {
                py::object below = level.attr("get"_n)(key, py::dict());
                walked.push_back(std::move(level));
                level = std::move(below);
                continue;
            }
            if (!store_item(level, key, value)) {
                give_back();
                return {};
            }
            filled = std::move(level);
            Py_LeaveRecursiveCall();
            --entered;
            break;
        }
        // The stores the returning levels make, innermost first.
        while (!walked.empty()) {
            Py_ssize_t at = static_cast<Py_ssize_t>(walked.size()) - 1;
            py::object outer = std::move(walked.back());
            walked.pop_back();
            if (!store_item(outer, keys[static_cast<std::size_t>(at)], filled)) {
                give_back();
                return {};
            }
            filled = std::move(outer);
            Py_LeaveRecursiveCall();
            --entered;
        }
    } catch (...) {
        give_back();
        throw;
    }
    return filled;
}

}  // namespace

// Writes a value and creates the missing levels as plain dicts.
const Fn add_key_recursive{
    .name = "_add_key_recursive",
    .params = add_key_recursive_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<add_key_recursive_signature> a(c);
        py::handle dictionary = a["dictionary"], value = a["value"];
        py::object keys = py::reinterpret_borrow<py::object>(a["keys"]);
        if (PyUnicode_Check(keys.ptr())) keys = split_key(keys);
        if (py::len(keys) > 1) {
            py::object level = dictionary.attr("get"_n)(keys[py::int_(0)], py::dict());
            py::object rest = keys[py::slice(py::int_(1), py::none(), py::none())];
            py::object filled =
                fast_paths_on() && (PyList_CheckExact(rest.ptr()) || PyTuple_CheckExact(rest.ptr())) &&
                        rest.ref_count() == 1
                    ? add_key_levels(c, level, rest, value)
                    : c.global("_add_key_recursive"_n)(level, rest, value);
            if (!filled || !store_item(dictionary, keys[py::int_(0)], filled)) return {};
        } else if (!store_item(dictionary, keys[py::int_(0)], value)) {
            return {};
        }
        return py::reinterpret_borrow<py::object>(dictionary);
    },
};

}  // namespace zp::functions
