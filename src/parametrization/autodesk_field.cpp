// autodesk_field.cpp: the selection of a file from an Autodesk account (AutodeskFileField).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

const Name n_ui_name("_ui_name");
const Name n_description_attr("_description");
const Name n_flex_attr("_flex");
const Name n_type_attr("_type");
const Name n_file_types_attr("_file_types");
const Name n_oauth2_integration_attr("_oauth2_integration");
const Name n_url("_url");
const Name n_AutodeskFile("AutodeskFile");

// Keys of the element dict.
const Name k_name("name");
const Name k_description("description");
const Name k_parametrization_path("parametrization_path");
const Name k_ui_name("ui_name");
const Name k_flex("flex");
const Name k_type("type");
const Name k_allowed_file_extensions("allowed_file_extensions");
const Name k_oauth2_integration("oauth2_integration");
const Name k_visible("visible");
const Name k_callback_exceptions("callback_exceptions");

// Keyword names of the calls made here.
const Keywords field_init_keywords{"ui_name", "name", "flex", "visible", "description"};

const Fn autodesk_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            arg("oauth2_integration").ann("str"),
            kwonly("file_types").ann("Sequence[str]").def(None),
            kwonly("name").ann("str").def(None),
            kwonly("visible").ann("VisibleType").def(true),
            kwonly("flex").ann("int").def(None),
            kwonly("description").ann("str").def(None),
        },
    .doc = R"doc(Field with which the user selects a file kept in an Autodesk account.

The value is an :class:`AutodeskFile`, or None when no file is selected.

:param ui_name: Name which is visible in the user interface.
:param oauth2_integration: Name of the OAuth 2.0 integration through which the Autodesk account is reached.
:param file_types: Extensions of the files that may be selected, e.g. ``['.rvt']``; the comparison ignores
    case. With None (the default), files of every type are accepted.
:param name: The position of the parameter in the database can be specified in this argument.
:param visible: Visibility of the field. Use a constraint when the visibility depends on other fields.
:param flex: Width of the field, a value between 0 and 100.
:param description: Text shown as tooltip of the field (at most 200 characters).

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        model = zln.AutodeskFileField('Model', oauth2_integration='autodesk', file_types=['.rvt']))doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), file_types = c[3];
        // Field checks the description and the visibility callback first.
        if (!init_field(c, {c[1], c[4], c[6], c[5], c[7]}, field_init_keywords)) return {};
        // The integration is the platform's to resolve: kept as given.
        if (!store_attr(self, n_oauth2_integration_attr, c[2])) return {};
        py::object types = py::none();
        if (!file_types.is_none()) {
            types = py::reinterpret_steal<py::object>(PySequence_List(file_types.ptr()));
            if (!types) return {};
        }
        if (!store_attr(self, n_file_types_attr, types)) return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn autodesk_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1];
        py::object stored_as = storage_name(self, name);
        if (!stored_as) return {};

        py::dict entity;
        auto put = [&](const Name& key, py::handle value) { return store_item(entity, key, value); };
        auto put_attr = [&](const Name& key, const Name& attribute) {
            py::object value = attr_or_null(self, attribute);
            return value && put(key, value);
        };
        if (!put(k_name, stored_as) ||
            !put_attr(k_description, n_description_attr) || !put(k_parametrization_path, name) ||
            !put_attr(k_ui_name, n_ui_name) || !put_attr(k_flex, n_flex_attr) || !put_attr(k_type, n_type_attr) ||
            !put_attr(k_allowed_file_extensions, n_file_types_attr) ||
            !put_attr(k_oauth2_integration, n_oauth2_integration_attr) || !put(k_visible, py::none()) ||
            !put(k_callback_exceptions, py::list()))
            return {};
        return entity;
    },
};

const Fn autodesk_generate{
    .name = "_generate",
    .params = generate_params,
    .returns = "dict[str, Any]",
    .body = default_generate,
};

// The value is an AutodeskFile (or None), its wire form the file's URL text.

const Fn autodesk_serialize_param{
    .name = "_serialize_param",
    .params = {arg("value").ann("AutodeskFile")},
    .returns = "str",
    .body = [](Call& c) -> py::object { return attr_or_null(c[0], n_url); },
};

const Fn autodesk_deserialize_param{
    .name = "_deserialize_param",
    .params = {arg("value").ann("Any"), starstar("__").ann("Any")},
    .returns = "Optional[AutodeskFile]",
    .body = [](Call& c) -> py::object {
        py::handle value = c[0];
        if (value.is_none()) return py::none();
        // Exactly str: bytes, dicts and str subclasses are not URLs.
        if (!Py_IS_TYPE(value.ptr(), &PyUnicode_Type))
            return fail(PyExc_TypeError, "AutodeskFile requires a string-type URL.");
        return call_or_null(c.global(n_AutodeskFile), {value});
    },
};

}  // namespace

const ClassDef AutodeskFileField{
    .name = "AutodeskFileField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "autodesk_file"),
            method(autodesk_init),
            method(autodesk_generate_entity_type),
            method(autodesk_generate),
            method(autodesk_serialize_param, {as_static}),
            method(autodesk_deserialize_param, {as_static}),
        },
};

}  // namespace zp::classes
