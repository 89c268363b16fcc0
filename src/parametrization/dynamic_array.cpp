// dynamic_array.cpp: the dynamic array and its per-row constraint (DynamicArray, DynamicArrayConstraint).
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef DynamicArrayConstraint{
    .name = "DynamicArrayConstraint",
    .bases = {},
    .doc = R"doc(Makes other constraints usable within a row of a dynamic array: the wrapped operand is evaluated
once per row, with the current row available under the key ``$row``.

.. warning:: This constraint can currently only be used for the visibility of the components of a
   dynamic array.

Example::

    import zelvan as zln

    _show_depth = zln.DynamicArrayConstraint('layers', zln.IsTrue(zln.Lookup('$row.show_depth')))

    class Parametrization(zln.Parametrization):
        layers = zln.DynamicArray('Layers')
        layers.show_depth = zln.BooleanField('Show depth')
        layers.depth = zln.NumberField('Depth', visible=_show_depth))doc",
    .members = {},
};

const ClassDef DynamicArray{
    .name = "DynamicArray",
    .bases = {"_AttrGroup"},
    .doc = R"doc(Input element whose value is a list of rows, to which the user can add and remove rows.
The fields of a row are assigned to the array as attributes.

.. note:: A ``DynamicArray`` cannot be nested in another ``DynamicArray`` or in a ``Table``.

The following elements cannot be used as fields of a row: ``ActionButton``, ``ChildEntityManager``,
``DownloadButton``, ``HiddenField``, ``Image``, ``OptimizationButton``, ``SetParamsButton``, ``Text``.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        layers = zln.DynamicArray('Layers')
        layers.depth = zln.NumberField('Depth')
        layers.material = zln.OptionField('Material', options=['concrete', 'steel'])

Default content is given as a list of rows, one dict per row::

    _default_layers = [
        {'depth': 2, 'material': 'concrete'},
        {'depth': 4, 'material': 'steel'},
    ]

    class Parametrization(zln.Parametrization):
        layers = zln.DynamicArray('Layers', default=_default_layers)
        layers.depth = zln.NumberField('Depth')
        layers.material = zln.OptionField('Material', options=['concrete', 'steel']))doc",
    .members =
        {
            attr("_type", "DynamicArray"),
        },
};

}  // namespace zp::classes
