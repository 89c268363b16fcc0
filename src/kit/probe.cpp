// probe.cpp: zelvan._kit_probe, test support that builds native functions and
// classes from declarations given at run time, so that tests can hold the kit
// against `def` and `class` for any signature and any set of bases.
#include "enum_keys.h"
#include "properties.h"
#include "internal.h"

#include <pthread.h>

#include <deque>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zk;

// Declarations made at run time live as long as the process: function
// objects keep pointers to them.
std::deque<std::string> texts;
std::deque<Fn> declarations;

const char* keep(py::handle text) {
    if (text.is_none()) return nullptr;
    texts.emplace_back(py::str(text).cast<std::string>());
    return texts.back().c_str();
}

Kind kind_of(const std::string& k) {
    if (k == "posonly") return Kind::positional_only;
    if (k == "pos") return Kind::positional_or_keyword;
    if (k == "star") return Kind::var_positional;
    if (k == "kwonly") return Kind::keyword_only;
    if (k == "starstar") return Kind::var_keyword;
    throw py::value_error("unknown parameter kind " + k);
}

Value value_of(py::handle v) {
    if (v.is_none()) return None;
    if (PyBool_Check(v.ptr())) return Value(v.ptr() == Py_True);
    if (PyLong_Check(v.ptr())) {
        const long long number = PyLong_AsLongLong(v.ptr());
        if (number == -1 && PyErr_Occurred()) throw py::error_already_set();   // too large
        return Value(number);
    }
    if (PyFloat_Check(v.ptr())) return Value(PyFloat_AsDouble(v.ptr()));
    if (PyUnicode_Check(v.ptr())) return Value(keep(v));
    throw py::type_error("defaults are None, bool, int, float or str");
}

/// The body of every probe function: the bound arguments, by parameter name.
py::object echo_arguments(Call& c) {
    py::dict bound;
    std::size_t i = 0;
    for (const Param& p : c.function()->fn->params) bound[py::str(p.name)] = c[i++];
    return bound;
}

/// The interned name of a text given at run time (kept, as a Name holds its str for the process).
std::deque<std::string> name_texts;
std::map<std::string, std::deque<Name>::size_type> name_slots;
std::deque<Name> names;

const Name& name_of(const char* text) {
    auto found = name_slots.find(text);
    if (found != name_slots.end()) return names[found->second];
    name_texts.emplace_back(text);
    names.emplace_back(name_texts.back().c_str());
    name_slots.emplace(text, names.size() - 1);
    return names.back();
}

/// The body of a probe method declared to store: each argument after the first becomes an attribute of the
/// first, named after its parameter, in parameter order.
py::object store_arguments(Call& c) {
    const std::vector<Param>& params = c.function()->fn->params;
    for (std::size_t i = 1; i < params.size(); ++i)
        if (!store_attr(c.self(), name_of(params[i].name), c[i])) return {};
    return py::none();
}

/// A declaration from [(name, kind, annotation[, default]), ...].
const Fn& declare(py::handle name, py::handle params, py::handle returns, py::handle doc, Body body) {
    Fn fn{keep(name), {}, keep(returns), keep(doc), body};
    for (py::handle item : params) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(item);
        Param p{keep(t[0]), kind_of(py::str(t[1]).cast<std::string>()), keep(t[2])};
        if (t.size() > 3) p = p.def(value_of(t[3]));
        fn.params.push_back(p);
    }
    declarations.push_back(std::move(fn));
    return declarations.back();
}

const Name n_chain("chain");

// chain(self): this class's name, then whatever super().chain() gives.
const Fn chain_fn{
    .name = "chain",
    .params = {arg("self")},
    .returns = "list",
    .body = [](Call& c) -> py::object {
        py::list out;
        PyObject* cls = PyCell_GET(c.function()->classcell);
        out.append(borrowed(cls).attr("__name__"));
        py::object parent = c.super();
        if (py::hasattr(parent, n_chain)) out += parent.attr(n_chain)();
        return out;
    },
    .uses_super = true,
};

// descend(self, n): n nested calls of self.descend(n - 1) through the kit's
// method call, then the depth reached.
const Fn descend_fn{
    .name = "descend",
    .params = {arg("self"), arg("n")},
    .body = [](Call& c) -> py::object {
        long n = c[1].cast<long>();
        if (n <= 0) return py::int_(0);
        py::int_ next(n - 1);
        py::object depth = call_method_or_null(c.self(), "descend"_n, {next});
        if (!depth) return {};
        return py::int_(depth.cast<long>() + 1);
    },
};

// stack_pointer(): where this call's frame stands on the C stack, for measuring the stack that the levels of
// a native recursion take (a callback at the bottom of it asks, at two depths).
const Fn stack_pointer_fn{
    .name = "stack_pointer",
    .params = {},
    .body = [](Call&) -> py::object {
        return py::int_(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
    },
};

// thread_stack(): the (lowest, highest) address of the calling thread's stack, as the thread library knows it.
const Fn thread_stack_fn{
    .name = "thread_stack",
    .params = {},
    .body = [](Call&) -> py::object {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return fail(PyExc_OSError, "no bounds for this thread");
        void* base = nullptr;
        std::size_t size = 0;
        int got = pthread_attr_getstack(&attr, &base, &size);
        pthread_attr_destroy(&attr);
        if (got != 0) return fail(PyExc_OSError, "no bounds for this thread");
        auto low = reinterpret_cast<std::uintptr_t>(base);
        return py::make_tuple(low, low + size);
    },
};

// nest(n, bottom): n nested calls of the module's `nest` through the kit's call, then bottom() at the deepest.
const Fn nest_fn{
    .name = "nest",
    .params = {arg("n"), arg("bottom")},
    .body = [](Call& c) -> py::object {
        long n = c[0].cast<long>();
        if (n <= 0) return call_or_null(c[1], {});
        return call_or_null(c.global("nest"_n), {py::int_(n - 1), c[1]});
    },
};

const Fn make_function_fn{
    .name = "make_function",
    .params = {arg("qualname"), arg("params"), arg("returns").def(None), arg("doc").def(None),
               kwonly("echo").def(true)},
    .doc = "A native function with the given parameters; calling it returns the bound arguments\n"
           "(or None, with echo=False).",
    .body = [](Call& c) -> py::object {
        const Fn& fn = declare(c[0], c[1], c[2], c[3], c[4].cast<bool>() ? echo_arguments : returns_none);
        py::dict globals = c.function()->globals ? py::reinterpret_borrow<py::dict>(c.function()->globals) : py::dict();
        return make_function(fn, py::str(c[0]), globals, py::str("zelvan._kit_probe"));
    },
};

/// A class built by the kit: `members` is [(name, value)], stored as class
/// attributes in order; with `chain`, a native method that calls super().
// The members of the class being built (a borrowed list, set only while
// build_class runs: the statement below reads it).
PyObject* pending_members = nullptr;

Deco deco_of(const std::string& name) {
    if (name == "staticmethod") return as_static;
    if (name == "classmethod") return as_classmethod;
    if (name == "property") return as_property;
    if (name == "abstractmethod") return abstract;
    throw py::value_error("unknown decorator " + name);
}

const Fn build_class_fn{
    .name = "build_class",
    .params = {arg("name"), arg("bases"), arg("members").def(None), kwonly("metaclass").def(None),
               kwonly("doc").def(None), kwonly("chain").def(true), kwonly("methods").def(None), kwonly("descend").def(false),
               starstar("kwds")},
    .body = [](Call& c) -> py::object {
        auto* def = new ClassDef{keep(c[0]), {}, nullptr, keep(c[4]), {}};   // kept: functions refer to it
        if (!c[1].is_none() && !py::isinstance<py::tuple>(c[1])) throw py::type_error("bases must be a tuple");
        py::list members = c[2].is_none() ? py::list() : py::list(borrowed(c[2]));
        PyObject* outer_members = pending_members;   // a __prepare__ may build a class of its own
        pending_members = members.ptr();
        if (members.size())
            def->members.push_back(statement([](Scope& s) {
                for (py::handle item : py::reinterpret_borrow<py::list>(pending_members)) {
                    py::tuple t = py::reinterpret_borrow<py::tuple>(item);
                    s.set_local(py::str(t[0]).cast<std::string>().c_str(), t[1]);
                }
            }));
        if (c[5].cast<bool>()) def->members.push_back(method(chain_fn));
        if (c[7].cast<bool>()) def->members.push_back(method(descend_fn));
        // methods: [(name, params, [decorators innermost first][, echo])], each echoing its bound
        // arguments (unless echo is false: then returning None; with "store", storing them as attributes)
        if (!c[6].is_none()) {
            for (py::handle item : c[6]) {
                py::tuple t = py::reinterpret_borrow<py::tuple>(item);
                bool store = t.size() >= 4 && py::isinstance<py::str>(t[3]) && py::str(t[3]).cast<std::string>() == "store";
                bool echo = t.size() < 4 || py::bool_(t[3]);
                Body body = store ? store_arguments : echo ? echo_arguments : returns_none;
                const Fn& fn = declare(t[0], t[1], py::none(), py::none(), body);
                Member m = method(fn);
                for (py::handle d : t[2]) m.decos.push_back(deco_of(py::str(d).cast<std::string>()));
                def->members.push_back(m);
            }
        }
        py::dict globals = py::reinterpret_borrow<py::dict>(c.function()->globals);
        py::object meta = c[3].is_none() ? py::object() : borrowed(c[3]);
        py::tuple bases = c[1].is_none() ? py::tuple() : py::reinterpret_borrow<py::tuple>(c[1]);
        struct Reset {
            PyObject* outer;
            ~Reset() { pending_members = outer; }
        } reset{outer_members};
        return build_class(*def, bases, meta, globals, py::reinterpret_borrow<py::dict>(c[8]));
    },
};

/// count_up(n, log, fail_at=None, stop=False): a lazy iterator over 0..n-1
/// that appends "closed" to `log` when it is cleaned up, and raises ValueError
/// (StopIteration with `stop`) at `fail_at`.
class Counter : public Producer {
public:
    Counter(long n, py::object log, long fail_at, bool stop)
        : n_(n), log_(std::move(log)), fail_at_(fail_at), stop_(stop) {}
    py::object next() override {
        if (i_ == fail_at_ && stop_) throw py::stop_iteration("stopped at " + std::to_string(i_));
        if (i_ == fail_at_) throw py::value_error("failed at " + std::to_string(i_));
        if (i_ >= n_) return {};
        return py::int_(i_++);
    }
    void close() noexcept override {
        PyObject* r = PyObject_CallMethod(log_.ptr(), "append", "s", "closed");
        if (r == nullptr) PyErr_WriteUnraisable(log_.ptr());
        Py_XDECREF(r);
    }
    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(log_.ptr());
        return 0;
    }

private:
    long n_, i_ = 0;
    py::object log_;
    long fail_at_;
    bool stop_;
};

const Fn count_up_fn{
    .name = "count_up",
    .params = {arg("n"), arg("log"), arg("fail_at").def(None), arg("stop").def(false)},
    .body = [](Call& c) -> py::object {
        long fail_at = c[2].is_none() ? -1 : c[2].cast<long>();
        auto counter = std::make_unique<Counter>(c[0].cast<long>(), borrowed(c[1]), fail_at,
                                                 c[3].cast<bool>());
        return make_iterator(std::move(counter), "count_up", "count_up");
    },
};

/// suggest(name, candidates): the "Did you mean" pick for a mistyped keyword.
const Fn suggest_fn{
    .name = "suggest",
    .params = {arg("name"), arg("candidates")},
    .body = [](Call& c) -> py::object {
        py::list candidates(borrowed(c[1]));
        PyObject* best = closest_name(c[0].ptr(), candidates.ptr());
        if (best == nullptr && PyErr_Occurred()) return {};
        return best ? owned(best) : py::none();
    },
};

/// Fails in the way named by `how`, to show what crosses the function's edge.
const Fn raise_fn{
    .name = "raise_",
    .params = {arg("how"), arg("payload").def(None)},
    .body = [](Call& c) -> py::object {
        std::string how = py::str(c[0]).cast<std::string>();
        if (how == "call") return borrowed(c[1])();   // Python error through C++
        if (how == "key_error") throw py::key_error("from pybind11");
        if (how == "runtime_error") throw std::runtime_error("from the standard library");
        if (how == "bad_alloc") throw std::bad_alloc();
        if (how == "unknown") throw 42;
        if (how == "fail") return fail(PyExc_ValueError, "fixed message");
        if (how == "from_none") {
            PyErr_SetString(PyExc_KeyError, "inner");
            return fail_from_none(PyExc_AttributeError, c[1]);
        }
        if (how == "null_without_error") return {};
        throw py::value_error("unknown way to fail");
    },
};

const Fn log_exception_fn{
    .name = "log_exception",
    .params = {arg("logger"), arg("message"), arg("error")},
    .body = [](Call& c) -> py::object {
        zk::log_exception(c[0], c[1], c[2]);
        return py::none();
    },
};

const Fn warn_fn{
    .name = "warn",
    .params = {arg("message")},
    .body = [](Call& c) -> py::object {
        zk::warn(c[0]);
        return py::none();
    },
};

/// Whether pybind11 has made its internals in this interpreter (it must not).
bool names_pybind11(py::handle mapping) {
    for (auto item : py::reinterpret_borrow<py::dict>(mapping))
        if (py::str(item.first).cast<std::string>().find("pybind11") != std::string::npos) return true;
    return false;
}

const Fn internals_fn{
    .name = "pybind11_internals_created",
    .params = {},
    .body = [](Call&) -> py::object {
        PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
        bool created = (state != nullptr && names_pybind11(state)) ||
                       names_pybind11(py::module_::import("builtins").attr("__dict__"));
        return py::bool_(created);
    },
};

// Names and keyword sets of the call helpers below, made once per text and
// kept: the kit's call sites keep theirs for the life of the process too.
const Name& kept_name(py::handle text) {
    static std::map<std::string, std::unique_ptr<Name>> made;
    std::string key = py::str(text).cast<std::string>();
    auto& slot = made[key];
    if (!slot) slot = std::make_unique<Name>(keep(text));
    return *slot;
}

const Keywords* kept_keywords(py::handle names) {
    static std::map<std::vector<std::string>, std::unique_ptr<Keywords>> made;
    std::vector<std::string> key;
    for (py::handle n : names) key.push_back(py::str(n).cast<std::string>());
    if (key.empty()) return nullptr;
    auto& slot = made[key];
    if (!slot) {
        std::vector<const char*> texts_of;
        for (py::handle n : names) texts_of.push_back(keep(n));
        slot = std::make_unique<Keywords>(std::move(texts_of));
    }
    return slot.get();
}

/// The arguments of a call helper as handles: `args` (a tuple), the last
/// len(keywords) of them passed by those keywords.
std::vector<py::handle> handles(py::handle args) {
    std::vector<py::handle> out;
    for (py::handle a : args) out.push_back(a);
    return out;
}

/// `call({args[0], args[1], ...})`: the kit's call helpers take their
/// arguments as a braced list, as module code writes them.
template <class Call, std::size_t... I>
py::object spread(Call&& call, const std::vector<py::handle>& args, std::index_sequence<I...>) {
    return call({args[I]...});
}

template <class Call>
py::object with_arguments(Call&& call, const std::vector<py::handle>& args) {
    switch (args.size()) {
    case 0: return spread(call, args, std::make_index_sequence<0>());
    case 1: return spread(call, args, std::make_index_sequence<1>());
    case 2: return spread(call, args, std::make_index_sequence<2>());
    case 3: return spread(call, args, std::make_index_sequence<3>());
    case 4: return spread(call, args, std::make_index_sequence<4>());
    case 5: return spread(call, args, std::make_index_sequence<5>());
    case 6: return spread(call, args, std::make_index_sequence<6>());
    case 7: return spread(call, args, std::make_index_sequence<7>());
    case 8: return spread(call, args, std::make_index_sequence<8>());
    }
    throw py::value_error("at most 8 arguments");
}

/// `action()` run `times` times (for benchmarks): the last result, or null
/// with the error set at the first failure.
template <class Action>
py::object repeated(py::handle times, Action&& action) {
    long n = times.cast<long>();
    py::object result = py::none();
    for (long i = 0; i < n; ++i) {
        result = action();
        if (!result) break;
    }
    return result;
}

/// call_method(obj, name, args, keywords=None, *, times=1): `obj.<name>(*args)`
/// as module code calls a method (zk::call_method_or_null).
const Fn call_method_fn{
    .name = "call_method",
    .params = {arg("obj"), arg("name"), arg("args"), arg("keywords").def(None), kwonly("times").def(1)},
    .body = [](Call& c) -> py::object {
        std::vector<py::handle> args = handles(c[2]);
        const Keywords* kw = c[3].is_none() ? nullptr : kept_keywords(c[3]);
        const Name& name = kept_name(c[1]);
        return repeated(c[4], [&] {
            return with_arguments(
                [&](std::initializer_list<py::handle> a) { return call_method_or_null(c[0], name, a, kw); }, args);
        });
    },
};

/// call_looked_up(obj, name, args, keywords=None): `m = obj.<name>`, then `m(*args)`, as module code
/// calls a method it looked up first (zk::Method).
const Fn call_looked_up_fn{
    .name = "call_looked_up",
    .params = {arg("obj"), arg("name"), arg("args"), arg("keywords").def(None)},
    .body = [](Call& c) -> py::object {
        std::vector<py::handle> args = handles(c[2]);
        const Keywords* kw = c[3].is_none() ? nullptr : kept_keywords(c[3]);
        Method method(c[0], kept_name(c[1]));
        if (!method) return {};
        return with_arguments([&](std::initializer_list<py::handle> a) { return method.call(a, kw); }, args);
    },
};

/// getattr_(obj, name, *, times=1): `obj.<name>` as module code reads it (zk::attr_or_null).
const Fn getattr_fn{
    .name = "getattr_",
    .params = {arg("obj"), arg("name"), kwonly("times").def(1)},
    .body = [](Call& c) -> py::object {
        const Name& name = kept_name(c[1]);
        return repeated(c[2], [&] { return attr_or_null(c[0], name); });
    },
};

/// call(f, args, keywords=None, *, times=1): `f(*args)` as module code calls (zk::call_or_null).
const Fn call_fn{
    .name = "call",
    .params = {arg("f"), arg("args"), arg("keywords").def(None), kwonly("times").def(1)},
    .body = [](Call& c) -> py::object {
        std::vector<py::handle> args = handles(c[1]);
        const Keywords* kw = c[2].is_none() ? nullptr : kept_keywords(c[2]);
        return repeated(c[3], [&] {
            return with_arguments([&](std::initializer_list<py::handle> a) { return call_or_null(c[0], a, kw); },
                                  args);
        });
    },
};

/// global_(name, *, times=1): a module-level name of this module, as a body reads it (Call::global).
const Fn global_fn{
    .name = "global_",
    .params = {arg("name"), kwonly("times").def(1)},
    .body = [](Call& c) -> py::object {
        const Name& name = kept_name(c[0]);
        return repeated(c[1], [&] { return c.global(name); });
    },
};

/// isinstance_(obj, cls, *, times=1): isinstance as module code tests it (zk::instance_of).
const Fn isinstance_fn{
    .name = "isinstance_",
    .params = {arg("obj"), arg("cls"), kwonly("times").def(1)},
    .body = [](Call& c) -> py::object {
        return repeated(c[2], [&]() -> py::object {
            int found = instance_of(c[0], c[1]);
            if (found < 0) return {};
            return py::bool_(found == 1);
        });
    },
};

/// read_attributes(obj, names): [getattr(obj, name) for name in names], read as a run when the kit can.
const Fn read_attributes_fn{
    .name = "read_attributes",
    .params = {arg("obj"), arg("names")},
    .body = [](Call& c) -> py::object {
        std::vector<const Name*> names;
        for (py::handle name : c[1]) names.push_back(&name_of(py::str(name).cast<std::string>().c_str()));
        static std::deque<AttrRun> runs;   // kept: the kit remembers the classes a run was read from
        static std::map<std::vector<const Name*>, const AttrRun*> known;
        auto found = known.find(names);
        if (found == known.end()) {
            runs.emplace_back(names);
            found = known.emplace(names, &runs.back()).first;
        }
        std::vector<py::object> values(names.size());
        std::vector<PyObject*> run(names.size());
        if (read_run(c[0], *found->second, run.data())) {
            for (std::size_t i = 0; i < names.size(); ++i) values[i] = owned(run[i]);
        } else {
            for (std::size_t i = 0; i < names.size(); ++i) {
                values[i] = attr_or_null(c[0], *names[i]);
                if (!values[i]) return {};
            }
        }
        py::list out;
        for (const py::object& value : values) out.append(value);
        return out;
    },
};

/// fast_path_counts(): how often each fast path was taken in this module.
const Fn fast_path_counts_fn{
    .name = "fast_path_counts",
    .params = {},
    .body = [](Call&) -> py::object {
        const FastPathCounts& n = fast_path_counts;
        py::dict counts;
        counts["methods"] = n.methods;
        counts["functions"] = n.functions;
        counts["planned"] = n.planned;
        counts["globals"] = n.globals;
        counts["abc"] = n.abc;
        counts["stores"] = n.stores;
        counts["instances"] = n.instances;
        counts["runs"] = n.runs;
        counts["class_attrs"] = n.class_attrs;
        counts["abc_answers"] = n.abc_answers;
        counts["classes"] = n.classes;
        counts["attributes"] = n.attributes;
        counts["member_values"] = n.member_values;
        counts["member_items"] = n.member_items;
        counts["properties"] = n.properties;
        return counts;
    },
};

/// class_attr(cls, name): getattr(cls, name), through the kit's read of class attributes.
const Fn class_attr_fn{
    .name = "class_attr",
    .params = {arg("cls"), arg("name")},
    .body = [](Call& c) -> py::object {
        return class_attr_or_null(c[0], name_of(py::str(c[1]).cast<std::string>().c_str()));
    },
};

/// member_value(member): member.value, through the kit's read of an enumeration member's value.
const Fn member_value_fn{
    .name = "member_value",
    .params = {arg("member")},
    .body = [](Call& c) -> py::object { return member_value_or_null(c[0]); },
};

/// member_item(table, member): table[member], through the kit's lookup of an enumeration member as a key.
const Fn member_item_fn{
    .name = "member_item",
    .params = {arg("table"), arg("member")},
    .body = [](Call& c) -> py::object { return member_item_or_null(c[0], c[1]); },
};

/// property_value(obj, name): obj.<name>, through the kit's read of a property with a native getter.
const Fn property_value_fn{
    .name = "property_value",
    .params = {arg("obj"), arg("name")},
    .body = [](Call& c) -> py::object {
        return property_or_null(c[0], name_of(py::str(c[1]).cast<std::string>().c_str()));
    },
};

void body(ModuleBuilder& m) {
    m.add_function(fast_path_counts_fn);
    m.add_function(class_attr_fn);
    m.add_function(member_value_fn);
    m.add_function(member_item_fn);
    m.add_function(property_value_fn);
    m.add_function(fast_paths_switch);
    m.add_function(read_attributes_fn);
    m.add_function(call_method_fn);
    m.add_function(call_fn);
    m.add_function(call_looked_up_fn);
    m.add_function(getattr_fn);
    m.add_function(global_fn);
    m.add_function(isinstance_fn);
    m.add_function(make_function_fn);
    m.add_function(stack_pointer_fn);
    m.add_function(thread_stack_fn);
    m.add_function(nest_fn);
    m.add_function(build_class_fn);
    m.add_function(raise_fn);
    m.add_function(warn_fn);
    m.add_function(log_exception_fn);
    m.add_function(count_up_fn);
    m.add_function(suggest_fn);
    m.add_function(internals_fn);
}

ModuleRecord record{"_kit_probe", "zelvan._kit_probe", body};

}  // namespace

ZK_MODULE_INIT(_kit_probe, record)
