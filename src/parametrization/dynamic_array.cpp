// dynamic_array.cpp: the dynamic array and its per-row constraint (DynamicArray, DynamicArrayConstraint).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// DynamicArrayConstraint

const Name n_dynamic_array_name("_dynamic_array_name");
const Name n_operand("_operand");
const Name n_evaluate("_evaluate");
const Name n_Lookup("Lookup");
const Name n_BoolOperator("BoolOperator");
const Name n_FunctionLookup("FunctionLookup");
const Name n_get_key_recursive("_get_key_recursive");
const Name n_copy("copy");
const Name n_row_key("$row");

const Fn constraint_init{
    .name = "__init__",
    .params = {arg("self"), arg("dynamic_array_name").ann("str"),
               arg("operand").ann("Union[Lookup, BoolOperator, FunctionLookup]")},
    .doc = R"doc(:param dynamic_array_name: name of the dynamic array the constraint applies to.
:param operand: the constraint to evaluate for each row. A field of the row is addressed as
    ``'$row.<field name>'``, for instance ``zln.Lookup('$row.depth')``; other keys address the
    parameters as a whole.)doc",
    .body = [](Call& c) -> py::object {
        py::handle operand = c[2];
        int accepted = is_instance(c, operand, {n_Lookup, n_BoolOperator, n_FunctionLookup});
        if (accepted < 0) return {};
        if (accepted == 0)
            return fail(PyExc_NotImplementedError, "Can only invert Lookup, BoolOperator, FunctionLookup");
        if (!store_attr(c.self(), n_dynamic_array_name, c[1]) || !store_attr(c.self(), n_operand, operand)) return {};
        return py::none();
    },
};

const Fn constraint_repr{
    .name = "__repr__",
    .params = {arg("self")},
    .returns = "str",
    .body = [](Call& c) -> py::object {
        py::object name = format_or_null(c.self().attr(n_dynamic_array_name));
        if (!name) return {};
        return steal(PyUnicode_FromFormat("DynamicArrayConstraint('%U', ...)", name.ptr()));
    },
};

/// A plain-dict copy of the parameter set, as `dict.copy(params)` makes it: a
/// dict subclass (Munch) gives a plain dict, anything else the interpreter's TypeError.
py::object plain_copy(py::handle params) {
    if (PyDict_Check(params.ptr())) return py::reinterpret_steal<py::object>(PyDict_Copy(params.ptr()));
    py::object copy = attr_or_null(py::handle(reinterpret_cast<PyObject*>(&PyDict_Type)), n_copy);
    if (!copy) return {};
    return call_or_null(copy, {params});
}

// One result per row of the array; each row is evaluated on its own shallow
// copy of the parameters in which "$row" is that row, so the caller's set is
// never changed. Any value other than a list (None for an empty array field)
// gives a single True.
const Fn constraint_evaluate{
    .name = "_evaluate",
    .params = {arg("self"), arg("params").ann("Munch")},
    .returns = "Union[list[bool], list[int], list[float], bool, int, float]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), params = c[1];
        py::object name = attr_or_null(self, n_dynamic_array_name);
        if (!name) return {};
        py::object rows = call_or_null(c.global(n_get_key_recursive), {params, name});
        if (!rows) return {};
        if (!PyList_Check(rows.ptr())) return py::bool_(true);
        py::list results;
        for (py::handle row : rows) {
            py::object row_params = plain_copy(params);
            if (!row_params || !store_item(row_params, n_row_key, row)) return {};
            py::object operand = attr_or_null(self, n_operand);
            if (!operand) return {};
            py::object result = call_method_or_null(operand, n_evaluate, {row_params});
            if (!result) return {};
            results.append(result);
        }
        return results;
    },
};

// DynamicArray

const Name n_init("__init__");
const Name n_AttrGroup("_AttrGroup");
const Name n_Field("Field");
const Name n_serialize_params("_serialize_params");
const Name n_dot(".");
const Name n_ui_name_attr("_ui_name");
const Name n_name_attr("_name");
const Name n_description_attr("_description");
const Name n_min_attr("_min");
const Name n_max_attr("_max");
const Name n_copylast_attr("_copylast");
const Name n_visible_attr("_visible");
const Name n_default_attr("_default");
const Name n_row_label_attr("_row_label");
const Name n_type_attr("_type");
const Name n_generate_entity_type("_generate_entity_type");
const Name n_generate("_generate");
const Name n_handle_min_max_constraint("_handle_min_max_constraint");
const Name n_handle_min_constraint("_handle_min_constraint");
const Name n_handle_max_constraint("_handle_max_constraint");
const Name n_handle_visible_constraint("_handle_visible_constraint");
const Name n_get_min_max("_get_min_max");
const Name n_ActionButton("_ActionButton");
const Name n_HiddenField("HiddenField");
const Name n_Text("Text");
const Name n_ChildEntityManager("ChildEntityManager");
const Name n_Image("Image");

const Name t_min("min");
const Name t_max("max");

// Keys of the element dict and of the records.
const Name k_ui_name("ui_name");
const Name k_name("name");
const Name k_description("description");
const Name k_row_label("row_label");
const Name k_path("parametrization_path");
const Name k_type("type");
const Name k_dynamic("dynamic");
const Name k_options("options");
const Name k_array_items("arrayItems");
const Name k_default("default");
const Name k_visible("visible");
const Name k_callback_exceptions("callback_exceptions");
const Name k_copylast("copylast");
const Name k_min("min");
const Name k_max("max");
const Name k_parametrization("parametrization");
const Name k_label("label");
const Name k_message("message");

const Keywords definition_keywords{"view_methods", "settings"};
const Keywords row_evaluation_keywords{"dynamic_array_name", "entity_id", "entity_name", "workspace_id"};
const Keywords bound_keywords{"origin", "entity_id", "entity_name", "workspace_id"};

// Definition and evaluation run at every editor request, and a row field the
// array refuses fails there every time: no C++ throw on those paths.

py::object borrowed(py::handle h) { return py::reinterpret_borrow<py::object>(h); }

/// `dict[key] = value`; false with the error set when `value` is null (its
/// computation failed) or the store fails.
bool put(py::handle dict, const Name& key, const py::object& value) {
    return value && PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) == 0;
}

/// `getattr(obj, name, fallback)`: only an AttributeError gives the fallback.
py::object attr_or(py::handle obj, const Name& name, py::handle fallback) {
    py::object value = attr_or_null(obj, name);
    if (value || !error_matches(PyExc_AttributeError)) return value;
    PyErr_Clear();
    return borrowed(fallback);
}

/// `prefix + format(a, "") + "." + format(b, "") + suffix`: a row field's path in a message.
py::object quoting_path(const char* prefix, py::handle a, py::handle b, const char* suffix) {
    py::object first = format_or_null(a);
    if (!first) return {};
    py::object second = format_or_null(b);
    if (!second) return {};
    return py::reinterpret_steal<py::object>(
        PyUnicode_FromFormat("%s%U.%U%s", prefix, first.ptr(), second.ptr(), suffix));
}

py::object fail_quoting_path(const char* prefix, py::handle a, py::handle b, const char* suffix) {
    py::object message = quoting_path(prefix, a, b, suffix);
    return message ? fail_with(PyExc_ValueError, message) : message;
}

/// The kinds that cannot be row fields, in the order they are tested, with the
/// start of their message.
struct Refused {
    const Name& kind;
    const char* message;
};
const Refused refused_kinds[] = {
    {n_ActionButton, "Action buttons are not allowed in a dynamic array. Please remove field '"},
    {n_HiddenField, "A HiddenField is not allowed in a dynamic array. Please remove field '"},
    {n_Text, "A Text is not allowed in a dynamic array. Please remove field '"},
    {n_ChildEntityManager, "A ChildEntityManager is not allowed in a dynamic array. Please remove field '"},
    {n_Image, "An Image is not allowed in a dynamic array. Please remove field '"},
};

/// A text `prefix + format(value, "")`, for the parts of the bound warnings; null with the error set.
py::object concat(py::object left, py::handle right_value) {
    if (!left) return {};
    py::object right = format_or_null(right_value);
    if (!right) return {};
    return py::reinterpret_steal<py::object>(PyUnicode_Concat(left.ptr(), right.ptr()));
}

/// "There are <what> default values provided for dynamic array `<label>`. Default values: <count>, <limit>
/// length <bound>." through `warnings.warn`; false with the error set.
bool warn_bound(const Call& c, const char* what, py::handle label, py::handle count, const char* limit,
                py::handle bound) {
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_FromFormat("There are %s default values provided for dynamic array `", what));
    text = concat(std::move(text), label);
    if (!text) return false;
    text = concat(std::move(text), py::str("`. Default values: "));
    text = concat(std::move(text), count);
    if (!text) return false;
    text = concat(std::move(text), py::str(", " + std::string(limit) + " length "));
    text = concat(std::move(text), bound);
    text = concat(std::move(text), py::str("."));
    return text && warn_or_fail(c, text);
}

const Fn array_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            arg("min").ann("Union[int, Lookup, FunctionLookup, Callable]").def(None),
            arg("max").ann("Union[int, Lookup, FunctionLookup, Callable]").def(None),
            arg("copylast").ann("bool").def(None),
            arg("visible").ann("Union[bool, BoolOperator, Lookup, FunctionLookup, Callable]").def(true),
            arg("default").ann("list[dict]").def(None),
            kwonly("name").ann("str").def(None),
            kwonly("description").ann("str").def(None),
            kwonly("row_label").ann("str").def(None),
        },
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), ui_name = c[1], minimum = c[2], maximum = c[3], copylast = c[4];
        py::handle visible = c[5], dflt = c[6], name = c[7], description = c[8], row_label = c[9];

        // The ordered store must exist before the first attribute goes into it.
        py::object group_init = attr_or_null(c.global(n_AttrGroup), n_init);
        if (!group_init || !call_or_null(group_init, {self})) return {};

        if (!row_label.is_none()) {
            Py_ssize_t length = PyObject_Size(row_label.ptr());
            if (length < 0) return {};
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

        if (!store_attr(self, n_ui_name_attr, ui_name) || !store_attr(self, n_name_attr, name) ||
            !store_attr(self, n_description_attr, description) || !store_attr(self, n_min_attr, minimum) ||
            !store_attr(self, n_max_attr, maximum) || !store_attr(self, n_copylast_attr, copylast) ||
            !store_attr(self, n_visible_attr, visible))
            return {};

        py::list rows;
        int given = PyObject_IsTrue(dflt.ptr());
        if (given < 0) return {};
        if (given) {
            py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(dflt.ptr()));
            if (!it) return {};
            while (PyObject* item = PyIter_Next(it.ptr())) {
                py::object row = py::reinterpret_steal<py::object>(item);
                py::object serialized = call_or_null(c.global(n_serialize_params), {row});
                if (!serialized || PyList_Append(rows.ptr(), serialized.ptr()) < 0) return {};
            }
            if (PyErr_Occurred()) return {};
        }
        if (!store_attr(self, n_default_attr, rows) || !store_attr(self, n_row_label_attr, row_label)) return {};
        return py::none();
    },
};

const Fn array_generate_entity_type{
    .name = "_generate_entity_type",
    .params =
        {
            arg("self"),
            arg("name").ann("str"),
            kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
            kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None),
        },
    .returns = "dict",
    .doc = R"doc(Returns the definition of the dynamic array that is needed to set up the entity type, with the
definitions of its row fields under "arrayItems".

:param name: attribute path of the array.
:param view_methods: passed on to the row fields.
:param settings: passed on to the row fields.)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1];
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
            py::object own_name = attr_or(field, n_name_attr, Py_None);
            if (!own_name) return {};
            int named = PyObject_IsTrue(own_name.ptr());
            if (named < 0) return {};
            if (named) {
                int dotted = contains(own_name, n_dot);
                if (dotted < 0) return {};
                if (dotted)
                    return fail_quoting_path(
                        "Setting 'name' using dot-notation of a field within a dynamic array is not supported. Please "
                        "fix field '",
                        name, key, "'.");
            }
            py::object definition =
                call_method_or_null(field, n_generate_entity_type, {key, c[2], c[3]}, &definition_keywords);
            if (!definition || PyList_Append(items.ptr(), definition.ptr()) < 0) return {};
        }
        if (PyErr_Occurred()) return {};

        py::object own = attr_or_null(self, n_name_attr);
        if (!own) return {};
        int truthy_name = PyObject_IsTrue(own.ptr());
        if (truthy_name < 0) return {};
        py::object copylast = attr_or_null(self, n_copylast_attr);
        if (!copylast) return {};
        py::dict options;
        if (!copylast.is_none() && !put(options, k_copylast, copylast)) return {};
        py::dict d;
        if (!put(d, k_ui_name, attr_or_null(self, n_ui_name_attr)) || !put(d, k_name, truthy_name ? own : borrowed(name)) ||
            !put(d, k_description, attr_or_null(self, n_description_attr)) ||
            !put(d, k_row_label, attr_or_null(self, n_row_label_attr)) || !put(d, k_path, borrowed(name)) ||
            !put(d, k_type, attr_or_null(self, n_type_attr)) || !put(d, k_dynamic, py::bool_(true)) ||
            !put(d, k_options, options) || !put(d, k_array_items, items) ||
            !put(d, k_default, attr_or_null(self, n_default_attr)) || !put(d, k_visible, py::none()) ||
            !put(d, k_callback_exceptions, py::list()))
            return {};
        return d;
    },
};

const Fn array_generate{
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
    .doc = R"doc(Generate the dynamic array, with its row fields, its bounds on the number of rows and its visibility
evaluated against the current parameters. The failures of callbacks, its own and those of its row fields, are
reported under the array's label and path.)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1], params = c[2];
        py::handle entity_id = c[3], entity_name = c[4], workspace_id = c[5];

        py::object entity = call_method_or_null(self, n_generate_entity_type, {name});
        if (!entity) return {};
        py::list records, items;

        py::object own = attr_or_null(self, n_name_attr);
        if (!own) return {};
        int truthy_name = PyObject_IsTrue(own.ptr());
        if (truthy_name < 0) return {};
        py::object key_in_params = truthy_name ? own : borrowed(name);

        py::object it = children_iterator(self);
        if (!it) return {};
        py::object key, field;
        while (next_child(it, key, field)) {
            py::object evaluated =
                call_method_or_null(field, n_generate, {key, params, key_in_params, entity_id, entity_name, workspace_id},
                                    &row_evaluation_keywords);
            if (!evaluated) return {};
            py::object row_field = item_or_null(evaluated, k_parametrization);
            if (!row_field || PyList_Append(items.ptr(), row_field.ptr()) < 0) return {};

            // The row field's own records, reported under the array's label and path.
            py::object field_records = item_or_null(row_field, k_callback_exceptions);
            if (!field_records) {
                if (!error_matches(PyExc_KeyError)) return {};
                PyErr_Clear();
                continue;
            }
            py::object records_it = py::reinterpret_steal<py::object>(PyObject_GetIter(field_records.ptr()));
            if (!records_it) return {};
            while (PyObject* item = PyIter_Next(records_it.ptr())) {
                py::object record = py::reinterpret_steal<py::object>(item);
                py::dict relabelled;
                if (!put(relabelled, k_label, item_or_null(entity, k_ui_name)) ||
                    !put(relabelled, k_path, borrowed(name)) ||
                    !put(relabelled, k_message, item_or_null(record, k_message)) ||
                    PyList_Append(records.ptr(), relabelled.ptr()) < 0)
                    return {};
            }
            if (PyErr_Occurred()) return {};
        }
        if (PyErr_Occurred()) return {};

        py::object outcome = call_method_or_null(self, n_handle_min_constraint,
                                                 {params, entity_id, entity_name, workspace_id}, &entity_keywords);
        py::object minimum, maximum, visible;
        if (!outcome || !take_outcome(outcome, minimum, records)) return {};
        outcome = call_method_or_null(self, n_handle_max_constraint, {params, entity_id, entity_name, workspace_id},
                                      &entity_keywords);
        if (!outcome || !take_outcome(outcome, maximum, records)) return {};
        py::object handler = attr_or_null(c.global(n_Field), n_handle_visible_constraint);
        if (!handler) return {};
        py::object declaration = attr_or_null(self, n_visible_attr);
        if (!declaration) return {};
        outcome = call_or_null(handler, {declaration, params, entity_id, entity_name, workspace_id}, &entity_keywords);
        if (!outcome || !take_outcome(outcome, visible, records)) return {};

        py::object defaults = attr_or_null(self, n_default_attr);
        if (!defaults) return {};
        Py_ssize_t count = PyObject_Size(defaults.ptr());
        if (count < 0) return {};
        py::object len_default = py::reinterpret_steal<py::object>(PyLong_FromSsize_t(count));
        if (!len_default) return {};

        py::object definition_options = item_or_null(entity, k_options);
        if (!definition_options) {
            if (!error_matches(PyExc_KeyError)) return {};
            PyErr_Clear();
            definition_options = py::dict();
        }
        py::object options =
            call_or_null(py::handle(reinterpret_cast<PyObject*>(&PyDict_Type)), {definition_options});
        if (!options) return {};
        py::object label;

        if (!minimum.is_none()) {
            if (!store_item(options, k_min, minimum)) return {};
            if (count > 0) {
                int fewer = PyObject_RichCompareBool(len_default.ptr(), minimum.ptr(), Py_LT);
                if (fewer < 0) return {};
                if (fewer) {
                    label = item_or_null(entity, k_ui_name);
                    py::object bound = label ? item_or_null(options, k_min) : py::object();
                    if (!bound || !warn_bound(c, "not enough", label, len_default, "minimum", bound)) return {};
                }
            }
        }
        if (!maximum.is_none()) {
            if (!store_item(options, k_max, maximum)) return {};
            int more = PyObject_RichCompareBool(maximum.ptr(), len_default.ptr(), Py_LT);
            if (more < 0) return {};
            if (more) {
                label = item_or_null(entity, k_ui_name);
                py::object bound = label ? item_or_null(options, k_max) : py::object();
                if (!bound || !warn_bound(c, "too many", label, len_default, "maximum", bound)) return {};
            }
        }

        if (!store_item(entity, k_array_items, items) || !store_item(entity, k_visible, visible) ||
            !store_item(entity, k_options, options) || !store_item(entity, k_callback_exceptions, records))
            return {};
        py::object reported = callback_exception_records(self, name, records);
        if (!reported) return {};
        return evaluated_element(entity, reported);
    },
};

const Fn array_handle_min_max_constraint{
    .name = "_handle_min_max_constraint",
    .params =
        {
            arg("self"),
            arg("params").ann("Munch"),
            kwonly("origin").ann("str"),
            kwonly("entity_id").ann("int"),
            kwonly("entity_name").ann("str"),
            kwonly("workspace_id").ann("int"),
        },
    .returns = "tuple[Optional[float], Optional[dict]]",
    .doc = R"doc(Evaluates a bound on the number of rows without letting a failing constraint or callback escape.

:param origin: the bound to evaluate, ``'min'`` or ``'max'``.
:returns: a tuple of the bound (None when there is none or its evaluation failed) and the evaluator record,
    or None when the evaluation succeeded. The record is a dict::

        {"origin": <origin>, "message": <text of a UserError, else None>}
)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), params = c[1], origin = c[2];
        const Name* bound_attr = nullptr;
        if (equals(origin, t_min))
            bound_attr = &n_min_attr;
        else if (equals(origin, t_max))
            bound_attr = &n_max_attr;
        else
            return fail(PyExc_ValueError, "'origin' should be 'min' or 'max'");
        py::object min_max = attr_or_null(self, *bound_attr);
        if (!min_max) return {};
        py::object get_min_max = attr_or_null(c.global(n_Field), n_get_min_max);
        if (!get_min_max) return {};
        py::object constraint = call_or_null(get_min_max, {min_max, params, c[3], c[4], c[5]}, &entity_keywords);
        if (constraint) return py::make_tuple(constraint, py::none());
        if (!error_matches(PyExc_Exception)) return {};
        py::object exc = py::reinterpret_steal<py::object>(take_error());
        py::object record = evaluator_record(c, origin, exc);
        if (!record) return {};
        return py::make_tuple(py::none(), record);
    },
};

py::object handle_bound(Call& c, const Name& origin) {
    return call_method_or_null(c.self(), n_handle_min_max_constraint, {c[1], origin.handle(), c[2], c[3], c[4]},
                               &bound_keywords);
}

const Fn array_handle_min_constraint{
    .name = "_handle_min_constraint",
    .params = {arg("self"), arg("params").ann("Munch"), kwonly("entity_id").ann("int"),
               kwonly("entity_name").ann("str"), kwonly("workspace_id").ann("int")},
    .returns = "tuple[Optional[float], Optional[dict]]",
    .doc = R"doc(Handler of the minimum number of rows: see `_handle_min_max_constraint`.)doc",
    .body = [](Call& c) -> py::object { return handle_bound(c, t_min); },
};

const Fn array_handle_max_constraint{
    .name = "_handle_max_constraint",
    .params = {arg("self"), arg("params").ann("Munch"), kwonly("entity_id").ann("int"),
               kwonly("entity_name").ann("str"), kwonly("workspace_id").ann("int")},
    .returns = "tuple[Optional[float], Optional[dict]]",
    .doc = R"doc(Handler of the maximum number of rows: see `_handle_min_max_constraint`.)doc",
    .body = [](Call& c) -> py::object { return handle_bound(c, t_max); },
};

}  // namespace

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

}  // namespace zp::classes
