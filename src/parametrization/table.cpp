// table.cpp: the table input, whose columns are fields assigned to it as attributes (Table).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// Definition and evaluation run at every editor request, and a column the
// table refuses fails there every time: no C++ throw on those paths.

/// `getattr(obj, name, fallback)`: only an AttributeError gives the fallback.
py::object attr_or(py::handle obj, const Name& name, py::handle fallback) {
    // The first return covers two cases: the value was found, or the lookup failed with something
    // other than an AttributeError. In the second case a null object goes back with the error
    // still set.
    py::object value = attr_or_null(obj, name);
    if (value || !error_matches(PyExc_AttributeError)) return value;
    // The error must be cleared before a valid object is returned, or a later `PyErr_Occurred()`
    // check, like the ones after the column loops, would report it as a failure.
    PyErr_Clear();
    return borrowed(fallback);
}

/// `prefix + format(a, "") + middle + format(b, "") + suffix`, the text an
/// f-string with two fields gives; null with the error set.
py::object quoting(const char* prefix, py::handle a, const char* middle, py::handle b, const char* suffix) {
    // Both parts are formatted before the text is assembled, since `%U` takes only str objects.
    // With "a", " / " and "b" between empty outer parts the result is "a / b".
    py::object first = format_or_null(a);
    if (!first) return {};
    py::object second = format_or_null(b);
    if (!second) return {};
    return py::reinterpret_steal<py::object>(
        PyUnicode_FromFormat("%s%U%s%U%s", prefix, first.ptr(), middle, second.ptr(), suffix));
}

using zp::quoting;

/// `warnings.warn(message)`, the message made by a quoting helper (null when that failed).
bool warn_text(const Call& c, const py::object& message) { return message && warn_or_fail(c, message); }

/// `type(field) in self._SUPPORTED_FIELDS`: 1, 0, or -1 with the error set.
int supported(py::handle self, py::handle field) {
    // The set is read through the instance, so a subclass of Table can supply its own. The lookup
    // uses the exact class of the field: a subclass of a supported field class is not accepted
    // unless it is in the set itself.
    py::object fields = attr_or_null(self, "_SUPPORTED_FIELDS"_n);
    if (!fields) return -1;
    return contains(fields, reinterpret_cast<PyObject*>(Py_TYPE(field.ptr())));
}

/// The warning for a column the table does not accept.
bool warn_unsupported(const Call& c, py::handle field, py::handle key) {
    // The class object itself is formatted, so the message shows its usual text form, "<class
    // '...'>", and not just the bare name.
    return warn_text(c, quoting("Field of type '", reinterpret_cast<PyObject*>(Py_TYPE(field.ptr())),
                                "' not allowed in a table, '", key, "' will be ignored."));
}

/// The warning for numeric option values, which do not survive copy-pasting rows.
bool warn_numeric_options(const Call& c, py::handle table_name, py::handle key) {
    // For table 'loads' and column 'load_case' the message names 'loads.load_case'.
    return warn_text(c, quoting("Consider fixing field '", table_name, ".", key,
                                "': Using a number as an option value within a table can lead to unexpected behavior "
                                "when copy-pasting data. Using a string value instead will behave most robust."));
}

/// True when `value` is a `numbers.Number`: 1, 0, or -1 with the error set.
int is_number(const Call& c, py::handle value) {
    // The test covers more than int and float: a bool is an int in Python, so an option value of
    // True counts as a number too.
    py::object number = attr_or_null(c.global("numbers"_n), "Number"_n);
    if (!number) return -1;
    return instance_of(value, number);
}

/// Whether one of the declared options of a choice column has a numeric value
/// (stops at the first): 1, 0, or -1 with the error set.
int declared_numeric_option(const Call& c, py::handle field) {
    py::object options = attr_or_null(field, "_options"_n);
    if (!options) return -1;
    // Carries the answer out of the lambda: 0 when no option matched, 1 when the walk was stopped
    // at a match. A failure makes `for_each_item` return false, which gives -1 below.
    int found = 0;
    if (!for_each_item(options, [&](py::handle option) {
            py::object value = attr_or_null(option, "value"_n);
            found = value ? is_number(c, value) : -1;
            return found < 0 ? Flow::failed : found ? Flow::stop : Flow::go_on;
        }))
        return -1;
    return found;
}

/// Whether one of the evaluated options of a choice column has a numeric
/// "value": 1, 0, or -1 with the error set. Inside a dynamic array an options
/// callback may give one list of options per row; such a list is searched too.
int evaluated_numeric_option(const Call& c, py::handle options) {
    // Works like `declared_numeric_option`, but evaluated options are looked up by the key "value"
    // instead of by attribute.
    int found = 0;
    // For [[{"value": "a"}], [{"value": 3}]] the first inner list gives 0 and the walk goes on,
    // the second gives 1 and stops it, so the result is 1.
    if (!for_each_item(options, [&](py::handle option) {
            if (PyList_Check(option.ptr())) {
                // Lists in lists nest as deep as the callback made them.
                Level level(" while calling a Python object");
                // `level` stays in scope for the nested search. When it tests false the result is
                // -1 and the walk ends as a failure, so very deep nesting ends in an error instead
                // of exhausting the C++ stack.
                found = level ? evaluated_numeric_option(c, option) : -1;
            } else {
                py::object value = item_or_null(option, "value"_n);
                found = value ? is_number(c, value) : -1;
            }
            return found < 0 ? Flow::failed : found ? Flow::stop : Flow::go_on;
        }))
        return -1;
    return found;
}

// ---------------------------------------------------------------------------
// Table

extern const Fn init, validate_column, generate_entity_type, generate;
py::object supported_fields(Scope& scope);

}  // namespace

// Combines two bases: Field holds the settings of the input itself, and `_AttrGroup` the columns
// assigned to it. `_SUPPORTED_FIELDS` comes from a function because its contents are classes that
// must be looked up when this class is built. Definition and evaluation both walk the columns and
// apply the same acceptance test.
const ClassDef Table{
    .name = "Table",
    .bases = {"Field", "_AttrGroup"},
    .doc = R"doc(Input element whose value is a list of rows. The columns are input fields assigned to the table
as attributes, in the order in which they are shown.

Supported column fields: :class:`TextField`, :class:`NumberField`, :class:`IntegerField`,
:class:`BooleanField`, :class:`OptionField` and :class:`AutocompleteField`. Defaults, flex, minimum,
maximum and visibility of a column are ignored.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        loads = zln.Table('Loads', default=[{'load_case': 'Wind', 'magnitude': 2.5}])
        loads.load_case = zln.TextField('Load case')
        loads.magnitude = zln.NumberField('Magnitude', suffix='kN'))doc",
    .members =
        {
            attr("_type", "table"),
            attr("_SUPPORTED_FIELDS", supported_fields),
            method(init),
            method(validate_column),
            method(generate_entity_type),
            method(generate),
        },
};

namespace {

// Names the last five of the six values passed to `Field.__init__`; `self` goes first, by
// position. The order must match that value list.
const Keywords init_keywords{"ui_name", "name", "default", "visible", "description"};

constexpr auto init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("name").ann("str").def(None),
    kwonly("default").ann("list[dict]").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("description").ann("str").def(None));

// Calls the initialisers of both bases by name, one after the other, because each takes different
// arguments and their order matters.
const Fn init{
    .name = "__init__",
    .params = init_signature,
    .doc = R"doc(:param ui_name: Name which is visible in the editor.
:param name: The position of the parameter in the database can be specified in this argument. The names 'name'
    and 'filename' are reserved and cannot be used.
:param default: Default rows: a list with one dict per row, which maps the name of each column to its value.
:param visible: Can be used when the visibility depends on other input fields.
:param description: More extensive explanation of the table, shown as a tooltip; at most 200 characters.

Data:

- list of dicts, one per row, e.g. ``[{'load_case': 'Wind', 'magnitude': 2.5}]``
- empty list when there are no rows)doc",
    .body = [](Call& c) -> py::object {
        Args<init_signature> a(c);
        py::handle self = a.self(), dflt = a["default"];
        py::object rows = borrowed(dflt);
        // The truth test replaces None and an empty list alike with a new list, so tables without
        // default rows do not share one. A non-empty list is passed on as the same object. The
        // test itself can run Python code and fail, hence the check for a negative result.
        int given = PyObject_IsTrue(dflt.ptr());
        if (given < 0) return {};
        if (!given) rows = py::list();
        // The ordered mapping must exist before Field.__init__ stores the first attribute in it.
        py::object group_init = attr_or_null(c.global("_AttrGroup"_n), "__init__"_n);
        if (!group_init || !call_or_null(group_init, {self})) return {};
        py::object field_init = attr_or_null(c.global("Field"_n), "__init__"_n);
        // Flex is not passed, since the table offers no such argument.
        if (!field_init ||
            !call_or_null(field_init, {self, a["ui_name"], a["name"], rows, a["visible"], a["description"]},
                          &init_keywords))
            return {};
        return py::none();
    },
};

constexpr auto validate_column_signature = params(arg("self"), arg("field_name").ann("str"));

// Runs once for each accepted column, called by `_generate_entity_type`. Each step reads one
// setting, compares it with its neutral value and warns if it differs. A null return means that a
// lookup or a warning failed, and it ends the whole definition.
const Fn validate_column{
    .name = "_validate_column",
    .params = validate_column_signature,
    .returns = "None",
    .doc = R"doc(Warns about every setting of a column that a table ignores: default, flex, minimum, maximum,
visibility, and the visibility of options. Nothing is changed.

:param field_name: attribute name of the column.)doc",
    .body = [](Call& c) -> py::object {
        Args<validate_column_signature> a(c);
        py::handle self = a.self(), key = a["field_name"];
        py::object attrs = attr_or_null(self, "_attrs"_n);
        if (!attrs) return {};
        // The key must be the name of an existing column; another name makes the lookup fail.
        py::object field = item_or_null(attrs, key);
        if (!field) return {};

        // A default that equals None, False or "" is the empty default of a column, not a setting.
        py::object dflt = attr_or(field, "_default"_n, Py_None);
        if (!dflt) return {};
        bool empty_default = false;
        // The comparison is by equality, not identity. A default of 0 equals False and so passes
        // without a warning, while a default of 5 matches none of the three and is reported.
        for (py::handle empty : {py::handle(Py_None), py::handle(Py_False), ""_n.handle()}) {
            // Comparing may call the `__eq__` of the default value, which can raise; -1 reports
            // that.
            int same = equal(dflt, empty);
            if (same < 0) return {};
            if (same) {
                empty_default = true;
                break;
            }
        }
        if (!empty_default &&
            !warn_text(c, quoting("Setting default values of a field within a table is not supported. Default of "
                                  "table field '",
                                  key, "' will be ignored.")))
            return {};

        // Read without a fallback, so a field lacking `_flex` is an error here. The neutral value
        // is None: a stored 100 is reported like any other number.
        py::object flex = attr_or_null(field, "_flex"_n);
        if (!flex) return {};
        if (!flex.is_none() &&
            !warn_text(c, quoting("Setting a flex value of a field within a table is not supported. Flex of table "
                                  "field '",
                                  key, "' will be ignored.")))
            return {};

        // The fallback covers column types without a `_min` attribute. The test is against None
        // and not for truth, so a minimum of 0 is reported as well.
        py::object minimum = attr_or(field, "_min"_n, Py_None);
        if (!minimum) return {};
        if (!minimum.is_none() &&
            !warn_text(c, quoting("Setting a minimum value of a field within a table is not supported. Min. boundary "
                                  "of table field '",
                                  key, "' will be ignored.")))
            return {};

        // The same rule holds for the upper bound: a missing `_max` reads as None, and a maximum
        // of 0 still warns.
        py::object maximum = attr_or(field, "_max"_n, Py_None);
        if (!maximum) return {};
        if (!maximum.is_none() &&
            !warn_text(c, quoting("Setting a maximum value of a field within a table is not supported. Max. boundary "
                                  "of table field '",
                                  key, "' will be ignored.")))
            return {};

        // Only the True object itself is neutral. A callback or constraint object is usually
        // truthy too, so a plain truth test would let it pass without a warning.
        py::object visible = attr_or(field, "_visible"_n, Py_True);
        if (!visible) return {};
        if (visible.ptr() != Py_True &&
            !warn_text(c, quoting("Setting visibility of a field within a table is not supported. Visibility of "
                                  "table field '",
                                  key, "' will be ignored.")))
            return {};

        // `_options` is read only from choice columns, because that lookup has no fallback.
        int select = is_instance(c, field, "_SelectField"_n);
        if (select < 0) return {};
        if (select) {
            py::object options = attr_or_null(field, "_options"_n);
            if (!options) return {};
            if (!for_each_item(options, [&](py::handle option) {
                    // An option without `_visible` counts as visible. The lambda returns false
                    // only on failure, so the walk continues after a warning and two options with
                    // their own visibility give two warnings for the column.
                    py::object option_visible = attr_or(option, "_visible"_n, Py_True);
                    if (!option_visible) return false;
                    return option_visible.ptr() == Py_True ||
                           warn_text(c, quoting("Setting visibility of an OptionListElement within a table is not "
                                                "supported. Visibility of table field '",
                                                key, "' options will be ignored."));
                }))
                return {};
        }
        return py::none();
    },
};

// Names the last two of the three values passed to a column; the column name goes first, by
// position.
const Keywords definition_keywords{"view_methods", "settings"};

constexpr auto generate_entity_type_signature = params(
    arg("self"),
    arg("name").ann("str"),
    kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
    kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None));

// Walks the columns in order and then builds the table's own dict around their definitions.
// Settings that a table merely ignores lead to a warning, but a dotted name or autoselect raises a
// ValueError, and then no definition is returned at all.
const Fn generate_entity_type{
    .name = "_generate_entity_type",
    .params = generate_entity_type_signature,
    .returns = "dict",
    .doc = R"doc(Returns the table definition that is needed to set up the entity type, with the definitions
of its columns under "column_fields".

:param name: name of the attribute to which the table is allocated.)doc",
    .body = [](Call& c) -> py::object {
        Args<generate_entity_type_signature> a(c);
        py::handle self = a.self(), name = a["name"];
        py::list columns;
        py::object it = children_iterator(self);
        if (!it) return {};
        py::object key, field;
        // `next_child` returns false both at the end and on an error. The `PyErr_Occurred()` test
        // after the loop tells the two apart, so it has to stay directly behind it.
        while (next_child(it, key, field)) {
            int accepted = supported(self, field);
            if (accepted < 0) return {};
            if (!accepted) {
                if (!warn_unsupported(c, field, key)) return {};
                // An unsupported column is left out of the definition, and none of its other
                // settings are checked.
                continue;
            }

            py::object own_name = attr_or(field, "_name"_n, Py_None);
            if (!own_name) return {};
            // None and "" both mean that the column has no name of its own, so the search for a
            // dot is skipped.
            int named = PyObject_IsTrue(own_name.ptr());
            if (named < 0) return {};
            if (named) {
                int dotted = contains(own_name, "."_n);
                if (dotted < 0) return {};
                // A column 'load_case' with name='a.b' on table 'loads' raises an error that asks
                // to fix 'loads.load_case'.
                if (dotted) {
                    py::object message = quoting(
                        "Setting 'name' using dot-notation of a field within a table is not supported. Please fix "
                        "field '",
                        name, ".", key, "'.");
                    // Both branches return null with an error set: the ValueError, or whatever
                    // went wrong while the message was being made.
                    return message ? fail_with(PyExc_ValueError, message) : message;
                }
            }

            int option_field = is_instance(c, field, "OptionField"_n);
            if (option_field < 0) return {};
            // The autoselect attribute is read without a fallback, so the lookup is limited to
            // OptionField.
            if (option_field) {
                py::object autoselect = attr_or_null(field, "_autoselect_single_option"_n);
                if (!autoselect) return {};
                int on = PyObject_IsTrue(autoselect.ptr());
                if (on < 0) return {};
                if (on) {
                    py::object message = quoting(
                        "Setting 'autoselect_single_option=True' for an OptionField within a table is not supported. "
                        "Please fix field '",
                        name, ".", key, "'.");
                    return message ? fail_with(PyExc_ValueError, message) : message;
                }
            }

            int select = is_instance(c, field, "_SelectField"_n);
            if (select < 0) return {};
            if (select) {
                // The search stops at the first numeric value, so a column gets at most one such
                // warning here however many numeric options it has.
                int numeric = declared_numeric_option(c, field);
                if (numeric < 0 || (numeric && !warn_numeric_options(c, name, key))) return {};
            }

            // The column receives its bare attribute name, 'load_case' and not 'loads.load_case'.
            // The view methods and settings are passed on unchanged.
            py::object definition = call_method_or_null(field, "_generate_entity_type"_n,
                                                        {key, a["view_methods"], a["settings"]}, &definition_keywords);
            // `PyList_Append` takes its own reference, so `definition` can be released at the end
            // of each turn.
            if (!definition || PyList_Append(columns.ptr(), definition.ptr()) < 0) return {};
            // Goes through a normal method lookup, so an override in a subclass takes effect. Only
            // success matters; the None it returns is dropped.
            if (!call_method_or_null(self, "_validate_column"_n, {key})) return {};
        }
        if (PyErr_Occurred()) return {};

        // Counts accepted columns only: a table whose columns were all unsupported gets this
        // warning on top of those for each column.
        if (PyList_GET_SIZE(columns.ptr()) == 0 && !warn_text(c, quoting("No columns defined on table '", name, "'!")))
            return {};

        py::object stored_as = storage_name(self, name);
        if (!stored_as) return {};
        py::dict d;
        // Here "visible" is None and "callback_exceptions" is empty. `_generate` takes this same
        // dict and overwrites both, along with "column_fields".
        if (!put(d, "name"_n, stored_as) || !put(d, "description"_n, attr_or_null(self, "_description"_n)) ||
            !put(d, "parametrization_path"_n, borrowed(name)) || !put(d, "type"_n, attr_or_null(self, "_type"_n)) ||
            !put(d, "ui_name"_n, attr_or_null(self, "_ui_name"_n)) ||
            !put(d, "options"_n, py::list()) || !put(d, "default"_n, attr_or_null(self, "_default"_n)) ||
            !put(d, "column_fields"_n, columns) || !put(d, "visible"_n, py::none()) ||
            !put(d, "callback_exceptions"_n, py::list()))
            return {};
        return d;
    },
};

// Names the last four of the six values passed to a column's `_generate`; the column name and the
// parameters go by position.
const Keywords column_evaluation_keywords{"dynamic_array_name", "entity_id", "entity_name", "workspace_id"};

// Starts from the definition, evaluates each column, then the visibility of the table, and finally
// overwrites three entries of the definition with the results. Exception records from the columns
// and from the visibility step are gathered in one list.
const Fn generate{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Any]",
    .doc = R"doc(Generate the table, with its columns and its visibility evaluated against the current parameters.)doc",
    .body = [](Call& c) -> py::object {
        Args<generate_signature> a(c);
        py::handle self = a.self(), name = a["name"], params = a["params"], array_name = a["dynamic_array_name"];
        py::handle entity_id = a["entity_id"], entity_name = a["entity_name"], workspace_id = a["workspace_id"];

        // Every check and warning of the definition is repeated here.
        py::object entity = call_method_or_null(self, "_generate_entity_type"_n, {name});
        // A ValueError for a dotted name or autoselect thus also stops the evaluation, before any
        // column callback is run from here.
        if (!entity) return {};
        // `records` is filled across the column loop and the visibility step, so column records
        // come first.
        py::list records, columns;

        py::object it = children_iterator(self);
        if (!it) return {};
        py::object key, field;
        while (next_child(it, key, field)) {
            int accepted = supported(self, field);
            if (accepted < 0) return {};
            // Must be the same test as in the definition step, so that the evaluated columns match
            // the defined ones one for one. The unsupported column is warned about a second time
            // here.
            if (!accepted) {
                if (!warn_unsupported(c, field, key)) return {};
                continue;
            }
            // The column gets the same parameters, array name and entity data as the table, so its
            // callbacks are evaluated in the same context.
            py::object evaluated = call_method_or_null(
                field, "_generate"_n, {key, params, array_name, entity_id, entity_name, workspace_id},
                &column_evaluation_keywords);
            if (!evaluated) return {};
            // Only the "parametrization" part of a column's result is kept in the table; it is
            // also the part searched for options and records below.
            py::object column = item_or_null(evaluated, "parametrization"_n);
            if (!column || PyList_Append(columns.ptr(), column.ptr()) < 0) return {};

            int select = is_instance(c, field, "_SelectField"_n);
            if (select < 0) return {};
            if (select) {
                // The evaluated options: values that an options callback returned count too.
                py::object options = item_or_null(column, "options"_n);
                if (!options) return {};
                // Searches what the column evaluated to, so a numeric value can be found here even
                // if the declared options had none. If both searches find one, the warning is
                // given twice.
                int numeric = evaluated_numeric_option(c, options);
                if (numeric < 0 || (numeric && !warn_numeric_options(c, name, key))) return {};
            }

            // Each column record is reported under the table's label and path.
            if (!relabel_child_records(column, entity, name, records)) return {};
        }
        // As in the definition step, this separates the normal end of the columns from an
        // iteration error.
        if (PyErr_Occurred()) return {};

        // The visibility handler is looked up on the instance and called even when `_visible` is
        // plain True; it is the handler that decides the outcome.
        Method handler(self, "_handle_visible_constraint"_n);
        if (!handler) return {};
        py::object visible = attr_or_null(self, "_visible"_n);
        if (!visible) return {};
        py::object outcome = handler.call({visible, params, array_name, entity_id, entity_name, workspace_id},
                                          &entity_keywords);
        if (!outcome) return {};
        py::object visibility;
        // Splits the outcome: the visibility comes back through the second argument, and `records`
        // is passed along for exceptions of the visibility callback.
        if (!take_outcome(outcome, visibility, records)) return {};

        // Replaces the unevaluated column definitions, the None visibility and the empty record
        // list. This comes after the loop because `relabel_child_records` still needs `entity` as
        // the definition left it.
        if (!store_item(entity, "column_fields"_n, columns) || !store_item(entity, "visible"_n, visibility) ||
            !store_item(entity, "callback_exceptions"_n, records))
            return {};

        // Inside a dynamic array the array reports its row fields' records itself.
        py::object outer = array_name.is_none() ? callback_exception_records(self, name, records) : py::list();
        // The records stay in the table's own "callback_exceptions" in both cases; only the
        // separate outer list is empty inside an array.
        if (!outer) return {};
        return evaluated_element(entity, outer);
    },
};

/// `_SUPPORTED_FIELDS`: the field classes that a table accepts as columns, taken from the module
/// namespace (all six are created before `Table`). Returns a new set.
py::object supported_fields(Scope& scope) {
    py::set fields;
    for (const char* name :
         {"TextField", "NumberField", "IntegerField", "BooleanField", "OptionField", "AutocompleteField"}) {
        // The set holds the class objects themselves, which is what the exact type lookup in
        // `supported` compares with.
        fields.add(scope.global(name));
    }
    return fields;
}

}  // namespace

}  // namespace zp::classes
