// interactions.cpp: the view interactions that a button carries out (Interaction, MapSelectInteraction).
#include "classes.h"

namespace zp::classes {

using namespace zk;

namespace {

const Name n_view("_view");
const Name n_selection("_selection");
const Name n_min_select("_min_select");
const Name n_max_select("_max_select");
const Name n_type("_type");
const Name n_init("__init__");
const Name n_serialize("_serialize");
const Name k_type("type");
const Name k_view("view");
const Name k_include("include");
const Name k_min_select("min_select");
const Name k_max_select("max_select");

/// `a < b` as the interpreter compares, throwing when the comparison fails.
bool less_than(py::handle a, py::handle b) {
    int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    if (result < 0) throw_current();
    return result != 0;
}

// Interaction

const Fn interaction_init{
    .name = "__init__",
    .params = {arg("self"), arg("view").ann("str"), arg("selection").ann("Sequence[str]").def(None)},
    .doc = R"doc(:param view: method name of the view to interact with.
:param selection: the interaction groups, as created by the ``interaction_groups`` of the view result,
    whose features can be selected. None: interact with every feature that has an ``identifier``,
    ignoring groups (default: None).)doc",
    .body = [](Call& c) -> py::object {
        if (!store_attr(c.self(), n_view, c[1]) || !store_attr(c.self(), n_selection, c[2])) return {};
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
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::dict d;
        d[k_type.handle()] = self.attr(n_type);
        d[k_view.handle()] = self.attr(n_view);
        py::object selection = self.attr(n_selection);
        int truthy = PyObject_IsTrue(selection.ptr());
        if (truthy < 0) return {};
        // An empty selection means no restriction, as None does.
        d[k_include.handle()] = truthy ? selection : py::none();
        return d;
    },
};

// MapSelectInteraction

const Fn map_select_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("view").ann("str"),
            kwonly("selection").ann("Sequence[str]").def(None),
            kwonly("min_select").ann("int").def(1),
            kwonly("max_select").ann("int").def(None),
        },
    .doc = R"doc(.. versionadded:: 13.2.0

Interaction for the selection of feature(s) in a map view.

See :class:`Interaction` for the parameters that every interaction shares.

:param min_select: minimum number of features the user must select, at least 1 (default: 1).
:param max_select: maximum number of features the user may select; None for no limit (default: None).

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        button = zln.ActionButton(
            'Select points',
            method='select_points',
            interaction=zln.MapSelectInteraction('get_map_view', selection=['points']),
        ))doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), min_select = c[3], max_select = c[4];
        c.super().attr(n_init)(c[1], c[2]);
        py::int_ one(1);
        if (less_than(min_select, one)) return fail(PyExc_ValueError, "min_select must be >= 1");
        if (!store_attr(self, n_min_select, min_select)) return {};
        if (!max_select.is_none() && less_than(max_select, min_select))
            return fail(PyExc_ValueError, "max_select must be >= min_select");
        if (!store_attr(self, n_max_select, max_select)) return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn map_select_serialize{
    .name = "_serialize",
    .params = {arg("self")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::object d = c.super().attr(n_serialize)();
        if (!store_item(d, k_min_select, self.attr(n_min_select))) return {};
        if (!store_item(d, k_max_select, self.attr(n_max_select))) return {};
        return d;
    },
    .uses_super = true,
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
            method(map_select_init),
            method(map_select_serialize),
        },
};

}  // namespace zp::classes
