// hidden_field.cpp: the field that keeps data in the parameter set without showing it (HiddenField).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

const Name n_ui_name_attr("_ui_name");
const Name n_name_attr("_name");
const Name n_type_attr("_type");
const Name n_generate_entity_type("_generate_entity_type");
// Keys of the element dict and of the evaluated element.
const Name k_name("name");
const Name k_path("parametrization_path");
const Name k_type("type");
const Name k_ui_name("ui_name");
const Name k_parametrization("parametrization");
const Name k_callback_exceptions("callback_exceptions");

const Fn init{
    .name = "__init__",
    .params = {arg("self"), arg("ui_name").ann("str"), arg("name").ann("str").def(None)},
    .doc = R"doc(:param ui_name: Name of the field; it is not shown in the editor.
:param name: The position of the parameter in the database can be specified in this argument. The names 'name'
    and 'filename' are reserved and cannot be used.)doc",
    .body = [](Call& c) -> py::object {
        if (!store_attr(c.self(), n_ui_name_attr, c[1]) || !store_attr(c.self(), n_name_attr, c[2])) return {};
        return py::none();
    },
};

const Fn generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), path = c[1];
        // "name": the field's own storage name when it has one, else its path.
        py::object stored_as = storage_name(self, path);
        if (!stored_as) return {};
        py::dict d;
        if (!put(d, k_name, stored_as) ||
            !put(d, k_path, py::reinterpret_borrow<py::object>(path)) || !put(d, k_type, attr_or_null(self, n_type_attr)) ||
            !put(d, k_ui_name, attr_or_null(self, n_ui_name_attr)))
            return {};
        return d;
    },
};

// The parameter values play no part: nothing is evaluated and nothing can fail.
const Fn generate{
    .name = "_generate",
    .params = {arg("self"), arg("name").ann("str"), star("_").ann("Any"), starstar("__").ann("Any")},
    .returns = "dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::dict evaluated;
        if (!put(evaluated, k_parametrization, call_method_or_null(c.self(), n_generate_entity_type, {c[1]})) ||
            !put(evaluated, k_callback_exceptions, py::list()))
            return {};
        return evaluated;
    },
};

}  // namespace

const ClassDef HiddenField{
    .name = "HiddenField",
    .bases = {},
    .doc = R"doc(Keeps data in the parameter set of an entity without showing it in the editor.

The value is stored under the key of the field like that of any other input field; it has no default,
no visibility and no constraints.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        model_id = zln.HiddenField('Model id'))doc",
    .members =
        {
            attr("_type", "hidden"),
            method(init),
            method(generate_entity_type),
            method(generate),
        },
};

}  // namespace zp::classes
