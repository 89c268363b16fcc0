// buttons.cpp: the button base _ActionButton and the four action buttons built on it.
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// _ActionButton

extern const Fn action_button_init, action_button_generate_entity_type, action_button_generate;

}  // namespace

// The constructor checks and stores the settings, _generate_entity_type turns them into the
// button's dict, and _generate builds on that dict by filling in the evaluated visibility. The
// four buttons below add only a constructor signature and their own _type, a plain class attribute
// that _generate_entity_type reads through the instance.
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

namespace {

// Only interaction has a default: the buttons choose the defaults in their own signatures and pass
// every argument on by position. The order here is therefore the one button_init_body must follow.
constexpr auto action_button_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("method").ann("str"),
    arg("longpoll").ann("bool"),
    arg("visible").ann("VisibleType"),
    arg("always_available").ann("bool"),
    arg("flex").ann("Optional[int]"),
    arg("description").ann("Optional[str]"),
    arg("interaction").ann("Interaction").def(None));

const Fn action_button_init{
    .name = "__init__",
    .params = action_button_init_signature,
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
        Args<action_button_init_signature> a(c);
        py::handle self = a.self(), ui_name = a["ui_name"], visible = a["visible"], flex = a["flex"],
                   description = a["description"];
        // Both checks run before anything is stored, so a refused callback or description leaves
        // the button without attributes. The description is checked only when the callback has
        // passed.
        if (!check_callback_signature(c, visible, ui_name, Shown::str, Shown::str) ||
            !check_description(description, "button", ui_name, Shown::str))
            return {};
        // The base receives just the label, the visibility, the flex and the description;
        // always_available ends here. This call reports failure by a C++ exception, not by a null
        // result, so nothing is tested after it.
        c.super().attr("__init__"_n)(ui_name, visible, flex, description);
        // The three settings that belong to a button are stored here, after the base constructor
        // has run. The interaction is kept as an object and serialised only when the dict is
        // built.
        if (!store_attr(self, "_method"_n, a["method"]) || !store_attr(self, "_longpoll"_n, a["longpoll"]) ||
            !store_attr(self, "_interaction"_n, a["interaction"]))
            return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn action_button_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self(), name = a["name"];
        py::dict d;
        // The same name serves as the name and as the path. The reads through attr below throw
        // when an attribute is missing, so they need no checks of their own.
        d["name"_n.handle()] = name;
        d["parametrization_path"_n.handle()] = name;
        d["ui_name"_n.handle()] = self.attr("_ui_name"_n);
        d["description"_n.handle()] = self.attr("_description"_n);
        d["method"_n.handle()] = self.attr("_method"_n);
        d["longpoll"_n.handle()] = self.attr("_longpoll"_n);
        d["type"_n.handle()] = self.attr("_type"_n);
        // A constant: the value given for always_available is not stored, so it can't show up
        // here.
        d["alwaysAvailable"_n.handle()] = py::bool_(false);
        d["flex"_n.handle()] = self.attr("_flex"_n);
        // Placeholders. _generate overwrites the visibility once the constraint has been
        // evaluated.
        d["visible"_n.handle()] = py::none();
        d["callback_exceptions"_n.handle()] = py::list();
        // The test has three outcomes, as asking an object for its truth value can run Python code
        // and fail: negative for an error, zero for no interaction, positive for one.
        int has_interaction = truthy(self.attr("_interaction"_n));
        if (has_interaction < 0) return {};
        // The key is left out, not set to None, when there is no interaction: the dict then has
        // eleven keys, and twelve with one.
        if (has_interaction) d["interaction"_n.handle()] = self.attr("_interaction"_n).attr("_serialize"_n)();
        return d;
    },
};

// The evaluation runs for every button at every editor request; failures of
// the visibility constraint come back from the handler as a record, not as an
// exception.
const Fn action_button_generate{
    .name = "_generate",
    .params = generate_signature_without_array,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<generate_signature_without_array> a(c);
        py::handle self = a.self(), name = a["name"];
        // Called through the instance, so an override in a subclass takes part. The method above
        // builds a new dict each time, so the visibility written into it below doesn't alter the
        // button.
        py::object entity_spec = call_method_or_null(self, "_generate_entity_type"_n, {name});
        if (!entity_spec) return {};
        py::list callback_exceptions;

        // The handler is the class method of the module's `Field`, looked up now.
        Method handler(c.global("Field"_n), "_handle_visible_constraint"_n);
        if (!handler) return {};
        // May be a plain bool or a constraint; the code here makes no distinction and leaves both
        // to the handler.
        py::object visibility = attr_or_null(self, "_visible"_n);
        if (!visibility) return {};
        py::object outcome = handler.call(
            {visibility, a["params"], a["entity_id"], a["entity_name"], a["workspace_id"]}, &entity_keywords);
        // Null means that the call itself raised. A constraint that failed still gives an outcome
        // and goes on to the next step.
        if (!outcome) return {};
        py::object visible;
        // Splits the outcome: the visibility goes into visible, and the records of failures are
        // gathered in callback_exceptions, to be returned next to the element.
        if (!take_outcome(outcome, visible, callback_exceptions)) return {};

        // Replaces the None that _generate_entity_type left under this key.
        if (!store_item(entity_spec, "visible"_n, visible)) return {};
        // Hands over the finished dict together with the gathered records, so a failing constraint
        // still yields a described button.
        return evaluated_with_records(self, name, entity_spec, callback_exceptions, true);
    },
};

// The four buttons: one constructor, differing only in the default of `longpoll`.

template <const auto& init_signature>
py::object button_init_body(Call& c) {
    // Instantiated with one of the two signatures below, so the default of longpoll is already
    // settled when the arguments are read.
    Args<init_signature> a(c);
    // The eight values go by position in the order of _ActionButton's constructor. Several are
    // keyword-only for users but positional there, so a change of order in the base must be
    // repeated here. A failure leaves as a C++ exception.
    c.super().attr("__init__"_n)(a["ui_name"], a["method"], a["longpoll"], a["visible"], a["always_available"],
                                 a["flex"], a["description"], a["interaction"]);
    return py::none();
}

extern const Fn download_button_init;
// Declared early because the class tables refer to it, while its body stands at the end.
void copy_base_init_doc(Scope& scope);

}  // namespace

// The one button whose longpoll is False by default. The entry that copies the docstring must come
// after the constructor's, because it looks up the __init__ that the class body has already
// defined.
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

namespace {

/// The constructor's parameters, `longpoll` defaulting to `longpoll_default`.
consteval auto button_init_signature(bool longpoll_default) {
    // The label, the method and longpoll may be given by position, the rest must be named. Being
    // consteval, it runs at compile time, so its result can initialise the constexpr variables
    // that button_init_body takes as template arguments.
    return params(arg("self"),
                  arg("ui_name").ann("str"),
                  arg("method").ann("str"),
                  arg("longpoll").ann("bool").def(longpoll_default),
                  kwonly("visible").ann("VisibleType").def(true),
                  kwonly("always_available").ann("bool").def(false),
                  kwonly("flex").ann("int").def(None),
                  kwonly("description").ann("str").def(None),
                  kwonly("interaction").ann("Interaction").def(None));
}

// A named variable is needed because the template takes its signature by reference.
constexpr auto download_button_init_signature = button_init_signature(false);

// It has no docstring here; copy_base_init_doc supplies it while the class is being built.
const Fn download_button_init{
    .name = "__init__",
    .params = download_button_init_signature,
    .body = button_init_body<download_button_init_signature>,
    .uses_super = true,
};

// One constructor serves the next three classes, which differ in their _type and class docstring.
extern const Fn longpoll_button_init;

}  // namespace

// Shares its constructor with the next two classes, so longpoll is True unless the caller says
// otherwise. The _type string sets it apart in the generated dict.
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

// Nothing in the construction or evaluation is particular to this button: apart from its _type, it
// produces the same keys as its siblings.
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

// The overriding of input fields is not done here. The button only names the controller method to
// invoke, and that method returns the new values.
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

namespace {

// With this signature SetParamsButton('Set parameters', method='set_param_a') stores _longpoll as
// True, where a DownloadButton created the same way stores False.
constexpr auto longpoll_button_init_signature = button_init_signature(true);

const Fn longpoll_button_init{
    .name = "__init__",
    .params = longpoll_button_init_signature,
    .body = button_init_body<longpoll_button_init_signature>,
    .uses_super = true,
};

/// `__init__.__doc__ = _ActionButton.__init__.__doc__`: help on a button shows the
/// parameters documented once on the base.
void copy_base_init_doc(Scope& scope) {
    // The base is looked up among the module's globals while a button class is being built, so
    // _ActionButton must have been created before any of the four.
    py::object doc = scope.global("_ActionButton").attr("__init__"_n).attr("__doc__"_n);
    // Taken from the namespace of the class under construction, since the class object doesn't
    // exist yet.
    py::object init = scope.local("__init__");
    // A void function has no null result to return, so the pending Python error is turned into a
    // C++ exception.
    if (!store_attr(init, "__doc__"_n, doc)) throw_current();
}

}  // namespace

}  // namespace zp::classes
