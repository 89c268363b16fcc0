// buttons.cpp: the button base _ActionButton and the four action buttons built on it.
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

const Name n_init("__init__");
const Name n_doc("__doc__");
const Name n_Field("Field");
const Name n_handle_visible_constraint("_handle_visible_constraint");
const Name n_generate_entity_type("_generate_entity_type");
const Name n_ui_name("_ui_name");
const Name n_visible("_visible");
const Name n_description("_description");
const Name n_flex("_flex");
const Name n_method("_method");
const Name n_longpoll("_longpoll");
const Name n_interaction("_interaction");
const Name n_type("_type");
const Name n_serialize("_serialize");

// Keys of the button dict.
const Name k_name("name");
const Name k_path("parametrization_path");
const Name k_ui_name("ui_name");
const Name k_description("description");
const Name k_method("method");
const Name k_longpoll("longpoll");
const Name k_type("type");
const Name k_always_available("alwaysAvailable");
const Name k_flex("flex");
const Name k_visible("visible");
const Name k_callback_exceptions("callback_exceptions");
const Name k_interaction("interaction");

// _ActionButton

const Fn action_button_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            arg("method").ann("str"),
            arg("longpoll").ann("bool"),
            arg("visible").ann("VisibleType"),
            arg("always_available").ann("bool"),
            arg("flex").ann("Optional[int]"),
            arg("description").ann("Optional[str]"),
            arg("interaction").ann("Interaction").def(None),
        },
    .doc = R"doc(:param ui_name: Name which is visible in the user interface.
:param method: Name of the controller method that is invoked when the button is pressed.
:param longpoll: Set this option to True when the invoked process cannot finish within the time-out of a
    regular request; the method then runs as a long-running job.
:param visible: Visibility of the button. Use a constraint when the visibility depends on other fields.
:param always_available: Deprecated: the argument is no longer used.
:param flex: Width of the button, a value between 0 and 100.
:param description: Text shown as tooltip of the button (at most 200 characters).
:param interaction: Interaction with a view that the button enables, such as the selection of features
    in a map view.

    .. versionadded:: 13.2.0)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), ui_name = c[1], visible = c[4], flex = c[6], description = c[7];
        if (!check_callback_signature(c, visible, ui_name, Shown::str, Shown::str) ||
            !check_description(description, "button", ui_name, Shown::str))
            return {};
        c.super().attr(n_init)(ui_name, visible, flex, description);
        if (!store_attr(self, n_method, c[2]) || !store_attr(self, n_longpoll, c[3]) ||
            !store_attr(self, n_interaction, c[8]))
            return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn action_button_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1];
        py::dict d;
        d[k_name.handle()] = name;
        d[k_path.handle()] = name;
        d[k_ui_name.handle()] = self.attr(n_ui_name);
        d[k_description.handle()] = self.attr(n_description);
        d[k_method.handle()] = self.attr(n_method);
        d[k_longpoll.handle()] = self.attr(n_longpoll);
        d[k_type.handle()] = self.attr(n_type);
        d[k_always_available.handle()] = py::bool_(false);
        d[k_flex.handle()] = self.attr(n_flex);
        d[k_visible.handle()] = py::none();
        d[k_callback_exceptions.handle()] = py::list();
        int has_interaction = truthy(self.attr(n_interaction));
        if (has_interaction < 0) return {};
        if (has_interaction) d[k_interaction.handle()] = self.attr(n_interaction).attr(n_serialize)();
        return d;
    },
};

// The evaluation runs for every button at every editor request; failures of
// the visibility constraint come back from the handler as a record, not as an
// exception.
const Fn action_button_generate{
    .name = "_generate",
    .params =
        {
            arg("self"),
            arg("name").ann("str"),
            arg("params").ann("Munch"),
            kwonly("entity_id").ann("int"),
            kwonly("entity_name").ann("str"),
            kwonly("workspace_id").ann("int"),
        },
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1];
        py::object entity_spec = call_method_or_null(self, n_generate_entity_type, {name});
        if (!entity_spec) return {};
        py::list callback_exceptions;

        // The handler is the class method of the module's `Field`, looked up now.
        py::object handler = attr_or_null(c.global(n_Field), n_handle_visible_constraint);
        if (!handler) return {};
        py::object visibility = attr_or_null(self, n_visible);
        if (!visibility) return {};
        py::object outcome = call_or_null(handler, {visibility, c[2], c[3], c[4], c[5]}, &entity_keywords);
        if (!outcome) return {};
        py::object visible;
        if (!take_outcome(outcome, visible, callback_exceptions)) return {};

        if (!store_item(entity_spec, k_visible, visible)) return {};
        return evaluated_with_records(self, name, entity_spec, callback_exceptions, true);
    },
};

// The four buttons: one constructor, differing only in the default of `longpoll`.

py::object button_init_body(Call& c) {
    c.super().attr(n_init)(c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]);
    return py::none();
}

/// The constructor's parameters, `longpoll` defaulting to `longpoll_default`.
std::vector<Param> button_init_params(bool longpoll_default) {
    return {
        arg("self"),
        arg("ui_name").ann("str"),
        arg("method").ann("str"),
        arg("longpoll").ann("bool").def(longpoll_default),
        kwonly("visible").ann("VisibleType").def(true),
        kwonly("always_available").ann("bool").def(false),
        kwonly("flex").ann("int").def(None),
        kwonly("description").ann("str").def(None),
        kwonly("interaction").ann("Interaction").def(None),
    };
}

const Fn download_button_init{
    .name = "__init__",
    .params = button_init_params(false),
    .body = button_init_body,
    .uses_super = true,
};

const Fn longpoll_button_init{
    .name = "__init__",
    .params = button_init_params(true),
    .body = button_init_body,
    .uses_super = true,
};

/// `__init__.__doc__ = _ActionButton.__init__.__doc__`: help on a button shows the
/// parameters documented once on the base.
void copy_base_init_doc(Scope& scope) {
    py::object doc = scope.global("_ActionButton").attr(n_init).attr(n_doc);
    py::object init = scope.local("__init__");
    if (!store_attr(init, n_doc, doc)) throw_current();
}

}  // namespace

const ClassDef private_ActionButton{
    .name = "_ActionButton",
    .bases = {"_Field"},
    .doc = R"doc(Base class of a button that invokes a job when the user presses it.

See the subclasses for examples.)doc",
    .members =
        {
            method(action_button_init),
            method(unimplemented_type, {abstract, as_property}),
            method(action_button_generate_entity_type),
            method(action_button_generate),
        },
};

const ClassDef DownloadButton{
    .name = "DownloadButton",
    .bases = {"_ActionButton"},
    .doc = R"doc(Button that downloads a result to a file.

Example::

    import zelvan as zln

    # in the parametrization
    download_btn = zln.DownloadButton('Download file', method='perform_download', longpoll=True)

    # in the controller
    def perform_download(self, params, **kwargs):
        return zln.DownloadResult(file_content='file content', file_name='result.txt'))doc",
    .members =
        {
            attr("_type", "download-button"),
            method(download_button_init, {decorator(deprecate_always_available<5>)}),
            statement(copy_base_init_doc),
        },
};

const ClassDef ActionButton{
    .name = "ActionButton",
    .bases = {"_ActionButton"},
    .doc = R"doc(Button that performs a (heavy) calculation without returning a result.

Example::

    import zelvan as zln

    # in the parametrization
    analysis_btn = zln.ActionButton('Run analysis', method='perform_analysis', longpoll=True)

    # in the controller
    def perform_analysis(self, params, **kwargs):
        # run the calculation; nothing is returned
        ...)doc",
    .members =
        {
            attr("_type", "analyse-button"),
            method(longpoll_button_init, {decorator(deprecate_always_available<5>)}),
            statement(copy_base_init_doc),
        },
};

const ClassDef OptimizationButton{
    .name = "OptimizationButton",
    .bases = {"_ActionButton"},
    .doc = R"doc(Button that performs an optimisation routine.

Example::

    import zelvan as zln

    # in the parametrization
    optimize_btn = zln.OptimizationButton('Optimise', method='perform_optimization', longpoll=True)

    # in the controller
    def perform_optimization(self, params, **kwargs):
        results = ...  # outcome of the optimisation routine
        return zln.OptimizationResult(results))doc",
    .members =
        {
            attr("_type", "optimise-button"),
            method(longpoll_button_init, {decorator(deprecate_always_available<5>)}),
            statement(copy_base_init_doc),
        },
};

const ClassDef SetParamsButton{
    .name = "SetParamsButton",
    .bases = {"_ActionButton"},
    .doc = R"doc(Button that performs an analysis and overrides current input fields with its outcome.

Example::

    import zelvan as zln

    # in the parametrization
    set_params_btn = zln.SetParamsButton('Set parameters', method='set_param_a', longpoll=True)

    # in the controller
    def set_param_a(self, params, **kwargs):
        # compute the new parameter values
        return zln.SetParamsResult({'param_a': 5}))doc",
    .members =
        {
            attr("_type", "set-params-button"),
            method(longpoll_button_init, {decorator(deprecate_always_available<5>)}),
            statement(copy_base_init_doc),
        },
};

}  // namespace zp::classes
