// table.cpp: the table input, whose columns are fields assigned to it as attributes (Table).
#include "classes.h"

namespace zp::classes {

using namespace zk;

namespace {

/// `_SUPPORTED_FIELDS`: the field classes that a table accepts as columns, taken from the module
/// namespace (all six are created before `Table`). Returns a new set.
py::object supported_fields(Scope& scope) {
    py::set fields;
    for (const char* name :
         {"TextField", "NumberField", "IntegerField", "BooleanField", "OptionField", "AutocompleteField"}) {
        fields.add(scope.global(name));
    }
    return fields;
}

}  // namespace

const ClassDef Table{
    .name = "Table",
    .bases = {"Field", "_AttrGroup"},
    .doc = R"doc(Input element whose value is a list of rows. The columns are input fields assigned to the table
as attributes, in the order in which they are shown.

Supported column fields: :class:`TextField`, :class:`NumberField`, :class:`IntegerField`,
:class:`BooleanField`, :class:`OptionField` and :class:`AutocompleteField`. Defaults, flex, minimum,
maximum and visibility of a column are ignored.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        loads = zln.Table('Loads', default=[{'load_case': 'Wind', 'magnitude': 2.5}])
        loads.load_case = zln.TextField('Load case')
        loads.magnitude = zln.NumberField('Magnitude', suffix='kN'))doc",
    .members =
        {
            attr("_type", "table"),
            attr("_SUPPORTED_FIELDS", supported_fields),
        },
};

}  // namespace zp::classes
