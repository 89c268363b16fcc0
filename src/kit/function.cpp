// function.cpp: the native function type (binds, introspects and fails like a `def`).
#include "internal.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

namespace zk {

namespace {

// Implements a Python callable type whose functions run C++ bodies but bind arguments, report
// errors and answer introspection as a `def` does. A declaration is first turned into a layout
// that gives each parameter one slot; a call fills an array of those slots and hands it to the
// body through run_body. There are three ways to fill it: the caller's array used as it is, a
// remembered plan for the call's shape, or full binding, which also words the errors. Defaults
// live on the function object and are read at each call, so assigning `__defaults__` or
// `__kwdefaults__` takes effect on the next one.
PyTypeObject* the_type = nullptr;

// An unchecked cast: the caller must already know the object is of this type, as the type's own
// slots and getters do.
FunctionObject* as_function(PyObject* self) { return reinterpret_cast<FunctionObject*>(self); }

// ---------------------------------------------------------------------------
// Layout

/// Call shapes remembered per declaration (see plan_for).
constexpr std::size_t kMostPlans = 8;

// Slots are numbered in declaration order, so names[i] is the name of slot i. For `f(a, /, b,
// *args, c, **kw)` this gives posonly 1, positional 2, var_positional 2, kwonly 1, var_keyword 4
// and total 5. The keyword-only slots therefore start at positional, plus one when there is an
// *args; several functions below compute that start again.
const Layout* derive_layout(const Fn& fn) {
    auto* layout = new Layout();
    // Parameters must come in the order a `def` allows.
    int stage = 0;   // 0 posonly, 1 positional, 2 after *args, 3 after **kwargs
    // Tracks defaults of positional parameters only. Keyword-only ones may mix defaulted and
    // required in whatever order, as in a `def`.
    bool seen_default = false;
    for (const Param& p : fn.params) {
        PyObject* name = PyUnicode_InternFromString(p.name);
        if (name == nullptr) throw py::error_already_set();
        // The new reference goes into names. Interning matters: find_keyword first compares by
        // identity, and keyword names written in Python source are normally interned too.
        layout->names.push_back(name);
        switch (p.kind) {
        case Kind::positional_only:
        case Kind::positional_or_keyword:
            // Positional parameters end once stage reaches 2, and a positional-only one may not
            // follow an ordinary positional one, which set stage to 1.
            if (stage > 1 || (p.kind == Kind::positional_only && stage == 1))
                throw std::logic_error(std::string("parameter out of order in ") + fn.name);
            if (p.kind == Kind::positional_only) ++layout->posonly;
            else stage = 1;
            // Defaults must form an unbroken tail, because a call matches the defaults tuple to
            // the last positional slots by counting from the end.
            if (seen_default && !p.has_default)
                throw std::logic_error(std::string("non-default parameter follows default in ") + fn.name);
            seen_default = seen_default || p.has_default;
            ++layout->positional;
            break;
        case Kind::var_positional:
        case Kind::keyword_only:
            // A second *args, or an *args after a keyword-only parameter, is refused. A
            // keyword-only parameter without *args before it is accepted, like one after a bare
            // `*`.
            if (stage > 2 || (p.kind == Kind::var_positional && (stage == 2)))
                throw std::logic_error(std::string("parameter out of order in ") + fn.name);
            // Taken before total is incremented below, so the stored value is this parameter's own
            // slot index.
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
    // A plain layout has positional slots alone, so a call that passes exactly that many
    // positional arguments already has them in slot order and needs no array of its own.
    layout->plain = layout->var_positional < 0 && layout->var_keyword < 0 && layout->kwonly == 0;
    // plan_for hands out references to stored plans. Reserving the full number up front means
    // later additions never reallocate the vector under such a reference.
    layout->plans.reserve(kMostPlans);
    return layout;
}

// ---------------------------------------------------------------------------
// Calling

PyObject* run_body(FunctionObject* f, PyObject* const* slots) noexcept {
    // The boundary between C++ and the interpreter: whatever is thrown while the body runs becomes
    // a Python exception here. The slots are only lent to the body; the caller keeps their owners
    // alive until this returns.
    try {
        Call call(f, slots);
        py::object result = f->fn->body(call);
        // An empty result is how a body reports a Python error it has already set. Without one
        // set, the null return would break the interpreter's rule that null comes with an
        // exception, so a SystemError is made.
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
    // Up to 16 slots need no heap allocation. All start as null, which bind reads as "not given
    // yet" and the destructor skips, so an early return halfway through binding releases just what
    // was stored.
    explicit Slots(Py_ssize_t n) : n_(n) {
        data_ = n <= kInline ? inline_ : new PyObject*[static_cast<std::size_t>(n)];
        std::fill(data_, data_ + n, nullptr);
    }
    ~Slots() {
        for (Py_ssize_t i = 0; i < n_; ++i) Py_XDECREF(data_[i]);
        if (data_ != inline_) delete[] data_;
    }
    // A copy would release the same references twice, and its data_ could point into the other
    // object's inline_ array.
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
    // The list must not be empty, since the first entry is read without a check; missing_error is
    // called only with at least one name.
    std::vector<py::object> quoted;
    for (PyObject* n : names) {
        PyObject* r = PyObject_Repr(n);
        if (r == nullptr) return nullptr;
        quoted.push_back(owned(r));
    }
    std::size_t count = quoted.size();
    // One and two names have their own forms because the general form puts a comma before "and".
    if (count == 1) return quoted[0].release().ptr();
    if (count == 2) return PyUnicode_FromFormat("%U and %U", quoted[0].ptr(), quoted[1].ptr());
    py::object text = quoted[0];
    // Joins all but the last name. For a, b and c, the loop runs once and yields "'a', 'b'"; the
    // return below then adds ", and 'c'".
    for (std::size_t i = 1; i + 1 < count; ++i) {
        PyObject* t = PyUnicode_FromFormat("%U, %U", text.ptr(), quoted[i].ptr());
        if (t == nullptr) return nullptr;
        text = owned(t);
    }
    return PyUnicode_FromFormat("%U, and %U", text.ptr(), quoted[count - 1].ptr());
}

// The result is null in each case, so that callers can return it directly. Two missing names read
// "f() missing 2 required positional arguments: 'a' and 'b'".
PyObject* missing_error(FunctionObject* f, const std::vector<PyObject*>& names, const char* kind) {
    PyObject* listed = join_names(names);
    if (listed == nullptr) return nullptr;
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %U", f->qualname,
                 static_cast<Py_ssize_t>(names.size()), kind, names.size() == 1 ? "" : "s", listed);
    Py_DECREF(listed);
    return nullptr;
}

// Needs the keywords to be bound already, because it counts the filled keyword-only slots to
// mention them in the message.
PyObject* too_many_positional(FunctionObject* f, const Layout& L, Py_ssize_t given, Slots& slots) {
    Py_ssize_t kwonly_given = 0;
    Py_ssize_t kw_start = L.positional + (L.var_positional >= 0 ? 1 : 0);
    for (Py_ssize_t i = kw_start; i < kw_start + L.kwonly; ++i)
        if (slots[i] != nullptr) ++kwonly_given;
    Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    bool plural = true;
    py::object sig;
    // With `f(a, b=1)` and three arguments this gives "f() takes from 1 to 2 positional arguments
    // but 3 were given". A range always takes the plural; without defaults only a count of 1 takes
    // the singular.
    if (defcount) {
        sig = steal(PyUnicode_FromFormat("from %zd to %zd", L.positional - defcount, L.positional));
    } else {
        plural = L.positional != 1;
        sig = steal(PyUnicode_FromFormat("%zd", L.positional));
    }
    py::object kwonly_sig;
    // When keyword-only arguments were given too, the text names both counts, as in "takes 1
    // positional argument but 2 positional arguments (and 1 keyword-only argument) were given".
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
    // The outer loop runs over parameters, not over the caller's keywords; that is what puts the
    // hits in declaration order.
    for (Py_ssize_t j = 0; j < L.posonly; ++j) {
        PyObject* name = L.names[static_cast<std::size_t>(j)];
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            int eq = key == name ? 1 : PyObject_RichCompareBool(name, key, Py_EQ);
            // A comparison that raised also counts as reported: the exception is set, and bind
            // only needs to know that it must return null.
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
    // All the names go inside one pair of quotes, so a and b are shown as 'a, b'.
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
    // Only names that may be passed by keyword are offered: positional-only parameters, *args and
    // **kwargs are left out.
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
    // A failure while looking for a suggestion must not take the place of the TypeError that the
    // caller is owed.
    if (PyErr_Occurred()) PyErr_Clear();
#else
    (void)L;
#endif
    PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", f->qualname, key);
    return nullptr;
}

/// Slot of the keyword parameter called `key`, -1 when none, -2 on error.
Py_ssize_t find_keyword(const Layout& L, PyObject* key) {
    // Positional-only names and the names of *args and **kwargs themselves are not searched, so a
    // keyword that happens to be called like one of them counts as unknown.
    Py_ssize_t kw_start = L.positional + (L.var_positional >= 0 ? 1 : 0);
    // Visits the two runs of slots and stops at the first answer other than -1, so that both a
    // match and the error value -2 end the search.
    auto candidates = [&](auto&& visit) -> Py_ssize_t {
        for (Py_ssize_t j = L.posonly; j < L.positional; ++j)
            if (Py_ssize_t r = visit(j); r != -1) return r;
        for (Py_ssize_t j = kw_start; j < kw_start + L.kwonly; ++j)
            if (Py_ssize_t r = visit(j); r != -1) return r;
        return -1;
    };
    // The identity pass covers every candidate before the first equality test. For interned names
    // that settles the search without running a comparison, which for a str subclass could be
    // Python code.
    Py_ssize_t found = candidates([&](Py_ssize_t j) -> Py_ssize_t {
        return L.names[static_cast<std::size_t>(j)] == key ? j : -1;
    });
    if (found != -1) return found;
    // Reached for unknown names and for strings that are equal but not the same object, such as
    // keys built at run time.
    return candidates([&](Py_ssize_t j) -> Py_ssize_t {
        int eq = PyObject_RichCompareBool(key, L.names[static_cast<std::size_t>(j)], Py_EQ);
        if (eq < 0) return -2;
        return eq ? j : -1;
    });
}

// The full binding, correct for every call shape. The steps follow a fixed order, positional
// arguments, *args, **kwargs, keywords, excess check, defaults, because later steps read the slots
// that earlier ones filled and because the order decides which error is reported when several
// apply.
PyObject* bind(FunctionObject* f, const Layout& L, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Slots slots(L.total);
    Py_ssize_t n = std::min(nargs, L.positional);
    for (Py_ssize_t i = 0; i < n; ++i) slots[i] = Py_NewRef(args[i]);
    if (L.var_positional >= 0) {
        // With 2 positional parameters and 5 arguments, n is 2 and the tuple takes args[2] to
        // args[4]. With nothing left over the body still gets a tuple, an empty one.
        PyObject* extra = PyTuple_New(nargs - n);
        if (extra == nullptr) return nullptr;
        // PyTuple_SET_ITEM takes over a reference, while args are only borrowed, hence the new
        // reference for each.
        for (Py_ssize_t i = n; i < nargs; ++i) PyTuple_SET_ITEM(extra, i - n, Py_NewRef(args[i]));
        slots[L.var_positional] = extra;
    }
    if (L.var_keyword >= 0) {
        // Made even when no keyword ends up in it: the body of a declaration with **kwargs gets a
        // dict on this route.
        slots[L.var_keyword] = PyDict_New();
        if (slots[L.var_keyword] == nullptr) return nullptr;
    }

    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        // In a vectorcall the keyword values follow the positional ones in the same array, in the
        // order of kwnames.
        PyObject* value = args[nargs + k];
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
            return nullptr;
        }
        Py_ssize_t j = find_keyword(L, key);
        if (j == -2) return nullptr;
        if (j == -1) {
            if (L.var_keyword < 0) {
                // Positional-only names are checked here, after a failed lookup and only without
                // **kwargs. With **kwargs such a keyword is legal and goes into the dict under
                // that name.
                if (L.posonly > 0 && posonly_given_by_keyword(f, L, kwnames)) return nullptr;
                return unexpected_keyword(f, L, key);
            }
            if (PyDict_SetItem(slots[L.var_keyword], key, value) < 0) return nullptr;
            continue;
        }
        // A filled slot means the parameter was given by position or by an earlier keyword. The
        // *args and **kwargs slots, filled above, cannot turn up here because find_keyword does
        // not return them.
        if (slots[j] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", f->qualname, key);
            return nullptr;
        }
        slots[j] = Py_NewRef(value);
    }

    // Comes after the keywords so that a wrong keyword is reported first and the message can count
    // the keyword-only arguments.
    if (nargs > L.positional && L.var_positional < 0) return too_many_positional(f, L, nargs, slots);

    // Defaults are read now, from the function's current __defaults__.
    if (nargs < L.positional) {
        Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
        // Defaults belong to the last positional slots. With 4 positional parameters and 2
        // defaults, first_default is 2, so slot 3 takes defaults[1].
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
        // Slots below first_default are known to be filled by now, so the fill starts at the first
        // slot that can have a default; those already given by keyword are left alone.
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
                    // dict_item returns a reference of our own, so it moves into the slot without
                    // another increment.
                    slots[i] = d;
                    continue;
                }
                // A null result has two meanings: with an exception set the lookup failed, without
                // one the name simply has no default.
                if (PyErr_Occurred()) return nullptr;
            }
            // Collected instead of reported at once, so that one message names every missing
            // keyword-only argument.
            missing.push_back(name);
        }
        if (!missing.empty()) return missing_error(f, missing, "keyword-only");
    }
    // The slots live until the body has returned and only then release their references.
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
    // Works out where each argument of a shape goes without looking at values. For `f(a, b=1, *,
    // c=2)` called as f(5, c=7), slots 0 and 2 are given, keyword_slots[0] is 2 and slot 1 is
    // listed as defaulted. Each early return hands back a plan not marked direct, which sends
    // calls of that shape to the full binding.
    Plan p;
    p.kwnames = kwnames;
    p.nargs = nargs;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // The width checks come before anything is indexed: given and keyword_slots have fixed sizes,
    // and slot numbers are stored in single bytes.
    if ((nargs > L.positional && L.var_positional < 0) || L.total > Plan::kMostSlots || nkw > Plan::kMostSlots)
        return p;
    bool given[Plan::kMostSlots] = {};
    for (Py_ssize_t i = 0; i < std::min(nargs, L.positional); ++i) given[i] = true;
    // These two slots are filled by call_planned itself, so they are marked given to keep them out
    // of the defaulted list.
    if (L.var_positional >= 0) given[L.var_positional] = true;
    if (L.var_keyword >= 0) given[L.var_keyword] = true;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        // Exact str only: matching them runs no Python code and always comes out the same.
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_CheckExact(key)) return p;
        Py_ssize_t j = find_keyword(L, key);
        if (j == -2) {
            // The error is dropped because the full binding does the same lookup again and raises
            // it there.
            PyErr_Clear();
            return p;
        }
        if (j == -1) {
            if (L.var_keyword < 0) return p;
            p.keyword_slots[k] = Plan::kExtra;
            ++p.nextra;
            continue;
        }
        // The same parameter given twice is an error; binding words it.
        if (given[j]) return p;
        given[j] = true;
        p.keyword_slots[k] = static_cast<std::uint8_t>(j);
    }
    p.nkw = static_cast<std::uint8_t>(nkw);
    // The list only says which slots the caller left open. Whether a default exists is checked at
    // each call, since `__defaults__` and `__kwdefaults__` can be replaced between calls.
    for (Py_ssize_t i = 0; i < L.total; ++i)
        if (!given[i]) p.defaulted[p.ndefaulted++] = static_cast<std::uint8_t>(i);
    // Set only here, once every check has passed.
    p.direct = true;
    return p;
}

/// True when two keyword-name tuples (or nulls) name the same objects in the
/// same order: a call made with a new tuple of the same names has the same plan.
bool same_names(PyObject* a, PyObject* b) {
    // Names are compared by identity alone. Equal strings that are different objects merely miss
    // and get a plan of their own, which costs time but not correctness.
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    Py_ssize_t n = PyTuple_GET_SIZE(a);
    if (PyTuple_GET_SIZE(b) != n) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyTuple_GET_ITEM(a, i) != PyTuple_GET_ITEM(b, i)) return false;
    return true;
}

/// The plan of a call shape, made on first sight and kept. A kept plan is
/// never replaced and is used in place; any other is copied into `scratch`,
/// since a nested call may replace the stored one while this call runs.
const Plan& plan_for(const Layout& L, Py_ssize_t nargs, PyObject* kwnames, bool kept, Plan& scratch) {
    // A linear search is enough for at most kMostPlans entries.
    for (Plan& p : L.plans) {
        if (p.nargs == nargs && same_names(p.kwnames, kwnames)) {
            // A shape first seen from Python becomes kept once a kept call uses it, and it stays
            // kept from then on.
            p.kept = p.kept || kept;
            if (p.kept) return p;
            // The copy holds no reference to its names tuple. call_planned reads the names from
            // the caller's tuple instead, which lasts for the whole call.
            scratch = p;
            return scratch;
        }
    }
    scratch = make_plan(L, nargs, kwnames);
    scratch.kept = kept;
    const Plan& p = scratch;
    // Shapes of kit call sites stay; shapes seen from Python (whose keyword
    // tuples may be made anew for each call) take turns in the free places.
    Plan* place = nullptr;
    if (L.plans.size() < kMostPlans) {
        place = &L.plans.emplace_back();
    } else {
        // Walks round the places, at most once through all of them, and takes the first that is
        // not kept. The position is remembered between calls, going from 7 back to 0, so
        // replacements are spread out. If all are kept, the new plan serves this call from scratch
        // and is not stored.
        for (std::size_t tries = 0; tries < kMostPlans && place == nullptr; ++tries) {
            Plan& candidate = L.plans[L.next_replaced];
            L.next_replaced = (L.next_replaced + 1) % kMostPlans;
            if (!candidate.kept) place = &candidate;
        }
    }
    if (place != nullptr) {
        PyObject* old = place->kwnames;
        *place = p;
        // The stored plan owns its names tuple. That keeps the names alive, so their addresses
        // cannot be reused by other strings and make same_names match wrongly. The old tuple is
        // released last, once the entry is complete again.
        Py_XINCREF(place->kwnames);
        Py_XDECREF(old);
        if (place->kept) return *place;   // the room was made before the plans could move
    }
    return scratch;
}

// Fills the slots as the plan directs. Arguments passed by the caller are only borrowed, since the
// caller keeps them alive for the call; what is made or looked up here goes into owned and must be
// released on each way out.
PyObject* call_planned(FunctionObject* f, const Layout& L, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, bool kept) noexcept {
    // No keywords can arrive as null or as an empty tuple; treating both as null gives them one
    // shared plan.
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) == 0) kwnames = nullptr;
    Plan scratch;
    const Plan& p = plan_for(L, nargs, kwnames, kept, scratch);
    if (!p.direct) return bind_and_run(f, L, args, nargs, kwnames);
    ++fast_path_counts.planned;
    PyObject* slots[Plan::kMostSlots];
    // Owned while the body runs: the *args tuple, the **kwargs dict, and the
    // defaults, read now from the current __defaults__ and __kwdefaults__ and
    // held (the body may replace them).
    PyObject* owned[Plan::kMostSlots + 2];
    std::size_t held = 0;
    auto release = [&] {
        for (std::size_t i = 0; i < held; ++i) Py_DECREF(owned[i]);
    };
    Py_ssize_t npos = std::min(nargs, L.positional);
    for (Py_ssize_t i = 0; i < npos; ++i) slots[i] = args[i];
    if (L.var_positional >= 0) {
        PyObject* extra = PyTuple_New(nargs - npos);
        // Nothing is held yet at this point, so there is nothing to release.
        if (extra == nullptr) return nullptr;
        for (Py_ssize_t i = npos; i < nargs; ++i) PyTuple_SET_ITEM(extra, i - npos, Py_NewRef(args[i]));
        slots[L.var_positional] = owned[held++] = extra;
    }
    PyObject* extra_keywords = nullptr;
    // The declaration says its body does not read **kwargs, and this shape puts nothing in it, so
    // None fills the slot and no dict is made.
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
        // An extra keyword occurs only in a layout with **kwargs and makes nextra non-zero, so
        // extra_keywords is a real dict whenever the second branch runs.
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
            // The size is read again for each slot because the tuple may be replaced or have
            // another length than the declaration had. Slots below first_default have no default
            // and leave value null.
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
                // Already a reference of our own from dict_item, unlike the tuple item below,
                // which is borrowed and needs a new one.
                slots[s] = owned[held++] = value;
                continue;
            }
        }
        if (value == nullptr) {
            // A required argument is missing: the usual binding reports it.
            release();
            // Binding starts over from the caller's untouched args, so what was gathered here has
            // been released first and is not reused.
            return bind_and_run(f, L, args, nargs, kwnames);
        }
        slots[s] = owned[held++] = Py_NewRef(value);
    }
    PyObject* result = run_body(f, slots);
    // The defaults and containers must outlast the body, so they are released only now.
    release();
    return result;
}

// The entry point for calls from the interpreter. It picks the cheapest route that fits: an exact
// positional call on a plain layout, then a plan when fast paths are on, then full binding. Shapes
// seen here are passed as not kept, so their plans can be replaced.
PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept {
    FunctionObject* f = as_function(self);
    const Layout& L = f->fn->layout();
    // The raw count may carry a flag bit in its top position, which this macro strips.
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // Native calls nest without a Python frame: count them, as the
    // interpreter counts the frames of a def.
    if (Py_EnterRecursiveCall(" while calling a Python object")) return nullptr;
    PyObject* result;
    // Here args serves directly as the slot array, with one argument per parameter in order.
    if (L.plain && nargs == L.positional && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0))
        result = run_body(f, args);
    else if (fast_paths_on())
        result = call_planned(f, L, args, nargs, kwnames, false);
    else
        result = bind_and_run(f, L, args, nargs, kwnames);
    // Reached on every route, because the three functions above are noexcept and report failure by
    // returning null.
    Py_LeaveRecursiveCall();
    return result;
}

// ---------------------------------------------------------------------------
// Type slots

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* f = as_function(self);
    // Instances of a heap type own a reference to their type, so the collector has to be told of
    // it as well.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->dict);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->globals);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->classcell);
    return 0;
}

// Breaks reference cycles. name and qualname stay, because function_repr and the error messages
// format them without a null check, and the function may still be reached while its cycle is being
// taken apart. function_dealloc drops them.
int function_clear(PyObject* self) {
    FunctionObject* f = as_function(self);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->classcell);
    return 0;
}

void function_dealloc(PyObject* self) {
    // The type is read first and released last: it must outlive tp_free, and the object can no
    // longer be asked for it afterwards.
    PyTypeObject* tp = Py_TYPE(self);
    // Untracked before any field goes, so that a collection started by the releases below does not
    // visit a half-dismantled object. Weak references are cleared next, while the fields are still
    // there.
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weaklist) PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(as_function(self)->name);
    Py_CLEAR(as_function(self)->qualname);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    // Reached through the class there is no instance, so the function itself comes back; through
    // an instance it becomes a bound method, as with a `def`.
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// Pickle takes a string from `__reduce__` as the name of a global, so the function is stored by
// reference and looked up again on loading.
PyObject* function_reduce(PyObject* self, PyObject*) { return Py_NewRef(as_function(self)->qualname); }

// ---------------------------------------------------------------------------
// Attributes

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_function(self)->name); }
int set_name(PyObject* self, PyObject* value, void*) {
    // A setter receives null when the attribute is deleted. Deletion is refused along with other
    // types, so name stays a non-null string, which the getter and the `%U` formats rely on.
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    // The macro stores the new value before releasing the old one, so code run by that release
    // finds a valid field.
    Py_XSETREF(as_function(self)->name, Py_NewRef(value));
    return 0;
}

PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_function(self)->qualname); }
int set_qualname(PyObject* self, PyObject* value, void*) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
        return -1;
    }
    Py_XSETREF(as_function(self)->qualname, Py_NewRef(value));
    return 0;
}

// Returns a new reference in both cases, None standing for an absent field.
PyObject* or_none(PyObject* o) { return Py_NewRef(o ? o : Py_None); }

PyObject* get_module(PyObject* self, void*) { return or_none(as_function(self)->module); }
int set_module(PyObject* self, PyObject* value, void*) {
    // Deleting stores null, which reads back as None.
    Py_XSETREF(as_function(self)->module, Py_XNewRef(value));
    return 0;
}

PyObject* get_doc(PyObject* self, void*) { return or_none(as_function(self)->doc); }
int set_doc(PyObject* self, PyObject* value, void*) {
    Py_XSETREF(as_function(self)->doc, Py_XNewRef(value));
    return 0;
}

PyObject* get_globals(PyObject* self, void*) { return or_none(as_function(self)->globals); }

PyObject* get_defaults(PyObject* self, void*) { return or_none(as_function(self)->defaults); }
int set_defaults(PyObject* self, PyObject* value, void*) {
    // None and deletion both mean that there are no defaults, and parameters that had one become
    // required from the next call on.
    if (value == Py_None) value = nullptr;
    // The calling code reads this field with unchecked tuple macros, so nothing but a tuple may be
    // stored.
    if (value != nullptr && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_XSETREF(as_function(self)->defaults, Py_XNewRef(value));
    return 0;
}

PyObject* get_kwdefaults(PyObject* self, void*) { return or_none(as_function(self)->kwdefaults); }
int set_kwdefaults(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_function(self)->kwdefaults, Py_XNewRef(value));
    return 0;
}

PyObject* get_annotations(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    // The dict is built from the declared texts on the first read and then kept, so changes made
    // to it by Python code persist.
    if (f->annotations == nullptr) {
        PyObject* d = PyDict_New();
        if (d == nullptr) return nullptr;
        auto put = [&](const char* key, const char* text) {
            PyObject* v = PyUnicode_FromString(text);
            if (v == nullptr) return false;
            int rc = PyDict_SetItemString(d, key, v);
            // The dict holds its own reference to the text, so ours is dropped whether or not the
            // insertion worked.
            Py_DECREF(v);
            return rc == 0;
        };
        for (const Param& p : f->fn->params) {
            if (p.annotation && !put(p.name, p.annotation)) {
                Py_DECREF(d);
                return nullptr;
            }
        }
        if (f->fn->returns && !put("return", f->fn->returns)) {
            Py_DECREF(d);
            return nullptr;
        }
        // Filling it allocates: a collection may have run code that read the annotations meanwhile.
        if (f->annotations == nullptr) f->annotations = d;
        else Py_DECREF(d);
    }
    return Py_NewRef(f->annotations);
}
int set_annotations(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    // Deleting (or setting None) lets the next read start from an empty dict,
    // as for a `def`; the declared texts are not brought back.
    if (value == nullptr) {
        value = PyDict_New();
        if (value == nullptr) return -1;
        // The freshly made dict is handed over as it is, while the path below needs a new
        // reference because it stores the caller's object.
        Py_XSETREF(as_function(self)->annotations, value);
        return 0;
    }
    Py_XSETREF(as_function(self)->annotations, Py_NewRef(value));
    return 0;
}

/// inspect.Signature built from the declaration and the current defaults and
/// annotations. Absent when `__wrapped__` is set, so that inspect.unwrap goes on
/// to the wrapped function, as it does for a `def` carrying `__wrapped__`.
PyObject* own_signature(PyObject* self, bool with_annotations);

const Name n_signature("__signature__");
const Name n_wrapped("__wrapped__");

PyObject* get_signature(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    // The dict is made on demand; without one there can be neither an assigned signature nor a
    // `__wrapped__`.
    if (f->dict) {
        // An assigned signature wins, as it does on a `def`.
        PyObject* assigned = dict_item(f->dict, n_signature.ptr());
        if (assigned != nullptr) return assigned;
        if (PyErr_Occurred()) return nullptr;
        // Read again and held: the lookup, and this test, compare keys, whose __eq__ may replace the dict.
        auto dict = borrowed(f->dict);
        int has = dict ? PyDict_Contains(dict.ptr(), n_wrapped.ptr()) : 0;
        if (has < 0) return nullptr;
        if (has) {
            PyErr_SetString(PyExc_AttributeError, "__signature__");
            return nullptr;
        }
    }
    return own_signature(self, true);
}

/// The text form of the function's own signature, without annotations: what
/// inspect falls back on when it is told not to follow `__wrapped__`.
PyObject* get_text_signature(PyObject* self, void*) {
    // Gives text such as "(a, b=1)". It ignores both an assigned `__signature__` and
    // `__wrapped__`.
    PyObject* sig = own_signature(self, false);
    if (sig == nullptr) return nullptr;
    PyObject* text = PyObject_Str(sig);
    Py_DECREF(sig);
    return text;
}

PyObject* own_signature(PyObject* self, bool with_annotations) {
    FunctionObject* f = as_function(self);
    try {
        const Layout& L = f->fn->layout();
        py::module_ inspect = py::module_::import("inspect");
        py::object Parameter = inspect.attr("Parameter");
        py::object empty = Parameter.attr("empty");
        py::object annotations = steal(get_annotations(self, nullptr));
        // Held in a local, because the Python code run below could assign `__defaults__` and free
        // the tuple during the loop.
        py::tuple defaults = f->defaults ? py::reinterpret_borrow<py::tuple>(f->defaults) : py::tuple();
        Py_ssize_t first_default = L.positional - static_cast<Py_ssize_t>(defaults.size());
        // Indexed by the numeric value of Kind, so the order here must follow the enumerators; a
        // new kind needs its entry in the same place.
        static const char* const kind_names[] = {"POSITIONAL_ONLY", "POSITIONAL_OR_KEYWORD", "VAR_POSITIONAL",
                                                 "KEYWORD_ONLY", "VAR_KEYWORD"};
        py::list params;
        Py_ssize_t i = 0;
        for (const Param& p : f->fn->params) {
            py::handle name = L.names[static_cast<std::size_t>(i)];
            // inspect's own marker for "no default", which keeps a missing default distinct from a
            // default of None.
            py::object dflt = empty;
            // The same counting from the end as in a call: with 3 positional parameters and 1
            // default, only i = 2 qualifies and takes defaults[0].
            if (i < L.positional && i >= first_default) {
                dflt = defaults[static_cast<std::size_t>(i - first_default)];
            } else if (p.kind == Kind::keyword_only && f->kwdefaults) {
                PyObject* d = dict_item(f->kwdefaults, name.ptr());
                if (d) dflt = owned(d);
                else if (PyErr_Occurred()) throw py::error_already_set();
            }
            py::object ann = with_annotations ? annotations.attr("get")(name, empty) : empty;
            params.append(Parameter(name, Parameter.attr(kind_names[static_cast<int>(p.kind)]),
                                    py::arg("default") = dflt, py::arg("annotation") = ann));
            // Advances once for each parameter of every kind, keeping i equal to the slot number
            // and so to the index into names.
            ++i;
        }
        py::object ret = with_annotations ? annotations.attr("get")("return", empty) : empty;
        return inspect.attr("Signature")(params, py::arg("return_annotation") = ret).release().ptr();
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

// The assigned signature is kept in the function's dict, where get_signature looks first. Deleting
// it removes only that entry, after which the declared signature shows again.
int set_signature(PyObject* self, PyObject* value, void*) {
    FunctionObject* f = as_function(self);
    if (f->dict == nullptr) {
        PyObject* made = PyDict_New();
        if (made == nullptr) return -1;
        // Making it may start a collection, whose code may have given the function a dict meanwhile.
        if (f->dict == nullptr) f->dict = made;
        else Py_DECREF(made);
    }
    auto dict = borrowed(f->dict);   // held while its keys compare
    if (value != nullptr) return PyDict_SetItem(dict.ptr(), n_signature.ptr(), value);
    if (PyDict_DelItem(dict.ptr(), n_signature.ptr()) == 0) return 0;
    // A missing attribute must raise AttributeError, not the dict's KeyError; other errors pass
    // through unchanged.
    if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_AttributeError, "__signature__");
    }
    return -1;
}

int set_globals(PyObject*, PyObject*, void*) {
    PyErr_SetString(PyExc_AttributeError, "readonly attribute");
    return -1;
}

#if PY_VERSION_HEX >= 0x030E0000
// Annotations are held as texts, as under `from __future__ import annotations`,
// where a def's __annotate__ is None and __annotations__ holds the texts.
PyObject* get_annotate(PyObject*, void*) { Py_RETURN_NONE; }
#endif

// Rows without a setter are read-only. The `__dict__` row uses the generic accessors, which find
// the dict through the type's dict offset.
PyGetSetDef function_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__globals__", get_globals, set_globals, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
#if PY_VERSION_HEX >= 0x030E0000
    {"__annotate__", get_annotate, nullptr, nullptr, nullptr},
#endif
    {"__signature__", get_signature, set_signature, nullptr, nullptr},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// When the type is made from its spec, CPython takes these three names as the type's vectorcall,
// dict and weak reference offsets. Without the first, PyVectorcall_Call could not find the
// function pointer to run.
PyMemberDef function_members[] = {
    {"__vectorcalloffset__", ZK_T_PYSSIZET, offsetof(FunctionObject, vectorcall), ZK_READONLY, nullptr},
    {"__dictoffset__", ZK_T_PYSSIZET, offsetof(FunctionObject, dict), ZK_READONLY, nullptr},
    {"__weaklistoffset__", ZK_T_PYSSIZET, offsetof(FunctionObject, weaklist), ZK_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// No Py_tp_doc here: PyType_FromSpec would store it as the type's __doc__,
// hiding the per-function __doc__ getset above.
PyType_Slot function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
    {Py_tp_descr_get, reinterpret_cast<void*>(function_descr_get)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_getset, function_getset},
    {Py_tp_members, function_members},
    {Py_tp_methods, function_methods},
    {0, nullptr},
};

// Instances cannot be made by calling the type, so make_function is where they come from, with all
// fields set. The method descriptor flag lets the interpreter call a method with the instance as
// first argument without making a bound method, which agrees with function_descr_get.
PyType_Spec function_spec = {
    "zelvan.function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    function_slots,
};

}  // namespace

// Derived on first use and cached. When derive_layout throws, layout_ stays null and the next use
// tries again. It creates Python strings, so the GIL must be held.
const Layout& Fn::layout() const {
    if (layout_ == nullptr) layout_ = derive_layout(*this);
    return *layout_;
}

py::object returns_none(Call&) { return py::none(); }

py::object raises_not_implemented(Call&) {
    // The error is set by hand and an empty object returned, the pair that run_body takes as a
    // failure.
    PyErr_SetNone(PyExc_NotImplementedError);
    return {};
}

bool made_from(py::handle callable, const Fn& fn) {
    PyObject* f = callable.ptr();
    // A bound method is unwrapped first, so both the function and its bound form are recognised.
    if (f != nullptr && PyMethod_Check(f)) f = PyMethod_GET_FUNCTION(f);
    // The type is compared before the cast, and the declaration by address. Before the first
    // function is made the_type is null and nothing matches.
    return f != nullptr && Py_TYPE(f) == the_type && as_function(f)->fn == &fn;
}

PyTypeObject* function_type() {
    // Made on first use. A failure leaves the_type null, so a later call can try again.
    if (the_type == nullptr) {
        PyObject* t = PyType_FromSpec(&function_spec);
        if (t == nullptr) throw py::error_already_set();
        the_type = reinterpret_cast<PyTypeObject*>(t);   // kept for the life of the process
    }
    return the_type;
}

// The function keeps a pointer to fn, not a copy, so the declaration must outlive each function
// made from it. Everything that can fail is done before the object is allocated, except the
// allocation itself.
py::object make_function(const Fn& fn, py::str qualname, py::dict globals, py::object module, py::handle classcell) {
    (void)fn.layout();   // refuses a malformed parameter list before anything is made
    if (fn.body == nullptr) throw std::logic_error(std::string("no body for ") + fn.name);

    // Defaults are evaluated once, here, as a `def` evaluates them.
    py::list pos_defaults;
    py::dict kw_defaults;
    for (const Param& p : fn.params) {
        if (!p.has_default) continue;
        if (p.kind == Kind::keyword_only) {
            // keys interned, as a def's are: the binding finds them by identity
            auto key = py::reinterpret_steal<py::str>(PyUnicode_InternFromString(p.name));
            if (!key) throw py::error_already_set();
            kw_defaults[key] = p.default_value.make();
        } else {
            // Appending in declaration order gives the tail of the positional parameters, as
            // derive_layout has checked. For `f(a, b=1, c=2)` the list is [1, 2].
            pos_defaults.append(p.default_value.make());
        }
    }

    // Each made (and its failure raised) before the next is asked for.
    py::object name = steal(PyUnicode_InternFromString(fn.name));
    py::object doc = fn.doc ? steal(PyUnicode_FromString(fn.doc)) : py::object();
    // No defaults are stored as null instead of an empty tuple, the form the calls and getters
    // test for.
    py::object defaults = pos_defaults.empty() ? py::object() : steal(PyList_AsTuple(pos_defaults.ptr()));

    PyTypeObject* tp = function_type();
    // The allocation leaves the fields unset, so each one is assigned below before the collector
    // may see the object. Only moves and increments happen in between, and none of them can fail.
    auto* f = PyObject_GC_New(FunctionObject, tp);
    if (f == nullptr) throw py::error_already_set();
    f->vectorcall = function_vectorcall;
    f->dict = nullptr;
    f->weaklist = nullptr;
    f->name = name.release().ptr();
    f->qualname = qualname.release().ptr();
    f->module = module.release().ptr();
    f->doc = doc.release().ptr();
    f->globals = globals.release().ptr();
    f->defaults = defaults.release().ptr();
    f->kwdefaults = kw_defaults.empty() ? nullptr : kw_defaults.release().ptr();
    // Null means not read yet; get_annotations fills it from the declaration.
    f->annotations = nullptr;
    // The class cell is held only by bodies declared to use super, so other functions do not keep
    // the class alive through it.
    f->classcell = fn.uses_super && classcell ? Py_NewRef(classcell.ptr()) : nullptr;
    f->fn = &fn;
    // Tracking comes last, when function_traverse can visit every field.
    PyObject_GC_Track(f);
    return owned(reinterpret_cast<PyObject*>(f));
}

// ---------------------------------------------------------------------------
// Call helpers

PyObject* call_native(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      bool kept_shape) noexcept {
    // The route for calls made from C++ code. Unlike function_vectorcall it uses plans without
    // asking whether fast paths are on, and it lets the caller mark the call's shape as one to
    // keep.
    const Layout& L = f->fn->layout();
    Py_INCREF(f);   // held while it runs, as the normal call holds its callable
    if (Py_EnterRecursiveCall(" while calling a Python object")) {
        Py_DECREF(f);
        return nullptr;
    }
    PyObject* result;
    if (L.plain && nargs == L.positional && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0))
        result = run_body(f, args);
    else
        result = call_planned(f, L, args, nargs, kwnames, kept_shape);
    Py_LeaveRecursiveCall();
    // What the interpreter checks after every call of a C callable.
    if (result != nullptr && PyErr_Occurred()) {
        // A result and an exception at once would make the error surface at some unrelated later
        // point, so the result is dropped and a SystemError raised, with the stray exception
        // attached to it.
        Py_CLEAR(result);
        PyObject* cause = take_error();
        PyErr_Format(PyExc_SystemError, "%R returned a result with an exception set", reinterpret_cast<PyObject*>(f));
        PyObject* error = take_error();
        // Both setters take over a reference. The extra one made here serves the cause, and our
        // own then goes to the context.
        PyException_SetCause(error, Py_NewRef(cause));
        PyException_SetContext(error, cause);
        restore_error(error);
    }
    Py_DECREF(f);
    return result;
}

py::object Call::global(const Name& name) const {
    // The lookup goes through the function's own globals, and a null result means an exception is
    // already set.
    PyObject* value = cached_global(fn_->globals, name);
    if (value == nullptr) throw py::error_already_set();
    return owned(value);
}

py::object Call::super() const {
    // The first argument stands for the instance, and with no parameters slots_[0] would not
    // exist.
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
    // The cell stays empty until the class object has been made, so a method called from within
    // the class body ends up here.
    if (!cls) {
        PyErr_SetString(PyExc_RuntimeError, "super(): empty __class__ cell");
        throw py::error_already_set();
    }
    // The same as writing super(cls, first argument) in Python. The first slot is used whatever
    // the parameter is called.
    return steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), cls.ptr(), slots_[0], nullptr));
}

}  // namespace zk
