// protocol.cpp: protocol calls for module bodies that fail without throwing (items, attributes, calls,
// method calls that run a native body directly, unpacking, comparison, formatting), and the helpers of
// protocol.h that are not written inline.
#include "internal.h"

#include <stdexcept>

namespace zk {

int get_optional_attr(PyObject* obj, PyObject* name, PyObject** result) {
#if PY_VERSION_HEX >= 0x030D0000
    return PyObject_GetOptionalAttr(obj, name, result);
#else
    *result = PyObject_GetAttr(obj, name);
    if (*result != nullptr) return 1;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
#endif
}

PyObject* dict_item(PyObject* dict, PyObject* key) {
    Py_INCREF(dict);
    PyObject* value = Py_XNewRef(PyDict_GetItemWithError(dict, key));
    Py_DECREF(dict);
    return value;
}

py::object item_or_null(py::handle container, py::handle key) {
    return owned(PyObject_GetItem(container.ptr(), key.ptr()));
}

py::object attr_or_null(py::handle obj, const Name& name) {
    PyObject* value = nullptr;
    if (known_attr(obj.ptr(), name.ptr(), &value) == 0) value = PyObject_GetAttr(obj.ptr(), name.ptr());
    return owned(value);
}

bool store_item(py::handle container, py::handle key, py::handle value) {
    return PyObject_SetItem(container.ptr(), key.ptr(), value.ptr()) == 0;
}

bool store_attr(py::handle obj, const Name& name, py::handle value) {
    // A class that stores attributes generically: the interpreter's own store, without the steps before it that
    // a Name needs no more (checking and interning the name).
    if (fast_paths_on() && Py_TYPE(obj.ptr())->tp_setattro == PyObject_GenericSetAttr) {
        ++fast_path_counts.stores;
        return PyObject_GenericSetAttr(obj.ptr(), name.ptr(), value.ptr()) == 0;
    }
    return PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) == 0;
}

int contains(py::handle container, py::handle key) { return PySequence_Contains(container.ptr(), key.ptr()); }

int instance_of(py::handle obj, py::handle cls) { return fast_instance_of(obj.ptr(), cls.ptr()); }

py::object format_or_null(py::handle obj) {
    return owned(PyObject_Format(obj.ptr(), nullptr));
}

py::object decode_utf8_prefix(const char* data, std::size_t size, std::size_t& consumed) {
    // Early 3.11 releases (3.11.2 among them) return without setting the count
    // when every byte is ASCII: all of them were taken then.
    Py_ssize_t taken = -1;
    auto text = owned(PyUnicode_DecodeUTF8Stateful(data, static_cast<Py_ssize_t>(size), "strict", &taken));
    if (!text) return text;
    consumed = taken < 0 ? size : static_cast<std::size_t>(taken);
    return text;
}

PyObject* Keywords::tuple() const {
    if (tuple_ == nullptr) {
        PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(names_.size()));
        if (t == nullptr) throw py::error_already_set();
        for (std::size_t i = 0; i < names_.size(); ++i) {
            PyObject* name = PyUnicode_InternFromString(names_[i]);
            if (name == nullptr) {
                Py_DECREF(t);
                throw py::error_already_set();
            }
            PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), name);
        }
        tuple_ = t;   // kept for the life of the process
    }
    return tuple_;
}

namespace {

// Enough for the widest call between a module's own members (an options constructor passing
// twenty-two arguments on to its base).
constexpr std::size_t kMostCallArguments = 32;
// Enough for the usual call. The array lives in the caller's frame, which every level of a recursion through
// these calls keeps: the wide one gets a frame of its own.
constexpr std::size_t kNarrowCallArguments = 8;

/// Lays `first` (may be null) and `args` out for a vectorcall into `stack` (`room` entries), one free slot
/// in front so the callee may borrow it (PY_VECTORCALL_ARGUMENTS_OFFSET).
std::size_t lay_out(PyObject** stack, std::size_t room, PyObject* first, std::initializer_list<py::handle> args) {
    if (args.size() + 2 > room) throw std::length_error("too many arguments for one call");
    std::size_t n = 1;
    if (first != nullptr) stack[n++] = first;
    for (py::handle a : args) stack[n++] = a.ptr();
    return n - 1;
}

template <std::size_t N, class Run>
py::object laid_out(PyObject* first, std::initializer_list<py::handle> args, Run& run) {
    PyObject* stack[N];
    std::size_t n = lay_out(stack, N, first, args);
    return run(stack, n);
}

template <class Run>
[[gnu::noinline]] py::object laid_out_wide(PyObject* first, std::initializer_list<py::handle> args, Run& run) {
    return laid_out<kMostCallArguments>(first, args, run);
}

/// `run(stack, n)` with `first` and `args` laid out in `stack` (see lay_out), `n` of them.
template <class Run>
py::object with_laid_out(PyObject* first, std::initializer_list<py::handle> args, Run&& run) {
    if (args.size() + 2 <= kNarrowCallArguments) return laid_out<kNarrowCallArguments>(first, args, run);
    return laid_out_wide(first, args, run);
}

}  // namespace

bool unpack_pair(py::handle pair, py::object& first, py::object& second) {
    if (PyTuple_CheckExact(pair.ptr()) && PyTuple_GET_SIZE(pair.ptr()) == 2) {
        first = borrowed(PyTuple_GET_ITEM(pair.ptr(), 0));
        second = borrowed(PyTuple_GET_ITEM(pair.ptr(), 1));
        return true;
    }
    py::object items[2];
    if (!unpack(pair, items, 2)) return false;
    first = std::move(items[0]);
    second = std::move(items[1]);
    return true;
}

bool unpack(py::handle value, py::object* out, std::size_t count) {
    auto it = owned(PyObject_GetIter(value.ptr()));
    if (!it) {
        // The interpreter's wording for a value that is neither iterable nor a sequence.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value.ptr())->tp_iter == nullptr &&
            !PySequence_Check(value.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value.ptr())->tp_name);
        }
        return false;
    }
    std::vector<py::object> items(count);
    for (std::size_t i = 0; i < count; ++i) {
        items[i] = owned(PyIter_Next(it.ptr()));
        if (!items[i]) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", count, i);
            return false;
        }
    }
    auto extra = owned(PyIter_Next(it.ptr()));
    if (extra) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
        return false;
    }
    if (PyErr_Occurred()) return false;
    for (std::size_t i = 0; i < count; ++i) out[i] = std::move(items[i]);
    return true;
}

py::object call_or_null(py::handle f, std::initializer_list<py::handle> args, const Keywords* keywords) {
    return with_laid_out(nullptr, args, [&](PyObject** stack, std::size_t n) {
        PyObject* names = keywords ? keywords->tuple() : nullptr;
        auto npos = static_cast<Py_ssize_t>(n - (keywords ? keywords->size() : 0));
        PyObject* callable = f.ptr();
        if (fast_paths_on()) {
            // A native function of this kit, bare or bound: its body directly.
            if (Py_TYPE(callable) == function_type()) {
                ++fast_path_counts.functions;
                return owned(
                    call_native(reinterpret_cast<FunctionObject*>(callable), stack + 1, npos, names, true));
            }
            if (PyMethod_Check(callable) && Py_TYPE(PyMethod_GET_FUNCTION(callable)) == function_type()) {
                ++fast_path_counts.functions;
                stack[0] = PyMethod_GET_SELF(callable);
                return owned(call_native(reinterpret_cast<FunctionObject*>(PyMethod_GET_FUNCTION(callable)), stack,
                                         npos + 1, names, true));
            }
        }
        return owned(PyObject_Vectorcall(
            callable, stack + 1, static_cast<std::size_t>(npos) | PY_VECTORCALL_ARGUMENTS_OFFSET, names));
    });
}

py::object call_method_or_null(py::handle obj, const Name& name, std::initializer_list<py::handle> args,
                               const Keywords* keywords) {
    return with_laid_out(obj.ptr(), args, [&](PyObject** stack, std::size_t n) {
        PyObject* names = keywords ? keywords->tuple() : nullptr;
        auto npos = static_cast<Py_ssize_t>(n - (keywords ? keywords->size() : 0));
        NativeCall native = native_call(obj.ptr(), name.ptr());
        if (native.fn == nullptr)
            return owned(PyObject_VectorcallMethod(
                name.ptr(), stack + 1, static_cast<std::size_t>(npos) | PY_VECTORCALL_ARGUMENTS_OFFSET, names));
        if (native.first == nullptr)   // a staticmethod, or a function on a class: obj is not passed
            return owned(call_native(native.fn, stack + 2, npos - 1, names, true));
        // The method's own object, or the class a classmethod binds (held while it runs, as a bound method holds
        // it).
        auto first = borrowed(native.first);
        stack[1] = first.ptr();
        return owned(call_native(native.fn, stack + 1, npos, names, true));
    });
}

Method::Method(py::handle obj, const Name& name) {
    NativeCall native = native_call(obj.ptr(), name.ptr());
    if (native.fn != nullptr) {
        callable_ = borrowed(reinterpret_cast<PyObject*>(native.fn));
        first_ = borrowed(native.first);
        native_ = true;
    } else {
        callable_ = owned(PyObject_GetAttr(obj.ptr(), name.ptr()));
    }
}

bool Method::runs(const Fn& fn) const {
    return native_ && first_ && reinterpret_cast<FunctionObject*>(callable_.ptr())->fn == &fn;
}

bool runs_own(py::handle obj, const Name& name, const Fn& fn, py::object& first) noexcept {
    NativeCall native = native_call(obj.ptr(), name.ptr());
    if (native.fn == nullptr || native.fn->fn != &fn || native.first == nullptr) return false;
    first = borrowed(native.first);
    return true;
}

bool runs_own(py::handle obj, const Name& name, const Fn& fn) noexcept {
    NativeCall native = native_call(obj.ptr(), name.ptr());
    return native.fn != nullptr && native.fn->fn == &fn && native.first == nullptr;
}

py::object Method::call(std::initializer_list<py::handle> args, const Keywords* keywords) const {
    if (!native_) return call_or_null(callable_, args, keywords);
    return with_laid_out(first_.ptr(), args, [&](PyObject** stack, std::size_t n) {
        PyObject* names = keywords ? keywords->tuple() : nullptr;
        auto npos = static_cast<Py_ssize_t>(n - (keywords ? keywords->size() : 0));
        return owned(
            call_native(reinterpret_cast<FunctionObject*>(callable_.ptr()), stack + 1, npos, names, true));
    });
}

bool equals(py::handle a, py::handle b) {
    PyObject *x = a.ptr(), *y = b.ptr();
    if (x == y) return true;   // as the comparison itself decides identical objects
    if (PyUnicode_CheckExact(x) && PyUnicode_CheckExact(y) && fast_paths_on()) {
        // Two exact texts: str's own comparison, which runs no code, without the call's recursion check.
        return PyUnicode_GET_LENGTH(x) == PyUnicode_GET_LENGTH(y) && PyUnicode_Compare(x, y) == 0;
    }
    int eq = PyObject_RichCompareBool(x, y, Py_EQ);
    if (eq < 0) throw py::error_already_set();
    return eq != 0;
}

py::object KeyOrder::new_dict() const {
    if (model_ == nullptr) {
        auto model = owned(PyDict_New());
        if (!model) return {};
        for (const Name* name : names_)
            if (PyDict_SetItem(model.ptr(), name->ptr(), Py_None) < 0) return {};
        model_ = model.release().ptr();
    }
    return owned(PyDict_Copy(model_));
}

namespace detail {

bool Put::operator()(py::handle dict, const Name& key, const py::object& value) const {
    if (!value) return false;
    if (PyDict_CheckExact(dict.ptr())) return PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) == 0;
    return PyObject_SetItem(dict.ptr(), key.ptr(), value.ptr()) == 0;
}

}  // namespace detail

}  // namespace zk
