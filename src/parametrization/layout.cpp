// layout.cpp: the root of the editor and its layout groups (Parametrization, _Group, Page, Step, Tab, Section).
#include "classes.h"

namespace zp::classes {

using namespace zk;

namespace {

// _Group

const Fn group_validate{
    .name = "_validate",
    .params = {arg("self"), arg("name").ann("str"), kwonly("view_methods").ann("OrderedDict")},
    .returns = "None",
    .doc = nullptr,
    .body = raises_not_implemented,
};

}  // namespace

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

const ClassDef private_Group{
    .name = "_Group",
    .bases = {"_AttrGroup"},
    .doc = nullptr,
    .members =
        {
            method(unimplemented_type, {abstract, as_property}),
            method(group_validate, {abstract}),
        },
};

const ClassDef Page{
    .name = "Page",
    .bases = {"_Group"},
    .doc = R"doc(Page of the editor: a set of inputs together with the views that are shown beside them while the
page is active. A page may hold tabs, sections and any other element, but no other page or step.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        page_1 = zln.Page('Geometry', views=['get_geometry_view'])
        page_1.length = zln.NumberField('Length')

        page_2 = zln.Page('Results', views=['get_results_view'], width=50)
        page_2.section_1 = zln.Section('Analysis')
        page_2.section_1.run = zln.ActionButton('Run analysis', method='run_analysis'))doc",
    .members =
        {
            attr("_type", "page"),
        },
};

const ClassDef Step{
    .name = "Step",
    .bases = {"Page"},
    .doc = R"doc(Step of the editor: a page that is shown in a fixed order and browsed with a previous and a next
button. A step may hold tabs, sections and any other element, but no page or other step.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        step_1 = zln.Step('Input', views=['get_geometry_view'], next_label='To the analysis')
        step_1.length = zln.NumberField('Length')

        step_2 = zln.Step('Analysis', previous_label='Back to the input',
                          enabled=zln.IsNotNone(zln.Lookup('step_1.length')))
        step_2.run = zln.ActionButton('Run analysis', method='run_analysis'))doc",
    .members =
        {
            attr("_type", "step"),
        },
};

const ClassDef Tab{
    .name = "Tab",
    .bases = {"_Group"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "tab"),
        },
};

const ClassDef Section{
    .name = "Section",
    .bases = {"_Group"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "section"),
        },
};

}  // namespace zp::classes
