// own_calls.h: a call of an object's member that runs the member's native body in place while it is the kit's.
//
// Module code calls its members through the object, so that a subclass or an instance may replace any of them.
// While the lookup would still reach the body the module declared, that body runs directly (same steps, same
// order, its nesting counted as the call counts it) with no call made; otherwise the call is made as written.
#pragma once

#include "kit.h"

#include <initializer_list>

namespace zk {

/// `obj.<name>(*args)`, the last `keywords.size()` arguments passed by those keywords: while the lookup would run
/// the body declared by `fn` bound to an object (obj itself, or its class for a classmethod), `own(first)` runs
/// in place of the call with that object. The result, or null with the error set.
template <class Own>
py::object call_own(py::handle obj, const Name& name, const Fn& fn, Own&& own, std::initializer_list<py::handle> args,
                    const Keywords* keywords = nullptr) {
    py::object first;
    if (runs_own(obj, name, fn, first)) return in_place([&] { return own(py::handle(first)); });
    return call_method_or_null(obj, name, args, keywords);
}

/// The same for a method whose body runs in place only when it is bound to `obj` itself: `own()` then stands for
/// the call, whose arguments it already knows.
template <class Own>
py::object call_own_method(py::handle obj, const Name& name, const Fn& fn, Own&& own,
                           std::initializer_list<py::handle> args, const Keywords* keywords = nullptr) {
    py::object first;
    if (runs_own(obj, name, fn, first) && first.is(obj)) return in_place(own);
    return call_method_or_null(obj, name, args, keywords);
}

/// The same for a member whose body takes the call's arguments alone (a staticmethod): `own()` runs in place of
/// the call.
template <class Own>
py::object call_own_static(py::handle obj, const Name& name, const Fn& fn, Own&& own,
                           std::initializer_list<py::handle> args, const Keywords* keywords = nullptr) {
    if (runs_own(obj, name, fn)) return in_place(own);
    return call_method_or_null(obj, name, args, keywords);
}

/// `a, b = obj.<name>(*args)` for a member that returns a pair, as `call_own` calls it: `own(first)` fills `a`
/// and `b` itself and says whether it succeeded. False with the error set when the call, the unpacking or the
/// body fails.
template <class Own>
bool call_own_pair(py::handle obj, const Name& name, const Fn& fn, Own&& own, std::initializer_list<py::handle> args,
                   const Keywords* keywords, py::object& a, py::object& b) {
    py::object first;
    if (runs_own(obj, name, fn, first)) return in_place([&] { return own(py::handle(first)); });
    py::object pair = call_method_or_null(obj, name, args, keywords);
    return pair && unpack_pair(pair, a, b);
}

/// The same for a member looked up earlier as `method`.
template <class Own>
bool call_own_pair(const Method& method, const Fn& fn, Own&& own, std::initializer_list<py::handle> args,
                   const Keywords* keywords, py::object& a, py::object& b) {
    if (method.runs(fn)) return in_place([&] { return own(method.first()); });
    py::object pair = method.call(args, keywords);
    return pair && unpack_pair(pair, a, b);
}

}  // namespace zk
