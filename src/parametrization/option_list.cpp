// option_list.cpp: one option of a choice field, with its value, label and visibility (OptionListElement).
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef OptionListElement{
    .name = "OptionListElement",
    .bases = {},
    .doc = R"doc(One option of an :class:`OptionField`, :class:`MultiSelectField` or :class:`AutocompleteField`:
the value that is stored when the user selects it, the label that is shown, and its visibility.

Example::

    import zelvan as zln

    _options = [
        zln.OptionListElement('apple', 'Delicious apple'),
        zln.OptionListElement('pear', visible=zln.Lookup('show_pear')),
    ]

    class Parametrization(zln.Parametrization):
        show_pear = zln.BooleanField('Show pear')
        fruit = zln.OptionField('Fruit', options=_options))doc",
    .members = {},
};

}  // namespace zp::classes
