// enum_keys.h: tables looked up with an enumeration member as the key.
#pragma once

#include "kit.h"

namespace zk {

/// `table[member]` (a new reference, or null with the error set). With the fast paths on, the answer the dict
/// gave for (table, member) is kept and given again while nothing it rests on has changed: the dict (an exact
/// dict whose changes the kit follows), the member's class (exactly as it was, hashing by enum's own __hash__
/// with the builtin `hash`, comparing by identity) and the very str the member holds as its name. Kept only
/// when the lookup could run no comparison of code of its own. Otherwise the ordinary subscription.
py::object member_item_or_null(py::handle table, py::handle member);

/// True (with the fast paths on) when hashing `member` runs no code and cannot fail: its class hashes by enum's
/// own __hash__ unchanged, with the builtin `hash`, of the exact str the member holds as its name, and compares
/// by identity. A dict that holds only such members as keys, each hashed as it is now, finds a member by identity.
bool hashes_by_name(py::handle member) noexcept;

}  // namespace zk
