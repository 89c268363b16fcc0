// interactions.cpp: the view interactions that a button carries out (Interaction, MapSelectInteraction).
#include "classes.h"

namespace zp::classes {

using namespace zk;

namespace {

/// `a < b` as the interpreter compares, throwing when the comparison fails.
bool less_than(py::handle a, py::handle b) {
    // A failing comparison, such as a str against an int, answers -1. It has to be caught before
    // the conversion to bool, because -1 != 0 would read as "less than".
    int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    if (result < 0) throw_current();
    return result != 0;
}

// Interaction

extern const Fn interaction_init, interaction_type, interaction_serialize;

}  // namespace

// The three members are abstract, so a concrete interaction has to supply its own, yet `__init__`
// and `_serialize` have working bodies that a subclass reaches through super.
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

namespace {

constexpr auto interaction_init_signature = params(
    arg("self"),
    arg("view").ann("str"),
    arg("selection").ann("Sequence[str]").def(None));

const Fn interaction_init{
    .name = "__init__",
    .params = interaction_init_signature,
    .doc = R"doc(:param view: method name of the view to interact with.
:param selection: the interaction groups, as created by the ``interaction_groups`` of the view result,
    whose features can be selected. None: interact with every feature that has an ``identifier``,
    ignoring groups (default: None).)doc",
    .body = [](Call& c) -> py::object {
        Args<interaction_init_signature> a(c);
        // Both values are stored as given, without a check of type or content; `_serialize` reads
        // them back under the same names.
        if (!store_attr(a.self(), "_view"_n, a["view"]) || !store_attr(a.self(), "_selection"_n, a["selection"]))
            return {};
        return py::none();
    },
};

// This body just gives None. A subclass replaces it with a plain class attribute, which also lifts
// the abstract mark.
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
        // The type is read through the instance, so the value of the subclass ends up in the dict:
        // "map_select" for a MapSelectInteraction.
        d["type"_n.handle()] = self.attr("_type"_n);
        d["view"_n.handle()] = self.attr("_view"_n);
        py::object selection = self.attr("_selection"_n);
        // The truth test can run Python code and fail, hence the separate negative case. With
        // ['points'] the list itself goes into "include"; with [] or None it becomes None.
        int truthy = PyObject_IsTrue(selection.ptr());
        if (truthy < 0) return {};
        // An empty selection means no restriction, as None does.
        d["include"_n.handle()] = truthy ? selection : py::none();
        return d;
    },
};

// MapSelectInteraction

extern const Fn map_select_init, map_select_serialize;

}  // namespace

// Supplies the three members that Interaction leaves abstract, which is what makes this class
// instantiable.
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

namespace {

constexpr auto map_select_init_signature = params(
    arg("self"),
    arg("view").ann("str"),
    kwonly("selection").ann("Sequence[str]").def(None),
    kwonly("min_select").ann("int").def(1),
    kwonly("max_select").ann("int").def(None));

const Fn map_select_init{
    .name = "__init__",
    .params = map_select_init_signature,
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
        Args<map_select_init_signature> a(c);
        py::handle self = a.self(), min_select = a["min_select"], max_select = a["max_select"];
        // The base stores view and selection. They go by position, in the order of
        // `interaction_init_signature`, although selection is keyword-only here.
        c.super().attr("__init__"_n)(a["view"], a["selection"]);
        py::int_ one(1);
        // The minimum is checked first, so the maximum is later compared with a value known to be
        // at least 1.
        if (less_than(min_select, one)) return fail(PyExc_ValueError, "min_select must be >= 1");
        if (!store_attr(self, "_min_select"_n, min_select)) return {};
        // None means no limit and must skip the comparison, since None has no order. With
        // min_select=2, a max_select of 2 passes and 1 is refused.
        if (!max_select.is_none() && less_than(max_select, min_select))
            return fail(PyExc_ValueError, "max_select must be >= min_select");
        if (!store_attr(self, "_max_select"_n, max_select)) return {};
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
        // The base builds type, view and include, and this adds two keys to the same dict.
        // MapSelectInteraction('v') gives type "map_select", view "v", include None, min_select 1
        // and max_select None.
        py::object d = c.super().attr("_serialize"_n)();
        if (!store_item(d, "min_select"_n, self.attr("_min_select"_n))) return {};
        if (!store_item(d, "max_select"_n, self.attr("_max_select"_n))) return {};
        return d;
    },
    .uses_super = true,
};

}  // namespace

}  // namespace zp::classes
