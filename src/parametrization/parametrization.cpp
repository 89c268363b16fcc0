// parametrization.cpp: the root of an entity's editor (Parametrization).
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef Parametrization{
    .name = "Parametrization",
    .bases = {},
    .metaclass = "_OrderedClass",
    .doc = R"doc(Root of the input editor of an entity. Declare the editor as class attributes of a subclass:
input fields, buttons, dynamic arrays, tables, static elements and the layout groups :class:`Page`,
:class:`Step`, :class:`Tab` and :class:`Section`. They are shown in the order of their declaration.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        tab_1 = zln.Tab('Geometry')
        tab_1.section_1 = zln.Section('Dimensions')
        tab_1.section_1.length = zln.NumberField('Length', suffix='m')
        tab_1.section_1.width = zln.NumberField('Width', suffix='m')

        tab_2 = zln.Tab('Loads')
        tab_2.magnitude = zln.NumberField('Magnitude', suffix='kN')

Values of your own, such as a list of options, belong in class attributes whose names start with an
underscore, so that they are not taken as elements of the editor::

    class Parametrization(zln.Parametrization):
        _materials = ['concrete', 'steel']
        material = zln.OptionField('Material', options=_materials)

:param width: share of the width of the editor, in percent, that the input side takes: an int from
    20 to 80. None keeps the default of 40 percent (default: None).

    ::

        parametrization = Parametrization(width=30))doc",
    .members = {},
};

}  // namespace zp::classes
