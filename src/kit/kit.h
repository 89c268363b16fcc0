// kit.h: the native kit shared by zelvan's extension modules.
//
// A module declares its Python functions and classes as tables (names,
// parameters, defaults, annotation texts, decorators, docstrings) next to the
// C++ bodies, and the kit turns them into objects that behave like the ones a
// `def` or a `class` statement makes. Everything that touches the raw C API
// lives in src/kit; module code sees pybind11's object layer and this header.
#pragma once

#include <pybind11/pybind11.h>

#include "protocol.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

namespace py = pybind11;

// ---------------------------------------------------------------------------
// Interned names

/// A Python string made once and kept for the life of the process. Hot paths
/// use these instead of `attr("literal")`, which builds a new string each call.
/// The object is deliberately never released: a static py::object would be
/// destroyed after the interpreter is gone.
class Name {
public:
    explicit constexpr Name(const char* text) : text_(text) {}
    /// Borrowed reference to the interned string.
    PyObject* ptr() const;
    py::handle handle() const { return ptr(); }
    const char* c_str() const { return text_; }
    operator py::handle() const { return ptr(); }

    /// What the last module-global lookup of this name found, and the state
    /// of the namespaces it was found in (see fastpath.cpp). Kit use only.
    struct GlobalCache {
        PyObject* globals = nullptr;    // the namespace looked in
        PyObject* builtins = nullptr;   // its builtins dict, when the value came from there
        std::uint64_t stamp = 0;        // the namespaces' state when the value was found
        std::uint64_t builtins_stamp = 0;
        PyObject* value = nullptr;      // borrowed: the namespace holds it while the stamp holds
    };
    GlobalCache& global_cache() const { return cache_; }

private:
    const char* text_;
    mutable PyObject* object_ = nullptr;
    mutable GlobalCache cache_{};
};

namespace detail {
/// A string literal as a template argument.
template <std::size_t N>
struct Text {
    char chars[N]{};
    consteval Text(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
    }
};
/// One interned name per distinct literal in the module.
template <Text T>
inline const Name interned{T.chars};
}  // namespace detail

/// `"_ui_name"_n`: the interned name of a literal, declared where it is used
/// and made once (on first use) for the whole module.
template <detail::Text T>
constexpr const Name& operator""_n() {
    return detail::interned<T>;
}

// ---------------------------------------------------------------------------
// Default values and parameters

/// An immutable default value (None, a bool, an int, a float or a text),
/// turned into a Python object when the function object is created.
struct Value {
    enum class Tag : std::uint8_t { none, boolean, integer, real, text };
    Tag tag = Tag::none;
    bool boolean = false;
    long long integer = 0;
    double real = 0.0;
    const char* text = nullptr;

    constexpr Value() = default;
    constexpr Value(std::nullptr_t) {}
    constexpr Value(bool b) : tag(Tag::boolean), boolean(b) {}
    constexpr Value(int i) : tag(Tag::integer), integer(i) {}
    constexpr Value(long long i) : tag(Tag::integer), integer(i) {}
    constexpr Value(double d) : tag(Tag::real), real(d) {}
    constexpr Value(const char* s) : tag(Tag::text), text(s) {}

    py::object make() const;
};

inline constexpr Value None{};

enum class Kind : std::uint8_t {
    positional_only,
    positional_or_keyword,
    var_positional,   // *args
    keyword_only,
    var_keyword,      // **kwargs
};

/// One parameter of a native function: its name, kind, annotation text and
/// default. Built with `arg`, `posonly`, `kwonly`, `star` and `starstar`.
struct Param {
    const char* name = nullptr;
    Kind kind = Kind::positional_or_keyword;
    const char* annotation = nullptr;
    bool has_default = false;
    Value default_value{};
    bool unread = false;   // **kwargs that the body never reads: None stands for it when no extra keyword came

    /// A `**kwargs` the body never looks at (it only lets a call pass any keyword): a call that passes none
    /// gets no dict made for it.
    constexpr Param never_read() const {
        Param p = *this;
        p.unread = true;
        return p;
    }

    /// The annotation, held as text (never evaluated).
    constexpr Param ann(const char* text) const {
        Param p = *this;
        p.annotation = text;
        return p;
    }
    constexpr Param def(Value v) const {
        Param p = *this;
        p.has_default = true;
        p.default_value = v;
        return p;
    }
};

constexpr Param arg(const char* name) { return {name, Kind::positional_or_keyword}; }
constexpr Param posonly(const char* name) { return {name, Kind::positional_only}; }
constexpr Param kwonly(const char* name) { return {name, Kind::keyword_only}; }
constexpr Param star(const char* name) { return {name, Kind::var_positional}; }
constexpr Param starstar(const char* name) { return {name, Kind::var_keyword}; }

/// A parameter list known when the module is compiled, so that a body can
/// name its arguments (see `Args`). Made with `params(...)`; it converts to
/// the list a `Fn` declares.
template <std::size_t N>
struct Params {
    std::array<Param, N> list;

    /// The slot of the parameter called `name`; naming a parameter that is
    /// not in the list does not compile.
    consteval std::size_t slot(std::string_view name) const {
        for (std::size_t i = 0; i < N; ++i)
            if (std::string_view(list[i].name) == name) return i;
        throw "no parameter of that name";
    }
    operator std::vector<Param>() const { return {list.begin(), list.end()}; }
};

template <class... P>
consteval Params<sizeof...(P)> params(P... p) {
    return {{p...}};
}

// ---------------------------------------------------------------------------
// Native functions

struct FunctionObject;
struct Layout;

/// The arguments of one call, bound to the parameters in declaration order.
/// `*args` arrives as a tuple and `**kwargs` as a dict (both possibly empty).
class Call {
public:
    Call(FunctionObject* fn, PyObject* const* slots) : fn_(fn), slots_(slots) {}

    py::handle operator[](std::size_t i) const { return slots_[i]; }
    /// The first argument: `self` of a method, `cls` of a classmethod.
    py::handle self() const { return slots_[0]; }

    /// A module-level name, looked up when the call runs (module namespace,
    /// then builtins), as a Python function body does. NameError if missing.
    py::object global(const Name& name) const;

    /// Zero-argument `super()`: super(<defining class>, <first argument>).
    py::object super() const;

    FunctionObject* function() const { return fn_; }

private:
    FunctionObject* fn_;
    PyObject* const* slots_;
};

/// The arguments of a call by parameter name: `Args<init_params> a(c);` then
/// `a["ui_name"]`. `P` is the `Params` the function was declared with; a name
/// that is not among them does not compile.
template <const auto& P>
class Args {
public:
    explicit Args(const Call& call) : call_(call) {}

    struct Slot {
        std::size_t index;
        consteval Slot(const char* name) : index(P.slot(name)) {}
    };
    py::handle operator[](Slot s) const { return call_[s.index]; }
    py::handle self() const { return call_.self(); }
    const Call& call() const { return call_; }

private:
    const Call& call_;
};

/// A function body. It returns the result, or a null object with a Python
/// error set (the cheap way to fail on an expected path); anything it throws
/// is turned into a Python exception at the function's edge.
using Body = py::object (*)(Call&);

/// The declaration of one native function. Declared once (at namespace
/// scope) and referred to by the function objects made from it.
struct Fn {
    const char* name;
    std::vector<Param> params;
    const char* returns = nullptr;   // return annotation text
    const char* doc = nullptr;
    Body body = nullptr;
    /// The body calls Call::super(); the class then carries the cell that
    /// zero-argument super() reads, as a class body does when a method uses it.
    bool uses_super = false;

    const Layout& layout() const;   // derived once, on first use
    mutable const Layout* layout_ = nullptr;
};

/// A body for declarations whose body does nothing but return None
/// (abstract members, for instance).
py::object returns_none(Call&);
/// A body that raises NotImplementedError without a message.
py::object raises_not_implemented(Call&);

/// Make a function object from its declaration.
/// `qualname` is the dotted name shown in reprs and errors; `globals` the
/// namespace in which its body looks names up; `module` its `__module__`;
/// `classcell` the cell that zero-argument super() reads (or null).
py::object make_function(const Fn& fn, py::str qualname, py::dict globals, py::object module,
                         py::handle classcell = {});

/// The native function type (for isinstance tests).
PyTypeObject* function_type();

/// True when `callable` (a function, or a method bound to one) is a native
/// function made from `fn`: a member that no subclass or instance replaced,
/// so the module may run its body directly.
bool made_from(py::handle callable, const Fn& fn);

// ---------------------------------------------------------------------------
// Lazy iterators

/// What a native generator yields, one item at a time. The iterator object
/// owns its producer and calls close() once: when the caller closes it, when
/// it is exhausted or fails, or when it is dropped unfinished.
class Producer {
public:
    virtual ~Producer() = default;
    /// The next item; a null object with no error set ends the iteration,
    /// with an error set it fails (and ends) it. May throw.
    virtual py::object next() = 0;
    /// Release what the producer holds (files, buffers). Must not throw.
    virtual void close() noexcept {}
    /// Visit the Python objects the producer holds, for the garbage collector
    /// (every producer says what it holds, even when that is nothing).
    virtual int traverse(visitproc visit, void* arg) = 0;
};

/// A lazy iterator that behaves like a generator object: iter(), next(),
/// close(), and cleanup when dropped. `name` and `qualname` are what the
/// generator function would be called (kept by pointer: static texts).
py::object make_iterator(std::unique_ptr<Producer> producer, const char* name, const char* qualname);

// ---------------------------------------------------------------------------
// Classes

class Scope;

/// A decorator applied when a class is built; decorators are listed
/// innermost first.
struct Deco {
    enum class Kind : std::uint8_t { staticmethod, classmethod, property, abstractmethod, custom };
    Kind kind;
    py::object (*apply)(Scope&, py::object) = nullptr;   // for custom decorators
};

inline constexpr Deco as_static{Deco::Kind::staticmethod};
inline constexpr Deco as_classmethod{Deco::Kind::classmethod};
inline constexpr Deco as_property{Deco::Kind::property};
inline constexpr Deco abstract{Deco::Kind::abstractmethod};
constexpr Deco decorator(py::object (*apply)(Scope&, py::object)) { return {Deco::Kind::custom, apply}; }

/// One statement of a class body, in source order.
struct Member {
    enum class Kind : std::uint8_t { function, value, computed, statement };
    Kind kind;
    const char* name = nullptr;   // of a value or computed attribute
    const Fn* fn = nullptr;
    std::vector<Deco> decos;
    Value value{};
    py::object (*compute)(Scope&) = nullptr;
    void (*statement)(Scope&) = nullptr;
};

/// `def <fn.name>(...)` in a class body, with its decorators innermost first.
Member method(const Fn& fn, std::initializer_list<Deco> decos = {});
/// `<name> = <constant>`
Member attr(const char* name, Value value);
/// `<name> = <expression>`; the expression may read the module namespace.
Member attr(const char* name, py::object (*compute)(Scope&));
/// Any other statement of the class body (reads and writes the namespace).
Member statement(void (*run)(Scope&));

/// The declaration of a class: what a `class` statement says.
struct ClassDef {
    const char* name;
    std::vector<const char*> bases;   // names in the module namespace
    const char* metaclass = nullptr;  // name in the module namespace, or none
    const char* doc = nullptr;
    std::vector<Member> members;
};

/// What a class body sees while it runs: its own namespace and the module's.
class Scope {
public:
    Scope(py::dict module_ns, py::object class_ns) : module_ns_(std::move(module_ns)), ns_(std::move(class_ns)) {}
    /// A module-level name (NameError if missing).
    py::object global(const char* name) const;
    /// A name of the class namespace being filled.
    py::object local(const char* name) const;
    void set_local(const char* name, py::handle value) const;
    const py::dict& module_namespace() const { return module_ns_; }

private:
    py::dict module_ns_;
    py::object ns_;
};

/// Run a class statement: bases (with __mro_entries__), the most derived
/// metaclass, __prepare__, the body in source order, zero-argument super().
/// `bases` and `metaclass` are already resolved objects (metaclass may be
/// null); `module_ns` supplies `__module__`, the functions' globals, and the
/// names the body reads.
py::object build_class(const ClassDef& def, py::tuple bases, py::object metaclass, py::dict module_ns,
                       py::dict kwds = py::dict());

// ---------------------------------------------------------------------------
// Modules

class ModuleBuilder;
using ModuleBody = void (*)(ModuleBuilder&);

/// The process-wide records of one extension module and its definition.
/// One static instance per module; see module.cpp for the load rules.
struct ModuleRecord {
    const char* short_name;    // "parametrization"
    const char* full_name;     // "zelvan.parametrization"
    ModuleBody body;
    // The two process-wide records: the interpreter that first created the
    // module, and the module object that was (or is being) executed.
    std::atomic<std::int64_t> interpreter{-1};
    PyObject* module = nullptr;
    // filled in by module_init
    PyModuleDef def{};
    PyModuleDef_Slot slots[4]{};
};

/// What `PyInit_<name>` returns.
PyObject* module_init(ModuleRecord& record);

/// The module body's view of the module being executed.
class ModuleBuilder {
public:
    explicit ModuleBuilder(py::module_ module);

    /// `import <name>` (bound as `as`, or the top-level name).
    void import_module(const char* name, const char* as = nullptr);
    /// `from <module> import <names...>`, relative to the package when level > 0.
    void from_import(const char* module, std::initializer_list<const char*> names, int level = 0);

    void set(const char* name, py::handle value);
    py::object get(const char* name) const;
    /// `<alias> = <name>`
    void alias(const char* alias, const char* name);

    /// Create and bind a class from its declaration.
    py::object add_class(const ClassDef& def);
    /// Create and bind a module function.
    py::object add_function(const Fn& fn);

    py::module_& module() { return module_; }
    const py::dict& ns() const { return ns_; }

private:
    py::module_ module_;
    py::dict ns_;
};

/// `with warnings.catch_warnings(): warnings.simplefilter("ignore"); ...`:
/// the filters come back as they were when the scope ends, however it ends.
class WarningsSilenced {
public:
    WarningsSilenced();
    ~WarningsSilenced();
    WarningsSilenced(const WarningsSilenced&) = delete;
    WarningsSilenced& operator=(const WarningsSilenced&) = delete;

private:
    py::object manager_;
};

/// While it lives (when `pause` is set), the cyclic collector does not run;
/// when the scope ends, however it ends, it is on again if it was on before.
/// For work that makes many containers and runs no Python code meanwhile.
class CollectorPaused {
public:
    explicit CollectorPaused(bool pause = true) : resume_(pause && PyGC_Disable() == 1) {}
    ~CollectorPaused() {
        if (resume_) PyGC_Enable();
    }
    CollectorPaused(const CollectorPaused&) = delete;
    CollectorPaused& operator=(const CollectorPaused&) = delete;

private:
    bool resume_;
};

// ---------------------------------------------------------------------------
// Errors and reports

/// Set a Python exception with a fixed message and return a null object, for
/// bodies that fail on an expected path without a C++ throw.
py::object fail(PyObject* type, const char* message);
/// `raise type(arg)`, as the statement raises it whatever `type` is (a class
/// looked up at run time may have been replaced by anything): TypeError when
/// the call gives no exception. Returns a null object.
py::object fail_with(PyObject* type, py::handle arg);
/// `raise type(arg) from None`, likewise: the error currently set becomes the
/// new exception's suppressed context. Returns a null object.
py::object fail_from_none(PyObject* type, py::handle arg);
/// The same with the exception class looked up as a module-level name of the
/// call's function; a failed lookup is raised with the current error as context.
py::object fail_from_none(const Call& call, const Name& type, py::handle arg);
/// The current error, taken out of the indicator (a new reference, or null
/// when none is set), and put back (stealing the reference).
PyObject* take_error() noexcept;
void restore_error(PyObject* exc) noexcept;
/// True when the current Python error is an instance of `type`.
bool error_matches(PyObject* type);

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

void translate_exception() noexcept;   // declared again below, with its comment

/// Runs `body()` in place of a call of a native function: one more level of
/// nesting counted, as the call counts it (RecursionError when too deep), and
/// anything thrown turned into the Python error, as at a function's edge.
/// The body's result (a py::object, or a bool telling it succeeded): null or
/// false with the error set when it fails.
template <class Body>
auto in_place(Body&& body) noexcept -> decltype(body()) {
    using Result = decltype(body());
    if (Py_EnterRecursiveCall(" while calling a Python object")) return Result{};
    Result result{};
    try {
        result = body();
    } catch (...) {
        translate_exception();
        result = Result{};
    }
    Py_LeaveRecursiveCall();
    return result;
}

/// While it lives, `exc` is the exception being handled (what sys.exception()
/// gives), as inside a Python `except` block: an exception raised meanwhile
/// gets it as its context. The previous one comes back when the scope ends.
class Handling {
public:
    explicit Handling(py::handle exc);
    ~Handling();
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    PyObject* saved_;
};

/// `warnings.warn(message)` through the `warnings` name of the calling
/// function's module, looked up now; false with the error set when it raises
/// (under an "error" filter, say).
bool warn_or_fail(const Call& c, py::handle message);

/// Throw the current Python error as a C++ exception (after a failed C-API call).
[[noreturn]] void throw_current();
/// Take ownership of a new reference from the C API, throwing on null.
py::object steal(PyObject* result);

/// `logger.exception(message, exc_info=error)`: the error with its traceback.
void log_exception(py::handle logger, py::handle message, py::handle error);

/// `warnings.warn(message)`, category UserWarning, default stack level.
void warn(py::handle message);
void warn(const char* message);

/// Turn the C++ exception being handled into the Python error indicator.
/// Call only from inside a catch block; see errors.cpp for the order.
void translate_exception() noexcept;

}  // namespace zk

namespace zk {

// ---------------------------------------------------------------------------
// Shortcuts for module fast paths (shortcuts.cpp). Each answers only when the answer is what the object
// protocol would give, and otherwise says it does not know (null or false, no error set); none runs Python
// code, but for the __eq__ of a dict key that is no str, which a search of the dict compares with a name of
// the same hash. Module code takes its fast paths only while fast_paths_on().

/// The kit's switch over all fast paths, shared by every module of the process.
bool fast_paths_on() noexcept;

/// The state of a module namespace: while two stamps of it are equal and known, no module-level name has been
/// bound, rebound or deleted in between (the stamp may also change for other reasons).
struct NamespaceStamp {
    const void* ns = nullptr;
    std::uint64_t state = 0;   // 0: unknown, nothing may be assumed
    bool known() const { return state != 0; }
    bool operator==(const NamespaceStamp&) const = default;
};
/// The stamp of the calling function's module namespace now.
NamespaceStamp namespace_stamp(const Call& c) noexcept;

/// The state that generic attribute lookup on an object rests on: its class with the class's version tag, and its
/// instance dict with that dict's state. While two known stamps of one live object are equal, every generic read
/// of an attribute of it gives the object it gave before (the stamp may also change for other reasons).
struct ObjectStamp {
    const void* type = nullptr;
    unsigned int tag = 0;
    const void* dict = nullptr;
    std::uint64_t state = 0;   // 0: unknown, nothing may be assumed
    bool known() const { return state != 0; }
    bool operator==(const ObjectStamp&) const = default;
};
/// The stamp of `obj` now: unknown for a class, for an object without an instance dict of its own, and from
/// Python 3.13 on (where a store into an instance need not reach its dict's watchers).
ObjectStamp object_stamp(py::handle obj) noexcept;
/// Entries that module code remembers per object (and per a key of its own, such as the table it read): a few
/// places per set of addresses, entries made as needed and kept for the life of the process (no destructor runs
/// at exit). An entry has `PyObject* object` and `const void* key`, both only compared, and `int in_use`, the
/// count of evaluations that read it: such an entry is not given out to be filled again.
template <class Entry, std::size_t Sets = 1024, std::size_t Ways = 4>
class ObjectMemo {
    static_assert((Sets & (Sets - 1)) == 0, "a power of two sets");

public:
    /// The entry remembered for (obj, key), or null.
    Entry* find(PyObject* obj, const void* key = nullptr) {
        Way* set = set_of(obj, key);
        for (std::size_t way = 0; way < Ways; ++way) {
            Way& w = set[way];
            if (w.object == obj && w.key == key && w.entry->object == obj && w.entry->key == key) return w.entry;
        }
        return nullptr;
    }
    /// A place for (obj, key): an empty one of its set, else the next in turn that is not in use; null when all
    /// are. The caller fills it, `object` and `key` last.
    Entry* place(PyObject* obj, const void* key = nullptr) {
        Way* set = set_of(obj, key);
        std::uint8_t& next = next_[static_cast<std::size_t>(set - ways_) / Ways];
        for (std::size_t tried = 0; tried < Ways; ++tried) {
            Way& w = set[(next + tried) % Ways];
            if (w.entry == nullptr) w.entry = new Entry;
            if (w.entry->in_use == 0) {
                next = static_cast<std::uint8_t>((next + tried + 1) % Ways);
                w.object = obj;
                w.key = key;
                w.entry->object = nullptr;
                return w.entry;
            }
        }
        return nullptr;
    }

private:
    // The keys are kept beside the entries too, so that a search reads one set and no entry but the one found.
    struct Way {
        PyObject* object = nullptr;
        const void* key = nullptr;
        Entry* entry = nullptr;
    };
    Way* set_of(PyObject* obj, const void* key) {
        auto bits = reinterpret_cast<std::uintptr_t>(obj) ^ (reinterpret_cast<std::uintptr_t>(key) >> 3);
        return &ways_[(((bits >> 4) ^ (bits >> 14)) & (Sets - 1)) * Ways];
    }
    Way ways_[Sets * Ways] = {};
    std::uint8_t next_[Sets] = {};
};

/// True when `obj.__class__` is certainly `type(obj)`: its type takes `__class__` from object, through generic
/// lookup (so that isinstance asks about type(obj) alone).
bool class_is_type(PyObject* obj) noexcept;
/// The version tag of the class `cls` now; 0 when it has none (or `cls` is no class).
unsigned int class_tag(py::handle cls) noexcept;
/// The state of isinstance answers against ABCs: while two known stamps are equal, ABCMeta checks instances as
/// it did and no ABC has registered a class, so `instance_of` gives again what it gave for an instance of an
/// unchanged class against an unchanged ABC. 0 when unknown. Reading it costs a call.
std::uint64_t abc_stamp() noexcept;

/// The declaration of `f` when it is a native function of this kit, else null.
const Fn* native_declaration(py::handle f) noexcept;
/// The declaration of the native function that `obj.<name>(...)` would run: a method of its type, reached
/// by generic lookup and not hidden by the instance dict. Null otherwise.
const Fn* native_method_of(py::handle obj, const Name& name) noexcept;
/// What the MRO of the class `cls` holds under `name` (borrowed), as attribute lookup finds it; null when
/// absent or when `cls` is no class.
PyObject* class_attr(py::handle cls, const Name& name) noexcept;
/// The declaration of the native function that `cls.<name>` gives: a native function stored on the class, or
/// one wrapped by a staticmethod or classmethod, with no metaclass attribute of that name. Null otherwise.
const Fn* native_class_member(py::handle cls, const Name& name) noexcept;
/// `obj.<name>` when generic lookup takes it from the instance dict (no attribute of that name on the type) or
/// from a plain value of the class: borrowed, or null. The instance dict is read without comparing its keys
/// by their own __eq__: null when a key that is no str is in the way.
PyObject* instance_attr(py::handle obj, const Name& name) noexcept;
/// True for a dict whose item reads and membership tests are dict's own: a dict, or a subclass that
/// overrides neither and has no __missing__ (Munch, OrderedDict).
bool plain_dict(PyObject* obj) noexcept;
/// True for a dict whose `items()` is dict's own method, found before any __getattr__ and not hidden by the
/// instance dict: iterating it runs no Python code.
bool dict_items_are_dicts(PyObject* obj) noexcept;

/// `cls.<name>` (a new reference, or null with the error set). For a class whose metaclass reads attributes as
/// type does, a plain value of the class (an enumeration's member, a table) is taken from what the class's version
/// tag vouches for, without the metaclass's lookup (and, for a metaclass with __getattr__, its method-wrapper).
py::object class_attr_or_null(py::handle cls, const Name& name);

/// `member.value` (a new reference, or null with the error set). For a member of a class that reaches enum's own
/// `value` property unchanged, the member's stored value is read without the property's two Python frames.
py::object member_value_or_null(py::handle member);

/// Names of attributes that module code reads in a row from an instance (the stored values a record copies),
/// with what the kit learnt of the classes it read them from.
class AttrRun {
public:
    AttrRun(std::initializer_list<const Name*> names) : names_(names) {}
    explicit AttrRun(std::vector<const Name*> names) : names_(std::move(names)) {}
    std::size_t size() const { return names_.size(); }
    const Name& operator[](std::size_t i) const { return *names_[i]; }

    /// Class version tags for which none of the names is an attribute of the class, and the interned
    /// names themselves once made (kit use only).
    mutable std::array<unsigned int, 4> plain_tags{};
    mutable std::size_t next_tag = 0;
    mutable std::vector<PyObject*> interned;

private:
    std::vector<const Name*> names_;
};

/// The keys of a dict that is always filled with the same keys in the same order. `new_dict()` gives a dict that
/// already holds them in that order (each with None), copied from a dict made once: filling it replaces values
/// in place, without growing its table, and keys added after them come after them as they would.
class KeyOrder {
public:
    KeyOrder(std::initializer_list<const Name*> names) : names_(names) {}
    KeyOrder(const KeyOrder&) = delete;
    KeyOrder& operator=(const KeyOrder&) = delete;
    /// A new dict holding the keys, or null with the error set.
    py::object new_dict() const;

private:
    std::vector<const Name*> names_;
    mutable PyObject* model_ = nullptr;   // held for the life of the process, as the interned names are
};

/// `out[i] = obj.<names[i]>` (new references) for every name at once, when that runs no Python code and can
/// fail for none of them: the class has the generic lookup and none of the names, and the instance's own dict
/// (a dict of str keys) holds each of them. True with `out` filled; false (no error set, `out` untouched) when
/// that is not known, and the caller reads them one by one.
bool read_run(py::handle obj, const AttrRun& names, PyObject** out) noexcept;

/// Attributes of one object read one after another, as `obj.<name>` each; those of `run` all at once when
/// read_run can, and then given as they were at that moment for as long as no Python code may have run: a read
/// of another name that may run code, or `forget()`, makes the reads that follow one by one again.
class RunReader {
public:
    RunReader(py::handle obj, const AttrRun& run) noexcept;
    ~RunReader() { forget(); }
    RunReader(const RunReader&) = delete;
    RunReader& operator=(const RunReader&) = delete;
    /// `obj.<name>`: a new reference, or null with the error set.
    py::object operator()(const Name& name);
    /// Python code may have run (a value's truth tested, a call made): read afresh from now on.
    void forget() noexcept;

private:
    py::handle obj_;
    const AttrRun& run_;
    bool whole_ = false;
    PyObject* values_[16];
};

/// A class whose `__getattr__` is a native function of this kit, with generic lookup before it, gets an
/// attribute slot that calls that body directly: no AttributeError is raised and cleared on the way to
/// `__getattr__`, nothing is bound. Assigning a dunder to the class later gives it the interpreter's slot
/// back. Call from that body, with the instance's class.
void adopt_attribute_slots(PyTypeObject* type) noexcept;
/// `obj.<name>` as the generic lookup before any `__getattr__` finds it, for a class with the generic lookup
/// (or the slots above): a new reference; null with the error set on failure, null without an error when it
/// is absent or the class looks attributes up its own way.
PyObject* attr_before_getattr(py::handle obj, const Name& name) noexcept;

}  // namespace zk

/// Define the initialisation export of a module from its record.
#define ZK_MODULE_INIT(name, record) \
    PyMODINIT_FUNC PyInit_##name(void) { return ::zk::module_init(record); }
