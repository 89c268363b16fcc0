// fast_paths.h: the shortcuts of zelvan.external.pilebase's record writers, on the kit's internals.
//
// Kept apart from helpers.h so that only the files that take these shortcuts see the kit's internals: the rest of
// the module names a Copy only by reference.
#pragma once

#include "fast_internals.h"
#include "helpers.h"

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace zpb {

/// Keys of a record that hold stored attributes, read one after the other with nothing between them:
/// declared once, beside the writer, so the kit can read them as a run (`zk::read_run`).
class Copy {
public:
    explicit Copy(std::initializer_list<Written> keys);
    std::size_t size() const { return keys_.size(); }
    const Written& operator[](std::size_t i) const { return keys_[i]; }
    const zk::AttrRun& run() const { return run_; }
    /// Where the record of a RecordKeys that holds these keys has the first of them (npos: in none).
    std::size_t at() const { return at_; }
    /// The keys as interned strs, in order.
    PyObject* const* key_objects() const;

private:
    friend class RecordKeys;
    std::vector<Written> keys_;
    zk::AttrRun run_;
    mutable std::size_t at_ = npos;
    mutable std::vector<PyObject*> key_objects_;   // made on first use, borrowed from the names

public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

}  // namespace zpb
