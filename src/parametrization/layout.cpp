// layout.cpp: the layout groups of the editor (_Group, Page, Step, Tab, Section).
//
// A group holds its children as attributes (kept in order by _AttrGroup) and
// names each child by its own path, "." and the attribute name. The editor
// definition validates every group on the way down when the controller's view
// methods are given; the evaluation runs at every editor request, so its path
// reports failures by returning null with the Python error set.
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

const Name n_init("__init__");
const Name n_name("__name__");
const Name n_append("append");
const Name n_signature("signature");
const Name n_evaluate("_evaluate");
const Name n_key("_key");
const Name n_type("_type");
const Name n_title("_title");
const Name n_description("_description");
const Name n_visible("_visible");
const Name n_width("_width");
const Name n_views("_views");
const Name n_previous_label("_previous_label");
const Name n_next_label("_next_label");
const Name n_on_next("_on_next");
const Name n_enabled("_enabled");
const Name n_initially_expanded("_initially_expanded");
const Name n_section_expansion_setting("section_expansion_setting");
const Name n_validate("_validate");
const Name n_generate_entity_type("_generate_entity_type");
const Name n_generate("_generate");
const Name n_handle_visible_constraint("_handle_visible_constraint");
const Name n_handle_step_enabled_constraint("_handle_step_enabled_constraint");
const Name n_get_step_enabled("_get_step_enabled");
const Name n_Field("Field");
const Name n_Page("Page");
const Name n_Step("Step");
const Name n_Tab("Tab");
const Name n_Section("Section");
const Name n_ParamNotFoundError("_ParamNotFoundError");
const Name n_kwargs_marker("**kwargs");
const Name n_local_per_section("local-per-section");
// Keys of the group dicts, the evaluated element and the records.
const Name k_title("title");
const Name k_type("type");
const Name k_name("name");
const Name k_description("description");
const Name k_path("parametrization_path");
const Name k_content("content");
const Name k_visible("visible");
const Name k_views("views");
const Name k_width("width");
const Name k_previous_label("previous_label");
const Name k_next_label("next_label");
const Name k_has_on_next("has_on_next");
const Name k_enabled("enabled");
const Name k_initially_expanded("initially_expanded");
const Name k_callback_exceptions("callback_exceptions");
const Name k_parametrization("parametrization");
const Name k_label("label");
const Name k_message("message");
const Name k_origin_enabled("enabled");

const Keywords definition_keywords{"view_methods", "settings"};
const Keywords validate_keywords{"view_methods"};
const Keywords callback_keywords{"params", "entity_id", "entity_name", "workspace_id"};

constexpr const char* constraint_annotation = "Union[bool, BoolOperator, Lookup, FunctionLookup, Callable]";
constexpr Py_ssize_t max_description_length = 200;
constexpr Py_ssize_t max_label_length = 30;
constexpr long long min_width = 20;
constexpr long long max_width = 80;

// ---------------------------------------------------------------------------
// Helpers

/// `mapping[key] = value`, through the mapping protocol (not only a dict: a group's dict may come from an
/// overridden `_generate_entity_type`); false with the error set when `value` is null (its computation
/// failed) or the store fails.
bool put_item(py::handle dict, const Name& key, const py::object& value) {
    return value && PyObject_SetItem(dict.ptr(), key.ptr(), value.ptr()) == 0;
}

/// The parameters of a group's `_generate`: those of `generate_params()` without `dynamic_array_name`. A
/// function, not a shared vector: the member tables are built during static initialisation.
std::vector<Param> group_generate_params() {
    std::vector<Param> params = generate_params();
    params.pop_back();  // dynamic_array_name, the last of them
    return params;
}

/// `del dict[key]`; false with the error set.
bool drop(py::handle dict, const Name& key) { return PyObject_DelItem(dict.ptr(), key.ptr()) == 0; }

/// f"{name}.{key}": the path of a child of the group at path `name`.
py::object child_path(py::handle name, py::handle key) {
    py::object head = format_or_null(name);
    if (!head) return {};
    py::object tail = format_or_null(key);
    if (!tail) return {};
    return py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%U.%U", head.ptr(), tail.ptr()));
}

/// Visit the children of a group: every entry of `_attrs` whose key does not
/// begin with "_", in store order, as `visit(key, child)`. False with the error
/// set when the walk or a visit fails.
template <class Visit>
bool for_each_child(py::handle group, Visit&& visit) {
    py::object it = children_iterator(group);
    if (!it) return false;
    py::object key, child;
    while (next_child(it, key, child))
        if (!visit(key, child)) return false;
    return !PyErr_Occurred();
}

/// Whether the signature text of `callback` shows the "**kwargs" catch-all:
/// 1, 0, or -1 with the error set (also when `inspect.signature` refuses it).
int takes_kwargs(const Call& c, py::handle callback) {
    py::object signature = call_or_null(c.global(n_signature), {callback});
    if (!signature) return -1;
    auto text = py::reinterpret_steal<py::object>(PyObject_Str(signature.ptr()));
    if (!text) return -1;
    return contains(text, n_kwargs_marker);
}

/// Raise TypeError(prefix + f"{callback.__name__}" + middle + f"{title}" + suffix):
/// the message of a callback whose signature lacks the catch-all.
py::object fail_signature(py::handle callback, const char* prefix, const char* middle, py::handle title,
                          const char* suffix) {
    py::object name = attr_or_null(callback, n_name);
    if (!name) return {};
    py::object callback_name = format_or_null(name);
    if (!callback_name) return {};
    py::object label = format_or_null(title);
    if (!label) return {};
    return fail_with(PyExc_TypeError, py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
                                          "%s%U%s%U%s", prefix, callback_name.ptr(), middle, label.ptr(), suffix)));
}

/// The length check of a text argument: raise ValueError "The '<what>' in
/// <self._type> '<title>' exceeds the maximum number of characters (<n> / <max>)"
/// when `value` is not None and longer than `limit`. False with the error set.
bool check_length(py::handle self, const char* what, py::handle value, py::handle title, Py_ssize_t limit) {
    if (value.is_none()) return true;
    Py_ssize_t size = PyObject_Length(value.ptr());
    if (size < 0) return false;
    if (size <= limit) return true;
    py::object type = attr_or_null(self, n_type);
    if (!type) return false;
    py::object kind = format_or_null(type);
    if (!kind) return false;
    py::object label = format_or_null(title);
    if (!label) return false;
    fail_with(PyExc_ValueError,
              py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
                  "The '%s' in %U '%U' exceeds the maximum number of characters (%zd / %zd)", what, kind.ptr(),
                  label.ptr(), size, limit)));
    return false;
}

/// The callback-exception record of a group itself: {"label": self._title,
/// "parametrization_path": name, "message": record["message"]}.
py::object group_record(py::handle self, py::handle name, py::handle record) {
    py::object label = attr_or_null(self, n_title);
    if (!label) return {};
    py::object message = item_or_null(record, k_message);
    if (!message) return {};
    py::dict entry;
    if (!put_item(entry, k_label, label) || !put_item(entry, k_path, py::reinterpret_borrow<py::object>(name)) ||
        !put_item(entry, k_message, message))
        return {};
    return entry;
}

/// Raise TypeError(prefix + f"{name}.{key}" + "')"): a child that its group refuses.
py::object fail_nesting(const char* prefix, py::handle name, py::handle key) {
    py::object path = child_path(name, key);
    if (!path) return {};
    return fail_with(PyExc_TypeError,
                     py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%s%U')", prefix, path.ptr())));
}

/// One row of a group's nesting rule: children that are instances of the
/// module class `cls` are refused with the message that begins with `prefix`.
struct NestingRule {
    const Name& cls;
    const char* prefix;
};

/// The nesting check of a tab or a section: the direct children in store
/// order, each tested against the rules in their order; the first match raises.
py::object validate_nesting(const Call& c, std::initializer_list<NestingRule> rules) {
    py::handle name = c[1];
    bool ok = for_each_child(c.self(), [&](py::handle key, py::handle child) {
        for (const NestingRule& rule : rules) {
            int refused = is_instance(c, child, rule.cls);
            if (refused < 0) return false;
            if (refused) {
                fail_nesting(rule.prefix, name, key);
                return false;
            }
        }
        return true;
    });
    if (!ok) return {};
    return py::none();
}

/// `super()._generate_entity_type(name, view_methods=view_methods, settings=settings)`.
py::object base_definition(Call& c) {
    py::object method = attr_or_null(c.super(), n_generate_entity_type);
    if (!method) return {};
    return call_or_null(method, {c[1], c[2], c[3]}, &definition_keywords);
}

/// The constructor of a tab or section: `super().__init__(title, description, visible)`.
py::object init_group(Call& c, py::handle title, py::handle description, py::handle visible) {
    py::object init = attr_or_null(c.super(), n_init);
    if (!init || !call_or_null(init, {title, description, visible})) return {};
    return py::none();
}

// ---------------------------------------------------------------------------
// _Group

const Fn group_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("title").ann("str"),
            arg("description").ann("str").def(None),
            arg("visible").ann(constraint_annotation).def(true),
        },
    .doc = R"doc(:param title: Title of the group, shown in the editor.
:param description: Explanation of the group, shown as a tooltip; at most 200 characters.
:param visible: Visibility of the group: a bool, or a constraint or callback when it depends on other
    fields. A callback receives its arguments as keywords and must accept ``**kwargs``.)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), title = c[1], description = c[2], visible = c[3];
        py::object init = attr_or_null(c.super(), n_init);
        if (!init || !call_or_null(init, {})) return {};
        if (!check_length(self, "description", description, title, max_description_length)) return {};
        if (!check_callback_signature(c, visible, title, Shown::format, Shown::format)) return {};
        if (!store_attr(self, n_title, title) || !store_attr(self, n_description, description) ||
            !store_attr(self, n_visible, visible))
            return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn group_validate{
    .name = "_validate",
    .params = {arg("self"), arg("name").ann("str"), kwonly("view_methods").ann("OrderedDict")},
    .returns = "None",
    .doc = nullptr,
    .body = raises_not_implemented,
};

const Fn group_generate_entity_type{
    .name = "_generate_entity_type",
    .params =
        {
            arg("self"),
            arg("name").ann("str"),
            kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
            kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None),
        },
    .returns = "dict",
    .doc = R"doc(Returns the group with its children, as needed to set up the entity type.

:param name: path of the group: its attribute name, preceded by the path of the group that holds it.
:param view_methods: the controller's view methods; when given, every group checks its nesting and views.
:param settings: settings of the entity type, which a section may adjust.)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1], view_methods = c[2], settings = c[3];
        if (!view_methods.is_none() &&
            !call_method_or_null(self, n_validate, {name, view_methods}, &validate_keywords))
            return {};

        py::list content;
        bool ok = for_each_child(self, [&](py::handle key, py::handle child) {
            py::object path = child_path(name, key);
            if (!path) return false;
            py::object entity = call_method_or_null(child, n_generate_entity_type, {path, view_methods, settings},
                                                    &definition_keywords);
            return entity && PyList_Append(content.ptr(), entity.ptr()) == 0;
        });
        if (!ok) return {};

        py::dict d;
        py::object path = py::reinterpret_borrow<py::object>(name);
        if (!put_item(d, k_title, attr_or_null(self, n_title)) || !put_item(d, k_type, attr_or_null(self, n_type)) ||
            !put_item(d, k_name, path) || !put_item(d, k_description, attr_or_null(self, n_description)) ||
            !put_item(d, k_path, path) || !put_item(d, k_content, content) || !put_item(d, k_visible, py::none()))
            return {};
        return d;
    },
};

// The children are evaluated first and always, also when the group itself
// turns out to be invisible; their records come before the group's own.
const Fn group_generate{
    .name = "_generate",
    .params = group_generate_params(),
    .returns = "dict[str, Union[dict, list]]",
    .doc = R"doc(Returns the group with its children, evaluated against the current parameters.

:param name: path of the group.
:param params: the current parameters.)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1], params = c[2];
        py::handle entity_id = c[3], entity_name = c[4], workspace_id = c[5];

        py::list content, records;
        bool ok = for_each_child(self, [&](py::handle key, py::handle child) {
            py::object path = child_path(name, key);
            if (!path) return false;
            py::object evaluated =
                call_method_or_null(child, n_generate, {path, params, entity_id, entity_name, workspace_id},
                                    &entity_keywords);
            if (!evaluated) return false;
            py::object element = item_or_null(evaluated, k_parametrization);
            if (!element || PyList_Append(content.ptr(), element.ptr()) < 0) return false;
            py::object reported = item_or_null(evaluated, k_callback_exceptions);
            if (!reported) return false;
            auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(reported.ptr()));
            if (!it) return false;
            while (PyObject* record = PyIter_Next(it.ptr())) {
                int appended = PyList_Append(records.ptr(), record);
                Py_DECREF(record);
                if (appended < 0) return false;
            }
            return !PyErr_Occurred();
        });
        if (!ok) return {};

        py::object group = call_method_or_null(self, n_generate_entity_type, {name});
        if (!group || !put_item(group, k_content, content)) return {};

        py::object handler = attr_or_null(c.global(n_Field), n_handle_visible_constraint);
        if (!handler) return {};
        py::object constraint = attr_or_null(self, n_visible);
        if (!constraint) return {};
        py::object outcome =
            call_or_null(handler, {constraint, params, entity_id, entity_name, workspace_id}, &entity_keywords);
        if (!outcome) return {};
        py::object visible, record;
        if (!unpack_pair(outcome, visible, record)) return {};
        int failed = PyObject_IsTrue(record.ptr());
        if (failed < 0) return {};

        py::list own;
        if (failed && PyList_Append(own.ptr(), record.ptr()) < 0) return {};
        if (!put_item(group, k_callback_exceptions, own) || !put_item(group, k_visible, visible)) return {};
        if (failed) {
            py::object entry = group_record(self, name, record);
            if (!entry || PyList_Append(records.ptr(), entry.ptr()) < 0) return {};
        }
        return evaluated_element(group, records);
    },
};

// ---------------------------------------------------------------------------
// Page

const Fn page_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("title").ann("str"),
            kwonly("views").ann("Union[str, Sequence[str]]").def(None),
            kwonly("description").ann("str").def(None),
            kwonly("visible").ann(constraint_annotation).def(true),
            kwonly("width").ann("int").def(None),
        },
    .doc = R"doc(:param title: Title of the page, shown in the editor.
:param views: Name of the view method, or list of names, whose views are shown beside this page. Each
    must be a view method of the controller.
:param description: Explanation of the page, shown as a tooltip; at most 200 characters.
:param visible: Visibility of the page: a bool, or a constraint or callback when it depends on other
    fields. A callback receives its arguments as keywords and must accept ``**kwargs``.
:param width: Share of the width of the editor, in percent, that the input side takes while the page is
    active: an int from 20 to 80. It takes precedence over the width of the parametrization.)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), title = c[1], views = c[2], description = c[3], visible = c[4], width = c[5];
        py::object init = attr_or_null(c.super(), n_init);
        if (!init || !call_or_null(init, {title, description, visible})) return {};

        if (!width.is_none()) {
            if (!PyLong_CheckExact(width.ptr()))
                return fail(PyExc_TypeError, "Page/Step input argument 'width' should be of type 'int'.");
            int overflow = 0;
            long long value = PyLong_AsLongLongAndOverflow(width.ptr(), &overflow);
            if (value == -1 && PyErr_Occurred()) return {};
            if (overflow != 0 || value < min_width || value > max_width)
                return fail_with(PyExc_ValueError,
                                 py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
                                     "Page/Step input argument 'width' should be between %lld and %lld.", min_width,
                                     max_width)));
        }
        if (!store_attr(self, n_width, width)) return {};

        py::object listed;
        if (views.is_none()) {
            listed = py::list();
        } else if (PyUnicode_CheckExact(views.ptr())) {
            listed = py::list();
            if (PyList_Append(listed.ptr(), views.ptr()) < 0) return {};
        } else {
            auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(views.ptr()));
            if (!it) {
                if (!error_matches(PyExc_TypeError)) return {};
                PyObject* refused = take_error();
                py::object message =
                    quoting("Page/Step input 'views' should be of type 'str' or 'Sequence[str]', got ",
                            reinterpret_cast<PyObject*>(Py_TYPE(views.ptr())), "");
                if (!message) {
                    Py_XDECREF(refused);
                    return {};
                }
                restore_error(refused);
                return fail_from_none(PyExc_TypeError, message);
            }
            listed = py::reinterpret_steal<py::object>(PySequence_List(it.ptr()));
            if (!listed) return {};
        }
        if (!store_attr(self, n_views, listed)) return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn page_validate{
    .name = "_validate",
    .params = {arg("self"), arg("name").ann("str"), kwonly("view_methods").ann("OrderedDict")},
    .returns = "None",
    .doc = R"doc(Checks that every view of the page is a view method of the controller and that the page holds no
other page or step.

:param name: path of the page.
:param view_methods: the controller's view methods, by name.)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1], view_methods = c[2];
        py::object class_name = attr_or_null(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())), n_name);
        if (!class_name) return {};
        py::object owner = format_or_null(class_name);
        if (!owner) return {};

        py::object views = attr_or_null(self, n_views);
        if (!views) return {};
        auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(views.ptr()));
        if (!it) return {};
        while (PyObject* entry = PyIter_Next(it.ptr())) {
            auto view = py::reinterpret_steal<py::object>(entry);
            int found = contains(view_methods, view);
            if (found < 0) return {};
            if (!found)
                return fail_with(PyExc_ValueError,
                                 py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
                                     "View method %R is defined in %U %R, but could not be found in controller.",
                                     view.ptr(), owner.ptr(), name.ptr())));
        }
        if (PyErr_Occurred()) return {};

        bool ok = for_each_child(self, [&](py::handle key, py::handle child) {
            int refused = is_instance(c, child, n_Page);
            if (refused < 0) return false;
            if (refused) {
                py::object path = child_path(name, key);
                if (!path) return false;
                fail_with(PyExc_TypeError, py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
                                               "Not allowed to add a Page/Step as attribute of %U ('%U')",
                                               owner.ptr(), path.ptr())));
                return false;
            }
            return true;
        });
        if (!ok) return {};
        return py::none();
    },
};

const Fn page_generate_entity_type{
    .name = "_generate_entity_type",
    .params =
        {
            arg("self"),
            arg("name").ann("str"),
            kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
            kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None),
        },
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::object d = base_definition(c);
        if (!d || !put_item(d, k_views, attr_or_null(self, n_views)) ||
            !put_item(d, k_width, attr_or_null(self, n_width)))
            return {};
        return d;
    },
    .uses_super = true,
};

// ---------------------------------------------------------------------------
// Step

const Keywords page_init_keywords{"views", "description", "width"};

const Fn step_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("title").ann("str"),
            kwonly("views").ann("Union[str, Sequence[str]]").def(None),
            kwonly("description").ann("str").def(None),
            kwonly("enabled").ann(constraint_annotation).def(true),
            kwonly("previous_label").ann("str").def(None),
            kwonly("next_label").ann("str").def(None),
            kwonly("on_next").ann("Callable").def(None),
            kwonly("width").ann("int").def(None),
        },
    .doc = R"doc(:param title: Title of the step, shown in the editor.
:param views: Name of the view method, or list of names, whose views are shown beside this step. Each
    must be a view method of the controller.
:param description: Explanation of the step, shown as a tooltip; at most 200 characters.
:param enabled: Whether the user can go to this step: a bool, or a constraint or callback when it depends
    on other fields. A callback receives its arguments as keywords and must accept ``**kwargs``.
:param previous_label: Text on the button to the previous step; at most 30 characters. Not shown on the
    first step.
:param next_label: Text on the button to the next step; at most 30 characters. Not shown on the last step.
:param on_next: Function that is called when the user goes to the next step, for instance to check the
    input of this step and raise a :class:`~zelvan.errors.UserError` when it is not valid. It receives
    its arguments as keywords and must accept ``**kwargs``.
:param width: Share of the width of the editor, in percent, that the input side takes while the step is
    active: an int from 20 to 80.)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), title = c[1], enabled = c[4], previous_label = c[5], next_label = c[6],
                   on_next = c[7];
        py::object init = attr_or_null(c.super(), n_init);
        if (!init || !call_or_null(init, {title, c[2], c[3], c[8]}, &page_init_keywords)) return {};

        if (!check_length(self, "previous_label", previous_label, title, max_label_length) ||
            !check_length(self, "next_label", next_label, title, max_label_length))
            return {};

        int has_on_next = PyObject_IsTrue(on_next.ptr());
        if (has_on_next < 0) return {};
        if (has_on_next) {
            int accepted = takes_kwargs(c, on_next);
            if (accepted < 0) return {};
            if (!accepted)
                return fail_signature(on_next, "Signature of `on_next` callback '", "' in Step '", title,
                                      "' should be of format func(..., **kwargs)");
        }
        if (PyCallable_Check(enabled.ptr())) {
            int accepted = takes_kwargs(c, enabled);
            if (accepted < 0) return {};
            if (!accepted)
                return fail_signature(enabled, "Signature of `enabled` callback '", "' in Step '", title,
                                      "' should be of format func(..., **kwargs)");
        }
        if (!store_attr(self, n_previous_label, previous_label) || !store_attr(self, n_next_label, next_label) ||
            !store_attr(self, n_on_next, on_next) || !store_attr(self, n_enabled, enabled))
            return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn step_generate_entity_type{
    .name = "_generate_entity_type",
    .params =
        {
            arg("self"),
            arg("name").ann("str"),
            kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
            kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None),
        },
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::object d = base_definition(c);
        if (!d) return {};
        py::object on_next = attr_or_null(self, n_on_next);
        if (!on_next) return {};
        if (!put_item(d, k_previous_label, attr_or_null(self, n_previous_label)) ||
            !put_item(d, k_next_label, attr_or_null(self, n_next_label)) ||
            !put_item(d, k_has_on_next, py::bool_(PyCallable_Check(on_next.ptr()) != 0)) ||
            !put_item(d, k_enabled, py::none()) || !drop(d, k_visible))
            return {};
        return d;
    },
    .uses_super = true,
};

const Fn step_generate{
    .name = "_generate",
    .params = group_generate_params(),
    .returns = "dict[str, Union[dict, list]]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1], params = c[2];
        py::handle entity_id = c[3], entity_name = c[4], workspace_id = c[5];
        py::object base = attr_or_null(c.super(), n_generate);
        if (!base) return {};
        py::object result = call_or_null(base, {name, params, entity_id, entity_name, workspace_id}, &entity_keywords);
        if (!result) return {};
        py::object step = item_or_null(result, k_parametrization);
        if (!step || !drop(step, k_visible) || !drop(step, k_callback_exceptions)) return {};

        // The handler of Step itself, whatever the class of the step.
        py::object handler = attr_or_null(c.global(n_Step), n_handle_step_enabled_constraint);
        if (!handler) return {};
        py::object constraint = attr_or_null(self, n_enabled);
        if (!constraint) return {};
        py::object outcome =
            call_or_null(handler, {constraint, params, entity_id, entity_name, workspace_id}, &entity_keywords);
        if (!outcome) return {};
        py::object enabled, record;
        if (!unpack_pair(outcome, enabled, record) || !put_item(step, k_enabled, enabled)) return {};

        int failed = PyObject_IsTrue(record.ptr());
        if (failed < 0) return {};
        if (failed) {
            py::object entry = group_record(self, name, record);
            if (!entry) return {};
            py::object reported = item_or_null(result, k_callback_exceptions);
            if (!reported || !call_method_or_null(reported, n_append, {entry})) return {};
        }
        return result;
    },
    .uses_super = true,
};

const Fn step_handle_enabled_constraint{
    .name = "_handle_step_enabled_constraint",
    .params =
        {
            arg("cls"),
            arg("constraint").ann(constraint_annotation),
            arg("params").ann("Munch"),
            kwonly("entity_id").ann("int"),
            kwonly("entity_name").ann("str"),
            kwonly("workspace_id").ann("int"),
        },
    .returns = "tuple[Optional[bool], Optional[dict]]",
    .doc = R"doc(Evaluates whether a step is enabled without letting a failing constraint or callback escape.

:returns: a tuple of the state (a bool, or None when the evaluation failed) and the evaluator record, or
    None when the evaluation succeeded. The record is a dict::

        {"origin": "enabled", "message": <text of a UserError, else None>}
)doc",
    .body = [](Call& c) -> py::object {
        py::object enabled =
            call_method_or_null(c.self(), n_get_step_enabled, {c[1], c[2], c[3], c[4], c[5]}, &entity_keywords);
        if (enabled) return py::make_tuple(enabled, py::none());
        if (!error_matches(PyExc_Exception)) return {};
        auto exc = py::reinterpret_steal<py::object>(take_error());
        py::object record = evaluator_record(c, k_origin_enabled, exc);
        if (!record) return {};
        return py::make_tuple(py::none(), record);
    },
};

const Fn step_get_enabled{
    .name = "_get_step_enabled",
    .params =
        {
            arg("operand").ann(constraint_annotation),
            arg("params").ann("Munch"),
            kwonly("entity_id").ann("int"),
            kwonly("entity_name").ann("str"),
            kwonly("workspace_id").ann("int"),
        },
    .returns = "bool",
    .doc = R"doc(Evaluates the enabled constraint of a step and makes sure the result is a bool.

Exceptions such as TypeError and _ParamNotFoundError, raised by a constraint that is used the wrong way, are
caught here: the step is then enabled, with a warning.)doc",
    .body = [](Call& c) -> py::object {
        static constexpr const char* not_a_bool =
            "' that is used to set step enabled property does not evaluate to a boolean, please check your logic. "
            "Step will be enabled.";
        py::handle operand = c[0], params = c[1];
        if (PyBool_Check(operand.ptr())) return py::reinterpret_borrow<py::object>(operand);

        py::object value =
            PyCallable_Check(operand.ptr())
                ? call_or_null(operand, {params, c[2], c[3], c[4]}, &callback_keywords)
                : call_method_or_null(operand, n_evaluate, {params});
        if (!value) {
            auto exc = py::reinterpret_steal<py::object>(take_error());
            py::object message;
            if (PyErr_GivenExceptionMatches(exc.ptr(), PyExc_TypeError)) {
                Handling handling(exc);
                message = quoting("Operand '", operand, not_a_bool);
                if (!message || !warn_or_fail(c, message)) return {};
            } else if (PyErr_GivenExceptionMatches(exc.ptr(), c.global(n_ParamNotFoundError).ptr())) {
                Handling handling(exc);
                py::object key = attr_or_null(exc, n_key);
                if (!key) return {};
                message = quoting("Operand 'Lookup(", key,
                                  ")' that is used to set set step enabled property points to a target which cannot "
                                  "be found in the parametrization, please check your logic. Step will be enabled.");
                if (!message || !warn_or_fail(c, message)) return {};
            } else {
                restore_error(exc.release().ptr());
                return {};
            }
            return py::bool_(true);
        }
        if (!Py_IS_TYPE(value.ptr(), &PyBool_Type)) {
            py::object message = quoting("Operand '", operand, not_a_bool);
            if (!message || !warn_or_fail(c, message)) return {};
            return py::bool_(true);
        }
        return value;
    },
};

// ---------------------------------------------------------------------------
// Tab and Section

const Fn tab_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("title").ann("str"),
            kwonly("description").ann("str").def(None),
            kwonly("visible").ann(constraint_annotation).def(true),
        },
    .doc = R"doc(Tab of the editor. A tab may hold sections and any other element, but no page, step or other tab.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        tab_1 = zln.Tab('Geometry')
        tab_1.section_1 = zln.Section('Dimensions')
        tab_1.section_1.length = zln.NumberField('Length')

:param title: Title of the tab, shown in the editor.
:param description: Explanation of the tab, shown as a tooltip; at most 200 characters.
:param visible: Visibility of the tab: a bool, or a constraint or callback when it depends on other
    fields. A callback receives its arguments as keywords and must accept ``**kwargs``.)doc",
    .body = [](Call& c) -> py::object { return init_group(c, c[1], c[2], c[3]); },
    .uses_super = true,
};

const Fn tab_validate{
    .name = "_validate",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "None",
    .doc = R"doc(Checks that the tab holds no page, step or other tab.

:param name: path of the tab.)doc",
    .body = [](Call& c) -> py::object {
        return validate_nesting(c, {
                                       {n_Page, "Not allowed to add a Page/Step as attribute of a Tab ('"},
                                       {n_Tab, "Not allowed to add a Tab as attribute of a Tab ('"},
                                   });
    },
};

const Fn section_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("title").ann("str"),
            kwonly("description").ann("str").def(None),
            kwonly("initially_expanded").ann("Optional[bool]").def(None),
            kwonly("visible").ann(constraint_annotation).def(true),
        },
    .doc = R"doc(Section of the editor: a block of inputs that can be collapsed. A section may hold any element but
no other group.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        section_1 = zln.Section('Dimensions', initially_expanded=False)
        section_1.length = zln.NumberField('Length')

:param title: Title of the section, shown in the editor.
:param description: Explanation of the section, shown as a tooltip; at most 200 characters.
:param initially_expanded: Whether the section is expanded when the editor opens. None leaves the choice to
    the editor.
:param visible: Visibility of the section: a bool, or a constraint or callback when it depends on other
    fields. A callback receives its arguments as keywords and must accept ``**kwargs``.)doc",
    .body = [](Call& c) -> py::object {
        if (!init_group(c, c[1], c[2], c[4])) return {};
        if (!store_attr(c.self(), n_initially_expanded, c[3])) return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn section_validate{
    .name = "_validate",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "None",
    .doc = R"doc(Checks that the section holds no group.

:param name: path of the section.)doc",
    .body = [](Call& c) -> py::object {
        return validate_nesting(c, {
                                       {n_Page, "Not allowed to add a Page/Step as attribute of a Section ('"},
                                       {n_Tab, "Not allowed to add a Tab as attribute of a Section ('"},
                                       {n_Section, "Not allowed to add a Section as attribute of a Section ('"},
                                   });
    },
};

const Fn section_generate_entity_type{
    .name = "_generate_entity_type",
    .params =
        {
            arg("self"),
            arg("name").ann("str"),
            kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
            kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None),
        },
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), settings = c[3];
        py::object d = base_definition(c);
        if (!d) return {};
        py::object expanded = attr_or_null(self, n_initially_expanded);
        if (!expanded || !put_item(d, k_initially_expanded, expanded)) return {};
        int has_settings = PyObject_IsTrue(settings.ptr());
        if (has_settings < 0) return {};
        if (has_settings && !expanded.is_none() &&
            !store_attr(settings, n_section_expansion_setting, n_local_per_section.handle()))
            return {};
        return d;
    },
    .uses_super = true,
};

}  // namespace

const ClassDef private_Group{
    .name = "_Group",
    .bases = {"_AttrGroup"},
    .doc = nullptr,
    .members =
        {
            method(group_init),
            method(unimplemented_type, {abstract, as_property}),
            method(group_validate, {abstract}),
            method(group_generate_entity_type),
            method(group_generate),
        },
};

const ClassDef Page{
    .name = "Page",
    .bases = {"_Group"},
    .doc = R"doc(Page of the editor: a set of inputs together with the views that are shown beside them while the
page is active. A page may hold tabs, sections and any other element, but no other page or step.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        page_1 = zln.Page('Geometry', views=['get_geometry_view'])
        page_1.length = zln.NumberField('Length')

        page_2 = zln.Page('Results', views=['get_results_view'], width=50)
        page_2.section_1 = zln.Section('Analysis')
        page_2.section_1.run = zln.ActionButton('Run analysis', method='run_analysis'))doc",
    .members =
        {
            attr("_type", "page"),
            method(page_init),
            method(page_validate),
            method(page_generate_entity_type),
        },
};

const ClassDef Step{
    .name = "Step",
    .bases = {"Page"},
    .doc = R"doc(Step of the editor: a page that is shown in a fixed order and browsed with a previous and a next
button. A step may hold tabs, sections and any other element, but no page or other step.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        step_1 = zln.Step('Input', views=['get_geometry_view'], next_label='To the analysis')
        step_1.length = zln.NumberField('Length')

        step_2 = zln.Step('Analysis', previous_label='Back to the input',
                          enabled=zln.IsNotNone(zln.Lookup('step_1.length')))
        step_2.run = zln.ActionButton('Run analysis', method='run_analysis'))doc",
    .members =
        {
            attr("_type", "step"),
            method(step_init),
            method(step_generate_entity_type),
            method(step_generate),
            method(step_handle_enabled_constraint, {as_classmethod}),
            method(step_get_enabled, {as_static}),
        },
};

const ClassDef Tab{
    .name = "Tab",
    .bases = {"_Group"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "tab"),
            method(tab_init),
            method(tab_validate),
        },
};

const ClassDef Section{
    .name = "Section",
    .bases = {"_Group"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "section"),
            method(section_init),
            method(section_validate),
            method(section_generate_entity_type),
        },
};

}  // namespace zp::classes
