// collector.h: keeping large amounts of plain data out of the cyclic garbage collector's walks.
#pragma once

#include "kit.h"

namespace zk {

/// With the fast paths on, leaves an exact list whose items are all numbers (exact int, float or bool), None, or
/// exact lists already left out this way, to reference counting alone: the cyclic collector no longer walks it,
/// as it stops walking a tuple of such items. Such a list takes part in no reference cycle; one that it is made
/// part of later (by storing a container in it) is freed only when the cycle is broken by hand. For the rows of
/// numbers that models copy by the million (and the lists of them), which every collection of the older
/// generations would otherwise walk again. True when the list was left out.
bool leave_number_rows_uncollected(py::handle list) noexcept;

/// With the fast paths on, leaves an exact dict whose values are all numbers, str, None, or exact lists left out
/// as above, to reference counting alone, as the interpreter leaves a dict that holds only such values (counting the
/// lists left out among them); storing a container in it later hands it back to the collector, as for any dict.
/// For the records of plain data made by the thousand. True when the dict was left out.
bool leave_plain_record_uncollected(py::handle dict) noexcept;

/// True for a value that such a record may hold (a number, an exact str, None, an exact list left out): a writer
/// that sees a value of another kind on its way need not ask for the record to be left out.
bool plain_record_value(py::handle value) noexcept;

}  // namespace zk
