// operators.cpp: the boolean operators of constraints (BoolOperator and its subclasses) and the check
// for text operands that name a parameter.
#include "classes.h"
#include "evaluation.h"
#include "fast_paths.h"
#include "functions.h"

#include <initializer_list>

namespace zp {

using namespace zk;

namespace {

// Operators are evaluated for every field at every editor request, and a
// missing key or a refused operand is an ordinary outcome there: the
// evaluation paths report failures as a null object with the Python error
// set instead of throwing.

/// `operand._evaluate(params)`; null with the error set when it fails.
py::object evaluate(const Call& c, py::handle operand, py::handle params) {
    if (PyObject* value = fast::lookup_value(c, operand, params)) return py::reinterpret_steal<py::object>(value);
    return call_method_or_null(operand, "_evaluate"_n, {params});
}

/// `isinstance(obj, (Lookup, BoolOperator))`: 1, 0, or -1 with the error set.
int is_evaluated(Call& c, py::handle obj) { return is_instance(c, obj, {"Lookup"_n, "BoolOperator"_n}); }

}  // namespace

namespace functions {

constexpr auto check_string_in_params_signature = params(
    arg("params").ann("Munch"),
    star("operands").ann("Union[Lookup, 'BoolOperator', Any]"));

// An author who writes a parameter's key where a Lookup was meant compares a
// fixed text: warn when a text operand names a parameter. The first text that
// names none ends the check.
template <class Operands>
py::object check_strings(const Call& c, py::handle params, const Operands& operands) {
    for (py::handle operand : operands) {
        if (!PyUnicode_Check(operand.ptr())) continue;
        // A text that names no parameter ends the check: known without raising _ParamNotFoundError.
        if (fast::key_missing(c, params.ptr(), operand.ptr())) return py::none();
        if (!call_or_null(c.global("_get_key_recursive"_n), {params, operand})) {
            py::object error = py::reinterpret_steal<py::object>(take_error());
            py::object not_found = c.global("_ParamNotFoundError"_n);
            if (PyErr_GivenExceptionMatches(error.ptr(), not_found.ptr())) return py::none();
            restore_error(error.release().ptr());
            return {};
        }
        py::object text = format_or_null(operand);
        if (!text) return {};
        py::object message = steal(PyUnicode_FromFormat(
            "Operand '%U' is found in the params. Did you mean to use Lookup('%U') instead?", text.ptr(),
            text.ptr()));
        if (!warn_or_fail(c, message)) return {};
    }
    return py::none();
}

const Fn check_string_in_params{
    .name = "_check_string_in_params",
    .params = check_string_in_params_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<check_string_in_params_signature> a(c);
        return check_strings(c, a["params"], a["operands"]);
    },
};

}  // namespace functions

namespace classes {

namespace {

// BoolOperator

extern const Fn bool_operator_evaluate;

}  // namespace

const ClassDef BoolOperator{
    .name = "BoolOperator",
    .bases = {"ABC"},
    .doc = R"doc(.. warning:: Do not use this class directly in an application.

Base class of the operators that can be used for the visibility of a field and for the minimum or
maximum of a number field. See the subclasses for examples.)doc",
    .members =
        {
            method(bool_operator_evaluate, {abstract}),
        },
};

namespace {

/// The parameters of every operator's `_evaluate`.
constexpr auto evaluate_signature = params(arg("self"), arg("params").ann("Munch"));

/// `self._evaluate(params)` of an operator's `_evaluate` body, computed in place (fast_paths.h) while `body` is
/// the one `self._evaluate` runs (not when a subclass's reaches it through super()): null, no error set, when
/// the body must run.
py::object evaluated_in_place(const Call& c, const Fn& body) {
    Args<evaluate_signature> a(c);
    if (native_method_of(a.self(), "_evaluate"_n) != &body) return {};
    return py::reinterpret_steal<py::object>(fast::operand_value(c, a.self(), a["params"]));
}

const Fn bool_operator_evaluate{
    .name = "_evaluate",
    .params = evaluate_signature,
    .returns = "bool",
    .doc = "Evaluate the operator.",
    .body = returns_none,
};

// And, Or, Not: operands that give a boolean

/// Refuses, at construction, an operand that is neither a Lookup, a BoolOperator nor a bool.
py::object check_boolean_operands(Call& c, py::handle operands) {
    for (py::handle operand : operands) {
        int accepted = is_evaluated(c, operand);
        if (accepted < 0) return {};
        if (accepted == 0 && !PyBool_Check(operand.ptr())) {
            py::object text = format_or_null(operand);
            if (!text) return {};
            py::object message = steal(PyUnicode_FromFormat(
                "Operand '%U' cannot evaluate to a boolean. Please use types Lookup, BoolOperator, or boolean.",
                text.ptr()));
            return fail_with(PyExc_TypeError, message);
        }
    }
    return py::none();
}

/// The value of an operand of And, Or or Not: a Lookup or BoolOperator is
/// evaluated and must give exactly a bool; anything else is its own value.
py::object boolean_value(Call& c, py::handle operand, py::handle params) {
    int evaluated = is_evaluated(c, operand);
    if (evaluated < 0) return {};
    if (evaluated == 0) return py::reinterpret_borrow<py::object>(operand);
    py::object value = evaluate(c, operand, params);
    if (value && !PyBool_Check(value.ptr())) return fail_with(PyExc_TypeError, operand);
    return value;
}

/// And (`all`) and Or (`any`) without a short cut: every operand is evaluated,
/// so a failing operand raises even when the outcome is already known.
py::object combine(Call& c, bool all, const Fn& body) {
    if (py::object value = evaluated_in_place(c, body)) return value;
    Args<evaluate_signature> a(c);
    py::handle params = a["params"];
    py::object operands = attr_or_null(a.self(), "_operands"_n);
    if (!operands) return {};
    py::object result = py::bool_(all);
    for (py::handle operand : operands) {
        py::object value = boolean_value(c, operand, params);
        if (!value) return {};
        int truth = PyObject_IsTrue(result.ptr());
        if (truth < 0) return {};
        // `result and value` / `result or value`
        if ((truth != 0) == all) result = std::move(value);
    }
    return result;
}

/// The parameters of `__init__(self, *operands)` of And and Or.
constexpr auto operands_init_signature = params(arg("self"), star("operands").ann("Union[Lookup, BoolOperator, bool]"));

py::object store_operands(Call& c) {
    Args<operands_init_signature> a(c);
    if (!check_boolean_operands(c, a["operands"]) || !store_attr(a.self(), "_operands"_n, a["operands"])) return {};
    return py::none();
}

extern const Fn and_init, and_evaluate;

}  // namespace

const ClassDef And{
    .name = "And",
    .bases = {"BoolOperator"},
    .doc = R"doc(Evaluates to True when all operands are true.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.BooleanField('A')
        param_b = zln.BooleanField('B')
        param_c = zln.NumberField('C', visible=zln.And(zln.Lookup('param_a'), zln.Lookup('param_b'))))doc",
    .members =
        {
            method(and_init),
            method(and_evaluate),
        },
};

namespace {

const Fn and_init{
    .name = "__init__",
    .params = operands_init_signature,
    .doc = ":param operands: the operands to be evaluated.",
    .body = store_operands,
};

const Fn and_evaluate{
    .name = "_evaluate",
    .params = evaluate_signature,
    .returns = "bool",
    .body = [](Call& c) -> py::object { return combine(c, true, and_evaluate); },
};

extern const Fn or_init, or_evaluate;

}  // namespace

const ClassDef Or{
    .name = "Or",
    .bases = {"BoolOperator"},
    .doc = R"doc(Evaluates to True when at least one operand is true.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.BooleanField('A')
        param_b = zln.BooleanField('B')
        param_c = zln.NumberField('C', visible=zln.Or(zln.Lookup('param_a'), zln.Lookup('param_b'))))doc",
    .members =
        {
            method(or_init),
            method(or_evaluate),
        },
};

namespace {

const Fn or_init{
    .name = "__init__",
    .params = operands_init_signature,
    .doc = ":param operands: the operands to be evaluated.",
    .body = store_operands,
};

const Fn or_evaluate{
    .name = "_evaluate",
    .params = evaluate_signature,
    .returns = "bool",
    .body = [](Call& c) -> py::object { return combine(c, false, or_evaluate); },
};

extern const Fn not_init, not_evaluate;

}  // namespace

const ClassDef Not{
    .name = "Not",
    .bases = {"BoolOperator"},
    .doc = R"doc(Evaluates to True when the operand is false.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.BooleanField('A')
        param_b = zln.NumberField('B', visible=zln.Not(zln.Lookup('param_a')))

.. note:: ``Not(IsEqual(...))`` is the same as ``IsNotEqual(...)``.)doc",
    .members =
        {
            method(not_init),
            method(not_evaluate),
        },
};

namespace {

constexpr auto not_init_signature = params(arg("self"), arg("operand").ann("Union[Lookup, BoolOperator, bool]"));

const Fn not_init{
    .name = "__init__",
    .params = not_init_signature,
    .doc = ":param operand: the operand to be evaluated.",
    .body = [](Call& c) -> py::object {
        Args<not_init_signature> a(c);
        py::tuple single = py::make_tuple(a["operand"]);
        if (!check_boolean_operands(c, single) || !store_attr(a.self(), "_operand"_n, a["operand"])) return {};
        return py::none();
    },
};

const Fn not_evaluate{
    .name = "_evaluate",
    .params = evaluate_signature,
    .returns = "bool",
    .body = [](Call& c) -> py::object {
        if (py::object value = evaluated_in_place(c, not_evaluate)) return value;
        Args<evaluate_signature> a(c);
        py::object operand = attr_or_null(a.self(), "_operand"_n);
        if (!operand) return {};
        py::object value = boolean_value(c, operand, a["params"]);
        if (!value) return {};
        int negated = PyObject_Not(value.ptr());
        if (negated < 0) return {};
        return py::bool_(negated != 0);
    },
};

// IsEqual and the comparisons derived from it

extern const Fn is_equal_init, is_equal_evaluate;

}  // namespace

const ClassDef IsEqual{
    .name = "IsEqual",
    .bases = {"BoolOperator"},
    .doc = R"doc(Evaluates to True when the two operands are equal.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.OptionField('A', options=['concrete', 'steel'])
        param_b = zln.NumberField('B', visible=zln.IsEqual(zln.Lookup('param_a'), 'steel')))doc",
    .members =
        {
            method(is_equal_init),
            method(is_equal_evaluate),
        },
};

namespace {

/// The value of a compared operand: a Lookup or BoolOperator is evaluated,
/// anything else (a FunctionLookup or RowLookup included) is compared as it is.
py::object comparison_value(Call& c, py::handle operand, py::handle params) {
    int evaluated = is_evaluated(c, operand);
    if (evaluated < 0) return {};
    if (evaluated == 0) return py::reinterpret_borrow<py::object>(operand);
    return evaluate(c, operand, params);
}

constexpr auto is_equal_init_signature = params(
    arg("self"),
    arg("operand1").ann("Union[Lookup, BoolOperator, Any]"),
    arg("operand2").ann("Union[Lookup, BoolOperator, Any]"));

const Fn is_equal_init{
    .name = "__init__",
    .params = is_equal_init_signature,
    .doc = R"doc(:param operand1: the first operand to be evaluated.
:param operand2: the second operand to be evaluated.)doc",
    .body = [](Call& c) -> py::object {
        Args<is_equal_init_signature> a(c);
        if (!store_attr(a.self(), "_operand1"_n, a["operand1"]) || !store_attr(a.self(), "_operand2"_n, a["operand2"]))
            return {};
        return py::none();
    },
};

// Values of different types are never equal (1 and 1.0, True and 1, a float
// and a numpy float); floats are compared with numpy's default tolerances.
const Fn is_equal_evaluate{
    .name = "_evaluate",
    .params = evaluate_signature,
    .returns = "bool",
    .body = [](Call& c) -> py::object {
        if (py::object value = evaluated_in_place(c, is_equal_evaluate)) return value;
        Args<evaluate_signature> a(c);
        py::handle self = a.self(), params = a["params"];
        py::object operand1 = attr_or_null(self, "_operand1"_n);
        if (!operand1) return {};
        py::object operand2 = attr_or_null(self, "_operand2"_n);
        if (!operand2) return {};
        // `_check_string_in_params(params, operand1, operand2)`, its body run in place while it is the module's.
        py::object check = c.global("_check_string_in_params"_n);
        if (!check) return {};
        std::initializer_list<py::handle> operands{operand1, operand2};
        py::object checked = fast_paths_on() && native_declaration(check) == &functions::check_string_in_params
                                 ? in_place([&] { return functions::check_strings(c, params, operands); })
                                 : call_or_null(check, {params, operand1, operand2});
        if (!checked) return {};
        py::object value1 = comparison_value(c, operand1, params);
        if (!value1) return {};
        py::object value2 = comparison_value(c, operand2, params);
        if (!value2) return {};
        if (Py_TYPE(value1.ptr()) != Py_TYPE(value2.ptr())) return py::bool_(false);
        if (PyFloat_Check(value1.ptr())) {
            int close = fast::allclose(c, value1, value2);
            if (close >= 0) return py::bool_(close != 0);
            py::object allclose = attr_or_null(c.global("np"_n), "allclose"_n);
            if (!allclose) return {};
            return call_or_null(allclose, {value1, value2});
        }
        return py::reinterpret_steal<py::object>(PyObject_RichCompare(value1.ptr(), value2.ptr(), Py_EQ));
    },
};

extern const Fn is_not_equal_evaluate;

}  // namespace

const ClassDef IsNotEqual{
    .name = "IsNotEqual",
    .bases = {"IsEqual"},
    .doc = R"doc(Evaluates to True when the two operands are not equal.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.OptionField('A', options=['concrete', 'steel'])
        param_b = zln.NumberField('B', visible=zln.IsNotEqual(zln.Lookup('param_a'), 'steel')))doc",
    .members =
        {
            method(is_not_equal_evaluate),
        },
};

namespace {

const Fn is_not_equal_evaluate{
    .name = "_evaluate",
    .params = evaluate_signature,
    .returns = "bool",
    .body = [](Call& c) -> py::object {
        if (py::object value = evaluated_in_place(c, is_not_equal_evaluate)) return value;
        Args<evaluate_signature> a(c);
        py::object base = attr_or_null(c.super(), "_evaluate"_n);
        if (!base) return {};
        py::object equal = call_or_null(base, {a["params"]});
        if (!equal) return {};
        int negated = PyObject_Not(equal.ptr());
        if (negated < 0) return {};
        return py::bool_(negated != 0);
    },
    .uses_super = true,
};

extern const Fn is_true_init;

}  // namespace

const ClassDef IsTrue{
    .name = "IsTrue",
    .bases = {"IsEqual"},
    .doc = R"doc(Evaluates to True when the operand is True.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.BooleanField('A')
        param_b = zln.NumberField('B', visible=zln.IsTrue(zln.Lookup('param_a'))))doc",
    .members =
        {
            method(is_true_init),
        },
};

namespace {

/// The parameters of `__init__(self, operand)` of IsTrue, IsFalse and IsNotNone.
constexpr auto fixed_init_signature = params(arg("self"), arg("operand").ann("Union[Lookup, BoolOperator, Any]"));

/// `super().__init__(operand, <fixed second operand>)`
py::object init_with_fixed(Call& c, py::handle fixed) {
    Args<fixed_init_signature> a(c);
    c.super().attr("__init__"_n)(a["operand"], fixed);
    return py::none();
}

const Fn is_true_init{
    .name = "__init__",
    .params = fixed_init_signature,
    .doc = ":param operand: the operand to be evaluated.",
    .body = [](Call& c) -> py::object { return init_with_fixed(c, Py_True); },
    .uses_super = true,
};

extern const Fn is_false_init;

}  // namespace

const ClassDef IsFalse{
    .name = "IsFalse",
    .bases = {"IsEqual"},
    .doc = R"doc(Evaluates to True when the operand is False.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.BooleanField('A')
        param_b = zln.NumberField('B', visible=zln.IsFalse(zln.Lookup('param_a'))))doc",
    .members =
        {
            method(is_false_init),
        },
};

namespace {

const Fn is_false_init{
    .name = "__init__",
    .params = fixed_init_signature,
    .doc = ":param operand: the operand to be evaluated.",
    .body = [](Call& c) -> py::object { return init_with_fixed(c, Py_False); },
    .uses_super = true,
};

extern const Fn is_not_none_init;

}  // namespace

const ClassDef IsNotNone{
    .name = "IsNotNone",
    .bases = {"IsNotEqual"},
    .doc = R"doc(Evaluates to True when the operand is not None.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.NumberField('A')
        param_b = zln.NumberField('B', visible=zln.IsNotNone(zln.Lookup('param_a'))))doc",
    .members =
        {
            method(is_not_none_init),
        },
};

namespace {

const Fn is_not_none_init{
    .name = "__init__",
    .params = fixed_init_signature,
    .doc = ":param operand: the operand to be evaluated.",
    .body = [](Call& c) -> py::object { return init_with_fixed(c, Py_None); },
    .uses_super = true,
};

}  // namespace

}  // namespace classes

}  // namespace zp
