// kit.h: the native kit shared by zelvan's extension modules.
//
// A module declares its Python functions and classes as tables (names,
// parameters, defaults, annotation texts, decorators, docstrings) next to the
// C++ bodies, and the kit turns them into objects that behave like the ones a
// `def` or a `class` statement makes. Everything that touches the raw C API
// lives in src/kit; module code sees pybind11's object layer, this header and the
// protocol calls of protocol.h, which it includes.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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
    // The process-wide record: the module object that was (or is being)
    // executed, always one of the main interpreter (module.cpp says why).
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
// The exception edge, raising and warnings (errors.cpp)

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

/// Turn the C++ exception being handled into the Python error indicator.
/// Call only from inside a catch block; see errors.cpp for the order.
void translate_exception() noexcept;

// ---------------------------------------------------------------------------
// The C stack (stack.cpp)

namespace detail {
/// Stack pointers at which a stack still has room: [floor, floor + span).
struct StackWindow {
    std::uintptr_t floor = 0;
    std::uintptr_t span = 0;
};
/// The main thread's window, shared by every thread: no other thread's stack pointer can lie in the main
/// thread's stack, so a pointer in it is the main thread's and the check needs no thread-local lookup. Empty
/// until the main thread's first check.
extern constinit StackWindow main_stack_window;
/// The current thread's window. Empty until the thread's first check, which takes the thread's bounds.
extern constinit thread_local StackWindow stack_window;
/// The check past the quick ones: takes the thread's bounds on its first call; false when the stack is short,
/// with RecursionError set unless `where` is null.
bool stack_room_slow(std::uintptr_t sp, const char* where) noexcept;

inline bool stack_room(const char* where) noexcept {
    auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (sp - main_stack_window.floor < main_stack_window.span) [[likely]]
        return true;
    const StackWindow& w = stack_window;
    if (sp - w.floor < w.span) [[likely]]
        return true;
    return stack_room_slow(sp, where);
}
}  // namespace detail

/// Room on the current thread's C stack for one more level of a native recursion: true, or false with the
/// interpreter's RecursionError set ("maximum recursion depth exceeded" and `where`, as in
/// " while calling a Python object") when the stack would run out first. Every native recursion whose depth
/// follows the input asks this at each level, so that it ends in a value or a RecursionError whatever the
/// thread's stack size and the recursion limit.
inline bool stack_room(const char* where) noexcept { return detail::stack_room(where); }

/// stack_room() without the error: for a shortcut that takes the general path, which checks and raises,
/// when the stack is short.
inline bool has_stack_room() noexcept { return detail::stack_room(nullptr); }

/// One more level of nesting, as a call counts it: room on the C stack (stack_room), then the interpreter's
/// count (Py_EnterRecursiveCall). False with RecursionError set when either refuses; a true is paired with
/// leave_level().
inline bool enter_level(const char* where) noexcept { return stack_room(where) && Py_EnterRecursiveCall(where) == 0; }
inline void leave_level() noexcept { Py_LeaveRecursiveCall(); }

/// enter_level() for a scope: the level is left when the scope ends, if it was entered.
class Level {
public:
    explicit Level(const char* where) noexcept : entered_(enter_level(where)) {}
    ~Level() {
        if (entered_) leave_level();
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    explicit operator bool() const noexcept { return entered_; }

private:
    bool entered_;
};

/// Runs `body()` in place of a call of a native function: one more level of
/// nesting counted, as the call counts it (RecursionError when too deep), and
/// anything thrown turned into the Python error, as at a function's edge.
/// The body's result (a py::object, or a bool telling it succeeded): null or
/// false with the error set when it fails.
template <class Body>
auto in_place(Body&& body) noexcept -> decltype(body()) {
    using Result = decltype(body());
    if (!enter_level(" while calling a Python object")) return Result{};
    Result result{};
    try {
        result = body();
    } catch (...) {
        translate_exception();
        result = Result{};
    }
    leave_level();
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


// ---------------------------------------------------------------------------
// Fast paths

/// The kit's switch over all fast paths, shared by every module of the process: a module takes its own
/// shortcuts only while it is on. What they rest on is in fast_internals.h, which only the kit and a module's
/// fast-path files include.
bool fast_paths_on() noexcept;

/// What a module checks before it runs its own code in place of what an object would run (own_code.cpp): that
/// the members the object would run are still the module's own. Every guard given must hold.
struct OwnCode {
    /// The object is a class made by `type` whose instances `object.__new__` makes (with the generic
    /// allocation), with generic attribute reads and stores and no finaliser.
    bool plain_class = false;
    /// `obj.<name>`, read as usual in this order, is the native function declared by `fn` (bound or not).
    std::initializer_list<std::pair<const Name*, const Fn*>> members = {};
    /// `obj.<name>` gives no value: the read fails (its error is dropped, whatever it is).
    std::initializer_list<const Name*> absent = {};
    /// The object is a module, and `library_function` (what the caller read as `obj.<library_name>`) is a
    /// Python function that the module defines itself under that name: the library's own code.
    const char* library_name = nullptr;
    py::handle library_function{};
};
/// 1 when every guard of `own` holds for `obj`, 0 when one does not (no error set; the guards after it are
/// not checked), -1 with the error that reading one of `members` raised.
int runs_own_code(py::handle obj, const OwnCode& own);

}  // namespace zk

// The protocol calls module bodies make (protocol.h).
#include "protocol.h"

/// Define the initialisation export of a module from its record.
#define ZK_MODULE_INIT(name, record) \
    PyMODINIT_FUNC PyInit_##name(void) { return ::zk::module_init(record); }
