// calls.cpp: how a native function is called: its parameter layout, binding a call's arguments as a `def`
// binds them (and failing as it fails), the call plans that fill the slots of a known call shape, and calls
// made from kit code.
#include "internal.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

namespace zk {

namespace {

FunctionObject* as_function(PyObject* self) { return reinterpret_cast<FunctionObject*>(self); }

// ---------------------------------------------------------------------------
// Layout

/// Call shapes remembered per declaration (see plan_for).
constexpr std::size_t kMostPlans = 8;

const Layout* derive_layout(const Fn& fn) {
    auto* layout = new Layout();
    // Parameters must come in the order a `def` allows.
    int stage = 0;   // 0 posonly, 1 positional, 2 after *args, 3 after **kwargs
    bool seen_default = false;
    for (const Param& p : fn.params) {
        PyObject* name = PyUnicode_InternFromString(p.name);
        if (name == nullptr) throw py::error_already_set();
        layout->names.push_back(name);
        switch (p.kind) {
        case Kind::positional_only:
        case Kind::positional_or_keyword:
            if (stage > 1 || (p.kind == Kind::positional_only && stage == 1))
                throw std::logic_error(std::string("parameter out of order in ") + fn.name);
            if (p.kind == Kind::positional_only) ++layout->posonly;
            else stage = 1;
            if (seen_default && !p.has_default)
                throw std::logic_error(std::string("non-default parameter follows default in ") + fn.name);
            seen_default = seen_default || p.has_default;
            ++layout->positional;
            break;
        case Kind::var_positional:
        case Kind::keyword_only:
            if (stage > 2 || (p.kind == Kind::var_positional && (stage == 2)))
                throw std::logic_error(std::string("parameter out of order in ") + fn.name);
            if (p.kind == Kind::var_positional) layout->var_positional = layout->total;
            else ++layout->kwonly;
            stage = 2;
            break;
        case Kind::var_keyword:
            if (stage > 2) throw std::logic_error(std::string("parameter out of order in ") + fn.name);
            layout->var_keyword = layout->total;
            layout->var_keyword_unread = p.unread;
            stage = 3;
            break;
        }
        ++layout->total;
    }
    layout->plain = layout->var_positional < 0 && layout->var_keyword < 0 && layout->kwonly == 0;
    layout->plans.reserve(kMostPlans);
    return layout;
}

// ---------------------------------------------------------------------------
// Calling

PyObject* run_body(FunctionObject* f, PyObject* const* slots) noexcept {
    try {
        Call call(f, slots);
        py::object result = f->fn->body(call);
        if (!result) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_SystemError, "%U returned NULL without setting an exception", f->qualname);
            return nullptr;
        }
        return result.release().ptr();
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

/// Owned argument slots of one call, released when the call ends.
class Slots {
public:
    explicit Slots(Py_ssize_t n) : n_(n) {
        data_ = n <= kInline ? inline_ : new PyObject*[static_cast<std::size_t>(n)];
        std::fill(data_, data_ + n, nullptr);
    }
    ~Slots() {
        for (Py_ssize_t i = 0; i < n_; ++i) Py_XDECREF(data_[i]);
        if (data_ != inline_) delete[] data_;
    }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    PyObject*& operator[](Py_ssize_t i) { return data_[i]; }
    PyObject* const* data() const { return data_; }

private:
    static constexpr Py_ssize_t kInline = 16;
    Py_ssize_t n_;
    PyObject* inline_[kInline];
    PyObject** data_;
};

/// "'a'", "'a' and 'b'", "'a', 'b', and 'c'"
PyObject* join_names(const std::vector<PyObject*>& names) {
    std::vector<py::object> quoted;
    for (PyObject* n : names) {
        PyObject* r = PyObject_Repr(n);
        if (r == nullptr) return nullptr;
        quoted.push_back(owned(r));
    }
    std::size_t count = quoted.size();
    if (count == 1) return quoted[0].release().ptr();
    if (count == 2) return PyUnicode_FromFormat("%U and %U", quoted[0].ptr(), quoted[1].ptr());
    py::object text = quoted[0];
    for (std::size_t i = 1; i + 1 < count; ++i) {
        PyObject* t = PyUnicode_FromFormat("%U, %U", text.ptr(), quoted[i].ptr());
        if (t == nullptr) return nullptr;
        text = owned(t);
    }
    return PyUnicode_FromFormat("%U, and %U", text.ptr(), quoted[count - 1].ptr());
}

PyObject* missing_error(FunctionObject* f, const std::vector<PyObject*>& names, const char* kind) {
    PyObject* listed = join_names(names);
    if (listed == nullptr) return nullptr;
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %U", f->qualname,
                 static_cast<Py_ssize_t>(names.size()), kind, names.size() == 1 ? "" : "s", listed);
    Py_DECREF(listed);
    return nullptr;
}

PyObject* too_many_positional(FunctionObject* f, const Layout& L, Py_ssize_t given, Slots& slots) {
    Py_ssize_t kwonly_given = 0;
    Py_ssize_t kw_start = L.positional + (L.var_positional >= 0 ? 1 : 0);
    for (Py_ssize_t i = kw_start; i < kw_start + L.kwonly; ++i)
        if (slots[i] != nullptr) ++kwonly_given;
    Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    bool plural = true;
    py::object sig;
    if (defcount) {
        sig = steal(PyUnicode_FromFormat("from %zd to %zd", L.positional - defcount, L.positional));
    } else {
        plural = L.positional != 1;
        sig = steal(PyUnicode_FromFormat("%zd", L.positional));
    }
    py::object kwonly_sig;
    if (kwonly_given) {
        kwonly_sig = steal(PyUnicode_FromFormat(" positional argument%s (and %zd keyword-only argument%s)",
                                                given != 1 ? "s" : "", kwonly_given,
                                                kwonly_given != 1 ? "s" : ""));
    } else {
        kwonly_sig = py::str("");
    }
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given", f->qualname,
                 sig.ptr(), plural ? "s" : "", given, kwonly_sig.ptr(),
                 given == 1 && !kwonly_given ? "was" : "were");
    return nullptr;
}

/// Reports positional-only parameters given by keyword, in parameter order;
/// false when none were.
bool posonly_given_by_keyword(FunctionObject* f, const Layout& L, PyObject* kwnames) {
    std::vector<PyObject*> hits;
    for (Py_ssize_t j = 0; j < L.posonly; ++j) {
        PyObject* name = L.names[static_cast<std::size_t>(j)];
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            int eq = key == name ? 1 : PyObject_RichCompareBool(name, key, Py_EQ);
            if (eq < 0) return true;
            if (eq) {
                hits.push_back(name);
                break;
            }
        }
    }
    if (hits.empty()) return false;
    py::list parts;
    for (PyObject* h : hits) parts.append(py::handle(h));
    py::object joined = py::str(", ").attr("join")(parts);
    PyErr_Format(PyExc_TypeError,
                 "%U() got some positional-only arguments passed as keyword arguments: '%U'", f->qualname,
                 joined.ptr());
    return true;
}

PyObject* unexpected_keyword(FunctionObject* f, const Layout& L, PyObject* key) {
#if PY_VERSION_HEX >= 0x030D0000
    // From 3.13 on the interpreter suggests the closest keyword parameter.
    py::list candidates;
    Py_ssize_t kw_start = L.positional + (L.var_positional >= 0 ? 1 : 0);
    for (Py_ssize_t j = L.posonly; j < L.positional; ++j) candidates.append(L.names[static_cast<std::size_t>(j)]);
    for (Py_ssize_t j = kw_start; j < kw_start + L.kwonly; ++j) candidates.append(L.names[static_cast<std::size_t>(j)]);
    PyObject* suggestion = closest_name(key, candidates.ptr());
    if (suggestion != nullptr) {
        PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'. Did you mean '%S'?",
                     f->qualname, key, suggestion);
        Py_DECREF(suggestion);
        return nullptr;
    }
    if (PyErr_Occurred()) PyErr_Clear();
#else
    (void)L;
#endif
    PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", f->qualname, key);
    return nullptr;
}

/// Slot of the keyword parameter called `key`, -1 when none, -2 on error.
Py_ssize_t find_keyword(const Layout& L, PyObject* key) {
    Py_ssize_t kw_start = L.positional + (L.var_positional >= 0 ? 1 : 0);
    auto candidates = [&](auto&& visit) -> Py_ssize_t {
        for (Py_ssize_t j = L.posonly; j < L.positional; ++j)
            if (Py_ssize_t r = visit(j); r != -1) return r;
        for (Py_ssize_t j = kw_start; j < kw_start + L.kwonly; ++j)
            if (Py_ssize_t r = visit(j); r != -1) return r;
        return -1;
    };
    Py_ssize_t found = candidates([&](Py_ssize_t j) -> Py_ssize_t {
        return L.names[static_cast<std::size_t>(j)] == key ? j : -1;
    });
    if (found != -1) return found;
    return candidates([&](Py_ssize_t j) -> Py_ssize_t {
        int eq = PyObject_RichCompareBool(key, L.names[static_cast<std::size_t>(j)], Py_EQ);
        if (eq < 0) return -2;
        return eq ? j : -1;
    });
}

PyObject* bind(FunctionObject* f, const Layout& L, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Slots slots(L.total);
    Py_ssize_t n = std::min(nargs, L.positional);
    for (Py_ssize_t i = 0; i < n; ++i) slots[i] = Py_NewRef(args[i]);
    if (L.var_positional >= 0) {
        PyObject* extra = PyTuple_New(nargs - n);
        if (extra == nullptr) return nullptr;
        for (Py_ssize_t i = n; i < nargs; ++i) PyTuple_SET_ITEM(extra, i - n, Py_NewRef(args[i]));
        slots[L.var_positional] = extra;
    }
    if (L.var_keyword >= 0) {
        slots[L.var_keyword] = PyDict_New();
        if (slots[L.var_keyword] == nullptr) return nullptr;
    }

    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        PyObject* value = args[nargs + k];
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
            return nullptr;
        }
        Py_ssize_t j = find_keyword(L, key);
        if (j == -2) return nullptr;
        if (j == -1) {
            if (L.var_keyword < 0) {
                if (L.posonly > 0 && posonly_given_by_keyword(f, L, kwnames)) return nullptr;
                return unexpected_keyword(f, L, key);
            }
            if (PyDict_SetItem(slots[L.var_keyword], key, value) < 0) return nullptr;
            continue;
        }
        if (slots[j] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", f->qualname, key);
            return nullptr;
        }
        slots[j] = Py_NewRef(value);
    }

    if (nargs > L.positional && L.var_positional < 0) return too_many_positional(f, L, nargs, slots);

    // Defaults are read now, from the function's current __defaults__.
    if (nargs < L.positional) {
        Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
        Py_ssize_t first_default = L.positional - defcount;
        std::vector<PyObject*> missing;
        for (Py_ssize_t i = nargs; i < first_default; ++i)
            if (slots[i] == nullptr) missing.push_back(L.names[static_cast<std::size_t>(i)]);
        if (!missing.empty()) {
            missing.clear();
            for (Py_ssize_t i = 0; i < first_default; ++i)
                if (slots[i] == nullptr) missing.push_back(L.names[static_cast<std::size_t>(i)]);
            return missing_error(f, missing, "positional");
        }
        for (Py_ssize_t i = std::max(n, first_default); i < L.positional; ++i)
            if (slots[i] == nullptr) slots[i] = Py_NewRef(PyTuple_GET_ITEM(f->defaults, i - first_default));
    }

    if (L.kwonly) {
        Py_ssize_t kw_start = L.positional + (L.var_positional >= 0 ? 1 : 0);
        std::vector<PyObject*> missing;
        for (Py_ssize_t i = kw_start; i < kw_start + L.kwonly; ++i) {
            if (slots[i] != nullptr) continue;
            PyObject* name = L.names[static_cast<std::size_t>(i)];
            if (f->kwdefaults) {
                PyObject* d = dict_item(f->kwdefaults, name);
                if (d != nullptr) {
                    slots[i] = d;
                    continue;
                }
                if (PyErr_Occurred()) return nullptr;
            }
            missing.push_back(name);
        }
        if (!missing.empty()) return missing_error(f, missing, "keyword-only");
    }
    return run_body(f, slots.data());
}

/// Binding allocates and builds messages through pybind11: nothing it throws
/// (out of memory, say) may escape into the interpreter.
PyObject* bind_and_run(FunctionObject* f, const Layout& L, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) noexcept {
    try {
        return bind(f, L, args, nargs, kwnames);
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Calls by plan: the keyword names of a call shape are matched to slots once,
// and later calls of that shape fill the slots without binding: positional
// arguments beyond the named ones go into a new *args tuple, keywords that
// name no parameter into a new **kwargs dict in the caller's order, as binding
// does. A shape the plan cannot run directly (a failing call, a call wider
// than a plan) binds as usual, which also gives every error its usual text.

Plan make_plan(const Layout& L, Py_ssize_t nargs, PyObject* kwnames) {
    Plan p;
    p.kwnames = kwnames;
    p.nargs = nargs;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if ((nargs > L.positional && L.var_positional < 0) || L.total > Plan::kMostSlots || nkw > Plan::kMostSlots)
        return p;
    bool given[Plan::kMostSlots] = {};
    for (Py_ssize_t i = 0; i < std::min(nargs, L.positional); ++i) given[i] = true;
    if (L.var_positional >= 0) given[L.var_positional] = true;
    if (L.var_keyword >= 0) given[L.var_keyword] = true;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        // Exact str only: matching them runs no Python code and always comes out the same.
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_CheckExact(key)) return p;
        Py_ssize_t j = find_keyword(L, key);
        if (j == -2) {
            PyErr_Clear();
            return p;
        }
        if (j == -1) {
            if (L.var_keyword < 0) return p;
            p.keyword_slots[k] = Plan::kExtra;
            ++p.nextra;
            continue;
        }
        if (given[j]) return p;
        given[j] = true;
        p.keyword_slots[k] = static_cast<std::uint8_t>(j);
    }
    p.nkw = static_cast<std::uint8_t>(nkw);
    for (Py_ssize_t i = 0; i < L.total; ++i)
        if (!given[i]) p.defaulted[p.ndefaulted++] = static_cast<std::uint8_t>(i);
    p.direct = true;
    return p;
}

/// True when two keyword-name tuples (or nulls) name the same objects in the
/// same order: a call made with a new tuple of the same names has the same plan.
bool same_names(PyObject* a, PyObject* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    Py_ssize_t n = PyTuple_GET_SIZE(a);
    if (PyTuple_GET_SIZE(b) != n) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyTuple_GET_ITEM(a, i) != PyTuple_GET_ITEM(b, i)) return false;
    return true;
}

/// The plan of a call shape seen for the first time, made into `scratch` and
/// stored: the stored plan, or `scratch` when there is no place for it. Shapes
/// of kit call sites stay; shapes seen from Python (whose keyword tuples may
/// be made anew for each call) take turns in the places that no call is using.
/// The places never move: the room for them was made with the layout.
Plan& plan_for(const Layout& L, Py_ssize_t nargs, PyObject* kwnames, bool kept, Plan& scratch) {
    scratch = make_plan(L, nargs, kwnames);
    scratch.kept = kept;
    Plan* place = nullptr;
    if (L.plans.size() < kMostPlans) {
        place = &L.plans.emplace_back();
    } else {
        for (std::size_t tries = 0; tries < kMostPlans && place == nullptr; ++tries) {
            Plan& candidate = L.plans[L.next_replaced];
            L.next_replaced = (L.next_replaced + 1) % kMostPlans;
            if (!candidate.kept && candidate.in_use == 0) place = &candidate;
        }
    }
    if (place == nullptr) return scratch;
    PyObject* old = place->kwnames;
    *place = scratch;
    Py_XINCREF(place->kwnames);
    Py_XDECREF(old);
    return *place;
}

/// Fills the slots of a call by its plan `p` (direct) and runs the body: `N` slots, at least the layout's.
/// The slots live in this frame, which a nested call of every level keeps: most layouts take the narrow form.
template <std::size_t N>
PyObject* run_planned(FunctionObject* f, const Layout& L, const Plan& p, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
    PyObject* slots[N];
    // Owned while the body runs: the *args tuple, the **kwargs dict, and the
    // defaults, read now from the current __defaults__ and __kwdefaults__ and
    // held (the body may replace them).
    PyObject* owned[N + 2];
    std::size_t held = 0;
    auto release = [&] {
        for (std::size_t i = 0; i < held; ++i) Py_DECREF(owned[i]);
    };
    Py_ssize_t npos = std::min(nargs, L.positional);
    for (Py_ssize_t i = 0; i < npos; ++i) slots[i] = args[i];
    if (L.var_positional >= 0) {
        PyObject* extra = PyTuple_New(nargs - npos);
        if (extra == nullptr) return nullptr;
        for (Py_ssize_t i = npos; i < nargs; ++i) PyTuple_SET_ITEM(extra, i - npos, Py_NewRef(args[i]));
        slots[L.var_positional] = owned[held++] = extra;
    }
    PyObject* extra_keywords = nullptr;
    if (L.var_keyword >= 0 && L.var_keyword_unread && p.nextra == 0) {
        slots[L.var_keyword] = Py_None;
    } else if (L.var_keyword >= 0) {
        extra_keywords = PyDict_New();   // as the interpreter makes a **kwargs dict
        if (extra_keywords == nullptr) {
            release();
            return nullptr;
        }
        slots[L.var_keyword] = owned[held++] = extra_keywords;
    }
    for (std::uint8_t k = 0; k < p.nkw; ++k) {
        PyObject* value = args[nargs + k];
        if (p.keyword_slots[k] != Plan::kExtra) {
            slots[p.keyword_slots[k]] = value;
        } else if (PyDict_SetItem(extra_keywords, PyTuple_GET_ITEM(kwnames, k), value) < 0) {
            release();
            return nullptr;
        }
    }
    for (std::uint8_t d = 0; d < p.ndefaulted; ++d) {
        Py_ssize_t s = p.defaulted[d];
        PyObject* value = nullptr;
        if (s < L.positional) {
            Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
            Py_ssize_t first_default = L.positional - defcount;
            if (s >= first_default) value = PyTuple_GET_ITEM(f->defaults, s - first_default);
        } else if (f->kwdefaults != nullptr) {
            value = dict_item(f->kwdefaults, L.names[static_cast<std::size_t>(s)]);
            if (value == nullptr && PyErr_Occurred()) {
                release();
                return nullptr;
            }
            if (value != nullptr) {
                slots[s] = owned[held++] = value;
                continue;
            }
        }
        if (value == nullptr) {
            // A required argument is missing: the usual binding reports it.
            release();
            return bind_and_run(f, L, args, nargs, kwnames);
        }
        slots[s] = owned[held++] = Py_NewRef(value);
    }
    PyObject* result = run_body(f, slots);
    release();
    return result;
}

/// The wide form, kept out of the narrow one's frame.
[[gnu::noinline]] PyObject* run_planned_wide(FunctionObject* f, const Layout& L, const Plan& p, PyObject* const* args,
                                             Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return run_planned<Plan::kMostSlots>(f, L, p, args, nargs, kwnames);
}

constexpr std::size_t kNarrowSlots = 8;

PyObject* run_plan(FunctionObject* f, const Layout& L, const Plan& p, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) noexcept {
    if (!p.direct) return bind_and_run(f, L, args, nargs, kwnames);
    ++fast_path_counts.planned;
    if (static_cast<std::size_t>(L.total) <= kNarrowSlots)
        return run_planned<kNarrowSlots>(f, L, p, args, nargs, kwnames);
    return run_planned_wide(f, L, p, args, nargs, kwnames);
}

/// run_plan with a stored plan, which no other shape may take over while the call uses it (the body and the
/// defaults' lookup may run code that calls the function again, with other shapes).
PyObject* run_stored(FunctionObject* f, const Layout& L, Plan& p, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) noexcept {
    ++p.in_use;
    PyObject* result = run_plan(f, L, p, args, nargs, kwnames);
    --p.in_use;
    return result;
}

/// A shape seen for the first time: its plan made and stored (see plan_for), in a frame of its own.
[[gnu::noinline]] PyObject* call_unplanned(FunctionObject* f, const Layout& L, PyObject* const* args,
                                           Py_ssize_t nargs, PyObject* kwnames, bool kept) noexcept {
    Plan scratch;
    Plan& p = plan_for(L, nargs, kwnames, kept, scratch);
    if (&p == &scratch) return run_plan(f, L, p, args, nargs, kwnames);
    return run_stored(f, L, p, args, nargs, kwnames);
}

PyObject* call_planned(FunctionObject* f, const Layout& L, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, bool kept) noexcept {
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) == 0) kwnames = nullptr;
    for (Plan& p : L.plans) {
        if (p.nargs == nargs && same_names(p.kwnames, kwnames)) {
            p.kept = p.kept || kept;
            return run_stored(f, L, p, args, nargs, kwnames);
        }
    }
    return call_unplanned(f, L, args, nargs, kwnames, kept);
}

}  // namespace

PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept {
    FunctionObject* f = as_function(self);
    const Layout& L = f->fn->layout();
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // Native calls nest without a Python frame, on the C stack: count them,
    // as the interpreter counts the frames of a def, and mind the stack.
    if (!enter_level(" while calling a Python object")) return nullptr;
    PyObject* result;
    if (L.plain && nargs == L.positional && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0))
        result = run_body(f, args);
    else if (fast_paths_on())
        result = call_planned(f, L, args, nargs, kwnames, false);
    else
        result = bind_and_run(f, L, args, nargs, kwnames);
    leave_level();
    return result;
}

const Layout& Fn::layout() const {
    if (layout_ == nullptr) layout_ = derive_layout(*this);
    return *layout_;
}

// ---------------------------------------------------------------------------
// Call helpers

PyObject* call_native(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      bool kept_shape) noexcept {
    const Layout& L = f->fn->layout();
    Py_INCREF(f);   // held while it runs, as the normal call holds its callable
    if (!enter_level(" while calling a Python object")) {
        Py_DECREF(f);
        return nullptr;
    }
    PyObject* result;
    if (L.plain && nargs == L.positional && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0))
        result = run_body(f, args);
    else
        result = call_planned(f, L, args, nargs, kwnames, kept_shape);
    leave_level();
    // What the interpreter checks after every call of a C callable.
    if (result != nullptr && PyErr_Occurred()) {
        Py_CLEAR(result);
        PyObject* cause = take_error();
        PyErr_Format(PyExc_SystemError, "%R returned a result with an exception set", reinterpret_cast<PyObject*>(f));
        PyObject* error = take_error();
        PyException_SetCause(error, Py_NewRef(cause));
        PyException_SetContext(error, cause);
        restore_error(error);
    }
    Py_DECREF(f);
    return result;
}

py::object Call::global(const Name& name) const {
    PyObject* value = cached_global(fn_->globals, name);
    if (value == nullptr) throw py::error_already_set();
    return owned(value);
}

py::object Call::super() const {
    if (fn_->fn->layout().total == 0) {
        PyErr_SetString(PyExc_RuntimeError, "super(): no arguments");
        throw py::error_already_set();
    }
    if (fn_->classcell == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "super(): __class__ cell not found");
        throw py::error_already_set();
    }
    // Held: making the super object may run the object's `__class__`.
    auto cls = borrowed(PyCell_GET(fn_->classcell));
    if (!cls) {
        PyErr_SetString(PyExc_RuntimeError, "super(): empty __class__ cell");
        throw py::error_already_set();
    }
    return steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), cls.ptr(), slots_[0], nullptr));
}

}  // namespace zk
