// option_fields.cpp: the choice fields and their base (_SelectField, OptionField, MultiSelectField, AutocompleteField).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// Shared by the signatures of `_SelectField`, OptionField, MultiSelectField and AutocompleteField,
// so the four constructors show one and the same annotation for `options`.
constexpr const char* options_annotation = "Union[list[Union[float, str, 'OptionListElement']], Callable]";

/// The evaluator record of an options evaluation that was not what it should be (no exception to report).
py::object options_record(py::handle message) {
    py::dict record;
    // An empty object is the failure signal here as elsewhere in these helpers: the Python error
    // is already set and the caller must return without overwriting it. On success both keys are
    // present, even when the message is None.
    if (!store_item(record, "origin"_n, "options"_n) || !store_item(record, "message"_n, message)) return {};
    return record;
}

/// `[option._serialize(params) for option in options]`; null with the error set on failure.
py::object serialized(py::handle options, py::handle params) {
    py::list result;
    if (!for_each_item(options, [&](py::handle option) {
            // A null result stops at the `&&` on the next line, so PyList_Append never receives a
            // null item. PyList_Append takes its own reference, which lets `option_dict` release
            // its reference at the end of each round.
            py::object option_dict = call_method_or_null(option, "_serialize"_n, {params});
            return option_dict && PyList_Append(result.ptr(), option_dict.ptr()) == 0;
        }))
        return {};
    return result;
}

/// `self._sanitize_and_check_options(options, self._ui_name)`, serialised option by option.
py::object sanitized_and_serialized(py::handle self, py::handle options, py::handle params) {
    py::object ui_name = attr_or_null(self, "_ui_name"_n);
    if (!ui_name) return {};
    // The options pass through the check before anything is serialised, because raw values such as
    // 'steel' need to become option elements before `_serialize` can be called on them.
    py::object sanitized = call_method_or_null(self, "_sanitize_and_check_options"_n, {options, ui_name});
    if (!sanitized) return {};
    return serialized(sanitized, params);
}

// ---------------------------------------------------------------------------
// _SelectField

extern const Fn select_field_init, select_field_type, select_field_generate_entity_type, select_field_generate,
    sanitize_and_check_options, handle_options_constraint;

}  // namespace

// Holds what the choice fields share: storing the options, evaluating them and building the
// front-end dict. A field keeps a checked list in `_options` or a callback in `_dynamic_options`,
// and `_generate` asks `_handle_options_constraint` for the outcome of whichever applies. A
// subclass supplies `_type` and a constructor that fixes `multiple`. The functions are declared
// extern above because their definitions, further down, follow this table.
const ClassDef private_SelectField{
    .name = "_SelectField",
    .bases = {"Field", "ABC"},
    .doc = "Base class of the fields with distinct choices.",
    .members =
        {
            method(select_field_init),
            method(select_field_type, {abstract, as_property}),
            method(select_field_generate_entity_type),
            method(select_field_generate),
            method(sanitize_and_check_options, {as_static}),
            method(handle_options_constraint),
        },
};

namespace {

// These names pair by position with the values that `_SelectField.__init__` passes on, so the two
// lists must be changed together. `options` and `multiple` are missing because this class stores
// them itself.
const Keywords field_init_keywords{"ui_name", "name", "prefix", "suffix", "default", "flex", "visible",
                                   "description"};

// Everything after `self` is keyword-only, and only `multiple` and `description` have defaults. A
// subclass constructor therefore has to pass all the others by name, even those its own caller
// left out.
constexpr auto select_field_init_signature = params(
    arg("self"),
    kwonly("ui_name").ann("str"),
    kwonly("name").ann("Optional[str]"),
    kwonly("prefix").ann("Optional[str]"),
    kwonly("suffix").ann("Optional[str]"),
    kwonly("options").ann(options_annotation),
    kwonly("default").ann("Optional[Union[list[Union[float, str]], float, str]]"),
    kwonly("flex").ann("Optional[int]"),
    kwonly("visible").ann("VisibleType"),
    kwonly("multiple").ann("bool").def(true),
    kwonly("description").ann("str").def(None));

// Runs the base constructor first, then stores the options in one of two forms: a list is checked
// at once and kept, while a callable has its signature checked and is kept for later evaluation.
// Anything else raises TypeError.
const Fn select_field_init{
    .name = "__init__",
    .params = select_field_init_signature,
    .body = [](Call& c) -> py::object {
        Args<select_field_init_signature> a(c);
        py::handle self = a.self(), ui_name = a["ui_name"], options = a["options"];
        py::object base_init = attr_or_null(c.super(), "__init__"_n);
        if (!base_init ||
            !call_or_null(base_init,
                          {ui_name, a["name"], a["prefix"], a["suffix"], a["default"], a["flex"], a["visible"],
                           a["description"]},
                          &field_init_keywords))
            return {};
        // `_options` starts as an empty list before the kind of `options` is known, so the
        // attribute exists for callback fields too. `declared_options` reads it whenever the
        // callback is falsy.
        if (!store_attr(self, "_multiple"_n, a["multiple"]) || !store_attr(self, "_options"_n, py::list())) return {};

        // Instances of list subclasses count as lists, but other sequences do not: a tuple such as
        // ('a', 'b') falls through to the callable test and ends in the TypeError.
        int is_list = PyObject_IsInstance(options.ptr(), reinterpret_cast<PyObject*>(&PyList_Type));
        if (is_list < 0) return {};
        if (is_list) {
            // None in `_dynamic_options` is what later makes `declared_options` choose the stored
            // list.
            if (!store_attr(self, "_dynamic_options"_n, py::none())) return {};
            // Checking here gives the warnings about a fixed list when the field is declared. The
            // list is checked again at each evaluation: converted elements then pass unchanged and
            // repetitions are already gone, but a list of mixed types is reported again.
            py::object sanitized = call_method_or_null(self, "_sanitize_and_check_options"_n, {options, ui_name});
            if (!sanitized || !store_attr(self, "_options"_n, sanitized)) return {};
            return py::none();
        }
        if (!PyCallable_Check(options.ptr())) return fail(PyExc_TypeError, "Use explicit option list or function");

        // The signature is checked before the callback is stored, so a rejected callback leaves
        // `_dynamic_options` unset by this constructor. A false result means the error is already
        // set.
        if (!check_callback_signature(c, options, ui_name, Shown::format, Shown::format)) return {};
        if (!store_attr(self, "_dynamic_options"_n, options)) return {};
        return py::none();
    },
    .uses_super = true,
};

// Abstract property whose body merely returns None. The concrete fields replace it with a plain
// class attribute, which `_generate_entity_type` then reads as `_type`.
const Fn select_field_type{
    .name = "_type",
    .params = {arg("self")},
    .returns = "str",
    .doc = "Kind of select field, as needed by the front end.",
    .body = returns_none,
};

// The `__` catch-all accepts extra keyword arguments, which the body does not read.
constexpr auto select_field_generate_entity_type_signature =
    params(arg("self"), arg("name").ann("str"), starstar("__"));

const Fn select_field_generate_entity_type{
    .name = "_generate_entity_type",
    .params = select_field_generate_entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<select_field_generate_entity_type_signature> a(c);
        using From = FieldEntry::From;
        // Each pair names a key of the dict and where its value comes from: an attribute of the
        // field or a fixed source. The empty list under `options` and the None under `visible` are
        // placeholders, which `_generate` overwrites after evaluating both. The remaining keys
        // describe the declaration and do not depend on the current parameters.
        return field_dict(a.self(), a["name"],
                          {{"description"_n, "_description"_n},
                           {"parametrization_path"_n, From::path},
                           {"type"_n, "_type"_n},
                           {"ui_name"_n, "_ui_name"_n},
                           {"prefix"_n, "_prefix"_n},
                           {"suffix"_n, "_suffix"_n},
                           {"options"_n, From::empty_list},
                           {"default"_n, "_default"_n},
                           {"multiple"_n, "_multiple"_n},
                           {"flex"_n, "_flex"_n},
                           {"visible"_n, From::none},
                           {"callback_exceptions"_n, From::empty_list}});
    },
};

// Four names for a call with five values: the names belong to the last four, and `params` in front
// stays positional. Adding a value to the call means adding its name here at the same place.
const Keywords options_keywords{"dynamic_array_name", "entity_id", "entity_name", "workspace_id"};

// Runs for every choice field at every editor request: a failing callback comes
// back from the handlers as a record, not as an exception.
const Fn select_field_generate{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Any]",
    .body = [](Call& c) -> py::object {
        Args<generate_signature> a(c);
        py::handle self = a.self(), name = a["name"], params = a["params"], array_name = a["dynamic_array_name"];
        py::handle entity_id = a["entity_id"], entity_name = a["entity_name"], workspace_id = a["workspace_id"];

        // Called by name on `self`, so that a subclass can extend the dict; OptionField adds its
        // two keys this way.
        py::object entity = call_method_or_null(self, "_generate_entity_type"_n, {name});
        if (!entity) return {};
        // The same list is handed to both evaluations below, options first and visibility second,
        // so that their records can be reported together at the end.
        py::list records;

        py::object outcome = call_method_or_null(self, "_handle_options_constraint"_n,
                                                 {params, array_name, entity_id, entity_name, workspace_id},
                                                 &options_keywords);
        py::object options;
        // A failing options callback does not end up here: its outcome is still a tuple, with an
        // empty list and a record. This return is for errors that leave the handler as real
        // exceptions.
        if (!outcome || !take_outcome(outcome, options, records)) return {};

        py::object visible_declaration = attr_or_null(self, "_visible"_n);
        if (!visible_declaration) return {};
        // Visibility is evaluated even when the options callback failed, so one request can report
        // both problems.
        outcome = call_method_or_null(self, "_handle_visible_constraint"_n,
                                      {visible_declaration, params, array_name, entity_id, entity_name, workspace_id},
                                      &entity_keywords);
        py::object visible;
        if (!outcome || !take_outcome(outcome, visible, records)) return {};

        // Replaces the two placeholders set by `_generate_entity_type`. This must come after both
        // evaluations, since each of them yields one of these values.
        if (!store_item(entity, "options"_n, options) || !store_item(entity, "visible"_n, visible)) return {};

        // Inside a dynamic array the array reports the records of its row fields itself.
        return evaluated_with_records(self, name, entity, records, array_name.is_none());
    },
};

/// Warn with `message`, the error being handled as its context; false with the error set.
bool warn_while_handling(Call& c, py::handle handled, py::object message) {
    // The guard has to stay alive until the warning has been issued, because `handled` counts as
    // the error being handled only during its lifetime. A null `message` skips the warning and
    // returns false, leaving the error from building that text in place.
    Handling handling(handled);
    return message && warn_or_fail(c, message);
}

// `field_name` may be left out; the empty default only affects the wording of the warnings.
constexpr auto sanitize_and_check_options_signature = params(
    arg("options").ann("list[Union[float, str, 'OptionListElement']]"),
    arg("field_name").ann("str").def(""));

// Makes one pass over the options, converting each and dropping repetitions, and afterwards
// compares the kinds of value that remain. For options with the values 'a', 1, 1.0, 'a' it keeps
// the first two: 1.0 equals 1 and the second 'a' is a repetition, which gives two warnings. The
// kept values are a text and a number, which gives a third warning about mixed types.
const Fn sanitize_and_check_options{
    .name = "_sanitize_and_check_options",
    .params = sanitize_and_check_options_signature,
    .returns = "list['OptionListElement']",
    .doc = R"doc(Turns every option that is not an :class:`OptionListElement` yet into one, and checks the options.

An option that cannot be converted is left out, with a warning. Repeated values are stripped: the first option
with a value stays, and a warning is logged for each repetition. Values of mixed types (numbers and texts) only
give a warning.

:param options: the options as declared: values and :class:`OptionListElement` objects.
:param field_name: name of the field, shown in the warnings.)doc",
    .body = [](Call& c) -> py::object {
        Args<sanitize_and_check_options_signature> a(c);
        py::handle options = a["options"], field_name = a["field_name"];
        // Three collections grow together, one entry for each option that is kept: the resulting
        // elements, the kind of each value, and the values seen so far for finding repetitions.
        py::list sanitized, value_types;
        py::set values;
        py::object element_class = c.global("OptionListElement"_n);
        py::object number_class = attr_or_null(c.global("numbers"_n), "Number"_n);
        if (!number_class) return {};
        // Float stands for every numeric type in the comparison of kinds, so that a list such as
        // [1, 2.5] does not count as mixed.
        py::handle float_class = reinterpret_cast<PyObject*>(&PyFloat_Type);

        // The callback's result steers the loop: true goes on to the next option, whether or not
        // this one was kept, and false abandons the whole check with the error set. The option is
        // taken as an owning object because it may be replaced by its converted form.
        if (!for_each_item(options, [&](py::object option) {
                int is_element = PyObject_IsInstance(option.ptr(), element_class.ptr());
                if (is_element < 0) return false;
                if (!is_element) {
                    py::object converted = call_or_null(element_class, {option});
                    if (!converted) {
                        // Only ValueError and TypeError mean that this option cannot be converted.
                        // Another exception from the constructor ends the check and reaches the
                        // caller.
                        if (!error_matches(PyExc_ValueError) && !error_matches(PyExc_TypeError)) return false;
                        // Taking the error clears Python's error indicator, which must not be set
                        // while the warning is built and issued. The object is kept because it
                        // supplies both the text and the context of the warning.
                        py::object error = owned(take_error());
                        return warn_while_handling(
                            c, error,
                            quoting("Cannot convert option to `OptionListElement` (will be ignored): ", error, ""));
                    }
                    option = std::move(converted);
                }

                py::object value = attr_or_null(option, "value"_n);
                if (!value) return false;
                // Set membership goes by hash and equality, so 1, 1.0 and True count as the same
                // value. A value that cannot be hashed gives -1 here, and the check fails instead
                // of skipping the option.
                int repeated = PySet_Contains(values.ptr(), value.ptr());
                if (repeated < 0) return false;
                if (repeated) {
                    py::object field_text = format_or_null(field_name);
                    // The conditional keeps PyObject_Str from running while an error from
                    // formatting the field name is pending. An empty `value_text` then covers the
                    // failure of either step.
                    py::object value_text = field_text ? py::reinterpret_steal<py::object>(PyObject_Str(value.ptr()))
                                                       : py::object();
                    if (!value_text) return false;
                    // The `%U` format takes Python str objects, which is why the field name and
                    // the value are both converted to text first.
                    py::object message = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
                        "There is a duplicate option in selection field %U: %U, only the first option is used.",
                        field_text.ptr(), value_text.ptr()));
                    // Returning before the appends below is what drops the repetition; the first
                    // option with this value is already in `sanitized`. When the warning itself
                    // fails, the result is false and the check stops.
                    return message && warn_or_fail(c, message);
                }

                // The abstract class `numbers.Number` covers int, float and bool, and also types
                // such as Decimal that are registered with it.
                int is_number = PyObject_IsInstance(value.ptr(), number_class.ptr());
                if (is_number < 0) return false;
                // Values that are not numbers are classed by their exact type. For example, 'a'
                // and 3 give str and float, two kinds, whereas 3 and 4.5 both give float.
                py::handle value_type =
                    is_number ? float_class : py::handle(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())));
                // Nothing is recorded before this point, so skipped options influence neither the
                // repetition test nor the comparison of kinds. Appending in loop order keeps the
                // options in the order they were declared.
                return PyList_Append(value_types.ptr(), value_type.ptr()) == 0 &&
                       PySet_Add(values.ptr(), value.ptr()) == 0 && PyList_Append(sanitized.ptr(), option.ptr()) == 0;
            }))
            return {};

        // Building a set from the list leaves each kind once. With no options left the set is
        // empty and no warning follows.
        py::object kinds = py::reinterpret_steal<py::object>(PySet_New(value_types.ptr()));
        if (!kinds) return {};
        if (PySet_GET_SIZE(kinds.ptr()) > 1) {
            py::object field_text = format_or_null(field_name);
            py::object kinds_text = field_text ? format_or_null(kinds) : py::object();
            if (!kinds_text) return {};
            py::object message = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
                "Mixed types are used in selection field %U: %U", field_text.ptr(), kinds_text.ptr()));
            // Mixed types do not change the result; the call fails here only if the message cannot
            // be built or the warning turns into an error.
            if (!message || !warn_or_fail(c, message)) return {};
        }
        // The list can be empty, for instance when no option could be converted; that is not
        // treated as an error.
        return sanitized;
    },
};

// All four values reach the callback by keyword, so a callback written as `def get_options(params,
// **kwargs)` works and takes from the others only what it names. Renaming an entry would break
// callbacks that name that argument.
const Keywords callback_keywords{"params", "entity_id", "entity_name", "workspace_id"};

/// `self._dynamic_options(params=..., ...)` when the callback is set (truthy), else `self._options`.
py::object declared_options(py::handle self, py::handle params, py::handle entity_id, py::handle entity_name,
                            py::handle workspace_id) {
    py::object callback = attr_or_null(self, "_dynamic_options"_n);
    if (!callback) return {};
    // The test is on truth, not on None. A callable object that evaluates as false is therefore
    // not called, and the field falls back to `_options`, which the constructor left as an empty
    // list for callback fields.
    int dynamic = PyObject_IsTrue(callback.ptr());
    if (dynamic < 0) return {};
    if (!dynamic) return attr_or_null(self, "_options"_n);
    // The attribute is looked up again for the call itself, so the object called is the one found
    // after the truth test.
    callback = attr_or_null(self, "_dynamic_options"_n);
    if (!callback) return {};
    return call_or_null(callback, {params, entity_id, entity_name, workspace_id}, &callback_keywords);
}

// Works in two stages: first the declared or computed options are obtained, then they are checked
// and serialised, as one list or as one list per row. Only errors in the first stage become a
// record; an error while checking or serialising leaves this method as an exception.
const Fn handle_options_constraint{
    .name = "_handle_options_constraint",
    .params = handler_signature,
    .returns = "tuple[list, Optional[dict]]",
    .doc = R"doc(Evaluates the options of the field against the current parameters, without letting a failing
options callback escape: its exception is logged and the options are then empty.

Inside a dynamic array, a callback may return one list of options per row.

:returns: a tuple of the evaluated options (a list of option dicts, or one such list per row) and the evaluator
    record, or None when the evaluation succeeded. The record is a dict::

        {"origin": "options", "message": <text of a UserError, else None>}
)doc",
    .body = [](Call& c) -> py::object {
        Args<handler_signature> a(c);
        py::handle self = a.self(), params = a["params"], array_name = a["dynamic_array_name"];
        // Second item of the returned tuple. It stays None unless the callback fails or returns
        // the wrong number of rows.
        py::object exception = py::none();

        py::object options = declared_options(self, params, a["entity_id"], a["entity_name"], a["workspace_id"]);
        if (!options) {
            // Errors outside the Exception hierarchy, such as KeyboardInterrupt and SystemExit,
            // are passed on and do not become a record.
            if (!error_matches(PyExc_Exception)) return {};
            py::object error = py::reinterpret_steal<py::object>(take_error());
            exception = evaluator_record(c, "options"_n, error);
            if (!exception) return {};
            // The empty list lets a failed evaluation continue along the normal path. Being falsy
            // it is never treated as per-row, so it serialises to an empty list and the record
            // made above is kept.
            options = py::list();
        }

        py::object serialized_options;
        bool per_row = false;
        // Nested lists have a meaning only within a dynamic array. Elsewhere `per_row` stays false
        // and an inner list is handled as an ordinary option.
        if (!array_name.is_none()) {
            // Testing for emptiness first avoids asking for item 0 of an empty list, which would
            // raise an IndexError.
            int any = PyObject_IsTrue(options.ptr());
            if (any < 0) return {};
            if (any) {
                // The first item alone decides the shape: [['a'], ['b', 'c']] is read as one list
                // per row, while ['a', 'b'] is a single list for the whole array.
                py::object first = item_or_null(options, py::int_(0));
                if (!first) return {};
                int nested = PyObject_IsInstance(first.ptr(), reinterpret_cast<PyObject*>(&PyList_Type));
                if (nested < 0) return {};
                per_row = nested != 0;
            }
        }

        if (per_row) {
            // The rows found in the parameters under the array's name serve only to compare their
            // number with the number of lists returned.
            py::object rows = call_or_null(c.global("_get_key_recursive"_n), {params, array_name});
            if (!rows) return {};
            py::list per_row_options;
            if (!for_each_item(options, [&](py::handle row_options) {
                    // Every row is checked separately, so the same value may occur in several
                    // rows; [['a', 'b'], ['a']] keeps two options for the first row and one for
                    // the second, without a warning about repetition.
                    py::object row = sanitized_and_serialized(self, row_options, params);
                    return row && PyList_Append(per_row_options.ptr(), row.ptr()) == 0;
                }))
                return {};
            serialized_options = per_row_options;

            py::object callback = attr_or_null(self, "_dynamic_options"_n);
            if (!callback) return {};
            // The comparison with the number of rows applies to callables only.
            if (PyCallable_Check(callback.ptr())) {
                Py_ssize_t count = PyObject_Size(rows.ptr());
                if (count < 0) return {};
                // With three rows and a callback that returned two lists, the counts differ: a
                // warning is issued, a record is made, and the first list alone is returned. The
                // result is then a flat list of option dicts and no longer a list of lists.
                if (PyList_GET_SIZE(per_row_options.ptr()) != count) {
                    callback = attr_or_null(self, "_dynamic_options"_n);
                    py::object callback_name = callback ? attr_or_null(callback, "__name__"_n) : py::object();
                    if (!callback_name ||
                        !warn_quoting(c, "Callback function '", callback_name,
                                      "' used to set the options of a selection field within a dynamic array does "
                                      "not evaluate to the correct amount of rows. Options of first row will be set "
                                      "for each row."))
                        return {};
                    // There is no exception to report in this case, so the message is None, yet
                    // the record still marks the evaluation as not successful.
                    exception = options_record(py::none());
                    if (!exception) return {};
                    // Item 0 is present because this branch is entered only after a first item was
                    // found in the options.
                    serialized_options = item_or_null(per_row_options, py::int_(0));
                    if (!serialized_options) return {};
                }
            }
        } else {
            // Covers ordinary fields, a single list shared by all rows of an array, and the empty
            // list that replaces the result of a failed callback.
            serialized_options = sanitized_and_serialized(self, options, params);
            if (!serialized_options) return {};
        }
        return py::make_tuple(serialized_options, exception);
    },
};

// ---------------------------------------------------------------------------
// OptionField, MultiSelectField, AutocompleteField

extern const Fn option_field_init, option_field_generate_entity_type, multi_select_field_init, autocomplete_field_init;

}  // namespace

// Single-choice field. Besides fixing `_type`, it extends the inherited `_generate_entity_type`
// with the presentation settings that its constructor stores; evaluating the options is left to
// the base class.
const ClassDef OptionField{
    .name = "OptionField",
    .bases = {"_SelectField"},
    .doc = R"doc(Presents a dropdown of options from which the user selects one. When there is only one option,
it is selected automatically. Use :class:`MultiSelectField` to select more than one option.

Example with a plain list of options::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        material = zln.OptionField('Material', options=['concrete', 'steel', 'timber'])

Example with options whose value differs from the label that is shown::

    _options = [
        zln.OptionListElement('c30', 'Concrete C30/37'),
        zln.OptionListElement('s355', 'Steel S355'),
    ]

    class Parametrization(zln.Parametrization):
        material = zln.OptionField('Material', options=_options))doc",
    .members =
        {
            attr("_type", "select"),
            method(option_field_init),
            method(option_field_generate_entity_type),
        },
};

// Shares the `_type` "select" with OptionField. What tells the two apart in the generated dict is
// `multiple`, which is True here, and the absence of the `variant` and `autoselect_single_option`
// keys.
const ClassDef MultiSelectField{
    .name = "MultiSelectField",
    .bases = {"_SelectField"},
    .doc = R"doc(Presents a dropdown of options from which the user can select several. When there is only one
option, it is not selected automatically.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        materials = zln.MultiSelectField('Materials', options=['concrete', 'steel', 'timber']))doc",
    .members =
        {
            attr("_type", "select"),
            method(multi_select_field_init),
        },
};

// Single-choice like OptionField, but with a `_type` of its own and without an override of
// `_generate_entity_type`, so its dict holds just the keys of the base class.
const ClassDef AutocompleteField{
    .name = "AutocompleteField",
    .bases = {"_SelectField"},
    .doc = R"doc(Like an :class:`OptionField`, but the user can type to search for an option. When there is only
one option, it is not selected automatically.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        country = zln.AutocompleteField('Country', options=['Belgium', 'Germany', 'The Netherlands']))doc",
    .members =
        {
            attr("_type", "autocomplete"),
            method(autocomplete_field_init),
        },
};

namespace {

// The base constructor's keywords, in the order each choice field passes them.
const Keywords option_init_keywords{"ui_name", "name",  "prefix",  "suffix",   "options",
                                    "default", "flex", "visible", "multiple", "description"};

// The arguments up to `flex` may be given by position, so their order is part of the interface:
// inserting one in between would shift the values of existing calls. The last three must be named.
constexpr auto option_field_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("options").ann(options_annotation),
    arg("name").ann("str").def(None),
    arg("prefix").ann("str").def(None),
    arg("suffix").ann("str").def(None),
    arg("default").ann("Union[float, str]").def(None),
    arg("visible").ann("VisibleType").def(true),
    arg("flex").ann("int").def(None),
    kwonly("description").ann("str").def(None),
    kwonly("variant").ann("str").def("standard"),
    kwonly("autoselect_single_option").ann("bool").def(false));

// Passes the shared arguments to `_SelectField` with `multiple` fixed to False, then validates and
// stores the two settings that belong to this class. An invalid variant is therefore reported
// after any problem with the options.
const Fn option_field_init{
    .name = "__init__",
    .params = option_field_init_signature,
    .doc = R"doc(:param ui_name: Name which is visible in the editor.
:param options: The options to choose from: a list of values (int, float or str) and :class:`OptionListElement`
    objects, or a callback function that returns such a list from the current parameters. A callback must accept
    keyword arguments (``def get_options(params, **kwargs)``).
:param name: The position of the parameter in the database can be specified in this argument.
:param prefix: A prefix is put in front of the value to provide information such as a currency sign.
:param suffix: A suffix is put behind the value to provide additional information such as units.
:param default: Value of the option that is selected by default.
:param visible: Can be used when the visibility depends on other input fields.
:param flex: Width of the field, a number between 0 and 100.
:param description: More extensive explanation of the field, shown as a tooltip; at most 200 characters.
:param variant: How the options are presented. The radio variants are ignored when the field is a column of a
    :class:`Table`.

    - 'standard': a dropdown
    - 'radio': radio buttons, one below the other
    - 'radio-inline': radio buttons, side by side

:param autoselect_single_option: When the options are computed by a callback, select the option automatically as
    soon as it is the only one left. How the value follows a change of the dynamic options:

    Without automatic selection (``autoselect_single_option=False``):

    =====================  ==================  ==================
    options                value before        value after
    =====================  ==================  ==================
    ['A', 'B'] -> ['A']    None                None
    ['A', 'B'] -> ['A']    'A'                 'A'
    ['A', 'B'] -> ['A']    'B'                 None
    ['A'] -> ['A', 'B']    'A'                 'A'
    =====================  ==================  ==================

    With automatic selection (``autoselect_single_option=True``):

    =====================  ==================  ==================
    options                value before        value after
    =====================  ==================  ==================
    ['A', 'B'] -> ['A']    None                'A'
    ['A', 'B'] -> ['A']    'A'                 'A'
    ['A', 'B'] -> ['A']    'B'                 'A'
    ['A'] -> ['A', 'B']    'A'                 'A'
    =====================  ==================  ==================

The value of the field in the parameter set is an int, float or str, or None when nothing is selected.)doc",
    .body = [](Call& c) -> py::object {
        Args<option_field_init_signature> a(c);
        py::handle self = a.self(), variant = a["variant"];
        py::object base_init = attr_or_null(c.super(), "__init__"_n);
        if (!base_init || !call_or_null(base_init,
                                        {a["ui_name"], a["name"], a["prefix"], a["suffix"], a["options"],
                                         a["default"], a["flex"], a["visible"], Py_False, a["description"]},
                                        &option_init_keywords))
            return {};

        bool valid = false;
        for (const Name* known : {&"standard"_n, &"radio"_n, &"radio-inline"_n}) {
            // Compares by equality, so case matters and 'Radio' is refused. A negative result
            // means the comparison itself raised.
            int same = PyObject_RichCompareBool(variant.ptr(), known->ptr(), Py_EQ);
            if (same < 0) return {};
            if (same) {
                valid = true;
                break;
            }
        }
        if (!valid) {
            // The argument can be any object, while `%U` needs a str. Passing None, for example,
            // gives "OptionField 'None' is not a valid variant."
            py::object text = py::reinterpret_steal<py::object>(PyObject_Str(variant.ptr()));
            if (!text) return {};
            return fail_with(PyExc_ValueError, py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
                                                   "OptionField '%U' is not a valid variant.", text.ptr())));
        }
        // Stored after validation, so this constructor never puts an unknown variant in
        // `_variant`. `_generate_entity_type` reads both attributes back.
        if (!store_attr(self, "_variant"_n, variant) ||
            !store_attr(self, "_autoselect_single_option"_n, a["autoselect_single_option"]))
            return {};
        return py::none();
    },
    .uses_super = true,
};

constexpr auto option_field_generate_entity_type_signature =
    params(arg("self"), arg("name").ann("str"), starstar("__"));

// Takes the dict built by the base class and adds two keys to it in place. Since `_generate` calls
// this method through `self`, the additions are there before the options and visibility are filled
// in.
const Fn option_field_generate_entity_type{
    .name = "_generate_entity_type",
    .params = option_field_generate_entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<option_field_generate_entity_type_signature> a(c);
        py::handle self = a.self();
        py::object base = attr_or_null(c.super(), "_generate_entity_type"_n);
        // Only `name` is handed on; extra keyword arguments caught by `__` stop here. A failed
        // lookup of the base method skips the call and leaves `entity` empty, so one test covers
        // both failures.
        py::object entity = base ? call_or_null(base, {a["name"]}) : py::object();
        if (!entity) return {};
        py::object variant = attr_or_null(self, "_variant"_n);
        if (!variant || !store_item(entity, "variant"_n, variant)) return {};
        py::object autoselect = attr_or_null(self, "_autoselect_single_option"_n);
        if (!autoselect || !store_item(entity, "autoselect_single_option"_n, autoselect)) return {};
        return entity;
    },
    .uses_super = true,
};

// This order differs from `option_init_keywords`: `options` is second and `visible` precedes
// `flex`. It fits only the call in MultiSelectField's constructor, and swapping the two tables
// would bind values to the wrong names.
const Keywords multi_select_init_keywords{"ui_name", "options", "name", "prefix",   "suffix",
                                          "default", "visible", "flex", "multiple", "description"};

constexpr auto multi_select_field_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("options").ann(options_annotation),
    arg("name").ann("str").def(None),
    arg("prefix").ann("str").def(None),
    arg("suffix").ann("str").def(None),
    arg("default").ann("list[Union[float, str]]").def(None),
    arg("visible").ann("VisibleType").def(true),
    arg("flex").ann("int").def(None),
    kwonly("description").ann("str").def(None));

// Differs from the single-choice constructors in two ways: `multiple` is fixed to True, and a
// missing default becomes an empty list.
const Fn multi_select_field_init{
    .name = "__init__",
    .params = multi_select_field_init_signature,
    .doc = R"doc(:param ui_name: Name which is visible in the editor.
:param options: The options to choose from: a list of values (int, float or str) and :class:`OptionListElement`
    objects, or a callback function that returns such a list from the current parameters. A callback must accept
    keyword arguments (``def get_options(params, **kwargs)``).
:param name: The position of the parameter in the database can be specified in this argument.
:param prefix: A prefix is put in front of the value to provide information such as a currency sign.
:param suffix: A suffix is put behind the value to provide additional information such as units.
:param default: Values of the options that are selected by default.
:param visible: Can be used when the visibility depends on other input fields.
:param flex: Width of the field, a number between 0 and 100.
:param description: More extensive explanation of the field, shown as a tooltip; at most 200 characters.

The value of the field in the parameter set is the list of the selected values, an empty list when nothing is
selected.)doc",
    .body = [](Call& c) -> py::object {
        Args<multi_select_field_init_signature> a(c);
        py::object default_value = py::reinterpret_borrow<py::object>(a["default"]);
        int given = PyObject_IsTrue(default_value.ptr());
        if (given < 0) return {};
        // Any falsy default is replaced, so None and an empty tuple both end as []. The list is
        // created anew for each field, so fields without a default do not share one mutable
        // object. A default that is not empty is passed on as given.
        if (!given) default_value = py::list();
        py::object base_init = attr_or_null(c.super(), "__init__"_n);
        if (!base_init ||
            !call_or_null(base_init,
                          {a["ui_name"], a["options"], a["name"], a["prefix"], a["suffix"], default_value,
                           a["visible"], a["flex"], Py_True, a["description"]},
                          &multi_select_init_keywords))
            return {};
        return py::none();
    },
    .uses_super = true,
};

// Has the same leading arguments as OptionField, in the same order, but without `variant` and
// `autoselect_single_option`; passing either of those is an error here.
constexpr auto autocomplete_field_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("options").ann(options_annotation),
    arg("name").ann("str").def(None),
    arg("prefix").ann("str").def(None),
    arg("suffix").ann("str").def(None),
    arg("default").ann("Union[float, str]").def(None),
    arg("visible").ann("VisibleType").def(true),
    arg("flex").ann("int").def(None),
    kwonly("description").ann("str").def(None));

// Adds no state of its own: it forwards its arguments to `_SelectField`, which checks and stores
// the options.
const Fn autocomplete_field_init{
    .name = "__init__",
    .params = autocomplete_field_init_signature,
    .doc = R"doc(:param ui_name: Name which is visible in the editor.
:param options: The options to choose from: a list of values (int, float or str) and :class:`OptionListElement`
    objects, or a callback function that returns such a list from the current parameters. A callback must accept
    keyword arguments (``def get_options(params, **kwargs)``).
:param name: The position of the parameter in the database can be specified in this argument.
:param prefix: A prefix is put in front of the value to provide information such as a currency sign.
:param suffix: A suffix is put behind the value to provide additional information such as units.
:param default: Value of the option that is selected by default.
:param visible: Can be used when the visibility depends on other input fields.
:param flex: Width of the field, a number between 0 and 100.
:param description: More extensive explanation of the field, shown as a tooltip; at most 200 characters.

The value of the field in the parameter set is an int, float or str, or None when nothing is selected.)doc",
    .body = [](Call& c) -> py::object {
        Args<autocomplete_field_init_signature> a(c);
        py::object base_init = attr_or_null(c.super(), "__init__"_n);
        if (!base_init || !call_or_null(base_init,
                                        {a["ui_name"], a["name"], a["prefix"], a["suffix"], a["options"],
                                         a["default"], a["flex"], a["visible"], Py_False, a["description"]},
                                        &option_init_keywords))
            return {};
        return py::none();
    },
    .uses_super = true,
};

}  // namespace

}  // namespace zp::classes
