// dynamic_array.cpp: the dynamic array and its per-row constraint (DynamicArray, DynamicArrayConstraint).
#include "classes.h"
#include "evaluation.h"
#include "fast_paths.h"

namespace zp::classes {

using namespace zk;

namespace {

// DynamicArrayConstraint

extern const Fn constraint_init, constraint_repr, constraint_evaluate;

}  // namespace

// The constructor keeps the array's name and the operand; `_evaluate` then finds the rows under
// that name in the parameters and asks the operand for one result per row. A row is made visible
// to the operand by putting it under "$row" in a copy of the parameters, so `$row.depth` leads
// first to the row and from there to its `depth`.
const ClassDef DynamicArrayConstraint{
    .name = "DynamicArrayConstraint",
    .bases = {},
    .doc = R"doc(Makes other constraints usable within a row of a dynamic array: the wrapped operand is evaluated
once per row, with the current row available under the key ``$row``.

.. warning:: This constraint can currently only be used for the visibility of the components of a
   dynamic array.

Example::

    import zelvan as zln

    _show_depth = zln.DynamicArrayConstraint('layers', zln.IsTrue(zln.Lookup('$row.show_depth')))

    class Parametrization(zln.Parametrization):
        layers = zln.DynamicArray('Layers')
        layers.show_depth = zln.BooleanField('Show depth')
        layers.depth = zln.NumberField('Depth', visible=_show_depth))doc",
    .members =
        {
            method(constraint_init),
            method(constraint_repr),
            method(constraint_evaluate),
        },
};

namespace {

// Both arguments are required and neither is keyword-only, so the array's name comes first and the
// operand second.
constexpr auto constraint_init_signature = params(
    arg("self"),
    arg("dynamic_array_name").ann("str"),
    arg("operand").ann("Union[Lookup, BoolOperator, FunctionLookup]"));

const Fn constraint_init{
    .name = "__init__",
    .params = constraint_init_signature,
    .doc = R"doc(:param dynamic_array_name: name of the dynamic array the constraint applies to.
:param operand: the constraint to evaluate for each row. A field of the row is addressed as
    ``'$row.<field name>'``, for instance ``zln.Lookup('$row.depth')``; other keys address the
    parameters as a whole.)doc",
    .body = [](Call& c) -> py::object {
        Args<constraint_init_signature> a(c);
        py::handle operand = a["operand"];
        // Three outcomes: negative when the test itself raised, zero when the operand is none of
        // the three kinds, positive when it is accepted. The error case must be told apart first,
        // or the raised error would be replaced by the one below.
        int accepted = is_instance(c, operand, {"Lookup"_n, "BoolOperator"_n, "FunctionLookup"_n});
        if (accepted < 0) return {};
        if (accepted == 0)
            return fail(PyExc_NotImplementedError, "Can only invert Lookup, BoolOperator, FunctionLookup");
        // The name is stored without a check that such an array exists; it is only looked up in
        // the parameters by `_evaluate`. The operand is kept as the same object, not evaluated
        // here.
        if (!store_attr(a.self(), "_dynamic_array_name"_n, a["dynamic_array_name"]) ||
            !store_attr(a.self(), "_operand"_n, operand))
            return {};
        return py::none();
    },
};

// For an array named layers this gives `DynamicArrayConstraint('layers', ...)`; the operand is
// shown as dots only. The name is formatted to a text first because `%U` accepts nothing but a str
// object.
const Fn constraint_repr{
    .name = "__repr__",
    .params = {arg("self")},
    .returns = "str",
    .body = [](Call& c) -> py::object {
        py::object name = format_or_null(c.self().attr("_dynamic_array_name"_n));
        if (!name) return {};
        return steal(PyUnicode_FromFormat("DynamicArrayConstraint('%U', ...)", name.ptr()));
    },
};

/// A plain-dict copy of the parameter set, as `dict.copy(params)` makes it: a
/// dict subclass (Munch) gives a plain dict, anything else the interpreter's TypeError.
py::object plain_copy(py::handle params) {
    // `PyDict_Copy` returns a plain dict for a subclass too and copies one level: the values
    // themselves are shared with the original.
    if (PyDict_Check(params.ptr())) return py::reinterpret_steal<py::object>(PyDict_Copy(params.ptr()));
    py::object copy = attr_or_null(py::handle(reinterpret_cast<PyObject*>(&PyDict_Type)), "copy"_n);
    if (!copy) return {};
    return call_or_null(copy, {params});
}

constexpr auto constraint_evaluate_signature = params(arg("self"), arg("params").ann("Munch"));

/// `self._operand._evaluate(row_params)` for one row: `row_params` a plain-dict copy of `params` whose "$row"
/// is the row. Null with the error set.
py::object evaluate_row(py::handle self, py::handle params, py::handle row) {
    py::object row_params = plain_copy(params);
    // The store goes into the copy, so rows do not see each other's "$row", and a "$row" that the
    // parameters already had is replaced for this evaluation only.
    if (!row_params || !store_item(row_params, "$row"_n, row)) return {};
    // Read from the instance for each row, so a row that rebinds `_operand` affects the rows after
    // it.
    py::object operand = attr_or_null(self, "_operand"_n);
    if (!operand) return {};
    return call_method_or_null(operand, "_evaluate"_n, {row_params});
}

// One result per row of the array; each row is evaluated on its own shallow
// copy of the parameters in which "$row" is that row, so the caller's set is
// never changed. Any value other than a list (None for an empty array field)
// gives a single True.
const Fn constraint_evaluate{
    .name = "_evaluate",
    .params = constraint_evaluate_signature,
    .returns = "Union[list[bool], list[int], list[float], bool, int, float]",
    .body = [](Call& c) -> py::object {
        Args<constraint_evaluate_signature> a(c);
        py::handle self = a.self(), params = a["params"];
        py::object name = attr_or_null(self, "_dynamic_array_name"_n);
        if (!name) return {};
        // Looked up by name in the module's globals, so a rebound function is honoured. The
        // array's name may be dotted: "tab.layers" leads through the level `tab` to the rows in
        // `layers`. A key that is not found raises instead of giving True.
        py::object rows = call_or_null(c.global("_get_key_recursive"_n), {params, name});
        if (!rows) return {};
        if (!PyList_Check(rows.ptr())) return py::bool_(true);
        py::list results;
        // Only an exact list takes the indexed path. A list subclass may define its own iteration,
        // so it is walked through its iterator further down.
        if (PyList_CheckExact(rows.ptr())) {
            // An operand of the module's own operators is compiled once and evaluated per row; a row it cannot
            // give (a warning, an error, a value of another kind) is evaluated the general way, after which the
            // operand is compiled again, since that row may have run any code.
            fast::CompiledOperand compiled;
            // Gives false when there is no operand on the instance or it cannot be compiled; the
            // rows then go through `evaluate_row`.
            auto compile = [&] {
                auto operand = py::reinterpret_borrow<py::object>(instance_attr(self, "_operand"_n));
                return operand && compiled.compile(c, operand, params);
            };
            bool ready = compile();
            // The length is read again at each step because evaluating a row can run code that
            // shortens or extends the list; a length taken once could lead past its end.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows.ptr()); ++i) {
                // Holds a reference of its own, which keeps the row alive even if the code run for
                // it removes it from the list.
                auto row = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(rows.ptr(), i));
                py::object result =
                    py::reinterpret_steal<py::object>(ready ? compiled.evaluate(params.ptr(), row.ptr()) : nullptr);
                if (!result) {
                    // The result of the general way is the one that counts, including its error:
                    // if it fails too, the whole evaluation ends here and the results so far are
                    // dropped.
                    result = evaluate_row(self, params, row);
                    if (!result) return {};
                    // Once `ready` is false it stays false, so an operand that cannot be compiled
                    // is not tried again for each remaining row.
                    ready = ready && compile();
                }
                if (PyList_Append(results.ptr(), result.ptr()) < 0) return {};
            }
            return results;
        }
        for (py::handle row : rows) {
            py::object result = evaluate_row(self, params, row);
            if (!result) return {};
            results.append(result);
        }
        return results;
    },
};

// DynamicArray

// Definition and evaluation run at every editor request, and a row field the
// array refuses fails there every time: no C++ throw on those paths.

/// `getattr(obj, name, fallback)`: only an AttributeError gives the fallback.
py::object attr_or(py::handle obj, const Name& name, py::handle fallback) {
    // A null value with any other error than AttributeError is returned as it is, error still set,
    // so callers must test the result for null before they use it. An attribute that exists but is
    // None is returned as None, not replaced by the fallback.
    py::object value = attr_or_null(obj, name);
    if (value || !error_matches(PyExc_AttributeError)) return value;
    PyErr_Clear();
    return borrowed(fallback);
}

/// `prefix + format(a, "") + "." + format(b, "") + suffix`: a row field's path in a message.
py::object quoting_path(const char* prefix, py::handle a, py::handle b, const char* suffix) {
    // Each part is formatted and checked before the next, so the error raised is that of the first
    // part that fails. With "tab.layers" and "depth" the path in the message reads
    // `tab.layers.depth`.
    py::object first = format_or_null(a);
    if (!first) return {};
    py::object second = format_or_null(b);
    if (!second) return {};
    return py::reinterpret_steal<py::object>(
        PyUnicode_FromFormat("%s%U.%U%s", prefix, first.ptr(), second.ptr(), suffix));
}

// Returns null in both cases, so a caller can return its result directly: either the ValueError
// with the path is set, or the error that prevented the message from being made.
py::object fail_quoting_path(const char* prefix, py::handle a, py::handle b, const char* suffix) {
    py::object message = quoting_path(prefix, a, b, suffix);
    return message ? fail_with(PyExc_ValueError, message) : message;
}

extern const Fn array_init, array_generate_entity_type, array_generate, array_handle_min_max_constraint,
    array_handle_min_constraint, array_handle_max_constraint;

}  // namespace

// The array works in two steps. `_generate_entity_type` builds the static definition, with the row
// fields under "arrayItems" and placeholders where a value depends on the parameters. `_generate`
// starts from that dict, evaluates the row fields, the two bounds and the visibility, and replaces
// the placeholders. Callback failures are collected as records on the way, so that one failing
// callback does not stop the rest from being evaluated.
const ClassDef DynamicArray{
    .name = "DynamicArray",
    .bases = {"_AttrGroup"},
    .doc = R"doc(Input element whose value is a list of rows, to which the user can add and remove rows.
The fields of a row are assigned to the array as attributes.

.. note:: A ``DynamicArray`` cannot be nested in another ``DynamicArray`` or in a ``Table``.

The following elements cannot be used as fields of a row: ``ActionButton``, ``ChildEntityManager``,
``DownloadButton``, ``HiddenField``, ``Image``, ``OptimizationButton``, ``SetParamsButton``, ``Text``.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        layers = zln.DynamicArray('Layers')
        layers.depth = zln.NumberField('Depth')
        layers.material = zln.OptionField('Material', options=['concrete', 'steel'])

Default content is given as a list of rows, one dict per row::

    _default_layers = [
        {'depth': 2, 'material': 'concrete'},
        {'depth': 4, 'material': 'steel'},
    ]

    class Parametrization(zln.Parametrization):
        layers = zln.DynamicArray('Layers', default=_default_layers)
        layers.depth = zln.NumberField('Depth')
        layers.material = zln.OptionField('Material', options=['concrete', 'steel']))doc",
    .members =
        {
            attr("_type", "DynamicArray"),
            method(array_init),
            method(array_generate_entity_type),
            method(array_generate),
            method(array_handle_min_max_constraint),
            method(array_handle_min_constraint),
            method(array_handle_max_constraint),
        },
};

namespace {

/// The kinds that cannot be row fields, in the order they are tested, with the
/// start of their message.
struct Refused {
    const Name& kind;
    // Ends right after the opening quote; the path and the closing quote are added by
    // `fail_quoting_path`. A `Text` named `info` in the array `layers` gives: Please remove field
    // 'layers.info'.
    const char* message;
};
// The first kind that matches decides the message. A `Chat` is caught by the first entry, since it
// derives from `_ActionButton`, and is reported as an action button.
const Refused refused_kinds[] = {
    {"_ActionButton"_n, "Action buttons are not allowed in a dynamic array. Please remove field '"},
    {"HiddenField"_n, "A HiddenField is not allowed in a dynamic array. Please remove field '"},
    {"Text"_n, "A Text is not allowed in a dynamic array. Please remove field '"},
    {"ChildEntityManager"_n, "A ChildEntityManager is not allowed in a dynamic array. Please remove field '"},
    {"Image"_n, "An Image is not allowed in a dynamic array. Please remove field '"},
};

/// A text `prefix + format(value, "")`, for the parts of the bound warnings; null with the error set.
py::object concat(py::object left, py::handle right_value) {
    // Passes a null left side on with its error untouched, so the calls can be chained. The left
    // text is taken by value and released on return; the result is a new text.
    if (!left) return {};
    py::object right = format_or_null(right_value);
    if (!right) return {};
    return py::reinterpret_steal<py::object>(PyUnicode_Concat(left.ptr(), right.ptr()));
}

/// "There are <what> default values provided for dynamic array `<label>`. Default values: <count>, <limit>
/// length <bound>." through `warnings.warn`; false with the error set.
bool warn_bound(const Call& c, const char* what, py::handle label, py::handle count, const char* limit,
                py::handle bound) {
    // With the label Layers, one default row and a minimum of 2, the text reads: There are not
    // enough default values provided for dynamic array `Layers`. Default values: 1, minimum length
    // 2.
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_FromFormat("There are %s default values provided for dynamic array `", what));
    // Each piece is made only once the text so far was: a failure leaves its error as the one raised.
    text = concat(std::move(text), label);
    if (!text) return false;
    text = concat(std::move(text), py::str("`. Default values: "));
    if (!text) return false;
    text = concat(std::move(text), count);
    if (!text) return false;
    text = concat(std::move(text), py::str(", " + std::string(limit) + " length "));
    if (!text) return false;
    text = concat(std::move(text), bound);
    if (!text) return false;
    text = concat(std::move(text), py::str("."));
    // False here also covers a warning that the active filters turn into an exception, in which
    // case the generation of the array ends with that exception.
    return text && warn_or_fail(c, text);
}

// The arguments up to `default` can be given by position, so their order is part of the interface;
// `name`, `description` and `row_label` must be named.
constexpr auto array_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("min").ann("Union[int, Lookup, FunctionLookup, Callable]").def(None),
    arg("max").ann("Union[int, Lookup, FunctionLookup, Callable]").def(None),
    arg("copylast").ann("bool").def(None),
    arg("visible").ann("Union[bool, BoolOperator, Lookup, FunctionLookup, Callable]").def(true),
    arg("default").ann("list[dict]").def(None),
    kwonly("name").ann("str").def(None),
    kwonly("description").ann("str").def(None),
    kwonly("row_label").ann("str").def(None));

// The row label, the description and the callbacks are checked before the first of the array's own
// attributes is stored, while the default rows are serialized after most of them. Each step stops
// the constructor at its first error.
const Fn array_init{
    .name = "__init__",
    .params = array_init_signature,
    .body = [](Call& c) -> py::object {
        Args<array_init_signature> a(c);
        py::handle self = a.self(), ui_name = a["ui_name"], minimum = a["min"], maximum = a["max"];
        py::handle copylast = a["copylast"], visible = a["visible"], dflt = a["default"], name = a["name"];
        py::handle description = a["description"], row_label = a["row_label"];

        // The ordered store must exist before the first attribute goes into it.
        py::object group_init = attr_or_null(c.super(), "__init__"_n);
        if (!group_init || !call_or_null(group_init, {})) return {};

        if (!row_label.is_none()) {
            Py_ssize_t length = PyObject_Size(row_label.ptr());
            if (length < 0) return {};
            // A label of exactly 30 characters passes; one of 31 raises with "(31 / 30)" in its
            // message. The size is asked for only when a label was given, as None has no length.
            if (length > 30) {
                py::object label = format_or_null(ui_name);
                if (!label) return {};
                PyErr_Format(PyExc_ValueError,
                             "The 'row_label' in DynamicArray '%U' exceeds the maximum number of characters (%zd / 30)",
                             label.ptr(), length);
                return {};
            }
        }
        if (!check_description(description, "DynamicArray", ui_name, Shown::format)) return {};
        for (py::handle callback : {visible, minimum, maximum})
            if (!check_callback_signature(c, callback, ui_name, Shown::format, Shown::format)) return {};

        if (!store_attr(self, "_ui_name"_n, ui_name) || !store_attr(self, "_name"_n, name) ||
            !store_attr(self, "_description"_n, description) || !store_attr(self, "_min"_n, minimum) ||
            !store_attr(self, "_max"_n, maximum) || !store_attr(self, "_copylast"_n, copylast) ||
            !store_attr(self, "_visible"_n, visible))
            return {};

        // Stays an empty list when `default` is None or empty, so `_default` holds a list in
        // either case. `_generate` depends on this when it takes the length of the defaults.
        py::list rows;
        int given = PyObject_IsTrue(dflt.ptr());
        if (given < 0) return {};
        if (given) {
            // Each row goes through `_serialize_params` here, once, so the definition later holds
            // the serialized rows and not the objects the user wrote. A row that fails ends the
            // loop and the constructor.
            if (!for_each_item(dflt, [&](py::handle row) {
                    py::object serialized = call_or_null(c.global("_serialize_params"_n), {row});
                    return serialized && PyList_Append(rows.ptr(), serialized.ptr()) == 0;
                }))
                return {};
        }
        if (!store_attr(self, "_default"_n, rows) || !store_attr(self, "_row_label"_n, row_label)) return {};
        return py::none();
    },    .uses_super = true,
};

// Names for the last two values in the call to a row field; the field's key before them is
// positional.
const Keywords definition_keywords{"view_methods", "settings"};

constexpr auto array_generate_entity_type_signature = params(
    arg("self"),
    arg("name").ann("str"),
    kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
    kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None));

// Validation and output happen in one pass: a row field is checked against the refused kinds, then
// for a dotted name, and only then asked for its definition. The error raised is therefore that of
// the first offending field in the order of declaration.
const Fn array_generate_entity_type{
    .name = "_generate_entity_type",
    .params = array_generate_entity_type_signature,
    .returns = "dict",
    .doc = R"doc(Returns the definition of the dynamic array that is needed to set up the entity type, with the
definitions of its row fields under "arrayItems".

:param name: attribute path of the array.
:param view_methods: passed on to the row fields.
:param settings: passed on to the row fields.)doc",
    .body = [](Call& c) -> py::object {
        Args<array_generate_entity_type_signature> a(c);
        py::handle self = a.self(), name = a["name"];
        py::list items;
        py::object it = children_iterator(self);
        if (!it) return {};
        py::object key, field;
        while (next_child(it, key, field)) {
            for (const Refused& refused : refused_kinds) {
                int found = is_instance(c, field, refused.kind);
                if (found < 0) return {};
                if (found) return fail_quoting_path(refused.message, name, key, "'.");
            }
            // A field without `_name` counts as one without a name of its own. Only a non-empty
            // name is searched for a dot: 'depth' passes, 'soil.depth' is refused.
            py::object own_name = attr_or(field, "_name"_n, Py_None);
            if (!own_name) return {};
            int named = PyObject_IsTrue(own_name.ptr());
            if (named < 0) return {};
            if (named) {
                int dotted = contains(own_name, "."_n);
                if (dotted < 0) return {};
                if (dotted)
                    return fail_quoting_path(
                        "Setting 'name' using dot-notation of a field within a dynamic array is not supported. Please "
                        "fix field '",
                        name, key, "'.");
            }
            // The field is given its bare key, `depth` and not `layers.depth`: within the array
            // its definition is relative to the row.
            py::object definition =
                call_method_or_null(field, "_generate_entity_type"_n, {key, a["view_methods"], a["settings"]},
                                    &definition_keywords);
            if (!definition || PyList_Append(items.ptr(), definition.ptr()) < 0) return {};
        }
        // `next_child` gives false at the end of the children as well as on an error, so the error
        // indicator has to tell the two apart. Without this test a failed walk would pass for a
        // complete one with fewer fields.
        if (PyErr_Occurred()) return {};

        // An empty or missing name falls back on the attribute path. For an array at `tab.layers`,
        // "name" is `tab.layers` without a name of its own and `soil` with `name='soil'`, while
        // "parametrization_path" is `tab.layers` in both cases.
        py::object own = attr_or_null(self, "_name"_n);
        if (!own) return {};
        int truthy_name = PyObject_IsTrue(own.ptr());
        if (truthy_name < 0) return {};
        py::object copylast = attr_or_null(self, "_copylast"_n);
        if (!copylast) return {};
        py::dict options;
        // Only None leaves the key out; an explicit False is written.
        if (!copylast.is_none() && !put(options, "copylast"_n, copylast)) return {};
        // "visible" and "callback_exceptions" get placeholders here, None and an empty list;
        // `_generate` overwrites them with evaluated values, as it does with "arrayItems" and
        // "options".
        py::dict d;
        if (!put(d, "ui_name"_n, attr_or_null(self, "_ui_name"_n)) ||
            !put(d, "name"_n, truthy_name ? own : borrowed(name)) ||
            !put(d, "description"_n, attr_or_null(self, "_description"_n)) ||
            !put(d, "row_label"_n, attr_or_null(self, "_row_label"_n)) ||
            !put(d, "parametrization_path"_n, borrowed(name)) ||
            !put(d, "type"_n, attr_or_null(self, "_type"_n)) || !put(d, "dynamic"_n, py::bool_(true)) ||
            !put(d, "options"_n, options) || !put(d, "arrayItems"_n, items) ||
            !put(d, "default"_n, attr_or_null(self, "_default"_n)) || !put(d, "visible"_n, py::none()) ||
            !put(d, "callback_exceptions"_n, py::list()))
            return {};
        return d;
    },
};

// Names for the last four values in the call to a row field. The first of them is the key under
// which the array's rows are found in the parameters.
const Keywords row_evaluation_keywords{"dynamic_array_name", "entity_id", "entity_name", "workspace_id"};

// The records gather in a fixed order: those of the row fields first, then the minimum, the
// maximum and the visibility. They go into one list, which is stored on the element and reported
// at the end.
const Fn array_generate{
    .name = "_generate",
    .params = generate_signature_without_array,
    .returns = "dict",
    .doc = R"doc(Generate the dynamic array, with its row fields, its bounds on the number of rows and its visibility
evaluated against the current parameters. The failures of callbacks, its own and those of its row fields, are
reported under the array's label and path.)doc",
    .body = [](Call& c) -> py::object {
        Args<generate_signature_without_array> a(c);
        py::handle self = a.self(), name = a["name"], params = a["params"];
        py::handle entity_id = a["entity_id"], entity_name = a["entity_name"], workspace_id = a["workspace_id"];

        // Called as a method, so a subclass's own version is used. Only the path is passed, which
        // leaves `view_methods` and `settings` at None; a refused row field raises from here too.
        py::object entity = call_method_or_null(self, "_generate_entity_type"_n, {name});
        if (!entity) return {};
        py::list records, items;

        py::object own = attr_or_null(self, "_name"_n);
        if (!own) return {};
        int truthy_name = PyObject_IsTrue(own.ptr());
        if (truthy_name < 0) return {};
        // The same choice as for "name" in the definition: the array's own name if it has one,
        // else its path. Row fields use it to find the rows in the parameters.
        py::object key_in_params = truthy_name ? own : borrowed(name);

        py::object it = children_iterator(self);
        if (!it) return {};
        py::object key, field;
        while (next_child(it, key, field)) {
            py::object evaluated = call_method_or_null(
                field, "_generate"_n, {key, params, key_in_params, entity_id, entity_name, workspace_id},
                &row_evaluation_keywords);
            if (!evaluated) return {};
            // The evaluated field is the entry "parametrization" of what the row field returns;
            // the rest of that result is not used.
            py::object row_field = item_or_null(evaluated, "parametrization"_n);
            if (!row_field || PyList_Append(items.ptr(), row_field.ptr()) < 0) return {};

            // The row field's own records, reported under the array's label and path.
            if (!relabel_child_records(row_field, entity, name, records)) return {};
        }
        if (PyErr_Occurred()) return {};

        // All three outcomes come as a pair of value and record, which `take_outcome` splits into
        // the variable and the list. A bound whose callback failed arrives as None and is then
        // treated below like a bound that was not given.
        py::object outcome = call_method_or_null(self, "_handle_min_constraint"_n,
                                                 {params, entity_id, entity_name, workspace_id}, &entity_keywords);
        py::object minimum, maximum, visible;
        if (!outcome || !take_outcome(outcome, minimum, records)) return {};
        outcome = call_method_or_null(self, "_handle_max_constraint"_n, {params, entity_id, entity_name, workspace_id},
                                      &entity_keywords);
        if (!outcome || !take_outcome(outcome, maximum, records)) return {};
        // The array borrows the visibility handler of `Field` and passes its own `_visible` as the
        // first value, since it does not derive from that class.
        Method handler(c.global("Field"_n), "_handle_visible_constraint"_n);
        if (!handler) return {};
        py::object declaration = attr_or_null(self, "_visible"_n);
        if (!declaration) return {};
        outcome = handler.call({declaration, params, entity_id, entity_name, workspace_id}, &entity_keywords);
        if (!outcome || !take_outcome(outcome, visible, records)) return {};

        py::object defaults = attr_or_null(self, "_default"_n);
        if (!defaults) return {};
        Py_ssize_t count = PyObject_Size(defaults.ptr());
        if (count < 0) return {};
        py::object len_default = py::reinterpret_steal<py::object>(PyLong_FromSsize_t(count));
        if (!len_default) return {};

        py::object definition_options = item_or_null(entity, "options"_n);
        // The array's own definition has an "options" entry, so this serves a subclass whose
        // definition leaves it out. Errors other than KeyError are passed on.
        if (!definition_options) {
            if (!error_matches(PyExc_KeyError)) return {};
            PyErr_Clear();
            definition_options = py::dict();
        }
        // Calling `dict` makes a new dict, so adding the bounds below does not change the one in
        // the definition.
        py::object options =
            call_or_null(py::handle(reinterpret_cast<PyObject*>(&PyDict_Type)), {definition_options});
        if (!options) return {};
        py::object label;

        if (!minimum.is_none()) {
            if (!store_item(options, "min"_n, minimum)) return {};
            // Without default rows there is nothing to compare: an array with a minimum of 2 and
            // no defaults gives no warning. With one default row, 1 < 2 holds and the warning is
            // issued. The bound itself is written to the options in either case.
            if (count > 0) {
                int fewer = PyObject_RichCompareBool(len_default.ptr(), minimum.ptr(), Py_LT);
                if (fewer < 0) return {};
                if (fewer) {
                    label = item_or_null(entity, "ui_name"_n);
                    // The bound is read only if the label was found, so that a missing label
                    // leaves its own error as the one raised.
                    py::object bound = label ? item_or_null(options, "min"_n) : py::object();
                    if (!bound || !warn_bound(c, "not enough", label, len_default, "minimum", bound)) return {};
                }
            }
        }
        if (!maximum.is_none()) {
            if (!store_item(options, "max"_n, maximum)) return {};
            // Equal numbers do not warn: with a maximum of 3, three default rows pass and four
            // give the warning, as 3 < 4. The bound stands on the left, so its own comparison is
            // asked first when it is not a plain number.
            int more = PyObject_RichCompareBool(maximum.ptr(), len_default.ptr(), Py_LT);
            if (more < 0) return {};
            if (more) {
                label = item_or_null(entity, "ui_name"_n);
                py::object bound = label ? item_or_null(options, "max"_n) : py::object();
                if (!bound || !warn_bound(c, "too many", label, len_default, "maximum", bound)) return {};
            }
        }

        // Written only after everything has been evaluated. The options include the bounds by now,
        // and the records list is complete.
        if (!store_item(entity, "arrayItems"_n, items) || !store_item(entity, "visible"_n, visible) ||
            !store_item(entity, "options"_n, options) || !store_item(entity, "callback_exceptions"_n, records))
            return {};
        py::object reported = callback_exception_records(self, name, records);
        if (!reported) return {};
        return evaluated_element(entity, reported);
    },
};

// The origin and the three ids have no defaults, so a call that omits one of them fails.
constexpr auto array_handle_min_max_constraint_signature = params(
    arg("self"),
    arg("params").ann("Munch"),
    kwonly("origin").ann("str"),
    kwonly("entity_id").ann("int"),
    kwonly("entity_name").ann("str"),
    kwonly("workspace_id").ann("int"));

const Fn array_handle_min_max_constraint{
    .name = "_handle_min_max_constraint",
    .params = array_handle_min_max_constraint_signature,
    .returns = "tuple[Optional[float], Optional[dict]]",
    .doc = R"doc(Evaluates a bound on the number of rows without letting a failing constraint or callback escape.

:param origin: the bound to evaluate, ``'min'`` or ``'max'``.
:returns: a tuple of the bound (None when there is none or its evaluation failed) and the evaluator record,
    or None when the evaluation succeeded. The record is a dict::

        {"origin": <origin>, "message": <text of a UserError, else None>}
)doc",
    .body = [](Call& c) -> py::object {
        Args<array_handle_min_max_constraint_signature> a(c);
        // The origin selects the attribute and also goes into the record, which lets the report
        // say which bound failed. A wrong origin raises a ValueError and does not become a record,
        // as it is an error of the caller and not of a callback.
        py::handle self = a.self(), params = a["params"], origin = a["origin"];
        const Name* bound_attr = nullptr;
        if (equals(origin, "min"_n))
            bound_attr = &"_min"_n;
        else if (equals(origin, "max"_n))
            bound_attr = &"_max"_n;
        else
            return fail(PyExc_ValueError, "'origin' should be 'min' or 'max'");
        py::object min_max = attr_or_null(self, *bound_attr);
        if (!min_max) return {};
        // The handler is fetched before the guarded call: a failure to read it, or to read the
        // bound, is raised and not recorded.
        py::object get_min_max = attr_or_null(c.global("Field"_n), "_get_min_max"_n);
        if (!get_min_max) return {};
        py::object constraint = call_or_null(
            get_min_max, {min_max, params, a["entity_id"], a["entity_name"], a["workspace_id"]}, &entity_keywords);
        // The value is passed on with None as its record, and it may itself be None when there is
        // no bound. Exactly one case has a record: a failed evaluation, with None as its value.
        if (constraint) return py::make_tuple(constraint, py::none());
        // KeyboardInterrupt and SystemExit do not derive from Exception, so they pass through and
        // can still stop the program.
        if (!error_matches(PyExc_Exception)) return {};
        // Taking the error clears the indicator, which has to happen before more Python code runs
        // to build the record.
        py::object exc = py::reinterpret_steal<py::object>(take_error());
        py::object record = evaluator_record(c, origin, exc);
        if (!record) return {};
        return py::make_tuple(py::none(), record);
    },
};

/// The parameters of the array's two bound handlers.
constexpr auto array_bound_handler_signature = params(
    arg("self"),
    arg("params").ann("Munch"),
    kwonly("entity_id").ann("int"),
    kwonly("entity_name").ann("str"),
    kwonly("workspace_id").ann("int"));

// Names for the last four values passed by `handle_bound`; the parameters before them are
// positional.
const Keywords bound_keywords{"origin", "entity_id", "entity_name", "workspace_id"};

// Calls `_handle_min_max_constraint` as a method on the array, so a subclass that overrides it
// changes the handling of both bounds at once.
py::object handle_bound(const Args<array_bound_handler_signature>& a, const Name& origin) {
    return call_method_or_null(a.self(), "_handle_min_max_constraint"_n,
                               {a["params"], origin.handle(), a["entity_id"], a["entity_name"], a["workspace_id"]},
                               &bound_keywords);
}

const Fn array_handle_min_constraint{
    .name = "_handle_min_constraint",
    .params = array_bound_handler_signature,
    .returns = "tuple[Optional[float], Optional[dict]]",
    .doc = R"doc(Handler of the minimum number of rows: see `_handle_min_max_constraint`.)doc",
    .body = [](Call& c) -> py::object { return handle_bound(Args<array_bound_handler_signature>(c), "min"_n); },
};

const Fn array_handle_max_constraint{
    .name = "_handle_max_constraint",
    .params = array_bound_handler_signature,
    .returns = "tuple[Optional[float], Optional[dict]]",
    .doc = R"doc(Handler of the maximum number of rows: see `_handle_min_max_constraint`.)doc",
    .body = [](Call& c) -> py::object { return handle_bound(Args<array_bound_handler_signature>(c), "max"_n); },
};

}  // namespace

}  // namespace zp::classes
