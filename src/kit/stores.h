// stores.h: attribute stores into instances, at the interpreter's own cost where its layout allows.
#pragma once

#include "kit.h"

namespace zk {

/// `obj.<name> = value`, as store_attr does it. With the fast paths on, where the interpreter keeps an instance's
/// attributes in a values array of its own (3.11), a store into an instance of a class already seen taking that
/// name without a descriptor goes straight to the name's place in the array, as the interpreter's own specialised
/// store does; a class changed since, an instance whose attributes are held in a dict, or a class with its own
/// attribute store takes the general way. False with the error set when the store fails.
bool store_instance_attr(py::handle obj, const Name& name, py::handle value);

}  // namespace zk
