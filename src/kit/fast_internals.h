// fast_internals.h: what the kit's shortcuts rest on (stamps of namespaces, objects and ABC answers; memos
// per object; attribute runs; dicts of fixed keys; direct reads of class and instance attributes), for the
// kit itself and for the files of a module that hold its fast paths. Other module code sees kit.h alone.
#pragma once

#include "kit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zk {

// ---------------------------------------------------------------------------
// Shortcuts for module fast paths (shortcuts.cpp). Each answers only when the answer is what the object
// protocol would give, and otherwise says it does not know (null or false, no error set); none runs Python
// code, but for the __eq__ of a dict key that is no str, which a search of the dict compares with a name of
// the same hash. Module code takes its fast paths only while fast_paths_on().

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
