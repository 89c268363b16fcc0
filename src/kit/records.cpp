// records.cpp: see records.h.
#include "records.h"

#include <cstdint>

namespace zk {

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)

namespace {

// The head of a dict's keys table as the interpreter of 3.11 to 3.13 lays it out, then its hash indices
// (1 << index_bytes_log2 bytes of them), then its entries in the order their keys were first stored. A table
// of str keys alone holds each entry as the key and its value; a general one (such as a presized dict's) holds
// the key's hash in front of them.
struct KeysHead {
    Py_ssize_t refcnt;
    std::uint8_t size_log2;
    std::uint8_t index_bytes_log2;
    std::uint8_t kind;
    std::uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t entries;
    char indices[1];
};

struct StrEntry {
    PyObject* key;
    PyObject* value;
};

struct GeneralEntry {
    Py_hash_t hash;
    PyObject* key;
    PyObject* value;
};

constexpr std::uint8_t kGeneralKeys = 0;
constexpr std::uint8_t kStrKeys = 1;

/// The place of `key` (that very object) among the entries, or null.
template <class Entry>
PyObject** value_of(KeysHead* keys, PyObject* key) {
    auto* entries = reinterpret_cast<Entry*>(keys->indices + (std::size_t{1} << keys->index_bytes_log2));
    for (Py_ssize_t i = 0; i < keys->entries; ++i)
        if (entries[i].key == key) return &entries[i].value;
    return nullptr;
}

}  // namespace

bool fill_record_entry(py::handle record, const Name& key, py::handle value) noexcept {
    PyObject* r = record.ptr();
    if (!fast_paths_on() || !PyDict_CheckExact(r) || Py_REFCNT(r) != 1) return false;
    auto* dict = reinterpret_cast<PyDictObject*>(r);
    if (dict->ma_values != nullptr) return false;
    auto* keys = reinterpret_cast<KeysHead*>(dict->ma_keys);
    // A table that never lost a key has as many entries as the dict has items.
    if (keys->entries != dict->ma_used) return false;
    PyObject** place = keys->kind == kStrKeys       ? value_of<StrEntry>(keys, key.ptr())
                       : keys->kind == kGeneralKeys ? value_of<GeneralEntry>(keys, key.ptr())
                                                    : nullptr;
    if (place == nullptr || *place != Py_None) return false;
    // As the store keeps a dict out of the collector's walks until it holds something that may be in a cycle.
    PyObject* v = value.ptr();
    if (PyObject_IS_GC(v) && (!PyTuple_CheckExact(v) || PyObject_GC_IsTracked(v)) && !PyObject_GC_IsTracked(r))
        PyObject_GC_Track(r);
    *place = Py_NewRef(value.ptr());
    Py_DECREF(Py_None);
    return true;
}

#else

bool fill_record_entry(py::handle, const Name&, py::handle) noexcept { return false; }

#endif

}  // namespace zk
