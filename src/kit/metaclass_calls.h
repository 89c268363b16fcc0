// metaclass_calls.h: calling the kit's classes whose metaclass is a subclass of type (such as ABCMeta).
#pragma once

#include "kit.h"

namespace zk {

/// Gives `cls` the call of its own that the kit gives its classes (instance made and native __init__ run on the
/// caller's arguments, see instances.cpp) also when its metaclass is a subclass of type that calls classes with
/// type.__call__, as ABCMeta does. From 3.12 the interpreter takes such a class's call already; on 3.11 it takes
/// it only where the metaclass is marked as offering one, and this marks the metaclass so: a class of it without
/// a call of its own is still called through the metaclass's call slot, and each call of the kit's checks again
/// that the metaclass calls classes as type does. Nothing is changed for any other metaclass.
void adopt_metaclass_call(py::handle cls) noexcept;

}  // namespace zk
