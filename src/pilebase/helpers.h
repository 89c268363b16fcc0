// helpers.h: what the class families of zelvan.external.pilebase share: the
// enumeration tables built through the Enum metaclass, the output patterns
// compiled in the parsers' class bodies, and the checks and records of the
// model parts (ModelError messages, attributes stored and written by name).
#pragma once

#include "kit.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace zpb {

/// Whether the characters of `s` from `i` on, before `end`, begin with the
/// ASCII `text` (the scans read a str's data of any width through `Ch`).
template <class Ch>
bool text_at(const Ch* s, Py_ssize_t end, Py_ssize_t i, std::string_view text) {
    if (end - i < static_cast<Py_ssize_t>(text.size())) return false;
    for (char ch : text)
        if (s[i++] != static_cast<Ch>(ch)) return false;
    return true;
}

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

// ---------------------------------------------------------------------------
// Model parts

/// Raise the module's `ModelError` with `message`, in which each "{}" stands
/// for the next of `values` as an f-string shows it (`format(value, "")`).
/// Returns a null object (also when a value cannot be shown).
zk::py::object model_error(const zk::Call& c, const char* message, std::initializer_list<zk::py::handle> values = {});

/// `a <op> b` as an `if` tests it (op is Py_LT, Py_GE, ...; `==` included,
/// without the identity shortcut of `in`): 1, 0, or -1 with the error set.
int test(zk::py::handle a, zk::py::handle b, int op);

/// `low <= value <= high` as an `if` tests it, with int bounds (the
/// comparison with `low` first): 1, 0, or -1 with the error set.
int within(zk::py::handle value, long low, long high);

/// `self.<name>`, for an attribute that the part stored itself (or a class attribute read through the part): read
/// in place when the kit can, else through the attribute protocol. Null with the error set when it cannot be read.
zk::py::object stored(zk::py::handle self, const zk::Name& name);

/// One attribute of a model part: a name and a value.
struct Named {
    const zk::Name& name;
    zk::py::handle value;
};

/// `self.<name> = value` for each, in order; false with the error set at the
/// first that fails.
bool store_all(zk::py::handle self, std::initializer_list<Named> values);

/// One key of a record and the attribute whose value it holds.
struct Written {
    const zk::Name& key;
    const zk::Name& attr;
};

/// `record[key] = self.<attr>` for each, in order; false with the error set
/// when an attribute cannot be read.
bool write_all(zk::py::handle record, zk::py::handle self, std::initializer_list<Written> keys);

/// Keys of a record that hold stored attributes, read as one run (fast_paths.h).
class Copy;

/// The most keys a Copy holds.
inline constexpr std::size_t kMostCopied = 32;

/// The values of a Copy's attributes as read from one instance (owned, released with it).
class Copied {
public:
    Copied() = default;
    ~Copied() {
        for (std::size_t i = 0; i < count_; ++i) Py_DECREF(values_[i]);
    }
    Copied(const Copied&) = delete;
    Copied& operator=(const Copied&) = delete;

    /// Reads them: false with the error set when one cannot be read.
    bool read(zk::py::handle self, const Copy& keys);
    zk::py::handle operator[](std::size_t i) const { return values_[i]; }
    /// Gives the values to a record just made by `RecordKeys::make` that holds `keys` in their place with None:
    /// true when they were put there at once (they are the record's now); false when not, and they are kept.
    bool give_to(zk::py::handle record, const Copy& keys);
    /// Puts `value` in place of the i-th value.
    void replace(std::size_t i, zk::py::object value) {
        Py_DECREF(values_[i]);
        values_[i] = value.release().ptr();
    }

private:
    PyObject* values_[kMostCopied];
    std::size_t count_ = 0;
};

/// `record[key] = self.<attr>` for each key, in order; false with the error set when one cannot be read.
bool write_all(zk::py::handle record, zk::py::handle self, const Copy& keys);

/// A new, empty dict made to hold `keys` keys without growing, as a dict display of that many keys is made.
zk::py::dict new_record(std::size_t keys);

/// The keys that a record writer always writes, in its order: single keys, and the keys of a Copy.
class RecordKeys {
public:
    struct Part {
        Part(const zk::Name& key) : key(&key) {}
        Part(const Copy& keys) : copy(&keys) {}
        const zk::Name* key = nullptr;
        const Copy* copy = nullptr;
    };
    explicit RecordKeys(std::initializer_list<Part> parts);
    RecordKeys(const RecordKeys&) = delete;
    RecordKeys& operator=(const RecordKeys&) = delete;

    /// A new record for the writer to fill with `put`: with the fast paths on, one that already holds every key
    /// in its place (with None), so that each `put` replaces a value and the dict never grows; else an empty one.
    /// Once every key is put, the two are the same dict.
    zk::py::dict make() const;

private:
    std::vector<const zk::Name*> names_;
    mutable PyObject* model_ = nullptr;   // the dict copied, held for the life of the process as the names are
};

/// `record[key] = value`, for a record being built (a new dict).
void put(zk::py::handle record, const zk::Name& key, zk::py::handle value);

/// After `def <fn.name>(...)` in a class body: make `value` the default of
/// `param`, as a default expression naming an enumeration member is evaluated
/// once, when the def runs (the declaration holds None in its place). A static
/// method's function is reached through its `__func__`.
void set_default(zk::Scope& scope, const zk::Fn& fn, const char* param, zk::py::handle value);

}  // namespace zpb
