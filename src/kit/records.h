// records.h: filling the values of a dict just made whose keys are already in place.
#pragma once

#include "kit.h"

namespace zk {

/// `record[key] = value`, for an exact dict that the caller alone holds (made by copying a dict of str keys that
/// never lost one) whose entry of `key` (that very string) still holds None: with the fast paths on, where the
/// interpreter keeps such a dict's entries in one table, the value is put in the entry itself, as the store
/// would put it there after finding the key (the dict tracked by the collector once it holds a container, as
/// the store does). Runs no Python code. True when stored; false (nothing done, no error set) otherwise, and
/// the caller stores it the usual way.
bool fill_record_entry(py::handle record, const Name& key, py::handle value) noexcept;

/// fill_record_entry for keys[i] and values[i], in order, as far as it can: the number stored (from the first
/// on); the caller stores the others the usual way.
std::size_t fill_record_entries(py::handle record, const Name* const* keys, PyObject* const* values,
                                std::size_t count) noexcept;

/// The entries `first` .. `first + count - 1` of such a record (made by copying a dict of str keys that never lost
/// one, which keeps their order) given `values`, when each holds keys[i] (that very string) with None: with the fast
/// paths on, the references of `values` are taken and put in the entries themselves, as fill_record_entries puts
/// them. All or nothing: true when stored; false (nothing done, the references still the caller's, no error set)
/// otherwise. Runs no Python code.
bool take_record_entries(py::handle record, std::size_t first, PyObject* const* keys, PyObject* const* values,
                         std::size_t count) noexcept;

}  // namespace zk
