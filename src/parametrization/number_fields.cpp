// number_fields.cpp: the numeric input fields (NumberField, IntegerField).
#include "classes.h"
#include "evaluation.h"
#include "fast_internals.h"
#include "own_calls.h"

namespace zp::classes {

using namespace zk;

namespace {

/// `isinstance(obj, (int, float))`; a bool counts as an int.
bool is_int_or_float(py::handle obj) { return PyLong_Check(obj.ptr()) || PyFloat_Check(obj.ptr()); }

// ---------------------------------------------------------------------------
// NumberField

extern const Fn number_init, number_validate_parameters, number_generate_entity_type, number_generate,
    number_handle_min_max_constraint, number_handle_min_constraint, number_handle_max_constraint;

}  // namespace

// A numeric field whose bounds may be fixed or depend on other fields. Construction stores the
// step, bounds, decimals and variant as given. `_generate_entity_type` later validates them and
// lays out the element dict, and `_generate` evaluates visibility and bounds and writes them into
// that dict. A bound whose evaluation raises an ordinary exception yields None and a record, so
// the rest of the field is still produced.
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

namespace {

// Paired by position with the values that `number_init` passes to the base initialiser, so both
// lists must change together. The step, bounds, decimals and variant are absent because
// `number_init` stores those itself.
const Keywords kw_field_init{"ui_name", "name", "prefix", "suffix", "default", "flex", "visible", "description"};

constexpr auto number_init_signature = params(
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
    .params = number_init_signature,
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
        Args<number_init_signature> a(c);
        py::handle self = a.self(), ui_name = a["ui_name"], min = a["min"], max = a["max"], variant = a["variant"];

        // The base initialiser runs before this class's own checks, so an error it raises is
        // reported ahead of a bad bound or variant.
        py::object base_init = c.super().attr("__init__"_n);
        if (!call_or_null(base_init,
                          {ui_name, a["name"], a["prefix"], a["suffix"], a["default"], a["flex"], a["visible"],
                           a["description"]},
                          &kw_field_init))
            return {};

        // `min` is checked before `max`, and the first failure ends construction.
        if (!check_callback_signature(c, min, ui_name, Shown::format, Shown::format) ||
            !check_callback_signature(c, max, ui_name, Shown::format, Shown::format))
            return {};

        // Three states: 1 for a match, 0 for none so far, -1 for a comparison that raised. The
        // loop stops on either non-zero result, so an error is never overwritten by the next
        // comparison. For 'slider', `known` goes 0, then 1, and None is not tried.
        int known = 0;
        // None is accepted besides the two names. IntegerField passes it, and `number_entity_type`
        // then leaves the `variant` key out of the dict.
        for (py::handle accepted : {"standard"_n.handle(), "slider"_n.handle(), py::handle(Py_None)}) {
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

        int slider = equal(variant, "slider"_n);
        if (slider < 0) return {};
        if (slider) {
            // Tested before the type check below: None is neither an int nor a float, so it would
            // otherwise be reported as a TypeError about static bounds instead of a missing one.
            if (min.is_none() || max.is_none())
                return fail(PyExc_ValueError, "Both 'min' and 'max' need to be defined if variant is 'slider'");
            // A slider with `min=0` and a Lookup as `max` is refused here, at construction,
            // without evaluating the Lookup.
            if (!is_int_or_float(min) || !is_int_or_float(max))
                return fail(PyExc_TypeError, "Both 'min' and 'max' need to be static if variant is 'slider'");
        }

        // Storing comes last, so a refused bound or variant leaves these five attributes untouched
        // by this body. The bounds are kept unevaluated, and later methods read them back under
        // these names.
        if (!store_attr(self, "_step"_n, a["step"]) || !store_attr(self, "_min"_n, min) ||
            !store_attr(self, "_max"_n, max) || !store_attr(self, "_num_decimals"_n, a["num_decimals"]) ||
            !store_attr(self, "_variant"_n, variant))
            return {};
        return py::none();
    },
    .uses_super = true,
};

// Names only the last of the three values in the `isclose` call; the two numbers compared go by
// position, while Python accepts `abs_tol` by keyword only.
const Keywords kw_abs_tol{"abs_tol"};

// The evaluation members below call one another through the instance, so that a subclass may replace any of
// them. While the class has the module's own member under the name, its body runs in place of the call
// (zk::call_own): same steps, same order, no call made.

// The order of the bounds and the step are tested each time the element dict
// is made, not at construction: a bound may be a constraint that only the
// evaluation can resolve.
py::object validate_parameters(const Call& c, py::handle self) {
    py::object min = attr_or_null(self, "_min"_n);
    if (!min) return {};
    py::object max = attr_or_null(self, "_max"_n);
    if (!max) return {};
    // Must precede the numeric test: a string is not a `numbers.Number`, so that test would let it
    // through as if it were a bound to be resolved later.
    if (PyUnicode_Check(min.ptr()) || PyUnicode_Check(max.ptr()))
        return fail(PyExc_ValueError, "Min or max is of type str!");

    // This test is wider than `is_int_or_float`. A `Decimal` bound, for instance, has its order
    // and step checked here, yet `number_entity_type` does not copy it into the options.
    py::object number = attr_or_null(c.global("numbers"_n), "Number"_n);
    if (!number) return {};
    // `max` is tested only when `min` is a number, and both must be numbers for the checks to go
    // on. If either is None or a constraint, neither the order nor the step is checked and
    // validation succeeds.
    int numeric = instance_of(min, number);
    if (numeric > 0) numeric = instance_of(max, number);
    if (numeric < 0) return {};
    if (!numeric) return py::none();

    // Equal bounds pass, since only a strictly greater `min` is refused. An error raised by the
    // comparison itself goes to the caller.
    int reversed = PyObject_RichCompareBool(min.ptr(), max.ptr(), Py_GT);
    if (reversed < 0) return {};
    if (reversed) return fail(PyExc_ValueError, "min is larger than max");

    py::object step = attr_or_null(self, "_step"_n);
    if (!step) return {};
    if (step.is_none()) return py::none();

    // The step fits when the range divided by it leaves nothing over: 0 to 10 by 0.5 leaves 0.0,
    // while 0 to 10 by 3 leaves 1. A step of 0 makes the remainder operation raise
    // ZeroDivisionError, which is passed on.
    py::object span = py::reinterpret_steal<py::object>(PyNumber_Subtract(max.ptr(), min.ptr()));
    if (!span) return {};
    py::object remainder = py::reinterpret_steal<py::object>(PyNumber_Remainder(span.ptr(), step.ptr()));
    if (!remainder) return {};

    // A floating-point remainder may land just below the step instead of on 0.
    py::object zero = py::reinterpret_steal<py::object>(PyLong_FromLong(0));
    if (!zero) return {};
    // Either target is enough. For 0 to 1 by 0.1 the remainder is about 0.09999999999999995, far
    // from 0 but practically equal to the step. The absolute tolerance matters for the target 0,
    // where the relative tolerance of `isclose` allows no difference at all.
    for (py::handle target : {py::handle(zero), py::handle(step)}) {
        py::object isclose = attr_or_null(c.global("math"_n), "isclose"_n);
        if (!isclose) return {};
        py::object close = call_or_null(isclose, {remainder, target, c.global("ISCLOSE_ATOL"_n)}, &kw_abs_tol);
        if (!close) return {};
        int valid = truthy(close);
        if (valid < 0) return {};
        if (valid) return py::none();
    }
    return fail(PyExc_ValueError, "Provided step not valid");
}

// Besides exposing the check to Python, this declaration is what `number_entity_type` hands to
// `call_own` to recognise that no subclass has replaced the method.
const Fn number_validate_parameters{
    .name = "_validate_parameters",
    .params = {arg("self")},
    .returns = "None",
    .body = [](Call& c) -> py::object { return validate_parameters(c, c.self()); },
};

// Extra keyword arguments are accepted and ignored, so a caller may pass more than the name.
constexpr auto number_generate_entity_type_signature =
    params(arg("self"), arg("name").ann("str"), starstar("__").never_read());

/// `_generate_entity_type`'s dict. With `placeholders`, for `_generate`, which stores options and records over
/// them: None holds their places in the key order (the bounds are read all the same, as a read may fail).
py::object number_entity_type(const Call& c, py::handle self, py::handle name, bool placeholders = false) {
    // Runs in both modes, so `_generate` also fails outright on reversed static bounds or an
    // unfitting step; such errors do not become records.
    py::object validated =
        call_own(self, "_validate_parameters"_n, number_validate_parameters,
                 [&](py::handle first) { return validate_parameters(c, first); }, {});
    if (!validated) return {};

    // The containers are made first and the attributes read after them and after the check, as making a
    // container may run a collection's finalisers and the check may run code (a comparison of other bounds).
    py::object options = py::none(), records = py::none();
    if (!placeholders) {
        options = py::dict();
        records = py::list();
    }
    // Built once and shared by later calls. The `step` and `variant` keys are missing from the
    // list because they are optional; when present they are added after these.
    static const KeyOrder keys{&"name"_n,    &"description"_n, &"parametrization_path"_n, &"type"_n,
                               &"ui_name"_n, &"prefix"_n,      &"suffix"_n,               &"options"_n,
                               &"default"_n, &"num_decimals"_n, &"flex"_n,                &"visible"_n,
                               &"callback_exceptions"_n};
    py::object spec = keys.new_dict();
    if (!spec) return {};
    static const AttrRun stored{&"_min"_n,      &"_max"_n,    &"_name"_n,         &"_description"_n,
                                &"_ui_name"_n,  &"_prefix"_n, &"_suffix"_n,       &"_default"_n,
                                &"_flex"_n,     &"_step"_n,   &"_num_decimals"_n, &"_variant"_n};
    RunReader field(self, stored);
    // Only plain numbers are copied. With `min=0` and a Lookup as `max`, the options are `{"min":
    // 0}`: there are no params here from which to resolve the other bound.
    for (auto [attribute, key] : {std::pair{&"_min"_n, &"min"_n}, std::pair{&"_max"_n, &"max"_n}}) {
        py::object bound = field(*attribute);
        if (!bound) return {};
        if (!placeholders && is_int_or_float(bound)) options[key->handle()] = bound;
    }

    // `visible` is None because visibility needs params too; `_generate` overwrites it. Fields
    // such as the prefix keep their key even when their value is None.
    if (!put_head(spec, field, name) || !put(spec, "prefix"_n, field("_prefix"_n)) ||
        !put(spec, "suffix"_n, field("_suffix"_n)) || !put(spec, "options"_n, options) ||
        !put(spec, "default"_n, field("_default"_n)) || !put(spec, "num_decimals"_n, field("_num_decimals"_n)) ||
        !put(spec, "flex"_n, field("_flex"_n)) || !put(spec, "visible"_n, py::none()) ||
        !put(spec, "callback_exceptions"_n, records))
        return {};

    // Unlike the keys above, these two are left out when their value is None, so a reader of the
    // dict must expect them to be absent.
    for (auto [attribute, key] : {std::pair{&"_step"_n, &"step"_n}, std::pair{&"_variant"_n, &"variant"_n}}) {
        py::object value = field(*attribute);
        if (!value) return {};
        if (!value.is_none() && !put(spec, *key, value)) return {};
    }
    return spec;
}

// A direct call leaves `placeholders` off, so the result holds a real options dict with the static
// bounds and an empty list of records.
const Fn number_generate_entity_type{
    .name = "_generate_entity_type",
    .params = number_generate_entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<number_generate_entity_type_signature> a(c);
        return number_entity_type(c, a.self(), a["name"]);
    },
};

constexpr auto number_handle_min_max_constraint_signature = params(
    arg("self"),
    arg("params").ann("Munch"),
    arg("dynamic_array_name").ann("str").def(None),
    kwonly("origin").ann("str"),
    kwonly("entity_id").ann("int"),
    kwonly("entity_name").ann("str"),
    kwonly("workspace_id").ann("int"));

/// `self._handle_min_max_constraint`'s body: the bound named by `origin` and the record of a failure (None when
/// none). False with the error set when a failure that is not an Exception passes through.
bool bound_outcome(const Call& c, py::handle self, py::handle origin, py::handle params, py::handle array_name,
                   const Entity& e, Outcome& out) {
    const Name* attribute = nullptr;
    // `origin` is compared by value, and an error from the comparison is passed on, not taken for
    // a mismatch.
    int is_min = equal(origin, "min"_n);
    if (is_min < 0) return false;
    if (is_min) {
        attribute = &"_min"_n;
    } else {
        int is_max = equal(origin, "max"_n);
        if (is_max < 0) return false;
        // A wrong `origin` is the caller's mistake, so it raises instead of becoming a record.
        // `fail` gives a null object, which the cast turns into false.
        if (!is_max) return static_cast<bool>(fail(PyExc_ValueError, "'origin' should be 'min' or 'max'"));
        attribute = &"_max"_n;
    }
    // A failure to read the attribute also escapes; only errors from evaluating the bound below
    // are turned into records.
    py::object constraint = attr_or_null(self, *attribute);
    if (!constraint) return false;

    out.value = min_max_value(c, self, constraint, params, array_name, e);
    if (out.value) {
        out.record = py::none();
        return true;
    }
    // KeyboardInterrupt and SystemExit, for example, do not derive from Exception and so are not
    // swallowed here.
    if (!error_matches(PyExc_Exception)) return false;
    // The error is taken out of the interpreter before the record is made, as building the record
    // is further Python work that should not start with an error pending.
    py::object error = py::reinterpret_steal<py::object>(take_error());
    out.record = evaluator_record(c, origin, error);
    if (!out.record) return false;
    // None makes a failed bound look like an undefined one to `_generate`, which leaves it out of
    // the options; the record alone tells the two apart.
    out.value = py::none();
    return true;
}

// Python callers and overrides get the pair as a tuple. Inside the module, `handle_bound` runs
// `bound_outcome` directly and fills an `Outcome` without building one.
const Fn number_handle_min_max_constraint{
    .name = "_handle_min_max_constraint",
    .params = number_handle_min_max_constraint_signature,
    .returns = "tuple[Optional[Union[float, list]], Optional[dict]]",
    .doc = R"doc(Min / max constraint handler: evaluates the field's minimum or maximum without letting a failing
constraint or callback escape.

:param origin: 'min' or 'max', the bound to evaluate.
:returns: a tuple of the bound (a number, a list with one number per row of a dynamic array, or None) and the
    evaluator record, or None when the evaluation succeeded. The record is a dict::

        {"origin": <'min' or 'max'>, "message": <text of a UserError, else None>}
)doc",
    .body = [](Call& c) -> py::object {
        Args<number_handle_min_max_constraint_signature> a(c);
        Outcome out;
        if (!bound_outcome(c, a.self(), a["origin"], a["params"], a["dynamic_array_name"], entity_of(a), out))
            return {};
        return py::make_tuple(out.value, out.record);
    },
};

// Names the last four of the six values in both calls that use it; params and the array name go by
// position.
const Keywords kw_origin_entity{"origin", "entity_id", "entity_name", "workspace_id"};

/// `self._handle_min_max_constraint(params, dynamic_array_name, origin=<origin>, entity_id=..., ...)`, its pair
/// unpacked into `out`. False with the error set when it fails.
bool handle_bound(const Call& c, py::handle self, const Name& origin, py::handle params, py::handle array_name,
                  const Entity& e, Outcome& out) {
    // Both routes end in `out`: the lambda fills it directly, while the result of a subclass's
    // method is unpacked into its value and record.
    return call_own_pair(
        self, "_handle_min_max_constraint"_n, number_handle_min_max_constraint,
        [&](py::handle first) { return bound_outcome(c, first, origin, params, array_name, e, out); },
        {params, array_name, origin, e.id, e.name, e.workspace}, &kw_origin_entity, out.value, out.record);
}

/// The body of `_handle_min_constraint` and `_handle_max_constraint`: whatever the handler of both gives.
py::object bound_handler_body(Call& c, const Name& origin) {
    Args<handler_signature> a(c);
    py::handle params = a["params"], array_name = a["dynamic_array_name"];
    Entity e = entity_of(a);
    // `handle_bound` is not used here because it unpacks the result into a pair; this route
    // returns an override's result untouched.
    return call_own(
        a.self(), "_handle_min_max_constraint"_n, number_handle_min_max_constraint,
        [&](py::handle first) -> py::object {
            Outcome out;
            if (!bound_outcome(c, first, origin, params, array_name, e, out)) return {};
            return py::make_tuple(out.value, out.record);
        },
        {params, array_name, origin, e.id, e.name, e.workspace}, &kw_origin_entity);
}

// Lets a subclass change how the minimum alone is evaluated. Replacing
// `_handle_min_max_constraint` instead affects both bounds, as this body goes through it.
const Fn number_handle_min_constraint{
    .name = "_handle_min_constraint",
    .params = handler_signature,
    .returns = "tuple[Optional[Union[float, list]], Optional[dict]]",
    .doc = "Min constraint handler.",
    .body = [](Call& c) -> py::object { return bound_handler_body(c, "min"_n); },
};

// The string given here selects the `_max` attribute and also becomes the origin in a failure's
// record.
const Fn number_handle_max_constraint{
    .name = "_handle_max_constraint",
    .params = handler_signature,
    .returns = "tuple[Optional[Union[float, list]], Optional[dict]]",
    .doc = "Max constraint handler.",
    .body = [](Call& c) -> py::object { return bound_handler_body(c, "max"_n); },
};

/// `self.<handler>(params, dynamic_array_name, entity_id=..., ...)` of a bound into `out`: the module's own
/// handler of `origin` runs in place of the call.
bool bound_of(const Call& c, py::handle self, const Name& handler, const Fn& own, const Name& origin,
              py::handle params, py::handle array_name, const Entity& e, Outcome& out) {
    // There are two levels of replacement: this call looks for an override of the specific
    // handler, and `handle_bound` then looks for one of the shared handler. Calling
    // `bound_outcome` directly here would bypass the second.
    return call_own_pair(
        self, handler, own,
        [&](py::handle first) { return handle_bound(c, first, origin, params, array_name, e, out); },
        {params, array_name, e.id, e.name, e.workspace}, &entity_keywords, out.value, out.record);
}

// Runs for every number field at every editor request: failures of the
// author's constraints come back from the handlers as records.
const Fn number_generate{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Union[dict, list]]",
    .body = [](Call& c) -> py::object {
        Args<generate_signature> a(c);
        py::handle self = a.self(), name = a["name"], params = a["params"], array_name = a["dynamic_array_name"];
        Entity e = entity_of(a);

        // An override of `_generate_entity_type` is called with the name alone and returns a dict
        // with its own contents, which is why visibility and options are stored unconditionally
        // below.
        py::object entity_spec =
            call_own(self, "_generate_entity_type"_n, number_generate_entity_type,
                     [&](py::handle first) { return number_entity_type(c, first, name, true); }, {name});
        if (!entity_spec) return {};
        py::list records;

        // Visibility comes before the bounds because its result decides whether they are evaluated
        // at all.
        py::object visible = evaluate_visibility(a, Method(self, "_handle_visible_constraint"_n), records);
        if (!visible) return {};

        py::dict options;
        int shown = truthy(visible);
        if (shown < 0) return {};
        // For a hidden field the bound handlers are not called: the options stay an empty dict,
        // and a bound that would fail adds no record.
        if (shown) {
            // Each record is kept before the next bound is evaluated, so one for `min` precedes
            // one for `max`. A recorded failure of `min` does not stop `max`; only an error that
            // escapes a handler ends the chain.
            Outcome min, max;
            if (!bound_of(c, self, "_handle_min_constraint"_n, number_handle_min_constraint, "min"_n, params,
                          array_name, e, min) ||
                !keep_record(min, records) ||
                !bound_of(c, self, "_handle_max_constraint"_n, number_handle_max_constraint, "max"_n, params,
                          array_name, e, max) ||
                !keep_record(max, records))
                return {};
            // The test is for None and not for truth, so a bound of 0 is kept. With `min=0` and a
            // failed `max`, the options are `{"min": 0}`.
            if (!min.value.is_none()) options["min"_n.handle()] = min.value;
            if (!max.value.is_none()) options["max"_n.handle()] = max.value;
        }

        // Assigning to a key that a dict already has keeps its position, so the key order set up
        // by `number_entity_type` survives.
        if (!store_item(entity_spec, "visible"_n, visible) || !store_item(entity_spec, "options"_n, options)) return {};

        // Inside a dynamic array the array reports its rows' records itself.
        return evaluated_with_records(self, name, entity_spec, records, array_name.is_none());
    },
};

// ---------------------------------------------------------------------------
// IntegerField

extern const Fn integer_init;

}  // namespace

// Validation, bound handling and generation are all inherited from NumberField; only the type
// string and the constructor differ.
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

namespace {

// Twelve names for the thirteen values in `integer_init`: the first, `ui_name`, goes by position.
// The order must match that call, where the literal 0 falls on `num_decimals` and the final None
// on `variant`.
const Keywords kw_number_init{"name", "prefix", "suffix", "default", "step", "min", "max", "visible", "flex",
                              "num_decimals", "description", "variant"};

// Offers neither `num_decimals` nor `variant`, since `integer_init` fixes both.
constexpr auto integer_init_signature = params(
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
    kwonly("description").ann("str").def(None));

// Does no checking of its own: the bounds go through NumberField's initialiser, which also stores
// them. A variant of None passes the check there and keeps the `variant` key out of the element
// dict, while 0 decimals is stored as a real value.
const Fn integer_init{
    .name = "__init__",
    .params = integer_init_signature,
    .returns = "None",
    .doc = R"doc(See :class:`NumberField` for the parameters.

The value is an integer, or None when the field is empty.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        floors = zln.IntegerField('Number of floors', min=1, max=20, default=3)
)doc",
    .body = [](Call& c) -> py::object {
        Args<integer_init_signature> a(c);
        py::object base_init = c.super().attr("__init__"_n);
        py::object zero = py::reinterpret_steal<py::object>(PyLong_FromLong(0));
        if (!zero) return {};
        // Whole numbers are shown without decimals; a slider needs a float field.
        if (!call_or_null(base_init,
                          {a["ui_name"], a["name"], a["prefix"], a["suffix"], a["default"], a["step"], a["min"],
                           a["max"], a["visible"], a["flex"], zero, a["description"], py::none()},
                          &kw_number_init))
            return {};
        return py::none();
    },
    .uses_super = true,
};

}  // namespace

}  // namespace zp::classes
