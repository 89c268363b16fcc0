// number_fields.cpp: the numeric input fields (NumberField, IntegerField).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

const Name n_init("__init__");
const Name n_numbers("numbers");
const Name n_Number("Number");
const Name n_math("math");
const Name n_isclose("isclose");
const Name n_ISCLOSE_ATOL("ISCLOSE_ATOL");

const Name n_ui_name("_ui_name");
const Name n_description("_description");
const Name n_flex("_flex");
const Name n_name("_name");
const Name n_prefix("_prefix");
const Name n_suffix("_suffix");
const Name n_default("_default");
const Name n_step("_step");
const Name n_min("_min");
const Name n_max("_max");
const Name n_num_decimals("_num_decimals");
const Name n_variant("_variant");
const Name n_type("_type");

const Name n_validate_parameters("_validate_parameters");
const Name n_generate_entity_type("_generate_entity_type");
const Name n_handle_visible_constraint("_handle_visible_constraint");
const Name n_handle_min_max_constraint("_handle_min_max_constraint");
const Name n_handle_min_constraint("_handle_min_constraint");
const Name n_handle_max_constraint("_handle_max_constraint");
const Name n_get_min_max("_get_min_max");

// Keys of the element dict, and the texts compared with.
const Name k_name("name");
const Name k_description("description");
const Name k_path("parametrization_path");
const Name k_type("type");
const Name k_ui_name("ui_name");
const Name k_prefix("prefix");
const Name k_suffix("suffix");
const Name k_options("options");
const Name k_default("default");
const Name k_num_decimals("num_decimals");
const Name k_flex("flex");
const Name k_visible("visible");
const Name k_callback_exceptions("callback_exceptions");
const Name k_step("step");
const Name k_variant("variant");
const Name k_min("min");
const Name k_max("max");
const Name t_standard("standard");
const Name t_slider("slider");

const Keywords kw_origin_entity{"origin", "entity_id", "entity_name", "workspace_id"};
const Keywords kw_abs_tol{"abs_tol"};
const Keywords kw_field_init{"ui_name", "name", "prefix", "suffix", "default", "flex", "visible", "description"};
const Keywords kw_number_init{"name", "prefix", "suffix", "default", "step", "min", "max", "visible", "flex",
                              "num_decimals", "description", "variant"};

/// `a == b` as an `if` tests it: 1, 0, or -1 with the error set.
int equal(py::handle a, py::handle b) { return PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ); }

/// `isinstance(obj, (int, float))`; a bool counts as an int.
bool is_int_or_float(py::handle obj) { return PyLong_Check(obj.ptr()) || PyFloat_Check(obj.ptr()); }

// ---------------------------------------------------------------------------
// NumberField

constexpr auto number_init_params = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("name").ann("str").def(None),
    arg("prefix").ann("str").def(None),
    kwonly("suffix").ann("str").def(None),
    kwonly("default").ann("float").def(None),
    kwonly("step").ann("float").def(None),
    kwonly("min").ann("MinMaxType").def(None),
    kwonly("max").ann("MinMaxType").def(None),
    kwonly("num_decimals").ann("int").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("flex").ann("int").def(None),
    kwonly("variant").ann("str").def("standard"),
    kwonly("description").ann("str").def(None));

const Fn number_init{
    .name = "__init__",
    .params = number_init_params,
    .returns = "None",
    .doc = R"doc(See :class:`Field` for the parameters that every field shares.

:param step: Stepping interval of the spinner buttons. With a static ``min`` and ``max``, the range between them
    must be a whole number of steps.
:param min: Lower bound of the value: a number, or, when it depends on other fields, a :class:`Lookup`,
    :class:`FunctionLookup`, :class:`RowLookup` or a callback function. A callback is called with keyword
    arguments only, so its signature must be of the format ``func(..., **kwargs)``.
:param max: Upper bound of the value, in the same forms as ``min``.
:param num_decimals: Number of decimals that the field shows.
:param variant: Visual variant of the field:

    - ``'standard'``: an input box with spinner buttons

      .. figure:: /_static/parametrization/number_field_standard.png

    - ``'slider'``: a slider between ``min`` and ``max``, which must both be given as plain numbers

      .. figure:: /_static/parametrization/number_field_slider.png

The value is an integer or a float, or None when the field is empty.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        width = zln.NumberField('Width', suffix='m', min=0, max=10, step=0.5)
        length = zln.NumberField('Length', suffix='m', min=zln.Lookup('width'))
        ratio = zln.NumberField('Ratio', min=0, max=1, variant='slider')
)doc",
    .body = [](Call& c) -> py::object {
        Args<number_init_params> a(c);
        py::handle self = a.self(), ui_name = a["ui_name"], min = a["min"], max = a["max"], variant = a["variant"];

        py::object base_init = c.super().attr("__init__"_n);
        if (!call_or_null(base_init,
                          {ui_name, a["name"], a["prefix"], a["suffix"], a["default"], a["flex"], a["visible"],
                           a["description"]},
                          &kw_field_init))
            return {};

        if (!check_callback_signature(c, min, ui_name, Shown::format, Shown::format) ||
            !check_callback_signature(c, max, ui_name, Shown::format, Shown::format))
            return {};

        int known = 0;
        for (py::handle accepted : {t_standard.handle(), t_slider.handle(), py::handle(Py_None)}) {
            known = equal(variant, accepted);
            if (known != 0) break;
        }
        if (known < 0) return {};
        if (!known) {
            py::object text = format_or_null(variant);
            if (!text) return {};
            PyErr_Format(PyExc_ValueError, "NumberField '%U' is not a valid variant.", text.ptr());
            return {};
        }

        int slider = equal(variant, t_slider);
        if (slider < 0) return {};
        if (slider) {
            if (min.is_none() || max.is_none())
                return fail(PyExc_ValueError, "Both 'min' and 'max' need to be defined if variant is 'slider'");
            if (!is_int_or_float(min) || !is_int_or_float(max))
                return fail(PyExc_TypeError, "Both 'min' and 'max' need to be static if variant is 'slider'");
        }

        if (!store_attr(self, "_step"_n, a["step"]) || !store_attr(self, "_min"_n, min) ||
            !store_attr(self, "_max"_n, max) || !store_attr(self, "_num_decimals"_n, a["num_decimals"]) ||
            !store_attr(self, "_variant"_n, variant))
            return {};
        return py::none();
    },
    .uses_super = true,
};

// The order of the bounds and the step are tested each time the element dict
// is made, not at construction: a bound may be a constraint that only the
// evaluation can resolve.
const Fn number_validate_parameters{
    .name = "_validate_parameters",
    .params = {arg("self")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::object min = attr_or_null(self, n_min);
        if (!min) return {};
        py::object max = attr_or_null(self, n_max);
        if (!max) return {};
        if (PyUnicode_Check(min.ptr()) || PyUnicode_Check(max.ptr()))
            return fail(PyExc_ValueError, "Min or max is of type str!");

        py::object number = attr_or_null(c.global(n_numbers), n_Number);
        if (!number) return {};
        int numeric = instance_of(min, number);
        if (numeric > 0) numeric = instance_of(max, number);
        if (numeric < 0) return {};
        if (!numeric) return py::none();

        int reversed = PyObject_RichCompareBool(min.ptr(), max.ptr(), Py_GT);
        if (reversed < 0) return {};
        if (reversed) return fail(PyExc_ValueError, "min is larger than max");

        py::object step = attr_or_null(self, n_step);
        if (!step) return {};
        if (step.is_none()) return py::none();

        py::object span = py::reinterpret_steal<py::object>(PyNumber_Subtract(max.ptr(), min.ptr()));
        if (!span) return {};
        py::object remainder = py::reinterpret_steal<py::object>(PyNumber_Remainder(span.ptr(), step.ptr()));
        if (!remainder) return {};

        // A floating-point remainder may land just below the step instead of on 0.
        py::object zero = py::reinterpret_steal<py::object>(PyLong_FromLong(0));
        if (!zero) return {};
        for (py::handle target : {py::handle(zero), py::handle(step)}) {
            py::object isclose = attr_or_null(c.global(n_math), n_isclose);
            if (!isclose) return {};
            py::object close = call_or_null(isclose, {remainder, target, c.global(n_ISCLOSE_ATOL)}, &kw_abs_tol);
            if (!close) return {};
            int valid = truthy(close);
            if (valid < 0) return {};
            if (valid) return py::none();
        }
        return fail(PyExc_ValueError, "Provided step not valid");
    },
};

const Fn number_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1];
        if (!call_method_or_null(self, n_validate_parameters, {})) return {};

        py::dict options;
        for (auto [attribute, key] : {std::pair{&n_min, &k_min}, std::pair{&n_max, &k_max}}) {
            py::object bound = attr_or_null(self, *attribute);
            if (!bound) return {};
            if (is_int_or_float(bound)) options[key->handle()] = bound;
        }

        py::object own_name = attr_or_null(self, n_name);
        if (!own_name) return {};
        int named = truthy(own_name);
        if (named < 0) return {};

        py::dict spec;
        spec[k_name.handle()] = named ? own_name : py::reinterpret_borrow<py::object>(name);
        auto copy = [&](const Name& key, const Name& attribute) {
            py::object value = attr_or_null(self, attribute);
            return value && store_item(spec, key, value);
        };
        if (!copy(k_description, n_description)) return {};
        spec[k_path.handle()] = name;
        if (!copy(k_type, n_type) || !copy(k_ui_name, n_ui_name) || !copy(k_prefix, n_prefix) ||
            !copy(k_suffix, n_suffix))
            return {};
        spec[k_options.handle()] = options;
        if (!copy(k_default, n_default) || !copy(k_num_decimals, n_num_decimals) || !copy(k_flex, n_flex))
            return {};
        spec[k_visible.handle()] = py::none();
        spec[k_callback_exceptions.handle()] = py::list();

        for (auto [attribute, key] : {std::pair{&n_step, &k_step}, std::pair{&n_variant, &k_variant}}) {
            py::object value = attr_or_null(self, *attribute);
            if (!value) return {};
            if (!value.is_none()) spec[key->handle()] = value;
        }
        return spec;
    },
};

// Runs for every number field at every editor request: failures of the
// author's constraints come back from the handlers as records.
const Fn number_generate{
    .name = "_generate",
    .params = generate_params(),
    .returns = "dict[str, Union[dict, list]]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), name = c[1], params = c[2], array_name = c[6];
        py::handle entity_id = c[3], entity_name = c[4], workspace_id = c[5];

        py::object entity_spec = call_method_or_null(self, n_generate_entity_type, {name});
        if (!entity_spec) return {};
        py::list records;

        py::object visible = evaluate_visibility(c, attr_or_null(self, n_handle_visible_constraint), records);
        if (!visible) return {};

        py::dict options;
        int shown = truthy(visible);
        if (shown < 0) return {};
        if (shown) {
            py::object min, max;
            for (auto [handler_name, bound] :
                 {std::pair{&n_handle_min_constraint, &min}, std::pair{&n_handle_max_constraint, &max}}) {
                py::object outcome = call_method_or_null(self, *handler_name,
                                              {params, array_name, entity_id, entity_name, workspace_id},
                                              &entity_keywords);
                if (!outcome || !take_outcome(outcome, *bound, records)) return {};
            }
            if (!min.is_none()) options[k_min.handle()] = min;
            if (!max.is_none()) options[k_max.handle()] = max;
        }

        if (!store_item(entity_spec, k_visible, visible) || !store_item(entity_spec, k_options, options)) return {};

        // Inside a dynamic array the array reports its rows' records itself.
        return evaluated_with_records(self, name, entity_spec, records, array_name.is_none());
    },
};

const Fn number_handle_min_max_constraint{
    .name = "_handle_min_max_constraint",
    .params =
        {
            arg("self"),
            arg("params").ann("Munch"),
            arg("dynamic_array_name").ann("str").def(None),
            kwonly("origin").ann("str"),
            kwonly("entity_id").ann("int"),
            kwonly("entity_name").ann("str"),
            kwonly("workspace_id").ann("int"),
        },
    .returns = "tuple[Optional[Union[float, list]], Optional[dict]]",
    .doc = R"doc(Min / max constraint handler: evaluates the field's minimum or maximum without letting a failing
constraint or callback escape.

:param origin: 'min' or 'max', the bound to evaluate.
:returns: a tuple of the bound (a number, a list with one number per row of a dynamic array, or None) and the
    evaluator record, or None when the evaluation succeeded. The record is a dict::

        {"origin": <'min' or 'max'>, "message": <text of a UserError, else None>}
)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), origin = c[3];
        const Name* attribute = nullptr;
        int is_min = equal(origin, k_min);
        if (is_min < 0) return {};
        if (is_min) {
            attribute = &n_min;
        } else {
            int is_max = equal(origin, k_max);
            if (is_max < 0) return {};
            if (!is_max) return fail(PyExc_ValueError, "'origin' should be 'min' or 'max'");
            attribute = &n_max;
        }
        py::object constraint = attr_or_null(self, *attribute);
        if (!constraint) return {};

        py::object bound = call_method_or_null(self, n_get_min_max, {constraint, c[1], c[2], c[4], c[5], c[6]},
                                               &entity_keywords);
        if (bound) return py::make_tuple(bound, py::none());
        if (!error_matches(PyExc_Exception)) return {};

        py::object error = py::reinterpret_steal<py::object>(take_error());
        py::object record = evaluator_record(c, origin, error);
        if (!record) return {};
        return py::make_tuple(py::none(), record);
    },
};

/// `self._handle_min_max_constraint(params, dynamic_array_name, origin=<origin>, entity_id=..., ...)`
py::object handle_bound(Call& c, const Name& origin) {
    return call_method_or_null(c.self(), n_handle_min_max_constraint, {c[1], c[2], origin, c[3], c[4], c[5]},
                               &kw_origin_entity);
}

const Fn number_handle_min_constraint{
    .name = "_handle_min_constraint",
    .params = handler_params(),
    .returns = "tuple[Optional[Union[float, list]], Optional[dict]]",
    .doc = "Min constraint handler.",
    .body = [](Call& c) -> py::object { return handle_bound(c, k_min); },
};

const Fn number_handle_max_constraint{
    .name = "_handle_max_constraint",
    .params = handler_params(),
    .returns = "tuple[Optional[Union[float, list]], Optional[dict]]",
    .doc = "Max constraint handler.",
    .body = [](Call& c) -> py::object { return handle_bound(c, k_max); },
};

// ---------------------------------------------------------------------------
// IntegerField

const Fn integer_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            arg("name").ann("str").def(None),
            arg("prefix").ann("str").def(None),
            kwonly("suffix").ann("str").def(None),
            kwonly("default").ann("int").def(None),
            kwonly("step").ann("int").def(None),
            kwonly("min").ann("MinMaxType").def(None),
            kwonly("max").ann("MinMaxType").def(None),
            kwonly("visible").ann("VisibleType").def(true),
            kwonly("flex").ann("int").def(None),
            kwonly("description").ann("str").def(None),
        },
    .returns = "None",
    .doc = R"doc(See :class:`NumberField` for the parameters.

The value is an integer, or None when the field is empty.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        floors = zln.IntegerField('Number of floors', min=1, max=20, default=3)
)doc",
    .body = [](Call& c) -> py::object {
        py::object base_init = c.super().attr(n_init);
        py::object zero = py::reinterpret_steal<py::object>(PyLong_FromLong(0));
        if (!zero) return {};
        // Whole numbers are shown without decimals; a slider needs a float field.
        if (!call_or_null(base_init,
                          {c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], zero, c[11], py::none()},
                          &kw_number_init))
            return {};
        return py::none();
    },
    .uses_super = true,
};

}  // namespace

const ClassDef NumberField{
    .name = "NumberField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "number"),
            method(number_init),
            method(number_validate_parameters),
            method(number_generate_entity_type),
            method(number_generate),
            method(number_handle_min_max_constraint),
            method(number_handle_min_constraint),
            method(number_handle_max_constraint),
        },
};

const ClassDef IntegerField{
    .name = "IntegerField",
    .bases = {"NumberField"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "integer"),
            method(integer_init),
        },
};

}  // namespace zp::classes
