// geometry_fields.cpp: the selection of geometry in a view of the app
// (_GeometryField, GeometrySelectField, GeometryMultiSelectField).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// ---------------------------------------------------------------------------
// _GeometryField

extern const Fn geometry_field_init, geometry_field_validate, geometry_field_generate_entity_type,
    geometry_field_generate;

}  // namespace

// Shared base of the two selection fields below. `_type` is abstract here and each subclass fills
// it with a plain class attribute, so the one `_generate_entity_type` body serves both. `__init__`
// stores the view name unchecked; it is compared with the controller's views only when
// `_generate_entity_type` is given `view_methods` and calls `_validate`.
const ClassDef private_GeometryField{
    .name = "_GeometryField",
    .bases = {"Field", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(geometry_field_init),
            method(abstract_type, {abstract, as_property}),
            method(geometry_field_validate),
            method(geometry_field_generate_entity_type),
            method(geometry_field_generate),
        },
};

// Adds nothing but the `_type` tag; construction, the view check and both generators are inherited
// from `_GeometryField`.
const ClassDef GeometrySelectField{
    .name = "GeometrySelectField",
    .bases = {"_GeometryField"},
    .doc = R"doc(Field with which the user selects one geometry object in a view of the app.

The value is a text that identifies the selected object, or None when nothing is selected.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        beam = zln.GeometrySelectField('Beam', view='get_geometry_view'))doc",
    .members =
        {
            attr("_type", "geometry_select"),
        },
};

namespace {

// Pairs by position with the value list that `geometry_field_init` hands to `init_field`, so both
// must change together. Six names for six values: even `ui_name` travels by keyword.
const Keywords field_init_keywords{"ui_name", "name", "flex", "default", "visible", "description"};

// Everything after `ui_name` is keyword-only. The order here may differ from
// `field_init_keywords`, because the body reads its arguments by name.
constexpr auto geometry_field_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    kwonly("name").ann("str").def(None),
    kwonly("default").ann("Union[str, list[str]]").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("flex").ann("int").def(None),
    kwonly("description").ann("str").def(None),
    kwonly("view").ann("str").def(None));

const Fn geometry_field_init{
    .name = "__init__",
    .params = geometry_field_init_signature,
    .doc = R"doc(See :class:`Field` for the parameters that every field shares.

:param view: Name of the view method in which the geometry is selected: a geometry view or an IFC view of the
    controller. When no view is named, the first geometry view or IFC view of the controller is used.)doc",
    .body = [](Call& c) -> py::object {
        Args<geometry_field_init_signature> a(c);
        // `view` is left out of this call and stored separately below. An empty object returned
        // from a body means that a Python exception is pending, while success returns
        // `py::none()`.
        if (!init_field(c, {a["ui_name"], a["name"], a["flex"], a["default"], a["visible"], a["description"]},
                        field_init_keywords))
            return {};
        // Stored as given, even when None, so that `_validate` and `_generate_entity_type` find
        // the attribute on every constructed field.
        if (!store_attr(a.self(), "_view"_n, a["view"])) return {};
        return py::none();
    },
    .uses_super = true,
};

// `view_methods` has no default here, unlike in `_generate_entity_type`, which skips this method
// when it has no views to offer.
constexpr auto geometry_field_validate_signature = params(
    arg("self"),
    arg("name").ann("str"),
    kwonly("view_methods").ann("OrderedDict"));

const Fn geometry_field_validate{
    .name = "_validate",
    .params = geometry_field_validate_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<geometry_field_validate_signature> a(c);
        py::handle self = a.self(), name = a["name"], view_methods = a["view_methods"];
        py::object view = attr_or_null(self, "_view"_n);
        if (!view) return {};
        // Truthiness has three outcomes: -1 is an error, 0 means no view was named (None or an
        // empty text), and 1 goes on to the lookup. Without a named view there is nothing to look
        // for, so the check succeeds.
        int named = PyObject_IsTrue(view.ptr());
        if (named <= 0) return named < 0 ? py::object() : py::none();
        // Also three-way: 1 accepts the view, -1 passes the lookup error on, and only 0 reaches
        // the message below.
        int found = contains(view_methods, view);
        if (found != 0) return found < 0 ? py::object() : py::none();
        // The class the author declared, which may be a subclass of one of ours.
        py::object class_name = steal(PyType_GetName(Py_TYPE(self.ptr())));
        // `%R` inserts the repr and `%U` the bare text. A `GeometrySelectField` at path `beam`
        // with view `get_x` gives: View method 'get_x' is defined in GeometrySelectField 'beam',
        // but could not be found in controller.
        return fail_with(PyExc_ValueError,
                         steal(PyUnicode_FromFormat("View method %R is defined in %U %R, but could not be found in "
                                                    "controller.",
                                                    view.ptr(), class_name.ptr(), name.ptr())));
    },
};

// Names apply to the last values of a call. With `{path, view_methods}` and this single name,
// `path` goes positionally and `view_methods` by keyword, as the keyword-only parameter of
// `_validate` requires.
const Keywords view_methods_keyword{"view_methods"};

// The catch-all `__` accepts extra keyword arguments, which the body does not read.
constexpr auto geometry_field_generate_entity_type_signature = params(
    arg("self"),
    arg("name").ann("str"),
    kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
    starstar("__").ann("Any"));

const Fn geometry_field_generate_entity_type{
    .name = "_generate_entity_type",
    .params = geometry_field_generate_entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<geometry_field_generate_entity_type_signature> a(c);
        py::handle self = a.self(), path = a["name"], view_methods = a["view_methods"];
        // Only when the editor definition is built with the controller's views.
        if (!view_methods.is_none() &&
            !call_method_or_null(self, "_validate"_n, {path, view_methods}, &view_methods_keyword))
            return {};
        py::dict d;
        // The chain stops at the first failing `put`, and the partly filled dict is dropped.
        // `name` and `parametrization_path` can differ: a field at path `beam` created with
        // `name='b'` is stored under `b` but keeps the path `beam`. `visible` is written as None
        // whatever was passed to `__init__`.
        if (!put(d, "name"_n, storage_name(self, path)) ||
            !put(d, "description"_n, attr_or_null(self, "_description"_n)) ||
            !put(d, "parametrization_path"_n, py::reinterpret_borrow<py::object>(path)) ||
            !put(d, "type"_n, attr_or_null(self, "_type"_n)) ||
            !put(d, "ui_name"_n, attr_or_null(self, "_ui_name"_n)) ||
            !put(d, "default"_n, attr_or_null(self, "_default"_n)) ||
            !put(d, "flex"_n, attr_or_null(self, "_flex"_n)) || !put(d, "view"_n, attr_or_null(self, "_view"_n)) ||
            !put(d, "visible"_n, py::none()) ||
            !put(d, "callback_exceptions"_n, py::list()))
            return {};
        return d;
    },
};

const Fn geometry_field_generate{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict",
    // The evaluation rebuilds the dict without the view methods: the view is not checked again.
    .body = default_generate,
};

// ---------------------------------------------------------------------------
// GeometryMultiSelectField

extern const Fn multi_select_init, multi_select_generate_entity_type;

}  // namespace

// Adds selection limits to the base field. Both overridden methods call the base version first and
// then handle `min_select` and `max_select`; `_validate` and `_generate` are inherited unchanged.
const ClassDef GeometryMultiSelectField{
    .name = "GeometryMultiSelectField",
    .bases = {"_GeometryField"},
    .doc = R"doc(Field with which the user selects several geometry objects in a view of the app.

The value is a list of texts that identify the selected objects, an empty list when nothing is selected.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        beams = zln.GeometryMultiSelectField('Beams', view='get_geometry_view', min_select=2))doc",
    .members =
        {
            attr("_type", "geometry_multi_select"),
            method(multi_select_init),
            method(multi_select_generate_entity_type),
        },
};

namespace {

// Six names for the seven values passed in `multi_select_init`: the first value, `ui_name`, stays
// positional and the names cover the rest in order. `view` is included because the base `__init__`
// accepts and stores it.
const Keywords geometry_init_keywords{"name", "default", "visible", "flex", "description", "view"};

constexpr auto multi_select_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    kwonly("name").ann("str").def(None),
    kwonly("default").ann("list[str]").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("flex").ann("int").def(None),
    kwonly("description").ann("str").def(None),
    kwonly("view").ann("str").def(None),
    kwonly("min_select").ann("int").def(1),
    kwonly("max_select").ann("int").def(None));

const Fn multi_select_init{
    .name = "__init__",
    .params = multi_select_init_signature,
    .doc = R"doc(See :class:`Field` for the parameters that every field shares.

:param view: Name of the view method in which the geometry is selected: a geometry view or an IFC view of the
    controller. When no view is named, the first geometry view or IFC view of the controller is used.
:param min_select: Least number of objects the user has to select; at least 1.
:param max_select: Largest number of objects the user can select; not less than ``min_select``. None (the
    default) sets no upper limit.)doc",
    .body = [](Call& c) -> py::object {
        Args<multi_select_init_signature> a(c);
        py::handle self = a.self(), min_select = a["min_select"], max_select = a["max_select"];
        // Runs before the limits are checked, so an error from the base initialiser is reported
        // ahead of a bad limit.
        if (!init_field(c,
                        {a["ui_name"], a["name"], a["default"], a["visible"], a["flex"], a["description"], a["view"]},
                        geometry_init_keywords))
            return {};
        // Plain comparisons, no type checks: a float passes, None fails the comparison itself.
        py::int_ one(1);
        // Gives -1 on error, otherwise 0 or 1. A `min_select` of 0 is below 1 and is rejected, 1
        // passes, and so does 1.5.
        int below = PyObject_RichCompareBool(min_select.ptr(), one.ptr(), Py_LT);
        if (below < 0) return {};
        if (below) return fail(PyExc_ValueError, "min_select must be >= 1");
        if (!store_attr(self, "_min_select"_n, min_select)) return {};
        // None means no upper limit and must skip the comparison, since ordering None against a
        // number raises TypeError.
        if (!max_select.is_none()) {
            // Only a strictly smaller maximum is refused: with `min_select=2`, a `max_select` of 1
            // raises ValueError, while 2 is accepted and demands exactly two objects.
            int inverted = PyObject_RichCompareBool(max_select.ptr(), min_select.ptr(), Py_LT);
            if (inverted < 0) return {};
            if (inverted) return fail(PyExc_ValueError, "max_select must be >= min_select");
        }
        // None is stored too, because `_generate_entity_type` reads this attribute
        // unconditionally.
        if (!store_attr(self, "_max_select"_n, max_select)) return {};
        return py::none();
    },
    .uses_super = true,
};

constexpr auto multi_select_generate_entity_type_signature = params(
    arg("self"),
    arg("name").ann("str"),
    kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
    starstar("__").ann("Any"));

const Fn multi_select_generate_entity_type{
    .name = "_generate_entity_type",
    .params = multi_select_generate_entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<multi_select_generate_entity_type_signature> a(c);
        py::handle self = a.self();
        // The base method still works on this instance, so it picks up the `geometry_multi_select`
        // type and checks this field's view. `view_methods` is forwarded even when None, in which
        // case the base skips the check.
        py::object base = call_method_or_null(c.super(), "_generate_entity_type"_n, {a["name"], a["view_methods"]},
                                              &view_methods_keyword);
        if (!base) return {};
        py::dict d;
        // Copies the base entries into a new dict, leaving the returned one untouched; the two
        // limits then follow as the last keys.
        if (PyDict_Update(d.ptr(), base.ptr()) < 0) return {};
        if (!put(d, "min_select"_n, attr_or_null(self, "_min_select"_n)) ||
            !put(d, "max_select"_n, attr_or_null(self, "_max_select"_n)))
            return {};
        return d;
    },
    .uses_super = true,
};

}  // namespace

}  // namespace zp::classes
