// interactions.cpp: the view interactions that a button carries out (Interaction, MapSelectInteraction).
#include "classes.h"

namespace zp::classes {

using namespace zk;

namespace {

const Name n_view("_view");
const Name n_selection("_selection");
const Name n_type("_type");

const Fn interaction_init{
    .name = "__init__",
    .params = {arg("self"), arg("view").ann("str"), arg("selection").ann("Sequence[str]").def(None)},
    .returns = nullptr,
    .doc = R"doc(:param view: method name of the view to interact with.
:param selection: the interaction groups, as created by the ``interaction_groups`` of the view result,
    whose features can be selected. None: interact with every feature that has an ``identifier``,
    ignoring groups (default: None).)doc",
    .body = [](Call& c) -> py::object {
        c.self().attr(n_view) = c[1];
        c.self().attr(n_selection) = c[2];
        return py::none();
    },
};

const Fn interaction_type{
    .name = "_type",
    .params = {arg("self")},
    .returns = "str",
    .doc = "Type of the interaction, as needed by the front end.",
    .body = returns_none,
};

const Fn interaction_serialize{
    .name = "_serialize",
    .params = {arg("self")},
    .returns = "dict",
    .doc = nullptr,
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::dict d;
        d["type"] = self.attr(n_type);
        d["view"] = self.attr(n_view);
        py::object selection = self.attr(n_selection);
        d["include"] = py::bool_(selection) ? selection : py::none();   // an empty list becomes None
        return d;
    },
};

}  // namespace

const ClassDef Interaction{
    .name = "Interaction",
    .bases = {"ABC"},
    .doc = nullptr,
    .members =
        {
            method(interaction_init, {abstract}),
            method(interaction_type, {abstract, as_property}),
            method(interaction_serialize, {abstract}),
        },
};

const ClassDef MapSelectInteraction{
    .name = "MapSelectInteraction",
    .bases = {"Interaction"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "map_select"),
        },
};

}  // namespace zp::classes
