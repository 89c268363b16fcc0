// protocol.h: the protocol calls module bodies make (items, attributes, calls, method calls that may run a
// native body directly, unpacking, comparison, iteration), each in one place. A failure leaves the Python
// error set, as the C API does, so a body tests and passes it on. Included by kit.h.
#pragma once

#include "kit.h"

#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

namespace zk {

/// Protocol calls for expected-failure paths: on failure they leave the
/// Python error set and return a null object / false / -1 instead of throwing,
/// so a body can test for (say) a KeyError cheaply and pass anything else on.
py::object item_or_null(py::handle container, py::handle key);
py::object attr_or_null(py::handle obj, const Name& name);
bool store_item(py::handle container, py::handle key, py::handle value);
bool store_attr(py::handle obj, const Name& name, py::handle value);
/// `key in container`: 1, 0, or -1 with the error set.
int contains(py::handle container, py::handle key);
/// `first, second = pair`: true with both set (new references). False with the
/// interpreter's own error set ("cannot unpack non-iterable ... object", "not
/// enough values to unpack ...", "too many values to unpack ...") or the
/// iteration's error; `first` and `second` are left as they were then.
bool unpack_pair(py::handle pair, py::object& first, py::object& second);
/// `out[0], ..., out[count - 1] = value`, with the same errors; `out` is left
/// as it was when it fails.
bool unpack(py::handle value, py::object* out, std::size_t count);
/// `a == b`, throwing when the comparison fails.
bool equals(py::handle a, py::handle b);
/// `isinstance(obj, cls)`: 1, 0, or -1 with the error set.
int instance_of(py::handle obj, py::handle cls);
/// `format(obj, "")`, the text an f-string shows; null with the error set.
py::object format_or_null(py::handle obj);
/// The text of the whole characters at the start of `size` bytes of UTF-8 (strict), as an incremental decoder
/// gives it, with the count of bytes they took in `consumed`; null with the error set. An incomplete character at
/// the end is left for the next piece.
py::object decode_utf8_prefix(const char* data, std::size_t size, std::size_t& consumed);

/// `cls.<name>` (a new reference, or null with the error set). For a class whose metaclass reads attributes as
/// type does, a plain value of the class (an enumeration's member, a table) is taken from what the class's version
/// tag vouches for, without the metaclass's lookup (and, for a metaclass with __getattr__, its method-wrapper).
py::object class_attr_or_null(py::handle cls, const Name& name);

/// `member.value` (a new reference, or null with the error set). For a member of a class that reaches enum's own
/// `value` property unchanged, the member's stored value is read without the property's two Python frames.
py::object member_value_or_null(py::handle member);

/// The keyword names of a call, made into a tuple once and kept.
class Keywords {
public:
    Keywords(std::initializer_list<const char*> names) : names_(names) {}
    explicit Keywords(std::vector<const char*> names) : names_(std::move(names)) {}
    PyObject* tuple() const;   // borrowed
    std::size_t size() const { return names_.size(); }

private:
    std::vector<const char*> names_;
    mutable PyObject* tuple_ = nullptr;
};

/// `f(*args)`, the last `keywords.size()` arguments passed by those keywords;
/// null with the error set when the call fails.
py::object call_or_null(py::handle f, std::initializer_list<py::handle> args, const Keywords* keywords = nullptr);
/// `obj.<name>(*args)` likewise, looked up as a method call expression does.
py::object call_method_or_null(py::handle obj, const Name& name, std::initializer_list<py::handle> args,
                               const Keywords* keywords = nullptr);

/// `obj.<name>`, looked up now to be called later, as `m = obj.<name>` and then
/// `m(...)`: when the lookup would bind a native function of this kit (a
/// method, classmethod or staticmethod that the instance does not hide), its
/// body is called directly, with no bound method made; otherwise the object
/// the lookup gave is called.
class Method {
public:
    Method(py::handle obj, const Name& name);
    /// False when the lookup failed; the error is then set.
    explicit operator bool() const { return static_cast<bool>(callable_); }
    /// The call, the last `keywords.size()` arguments passed by those keywords;
    /// null with the error set when it fails.
    py::object call(std::initializer_list<py::handle> args, const Keywords* keywords = nullptr) const;
    /// True when calling it runs the body declared by `fn` with `first()` (the
    /// object or its class) ahead of the arguments; false when it would run
    /// another body, or that one without a first object.
    bool runs(const Fn& fn) const;
    py::handle first() const { return first_; }

private:
    py::object callable_;   // the native function, or what the lookup gave
    py::object first_;      // what the native function is bound to (null: unbound)
    bool native_ = false;
};

/// True when `obj.<name>(...)` would run the body declared by `fn` (a member
/// of obj's class, or of obj itself when it is a class, that nothing overrides
/// or hides) with an object ahead of the call's arguments, so that the caller
/// may run that body's code in place of the call: `first` is then that object
/// (obj, or its class for a classmethod). False, no error set, otherwise: for
/// a body reached without a first object too, whose arguments bind otherwise.
bool runs_own(py::handle obj, const Name& name, const Fn& fn, py::object& first) noexcept;
/// The same for a body that takes the call's arguments alone (a
/// staticmethod's, or a function read from a class): false when the call
/// would pass an object ahead of them.
bool runs_own(py::handle obj, const Name& name, const Fn& fn) noexcept;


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

/// `for item in iterator: body(item)` for an iterator already taken (with `PyObject_GetIter`), when something
/// must happen between taking it and the first item: the same as `for_each_item` from the first item on.
template <class Body>
bool for_each_next(py::handle iterator, Body&& body) {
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

/// `for item in iterable: body(item)`. The body gets each item as an object that the loop holds until the body
/// returns (take it as `py::handle` to use it, as `py::object` to keep it), and returns a `Flow`, or a bool
/// (true: go on; false: failed, with the error set). True when the iteration ended or the body stopped it;
/// false with the error set when getting the iterator, an item, or the body failed. Whatever the body throws
/// passes through, the iterator and the item released on the way.
template <class Body>
bool for_each_item(py::handle iterable, Body&& body) {
    auto iterator = owned(PyObject_GetIter(iterable.ptr()));
    return iterator && for_each_next(iterator, std::forward<Body>(body));
}

}  // namespace zk
