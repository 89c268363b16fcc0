// field.cpp: the abstract bases of every labelled element (_Field) and of every input field (Field),
// with the evaluation of visibility and minimum/maximum constraints that elements share.
#include "classes.h"
#include "evaluation.h"
#include "fast_paths.h"
#include "own_calls.h"

#include <initializer_list>

namespace zp::classes {

using namespace zk;

// The abstract `_type` of element bases that say nothing more about it.
const Fn abstract_type{
    .name = "_type",
    .params = {arg("self")},
    .returns = "str",
    .body = returns_none,
};

// The abstract `_type` whose body refuses to run: concrete classes replace it
// with their kind's text.
const Fn unimplemented_type{
    .name = "_type",
    .params = {arg("self")},
    .returns = "str",
    .body = raises_not_implemented,
};

namespace {

// ---------------------------------------------------------------------------
// Evaluation runs for every element at every editor request, and a broken
// constraint fails there every time: no C++ throw on those paths.

/// True when every item of the list `items` has one of the exact types given.
/// -1 with the error set when iterating fails (a list subclass may iterate its own way).
int all_items_exactly(py::handle items, std::initializer_list<PyTypeObject*> types) {
    // The comparison is by exact type, so a subclass does not match: with int and float as the
    // types, [1, 2.5] passes, but [1, True] does not, because True is a bool.
    auto matches = [&](PyObject* item) {
        for (PyTypeObject* t : types)
            if (Py_IS_TYPE(item, t)) return true;
        return false;
    };
    // An exact list is read in place, since the type comparisons run no Python code that could
    // change it. An empty list gives 1, as there is no item to object to.
    if (PyList_CheckExact(items.ptr())) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i)
            if (!matches(PyList_GET_ITEM(items.ptr(), i))) return 0;
        return 1;
    }
    // A list subclass goes through its own iterator, which may raise. A mismatch ends the loop
    // with `Flow::stop` and is reported as 0 through `all`, whereas a false result of the loop
    // itself means an exception is pending and becomes -1.
    int all = 1;
    if (!for_each_item(items, [&](py::handle item) {
            if (matches(item.ptr())) return Flow::go_on;
            all = 0;
            return Flow::stop;
        }))
        return -1;
    return all;
}

/// The current error, taken out of the indicator.
py::object take() { return py::reinterpret_steal<py::object>(take_error()); }

/// Put a taken error back and return a null object.
py::object reraise(py::object& exc) {
    // The reference passes to the error indicator, so `exc` is null afterwards and must not be
    // used again by the caller.
    restore_error(exc.release().ptr());
    return {};
}

/// The rows of the enclosing dynamic array: `_get_key_recursive(params, dynamic_array_name)`.
py::object read_rows(const Call& c, py::handle params, py::handle dynamic_array_name) {
    // The function is looked up in the module's globals at each call, so a replacement put there
    // is the one that runs. A failed lookup of the array gives null with the error set.
    return call_or_null(c.global("_get_key_recursive"_n), {params, dynamic_array_name});
}

/// ("params", "entity_id", "entity_name", "workspace_id"): the keywords of an author's callback.
const Keywords callback_keywords{"params", "entity_id", "entity_name", "workspace_id"};

/// Evaluate one operand or callback: a callable gets the four keywords, an
/// operand `_evaluate(params)`.
py::object evaluate_operand(const Call& c, py::handle operand, py::handle params, py::handle entity_id,
                            py::handle entity_name, py::handle workspace_id) {
    // Callables are tested first: an object that is callable and also has an `_evaluate` is
    // treated as a callback and receives the parameters and the three entity values by keyword.
    if (PyCallable_Check(operand.ptr()))
        return call_or_null(operand, {params, entity_id, entity_name, workspace_id}, &callback_keywords);
    // Null here means that no shortcut applies and carries no error, so the same evaluation is
    // then asked of the operand through its `_evaluate`.
    if (PyObject* value = fast::operand_value(c, operand, params)) return py::reinterpret_steal<py::object>(value);
    return call_method_or_null(operand, "_evaluate"_n, {params});
}

/// `[evaluate(row) for row in rows]`, where `evaluate` is the class's own
/// evaluation method called with each row in place of the parameter set.
py::object evaluate_per_row(const Call& c, py::handle cls, const Name& method, py::handle operand, py::handle rows,
                            const Entity& e) {
    // The results are gathered in row order, one for each row. `known` lives as long as the loop
    // because it keeps state between rows: after a row it could not answer, it checks its
    // assumptions again before the next.
    py::list results;
    fast::RowValues known(c, cls, method, operand, rows);
    auto evaluate = [&](py::handle row) {
        py::object value = known.read(row);
        // A row that could not be read directly gets the full method call, with the row standing
        // where the parameter set would. That call also makes the checks and gives the warnings
        // which the direct read leaves out.
        if (!value)
            value = call_method_or_null(cls, method, {operand, row, e.id, e.name, e.workspace}, &entity_keywords);
        // PyList_Append takes its own reference, so `value` still releases the one it holds. A
        // null value ends the loop with the method's exception pending.
        return value && PyList_Append(results.ptr(), value.ptr()) == 0;
    };
    if (PyList_CheckExact(rows.ptr())) {
        // As the list's iterator reads it: the length is read again at each step.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows.ptr()); ++i)
            if (!evaluate(borrowed(PyList_GET_ITEM(rows.ptr(), i)))) return {};
        return results;
    }
    // Rows that are not an exact list are iterated by their own protocol. A false result means
    // that iterating or evaluating a row failed, and the partly filled list is dropped.
    if (!for_each_item(rows, evaluate)) return {};
    return results;
}

// ---------------------------------------------------------------------------
// _Field

extern const Fn base_field_init, base_field_type;

}  // namespace

// The functions named here are declared extern above because their definitions follow the table.
// `_type` is abstract as well as a property, so concrete classes are expected to supply it.
const ClassDef private_Field{
    .name = "_Field",
    .bases = {"ABC"},
    .doc = "Abstract base class of a field or a button.",
    .members =
        {
            method(base_field_init),
            method(base_field_type, {abstract, as_property}),
        },
};

namespace {

// `Field.__init__` passes these four values by position, as ui_name, visible, flex and
// description. A change of order here has to be made in that call as well.
constexpr auto base_field_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("visible").ann("VisibleType"),
    arg("flex").ann("Optional[int]"),
    arg("description").ann("Optional[str]"));

// The values are stored as given and without checks; `Field.__init__` makes its checks on the
// description and the visibility callback before it calls this.
const Fn base_field_init{
    .name = "__init__",
    .params = base_field_init_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<base_field_init_signature> a(c);
        py::handle self = a.self();
        // The chain stops at the first attribute that cannot be stored and leaves that error
        // pending. Attributes stored before it stay on the object.
        if (!store_attr(self, "_ui_name"_n, a["ui_name"]) || !store_attr(self, "_visible"_n, a["visible"]) ||
            !store_attr(self, "_description"_n, a["description"]) || !store_attr(self, "_flex"_n, a["flex"]))
            return {};
        return py::none();
    },
};

// The body gives None, so a subclass that reaches it through super gets no text. `Field` puts
// `unimplemented_type` under the same name, which raises instead.
const Fn base_field_type{
    .name = "_type",
    .params = {arg("self")},
    .returns = "str",
    .doc = "Type definition of the element, as needed by the front end.",
    .body = returns_none,
};

// ---------------------------------------------------------------------------
// Field

extern const Fn field_init, handle_visible_constraint, get_visibility, get_valid_visible_evaluation, get_min_max,
    get_valid_min_max_evaluation, field_generate_entity_type, field_generate, default_generate;

}  // namespace

// Visibility runs through three members: `_handle_visible_constraint` turns a failure into a
// record, `_get_visibility` deals with dynamic arrays, and `_get_valid_visible_evaluation` checks
// the type of one result. Bounds have the last two levels but no handler, so an exception from
// `_get_min_max` reaches its caller. The outer members are classmethods because they find the next
// one through the class; the innermost are static.
const ClassDef Field{
    .name = "Field",
    .bases = {"_Field"},
    .doc = nullptr,
    .members =
        {
            method(field_init),
            method(unimplemented_type, {abstract, as_property}),
            method(handle_visible_constraint, {as_classmethod}),
            method(get_visibility, {as_classmethod}),
            method(get_valid_visible_evaluation, {as_static}),
            method(get_min_max, {as_classmethod}),
            method(get_valid_min_max_evaluation, {as_static}),
            method(field_generate_entity_type, {abstract}),
            method(field_generate, {abstract}),
            method(default_generate),
        },
};

namespace {

// Every argument after self is keyword-only, and `ui_name` is the one without a default, so
// leaving it out is an error. `visible` defaults to True, which evaluation returns without any
// operand or callback being run.
constexpr auto field_init_signature = params(
    arg("self"),
    kwonly("ui_name").ann("str"),
    kwonly("name").ann("str").def(None),
    kwonly("prefix").ann("str").def(None),
    kwonly("suffix").ann("str").def(None),
    kwonly("default").ann("Any").def(None),
    kwonly("flex").ann("int").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("description").ann("str").def(None));

const Fn field_init{
    .name = "__init__",
    .params = field_init_signature,
    .returns = "None",
    .doc = R"doc(
:param ui_name: Name which is visible in the editor.
:param name: The position of the parameter in the database can be specified in this argument. The names 'name'
    and 'filename' are reserved and cannot be used.
:param prefix: A prefix is put in front of the value to provide information such as a currency sign.
:param suffix: A suffix is put behind the value to provide additional information such as units.
:param default: Optional default value.
:param flex: Width of the field, a number between 0 and 100.
:param visible: Can be used when the visibility depends on other input fields.
:param description: More extensive explanation of the field, shown as a tooltip; at most 200 characters.
)doc",
    .body = [](Call& c) -> py::object {
        Args<field_init_signature> a(c);
        py::handle self = a.self(), ui_name = a["ui_name"], visible = a["visible"], flex = a["flex"],
                   description = a["description"];
        // Both checks come before anything is stored, so a declaration they reject has none of its
        // attributes set. The first failing check ends the chain with its exception pending.
        if (!check_description(description, "field", ui_name, Shown::str) ||
            !check_callback_signature(c, visible, ui_name, Shown::format, Shown::str))
            return {};
        // The call goes through super, so the next class in the method resolution order gets it,
        // with the values in the order of `base_field_init_signature`. The pybind11 call operator
        // throws on failure, which is why no null test follows; this runs when a field is
        // declared, not on the evaluation paths that avoid throws.
        c.super().attr("__init__"_n)(ui_name, visible, flex, description);
        if (!store_attr(self, "_name"_n, a["name"]) || !store_attr(self, "_prefix"_n, a["prefix"]) ||
            !store_attr(self, "_suffix"_n, a["suffix"]) || !store_attr(self, "_default"_n, a["default"]))
            return {};
        return py::none();
    },
    .uses_super = true,
};

// The evaluation members below call one another through the class, so that a subclass may replace any of
// them. While the class has the module's own member under the name, its body runs in place of the call
// (zk::call_own): same steps, same order, no call made.

/// A list evaluated from `operand`: itself when every item is exactly of one of `types`; otherwise, after a
/// warning quoting the operand before `not_listed`, a list as long holding `filler` in every place.
py::object list_or_filled(const Call& c, py::object& evaluation, py::handle operand,
                          std::initializer_list<PyTypeObject*> types, const char* not_listed, PyObject* filler) {
    // The answer has three values: negative for an error, zero for a wrong item and positive for a
    // good list. The negative case must be handled first, or a pending exception would pass for a
    // good list.
    int all_typed = all_items_exactly(evaluation, types);
    if (all_typed < 0) return {};
    // The same list object is returned, not a copy. An empty list also ends here, without a
    // warning.
    if (all_typed) return evaluation;
    // One wrong item discards the whole list. For visibility, [False, 1, False] gives a warning
    // and then [True, True, True]; for a bound, [1, "a"] gives [None, None]. If the warnings
    // filter turns the warning into an exception, null is returned and no list is made.
    if (!warn_quoting(c, "Operand '", operand, not_listed)) return {};
    Py_ssize_t count = length(evaluation);
    if (count < 0) return {};
    return repeated(filler, count);
}

/// The failure of an operand's evaluation, pending: a TypeError is warned about with `not_evaluated` after the
/// quoted operand, a missing parameter with the parameter's key between `not_found_head` and `not_found_tail`
/// (each while the exception is being handled, as inside an except clause); any other exception is raised
/// again. False when an exception is pending afterwards.
bool warn_failed_operand(const Call& c, py::handle operand, const char* not_evaluated, const char* not_found_head,
                         const char* not_found_tail) {
    // The error is taken out of the indicator before the tests, because formatting and issuing a
    // warning runs Python code, which must not start with an exception pending.
    py::object exc = take();
    // The match covers subclasses of TypeError and does not ask where the error arose: one raised
    // deep inside an author's callback is warned about just like one from an operand used the
    // wrong way.
    if (PyErr_GivenExceptionMatches(exc.ptr(), PyExc_TypeError)) {
        Handling handling(exc);
        return warn_quoting(c, "Operand '", operand, not_evaluated);
    }
    // The class is read from the module's globals at the time of the failure. The warning then
    // quotes the key that was not found, taken from the exception, rather than the operand.
    if (PyErr_GivenExceptionMatches(exc.ptr(), c.global("_ParamNotFoundError"_n).ptr())) {
        Handling handling(exc);
        py::object key = attr_or_null(exc, "_key"_n);
        // A false result covers both a key that cannot be read and a warning raised as an
        // exception. In either case the new error is pending and replaces the one being handled.
        return key && warn_quoting(c, not_found_head, key, not_found_tail);
    }
    reraise(exc);
    return false;
}

// These three bodies are declared early because the helpers below receive them as function
// pointers, while the bodies themselves call those helpers.
py::object valid_visibility(const Call& c, py::handle operand, py::handle params, const Entity& e);
py::object valid_min_max(const Call& c, py::handle operand, py::handle params, const Entity& e);
py::object visibility_of(const Call& c, py::handle cls, py::handle visible, py::handle params, py::handle array_name,
                         const Entity& e);

/// `cls.<name>(operand, params, entity_id=..., entity_name=..., workspace_id=...)` for the two staticmethods
/// that evaluate one declaration (`own` the module's body of it).
py::object call_valid(const Call& c, py::handle cls, const Name& name, const Fn& fn,
                      py::object (*own)(const Call&, py::handle, py::handle, const Entity&), py::handle operand,
                      py::handle params, const Entity& e) {
    // The lambda runs while the class still has the module's function under this name; otherwise a
    // real call is made with the listed arguments. Those must match the signature: operand and
    // params by position, then the three entity values, which `entity_keywords` names.
    return call_own_static(cls, name, fn, [&] { return own(c, operand, params, e); },
                           {operand, params, e.id, e.name, e.workspace}, &entity_keywords);
}

/// `cls.<name>(declaration, params, dynamic_array_name, entity_id=..., ...)` for the two classmethods that
/// evaluate a declaration where it stands (`own` the module's body of it).
py::object call_declared(const Call& c, py::handle cls, const Name& name, const Fn& fn,
                         py::object (*own)(const Call&, py::handle, py::handle, py::handle, py::handle, const Entity&),
                         py::handle declaration, py::handle params, py::handle array_name, const Entity& e) {
    // The body works on the class that `call_own` passes as `first`, as a bound classmethod would,
    // and not on `cls`, which may be whatever receiver the caller had. The lambda and the argument
    // list must carry the same values, since either may be used.
    return call_own(
        cls, name, fn, [&](py::handle first) { return own(c, first, declaration, params, array_name, e); },
        {declaration, params, array_name, e.id, e.name, e.workspace}, &entity_keywords);
}

/// `cls._handle_visible_constraint`'s body: the visibility and the record of a failure (None when none).
/// False with the error set when a failure that is not an Exception passes through.
bool visible_outcome(const Call& c, py::handle cls, py::handle constraint, py::handle params, py::handle array_name,
                     const Entity& e, Outcome& out) {
    // The shortcut takes no array name, so it is tried only for a field outside a dynamic array.
    // Null from it sets no error and simply leads to the full steps.
    if (array_name.is_none()) out.value = fast::visibility(c, cls, constraint, params);
    if (!out.value)
        out.value = call_declared(c, cls, "_get_visibility"_n, get_visibility, visibility_of, constraint, params,
                                  array_name, e);
    // A value means success even if warnings were given on the way: a fallback to True after a
    // TypeError, for instance, has None as its record.
    if (out.value) {
        out.record = py::none();
        return true;
    }
    // KeyboardInterrupt and SystemExit derive from BaseException but not from Exception, so they
    // are left pending and stop the whole evaluation instead of becoming a record.
    if (!error_matches(PyExc_Exception)) return false;
    py::object exc = take();
    // The exception must already be out of the indicator here, as building the record may run
    // Python code. If the record cannot be made, that new error is what the caller sees.
    out.record = evaluator_record(c, "visible"_n, exc);
    if (!out.record) return false;
    // None marks a visibility that could not be determined. It is paired with a record that is not
    // None, so the two can be told apart from a normal result.
    out.value = py::none();
    return true;
}

// `dynamic_array_name` may be left out here, whereas `_get_visibility` requires it; the body below
// passes it on in every case.
constexpr auto handle_visible_constraint_signature = params(
    arg("cls"),
    arg("constraint").ann("VisibleType"),
    arg("params").ann("Munch"),
    arg("dynamic_array_name").ann("str").def(None),
    kwonly("entity_id").ann("int"),
    kwonly("entity_name").ann("str"),
    kwonly("workspace_id").ann("int"));

const Fn handle_visible_constraint{
    .name = "_handle_visible_constraint",
    .params = handle_visible_constraint_signature,
    .returns = "tuple[Optional[Union[bool, list[bool]]], Optional[dict]]",
    .doc = R"doc(Evaluates the visibility of an element without letting a failing constraint or callback escape.

:returns: a tuple of the visibility (a bool, a list of bools, or None when the evaluation failed) and the
    evaluator record, or None when the evaluation succeeded. The record is a dict::

        {"origin": "visible", "message": <text of a UserError, else None>}
)doc",
    .body = [](Call& c) -> py::object {
        Args<handle_visible_constraint_signature> a(c);
        Outcome out;
        // A false result leaves an exception pending, and the null object returned hands it to the
        // caller. Failures of the Exception kind do not come this way: they are in the tuple as a
        // record.
        if (!visible_outcome(c, a.self(), a["constraint"], a["params"], a["dynamic_array_name"],
                             {a["entity_id"], a["entity_name"], a["workspace_id"]}, out))
            return {};
        return py::make_tuple(out.value, out.record);
    },
};

constexpr auto get_visibility_signature = params(
    arg("cls"),
    arg("visible").ann("VisibleType"),
    arg("params").ann("Munch"),
    arg("dynamic_array_name").ann("Optional[str]"),
    kwonly("entity_id").ann("int"),
    kwonly("entity_name").ann("str"),
    kwonly("workspace_id").ann("int"));

// Without an array name the result is a single evaluation. With one, the rows are fetched first
// and the result is brought to one entry per row: by evaluating each row for a RowLookup, by
// repeating a single bool, or by checking the length of a list.
py::object visibility_of(const Call& c, py::handle cls, py::handle visible, py::handle params, py::handle array_name,
                         const Entity& e) {
    auto evaluate_once = [&](py::handle on) {
        return call_valid(c, cls, "_get_valid_visible_evaluation"_n, get_valid_visible_evaluation, valid_visibility,
                          visible, on, e);
    };
    if (array_name.is_none()) {
        // The class test can run Python code and fail, hence the three-way int. It is skipped for
        // a constraint already known to be neither of these classes.
        int row_constraint = fast::plain_constraint(c, visible)
                                 ? 0
                                 : is_instance(c, visible, {"DynamicArrayConstraint"_n, "RowLookup"_n});
        if (row_constraint < 0) return {};
        // Both classes need rows to work on, so outside an array the constraint is not evaluated
        // at all. The field stays visible and the author gets a warning.
        if (row_constraint) {
            if (!warn_quoting(c, "Operand ", visible,
                              " is used on a field which is not part of a dynamic array. Constraint is ignored "
                              "and visibility will be set to True."))
                return {};
            return py::bool_(true);
        }
        return evaluate_once(params);
    }

    // The rows are read before the declaration is looked at, so an array that cannot be found
    // fails even for a plain True. This error does not go through the operand warnings;
    // `visible_outcome` turns it into a record.
    py::object rows = read_rows(c, params, array_name);
    if (!rows) return {};
    // An array without a value has no rows to show, so the constraint or callback is not run and
    // the result is an empty list.
    if (rows.is_none()) return py::list();

    int row_lookup = is_instance(c, visible, "RowLookup"_n);
    if (row_lookup < 0) return {};
    if (row_lookup)
        return evaluate_per_row(c, cls, "_get_valid_visible_evaluation"_n, visible, rows, e);

    // Everything but a RowLookup is evaluated once against the whole parameter set, including a
    // DynamicArrayConstraint, which can give a list covering all rows itself.
    py::object evaluation = evaluate_once(params);
    if (!evaluation) return {};
    // One bool applies to each row: False with three rows becomes [False, False, False].
    if (Py_IS_TYPE(evaluation.ptr(), &PyBool_Type)) {
        Py_ssize_t count = length(rows);
        if (count < 0) return {};
        return repeated(evaluation, count);
    }
    Py_ssize_t got = length(evaluation);
    if (got < 0) return {};
    Py_ssize_t count = length(rows);
    if (count < 0) return {};
    // A list of the right length is returned as it is. Its items were already checked by the
    // module's own evaluation method.
    if (got == count) return evaluation;
    bool warned;
    // A callback is named by its `__name__` and anything else is quoted as an operand. The lengths
    // were measured before this, so `count` holds the number of rows as it was before the warning
    // ran.
    if (PyCallable_Check(visible.ptr())) {
        py::object func_name = attr_or_null(visible, "__name__"_n);
        warned = func_name && warn_quoting(c, "Callback function '", func_name,
                                           "' used to set the visibility of a field within a dynamic array "
                                           "does not evaluate to the correct amount of rows. Constraint is "
                                           "ignored and will be set to True for each row.");
    } else {
        warned = warn_quoting(c, "Operand ", visible,
                              " that is used to set the visibility of a field within a dynamic array does not "
                              "evaluate to the correct amount of rows. Constraint is ignored and will be set "
                              "to True for each row.");
    }
    if (!warned) return {};
    // A list of the wrong length is not cut or padded, since there is no telling which row an
    // entry belongs to. Two results for three rows give [True, True, True].
    return repeated(Py_True, count);
}

const Fn get_visibility{
    .name = "_get_visibility",
    .params = get_visibility_signature,
    .returns = "Union[bool, list[bool]]",
    .doc = R"doc(Visibility of an element: a bool, or inside a dynamic array a list with one bool per row.

The declaration itself is evaluated by `_get_valid_visible_evaluation`.)doc",
    .body = [](Call& c) -> py::object {
        Args<get_visibility_signature> a(c);
        return visibility_of(c, a.self(), a["visible"], a["params"], a["dynamic_array_name"],
                             {a["entity_id"], a["entity_name"], a["workspace_id"]});
    },
};

constexpr auto get_valid_visible_evaluation_signature = params(
    arg("operand").ann("VisibleType"),
    arg("params").ann("Munch"),
    kwonly("entity_id").ann("int"),
    kwonly("entity_name").ann("str"),
    kwonly("workspace_id").ann("int"));

// The result is a bool or a list of bools, whatever the operand gives, or null with an error
// pending. Failures of the two known kinds and results of the wrong type are warned about and
// replaced by True.
py::object valid_visibility(const Call& c, py::handle operand, py::handle params, const Entity& e) {
    // A plain bool has no `_evaluate` to call, so it must return before the operand is evaluated.
    // The exact test misses nothing, as Python does not allow bool to be subclassed.
    if (Py_IS_TYPE(operand.ptr(), &PyBool_Type)) return py::reinterpret_borrow<py::object>(operand);

    py::object evaluation = evaluate_operand(c, operand, params, e.id, e.name, e.workspace);
    if (!evaluation) {
        if (!warn_failed_operand(c, operand,
                                 "' that is used to set visibility of an input field does not evaluate to a "
                                 "boolean, please check your logic. Visibility will be set to True.",
                                 "Operand 'Lookup(",
                                 ")' that is used to set visibility of an input field points to a target "
                                 "which cannot be found in the parametrization, please check your logic. "
                                 "Visibility will be set to True."))
            return {};
        // This fallback goes on through the checks below and passes them as an exact bool, so no
        // second warning is given.
        evaluation = py::bool_(true);
    }

    // List subclasses are accepted here, but a tuple is not: it falls to the single-value test
    // below and is replaced by one True, not by one per item.
    if (PyList_Check(evaluation.ptr())) {
        return list_or_filled(c, evaluation, operand, {&PyBool_Type},
                              "' that is used to set visibility of an input field does not evaluate to a list of "
                              "booleans, please check your logic. Visibility will be set to True.",
                              Py_True);
    }
    // Truthiness plays no part. A result of 0 is not a bool, so after the warning it makes the
    // field visible, just as 1 or None would.
    if (!Py_IS_TYPE(evaluation.ptr(), &PyBool_Type)) {
        if (!warn_quoting(c, "Operand '", operand,
                          "' that is used to set visibility of an input field does not evaluate to a boolean, "
                          "please check your logic. Visibility will be set to True."))
            return {};
        return py::bool_(true);
    }
    return evaluation;
}

const Fn get_valid_visible_evaluation{
    .name = "_get_valid_visible_evaluation",
    .params = get_valid_visible_evaluation_signature,
    .returns = "Union[bool, list[bool]]",
    .doc = R"doc(Evaluates one visibility operand or callback and makes sure the result is a bool or a list of bools.

Exceptions such as TypeError and _ParamNotFoundError, raised by a constraint that is used the wrong way, are
caught here: the visibility then falls back on True, with a warning.)doc",
    .body = [](Call& c) -> py::object {
        Args<get_valid_visible_evaluation_signature> a(c);
        return valid_visibility(c, a["operand"], a["params"], {a["entity_id"], a["entity_name"], a["workspace_id"]});
    },
};

constexpr auto get_min_max_signature = params(
    arg("cls"),
    arg("constraint").ann("Optional[MinMaxType]"),
    arg("params").ann("Munch"),
    arg("dynamic_array_name").ann("str").def(None),
    kwonly("entity_id").ann("int"),
    kwonly("entity_name").ann("str"),
    kwonly("workspace_id").ann("int"));

// The order of the tests matters: None returns before any rows are read, lookups and callbacks are
// evaluated and checked, and a remaining plain value is returned without a type check. Unlike
// visibility, a single bound inside an array stays a single value and is not repeated for each
// row.
py::object min_max_of(const Call& c, py::handle cls, py::handle constraint, py::handle params, py::handle array_name,
                      const Entity& e) {
    if (constraint.is_none()) return py::none();

    auto evaluate_once = [&]() {
        return call_valid(c, cls, "_get_valid_min_max_evaluation"_n, get_valid_min_max_evaluation, valid_min_max,
                          constraint, params, e);
    };
    // This is a lambda so that the class test, which may fail with an exception, is made at the
    // point where each branch needs its answer.
    auto is_lookup = [&]() { return is_instance(c, constraint, {"Lookup"_n, "FunctionLookup"_n}); };

    if (array_name.is_none()) {
        // RowLookup is ruled out first, because outside an array it has no row to read from. The
        // kept result of an earlier compilation can spare this test.
        int row_lookup = fast::plain_constraint(c, constraint) ? 0 : is_instance(c, constraint, "RowLookup"_n);
        if (row_lookup < 0) return {};
        if (row_lookup) {
            if (!warn_quoting(c, "Operand ", constraint,
                              " is used on a field which is not part of a dynamic array. Constraint is ignored "
                              "and will be set to None."))
                return {};
            return py::none();
        }
        int lookup = is_lookup();
        if (lookup < 0) return {};
        // Lookups and callables need evaluation. Any other value, such as the number 5, is the
        // bound itself and comes back as the same object.
        if (lookup || PyCallable_Check(constraint.ptr())) return evaluate_once();
        return py::reinterpret_borrow<py::object>(constraint);
    }

    // As with visibility, the array must be found even when the bound is a plain number. An error
    // here is left pending for the caller.
    py::object rows = read_rows(c, params, array_name);
    if (!rows) return {};

    int lookup = is_lookup();
    if (lookup < 0) return {};
    if (lookup) {
        py::object evaluation = evaluate_once();
        if (!evaluation) return {};
        // A single number or None is returned as one value for the entire array, so lengths are
        // compared only when the evaluation gave a list.
        if (PyList_Check(evaluation.ptr())) {
            Py_ssize_t got = length(evaluation);
            if (got < 0) return {};
            Py_ssize_t count = length(rows);
            if (count < 0) return {};
            // A lookup's list is kept despite a wrong length: two values for three rows give a
            // warning and the same two values. The callback branch below replaces its list
            // instead.
            if (got != count &&
                !warn_quoting(c, "Constraint '", constraint,
                              "' used to set the min or max of a field within a dynamic array does not evaluate "
                              "to the correct amount of rows."))
                return {};
        }
        return evaluation;
    }
    // Callables are tested after the lookup classes, so a lookup that also happens to be callable
    // is handled by the branch above.
    if (PyCallable_Check(constraint.ptr())) {
        py::object evaluation = evaluate_once();
        if (!evaluation) return {};
        if (PyList_Check(evaluation.ptr())) {
            Py_ssize_t got = length(evaluation);
            if (got < 0) return {};
            Py_ssize_t count = length(rows);
            if (count < 0) return {};
            // The callback's values cannot be matched to rows, so all of them are dropped: two
            // values for three rows give [None, None, None], which leaves no row with a bound.
            if (got != count) {
                py::object func_name = attr_or_null(constraint, "__name__"_n);
                if (!func_name ||
                    !warn_quoting(c, "Callback function '", func_name,
                                  "' used to set the min or max of a field within a dynamic array does not "
                                  "evaluate to the correct amount of rows. Constraint is ignored and will be "
                                  "set to None for each row."))
                    return {};
                return repeated(Py_None, count);
            }
        }
        return evaluation;
    }
    // For a RowLookup each row takes the place of the parameter set, and each row's result is
    // checked on its own. One bad row therefore becomes None without affecting the others.
    int row_lookup = is_instance(c, constraint, "RowLookup"_n);
    if (row_lookup < 0) return {};
    if (row_lookup)
        return evaluate_per_row(c, cls, "_get_valid_min_max_evaluation"_n, constraint, rows, e);
    return py::reinterpret_borrow<py::object>(constraint);
}

const Fn get_min_max{
    .name = "_get_min_max",
    .params = get_min_max_signature,
    .returns = "Optional[Union[float, list]]",
    .doc = R"doc(Value of a minimum or maximum: a number, or inside a dynamic array possibly a list with one number
per row; None when there is no bound.

Operands and callbacks are evaluated by `_get_valid_min_max_evaluation`.)doc",
    .body = [](Call& c) -> py::object {
        Args<get_min_max_signature> a(c);
        return min_max_of(c, a.self(), a["constraint"], a["params"], a["dynamic_array_name"],
                          {a["entity_id"], a["entity_name"], a["workspace_id"]});
    },
};

constexpr auto get_valid_min_max_evaluation_signature = params(
    arg("operand").ann("Union[Lookup, FunctionLookup, RowLookup, Callable]"),
    arg("params").ann("Munch"),
    kwonly("entity_id").ann("int"),
    kwonly("entity_name").ann("str"),
    kwonly("workspace_id").ann("int"));

py::object valid_min_max(const Call& c, py::handle operand, py::handle params, const Entity& e) {
    // The text serves two cases, a TypeError during evaluation and a result that is not a number.
    // It starts with the quote that closes the operand's text in the warning.
    static constexpr const char* not_a_number =
        "' that is used to set the min / max of an input field does not evaluate to a number, please check your "
        "logic. Boundary will be set to None.";

    py::object evaluation = evaluate_operand(c, operand, params, e.id, e.name, e.workspace);
    if (!evaluation) {
        if (!warn_failed_operand(c, operand, not_a_number, "Operand '",
                                 "' that is used to set the min / max of an input field points to a "
                                 "target which cannot be found in the parametrization, please check your "
                                 "logic. Boundary will be set to None."))
            return {};
        return py::none();   // None passes the checks below unchanged
    }

    if (PyList_Check(evaluation.ptr())) {
        // A None inside the list counts as a wrong item: [1, None] gives a warning and then [None,
        // None], although None on its own is accepted below.
        return list_or_filled(c, evaluation, operand, {&PyLong_Type, &PyFloat_Type},
                              "' that is used to set the min / max of an input field does not evaluate to a list of "
                              "numbers, please check your logic. Boundary will be set to None.",
                              Py_None);
    }
    // None is a valid answer meaning that there is no bound, so it is returned without a warning.
    if (evaluation.is_none()) return evaluation;
    // Only exact int and float pass. True is rejected although bool derives from int, and so is
    // numpy's float64, which derives from float; both give a warning and None.
    if (!PyLong_CheckExact(evaluation.ptr()) && !PyFloat_CheckExact(evaluation.ptr())) {
        if (!warn_quoting(c, "Operand '", operand, not_a_number)) return {};
        return py::none();
    }
    return evaluation;
}

const Fn get_valid_min_max_evaluation{
    .name = "_get_valid_min_max_evaluation",
    .params = get_valid_min_max_evaluation_signature,
    .returns = "Optional[float]",
    .doc = R"doc(Evaluates one minimum or maximum operand or callback and makes sure the result is a number, a list of
numbers or None.

Exceptions such as _ParamNotFoundError, raised by a constraint that is used the wrong way, are caught here:
the boundary then falls back on None, with a warning.)doc",
    .body = [](Call& c) -> py::object {
        Args<get_valid_min_max_evaluation_signature> a(c);
        return valid_min_max(c, a["operand"], a["params"], {a["entity_id"], a["entity_name"], a["workspace_id"]});
    },
};

}  // namespace
}  // namespace zp::classes

namespace zp {

using namespace zk;

// Other code gets an element's visibility through this function. Whether the module's body runs in
// place or the handler is really called, the visibility and the record end up in `out`. False
// means an exception is pending, and `out` must then not be relied on.
bool visibility_outcome(const Call& c, const Method& handler, py::handle declaration, py::handle params,
                        py::handle array_name, const Entity& e, Outcome& out) {
    return call_own_pair(
        handler, classes::handle_visible_constraint,
        [&](py::handle cls) { return classes::visible_outcome(c, cls, declaration, params, array_name, e, out); },
        {declaration, params, array_name, e.id, e.name, e.workspace}, &entity_keywords, out.value, out.record);
}

// There is no record for a bound: null comes back with the exception pending, and the caller
// decides what to do with it.
py::object min_max_value(const Call& c, py::handle receiver, py::handle constraint, py::handle params,
                         py::handle array_name, const Entity& e) {
    if (array_name.is_none()) {
        // A null value from the shortcut has no error set, so control simply falls through to the
        // full steps. A bound of None is a real object and not null, so it does return here.
        if (py::object value = fast::min_max(c, receiver, constraint, params)) return value;
    }
    return classes::call_declared(c, receiver, "_get_min_max"_n, classes::get_min_max, classes::min_max_of,
                                  constraint, params, array_name, e);
}

}  // namespace zp

namespace zp::classes {
namespace {

// `generate_with_visibility` calls this with the name alone, so in that use both keyword arguments
// are None. A subclass's version must therefore work without them.
const Fn field_generate_entity_type{
    .name = "_generate_entity_type",
    .params =
        {
            arg("self"),
            arg("name").ann("str"),
            kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
            kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None),
        },
    .returns = "dict",
    .doc = R"doc(Returns the field definition that is needed to set up the entity type.

:param name: name of the attribute to which the field is allocated.)doc",
    .body = returns_none,
};

// It shares its signature with `_default_generate`, so a subclass can pass its arguments straight
// on to that method.
const Fn field_generate{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Union[dict, list]]",
    .doc = "Generate the field",
    .body = returns_none,
};

// The definition is made first, then the visibility is evaluated and stored in it, and finally the
// records gathered on the way are added to the result. An error in the first two steps ends the
// call before any result is made.
py::object generate_with_visibility(const Args<generate_signature>& a) {
    py::handle self = a.self(), name = a["name"], array_name = a["dynamic_array_name"];

    // The call goes through the object, so the subclass's own definition is used. The object it
    // returns is modified below, so it should be a new dict at each call.
    py::object entity = call_method_or_null(self, "_generate_entity_type"_n, {name});
    if (!entity) return {};
    py::list records;

    // The handler is given as a method of self, so an override in a subclass is respected. A
    // failed constraint gives None as the visibility and an entry in `records`; a null object
    // means an exception is pending.
    py::object visibility = evaluate_visibility(a, Method(self, "_handle_visible_constraint"_n), records);
    if (!visibility || !store_item(entity, "visible"_n, visibility)) return {};

    // Inside a dynamic array the array reports its row fields' records itself.
    return evaluated_with_records(self, name, entity, records, array_name.is_none());
}

// The body reads its arguments and leaves the rest to `generate_with_visibility`, which the C++
// entry point further down shares.
const Fn default_generate{
    .name = "_default_generate",
    .params = generate_signature,
    .returns = "dict",
    .doc = "Generate the field, with its visibility evaluated against the current parameters.",
    .body = [](Call& c) -> py::object { return generate_with_visibility(Args<generate_signature>(c)); },
};

// The names belong to the last four of the six values passed below; name and params go by
// position. The order here must stay the same as in that list.
const Keywords generate_keywords{"entity_id", "entity_name", "workspace_id", "dynamic_array_name"};

}  // namespace
}  // namespace zp::classes

namespace zp {

// `_generate` and `_default_generate` take the same arguments: while `self._default_generate` is the module's
// own method bound to self, its body runs with the arguments of this call.
py::object default_generate(Call& c) {
    // The arguments are read once and used for both outcomes: handed over whole when the module's
    // own body runs, or listed one by one when a replaced `_default_generate` has to be called.
    Args<generate_signature> a(c);
    return call_own_method(
        a.self(), "_default_generate"_n, classes::default_generate,
        [&] { return classes::generate_with_visibility(a); },
        {a["name"], a["params"], a["entity_id"], a["entity_name"], a["workspace_id"], a["dynamic_array_name"]},
        &classes::generate_keywords);
}

}  // namespace zp
