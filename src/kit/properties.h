// properties.h: reading an attribute that a class defines as a property with a native getter.
#pragma once

#include "kit.h"

namespace zk {

/// `obj.<name>` (a new reference, or null with the error set). With the fast paths on, when the class reads
/// attributes by the generic lookup alone and what its MRO holds under `name` is exactly a `property` whose getter
/// is a native function of this kit, that getter is called with `obj` as the property would call it, without the
/// lookup and the property's __get__ around it. Otherwise the ordinary read (the attribute protocol).
py::object property_or_null(py::handle obj, const Name& name);

}  // namespace zk
