// internal.h: what the kit's own files share and module code never sees.
#pragma once

#include "fast_internals.h"

#include <cstdint>
#include <vector>

// Member types for the special offset members (__dictoffset__ and kin):
// Python.h has them from 3.12 on, structmember.h before.
#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#define ZK_T_PYSSIZET T_PYSSIZET
#define ZK_READONLY READONLY
#else
#define ZK_T_PYSSIZET Py_T_PYSSIZET
#define ZK_READONLY Py_READONLY
#endif

namespace zk {

/// The slots a call shape fills, found once: the keyword names of a call
/// mapped to parameter slots (or to **kwargs), and the slots left to defaults.
struct Plan {
    static constexpr Py_ssize_t kMostSlots = 32;     // more parameters or keywords: bound as usual
    static constexpr std::uint8_t kExtra = 0xFF;     // a keyword that goes into **kwargs
    PyObject* kwnames = nullptr;   // strong reference; null for a call without keywords
    Py_ssize_t nargs = 0;          // positional arguments given
    bool direct = false;           // false: bind as usual (the call fails, or is too wide for a plan)
    bool kept = false;             // a kit call site's shape: never replaced
    std::uint32_t in_use = 0;      // calls running by this stored plan: not replaced meanwhile
    std::uint8_t nkw = 0, ndefaulted = 0, nextra = 0;
    std::uint8_t keyword_slots[kMostSlots]{};   // per keyword, in call order: its slot, or kExtra
    std::uint8_t defaulted[kMostSlots]{};       // slots filled from the current defaults
};

/// The shape of a parameter list, derived once from its declaration.
struct Layout {
    std::vector<PyObject*> names;   // interned, one per parameter, kept forever
    Py_ssize_t posonly = 0;         // positional-only parameters
    Py_ssize_t positional = 0;      // all positional parameters (posonly included)
    Py_ssize_t kwonly = 0;          // keyword-only parameters
    Py_ssize_t var_positional = -1; // slot of *args, or -1
    Py_ssize_t var_keyword = -1;    // slot of **kwargs, or -1
    bool var_keyword_unread = false;   // the body never reads it (None stands for an empty one)
    Py_ssize_t total = 0;           // number of slots
    // True when a call with exactly `positional` positional arguments and no
    // keywords can hand the caller's array straight to the body.
    bool plain = false;
    // How calls of a given shape (positional count, keyword names) fill the
    // slots, worked out once per shape: see function.cpp.
    mutable std::vector<Plan> plans;
    mutable std::size_t next_replaced = 0;
};

/// A native function object: see function.cpp (the type) and calls.cpp (its calls).
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* weaklist;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* globals;
    PyObject* defaults;     // tuple or null
    PyObject* kwdefaults;   // dict or null
    PyObject* annotations;  // dict, made on first read
    PyObject* classcell;    // cell for zero-argument super(), or null
    const Fn* fn;
};

/// The vectorcall of a native function object (calls.cpp).
PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept;


// ---------------------------------------------------------------------------
// Fast paths (fastpath.cpp). Each skips protocol steps whose outcome is known
// while the state it depends on is unchanged, and checks that state on every
// use; when a check fails, the normal path runs.

/// The process-wide switch over all fast paths (every module's kit shares it).
/// On unless ZELVAN_KIT_FAST_PATHS is "0" when the first module is executed.
bool fast_paths_on() noexcept;
void set_fast_paths(bool on) noexcept;
/// Joins this module's kit to the process-wide switch. At module exec.
void join_fast_paths_switch();
/// `fast_paths(on=None)`: the switch as a module function (zelvan._fast_paths; the test probe too).
extern const Fn fast_paths_switch;

/// How often each fast path was taken in this module's kit (for tests).
struct FastPathCounts {
    std::uint64_t methods = 0;    // method calls that ran a native body directly
    std::uint64_t functions = 0;  // calls of native functions (or their bound methods) made directly
    std::uint64_t planned = 0;    // calls that filled their slots by plan rather than by binding
    std::uint64_t globals = 0;    // global lookups answered from the cache
    std::uint64_t abc = 0;        // isinstance checks against ABCMeta classes made directly
    std::uint64_t stores = 0;     // attribute stores made by the generic store directly
    std::uint64_t instances = 0;  // instances made and initialised by a class's own call
    std::uint64_t runs = 0;       // runs of attributes read from an instance dict at once
    std::uint64_t class_attrs = 0;   // class attributes read from what the class's tag vouches for
    std::uint64_t abc_answers = 0; // of those, answered as the ABC's caches answered before
    std::uint64_t classes = 0;    // isinstance checks against plain classes answered without the protocol
    std::uint64_t attributes = 0; // attribute reads answered from the instance dict or a plain class value
    std::uint64_t member_values = 0; // enumeration members' values read from their own dict
    std::uint64_t member_items = 0;  // tables' answers for an enumeration member given again
    std::uint64_t properties = 0;    // properties read by calling their native getter directly
};
extern FastPathCounts fast_path_counts;

/// The type's current version tag, 0 when it has none.
unsigned int current_tag(PyTypeObject* tp);
/// `name` looked up along the type's MRO (borrowed, or null when absent), and
/// in `tag` the version tag for which that holds (0: no tag could be had).
PyObject* lookup_on_type(PyTypeObject* tp, PyObject* name, unsigned int& tag);

/// What `obj.<name>(...)` would run when that is a native function of this
/// module's kit, reached through a method, a classmethod or a staticmethod of
/// obj's type (or of obj itself, a class): the function, and the object the
/// lookup would bind it to (obj, its type, or the class), null for none.
struct NativeCall {
    FunctionObject* fn = nullptr;   // null: the normal path must look it up (no error set)
    PyObject* first = nullptr;      // borrowed
    py::object kept;                // holds what `fn` was found in when the class may no longer hold it
};
NativeCall native_call(PyObject* obj, PyObject* name) noexcept;

/// `f(*args)` in vectorcall form for a native function of this kit, as
/// PyObject_Vectorcall would do it, without the vectorcall or keyword binding
/// when the call's shape allows. `kept_shape`: kwnames lives for the process.
PyObject* call_native(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      bool kept_shape) noexcept;

/// Gives a class built by the kit a call of its own when its instances come from object.__new__ and its
/// __init__ is a native function (see instances.cpp). After the class statement.
void adopt_class_call(PyObject* cls) noexcept;

/// `obj.<name>` when generic lookup would find it without running code: in the
/// instance dict with nothing of that name on the type, or a plain value of the
/// class (no descriptor) that the instance dict does not hide. 1 with a new
/// reference in `*value`; 0 when not known this way (no error set); -1 with
/// the error that reading the instance dict raised. Reading the instance dict compares keys, whose __eq__ may
/// run code; with `code_free`, it is read without comparing any key that could (0 when one is in the way).
int known_attr(PyObject* obj, PyObject* name, PyObject** value, bool code_free = false) noexcept;

/// The native `__getattr__` of the class `tp` when its instances look attributes up generically first (object's
/// __getattribute__), else null: borrowed, the class holds it while its version tag holds. From the cache of
/// what types hold under a name, kept per version tag.
FunctionObject* native_getattr_hook(PyTypeObject* tp) noexcept;
/// 1 when nothing in the MRO of `tp` is named `name`, 0 when something is, -1 when not known from the same cache
/// (the type has no version tag, or the shortcuts are off).
int type_lacks(PyTypeObject* tp, const Name& name) noexcept;

/// `dict[name]` for an interned `name`, found by comparing no key with code of its own: 1 with a new reference,
/// 0 when absent, -1 (no error set) when a key that is no exact str comes first, which might be equal to it.
int str_keyed_item(PyObject* dict, PyObject* name, PyObject** found) noexcept;


/// Watch `dict` for changes: false when its changes cannot be followed (then stamp_of says nothing of it).
bool watch(PyObject* dict);
/// The state of a watched dict: while two stamps of it are equal, it has not changed (nor been freed) in between
/// (the stamp may also change for other reasons).
std::uint64_t stamp_of(PyObject* dict);
/// `stamp_of(dict)` once `dict` is watched (watched now if need be); 0 when its changes cannot be followed.
std::uint64_t watched_stamp(PyObject* dict);

/// `name` as enum.Enum's MRO holds it (borrowed from Enum, which `*base` holds: a new reference, or null), or null;
/// errors are left set for the caller to clear.
PyObject* enum_base_attr(const Name& name, PyObject** base);

/// A function defined by enum.py (its module is "enum"), whose code, when `names` is given, names exactly those.
bool enum_function(PyObject* f, std::initializer_list<const char*> names = {});

/// lookup_global through the name's cache. A new reference, or null with
/// the error set.
PyObject* cached_global(PyObject* globals, const Name& name);

/// isinstance(obj, cls) with abc.ABCMeta classes checked without a Python frame.
int fast_instance_of(PyObject* obj, PyObject* cls);

/// The candidate (a list of str) closest to `name` by the interpreter's rules
/// for "Did you mean ...?", as a new reference; null when none is close
/// enough (or with an error set when comparing failed).
PyObject* closest_name(PyObject* name, PyObject* candidates);

/// A name as a function body finds it: in `globals`, then in its builtins.
/// A new reference, or null with NameError (or another error) set.
PyObject* lookup_global(PyObject* globals, PyObject* name);

/// `dict[key]` for a dict that the lookup itself may drop: a key compared with `key` runs its own __eq__,
/// which may replace the dict wherever it is kept (an instance's __dict__, a function's __kwdefaults__), so
/// the dict is held while it is searched. A new reference; null when absent (no error set) or with the error.
PyObject* dict_item(PyObject* dict, PyObject* key);

/// getattr(obj, name, <absent>): 1 and a new reference when found, 0 and null
/// when the attribute is missing, -1 with an error set on any other failure.
int get_optional_attr(PyObject* obj, PyObject* name, PyObject** result);

}  // namespace zk
