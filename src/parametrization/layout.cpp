// layout.cpp: the layout groups of the editor (_Group, Page, Step, Tab, Section).
//
// A group holds its children as attributes (kept in order by _AttrGroup) and
// names each child by its own path, "." and the attribute name. The editor
// definition validates every group on the way down when the controller's view
// methods are given; the evaluation runs at every editor request, so its path
// reports failures by returning null with the Python error set.
#include "classes.h"
#include "evaluation.h"

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace zp::classes {

using namespace zk;

namespace {

// Annotation text for the signatures below. It checks nothing: the constructors inspect the
// signature of a callback, and other values are judged when they are evaluated.
constexpr const char* constraint_annotation = "Union[bool, BoolOperator, Lookup, FunctionLookup, Callable]";
// The limits are inclusive: a description of 200 characters passes and one of 201 is refused by
// `check_length`.
constexpr Py_ssize_t max_description_length = 200;
constexpr Py_ssize_t max_label_length = 30;
// Both bounds are allowed values. The width test and its error message read the same two
// constants, so a change here keeps them in agreement.
constexpr long long min_width = 20;
constexpr long long max_width = 80;

// ---------------------------------------------------------------------------
// Helpers

/// `mapping[key] = value`, through the mapping protocol (not only a dict: a group's dict may come from an
/// overridden `_generate_entity_type`); false with the error set when `value` is null (its computation
/// failed) or the store fails.
bool put_item(py::handle dict, const Name& key, const py::object& value) {
    // The null test comes first so that a lookup can be written directly as the argument. In a
    // chain of `||`, a failed lookup then stops the chain with its error still set, before more
    // Python code runs.
    return value && PyObject_SetItem(dict.ptr(), key.ptr(), value.ptr()) == 0;
}

/// `del dict[key]`; false with the error set.
bool drop(py::handle dict, const Name& key) { return PyObject_DelItem(dict.ptr(), key.ptr()) == 0; }

/// The paths of children built while a group is evaluated, kept until the outermost evaluation returns.
///
/// Evaluating a group asks for its own definition again, and that walks the whole subtree below it once more,
/// so a node at depth d has its path asked for d times. Text is immutable and both parts are held, so a path
/// built once from the same two exact str objects stands for every later f"{name}.{key}" of them; without it
/// each of those repeats would copy the whole path again.
class PathMemo {
public:
    /// One evaluation running; the memo empties when the last one returns.
    struct Scope {
        // Scopes nest with the groups. A page that evaluates a section takes the depth from 0 to 1
        // to 2 and back, and the memo empties when it reaches 0 again, also when an evaluation
        // ends in an error.
        Scope() { ++memo().depth_; }
        ~Scope() {
            if (--memo().depth_ == 0) memo().clear();
        }
        // A copy would lower the depth in its destructor without having raised it, and so empty
        // the memo while an evaluation is still running.
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // One memo serves every group, since the evaluations of nested groups have to share their
    // paths for the memo to be of use.
    static PathMemo& memo() {
        static auto* the_memo = new PathMemo();  // never destroyed: it may hold objects past finalization
        return *the_memo;
    }

    /// The kept path of `key` below `name`, or null (no error set) when there is none or nothing is kept.
    PyObject* find(PyObject* name, PyObject* key) const {
        // Outside an evaluation nothing may be served or kept, because no Scope would come along
        // to release it. A definition that is requested directly therefore builds its paths anew.
        if (depth_ == 0 || !fast_paths_on()) return nullptr;
        // The lookup goes by the addresses of the two strings, not by their text. Equal text in
        // another object simply misses. The result is borrowed, so the caller takes its own
        // reference.
        auto found = paths_.find({name, key});
        return found == paths_.end() ? nullptr : found->second;
    }

    /// Keep `path` as the path of `key` below `name` (both exact str) while an evaluation runs.
    void keep(PyObject* name, PyObject* key, PyObject* path) {
        if (depth_ == 0 || !fast_paths_on()) return;
        // An existing entry stays as it is and takes no further references, which keeps the count
        // at one reference per entry for `clear` to give back.
        auto [slot, added] = paths_.try_emplace({name, key}, path);
        if (!added) return;
        // The references on name and key are what make addresses usable as map keys: while an
        // entry exists, neither string can be freed and its address given to a different one.
        Py_INCREF(name);
        Py_INCREF(key);
        Py_INCREF(path);
    }

private:
    // The standard library has no hash for a pair. The two halves are mixed differently, so that
    // (a, b) and (b, a) do not systematically collide.
    struct PairHash {
        std::size_t operator()(const std::pair<PyObject*, PyObject*>& p) const noexcept {
            auto a = reinterpret_cast<std::uintptr_t>(p.first), b = reinterpret_cast<std::uintptr_t>(p.second);
            return static_cast<std::size_t>(a * 0x9E3779B97F4A7C15ull ^ (b + (a << 6) + (a >> 2)));
        }
    };

    /// Drops every kept path; only exact str objects go, so no code runs.
    void clear() {
        // The entries are moved out first, so the memo is already empty and usable while the
        // references are given back.
        auto kept = std::move(paths_);
        paths_.clear();
        for (auto& [parts, path] : kept) {
            Py_DECREF(parts.first);
            Py_DECREF(parts.second);
            Py_DECREF(path);
        }
    }

    // Keys and values are raw pointers, but the map owns one reference to each of them: taken in
    // `keep`, returned in `clear`.
    std::unordered_map<std::pair<PyObject*, PyObject*>, PyObject*, PairHash> paths_;
    int depth_ = 0;
};

/// f"{name}.{key}": the path of a child of the group at path `name`.
py::object child_path(py::handle name, py::handle key) {
    // A str subclass may define its own `__format__`, so the result for it cannot be predicted
    // from the object. Such names take the slower way below, which formats both parts first.
    bool exact = PyUnicode_CheckExact(name.ptr()) && PyUnicode_CheckExact(key.ptr());
    if (exact) {
        // The kept path is borrowed from the memo, and a new reference is needed because the memo
        // may be emptied while the caller still holds the path.
        if (PyObject* kept = PathMemo::memo().find(name.ptr(), key.ptr())) return py::reinterpret_borrow<py::object>(kept);
        // For example "page_1" and "section_1" give "page_1.section_1", which in turn becomes the
        // name under which the section builds the paths of its own children.
        auto path = py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%U.%U", name.ptr(), key.ptr()));
        if (path) PathMemo::memo().keep(name.ptr(), key.ptr(), path.ptr());
        return path;
    }
    // The parts are formatted in the order of the f-string, name before key, so a failing name is
    // the error that is reported.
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
    // `next_child` stops the loop both at the end and on a failure. Only the error state tells the
    // two apart, which is why it is checked after the loop.
    while (next_child(it, key, child))
        if (!visit(key, child)) return false;
    return !PyErr_Occurred();
}

/// Whether the signature text of `callback` shows the "**kwargs" catch-all:
/// 1, 0, or -1 with the error set (also when `inspect.signature` refuses it).
int takes_kwargs(const Call& c, py::handle callback) {
    // `signature` is looked up in the module globals and called on the callback, so the callback
    // itself does not run.
    py::object signature = call_or_null(c.global("signature"_n), {callback});
    if (!signature) return -1;
    auto text = py::reinterpret_steal<py::object>(PyObject_Str(signature.ptr()));
    if (!text) return -1;
    // This is a test on text. "(params, **kwargs)" gives 1, while "(params, **kw)" gives 0
    // although it would accept the same keywords: the name of the catch-all counts.
    return contains(text, "**kwargs"_n);
}

/// Raise TypeError(prefix + f"{callback.__name__}" + middle + f"{title}" + suffix):
/// the message of a callback whose signature lacks the catch-all.
py::object fail_signature(py::handle callback, const char* prefix, const char* middle, py::handle title,
                          const char* suffix) {
    // Each part is formatted before the message is put together. If one of them fails, that error
    // is raised in place of the TypeError.
    py::object name = attr_or_null(callback, "__name__"_n);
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
    // None stands for a text that was not given and has no length to measure.
    if (value.is_none()) return true;
    // The length protocol is used, so a value without a length fails here with the interpreter's
    // own TypeError.
    Py_ssize_t size = PyObject_Length(value.ptr());
    if (size < 0) return false;
    if (size <= limit) return true;
    // The type is needed for the message alone. It is available this early, before the constructor
    // has stored anything on the instance, because the concrete groups define `_type` on the
    // class.
    py::object type = attr_or_null(self, "_type"_n);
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
    // This record is meant for the list that travels up to the outermost group, so it names the
    // group by title and path. The message is copied from the evaluator record and may be None.
    py::object label = attr_or_null(self, "_title"_n);
    if (!label) return {};
    py::object message = item_or_null(record, "message"_n);
    if (!message) return {};
    py::dict entry;
    if (!put_item(entry, "label"_n, label) ||
        !put_item(entry, "parametrization_path"_n, py::reinterpret_borrow<py::object>(name)) ||
        !put_item(entry, "message"_n, message))
        return {};
    return entry;
}

/// Raise TypeError(prefix + f"{name}.{key}" + "')"): a child that its group refuses.
py::object fail_nesting(const char* prefix, py::handle name, py::handle key) {
    // The prefixes end in an opening bracket and quote, which the format here closes. A page in a
    // tab gives "Not allowed to add a Page/Step as attribute of a Tab ('tab_1.page_1')".
    py::object path = child_path(name, key);
    if (!path) return {};
    return fail_with(PyExc_TypeError,
                     py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%s%U')", prefix, path.ptr())));
}

/// One row of a group's nesting rule: children that are instances of the
/// module class `cls` are refused with the message that begins with `prefix`.
struct NestingRule {
    // This is a reference, so a rule must not outlive the Name it was made with. The rules are
    // written inside the call that uses them, which satisfies this.
    const Name& cls;
    const char* prefix;
};

/// The parameters of the nesting check of a tab or a section (its `_validate`).
constexpr auto nesting_signature = params(arg("self"), arg("name").ann("str"), starstar("__").ann("Any"));

/// The nesting check of a tab or a section, with the arguments `a` of its `_validate`: the direct children in
/// store order, each tested against the rules in their order; the first match raises.
py::object validate_nesting(const Call& c, const Args<nesting_signature>& a, std::initializer_list<NestingRule> rules) {
    // Just the name is read. The catch-all in the signature takes up the `view_methods` keyword
    // that `_generate_entity_type` passes to the `_validate` of every kind of group.
    py::handle name = a["name"];
    bool ok = for_each_child(a.self(), [&](py::handle key, py::handle child) {
        for (const NestingRule& rule : rules) {
            // Subclasses match too. Step derives from Page, so the rule for Page refuses steps as
            // well and no separate row is needed.
            int refused = is_instance(c, child, rule.cls);
            if (refused < 0) return false;
            if (refused) {
                // The return value can be dropped: whether the message is built or building it
                // fails, an error is set, and false ends the walk.
                fail_nesting(rule.prefix, name, key);
                return false;
            }
        }
        return true;
    });
    if (!ok) return {};
    return py::none();
}

/// The parameters of a group's `_generate_entity_type`, that of every kind of group.
constexpr auto definition_signature = params(
    arg("self"),
    arg("name").ann("str"),
    kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
    kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None));

// In a call, these names belong to the last values, in the same order. With (name, view_methods,
// settings) the name stays positional and the other two become keywords.
const Keywords definition_keywords{"view_methods", "settings"};

/// `super()._generate_entity_type(name, view_methods=view_methods, settings=settings)`, with the arguments `a`
/// of the calling `_generate_entity_type`.
py::object base_definition(const Call& c, const Args<definition_signature>& a) {
    // `c.super()` depends on the method that is running, so a caller of this helper has to be
    // marked `uses_super`, although its own body does not mention super.
    py::object method = attr_or_null(c.super(), "_generate_entity_type"_n);
    if (!method) return {};
    return call_or_null(method, {a["name"], a["view_methods"], a["settings"]}, &definition_keywords);
}

/// The constructor of a tab or section: `super().__init__(title, description, visible)`.
py::object init_group(Call& c, py::handle title, py::handle description, py::handle visible) {
    // The values go by position, in the order of `group_init_signature`; changing that order means
    // changing this call. The caller needs `uses_super` here as well.
    py::object init = attr_or_null(c.super(), "__init__"_n);
    if (!init || !call_or_null(init, {title, description, visible})) return {};
    return py::none();
}

// ---------------------------------------------------------------------------
// _Group

extern const Fn group_init, group_validate, group_generate_entity_type, group_generate;

}  // namespace

// A concrete group has to supply `_type` and `_validate`. Definition and evaluation are written
// once here, and the subclasses extend the resulting dict rather than build their own.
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

namespace {

constexpr auto group_init_signature = params(
    arg("self"),
    arg("title").ann("str"),
    arg("description").ann("str").def(None),
    arg("visible").ann(constraint_annotation).def(true));

const Fn group_init{
    .name = "__init__",
    .params = group_init_signature,
    .doc = R"doc(:param title: Title of the group, shown in the editor.
:param description: Explanation of the group, shown as a tooltip; at most 200 characters.
:param visible: Visibility of the group: a bool, or a constraint or callback when it depends on other
    fields. A callback receives its arguments as keywords and must accept ``**kwargs``.)doc",
    .body = [](Call& c) -> py::object {
        Args<group_init_signature> a(c);
        py::handle self = a.self(), title = a["title"], description = a["description"], visible = a["visible"];
        // The base constructor runs before anything is stored on the group.
        py::object init = attr_or_null(c.super(), "__init__"_n);
        if (!init || !call_or_null(init, {})) return {};
        // The checks precede the stores, so a refused argument leaves none of the three attributes
        // set. When both the description and the callback are wrong, the description is reported.
        if (!check_length(self, "description", description, title, max_description_length)) return {};
        if (!check_callback_signature(c, visible, title, Shown::format, Shown::format)) return {};
        // The leading underscore keeps these names from being taken for children, as
        // `for_each_child` skips such keys.
        if (!store_attr(self, "_title"_n, title) || !store_attr(self, "_description"_n, description) ||
            !store_attr(self, "_visible"_n, visible))
            return {};
        return py::none();
    },
    .uses_super = true,
};

// Calling this through super raises NotImplementedError, so an override must do its whole check by
// itself.
const Fn group_validate{
    .name = "_validate",
    .params = {arg("self"), arg("name").ann("str"), kwonly("view_methods").ann("OrderedDict")},
    .returns = "None",
    .doc = nullptr,
    .body = raises_not_implemented,
};

const Keywords validate_keywords{"view_methods"};

const Fn group_generate_entity_type{
    .name = "_generate_entity_type",
    .params = definition_signature,
    .returns = "dict",
    .doc = R"doc(Returns the group with its children, as needed to set up the entity type.

:param name: path of the group: its attribute name, preceded by the path of the group that holds it.
:param view_methods: the controller's view methods; when given, every group checks its nesting and views.
:param settings: settings of the entity type, which a section may adjust.)doc",
    .body = [](Call& c) -> py::object {
        Args<definition_signature> a(c);
        py::handle self = a.self(), name = a["name"], view_methods = a["view_methods"], settings = a["settings"];
        // The group is checked before its children are walked, so a nesting error is reported for
        // the highest group that has one. Without view methods the check is skipped, which is how
        // the evaluation asks for a definition.
        if (!view_methods.is_none() &&
            !call_method_or_null(self, "_validate"_n, {name, view_methods}, &validate_keywords))
            return {};

        py::list content;
        // The content follows store order. A child that fails ends the whole definition; no
        // partial dict is returned.
        bool ok = for_each_child(self, [&](py::handle key, py::handle child) {
            py::object path = child_path(name, key);
            if (!path) return false;
            // The same view methods and the same settings object go down to each child. That is
            // how a nested group gets validated, and how a section deep in the tree can adjust the
            // settings.
            py::object entity = call_method_or_null(child, "_generate_entity_type"_n, {path, view_methods, settings},
                                                    &definition_keywords);
            return entity && PyList_Append(content.ptr(), entity.ptr()) == 0;
        });
        if (!ok) return {};

        py::dict d;
        py::object path = py::reinterpret_borrow<py::object>(name);
        // The path is stored under two keys, "name" and "parametrization_path". The conditions run
        // from left to right, so the first failing lookup is the error that is raised.
        if (!put_item(d, "title"_n, attr_or_null(self, "_title"_n)) ||
            !put_item(d, "type"_n, attr_or_null(self, "_type"_n)) || !put_item(d, "name"_n, path) ||
            !put_item(d, "description"_n, attr_or_null(self, "_description"_n)) ||
            !put_item(d, "parametrization_path"_n, path) || !put_item(d, "content"_n, content) ||
            !put_item(d, "visible"_n, py::none()))
            return {};
        return d;
    },
};

// The children are evaluated first and always, also when the group itself
// turns out to be invisible; their records come before the group's own.
const Fn group_generate{
    .name = "_generate",
    .params = generate_signature_without_array,
    .returns = "dict[str, Union[dict, list]]",
    .doc = R"doc(Returns the group with its children, evaluated against the current parameters.

:param name: path of the group.
:param params: the current parameters.)doc",
    .body = [](Call& c) -> py::object {
        Args<generate_signature_without_array> a(c);
        py::handle self = a.self(), name = a["name"], params = a["params"];
        py::handle entity_id = a["entity_id"], entity_name = a["entity_name"], workspace_id = a["workspace_id"];
        // The scope has to be open before the first child path is built. It covers the children
        // and also the definition requested further down, which asks for the same paths again.
        PathMemo::Scope keeping_paths;

        // `content` collects the evaluated children of this group alone, while `records` gathers
        // the failures of the whole subtree.
        py::list content, records;
        bool ok = for_each_child(self, [&](py::handle key, py::handle child) {
            py::object path = child_path(name, key);
            if (!path) return false;
            // A child may be a field or another group. Both answer with a dict that holds
            // "parametrization" and "callback_exceptions", so the group need not tell them apart.
            py::object evaluated =
                call_method_or_null(child, "_generate"_n, {path, params, entity_id, entity_name, workspace_id},
                                    &entity_keywords);
            if (!evaluated) return false;
            py::object element = item_or_null(evaluated, "parametrization"_n);
            if (!element || PyList_Append(content.ptr(), element.ptr()) < 0) return false;
            py::object reported = item_or_null(evaluated, "callback_exceptions"_n);
            if (!reported) return false;
            // The records are added one by one, so the list stays flat however deep the groups are
            // nested.
            return for_each_item(reported,
                                 [&](py::handle record) { return PyList_Append(records.ptr(), record.ptr()) == 0; });
        });
        if (!ok) return {};

        // Only the name is passed, so view methods and settings take their default None: nothing
        // is validated and no settings are changed at this point. The call goes through self, so
        // the extra keys of a subclass are included.
        py::object group = call_method_or_null(self, "_generate_entity_type"_n, {name});
        // The definition has filled "content" with the unevaluated children, and the evaluated
        // ones replace it here.
        if (!group || !put_item(group, "content"_n, content)) return {};

        // Groups borrow the visibility handler of Field, so a constraint on a group is evaluated
        // by the same code as one on a field.
        Method handler(c.global("Field"_n), "_handle_visible_constraint"_n);
        if (!handler) return {};
        py::object constraint = attr_or_null(self, "_visible"_n);
        if (!constraint) return {};
        py::object outcome = handler.call({constraint, params, entity_id, entity_name, workspace_id}, &entity_keywords);
        if (!outcome) return {};
        py::object visible, record;
        // The outcome is a pair of the visibility and a record. A truthy record means that the
        // evaluation failed but was caught, which is not an error of this method.
        if (!unpack_pair(outcome, visible, record)) return {};
        int failed = PyObject_IsTrue(record.ptr());
        if (failed < 0) return {};

        // The element carries the record as the handler made it, in a list that is empty when the
        // evaluation succeeded.
        py::list own;
        if (failed && PyList_Append(own.ptr(), record.ptr()) < 0) return {};
        if (!put_item(group, "callback_exceptions"_n, own) || !put_item(group, "visible"_n, visible)) return {};
        // A failure is reported a second time in the list for the whole tree, where the record
        // needs the title and path to show which group it came from.
        if (failed) {
            py::object entry = group_record(self, name, record);
            if (!entry || PyList_Append(records.ptr(), entry.ptr()) < 0) return {};
        }
        return evaluated_element(group, records);
    },
};

// ---------------------------------------------------------------------------
// Page

extern const Fn page_init, page_validate, page_generate_entity_type;

}  // namespace

// Extends the definition of a group with views and width. Step inherits `_validate` from here, so
// a change to that check applies to steps too.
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

namespace {

constexpr auto page_init_signature = params(
    arg("self"),
    arg("title").ann("str"),
    kwonly("views").ann("Union[str, Sequence[str]]").def(None),
    kwonly("description").ann("str").def(None),
    kwonly("visible").ann(constraint_annotation).def(true),
    kwonly("width").ann("int").def(None));

const Fn page_init{
    .name = "__init__",
    .params = page_init_signature,
    .doc = R"doc(:param title: Title of the page, shown in the editor.
:param views: Name of the view method, or list of names, whose views are shown beside this page. Each
    must be a view method of the controller.
:param description: Explanation of the page, shown as a tooltip; at most 200 characters.
:param visible: Visibility of the page: a bool, or a constraint or callback when it depends on other
    fields. A callback receives its arguments as keywords and must accept ``**kwargs``.
:param width: Share of the width of the editor, in percent, that the input side takes while the page is
    active: an int from 20 to 80. It takes precedence over the width of the parametrization.)doc",
    .body = [](Call& c) -> py::object {
        Args<page_init_signature> a(c);
        py::handle self = a.self(), title = a["title"], views = a["views"], description = a["description"],
                   visible = a["visible"], width = a["width"];
        py::object init = attr_or_null(c.super(), "__init__"_n);
        // By position, in the order of `group_init_signature`. This also checks the description
        // and the signature of a visibility callback before width and views are looked at.
        if (!init || !call_or_null(init, {title, description, visible})) return {};

        if (!width.is_none()) {
            // The exact type is required, which refuses True and False: bool is a subclass of int
            // and would otherwise pass as 1 or 0.
            if (!PyLong_CheckExact(width.ptr()))
                return fail(PyExc_TypeError, "Page/Step input argument 'width' should be of type 'int'.");
            int overflow = 0;
            // An int too large for a long long gives -1 with `overflow` set and no error, so it
            // reaches the range message below instead of raising an OverflowError.
            long long value = PyLong_AsLongLongAndOverflow(width.ptr(), &overflow);
            if (value == -1 && PyErr_Occurred()) return {};
            // 20 and 80 pass, 19 and 81 do not. `overflow` must be tested as well, because the
            // value says nothing about the number once it did not fit.
            if (overflow != 0 || value < min_width || value > max_width)
                return fail_with(PyExc_ValueError,
                                 py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
                                     "Page/Step input argument 'width' should be between %lld and %lld.", min_width,
                                     max_width)));
        }
        // None is stored too, and the definition passes it on as the width.
        if (!store_attr(self, "_width"_n, width)) return {};

        py::object listed;
        if (views.is_none()) {
            // `_views` ends up as a list in each of the three cases, so validation and definition
            // need not distinguish them.
            listed = py::list();
        } else if (PyUnicode_CheckExact(views.ptr())) {
            // A single name has to be recognized before the attempt to iterate: a str is itself
            // iterable, and "ab" would become the two views "a" and "b".
            listed = py::list();
            if (PyList_Append(listed.ptr(), views.ptr()) < 0) return {};
        } else {
            auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(views.ptr()));
            if (!it) {
                // A TypeError is taken to mean that the value is not iterable and gets a clearer
                // message. Other errors raised while the iterator is made pass through unchanged.
                if (!error_matches(PyExc_TypeError)) return {};
                // The error is set aside while the message is built, since formatting calls into
                // Python and should not run with an error pending. From here this function owns
                // it: it is released if the message fails, or else handed back.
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
            // This makes a new list, so later changes to the caller's sequence do not reach the
            // page. The names themselves are not checked until `_validate`, when the controller's
            // methods are known.
            listed = py::reinterpret_steal<py::object>(PySequence_List(it.ptr()));
            if (!listed) return {};
        }
        if (!store_attr(self, "_views"_n, listed)) return {};
        return py::none();
    },
    .uses_super = true,
};

constexpr auto page_validate_signature = params(
    arg("self"),
    arg("name").ann("str"),
    kwonly("view_methods").ann("OrderedDict"));

const Fn page_validate{
    .name = "_validate",
    .params = page_validate_signature,
    .returns = "None",
    .doc = R"doc(Checks that every view of the page is a view method of the controller and that the page holds no
other page or step.

:param name: path of the page.
:param view_methods: the controller's view methods, by name.)doc",
    .body = [](Call& c) -> py::object {
        Args<page_validate_signature> a(c);
        py::handle self = a.self(), name = a["name"], view_methods = a["view_methods"];
        // The messages use the name of the actual class, so a step is reported as "Step" although
        // this method belongs to Page.
        py::object class_name = attr_or_null(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())), "__name__"_n);
        if (!class_name) return {};
        py::object owner = format_or_null(class_name);
        if (!owner) return {};

        py::object views = attr_or_null(self, "_views"_n);
        if (!views) return {};
        // Views are checked before children, so a page with both faults reports the missing view.
        // An empty list passes.
        if (!for_each_item(views, [&](py::handle view) {
                int found = contains(view_methods, view);
                if (found < 0) return false;
                if (!found)
                    fail_with(PyExc_ValueError,
                              owned(PyUnicode_FromFormat(
                                  "View method %R is defined in %U %R, but could not be found in controller.",
                                  view.ptr(), owner.ptr(), name.ptr())));
                // Both a missing view and a failed membership test end the walk; in either case
                // the error is already set.
                return found > 0;
            }))
            return {};

        bool ok = for_each_child(self, [&](py::handle key, py::handle child) {
            // Steps are refused by the same test because they derive from Page. Only direct
            // children are tested, as deeper groups check their own when they are defined.
            int refused = is_instance(c, child, "Page"_n);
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
    .params = definition_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<definition_signature> a(c);
        py::handle self = a.self();
        // If the base definition failed, `d` is null and the test below stops before anything is
        // stored in it.
        py::object d = base_definition(c, a);
        if (!d || !put_item(d, "views"_n, attr_or_null(self, "_views"_n)) ||
            !put_item(d, "width"_n, attr_or_null(self, "_width"_n)))
            return {};
        return d;
    },
    .uses_super = true,
};

// ---------------------------------------------------------------------------
// Step

extern const Fn step_init, step_generate_entity_type, step_generate, step_handle_enabled_constraint, step_get_enabled;

}  // namespace

// A step has `enabled` where a page has `visible`: its constructor takes no `visible`, and both of
// its dicts have that key removed. Definition and evaluation each start from the result for a page
// and then adjust it.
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

namespace {

// These name the last three values of the call to `Page.__init__`. `visible` is missing on
// purpose: the page then falls back on its default, True.
const Keywords page_init_keywords{"views", "description", "width"};

constexpr auto step_init_signature = params(
    arg("self"),
    arg("title").ann("str"),
    kwonly("views").ann("Union[str, Sequence[str]]").def(None),
    kwonly("description").ann("str").def(None),
    kwonly("enabled").ann(constraint_annotation).def(true),
    kwonly("previous_label").ann("str").def(None),
    kwonly("next_label").ann("str").def(None),
    kwonly("on_next").ann("Callable").def(None),
    kwonly("width").ann("int").def(None));

const Fn step_init{
    .name = "__init__",
    .params = step_init_signature,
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
        Args<step_init_signature> a(c);
        py::handle self = a.self(), title = a["title"], enabled = a["enabled"], previous_label = a["previous_label"],
                   next_label = a["next_label"], on_next = a["on_next"];
        // `Page.__init__(self, title, views=..., description=..., width=...)`: a step builds on Page itself.
        py::object init = attr_or_null(c.global("Page"_n), "__init__"_n);
        // The method is fetched from the class and not from an instance, so self has to be passed
        // explicitly. This is also why the function does without `uses_super`.
        if (!init ||
            !call_or_null(init, {self, title, a["views"], a["description"], a["width"]}, &page_init_keywords))
            return {};

        // The limit is inclusive: 30 characters pass. The previous label is checked first, and
        // None is accepted for either.
        if (!check_length(self, "previous_label", previous_label, title, max_label_length) ||
            !check_length(self, "next_label", next_label, title, max_label_length))
            return {};

        // A falsy `on_next` counts as not given. Something truthy that is not callable gets no
        // message of its own; it goes to `signature`, which raises.
        int has_on_next = PyObject_IsTrue(on_next.ptr());
        if (has_on_next < 0) return {};
        if (has_on_next) {
            int accepted = takes_kwargs(c, on_next);
            if (accepted < 0) return {};
            if (!accepted)
                return fail_signature(on_next, "Signature of `on_next` callback '", "' in Step '", title,
                                      "' should be of format func(..., **kwargs)");
        }
        // Bools and constraint objects are not callable and skip this check. What they evaluate to
        // is judged later, in `_get_step_enabled`.
        if (PyCallable_Check(enabled.ptr())) {
            int accepted = takes_kwargs(c, enabled);
            if (accepted < 0) return {};
            if (!accepted)
                return fail_signature(enabled, "Signature of `enabled` callback '", "' in Step '", title,
                                      "' should be of format func(..., **kwargs)");
        }
        // Nothing specific to the step is stored until the labels and callbacks have passed their
        // checks.
        if (!store_attr(self, "_previous_label"_n, previous_label) || !store_attr(self, "_next_label"_n, next_label) ||
            !store_attr(self, "_on_next"_n, on_next) || !store_attr(self, "_enabled"_n, enabled))
            return {};
        return py::none();
    },
};

const Fn step_generate_entity_type{
    .name = "_generate_entity_type",
    .params = definition_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<definition_signature> a(c);
        py::handle self = a.self();
        // `Page._generate_entity_type(self, name, view_methods=..., settings=...)`: Page's own definition.
        py::object page_definition = attr_or_null(c.global("Page"_n), "_generate_entity_type"_n);
        // Again called on the class with an explicit self. The conditional keeps the null of a
        // failed lookup, so the one test that follows covers both failures.
        py::object d = page_definition ? call_or_null(page_definition, {self, a["name"], a["view_methods"],
                                                                        a["settings"]}, &definition_keywords)
                                       : page_definition;
        if (!d) return {};
        py::object on_next = attr_or_null(self, "_on_next"_n);
        if (!on_next) return {};
        // `has_on_next` tells whether a callback exists, not what it is, since a function cannot
        // go into the definition. `enabled` is a placeholder until the evaluation. The deletion
        // relies on the base having set "visible"; without that key it would fail.
        if (!put_item(d, "previous_label"_n, attr_or_null(self, "_previous_label"_n)) ||
            !put_item(d, "next_label"_n, attr_or_null(self, "_next_label"_n)) ||
            !put_item(d, "has_on_next"_n, py::bool_(PyCallable_Check(on_next.ptr()) != 0)) ||
            !put_item(d, "enabled"_n, py::none()) || !drop(d, "visible"_n))
            return {};
        return d;
    },
};

const Fn step_generate{
    .name = "_generate",
    .params = generate_signature_without_array,
    .returns = "dict[str, Union[dict, list]]",
    .body = [](Call& c) -> py::object {
        Args<generate_signature_without_array> a(c);
        py::handle self = a.self(), name = a["name"], params = a["params"];
        py::handle entity_id = a["entity_id"], entity_name = a["entity_name"], workspace_id = a["workspace_id"];
        py::object base = attr_or_null(c.super(), "_generate"_n);
        if (!base) return {};
        // The result of the base comes from a definition made through self, so the keys that a
        // step adds are already in it.
        py::object result = call_or_null(base, {name, params, entity_id, entity_name, workspace_id}, &entity_keywords);
        if (!result) return {};
        py::object step = item_or_null(result, "parametrization"_n);
        // `visible` was removed by the definition, but the base evaluation puts it back, so it has
        // to be dropped a second time. The list removed here is the one on the element; the list
        // for the whole tree stays in `result`.
        if (!step || !drop(step, "visible"_n) || !drop(step, "callback_exceptions"_n)) return {};

        // The handler of Step itself, whatever the class of the step.
        py::object handler = attr_or_null(c.global("Step"_n), "_handle_step_enabled_constraint"_n);
        if (!handler) return {};
        py::object constraint = attr_or_null(self, "_enabled"_n);
        if (!constraint) return {};
        // Fetched from the class, the classmethod arrives already bound to Step, so the constraint
        // is the first value passed.
        py::object outcome =
            call_or_null(handler, {constraint, params, entity_id, entity_name, workspace_id}, &entity_keywords);
        if (!outcome) return {};
        py::object enabled, record;
        // The state is stored before the record is looked at. After a failed evaluation "enabled"
        // is therefore None.
        if (!unpack_pair(outcome, enabled, record) || !put_item(step, "enabled"_n, enabled)) return {};

        int failed = PyObject_IsTrue(record.ptr());
        if (failed < 0) return {};
        if (failed) {
            py::object entry = group_record(self, name, record);
            if (!entry) return {};
            // The record is appended to the list inside `result`, so nothing has to be stored
            // back. It comes after the records of the children.
            py::object reported = item_or_null(result, "callback_exceptions"_n);
            if (!reported || !call_method_or_null(reported, "append"_n, {entry})) return {};
        }
        return result;
    },
    .uses_super = true,
};

constexpr auto step_handle_enabled_constraint_signature = params(
    arg("cls"),
    arg("constraint").ann(constraint_annotation),
    arg("params").ann("Munch"),
    kwonly("entity_id").ann("int"),
    kwonly("entity_name").ann("str"),
    kwonly("workspace_id").ann("int"));

// Turns the outcome of `_get_step_enabled` into a pair, so that a failing constraint in one step
// does not stop the evaluation of the rest of the editor. `a.self()` is the class here.
const Fn step_handle_enabled_constraint{
    .name = "_handle_step_enabled_constraint",
    .params = step_handle_enabled_constraint_signature,
    .returns = "tuple[Optional[bool], Optional[dict]]",
    .doc = R"doc(Evaluates whether a step is enabled without letting a failing constraint or callback escape.

:returns: a tuple of the state (a bool, or None when the evaluation failed) and the evaluator record, or
    None when the evaluation succeeded. The record is a dict::

        {"origin": "enabled", "message": <text of a UserError, else None>}
)doc",
    .body = [](Call& c) -> py::object {
        Args<step_handle_enabled_constraint_signature> a(c);
        py::object enabled = call_method_or_null(
            a.self(), "_get_step_enabled"_n,
            {a["constraint"], a["params"], a["entity_id"], a["entity_name"], a["workspace_id"]}, &entity_keywords);
        // Exactly one half of the pair is None: (True, None) or (False, None) on success, (None,
        // record) on failure.
        if (enabled) return py::make_tuple(enabled, py::none());
        // KeyboardInterrupt and SystemExit do not derive from Exception. They are left set and go
        // on to the caller, so an evaluation can still be interrupted.
        if (!error_matches(PyExc_Exception)) return {};
        // Taking the error clears it, which must happen before the record is built, as that may
        // run Python code.
        auto exc = py::reinterpret_steal<py::object>(take_error());
        py::object record = evaluator_record(c, "enabled"_n, exc);
        if (!record) return {};
        return py::make_tuple(py::none(), record);
    },
};

// Four names for four values, so a callback receives everything by keyword. It may name the ones
// it needs and let `**kwargs` absorb the others.
const Keywords callback_keywords{"params", "entity_id", "entity_name", "workspace_id"};

// There is no self or cls: the method is static, and the first parameter is the constraint itself.
constexpr auto step_get_enabled_signature = params(
    arg("operand").ann(constraint_annotation),
    arg("params").ann("Munch"),
    kwonly("entity_id").ann("int"),
    kwonly("entity_name").ann("str"),
    kwonly("workspace_id").ann("int"));

const Fn step_get_enabled{
    .name = "_get_step_enabled",
    .params = step_get_enabled_signature,
    .returns = "bool",
    .doc = R"doc(Evaluates the enabled constraint of a step and makes sure the result is a bool.

Exceptions such as TypeError and _ParamNotFoundError, raised by a constraint that is used the wrong way, are
caught here: the step is then enabled, with a warning.)doc",
    .body = [](Call& c) -> py::object {
        Args<step_get_enabled_signature> a(c);
        static constexpr const char* not_a_bool =
            "' that is used to set step enabled property does not evaluate to a boolean, please check your logic. "
            "Step will be enabled.";
        py::handle operand = a["operand"], params = a["params"];
        // A fixed state needs no evaluation, and a bool has no `_evaluate` to call.
        if (PyBool_Check(operand.ptr())) return py::reinterpret_borrow<py::object>(operand);

        py::object value =
            PyCallable_Check(operand.ptr())
                ? call_or_null(operand, {params, a["entity_id"], a["entity_name"], a["workspace_id"]},
                               &callback_keywords)
                : call_method_or_null(operand, "_evaluate"_n, {params});
        if (!value) {
            auto exc = py::reinterpret_steal<py::object>(take_error());
            py::object message;
            // The order matters little for the result, as both cases end with an enabled step, but
            // it decides the warning. A TypeError raised inside a callback is treated this way
            // too, and so does not reach the records.
            if (PyErr_GivenExceptionMatches(exc.ptr(), PyExc_TypeError)) {
                Handling handling(exc);
                message = quoting("Operand '", operand, not_a_bool);
                if (!message || !warn_or_fail(c, message)) return {};
            } else if (PyErr_GivenExceptionMatches(exc.ptr(), c.global("_ParamNotFoundError"_n).ptr())) {
                Handling handling(exc);
                // The exception carries the key of the lookup that was not found, which lets the
                // warning name the field path instead of the whole operand.
                py::object key = attr_or_null(exc, "_key"_n);
                if (!key) return {};
                message = quoting("Operand 'Lookup(", key,
                                  ")' that is used to set set step enabled property points to a target which cannot "
                                  "be found in the parametrization, please check your logic. Step will be enabled.");
                if (!message || !warn_or_fail(c, message)) return {};
            } else {
                // Other exceptions, a UserError among them, go back unchanged, and the handler
                // turns them into a record. `release` hands over the reference, so `exc` must not
                // be used afterwards.
                restore_error(exc.release().ptr());
                return {};
            }
            return py::bool_(true);
        }
        // Truthiness is not enough: a callback that returns 1, None or an empty list gets the
        // warning, and the step is enabled even where the value is falsy. bool cannot be
        // subclassed, so comparing the exact type loses nothing.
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

extern const Fn tab_init, tab_validate, section_init, section_validate, section_generate_entity_type;

}  // namespace

// Adds only a constructor and a nesting rule; definition and evaluation are those of `_Group`.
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

// Unlike a tab, a section has a key of its own in the definition, for its initial expansion.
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

namespace {

constexpr auto tab_init_signature = params(
    arg("self"),
    arg("title").ann("str"),
    kwonly("description").ann("str").def(None),
    kwonly("visible").ann(constraint_annotation).def(true));

const Fn tab_init{
    .name = "__init__",
    .params = tab_init_signature,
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
    .body = [](Call& c) -> py::object {
        Args<tab_init_signature> a(c);
        // Description and visible are keyword-only for the user, but go to the base by position.
        return init_group(c, a["title"], a["description"], a["visible"]);
    },
    .uses_super = true,
};

const Fn tab_validate{
    .name = "_validate",
    .params = nesting_signature,
    .returns = "None",
    .doc = R"doc(Checks that the tab holds no page, step or other tab.

:param name: path of the tab.)doc",
    .body = [](Call& c) -> py::object {
        Args<nesting_signature> a(c);
        // Sections are absent from the rules and therefore allowed. Since Page comes first, a
        // child that matched both rows would be reported as a page.
        return validate_nesting(c, a, {
                                          {"Page"_n, "Not allowed to add a Page/Step as attribute of a Tab ('"},
                                          {"Tab"_n, "Not allowed to add a Tab as attribute of a Tab ('"},
                                      });
    },
};

constexpr auto section_init_signature = params(
    arg("self"),
    arg("title").ann("str"),
    kwonly("description").ann("str").def(None),
    kwonly("initially_expanded").ann("Optional[bool]").def(None),
    kwonly("visible").ann(constraint_annotation).def(true));

const Fn section_init{
    .name = "__init__",
    .params = section_init_signature,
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
        Args<section_init_signature> a(c);
        // The base runs first, so a section with a description that is too long fails before its
        // expansion is stored.
        if (!init_group(c, a["title"], a["description"], a["visible"])) return {};
        if (!store_attr(a.self(), "_initially_expanded"_n, a["initially_expanded"])) return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn section_validate{
    .name = "_validate",
    .params = nesting_signature,
    .returns = "None",
    .doc = R"doc(Checks that the section holds no group.

:param name: path of the section.)doc",
    .body = [](Call& c) -> py::object {
        Args<nesting_signature> a(c);
        // Page with its steps, Tab and Section are the concrete groups here, so these three rows
        // leave room for fields but no further nesting. A new kind of group would need a row of
        // its own.
        return validate_nesting(c, a, {
                                          {"Page"_n, "Not allowed to add a Page/Step as attribute of a Section ('"},
                                          {"Tab"_n, "Not allowed to add a Tab as attribute of a Section ('"},
                                          {"Section"_n, "Not allowed to add a Section as attribute of a Section ('"},
                                      });
    },
};

const Fn section_generate_entity_type{
    .name = "_generate_entity_type",
    .params = definition_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<definition_signature> a(c);
        py::handle self = a.self(), settings = a["settings"];
        py::object d = base_definition(c, a);
        if (!d) return {};
        py::object expanded = attr_or_null(self, "_initially_expanded"_n);
        // Stored as given: True, False, or None when no choice was made.
        if (!expanded || !put_item(d, "initially_expanded"_n, expanded)) return {};
        // Settings are absent when the evaluation asks for the definition, so nothing is adjusted
        // then.
        int has_settings = PyObject_IsTrue(settings.ptr());
        if (has_settings < 0) return {};
        // The settings object is shared by the whole tree, so one section with an explicit choice
        // is enough to switch the setting. False counts as a choice too, which is why the test is
        // for None and not for truth.
        if (has_settings && !expanded.is_none() &&
            !store_attr(settings, "section_expansion_setting"_n, "local-per-section"_n.handle()))
            return {};
        return d;
    },
    .uses_super = true,
};

}  // namespace

}  // namespace zp::classes
