// fastpath.cpp: shortcuts past the object protocol, each valid while the state it rests on is unchanged.
//
// Three mechanisms, all checked on every use and all behind one switch:
// - methods: `obj.<name>(...)` runs a native function of this kit directly
//   when the type resolves the name to one (remembered per type version tag),
//   attribute lookup is the generic one and the instance dict does not hide it;
// - module globals: a name's last lookup is kept with the state of the
//   namespace (and builtins) it came from: the dict version on 3.11, a state
//   per dict kept by a dict watcher from 3.12 on;
// - isinstance against a class whose metaclass is exactly abc.ABCMeta calls
//   what ABCMeta.__instancecheck__ calls, without its Python frame, while
//   ABCMeta and that method are unchanged.
#include "internal.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zk {

namespace {

// ---------------------------------------------------------------------------
// The switch. Every module links its own copy of the kit; the first one
// executed in the process publishes its flag in the interpreter's state dict,
// and the others read that one, so the switch turns all of them at once.

bool own_switch = true;
bool* the_switch = &own_switch;

constexpr const char* kSwitchKey = "zelvan.kit.fast_paths";

}  // namespace

FastPathCounts fast_path_counts;

bool fast_paths_on() noexcept { return *the_switch; }

void set_fast_paths(bool on) noexcept { *the_switch = on; }

void join_fast_paths_switch() {
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (state == nullptr) return;   // no place to share it: this copy keeps its own
    py::str key(kSwitchKey);
    PyObject* shared = PyDict_GetItemWithError(state, key.ptr());
    if (shared == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (shared != nullptr && PyCapsule_CheckExact(shared)) {
        void* flag = PyCapsule_GetPointer(shared, kSwitchKey);
        if (flag != nullptr) {
            the_switch = static_cast<bool*>(flag);
            return;
        }
        PyErr_Clear();
    }
    const char* env = std::getenv("ZELVAN_KIT_FAST_PATHS");
    own_switch = !(env != nullptr && (std::strcmp(env, "0") == 0 || std::strcmp(env, "off") == 0));
    PyObject* capsule = PyCapsule_New(&own_switch, kSwitchKey, nullptr);
    if (capsule == nullptr) throw py::error_already_set();
    int rc = PyDict_SetItem(state, key.ptr(), capsule);
    Py_DECREF(capsule);
    if (rc < 0) throw py::error_already_set();
}

const Fn fast_paths_switch{
    .name = "fast_paths",
    .params = {arg("on").def(None)},
    .doc = "Whether the fast paths are on, in every module of the process; with `on`, turns them on or off "
           "and gives the old setting.",
    .body = [](Call& c) -> py::object {
        bool was = fast_paths_on();
        if (!c[0].is_none()) set_fast_paths(PyObject_IsTrue(c[0].ptr()) == 1);
        return py::bool_(was);
    },
};

// ---------------------------------------------------------------------------
// Type version tags. A type's tag changes whenever the type or one of its
// bases is modified, and a tag is never given to another type: what a lookup
// on the type found stays true while its tag is the same.

/// The type's current tag, 0 when it has none.
unsigned int current_tag(PyTypeObject* tp) {
#if PY_VERSION_HEX < 0x030D0000
    // Before 3.13 a tag counts only with the flag set.
    if (!PyType_HasFeature(tp, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
#endif
    return tp->tp_version_tag;
}

/// `name` looked up along the type's MRO (borrowed, or null when absent), and
/// in `tag` the version tag for which that holds (0: no tag could be had).
PyObject* lookup_on_type(PyTypeObject* tp, PyObject* name, unsigned int& tag) {
#if PY_VERSION_HEX < 0x030C0000
    // 3.11 has no public way to give a type its version tag: the private MRO
    // lookup, the one attribute access uses, assigns it as it caches.
    // A key of the type's dicts compared with `name` runs its own __eq__, which may modify the type: a tag
    // that changed meanwhile vouches for nothing.
    const unsigned int before = current_tag(tp);
    PyObject* found = _PyType_Lookup(tp, name);
    tag = current_tag(tp);
    if (before != 0 && before != tag) tag = 0;
    return found;
#else
    tag = PyUnstable_Type_AssignVersionTag(tp) ? current_tag(tp) : 0;
    // Held: a key of the dicts compared with `name` runs its own __eq__, which may give the type new bases.
    PyObject* mro = Py_XNewRef(tp->tp_mro);
    if (mro == nullptr) {
        tag = 0;
        return nullptr;
    }
    PyObject* found = nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* dict = PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
        if (dict == nullptr) continue;
        found = PyDict_GetItemWithError(dict, name);   // the type keeps its dict
        Py_DECREF(dict);
        if (found != nullptr) break;
        if (PyErr_Occurred()) {
            PyErr_Clear();
            tag = 0;
            break;
        }
    }
    Py_DECREF(mro);
    return found;
#endif
}

namespace {

// ---------------------------------------------------------------------------
// Methods

/// What a type's MRO holds under a name, as far as calls are concerned.
enum class Held : std::uint8_t { absent, other, function, classmethod, staticmethod };

/// What a type does with `<name>` for one (tag, name).
struct MethodEntry {
    unsigned int tag = 0;
    PyObject* name = nullptr;
    PyObject* found = nullptr;      // borrowed: the type's dicts hold it while the tag holds
    Held held = Held::absent;       // function: a native function of this kit; classmethod, staticmethod:
                                    // exactly those, wrapping any callable (read at each call)
    bool generic = false;           // instances look attributes up generically before any __getattr__
    bool instance_dict = false;     // instances may have a dict that could hide it
};

constexpr std::size_t kMethodEntries = 2048;   // a power of two
MethodEntry method_entries[kMethodEntries];

std::size_t method_index(unsigned int tag, PyObject* name) {
    auto bits = reinterpret_cast<std::uintptr_t>(name);
    return (tag ^ (bits >> 4) ^ (bits >> 14)) & (kMethodEntries - 1);
}

/// object.__getattribute__: a type whose `__getattribute__` is this one
/// looks attributes up generically first, whatever its `__getattr__`.
PyObject* generic_getattribute() {
    static PyObject* wrapper = nullptr;
    if (wrapper == nullptr) {
        unsigned int tag = 0;
        static const Name n_getattribute("__getattribute__");
        wrapper = lookup_on_type(&PyBaseObject_Type, n_getattribute.ptr(), tag);   // object's dict keeps it
    }
    return wrapper;
}

MethodEntry resolve_method(PyTypeObject* tp, PyObject* name) {
    MethodEntry e;
    e.name = name;
    // The lookups may run code (a key's __eq__) that changes the type or takes it from its last instance:
    // held, what was found is sorted before the next lookup, and the entry counts only while the tag holds.
    auto held_type = borrowed(reinterpret_cast<PyObject*>(tp));
    unsigned int tag = 0;
    PyObject* found = lookup_on_type(tp, name, tag);
    e.found = found;
    if (found == nullptr)
        e.held = Held::absent;
    else if (Py_TYPE(found) == function_type())
        e.held = Held::function;
    else if (Py_IS_TYPE(found, &PyClassMethod_Type))
        e.held = Held::classmethod;
    else if (Py_IS_TYPE(found, &PyStaticMethod_Type))
        e.held = Held::staticmethod;
    else
        e.held = Held::other;
    bool generic = tp->tp_getattro == PyObject_GenericGetAttr;
    if (!generic && PyType_HasFeature(tp, Py_TPFLAGS_HEAPTYPE)) {
        // A class with __getattr__ (and object's __getattribute__) looks
        // generically first and calls __getattr__ only on a miss.
        static const Name n_getattribute("__getattribute__");
        unsigned int again = 0;
        PyObject* getattribute = lookup_on_type(tp, n_getattribute.ptr(), again);
        generic = getattribute != nullptr && getattribute == generic_getattribute() && again == tag;
    }
    e.generic = generic;
    e.instance_dict = tp->tp_dictoffset != 0 || PyType_HasFeature(tp, Py_TPFLAGS_MANAGED_DICT);
    e.tag = current_tag(tp) == tag ? tag : 0;
    return e;
}

/// The entry of (tp, name), from the cache or resolved now; false when the
/// type has no version tag to key it on.
bool method_entry(PyTypeObject* tp, PyObject* name, MethodEntry& e) {
    unsigned int tag = current_tag(tp);
    if (tag != 0) {
        MethodEntry& cached = method_entries[method_index(tag, name)];
        if (cached.tag == tag && cached.name == name) {
            e = cached;
            return true;
        }
    }
    e = resolve_method(tp, name);
    if (e.tag == 0) return false;
    method_entries[method_index(e.tag, name)] = e;
    return true;
}

/// Where classmethod and staticmethod objects keep the callable they wrap:
/// the offset of their read-only `__func__` member, read off the types
/// themselves once; 0 when it is not a plain object member.
Py_ssize_t wrapped_offset(PyTypeObject* wrapper_type) {
    unsigned int tag = 0;
    PyObject* member = lookup_on_type(wrapper_type, "__func__"_n.ptr(), tag);   // the type's dict keeps it
    if (member == nullptr || !Py_IS_TYPE(member, &PyMemberDescr_Type)) return 0;
    PyMemberDef* def = reinterpret_cast<PyMemberDescrObject*>(member)->d_member;
    constexpr int object_member = 6, object_member_ex = 16;   // T_OBJECT, T_OBJECT_EX: a PyObject* at the offset
    if (def == nullptr || (def->type != object_member && def->type != object_member_ex) || def->offset <= 0)
        return 0;
    return def->offset;
}

/// The native function that a classmethod or staticmethod wraps now, or null.
/// Read at every call: calling the wrapper's __init__ again replaces it
/// without changing any type.
FunctionObject* wrapped_native(PyObject* wrapper, Held held) {
    static Py_ssize_t offsets[2] = {-1, -1};
    Py_ssize_t& offset = offsets[held == Held::classmethod ? 0 : 1];
    if (offset < 0) offset = wrapped_offset(held == Held::classmethod ? &PyClassMethod_Type : &PyStaticMethod_Type);
    if (offset == 0) return nullptr;
    PyObject* callable = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(wrapper) + offset);
    return callable != nullptr && Py_TYPE(callable) == function_type() ? reinterpret_cast<FunctionObject*>(callable)
                                                                         : nullptr;
}

/// The native function behind an entry that holds a function or a wrapper of one, else null.
FunctionObject* native_of(const MethodEntry& e) {
    switch (e.held) {
    case Held::function: return reinterpret_cast<FunctionObject*>(e.found);
    case Held::classmethod:
    case Held::staticmethod: return wrapped_native(e.found, e.held);
    default: return nullptr;
    }
}

/// object's `__class__`: a type whose `__class__` is this one (a data descriptor, so the instance dict plays
/// no part) gives `obj.__class__ is type(obj)`.
PyObject* object_class_descriptor() {
    static PyObject* descriptor = nullptr;
    if (descriptor == nullptr) {
        unsigned int tag = 0;
        descriptor = lookup_on_type(&PyBaseObject_Type, "__class__"_n.ptr(), tag);   // object's dict keeps it
    }
    return descriptor;
}

}  // namespace

int str_keyed_item(PyObject* dict, PyObject* name, PyObject** found) noexcept {
    // A split table (an instance dict sharing its class's keys) holds exact strs only, and a lookup there
    // with an exact str compares by identity, hash and characters: no key's code runs.
    if (PyDict_CheckExact(dict) && PyUnicode_CheckExact(name) &&
        reinterpret_cast<PyDictObject*>(dict)->ma_values != nullptr) {
        PyObject* item = PyDict_GetItemWithError(dict, name);
        if (item == nullptr) {
            PyErr_Clear();   // nothing to raise for an exact str: absent
            return 0;
        }
        *found = Py_NewRef(item);
        return 1;
    }
    Py_ssize_t position = 0;
    PyObject *key, *item;
    while (PyDict_Next(dict, &position, &key, &item)) {
        if (key != name) {
            if (!PyUnicode_CheckExact(key)) return -1;
            // Two interned strs are equal only when they are one; the names and attribute keys usually are.
            if (PyUnicode_CHECK_INTERNED(key) && PyUnicode_CHECK_INTERNED(name)) continue;
            if (PyObject_Hash(key) != PyObject_Hash(name) || PyUnicode_Compare(key, name) != 0) continue;
        }
        *found = Py_NewRef(item);
        return 1;
    }
    return 0;
}

int known_attr(PyObject* obj, PyObject* name, PyObject** value, bool code_free) noexcept {
    *value = nullptr;
    if (!fast_paths_on() || PyType_Check(obj)) return 0;
    PyTypeObject* tp = Py_TYPE(obj);
    MethodEntry e;
    if (!method_entry(tp, name, e) || !e.generic) return 0;
    // Generic lookup: a data descriptor of the type, else the instance dict, else the type's attribute. Known
    // here: nothing on the type, or a plain value there (no __get__ to call).
    bool plain_value = e.held == Held::other && Py_TYPE(e.found)->tp_descr_get == nullptr;
    if (e.held != Held::absent && !plain_value) return 0;
    // Held, as the generic lookup holds what it found on the type: the instance dict's lookup may run code (a
    // key's __eq__) that takes it from the class, and a miss there still gives it.
    auto on_type = borrowed(plain_value ? e.found : nullptr);
    if (e.instance_dict) {
        PyObject** dict = _PyObject_GetDictPtr(obj);
        if (dict == nullptr) return 0;   // could not be made: let the normal path decide
        if (PyObject* searched = *dict) {
            PyObject* found = nullptr;
            if (code_free) {
                if (str_keyed_item(searched, name, &found) < 0) return 0;
            } else {
                found = dict_item(searched, name);
                if (found == nullptr && PyErr_Occurred()) return -1;   // what the normal lookup raises too
            }
            if (found != nullptr) {
                ++fast_path_counts.attributes;
                *value = found;
                return 1;
            }
        }
    }
    if (!plain_value) return 0;   // missing: the normal path raises, or asks __getattr__
    ++fast_path_counts.attributes;
    *value = on_type.release().ptr();
    return 1;
}

FunctionObject* native_getattr_hook(PyTypeObject* tp) noexcept {
    MethodEntry e;
    if (!fast_paths_on() || !method_entry(tp, "__getattr__"_n.ptr(), e) || !e.generic || e.held != Held::function)
        return nullptr;
    return reinterpret_cast<FunctionObject*>(e.found);
}

int type_lacks(PyTypeObject* tp, const Name& name) noexcept {
    MethodEntry e;
    if (!fast_paths_on() || !method_entry(tp, name.ptr(), e)) return -1;
    return e.held == Held::absent ? 1 : 0;
}

bool class_is_type(PyObject* obj) noexcept {
    MethodEntry e;
    return method_entry(Py_TYPE(obj), "__class__"_n.ptr(), e) && e.generic && e.found == object_class_descriptor();
}

namespace {

// What `obj.<name>(...)` ran, per object and a few names of it: found again while the object's stamp holds (for a
// class, its tag and its metaclass's). The callable that a classmethod or staticmethod wraps is read again at
// each call.

struct KeptCalls {
    PyObject* object = nullptr;
    const void* key = nullptr;
    int in_use = 0;
    ObjectStamp stamp;
    struct Member {
        PyObject* name;    // interned: compared by identity
        PyObject* found;   // borrowed: the class's dicts hold it while its tag holds
        Held held;
        bool bound;        // the call passes an object ahead of the arguments
    };
    static constexpr std::size_t kMembers = 8;
    Member members[kMembers];
    std::uint8_t count = 0, next = 0;
};
ObjectMemo<KeptCalls> kept_calls;

ObjectStamp stamp_for_call(PyObject* obj) {
    if (!PyType_Check(obj)) return object_stamp(obj);
    ObjectStamp s;
    PyTypeObject* meta = Py_TYPE(obj);
    unsigned int tag = current_tag(reinterpret_cast<PyTypeObject*>(obj)), meta_tag = current_tag(meta);
    if (tag == 0 || meta_tag == 0) return s;
    s.type = meta;
    s.tag = meta_tag;
    s.dict = obj;
    s.state = tag;
    return s;
}

/// What a kept call runs now: the function, and the first argument (`obj` or its class) when it is bound.
NativeCall kept_call(const KeptCalls::Member& m, PyObject* obj) {
    FunctionObject* fn = native_of(MethodEntry{.found = m.found, .held = m.held});
    if (fn == nullptr) return {};
    if (!m.bound) return {fn, nullptr};
    return {fn, m.held == Held::classmethod && !PyType_Check(obj) ? reinterpret_cast<PyObject*>(Py_TYPE(obj)) : obj};
}

void keep_call(PyObject* obj, PyObject* name, const ObjectStamp& before, const MethodEntry& e, bool bound) {
    if (!before.known() || !(stamp_for_call(obj) == before)) return;
    KeptCalls* k = kept_calls.find(obj);
    if (k == nullptr) {
        k = kept_calls.place(obj);
        if (k == nullptr) return;
        k->count = 0;
    }
    if (!(k->stamp == before)) k->count = 0;
    k->stamp = before;
    std::size_t at = k->count < KeptCalls::kMembers ? k->count++ : k->next++ % KeptCalls::kMembers;
    k->members[at] = {name, e.found, e.held, bound};
    k->object = obj;
}

/// `cls.<name>(...)` for a class: type.__getattribute__ takes an attribute of
/// the metaclass first (none must exist), then the class's own from its MRO,
/// which a function gives unbound, a classmethod bound to the class.
NativeCall class_member_call(PyObject* cls, PyObject* name, const ObjectStamp& before) {
    PyTypeObject* meta = Py_TYPE(cls);
    if (meta->tp_getattro != PyType_Type.tp_getattro) return {};
    MethodEntry m, e;
    if (!method_entry(meta, name, m) || m.held != Held::absent) return {};
    if (!method_entry(reinterpret_cast<PyTypeObject*>(cls), name, e)) return {};
    FunctionObject* fn = native_of(e);
    if (fn == nullptr) return {};
    keep_call(cls, name, before, e, e.held == Held::classmethod);
    return {fn, e.held == Held::classmethod ? cls : nullptr};
}

}  // namespace

NativeCall native_call(PyObject* obj, PyObject* name) noexcept {
    if (!fast_paths_on()) return {};
    ObjectStamp before = stamp_for_call(obj);
    KeptCalls* k = before.known() ? kept_calls.find(obj) : nullptr;
    if (k != nullptr && before == k->stamp) {
        for (std::size_t i = 0; i < k->count; ++i) {
            if (k->members[i].name != name) continue;
            NativeCall call = kept_call(k->members[i], obj);
            if (call.fn != nullptr) ++fast_path_counts.methods;
            return call;
        }
    }
    if (PyType_Check(obj)) {
        NativeCall call = class_member_call(obj, name, before);
        if (call.fn != nullptr) ++fast_path_counts.methods;
        return call;
    }
    PyTypeObject* tp = Py_TYPE(obj);
    MethodEntry e;
    if (!method_entry(tp, name, e) || !e.generic) return {};
    FunctionObject* fn = native_of(e);
    if (fn == nullptr) return {};
    NativeCall call;
    if (e.instance_dict) {
        // An instance attribute of that name wins over the method (all three
        // are non-data descriptors). The instance dict is only reachable
        // through the private dict pointer; the public getters make a dict
        // too, and the attribute getters bind.
        PyObject** dict = _PyObject_GetDictPtr(obj);
        if (dict == nullptr) return {};   // could not be made: let the normal path decide
        if (*dict != nullptr) {
            auto found_on_type = borrowed(e.found);
            PyObject* shadow = dict_item(*dict, name);
            if (shadow != nullptr) {
                Py_DECREF(shadow);
                return {};
            }
            if (PyErr_Occurred()) {
                PyErr_Clear();   // the normal path meets the same failure and reports it
                return {};
            }
            if (Py_TYPE(obj) != tp || current_tag(tp) != e.tag) {
                // The lookup ran code (a key's __eq__) that changed the object's class or the class. The call
                // still runs what was found on the type before, as the method lookup holds and runs it; kept
                // here for as long as the call runs, as the class may no longer hold it.
                call.kept = std::move(found_on_type);
                fn = native_of(e);
                if (fn == nullptr) return {};
            }
        }
    }
    keep_call(obj, name, before, e, e.held != Held::staticmethod);
    ++fast_path_counts.methods;
    call.fn = fn;
    if (e.held == Held::function) call.first = obj;
    else if (e.held == Held::classmethod) call.first = reinterpret_cast<PyObject*>(Py_TYPE(obj));   // bound to type(obj)
    return call;
}

// ---------------------------------------------------------------------------
// Module globals

namespace {

const Name n_builtins_key("__builtins__");

}  // namespace

#if PY_VERSION_HEX >= 0x030C0000
// From 3.12 the dict version is deprecated: a watcher on the dicts the kit
// reads (namespaces, instance dicts) gives each a state of its own, drawn from
// one count when it is first watched and at each of its changes, and forgets a
// dict when it is freed. A state is thus never seen again, as on 3.11, and a
// change to one dict leaves the stamps of the others standing: author code
// that ran in an evaluation (a key's __eq__) and changed some unrelated dict
// does not void what the evaluation read. -1: no watcher yet; -2: none could
// be had (no caching).
namespace {
int watcher_id = -1;
std::uint64_t changes = 0;

/// The state of each watched dict, by address: open addressing, linear probing, deletion by shifting back
/// (no tombstones), at most half full. Read and written with the GIL held.
class DictStates {
public:
    std::uint64_t get(const PyObject* dict) const {
        if (slots_.empty()) return 0;
        for (std::size_t i = home(dict);; i = next(i)) {
            if (slots_[i].dict == dict) return slots_[i].state;
            if (slots_[i].dict == nullptr) return 0;
        }
    }
    void set(const PyObject* dict, std::uint64_t state) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        std::size_t i = home(dict);
        while (slots_[i].dict != nullptr && slots_[i].dict != dict) i = next(i);
        if (slots_[i].dict == nullptr) ++used_;
        slots_[i] = {dict, state};
    }
    void erase(const PyObject* dict) {
        if (slots_.empty()) return;
        std::size_t i = home(dict);
        while (slots_[i].dict != dict) {
            if (slots_[i].dict == nullptr) return;
            i = next(i);
        }
        // Move back each later entry of the run whose home does not lie in (i, j].
        for (std::size_t j = next(i);; j = next(j)) {
            if (slots_[j].dict == nullptr) break;
            std::size_t h = home(slots_[j].dict);
            bool stays = i < j ? (i < h && h <= j) : (i < h || h <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = {};
        --used_;
    }

private:
    struct Slot {
        const PyObject* dict = nullptr;
        std::uint64_t state = 0;
    };
    std::size_t home(const PyObject* dict) const {
        auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(dict));
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
    }
    std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }
    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
        old.swap(slots_);
        used_ = 0;
        for (const Slot& s : old)
            if (s.dict != nullptr) set(s.dict, s.state);
    }
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

DictStates* states = nullptr;   // made with the watcher, kept for the life of the process
bool states_lost = false;       // the table could not grow: no state is known from then on

void set_state(PyObject* dict) {
    try {
        states->set(dict, ++changes);
    } catch (const std::bad_alloc&) {
        states_lost = true;
    }
}

int count_change(PyDict_WatchEvent event, PyObject* dict, PyObject*, PyObject*) {
    if (event == PyDict_EVENT_DEALLOCATED)
        states->erase(dict);
    else
        set_state(dict);
    return 0;
}
}  // namespace

std::uint64_t stamp_of(PyObject* dict) { return states != nullptr && !states_lost ? states->get(dict) : 0; }

std::uint64_t watched_stamp(PyObject* dict) {
    // A dict the table holds is watched and alive (a freed one leaves it): one search, no call.
    if (std::uint64_t state = stamp_of(dict)) return state;
    return watch(dict) ? stamp_of(dict) : 0;
}

bool watch(PyObject* dict) {
    if (stamp_of(dict) != 0) return true;
    if (watcher_id == -1) {
        states = new (std::nothrow) DictStates;
        if (states == nullptr) {
            watcher_id = -2;
            return false;
        }
        watcher_id = PyDict_AddWatcher(count_change);
        if (watcher_id < 0) {
            PyErr_Clear();
            watcher_id = -2;
        }
    }
    if (watcher_id < 0) return false;
    if (PyDict_Watch(watcher_id, dict) < 0) {
        PyErr_Clear();
        return false;
    }
    set_state(dict);
    return !states_lost;
}
#else
// 3.11: every change to a dict gives it a new version, unique in the process.
bool watch(PyObject*) { return true; }
std::uint64_t stamp_of(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }
std::uint64_t watched_stamp(PyObject* dict) { return stamp_of(dict); }
#endif

namespace {

bool still_valid(const Name::GlobalCache& c, PyObject* globals) {
    return c.globals == globals && c.stamp == stamp_of(globals) &&
           (c.builtins == nullptr || c.builtins_stamp == stamp_of(c.builtins));
}

/// Remember where lookup_global found `name` (it just did, and nothing has
/// run since): in `globals`, or in the builtins dict it names.
void remember(Name::GlobalCache& c, PyObject* globals, PyObject* name) {
    c.globals = nullptr;
    if (!PyDict_CheckExact(globals) || !watch(globals)) return;
    // The lookups compare keys, whose __eq__ may change the namespaces: what they find is kept only when
    // neither namespace changed from before the first to after the last.
    const std::uint64_t stamp = stamp_of(globals);
    PyObject* value = PyDict_GetItemWithError(globals, name);
    py::object builtins;
    std::uint64_t builtins_stamp = 0;
    if (value == nullptr) {
        if (PyErr_Occurred()) return PyErr_Clear();
        PyObject* found = PyDict_GetItemWithError(globals, n_builtins_key.ptr());
        if (found == nullptr) return PyErr_Clear();
        builtins = borrowed(PyModule_Check(found) ? PyModule_GetDict(found) : found);
        if (!builtins || !PyDict_CheckExact(builtins.ptr()) || !watch(builtins.ptr())) return PyErr_Clear();
        builtins_stamp = stamp_of(builtins.ptr());
        value = PyDict_GetItemWithError(builtins.ptr(), name);
        if (value == nullptr) return PyErr_Clear();
    }
    if (stamp_of(globals) != stamp || (builtins && stamp_of(builtins.ptr()) != builtins_stamp)) return;
    c.builtins = builtins.ptr();
    c.builtins_stamp = builtins_stamp;
    c.stamp = stamp;
    c.value = value;
    c.globals = globals;
}

}  // namespace

PyObject* cached_global(PyObject* globals, const Name& name) {
    Name::GlobalCache& c = name.global_cache();
    if (!fast_paths_on()) return lookup_global(globals, name.ptr());
    if (still_valid(c, globals)) {
        ++fast_path_counts.globals;
        return Py_NewRef(c.value);
    }
    PyObject* value = lookup_global(globals, name.ptr());
    if (value != nullptr) remember(c, globals, name.ptr());
    return value;
}

NamespaceStamp namespace_stamp(const Call& c) noexcept {
    PyObject* globals = c.function()->globals;
    if (!fast_paths_on() || !PyDict_CheckExact(globals)) return {};
    return {globals, watched_stamp(globals)};
}

ObjectStamp object_stamp(py::handle handle) noexcept {
    ObjectStamp s;
#if PY_VERSION_HEX >= 0x030D0000
    // From 3.13 an instance keeps its attribute values inline even once its dict is made, and a store into them
    // (the interpreter's specialised one) does not always reach the dict's watchers: nothing to stamp it by.
    (void)handle;
    return s;
#else
    PyObject* obj = handle.ptr();
    if (!fast_paths_on() || PyType_Check(obj)) return s;
    PyTypeObject* tp = Py_TYPE(obj);
    if (tp->tp_dictoffset == 0 && !PyType_HasFeature(tp, Py_TPFLAGS_MANAGED_DICT)) return s;
    unsigned int tag = current_tag(tp);
    if (tag == 0) return s;
    PyObject** dict = _PyObject_GetDictPtr(obj);   // makes the dict of an object that keeps its values inline
    if (dict == nullptr || *dict == nullptr || !PyDict_Check(*dict)) return s;
    s.state = watched_stamp(*dict);
    if (s.state == 0) return s;
    s.type = tp;
    s.tag = tag;
    s.dict = *dict;
    return s;
#endif
}

unsigned int class_tag(py::handle cls) noexcept {
    if (!PyType_Check(cls.ptr())) return 0;
    PyTypeObject* tp = reinterpret_cast<PyTypeObject*>(cls.ptr());
    unsigned int tag = current_tag(tp);
    if (tag == 0) lookup_on_type(tp, "__class__"_n.ptr(), tag);   // a lookup gives the class a tag
    return current_tag(tp) == tag ? tag : 0;
}

// ---------------------------------------------------------------------------
// Class attributes: `cls.<name>` where the metaclass reads attributes as type
// does (type.__getattribute__, a __getattr__ behind it or not) and the name is
// a plain value of the class (no descriptor, none on the metaclass that takes
// precedence): then the read gives the value that the class's MRO holds, and it
// stays that value while the class and its metaclass keep their tags. The
// entry borrows the value: the class's dicts hold it while its tag holds.

namespace {

struct ClassAttrEntry {
    unsigned int tag = 0;        // the class's
    unsigned int meta_tag = 0;   // its metaclass's
    PyTypeObject* meta = nullptr;
    getattrofunc meta_getattro = nullptr;
    PyObject* name = nullptr;
    PyObject* value = nullptr;   // borrowed
};

constexpr std::size_t kClassAttrEntries = 256;   // a power of two
ClassAttrEntry class_attr_entries[kClassAttrEntries];

ClassAttrEntry& class_attr_entry(unsigned int tag, PyObject* name) {
    auto key = static_cast<std::size_t>(tag) * 31u + (reinterpret_cast<std::uintptr_t>(name) >> 4);
    return class_attr_entries[key & (kClassAttrEntries - 1)];
}

/// True when `meta` reads attributes as type.__getattribute__ does.
bool reads_as_type(PyTypeObject* meta) {
    if (meta->tp_getattro == PyType_Type.tp_getattro) return true;
    // A heap metaclass gets the slot that calls __getattribute__ (then __getattr__ when it raises
    // AttributeError): it reads as type when __getattribute__ is type's own.
    if (!PyType_HasFeature(meta, Py_TPFLAGS_HEAPTYPE)) return false;
    unsigned int tag = 0;
    PyObject* of_type = lookup_on_type(&PyType_Type, "__getattribute__"_n.ptr(), tag);   // type's dict keeps it
    PyObject* of_meta = lookup_on_type(meta, "__getattribute__"_n.ptr(), tag);
    return of_type != nullptr && of_meta == of_type;
}

/// The class's plain value under `name` (borrowed), remembered; null (no error set) when the read must go
/// through the metaclass.
PyObject* plain_class_value(PyTypeObject* cls, PyObject* name) {
    PyTypeObject* meta = Py_TYPE(cls);
    if (!reads_as_type(meta)) return nullptr;
    unsigned int meta_tag = 0, tag = 0;
    PyObject* on_meta = lookup_on_type(meta, name, meta_tag);
    if (on_meta != nullptr && Py_TYPE(on_meta)->tp_descr_get != nullptr && Py_TYPE(on_meta)->tp_descr_set != nullptr)
        return nullptr;
    PyObject* value = lookup_on_type(cls, name, tag);
    if (value == nullptr || Py_TYPE(value)->tp_descr_get != nullptr) return nullptr;
    if (tag != 0 && meta_tag != 0 && Py_TYPE(cls) == meta && current_tag(cls) == tag && current_tag(meta) == meta_tag)
        class_attr_entry(tag, name) = {tag, meta_tag, meta, meta->tp_getattro, name, value};
    return value;
}

}  // namespace

py::object class_attr_or_null(py::handle cls, const Name& name) {
    PyObject* obj = cls.ptr();
    if (fast_paths_on() && PyType_Check(obj)) {
        auto* type = reinterpret_cast<PyTypeObject*>(obj);
        PyTypeObject* meta = Py_TYPE(obj);
        unsigned int tag = current_tag(type);
        const ClassAttrEntry& e = class_attr_entry(tag, name.ptr());
        PyObject* value = nullptr;
        if (tag != 0 && e.tag == tag && e.name == name.ptr() && e.meta == meta && e.meta_tag == current_tag(meta) &&
            e.meta_getattro == meta->tp_getattro)
            value = e.value;
        else
            value = plain_class_value(type, name.ptr());
        if (value != nullptr) {
            ++fast_path_counts.class_attrs;
            return borrowed(value);
        }
        if (PyErr_Occurred()) return {};
    }
    return attr_or_null(cls, name);
}

// ---------------------------------------------------------------------------
// isinstance and abc.ABCMeta

namespace {

/// What ABCMeta.__instancecheck__ is known to be: abc.py's function that
/// returns `_abc_instancecheck(cls, instance)`, looked up in its globals.
struct AbcCheck {
    bool tried = false;
    PyTypeObject* meta = nullptr;   // abc.ABCMeta (held)
    PyObject* method = nullptr;     // ABCMeta.__instancecheck__ (held)
    PyObject* code = nullptr;       // its code object (held)
    unsigned int tag = 0;           // ABCMeta's tag when the method was last seen there
    PyObject* native_check = nullptr;   // _abc._abc_instancecheck (held), the only checker whose answers are kept
    PyObject* cache_token = nullptr;    // _abc.get_cache_token (held)
};
AbcCheck abc_check;

const Name n_instancecheck("__instancecheck__");
const Name n_abc_instancecheck("_abc_instancecheck");

/// First use: take abc.ABCMeta and check that its __instancecheck__ is what
/// abc.py defines. Any surprise leaves the fast path off for good.
void learn_abc() {
    abc_check.tried = true;
    PyObject* error = take_error();   // none expected; kept out of the way regardless
    PyObject* abc = PyImport_ImportModule("abc");
    PyObject* meta = abc ? PyObject_GetAttrString(abc, "ABCMeta") : nullptr;
    Py_XDECREF(abc);
    bool ok = meta != nullptr && PyType_Check(meta);
    unsigned int tag = 0;
    PyObject* method = ok ? lookup_on_type(reinterpret_cast<PyTypeObject*>(meta), n_instancecheck.ptr(), tag) : nullptr;
    ok = ok && tag != 0 && method != nullptr && PyFunction_Check(method);
    PyObject* code = ok ? PyFunction_GetCode(method) : nullptr;
    PyObject* names = code ? PyObject_GetAttrString(code, "co_names") : nullptr;
    PyObject* module = names ? PyFunction_GetModule(method) : nullptr;
    ok = ok && names != nullptr && PyTuple_Check(names) && PyTuple_GET_SIZE(names) == 1 &&
         PyUnicode_Check(PyTuple_GET_ITEM(names, 0)) &&
         PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(names, 0), "_abc_instancecheck") == 0 &&
         module != nullptr && PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "abc") == 0;
    Py_XDECREF(names);
    PyErr_Clear();
    if (ok) {
        abc_check.meta = reinterpret_cast<PyTypeObject*>(meta);   // takes the reference
        abc_check.method = Py_NewRef(method);
        abc_check.code = Py_NewRef(code);
        abc_check.tag = tag;
        // The C implementation's own functions: answers are kept only while they are the ones in use.
        PyObject* native = PyImport_ImportModule("_abc");
        abc_check.native_check = native ? PyObject_GetAttrString(native, "_abc_instancecheck") : nullptr;
        abc_check.cache_token = abc_check.native_check ? PyObject_GetAttrString(native, "get_cache_token") : nullptr;
        Py_XDECREF(native);
        PyErr_Clear();
    } else {
        Py_XDECREF(meta);
    }
    restore_error(error);
}

// ---------------------------------------------------------------------------
// Answers of _abc_instancecheck, kept per (ABC, type of the instance)
//
// The C implementation caches its answers in the ABC itself: a True answer for a class stays True (the
// positive cache is never emptied), a False answer stays False until some ABC's register() moves the global
// cache token on (the negative caches then start over). Kept here the same way, so that a repeated check
// costs no call: a True answer while the instance's class is the same class, a False answer while the token
// is also the same. Only for instances whose `__class__` is their type, the one case in which the check asks
// its caches about type(obj).

struct AbcAnswer {
    PyObject* cls = nullptr;          // the ABC (identity; with its tag, never confused with a later object)
    PyTypeObject* type = nullptr;     // type(obj), likewise
    unsigned int cls_tag = 0, type_tag = 0;
    bool truth = false;
    unsigned long long token = 0;     // for a False answer: the cache token it was given under
};

constexpr std::size_t kAbcAnswers = 256;   // a power of two
AbcAnswer abc_answers[kAbcAnswers];

AbcAnswer& abc_answer_slot(PyObject* cls, PyTypeObject* type) {
    auto a = reinterpret_cast<std::uintptr_t>(cls), b = reinterpret_cast<std::uintptr_t>(type);
    return abc_answers[((a >> 4) ^ (b >> 4) ^ (b >> 12)) & (kAbcAnswers - 1)];
}

/// The current cache token; false (no error set) when it cannot be read. `_abc.get_cache_token` takes no
/// arguments: its C function is called as the interpreter would call it, without the call protocol around it.
bool cache_token(unsigned long long& token) {
    PyObject* f = abc_check.cache_token;
    PyObject* value = nullptr;
    constexpr int kinds = METH_VARARGS | METH_KEYWORDS | METH_NOARGS | METH_O | METH_FASTCALL | METH_CLASS | METH_STATIC;
    if (PyCFunction_Check(f) && (PyCFunction_GetFlags(f) & kinds) == METH_NOARGS)
        value = PyCFunction_GetFunction(f)(PyCFunction_GetSelf(f), nullptr);
    else
        value = PyObject_CallNoArgs(f);
    if (value != nullptr) token = PyLong_AsUnsignedLongLong(value);
    bool ok = value != nullptr && !PyErr_Occurred();
    Py_XDECREF(value);
    if (!ok) PyErr_Clear();
    return ok;
}

/// A kept answer for isinstance(obj, cls): 1 or 0, or -1 when there is none that still holds.
int kept_abc_answer(PyObject* obj, PyObject* cls, PyObject* checker) {
    if (checker != abc_check.native_check || abc_check.cache_token == nullptr) return -1;
    PyTypeObject* type = Py_TYPE(obj);
    const AbcAnswer& a = abc_answer_slot(cls, type);
    if (a.cls != cls || a.type != type || a.cls_tag == 0 || a.type_tag == 0 ||
        a.cls_tag != current_tag(reinterpret_cast<PyTypeObject*>(cls)) || a.type_tag != current_tag(type))
        return -1;
    if (a.truth) return 1;
    unsigned long long token = 0;
    return cache_token(token) && token == a.token ? 0 : -1;
}

/// Keep the answer the checker just gave for isinstance(obj, cls).
void keep_abc_answer(PyObject* obj, PyObject* cls, PyObject* checker, bool truth) {
    if (checker != abc_check.native_check || abc_check.cache_token == nullptr || !class_is_type(obj)) return;
    AbcAnswer a;
    if (!truth && !cache_token(a.token)) return;
    a.cls = cls;
    a.type = Py_TYPE(obj);
    a.cls_tag = current_tag(reinterpret_cast<PyTypeObject*>(cls));
    a.type_tag = current_tag(a.type);
    a.truth = truth;
    abc_answer_slot(cls, a.type) = a;
}

/// The `_abc_instancecheck` that ABCMeta.__instancecheck__ would call now
/// (a new reference), or null (no error set) when ABCMeta or its method
/// changed in a way that needs the normal call.
PyObject* abc_checker() {
    if (!abc_check.tried) learn_abc();
    if (abc_check.meta == nullptr) return nullptr;
    if (current_tag(abc_check.meta) != abc_check.tag) {
        // ABCMeta was modified: go on only while it still has the same method.
        unsigned int tag = 0;
        PyObject* method = lookup_on_type(abc_check.meta, n_instancecheck.ptr(), tag);
        if (method != abc_check.method || tag == 0) return nullptr;
        abc_check.tag = tag;
    }
    if (PyFunction_GetCode(abc_check.method) != abc_check.code) return nullptr;
    PyObject* checker = cached_global(PyFunction_GetGlobals(abc_check.method), n_abc_instancecheck);
    if (checker == nullptr) PyErr_Clear();   // the normal call raises the NameError itself
    return checker;
}

int one_instance_of(PyObject* obj, PyObject* cls) {
    // The order of the interpreter's own isinstance: exact type first.
    if (Py_IS_TYPE(obj, reinterpret_cast<PyTypeObject*>(cls))) return 1;
    if (Py_IS_TYPE(cls, &PyType_Type)) {
        // A class whose metaclass is type has no __instancecheck__ to ask: a subclass test on type(obj), then
        // on obj.__class__ when that can differ.
        if (PyType_IsSubtype(Py_TYPE(obj), reinterpret_cast<PyTypeObject*>(cls))) return 1;
        if (!class_is_type(obj)) return PyObject_IsInstance(obj, cls);
        ++fast_path_counts.classes;
        return 0;
    }
    if (!abc_check.tried) learn_abc();
    if (abc_check.meta == nullptr || Py_TYPE(cls) != abc_check.meta) return PyObject_IsInstance(obj, cls);
    PyObject* checker = abc_checker();
    if (checker == nullptr) return PyObject_IsInstance(obj, cls);
    ++fast_path_counts.abc;
    // As the interpreter calls __instancecheck__: one nesting level, then its truth.
    if (!enter_level(" in __instancecheck__")) {
        Py_DECREF(checker);
        return -1;
    }
    int truth = kept_abc_answer(obj, cls, checker);
    if (truth < 0) {
        PyObject* args[] = {cls, obj};
        PyObject* result = PyObject_Vectorcall(checker, args, 2, nullptr);
        truth = result ? PyObject_IsTrue(result) : -1;
        Py_XDECREF(result);
        if (truth >= 0) keep_abc_answer(obj, cls, checker, truth != 0);
    } else {
        ++fast_path_counts.abc_answers;
    }
    leave_level();
    Py_DECREF(checker);
    return truth;
}

}  // namespace

std::uint64_t abc_stamp() noexcept {
    if (!fast_paths_on()) return 0;
    PyObject* checker = abc_checker();
    if (checker == nullptr) return 0;
    bool native = checker == abc_check.native_check;
    Py_DECREF(checker);
    unsigned long long token = 0;
    if (!native || abc_check.cache_token == nullptr || !cache_token(token)) return 0;
    return static_cast<std::uint64_t>(token) + 1;
}

int fast_instance_of(PyObject* obj, PyObject* cls) {
    if (!fast_paths_on()) return PyObject_IsInstance(obj, cls);
    if (!PyTuple_Check(cls)) return one_instance_of(obj, cls);
    // A tuple of classes: each in turn, counted as one nesting level.
    if (!enter_level(" in __instancecheck__")) return -1;
    int result = 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cls) && result == 0; ++i)
        result = fast_instance_of(obj, PyTuple_GET_ITEM(cls, i));
    leave_level();
    return result;
}

// ---------------------------------------------------------------------------
// The value of an enumeration member
//
// `member.value` finds enum's own property on the member's class, whose __get__ (a Python function) calls the
// function Enum defines, which returns `self._value_` (a second Python frame). While the class reaches that
// very property by the generic lookup, the property's class, its __get__ and the function run are what enum.py
// made them, and the class has no `_value_` of its own, the value is what the member's own dict holds under
// `_value_`: read it there.

namespace {

/// What enum.py made of `Enum.value`, taken on first use.
struct EnumValue {
    bool tried = false;
    PyObject* property = nullptr;    // Enum.__dict__["value"] (held)
    PyTypeObject* kind = nullptr;    // enum.property (held)
    unsigned int kind_tag = 0;       // its tag when its __get__ and the absence of `fget` on it were seen
    PyObject* get = nullptr;         // enum.property.__get__ (held)
    PyObject* get_code = nullptr;    // its code (held)
    PyObject* fget = nullptr;        // the function Enum.value runs (held)
    PyObject* fget_code = nullptr;   // its code (held)
};
EnumValue enum_value;

/// Per class version tag: the class reaches enum's property under `value` and has no `_value_`.
unsigned int member_tags[64];

/// True while enum.property's __get__ is the function first seen and the class has no `fget` of its own
/// (the property then reads `fget` from its own dict).
bool property_kind_unchanged() {
    EnumValue& e = enum_value;
    if (current_tag(e.kind) == e.kind_tag && e.kind_tag != 0) return PyFunction_GetCode(e.get) == e.get_code;
    unsigned int tag = 0, again = 0;
    if (lookup_on_type(e.kind, "__get__"_n.ptr(), tag) != e.get || tag == 0) return false;
    if (lookup_on_type(e.kind, "fget"_n.ptr(), again) != nullptr || again != tag) return false;
    if (e.kind->tp_getattro != PyObject_GenericGetAttr || e.kind->tp_descr_set == nullptr) return false;
    e.kind_tag = tag;
    return PyFunction_GetCode(e.get) == e.get_code;
}

}  // namespace

PyObject* enum_base_attr(const Name& name, PyObject** base) {
    PyObject* module = PyImport_ImportModule("enum");
    *base = module ? PyObject_GetAttrString(module, "Enum") : nullptr;
    Py_XDECREF(module);
    unsigned int tag = 0;
    return *base != nullptr && PyType_Check(*base)
               ? lookup_on_type(reinterpret_cast<PyTypeObject*>(*base), name.ptr(), tag)
               : nullptr;
}

bool enum_function(PyObject* f, std::initializer_list<const char*> names) {
    if (f == nullptr || !PyFunction_Check(f)) return false;
    PyObject* module = PyFunction_GetModule(f);
    if (module == nullptr || !PyUnicode_Check(module) || PyUnicode_CompareWithASCIIString(module, "enum") != 0)
        return false;
    if (names.size() == 0) return true;
    PyObject* co_names = PyObject_GetAttrString(PyFunction_GetCode(f), "co_names");
    bool ok = co_names != nullptr && PyTuple_Check(co_names) &&
              PyTuple_GET_SIZE(co_names) == static_cast<Py_ssize_t>(names.size());
    Py_ssize_t i = 0;
    for (const char* name : names) {
        if (!ok) break;
        PyObject* item = PyTuple_GET_ITEM(co_names, i++);
        ok = PyUnicode_Check(item) && PyUnicode_CompareWithASCIIString(item, name) == 0;
    }
    Py_XDECREF(co_names);
    return ok;
}

namespace {

/// First use: take Enum's `value` property and check that it is what enum.py defines. Any surprise leaves
/// the fast path off for good.
void learn_enum_value() {
    EnumValue& e = enum_value;
    e.tried = true;
    PyObject* error = take_error();   // none expected; kept out of the way regardless
    PyObject* base = nullptr;
    PyObject* property = enum_base_attr("value"_n, &base);
    unsigned int tag = 0;
    // Held: reading `fget` runs the property's own lookup.
    auto held_property = borrowed(property);
    PyTypeObject* kind = property ? Py_TYPE(property) : nullptr;
    auto held_get = borrowed(kind ? lookup_on_type(kind, "__get__"_n.ptr(), tag) : nullptr);
    PyObject* get = held_get.ptr();
    PyObject* fget = property ? PyObject_GetAttrString(property, "fget") : nullptr;
    if (enum_function(fget, {"_value_"}) && enum_function(get)) {
        e.property = Py_NewRef(property);
        e.kind = reinterpret_cast<PyTypeObject*>(Py_NewRef(kind));
        e.get = Py_NewRef(get);
        e.get_code = Py_NewRef(PyFunction_GetCode(get));
        e.fget = Py_NewRef(fget);
        e.fget_code = Py_NewRef(PyFunction_GetCode(fget));
        if (!property_kind_unchanged()) e.kind_tag = 0;
    }
    Py_XDECREF(fget);
    Py_XDECREF(base);
    PyErr_Clear();
    restore_error(error);
}

/// True when the class reaches enum's property under `value` by the generic lookup and has no `_value_`.
bool member_class(PyTypeObject* type) {
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    unsigned int tag = current_tag(type);
    unsigned int& known = member_tags[tag % 64];
    if (tag != 0 && known == tag) return true;
    unsigned int found = 0, again = 0;
    if (lookup_on_type(type, "value"_n.ptr(), found) != enum_value.property || found == 0) return false;
    if (lookup_on_type(type, "_value_"_n.ptr(), again) != nullptr || again != found) return false;
    if (current_tag(type) == found) known = found;
    return true;
}

/// The member's `_value_` as `member.value` gives it (a new reference), or null (no error set) when the read must
/// take the normal path.
PyObject* stored_member_value(PyObject* member) {
    if (!enum_value.tried) learn_enum_value();
    EnumValue& e = enum_value;
    if (e.property == nullptr || !member_class(Py_TYPE(member)) || Py_TYPE(e.property) != e.kind ||
        !property_kind_unchanged())
        return nullptr;
    // `self.fget` of the property, then the member's own `_value_`, both from the instance dicts.
    PyObject** property_dict = _PyObject_GetDictPtr(e.property);
    PyObject** member_dict = _PyObject_GetDictPtr(member);
    if (property_dict == nullptr || member_dict == nullptr) {
        PyErr_Clear();   // a dict that could not be made: the normal path meets the same failure
        return nullptr;
    }
    if (*property_dict == nullptr || *member_dict == nullptr) return nullptr;
    PyObject* fget = dict_item(*property_dict, "fget"_n.ptr());
    Py_XDECREF(fget);   // compared only: `e` holds the function it must be
    if (fget != e.fget || PyFunction_GetCode(fget) != e.fget_code) {
        PyErr_Clear();
        return nullptr;
    }
    if (*member_dict == nullptr) return nullptr;   // read again: the lookup may have run code
    PyObject* value = dict_item(*member_dict, "_value_"_n.ptr());
    if (value == nullptr) PyErr_Clear();   // absent: the normal path raises the AttributeError
    return value;
}

}  // namespace

py::object member_value_or_null(py::handle member) {
    if (fast_paths_on()) {
        if (PyObject* value = stored_member_value(member.ptr())) {
            ++fast_path_counts.member_values;
            return owned(value);
        }
    }
    return attr_or_null(member, "value"_n);
}

}  // namespace zk
