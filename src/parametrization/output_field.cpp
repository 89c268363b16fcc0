// output_field.cpp: the read-only field that shows a value computed from other parameters (OutputField).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// Presents a value that is computed on request and not entered. The constructor checks and stores
// the arguments, `_generate_entity_type` describes the field with value and visibility still None,
// and `_generate` takes that description, resolves the visibility and, if something is shown, has
// `_handle_value` compute the value. `_handle_value` leaves the choice of evaluation to
// `evaluate_value` and can turn a failure into a record next to a None value. Inside a dynamic
// array the value becomes a list with one entry per row.
extern const Fn output_init, output_generate_entity_type, output_generate, output_handle_value;

}  // namespace

const ClassDef OutputField{
    .name = "OutputField",
    .bases = {},
    .doc = nullptr,
    .members =
        {
            attr("_type", "output"),
            method(output_init),
            method(output_generate_entity_type),
            method(output_generate),
            method(output_handle_value),
        },
};

namespace {

/// `any(items)`: 1, 0, or -1 with the error set.
int any_truthy(py::handle items) {
    // Starts at 0 so that an empty list counts as not shown. The walk ends at the first true item:
    // [False, True, False] gives 1 after two items. A truth test that raises ends the walk as
    // failed, and the function returns -1.
    int found = 0;
    if (!for_each_item(items, [&](py::handle item) {
            found = PyObject_IsTrue(item.ptr());
            return found < 0 ? Flow::failed : found ? Flow::stop : Flow::go_on;
        }))
        return -1;
    return found;
}

constexpr auto output_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    kwonly("value").ann("ValueType").def(None),
    kwonly("prefix").ann("str").def(None),
    kwonly("suffix").ann("str").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("flex").ann("int").def(None),
    kwonly("description").ann("str").def(None));

const Fn output_init{
    .name = "__init__",
    .params = output_init_signature,
    .doc = R"doc(:param ui_name: Name which is visible in the editor.
:param value: The value to present: hard-coded, or calculated from other fields with a :class:`Lookup`,
    :class:`FunctionLookup`, :class:`RowLookup`, an operator such as :class:`IsEqual`, or a callback function.
    A callback is called with keyword arguments only, so its signature must be of the format
    ``func(..., **kwargs)``.
:param prefix: A prefix is put in front of the value to provide information such as a currency sign.
:param suffix: A suffix is put behind the value to provide additional information such as units.
:param visible: Can be used when the visibility depends on other input fields.
:param flex: Width of the field, a number between 0 and 100.
:param description: More extensive explanation of the field, shown as a tooltip; at most 200 characters.

Example with the value of another field::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        length = zln.NumberField('Length', suffix='m')
        length_copy = zln.OutputField('Length', value=zln.Lookup('length'), suffix='m')

Example with a callback function::

    import zelvan as zln

    def get_area(params, entity_id, **kwargs):
        return params.length * params.width

    class Parametrization(zln.Parametrization):
        length = zln.NumberField('Length', suffix='m')
        width = zln.NumberField('Width', suffix='m')
        area = zln.OutputField('Area', value=get_area, suffix='m2')

.. note:: An output field shows its value only: it is not present in the params.
)doc",
    .body = [](Call& c) -> py::object {
        Args<output_init_signature> a(c);
        py::handle self = a.self(), ui_name = a["ui_name"], value = a["value"], visible = a["visible"],
                   description = a["description"];
        // The checks stand before the first store, so a refused argument leaves no attribute
        // behind. Both `visible` and `value` may be callbacks and get the same signature check;
        // prefix, suffix and flex are stored as given.
        if (!check_description(description, "field", ui_name, Shown::format) ||
            !check_callback_signature(c, visible, ui_name, Shown::format, Shown::format) ||
            !check_callback_signature(c, value, ui_name, Shown::format, Shown::format))
            return {};

        if (!store_attr(self, "_ui_name"_n, ui_name) || !store_attr(self, "_description"_n, description) ||
            !store_attr(self, "_prefix"_n, a["prefix"]) || !store_attr(self, "_suffix"_n, a["suffix"]) ||
            !store_attr(self, "_flex"_n, a["flex"]) || !store_attr(self, "_value"_n, value) ||
            !store_attr(self, "_visible"_n, visible))
            return {};
        return py::none();
    },
};

const Fn output_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self(), name = a["name"];
        py::dict spec;
        // Reads an attribute of the field and puts it under `key`; false means that the read or
        // the store failed. The dict keeps insertion order, so the order of these steps is the
        // order of the keys.
        auto copy = [&](const Name& key, const Name& attribute) {
            py::object value = attr_or_null(self, attribute);
            return value && store_item(spec, key, value);
        };
        // An output field has no storage name of its own: it is named by its path.
        spec["name"_n.handle()] = name;
        if (!copy("description"_n, "_description"_n)) return {};
        spec["parametrization_path"_n.handle()] = name;
        if (!copy("type"_n, "_type"_n)) return {};
        // None holds the place until `_generate` overwrites it with the computed value; `visible`
        // below is treated the same way.
        spec["value"_n.handle()] = py::none();
        if (!copy("ui_name"_n, "_ui_name"_n) || !copy("prefix"_n, "_prefix"_n) || !copy("suffix"_n, "_suffix"_n) ||
            !copy("flex"_n, "_flex"_n))
            return {};
        spec["visible"_n.handle()] = py::none();
        spec["callback_exceptions"_n.handle()] = py::list();
        return spec;
    },
};

// Runs for every output field at every editor request: a failing visibility or
// value comes back from the handlers as a record, not as an exception.
const Fn output_generate{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Any]",
    .body = [](Call& c) -> py::object {
        Args<generate_signature> a(c);
        py::handle self = a.self(), name = a["name"], params = a["params"], array_name = a["dynamic_array_name"];
        py::handle entity_id = a["entity_id"], entity_name = a["entity_name"], workspace_id = a["workspace_id"];

        // `_generate_entity_type` builds a new dict on each call, so the steps below can fill in
        // value and visibility in place without touching what an earlier request returned.
        py::object entity_spec = call_method_or_null(self, "_generate_entity_type"_n, {name});
        if (!entity_spec) return {};
        // Collects the records of both evaluations, visibility first.
        py::list callback_exceptions;

        // OutputField has no bases, so the handler is fetched from Field explicitly. The result
        // may be a single answer or a list with one per row.
        py::object visible = evaluate_visibility(a, Method(c.global("Field"_n), "_handle_visible_constraint"_n),
                                                 callback_exceptions);
        if (!visible) return {};

        // The value is evaluated when the field, or at least one of its rows, is shown.
        bool per_row = PyList_Check(visible.ptr());
        // A single answer counts as shown when it is the True object itself; another truthy value
        // such as 1 does not. [False, True] counts as shown, and an empty list as hidden.
        int shown = visible.ptr() == Py_True ? 1 : per_row ? any_truthy(visible) : 0;
        if (shown < 0) return {};
        if (shown) {
            py::object value;
            // `_handle_value` returns a pair: the value, and a record or None. `take_outcome` is
            // given the list so that the record can join those of the visibility.
            py::object outcome = call_method_or_null(self, "_handle_value"_n,
                                          {params, array_name, entity_id, entity_name, workspace_id},
                                          &entity_keywords);
            if (!outcome || !take_outcome(outcome, value, callback_exceptions) ||
                !store_item(entity_spec, "value"_n, value))
                return {};
        } else {
            // A hidden field is not evaluated at all, so a callback given as its value does not
            // run. The value keeps the shape of the visibility: None for a single answer, [None,
            // None, None] for three hidden rows.
            py::object value = py::none();
            if (per_row) {
                Py_ssize_t rows = PyObject_Length(visible.ptr());
                if (rows < 0) return {};
                value = repeated(Py_None, rows);
                if (!value) return {};
            }
            if (!store_item(entity_spec, "value"_n, value)) return {};
        }

        if (!store_item(entity_spec, "visible"_n, visible)) return {};

        // Reported one level up inside a dynamic array too; the array itself reads only the element's own list.
        return evaluated_with_records(self, name, entity_spec, callback_exceptions, true);
    },
};

// Operands get the parameter set under the name `params`; the rows of a RowLookup are passed by
// position instead.
const Keywords kw_params{"params"};
// The names must stay in the order of the values in the call in `evaluate_value`. Everything
// reaches the callback by keyword, so it has to accept all four names or take `**kwargs`.
const Keywords kw_callback{"params", "entity_id", "entity_name", "workspace_id"};

/// The value by the kind of `_value`, the first match winning: a RowLookup once
/// per row of `rows`, an operand once with the parameter set, a callback with
/// the four keywords, a plain constant as it is; NotImplementedError for any
/// other kind. `a` are the arguments of `_handle_value`. Null with the error set when the evaluation fails.
py::object evaluate_value(const Call& c, const Args<handler_signature>& a, py::handle rows) {
    py::handle self = a.self(), params = a["params"];
    py::object value = attr_or_null(self, "_value"_n);
    if (!value) return {};

    int kind = is_instance(c, value, "RowLookup"_n);
    if (kind < 0) return {};
    if (kind) {
        py::list results;
        // Results follow the order of the rows, and the first failing row ends the evaluation and
        // drops the results so far. Without a dynamic array `rows` is empty, and so is the result.
        if (!for_each_item(rows, [&](py::handle row_params) {
                py::object operand = attr_or_null(self, "_value"_n);
                if (!operand) return false;
                py::object result = call_method_or_null(operand, "_evaluate"_n, {row_params});
                return result && PyList_Append(results.ptr(), result.ptr()) == 0;
            }))
            return {};
        return results;
    }

    kind = is_instance(c, value, {"BoolOperator"_n, "Lookup"_n, "FunctionLookup"_n});
    if (kind < 0) return {};
    // Evaluated once with the whole parameter set, also inside a dynamic array, where
    // `_handle_value` spreads a single result over the rows.
    if (kind) return call_method_or_null(value, "_evaluate"_n, {params}, &kw_params);

    // Tested after the operand classes, so an operand that is also callable is still evaluated as
    // an operand.
    if (PyCallable_Check(value.ptr()))
        return call_or_null(value, {params, a["entity_id"], a["entity_name"], a["workspace_id"]}, &kw_callback);

    // The exact int check refuses True, hence the separate bool test. A constant list or dict
    // matches nothing here and raises NotImplementedError, which `_handle_value` lets through
    // instead of recording.
    PyObject* constant = value.ptr();
    if (constant == Py_None || PyLong_CheckExact(constant) || PyFloat_CheckExact(constant) ||
        PyUnicode_CheckExact(constant) || PyBool_Check(constant))
        return value;
    // Containers and subclasses of the plain types have no form in the editor.
    PyErr_SetNone(PyExc_NotImplementedError);
    return {};
}

const Fn output_handle_value{
    .name = "_handle_value",
    .params = handler_signature,
    .returns = "tuple[Union[list, Any], Optional[dict]]",
    .body = [](Call& c) -> py::object {
        Args<handler_signature> a(c);
        py::handle self = a.self(), params = a["params"], array_name = a["dynamic_array_name"];
        py::object exception = py::none();
        // Stays empty outside a dynamic array; there `array_name` is None and the row logic at the
        // end is skipped.
        py::object array = py::list();
        // Not guarded: a missing array is the caller's to report.
        if (!array_name.is_none()) {
            array = call_or_null(c.global("_get_key_recursive"_n), {params, array_name});
            if (!array) return {};
        }

        py::object value;
        // Failures arrive in two ways: as a null result, or as an exception thrown by the pybind11
        // wrappers. Restoring the latter makes both the same, a null `value` with the Python error
        // pending, for the single branch below.
        try {
            value = evaluate_value(c, a, array);
        } catch (py::error_already_set& e) {
            e.restore();
        }
        if (!value) {
            // NotImplementedError (a value kind without a form in the editor, or the author's own) goes
            // through, as does anything outside Exception; a missing parameter just leaves no value.
            if (error_matches(PyExc_NotImplementedError) || !error_matches(PyExc_Exception)) return {};
            // Takes the pending error off the interpreter, as the class test and the building of
            // the record may run Python code, which must not start with one set. `handling` lasts
            // to the end of this branch and so covers both.
            py::object error = py::reinterpret_steal<py::object>(take_error());
            Handling handling(error);
            int missing = is_instance(c, error, "_ParamNotFoundError"_n);
            if (missing < 0) return {};
            // A missing parameter leaves `exception` at None, so the field has no value and no
            // failure is reported. Other errors get a record under 'value'.
            if (!missing) {
                exception = evaluator_record(c, "value"_n, error);
                if (!exception) return {};
            }
            // After a failure the row logic still applies: in an array of three rows the result is
            // [None, None, None] together with the record.
            value = py::none();
        }

        if (array_name.is_none()) return py::make_tuple(value, exception);
        // A value that is not a list stands for each row, so 5 with three rows becomes [5, 5, 5].
        // An array without a length, such as None, makes the method fail.
        if (!PyList_Check(value.ptr())) {
            Py_ssize_t rows = PyObject_Length(array.ptr());
            if (rows < 0) return {};
            py::object per_row = repeated(value, rows);
            if (!per_row) return {};
            return py::make_tuple(per_row, exception);
        }
        Py_ssize_t got = PyObject_Length(value.ptr());
        if (got < 0) return {};
        Py_ssize_t rows = PyObject_Length(array.ptr());
        if (rows < 0) return {};
        // A list is taken as one entry per row and must match the row count. `exception` is still
        // None at this point, since a failed evaluation has set the value to None, which is not a
        // list.
        if (got == rows) return py::make_tuple(value, exception);

        py::object label = attr_or_null(self, "_ui_name"_n);
        if (!label) return {};
        py::object label_text = format_or_null(label);
        if (!label_text) return {};
        py::object message = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
            "The (evaluated) value of OutputField '%U' does not have the correct amount of rows and will be "
            "ignored.",
            label_text.ptr()));
        if (!message || !warn_or_fail(c, message)) return {};
        // The mismatched list is replaced as a whole: two values for three rows give [None, None,
        // None] after the warning.
        py::object nones = repeated(Py_None, rows);
        if (!nones) return {};
        return py::make_tuple(nones, exception);
    },
};

}  // namespace

}  // namespace zp::classes
