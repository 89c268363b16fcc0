// helpers.h: what the class families of zelvan.external.pilebase share: the
// enumeration tables built through the Enum metaclass, and the output patterns
// compiled in the parsers' class bodies.
#pragma once

#include "kit.h"

#include <array>
#include <cstddef>

namespace zpb {

/// One member of an enumeration: its name, its number and the text that goes
/// with it (a naming table's text, or the name in a (number, name) value).
struct EnumMember {
    const char* name;
    int number;
    const char* text = nullptr;
};

/// An enumeration's body: its qualified name (which also names the members'
/// annotation, "'SoilType'"), its members in declaration order, and whether a
/// member's value is the pair (number, text), as in the pile shapes' `_Shape`,
/// or the number alone.
template <std::size_t N>
struct EnumTable {
    const char* qualname;
    std::array<EnumMember, N> members;
    bool pair_values = false;
};

/// Fill the namespace of an Enum class body: `__annotations__` first, then each
/// member and its annotation, in order, through the namespace's own item
/// assignment (so the Enum metaclass sees every member). A qualified name that
/// differs from the class name (a nested class) becomes `__qualname__`.
void fill_enum_body(zk::Scope& scope, const char* qualname, const EnumMember* members, std::size_t count,
                    bool pair_values);

/// The class-body statement of an enumeration declared by `table`:
/// `ClassDef{"SoilType", {"Enum"}, nullptr, nullptr, {zk::statement(enum_body<soil_type>)}}`.
template <const auto& table>
void enum_body(zk::Scope& scope) {
    fill_enum_body(scope, table.qualname, table.members.data(), table.members.size(), table.pair_values);
}

/// `re.compile(text)` and `re.compile(text, re.<flag>)`, through the module's `re`.
zk::py::object compile_pattern(zk::Scope& scope, const char* text, const char* flag = nullptr);

}  // namespace zpb
