// lookups.cpp: the lookup operands of constraints (Lookup, FunctionLookup, RowLookup).
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef Lookup{
    .name = "Lookup",
    .bases = {},
    .doc = R"doc(Looks up the value of an input field. It can be used for the visibility of a field and for the
minimum or maximum of a number field.

Example usage for visibility::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        show_length = zln.BooleanField('Show length')
        length = zln.NumberField('Length', visible=zln.Lookup('show_length'))

Example usage for a minimum::

    class Parametrization(zln.Parametrization):
        width = zln.NumberField('Width')
        length = zln.NumberField('Length', min=zln.Lookup('width')))doc",
    .members = {},
};

const ClassDef FunctionLookup{
    .name = "FunctionLookup",
    .bases = {},
    .doc = R"doc(Lookup constraint whose value is any function of one or more input fields.

Example::

    import zelvan as zln

    def multiply(a, b=10):
        return a * b

    class Parametrization(zln.Parametrization):
        x = zln.NumberField('x')
        y = zln.NumberField('y')

        # two input fields
        z = zln.NumberField('z', min=zln.FunctionLookup(multiply, zln.Lookup('x'), zln.Lookup('y')))

        # the default of the second argument (b=10)
        z2 = zln.NumberField('z2', min=zln.FunctionLookup(multiply, zln.Lookup('x')))

        # a constant in place of a field
        z3 = zln.NumberField('z3', min=zln.FunctionLookup(multiply, 8, zln.Lookup('y'))))doc",
    .members = {},
};

const ClassDef RowLookup{
    .name = "RowLookup",
    .bases = {},
    .doc = R"doc(Looks up the value of an input field within the same row of a dynamic array. It can be used for
the visibility and for the minimum or maximum of a field within the dynamic array.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        layers = zln.DynamicArray('Layers')
        layers.depth = zln.NumberField('Depth')
        layers.thickness = zln.NumberField('Thickness', max=zln.RowLookup('depth'))

For more complex constructions, use a callback function instead.)doc",
    .members = {},
};

}  // namespace zp::classes
