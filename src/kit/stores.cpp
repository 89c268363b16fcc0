// stores.cpp: see stores.h.
#include "stores.h"

#include <cstdint>

namespace zk {

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000

namespace {

// The layout that the interpreter of 3.11 gives an instance of a class with a managed dict: ahead of the object
// (and of its collector header) the pointer to its values array, then the pointer to its dict (null while the
// values hold the attributes). Ahead of the values array: a byte with the size of that prefix, before it the
// count of places in use, and before that the places in the order their names were first stored.
PyObject** values_of(PyObject* obj) { return reinterpret_cast<PyObject***>(obj)[-4]; }
PyObject* dict_of(PyObject* obj) { return reinterpret_cast<PyObject**>(obj)[-3]; }
std::uint8_t* order_count(PyObject** values) { return reinterpret_cast<std::uint8_t*>(values) - 2; }
std::uint8_t order_room(PyObject** values) { return reinterpret_cast<std::uint8_t*>(values)[-1]; }

// The keys that the instances of a class with a managed dict share (3.11): a header, a table of indices of
// 1 << log2_index_bytes bytes, then the entries in the order the names were first stored, a name's entry index
// being its place in every instance's values.
struct SharedKeys {
    Py_ssize_t refcnt;
    std::uint8_t log2_size;
    std::uint8_t log2_index_bytes;
    std::uint8_t kind;
    std::uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t nentries;
    char indices[1];
};
struct SharedEntry {
    PyObject* key;
    PyObject* value;
};
constexpr std::uint8_t kSplitKeys = 2;

/// The place of `name` in the values of every instance of `type`, or -1 when its shared keys do not hold it. The
/// name's own entry is what says so: the order of an instance's stores does not, since a store that replaces a
/// value runs the old value's finaliser, which may add another name to the instance.
int place_of(PyTypeObject* type, PyObject* name) {
    auto* keys = reinterpret_cast<SharedKeys*>(reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
    if (keys == nullptr || keys->kind != kSplitKeys || keys->nentries > 255) return -1;
    auto* entries = reinterpret_cast<SharedEntry*>(keys->indices + (std::size_t{1} << keys->log2_index_bytes));
    for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
        PyObject* key = entries[i].key;
        // Both exact str: the comparison runs no code of the caller's.
        if (key == name || (key != nullptr && PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name) == 0))
            return static_cast<int>(i);
    }
    return -1;
}

/// Where a class keeps a name among its instances' values, learnt from a store, for the class as its version tag
/// says it was then.
struct Place {
    PyTypeObject* type = nullptr;
    PyObject* name = nullptr;
    unsigned int tag = 0;
    std::uint8_t index = 0;
};

constexpr std::size_t kPlaces = 8192;   // two ways for each (class, name): a place may sit in either
Place places[kPlaces];

std::size_t set_of(PyTypeObject* type, PyObject* name) {
    auto bits = (reinterpret_cast<std::uintptr_t>(type) >> 4) ^ (reinterpret_cast<std::uintptr_t>(name) >> 4);
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 52) & (kPlaces - 2);
}

/// The place learnt for (type, name), or null.
const Place* find_place(PyTypeObject* type, PyObject* name) {
    std::size_t first = set_of(type, name);
    for (std::size_t way = first; way < first + 2; ++way)
        if (places[way].type == type && places[way].name == name) return &places[way];
    return nullptr;
}

/// Where to learn a place for (type, name): its own if it has one, else an empty way, else the first.
Place& free_place(PyTypeObject* type, PyObject* name) {
    std::size_t first = set_of(type, name);
    for (std::size_t way = first; way < first + 2; ++way)
        if (places[way].type == type && places[way].name == name) return places[way];
    for (std::size_t way = first; way < first + 2; ++way)
        if (places[way].type == nullptr) return places[way];
    return places[first];
}

/// The class stores attributes generically into its instances' values, and its version tag is valid.
bool stores_into_values(PyTypeObject* type) {
    return type->tp_setattro == PyObject_GenericSetAttr && PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) &&
           PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) && PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG);
}

}  // namespace

bool store_instance_attr(py::handle obj, const Name& name, py::handle value) {
    PyObject* o = obj.ptr();
    PyObject* n = name.ptr();
    PyTypeObject* type = Py_TYPE(o);
    if (!fast_paths_on() || !stores_into_values(type)) return store_attr(obj, name, value);
    PyObject** values = values_of(o);
    if (values == nullptr || dict_of(o) != nullptr) return store_attr(obj, name, value);
    const Place* known = find_place(type, n);
    std::uint8_t* count = order_count(values);
    if (known != nullptr && known->tag == type->tp_version_tag) {
        // The interpreter's specialised store: the class is as it was when the place was learnt.
        std::uint8_t index = known->index;
        PyObject* old = values[index];
        if (old == nullptr && *count + 2 >= order_room(values)) return store_attr(obj, name, value);
        values[index] = Py_NewRef(value.ptr());
        if (old == nullptr) {
            int used = *count + 1;
            count[-used] = index;
            *count = static_cast<std::uint8_t>(used);
        } else {
            Py_DECREF(old);
        }
        return true;
    }
    // Learn the place from a store of the name while the class has no attribute of that name (so the store runs
    // no Python code but the release of a value it replaces, which may change the instance but not the place).
    unsigned int tag = type->tp_version_tag;
    bool plain = _PyType_Lookup(type, n) == nullptr && PyErr_Occurred() == nullptr && tag == type->tp_version_tag;
    if (PyObject_GenericSetAttr(o, n, value.ptr()) < 0) return false;
    if (!plain || !PyUnicode_CheckExact(n) || type->tp_version_tag != tag || !stores_into_values(type)) return true;
    int index = place_of(type, n);
    if (index < 0) return true;
    Place& place = free_place(type, n);
    place.type = nullptr;   // filled whole before it can match
    place.name = n;
    place.tag = tag;
    place.index = static_cast<std::uint8_t>(index);
    place.type = type;
    return true;
}

namespace {

/// The places of a run of names stored together, learnt for one class as its version tag says it was then: kept
/// beside each other, so that a run stored again reads one small entry rather than a place per name spread over
/// the whole table.
struct RunPlaces {
    static constexpr std::size_t kMost = 24;
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;
    std::uint8_t count = 0;
    const Name* names[kMost];
    std::uint8_t index[kMost];
};

constexpr std::size_t kRuns = 64;   // a power of two
RunPlaces runs[kRuns];

std::size_t run_slot(PyTypeObject* type, const Name* first, std::size_t count) {
    auto bits = (reinterpret_cast<std::uintptr_t>(type) >> 4) ^ (reinterpret_cast<std::uintptr_t>(first) >> 3) ^ count;
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 58) & (kRuns - 1);
}

}  // namespace

bool store_new_instance_attrs(py::handle obj, const Name* const* names, const PyObject* const* values,
                              std::size_t count) noexcept {
    constexpr std::size_t kMost = 64;
    PyObject* o = obj.ptr();
    PyTypeObject* type = Py_TYPE(o);
    if (count == 0 || count > kMost || !fast_paths_on() || !stores_into_values(type)) return false;
    PyObject** slots = values_of(o);
    if (slots == nullptr || dict_of(o) != nullptr) return false;
    std::uint8_t* order = order_count(slots);
    if (*order + count + 1 >= order_room(slots)) return false;

    std::uint8_t learnt[kMost];
    const std::uint8_t* index = learnt;
    RunPlaces& run = runs[run_slot(type, names[0], count)];
    bool cached = run.type == type && run.tag == type->tp_version_tag && run.count == count;
    for (std::size_t i = 0; cached && i < count; ++i) cached = run.names[i] == names[i];
    if (cached) {
        index = run.index;
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const Place* known = find_place(type, names[i]->ptr());
            if (known == nullptr || known->tag != type->tp_version_tag) return false;
            learnt[i] = known->index;
        }
    }
    // Each place empty, and claimed by one name of the run only.
    std::uint64_t taken[4] = {};
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t at = index[i];
        std::uint64_t bit = std::uint64_t{1} << (at & 63);
        if (slots[at] != nullptr || (taken[at >> 6] & bit) != 0) return false;
        taken[at >> 6] |= bit;
    }
    int used = *order;
    for (std::size_t i = 0; i < count; ++i) {
        slots[index[i]] = Py_NewRef(const_cast<PyObject*>(values[i]));
        order[-(++used)] = index[i];
    }
    *order = static_cast<std::uint8_t>(used);
    if (!cached && count <= RunPlaces::kMost) {
        run.type = nullptr;   // filled whole before it can match
        run.tag = type->tp_version_tag;
        run.count = static_cast<std::uint8_t>(count);
        for (std::size_t i = 0; i < count; ++i) {
            run.names[i] = names[i];
            run.index[i] = learnt[i];
        }
        run.type = type;
    }
    return true;
}

/// The values array of an instance whose stored attributes may be read in place; null when they may not.
PyObject** readable_values(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    if (!fast_paths_on() || type->tp_getattro != PyObject_GenericGetAttr ||
        !PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) || !PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG))
        return nullptr;
    PyObject** values = values_of(o);
    return dict_of(o) == nullptr ? values : nullptr;
}

bool holds_values_in_place(py::handle obj) noexcept { return readable_values(obj.ptr()) != nullptr; }

PyObject* read_instance_attr(py::handle obj, const Name& name) noexcept {
    PyObject** values = readable_values(obj.ptr());
    if (values == nullptr) return nullptr;
    PyTypeObject* type = Py_TYPE(obj.ptr());
    const Place* place = find_place(type, name.ptr());
    if (place == nullptr || place->tag != type->tp_version_tag) return nullptr;
    return Py_XNewRef(values[place->index]);
}

namespace {

/// The places of a run of names read together, learnt for one class as its version tag says it was then (kept
/// side by side, as RunPlaces are for stores).
struct ReadPlaces {
    static constexpr std::size_t kMost = 32;
    PyTypeObject* type = nullptr;
    const AttrRun* run = nullptr;
    unsigned int tag = 0;
    std::uint8_t index[kMost];
};

ReadPlaces read_places[kRuns];

}  // namespace

bool read_instance_attrs(py::handle obj, const AttrRun& names, PyObject** out) noexcept {
    PyObject* o = obj.ptr();
    PyTypeObject* type = Py_TYPE(o);
    PyObject** values = readable_values(o);
    if (values == nullptr) return false;
    constexpr std::size_t kMost = 64;
    std::size_t count = names.size();
    if (count > kMost) return false;
    PyObject* found[kMost];
    ReadPlaces& known = read_places[run_slot(type, reinterpret_cast<const Name*>(&names), count)];
    bool cached = known.type == type && known.run == &names && known.tag == type->tp_version_tag;
    std::uint8_t learnt[kMost];
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t at;
        if (cached) {
            at = known.index[i];
        } else {
            const Place* place = find_place(type, names[i].ptr());
            if (place == nullptr || place->tag != type->tp_version_tag) return false;
            at = learnt[i] = place->index;
        }
        found[i] = values[at];
        if (found[i] == nullptr) return false;
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = Py_NewRef(found[i]);
    if (!cached && count <= ReadPlaces::kMost) {
        known.type = nullptr;   // filled whole before it can match
        known.run = &names;
        known.tag = type->tp_version_tag;
        for (std::size_t i = 0; i < count; ++i) known.index[i] = learnt[i];
        known.type = type;
    }
    return true;
}

#else

bool store_instance_attr(py::handle obj, const Name& name, py::handle value) { return store_attr(obj, name, value); }

bool store_new_instance_attrs(py::handle, const Name* const*, const PyObject* const*, std::size_t) noexcept {
    return false;
}

bool read_instance_attrs(py::handle, const AttrRun&, PyObject**) noexcept { return false; }

PyObject* read_instance_attr(py::handle, const Name&) noexcept { return nullptr; }

bool holds_values_in_place(py::handle) noexcept { return false; }

#endif

}  // namespace zk
