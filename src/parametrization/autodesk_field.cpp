// autodesk_field.cpp: the selection of a file from an Autodesk account (AutodeskFileField).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// A const at namespace scope needs extern to be declared without its initialiser, and the class
// table below has to name these functions before their bodies appear.
extern const Fn autodesk_init, autodesk_generate_entity_type, autodesk_generate, autodesk_serialize_param,
    autodesk_deserialize_param;

}  // namespace

// The constructor keeps the integration name and the extensions on the instance, and
// _generate_entity_type reads both back for the editor. The two converters are static because they
// work on the value alone: one turns an AutodeskFile into its URL text, the other turns that text
// into an AutodeskFile again.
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

namespace {

// These names pair by position with the values that the constructor hands to init_field, so a
// change of order has to be made in both places. The integration and the file types are absent
// because the constructor stores them itself.
const Keywords field_init_keywords{"ui_name", "name", "flex", "visible", "description"};

// Only the label and the integration are required, and only they may be given by position.
// Everything from file_types on must be named, so a third positional argument is refused.
constexpr auto autodesk_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("oauth2_integration").ann("str"),
    kwonly("file_types").ann("Sequence[str]").def(None),
    kwonly("name").ann("str").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("flex").ann("int").def(None),
    kwonly("description").ann("str").def(None));

const Fn autodesk_init{
    .name = "__init__",
    .params = autodesk_init_signature,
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
        Args<autodesk_init_signature> a(c);
        // A py::handle owns no reference, so both are usable only while the arguments of this call
        // are alive.
        py::handle self = a.self(), file_types = a["file_types"];
        // Field checks the description and the visibility callback first.
        if (!init_field(c, {a["ui_name"], a["name"], a["flex"], a["visible"], a["description"]}, field_init_keywords))
            return {};
        // The integration is the platform's to resolve: kept as given.
        if (!store_attr(self, "_oauth2_integration"_n, a["oauth2_integration"])) return {};
        // None stays None and means that no filter applies. It is stored as well, so that
        // _generate_entity_type finds the attribute in either case.
        py::object types = py::none();
        if (!file_types.is_none()) {
            // The copy separates the field from the caller's sequence: a tuple ('.rvt', '.ifc') is
            // stored as the list ['.rvt', '.ifc'], and later changes to a list that was passed in
            // don't reach the field. The call returns a new reference, which steal takes over, or
            // null with the error set when the argument can't be iterated.
            types = py::reinterpret_steal<py::object>(PySequence_List(file_types.ptr()));
            if (!types) return {};
        }
        // The extensions are stored as written, without a change of case: '.RVT' stays '.RVT'.
        if (!store_attr(self, "_file_types"_n, types)) return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn autodesk_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        // Each pair gives a key of the dict and then the attribute its value comes from, so
        // allowed_file_extensions is filled from _file_types. The attribute names must match those
        // stored by the constructor.
        return picker_dict(a.self(), a["name"],
                           {{"allowed_file_extensions"_n, "_file_types"_n},
                            {"oauth2_integration"_n, "_oauth2_integration"_n}});
    },
};

const Fn autodesk_generate{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Any]",
    .body = default_generate,
};

// The value is an AutodeskFile (or None), its wire form the file's URL text.

constexpr auto autodesk_serialize_param_signature = params(arg("value").ann("AutodeskFile"));

const Fn autodesk_serialize_param{
    .name = "_serialize_param",
    .params = autodesk_serialize_param_signature,
    .returns = "str",
    .body = [](Call& c) -> py::object {
        Args<autodesk_serialize_param_signature> a(c);
        // Expects a file object, for there is no branch for None here as there is in
        // _deserialize_param. A failed attribute read returns null and leaves the Python error to
        // the caller.
        return attr_or_null(a["value"], "_url"_n);
    },
};

// The catch-all keyword parameter lets callers pass further context by name; the body doesn't read
// it.
constexpr auto autodesk_deserialize_param_signature = params(arg("value").ann("Any"), starstar("__").ann("Any"));

const Fn autodesk_deserialize_param{
    .name = "_deserialize_param",
    .params = autodesk_deserialize_param_signature,
    .returns = "Optional[AutodeskFile]",
    .body = [](Call& c) -> py::object {
        Args<autodesk_deserialize_param_signature> a(c);
        py::handle value = a["value"];
        // None stands for no selected file and must leave before the type test, which would
        // otherwise refuse it with a TypeError.
        if (value.is_none()) return py::none();
        // Exactly str: bytes, dicts and str subclasses are not URLs.
        if (!Py_IS_TYPE(value.ptr(), &PyUnicode_Type))
            return fail(PyExc_TypeError, "AutodeskFile requires a string-type URL.");
        // The class is looked up among the module's globals at each call. An exception raised by
        // its constructor propagates, so text that it refuses is reported and doesn't turn into
        // None.
        return call_or_null(c.global("AutodeskFile"_n), {value});
    },
};

}  // namespace

}  // namespace zp::classes
