// protocol.h: small protocol steps that module bodies write again and again, each in one place. A failure
// leaves the Python error set, as the C API does, so a body tests and passes it on.
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>

namespace zk {

namespace py = pybind11;
class Name;

/// A new reference from the C API taken over as it is: null stays null, with the error the call set.
inline py::object owned(PyObject* result) noexcept { return py::reinterpret_steal<py::object>(result); }
/// A reference of our own to an object someone else holds (null stays null).
inline py::object borrowed(py::handle h) noexcept { return py::reinterpret_borrow<py::object>(h); }

// `equal`, `length` and `put` are objects rather than functions: argument-dependent lookup (through a `Name`
// passed) then never sets them against a module's own helper of that name, which the module's namespace
// keeps hiding them.
namespace detail {
struct Equal {
    int operator()(py::handle a, py::handle b) const noexcept {
        return PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    }
};
struct Length {
    Py_ssize_t operator()(py::handle obj) const noexcept { return PyObject_Size(obj.ptr()); }
};
struct Put {
    bool operator()(py::handle dict, const Name& key, const py::object& value) const;
};
}  // namespace detail

/// `a == b`: 1, 0, or -1 with the error set.
inline constexpr detail::Equal equal{};
/// `len(obj)`, or -1 with the error set.
inline constexpr detail::Length length{};
/// `dict[key] = value` for a value that is null when computing it failed (its error then stays set): false
/// with the error set when it is null or the store fails. A dict's own store for an exact dict, the
/// mapping's `__setitem__` otherwise.
inline constexpr detail::Put put{};

/// What the body of `for_each_item` says after an item: go on to the next, or stop the loop there (an
/// early `break` or `return`, no error set). `failed`: the body set an error, which the loop passes on.
enum class Flow : signed char { failed = -1, stop = 0, go_on = 1 };

/// `for item in iterable: body(item)`. The body gets each item as an object that the loop holds until the body
/// returns (take it as `py::handle` to use it, as `py::object` to keep it), and returns a `Flow`, or a bool
/// (true: go on; false: failed, with the error set). True when the iteration ended or the body stopped it;
/// false with the error set when getting the iterator, an item, or the body failed. Whatever the body throws
/// passes through, the iterator and the item released on the way.
template <class Body>
bool for_each_item(py::handle iterable, Body&& body) {
    auto iterator = owned(PyObject_GetIter(iterable.ptr()));
    if (!iterator) return false;
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
        Flow flow;
        if constexpr (std::is_same_v<decltype(body(owned(next))), bool>) {
            flow = body(owned(next)) ? Flow::go_on : Flow::failed;
        } else {
            flow = body(owned(next));
        }
        if (flow != Flow::go_on) return flow == Flow::stop;
    }
    return !PyErr_Occurred();
}

}  // namespace zk
