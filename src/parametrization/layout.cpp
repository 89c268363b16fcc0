// layout.cpp: the layout groups of the editor (_Group, Page, Step, Tab, Section).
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
