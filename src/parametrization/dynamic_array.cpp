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
        },
};

}  // namespace zp::classes
