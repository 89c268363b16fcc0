// lookups.cpp: the lookup operands of constraints (Lookup, FunctionLookup, RowLookup).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// Evaluation runs for every field at every editor request, and a missing key
// is an ordinary outcome there: failures come back as a null object with the
// Python error set instead of a throw.

/// The parameters of `Lookup.__init__` and `RowLookup.__init__`.
constexpr auto target_init_signature = params(arg("self"), arg("target").ann("str"));

/// `Lookup(target)` and `RowLookup(target)` accept text keys only.
py::object store_target(Call& c) {
    // The signature is both the `.params` of the two constructors and the template argument here,
    // so each name read through `a[...]` has to be declared in it.
    Args<target_init_signature> a(c);
    py::handle target = a["target"];
    // The check runs before anything is stored, so a rejected target leaves no `_target` behind.
    // Subclasses of `str` pass as well.
    if (!PyUnicode_Check(target.ptr())) return fail(PyExc_NotImplementedError, "Can only lookup string");
    if (!store_attr(a.self(), "_target"_n, target)) return {};
    // Python requires `__init__` to return None. A null object here would mean an error is set.
    return py::none();
}

/// `<prefix>('<target>')`, the target inserted as it is.
py::object target_repr(Call& c, const char* prefix) {
    // `%U` below takes a Python text object, so the attribute is formatted first. The local keeps
    // that text alive until the new string is built.
    py::object target = format_or_null(c.self().attr("_target"_n));
    if (!target) return {};
    // PyUnicode_FromFormat returns a new reference, which `steal` takes over. Prefix `RowLookup`
    // with target `depth` gives `RowLookup('depth')`.
    return steal(PyUnicode_FromFormat("%s('%U')", prefix, target.ptr()));
}

/// `_get_key_recursive(params, self._target)`
py::object lookup_target(const Call& c, py::handle params) {
    // The key is read from the instance at every evaluation, so nothing is resolved when the
    // constraint is declared.
    py::object target = attr_or_null(c.self(), "_target"_n);
    if (!target) return {};
    // The helper is fetched by name when the constraint is evaluated. It can therefore be added to
    // the module after the lookup classes. A dotted target is passed on whole and is not split
    // here.
    return call_or_null(c.global("_get_key_recursive"_n), {params, target});
}

// Lookup

extern const Fn lookup_init, lookup_repr, lookup_evaluate;

}  // namespace

// There is no base class in common with the other lookups. FunctionLookup recognises this class by
// name and calls `_evaluate` with one positional argument, so that method name and its argument
// form have to stay in step with it.
const ClassDef Lookup{
    .name = "Lookup",
    .bases = {},
    .doc = R"doc(Looks up the value of an input field. It can be used for the visibility of a field and for the
minimum or maximum of a number field.

Example usage for visibility::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        show_length = zln.BooleanField('Show length')
        length = zln.NumberField('Length', visible=zln.Lookup('show_length'))

Example usage for a minimum::

    class Parametrization(zln.Parametrization):
        width = zln.NumberField('Width')
        length = zln.NumberField('Length', min=zln.Lookup('width')))doc",
    .members =
        {
            method(lookup_init),
            method(lookup_repr),
            method(lookup_evaluate),
        },
};

namespace {

// The body is shared with RowLookup, so a change to `store_target` alters both constructors.
const Fn lookup_init{
    .name = "__init__",
    .params = target_init_signature,
    .doc = R"doc(:param target: name of the input field; a field inside a group is named by its dotted path,
    such as ``'tab.section.width'``.)doc",
    .body = store_target,
};

const Fn lookup_repr{
    .name = "__repr__",
    .params = {arg("self")},
    .returns = "str",
    .body = [](Call& c) -> py::object { return target_repr(c, "Lookup"); },
};

constexpr auto lookup_evaluate_signature = params(arg("self"), arg("params").ann("Munch"));

const Fn lookup_evaluate{
    .name = "_evaluate",
    .params = lookup_evaluate_signature,
    .returns = "Any",
    .body = [](Call& c) -> py::object {
        Args<lookup_evaluate_signature> a(c);
        // A null result passes straight through with the Python error still set, so the caller
        // sees the failure of the key search itself.
        return lookup_target(c, a["params"]);
    },
};

// FunctionLookup

extern const Fn function_lookup_init, function_lookup_repr, function_lookup_evaluate;

}  // namespace

// Construction checks the argument count and stores the function with its arguments unevaluated.
// `_evaluate` later turns them into values and makes the call, so one instance can be evaluated
// against different params.
const ClassDef FunctionLookup{
    .name = "FunctionLookup",
    .bases = {},
    .doc = R"doc(Lookup constraint whose value is any function of one or more input fields.

Example::

    import zelvan as zln

    def multiply(a, b=10):
        return a * b

    class Parametrization(zln.Parametrization):
        x = zln.NumberField('x')
        y = zln.NumberField('y')

        # two input fields
        z = zln.NumberField('z', min=zln.FunctionLookup(multiply, zln.Lookup('x'), zln.Lookup('y')))

        # the default of the second argument (b=10)
        z2 = zln.NumberField('z2', min=zln.FunctionLookup(multiply, zln.Lookup('x')))

        # a constant in place of a field
        z3 = zln.NumberField('z3', min=zln.FunctionLookup(multiply, 8, zln.Lookup('y'))))doc",
    .members =
        {
            method(function_lookup_init),
            method(function_lookup_repr),
            method(function_lookup_evaluate),
        },
};

namespace {

constexpr auto function_lookup_init_signature = params(
    arg("self"),
    arg("func").ann("Callable"),
    star("func_args").ann("Any"),
    starstar("kwargs").ann("Any"));

const Fn function_lookup_init{
    .name = "__init__",
    .params = function_lookup_init_signature,
    .doc = R"doc(:param func: function or lambda that computes the value; its arguments may have default values.
:param func_args: the arguments of ``func``, in order. A :class:`Lookup`, :class:`FunctionLookup` or operator
    is evaluated first and ``func`` receives its value; any other argument is passed as it is.)doc",
    .body = [](Call& c) -> py::object {
        Args<function_lookup_init_signature> a(c);
        py::handle self = a.self(), func = a["func"];
        // No type check happens here: the cast relies on a star parameter arriving as a tuple.
        // Borrowing adds a reference of its own.
        py::tuple func_args = py::reinterpret_borrow<py::tuple>(a["func_args"]);
        // Keyword arguments (`kwargs`) are accepted for compatibility and dropped.
        py::object spec = c.global("getfullargspec"_n)(func);
        // `args` holds the named positional parameters only, so a `*args` in the function does not
        // raise the upper limit.
        Py_ssize_t nargs = py::len(spec.attr("args"_n));
        py::object defaults = spec.attr("defaults"_n);
        // `defaults` is None, not an empty tuple, when no parameter has a default, and taking the
        // length of None would fail.
        Py_ssize_t ndefaults = defaults.is_none() ? 0 : py::len(defaults);
        if (!store_attr(self, "_nargs"_n, py::int_(nargs)) || !store_attr(self, "_ndefaults"_n, py::int_(ndefaults)))
            return {};
        // For `multiply(a, b=10)`, nargs is 2 and ndefaults is 1, so minimum is 1 and one or two
        // arguments pass. Three give "requires from 1 to 2 arguments (3 given)". The cast keeps
        // the comparisons below signed.
        Py_ssize_t minimum = nargs - ndefaults, given = static_cast<Py_ssize_t>(func_args.size());
        if (given < minimum || given > nargs) {
            py::object name = format_or_null(func.attr("__name__"_n));
            if (!name) return {};
            py::object message =
                steal(PyUnicode_FromFormat("Lookup function %U requires from %zd to %zd arguments (%zd given)",
                                           name.ptr(), minimum, nargs, given));
            return fail_with(PyExc_TypeError, message);
        }
        // Operands are stored as objects, since their values depend on params that exist only at
        // evaluation.
        if (!store_attr(self, "_func"_n, func) || !store_attr(self, "_func_args"_n, func_args)) return {};
        return py::none();
    },
};

// The arguments are not shown: a lookup on `multiply` prints as `FunctionLookup(multiply, ...)`.
const Fn function_lookup_repr{
    .name = "__repr__",
    .params = {arg("self")},
    .returns = "str",
    .body = [](Call& c) -> py::object {
        py::object name = format_or_null(c.self().attr("_func"_n).attr("__name__"_n));
        if (!name) return {};
        return steal(PyUnicode_FromFormat("FunctionLookup(%U, ...)", name.ptr()));
    },
};

constexpr auto function_lookup_evaluate_signature = params(arg("self"), arg("params").ann("Munch"));

const Fn function_lookup_evaluate{
    .name = "_evaluate",
    .params = function_lookup_evaluate_signature,
    .returns = "Any",
    .body = [](Call& c) -> py::object {
        Args<function_lookup_evaluate_signature> a(c);
        py::handle params = a["params"];
        py::object func = attr_or_null(a.self(), "_func"_n);
        if (!func) return {};
        py::object func_args = attr_or_null(a.self(), "_func_args"_n);
        if (!func_args) return {};
        py::list arguments;
        // Each pass that does not fail appends exactly one value, so the positions in `arguments`
        // match those in `_func_args`.
        for (py::handle argument : func_args) {
            if (PyUnicode_Check(argument.ptr())) {
                // A text that names a parameter was probably meant as a Lookup: say so, pass it on.
                if (!call_or_null(c.global("_check_string_in_params"_n), {params, argument})) return {};
                arguments.append(argument);
                continue;
            }
            // The result has three states: negative for an error, zero for no match, anything else
            // for a match. Testing only for non-zero would treat an error as an operand. RowLookup
            // is not in the list, so it is passed on like a constant.
            int operand = is_instance(c, argument, {"Lookup"_n, "BoolOperator"_n, "FunctionLookup"_n});
            if (operand < 0) return {};
            if (operand == 0) {
                arguments.append(argument);
                continue;
            }
            // Nested lookups recurse with the same params. With y = 4, `FunctionLookup(multiply,
            // FunctionLookup(multiply, 2, 3), Lookup('y'))` first gets 6 from the inner one and
            // then returns 24.
            py::object value = call_method_or_null(argument, "_evaluate"_n, {params});
            if (!value) return {};
            arguments.append(value);
        }
        // PyObject_Call needs its positional arguments as a tuple. A null third argument means no
        // keywords.
        py::tuple positional(arguments);
        // Arguments left out at construction take the function's own defaults:
        // `FunctionLookup(multiply, Lookup('x'))` with x = 3 returns 30. If the function raises,
        // the result is null and its exception stays set.
        return py::reinterpret_steal<py::object>(PyObject_Call(func.ptr(), positional.ptr(), nullptr));
    },
};

// RowLookup

extern const Fn row_lookup_init, row_lookup_repr, row_lookup_evaluate;

}  // namespace

const ClassDef RowLookup{
    .name = "RowLookup",
    .bases = {},
    .doc = R"doc(Looks up the value of an input field within the same row of a dynamic array. It can be used for
the visibility and for the minimum or maximum of a field within the dynamic array.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        layers = zln.DynamicArray('Layers')
        layers.depth = zln.NumberField('Depth')
        layers.thickness = zln.NumberField('Thickness', max=zln.RowLookup('depth'))

For more complex constructions, use a callback function instead.)doc",
    .members =
        {
            method(row_lookup_init),
            method(row_lookup_repr),
            method(row_lookup_evaluate),
        },
};

namespace {

const Fn row_lookup_init{
    .name = "__init__",
    .params = target_init_signature,
    .doc = ":param target: name of the input field within the dynamic array.",
    .body = store_target,
};

const Fn row_lookup_repr{
    .name = "__repr__",
    .params = {arg("self")},
    .returns = "str",
    .body = [](Call& c) -> py::object { return target_repr(c, "RowLookup"); },
};

// The argument is named `row_params` here, unlike `params` in the other two classes, so a caller
// passing it by keyword must use the matching name.
constexpr auto row_lookup_evaluate_signature = params(arg("self"), arg("row_params").ann("Munch"));

// Evaluated once per row: `row_params` is the dict of one row of the dynamic array.
const Fn row_lookup_evaluate{
    .name = "_evaluate",
    .params = row_lookup_evaluate_signature,
    .returns = "Any",
    .body = [](Call& c) -> py::object {
        Args<row_lookup_evaluate_signature> a(c);
        // Only the row is searched. With rows of depth 5 and 8, `RowLookup('depth')` gives 5 for
        // the first row and 8 for the second.
        return lookup_target(c, a["row_params"]);
    },
};

}  // namespace

}  // namespace zp::classes
