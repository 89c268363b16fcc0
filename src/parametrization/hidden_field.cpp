// hidden_field.cpp: the field that keeps data in the parameter set without showing it (HiddenField).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// `extern` is needed because the class table below refers to these constants before they are
// defined; without it, each line would be a definition lacking its initialiser.
extern const Fn init, generate_entity_type, hidden_generate;

}  // namespace

// Has no base class, so nothing comes from `Field`: the type tag, the constructor and both
// generators are all supplied here. The constructor sets `_ui_name` and `_name`, which the
// generators rely on later.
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
            method(hidden_generate),
        },
};

namespace {

// `name` may be given positionally here, whereas the geometry fields take it by keyword only.
constexpr auto init_signature = params(arg("self"), arg("ui_name").ann("str"), arg("name").ann("str").def(None));

const Fn init{
    .name = "__init__",
    .params = init_signature,
    .doc = R"doc(:param ui_name: Name of the field; it is not shown in the editor.
:param name: The position of the parameter in the database can be specified in this argument. The names 'name'
    and 'filename' are reserved and cannot be used.)doc",
    .body = [](Call& c) -> py::object {
        Args<init_signature> a(c);
        // `_name` is stored even when None; the choice between it and the path is left to
        // `storage_name` at generation time.
        if (!store_attr(a.self(), "_ui_name"_n, a["ui_name"]) || !store_attr(a.self(), "_name"_n, a["name"]))
            return {};
        return py::none();
    },
};

const Fn generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self(), path = a["name"];
        // "name": the field's own storage name when it has one, else its path.
        py::object stored_as = storage_name(self, path);
        // A failed lookup ends the method before any dict is built.
        if (!stored_as) return {};
        py::dict d;
        // Just four keys, without the default, visibility or flex entries that the geometry fields
        // write.
        if (!put(d, "name"_n, stored_as) ||
            !put(d, "parametrization_path"_n, py::reinterpret_borrow<py::object>(path)) ||
            !put(d, "type"_n, attr_or_null(self, "_type"_n)) || !put(d, "ui_name"_n, attr_or_null(self, "_ui_name"_n)))
            return {};
        return d;
    },
};

// Further positional and keyword arguments are accepted and dropped, so a caller can pass the same
// arguments as to other fields.
constexpr auto hidden_generate_signature = params(
    arg("self"),
    arg("name").ann("str"),
    star("_").ann("Any"),
    starstar("__").ann("Any"));

// The parameter values play no part: nothing is evaluated and nothing can fail.
const Fn hidden_generate{
    .name = "_generate",
    .params = hidden_generate_signature,
    .returns = "dict[str, Any]",
    .body = [](Call& c) -> py::object {
        Args<hidden_generate_signature> a(c);
        py::dict evaluated;
        // Calls through the instance, so a subclass that overrides `_generate_entity_type` is
        // respected. For the class docstring's example at path `model_id`, `parametrization` holds
        // name and path `model_id`, type `hidden` and ui_name `Model id`, beside an empty
        // `callback_exceptions` list.
        if (!put(evaluated, "parametrization"_n,
                 call_method_or_null(a.self(), "_generate_entity_type"_n, {a["name"]})) ||
            !put(evaluated, "callback_exceptions"_n, py::list()))
            return {};
        return evaluated;
    },
};

}  // namespace

}  // namespace zp::classes
