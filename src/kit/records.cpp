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

/// The record filled last and the entry after the last one filled there: where the next key is looked for first
/// (a writer puts a record's keys in its order, one at a time or in runs). Only a place to start: every key is
/// still matched by identity, all round the table.
PyObject* last_record = nullptr;
Py_ssize_t last_at = 0;

/// True when a dict holding `value` may be part of a cycle, as the store decides whether to track the dict.
bool may_be_tracked(PyObject* value) {
    return PyType_IS_GC(Py_TYPE(value)) && PyObject_IS_GC(value) &&
           (!PyTuple_CheckExact(value) || PyObject_GC_IsTracked(value));
}

/// Puts values[i] in the entry of keys[i] (that very object, holding None) for the leading i that allow it,
/// looking for each key on from the entry of the one before.
template <class Entry>
std::size_t fill_in(PyObject* record, KeysHead* keys, const Name* const* names, PyObject* const* values,
                    std::size_t count) {
    auto* entries = reinterpret_cast<Entry*>(keys->indices + (std::size_t{1} << keys->index_bytes_log2));
    Py_ssize_t used = keys->entries;
    Py_ssize_t at = record == last_record && last_at < used ? last_at : 0;
    std::size_t done = 0;
    for (; done < count; ++done) {
        PyObject* key = names[done]->ptr();
        Py_ssize_t found = -1;
        for (Py_ssize_t step = 0; step < used && found < 0; ++step) {
            Py_ssize_t i = at + step < used ? at + step : at + step - used;
            if (entries[i].key == key) found = i;
        }
        if (found < 0 || entries[found].value != Py_None) break;
        // As the store keeps a dict out of the collector's walks until it holds something that may be in a cycle.
        PyObject* v = values[done];
        if (may_be_tracked(v) && !PyObject_GC_IsTracked(record)) PyObject_GC_Track(record);
        entries[found].value = Py_NewRef(v);
        Py_DECREF(Py_None);
        at = found + 1 < used ? found + 1 : 0;
    }
    last_record = record;
    last_at = at;
    return done;
}

template <class Entry>
bool take_in(PyObject* record, KeysHead* keys, std::size_t first, PyObject* const* names, PyObject* const* values,
             std::size_t count) {
    auto* entries = reinterpret_cast<Entry*>(keys->indices + (std::size_t{1} << keys->index_bytes_log2));
    if (first + count > static_cast<std::size_t>(keys->entries)) return false;
    Entry* run = entries + first;
    bool track = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (run[i].key != names[i] || run[i].value != Py_None) return false;
        track = track || may_be_tracked(values[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        run[i].value = values[i];
        Py_DECREF(Py_None);
    }
    if (track && !PyObject_GC_IsTracked(record)) PyObject_GC_Track(record);
    return true;
}

/// The table of a record that fill_record_entries may fill in place, or null.
KeysHead* fillable(PyObject* r) {
    if (!fast_paths_on() || !PyDict_CheckExact(r) || Py_REFCNT(r) != 1) return nullptr;
    auto* dict = reinterpret_cast<PyDictObject*>(r);
    if (dict->ma_values != nullptr) return nullptr;
    auto* head = reinterpret_cast<KeysHead*>(dict->ma_keys);
    // A table that never lost a key has as many entries as the dict has items.
    return head->entries == dict->ma_used ? head : nullptr;
}

}  // namespace

bool take_record_entries(py::handle record, std::size_t first, PyObject* const* keys, PyObject* const* values,
                         std::size_t count) noexcept {
    PyObject* r = record.ptr();
    KeysHead* head = count == 0 ? nullptr : fillable(r);
    if (head == nullptr) return false;
    if (head->kind == kStrKeys) return take_in<StrEntry>(r, head, first, keys, values, count);
    if (head->kind == kGeneralKeys) return take_in<GeneralEntry>(r, head, first, keys, values, count);
    return false;
}

std::size_t fill_record_entries(py::handle record, const Name* const* keys, PyObject* const* values,
                                std::size_t count) noexcept {
    PyObject* r = record.ptr();
    KeysHead* head = count == 0 ? nullptr : fillable(r);
    if (head == nullptr) return 0;
    if (head->kind == kStrKeys) return fill_in<StrEntry>(r, head, keys, values, count);
    if (head->kind == kGeneralKeys) return fill_in<GeneralEntry>(r, head, keys, values, count);
    return 0;
}

bool fill_record_entry(py::handle record, const Name& key, py::handle value) noexcept {
    const Name* keys[] = {&key};
    PyObject* values[] = {value.ptr()};
    return fill_record_entries(record, keys, values, 1) == 1;
}

#else

std::size_t fill_record_entries(py::handle, const Name* const*, PyObject* const*, std::size_t) noexcept { return 0; }

bool fill_record_entry(py::handle, const Name&, py::handle) noexcept { return false; }

bool take_record_entries(py::handle, std::size_t, PyObject* const*, PyObject* const*, std::size_t) noexcept {
    return false;
}

#endif

}  // namespace zk
