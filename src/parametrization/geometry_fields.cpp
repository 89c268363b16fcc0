// geometry_fields.cpp: the selection of geometry in a view of the app
// (_GeometryField, GeometrySelectField, GeometryMultiSelectField).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

const Name n_ui_name("_ui_name");
const Name n_description_attr("_description");
const Name n_default_attr("_default");
const Name n_flex_attr("_flex");
const Name n_type_attr("_type");
const Name n_view_attr("_view");
const Name n_min_select_attr("_min_select");
const Name n_max_select_attr("_max_select");
const Name n_validate("_validate");
const Name n_generate_entity_type("_generate_entity_type");

// Keys of the element dict.
const Name k_name("name");
const Name k_description("description");
const Name k_path("parametrization_path");
const Name k_type("type");
const Name k_ui_name("ui_name");
const Name k_default("default");
const Name k_flex("flex");
const Name k_view("view");
const Name k_visible("visible");
const Name k_callback_exceptions("callback_exceptions");
const Name k_min_select("min_select");
const Name k_max_select("max_select");

// Keyword names of the calls made here.
const Keywords field_init_keywords{"ui_name", "name", "flex", "default", "visible", "description"};
const Keywords geometry_init_keywords{"name", "default", "visible", "flex", "description", "view"};
const Keywords view_methods_keyword{"view_methods"};

// ---------------------------------------------------------------------------
// _GeometryField

const Fn geometry_field_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            kwonly("name").ann("str").def(None),
            kwonly("default").ann("Union[str, list[str]]").def(None),
            kwonly("visible").ann("VisibleType").def(true),
            kwonly("flex").ann("int").def(None),
            kwonly("description").ann("str").def(None),
            kwonly("view").ann("str").def(None),
        },
    .doc = R"doc(See :class:`Field` for the parameters that every field shares.

:param view: Name of the view method in which the geometry is selected: a geometry view or an IFC view of the
    controller. When no view is named, the first geometry view or IFC view of the controller is used.)doc",
    .body = [](Call& c) -> py::object {
        // c[1..7]: ui_name, name, default, visible, flex, description, view
        if (!init_field(c, {c[1], c[2], c[5], c[3], c[4], c[6]}, field_init_keywords)) return {};
        if (!store_attr(c.self(), n_view_attr, c[7])) return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn geometry_field_validate{
    .name = "_validate",
    .params = {arg("self"), arg("name").ann("str"), kwonly("view_methods").ann("OrderedDict")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1], view_methods = c[2];
        py::object view = attr_or_null(self, n_view_attr);
        if (!view) return {};
        int named = PyObject_IsTrue(view.ptr());
        if (named <= 0) return named < 0 ? py::object() : py::none();
        int found = contains(view_methods, view);
        if (found != 0) return found < 0 ? py::object() : py::none();
        // The class the author declared, which may be a subclass of one of ours.
        py::object class_name = steal(PyType_GetName(Py_TYPE(self.ptr())));
        return fail_with(PyExc_ValueError,
                         steal(PyUnicode_FromFormat("View method %R is defined in %U %R, but could not be found in "
                                                    "controller.",
                                                    view.ptr(), class_name.ptr(), name.ptr())));
    },
};

const Fn geometry_field_generate_entity_type{
    .name = "_generate_entity_type",
    .params =
        {
            arg("self"),
            arg("name").ann("str"),
            kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
            starstar("__").ann("Any"),
        },
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), path = c[1], view_methods = c[2];
        // Only when the editor definition is built with the controller's views.
        if (!view_methods.is_none() &&
            !call_method_or_null(self, n_validate, {path, view_methods}, &view_methods_keyword))
            return {};
        py::dict d;
        if (!put(d, k_name, storage_name(self, path)) ||
            !put(d, k_description, attr_or_null(self, n_description_attr)) ||
            !put(d, k_path, py::reinterpret_borrow<py::object>(path)) ||
            !put(d, k_type, attr_or_null(self, n_type_attr)) || !put(d, k_ui_name, attr_or_null(self, n_ui_name)) ||
            !put(d, k_default, attr_or_null(self, n_default_attr)) ||
            !put(d, k_flex, attr_or_null(self, n_flex_attr)) || !put(d, k_view, attr_or_null(self, n_view_attr)) ||
            !put(d, k_visible, py::none()) ||
            !put(d, k_callback_exceptions, py::list()))
            return {};
        return d;
    },
};

const Fn geometry_field_generate{
    .name = "_generate",
    .params = generate_params,
    .returns = "dict",
    // The evaluation rebuilds the dict without the view methods: the view is not checked again.
    .body = default_generate,
};

// ---------------------------------------------------------------------------
// GeometryMultiSelectField

const Fn multi_select_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            kwonly("name").ann("str").def(None),
            kwonly("default").ann("list[str]").def(None),
            kwonly("visible").ann("VisibleType").def(true),
            kwonly("flex").ann("int").def(None),
            kwonly("description").ann("str").def(None),
            kwonly("view").ann("str").def(None),
            kwonly("min_select").ann("int").def(1),
            kwonly("max_select").ann("int").def(None),
        },
    .doc = R"doc(See :class:`Field` for the parameters that every field shares.

:param view: Name of the view method in which the geometry is selected: a geometry view or an IFC view of the
    controller. When no view is named, the first geometry view or IFC view of the controller is used.
:param min_select: Least number of objects the user has to select; at least 1.
:param max_select: Largest number of objects the user can select; not less than ``min_select``. None (the
    default) sets no upper limit.)doc",
    .body = [](Call& c) -> py::object {
        // c[1..9]: ui_name, name, default, visible, flex, description, view, min_select, max_select
        py::handle self = c.self(), min_select = c[8], max_select = c[9];
        if (!init_field(c, {c[1], c[2], c[3], c[4], c[5], c[6], c[7]}, geometry_init_keywords)) return {};
        // Plain comparisons, no type checks: a float passes, None fails the comparison itself.
        py::int_ one(1);
        int below = PyObject_RichCompareBool(min_select.ptr(), one.ptr(), Py_LT);
        if (below < 0) return {};
        if (below) return fail(PyExc_ValueError, "min_select must be >= 1");
        if (!store_attr(self, n_min_select_attr, min_select)) return {};
        if (!max_select.is_none()) {
            int inverted = PyObject_RichCompareBool(max_select.ptr(), min_select.ptr(), Py_LT);
            if (inverted < 0) return {};
            if (inverted) return fail(PyExc_ValueError, "max_select must be >= min_select");
        }
        if (!store_attr(self, n_max_select_attr, max_select)) return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn multi_select_generate_entity_type{
    .name = "_generate_entity_type",
    .params =
        {
            arg("self"),
            arg("name").ann("str"),
            kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
            starstar("__").ann("Any"),
        },
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::object base = call_method_or_null(c.super(), n_generate_entity_type, {c[1], c[2]}, &view_methods_keyword);
        if (!base) return {};
        py::dict d;
        if (PyDict_Update(d.ptr(), base.ptr()) < 0) return {};
        if (!put(d, k_min_select, attr_or_null(self, n_min_select_attr)) ||
            !put(d, k_max_select, attr_or_null(self, n_max_select_attr)))
            return {};
        return d;
    },
    .uses_super = true,
};

}  // namespace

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

}  // namespace zp::classes
