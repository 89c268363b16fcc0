// option_fields.cpp: the choice fields and their base (_SelectField, OptionField, MultiSelectField, AutocompleteField).
#include "classes.h"

namespace zp::classes {

using namespace zk;

namespace {

const Fn select_field_type{
    .name = "_type",
    .params = {arg("self")},
    .returns = "str",
    .doc = "Kind of select field, as needed by the front end.",
    .body = returns_none,
};

}  // namespace

const ClassDef private_SelectField{
    .name = "_SelectField",
    .bases = {"Field", "ABC"},
    .doc = "Base class of the fields with distinct choices.",
    .members =
        {
            method(select_field_type, {abstract, as_property}),
        },
};

const ClassDef OptionField{
    .name = "OptionField",
    .bases = {"_SelectField"},
    .doc = R"doc(Presents a dropdown of options from which the user selects one. When there is only one option,
it is selected automatically. Use :class:`MultiSelectField` to select more than one option.

Example with a plain list of options::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        material = zln.OptionField('Material', options=['concrete', 'steel', 'timber'])

Example with options whose value differs from the label that is shown::

    _options = [
        zln.OptionListElement('c30', 'Concrete C30/37'),
        zln.OptionListElement('s355', 'Steel S355'),
    ]

    class Parametrization(zln.Parametrization):
        material = zln.OptionField('Material', options=_options))doc",
    .members =
        {
            attr("_type", "select"),
        },
};

const ClassDef MultiSelectField{
    .name = "MultiSelectField",
    .bases = {"_SelectField"},
    .doc = R"doc(Presents a dropdown of options from which the user can select several. When there is only one
option, it is not selected automatically.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        materials = zln.MultiSelectField('Materials', options=['concrete', 'steel', 'timber']))doc",
    .members =
        {
            attr("_type", "select"),
        },
};

const ClassDef AutocompleteField{
    .name = "AutocompleteField",
    .bases = {"_SelectField"},
    .doc = R"doc(Like an :class:`OptionField`, but the user can type to search for an option. When there is only
one option, it is not selected automatically.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        country = zln.AutocompleteField('Country', options=['Belgium', 'Germany', 'The Netherlands']))doc",
    .members =
        {
            attr("_type", "autocomplete"),
        },
};

}  // namespace zp::classes
