// stores.h: attribute stores into instances, at the interpreter's own cost where its layout allows.
#pragma once

#include "fast_internals.h"

namespace zk {

/// `obj.<name> = value`, as store_attr does it. With the fast paths on, where the interpreter keeps an instance's
/// attributes in a values array of its own (3.11), a store into an instance of a class already seen taking that
/// name without a descriptor goes straight to the name's place in the array, as the interpreter's own specialised
/// store does; a class changed since, an instance whose attributes are held in a dict, or a class with its own
/// attribute store takes the general way. False with the error set when the store fails.
bool store_instance_attr(py::handle obj, const Name& name, py::handle value);

/// `obj.<names[i]> = values[i]` for every i at once, when each store would be the interpreter's specialised store
/// of a name not yet held (as store_instance_attr takes it): the fast paths are on, the class is as it was when
/// each name's place was learnt, the instance holds its attributes in its values array, holds none of the names
/// yet, and has room in its order for all of them; the names are distinct. Runs no Python code. True with every
/// value stored; false (nothing stored, no error set) otherwise, and the caller stores them one by one.
bool store_new_instance_attrs(py::handle obj, const Name* const* names, const PyObject* const* values,
                              std::size_t count) noexcept;

/// `out[i] = obj.<names[i]>` (new references) for every name, when each is known to be held in its place among
/// the instance's values: the class is as it was when a store of the name there was seen (no descriptor of
/// that name, the generic lookup), and the instance holds a value there. This is what the interpreter's own
/// specialised read takes. True with `out` filled; false (no error set, `out` untouched) otherwise, and the
/// caller reads them some other way.
bool read_instance_attrs(py::handle obj, const AttrRun& names, PyObject** out) noexcept;

/// `obj.<name>` (a new reference) when it is known to be held in its place among the instance's values, as for
/// read_instance_attrs; null (no error set) otherwise.
PyObject* read_instance_attr(py::handle obj, const Name& name) noexcept;

/// True when the instance's attributes are held in its values array, where the generic lookup reads them as they
/// are (the kit's other shortcuts first make the instance's dict of them).
bool holds_values_in_place(py::handle obj) noexcept;

}  // namespace zk
