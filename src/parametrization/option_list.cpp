// option_list.cpp: one option of a choice field, with its value, label and visibility (OptionListElement).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// Holds one choice as three attributes, `_value`, `_label` and `_visible`, which the constructor
// sets after checking its arguments and the other methods read back. `_serialize` turns them into
// a dict, and on the way asks `_is_visible` to resolve the stored visibility against a parameter
// set. Equality compares the value first and the label second, with an element or a plain text on
// the other side. Failures travel as a null object with the Python error set, which is why results
// are tested before use.
extern const Fn init, label_property, value_property, is_visible, serialize, eq;

}  // namespace

const ClassDef OptionListElement{
    .name = "OptionListElement",
    .bases = {},
    .doc = R"doc(One option of an :class:`OptionField`, :class:`MultiSelectField` or :class:`AutocompleteField`:
the value that is stored when the user selects it, the label that is shown, and its visibility.

Example::

    import zelvan as zln

    _options = [
        zln.OptionListElement('apple', 'Delicious apple'),
        zln.OptionListElement('pear', visible=zln.Lookup('show_pear')),
    ]

    class Parametrization(zln.Parametrization):
        show_pear = zln.BooleanField('Show pear')
        fruit = zln.OptionField('Fruit', options=_options))doc",
    .members =
        {
            method(init),
            method(label_property, {as_property}),
            method(value_property, {as_property}),
            method(is_visible),
            method(serialize),
            method(eq),
        },
};

namespace {

/// `a == b` as the expression gives it (the result object, not its truth): null with the error set.
py::object compare_equal(py::handle a, py::handle b) {
    return py::reinterpret_steal<py::object>(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ));
}

/// `a == b and <then>`: the result of the first comparison when it is falsy, else what `then()` gives
/// (run only in that case, as the `and` of the expression does).
template <class Then>
py::object equal_and(py::handle a, py::handle b, Then then) {
    // Keeping the comparison's own object lets a falsy result go back unchanged: 'pear' against
    // 'apple' gives False, and that False is returned without running `then`. A comparison or
    // truth test that raises ends in null.
    py::object same = compare_equal(a, b);
    if (!same) return {};
    int truth = PyObject_IsTrue(same.ptr());
    if (truth < 0) return {};
    if (!truth) return same;
    return then();
}

constexpr auto init_signature = params(arg("self"), arg("value"), arg("label").def(None), arg("visible").def(true));

const Fn init{
    .name = "__init__",
    .params = init_signature,
    .doc = R"doc(:param value: Value that is stored in the parameter set when the option is selected: an int, a float or
    a (non-empty) str.
:param label: Text that is shown for the option; the text of the value when no label is given.
:param visible: Visibility of the option. Use a constraint or a callback function when it depends on other
    input fields.)doc",
    .body = [](Call& c) -> py::object {
        Args<init_signature> a(c);
        py::handle self = a.self(), value = a["value"], label = a["label"], visible = a["visible"];

        // Runs before the type test, so an empty text gets the ValueError although it is a str. A
        // number such as 0 does not equal '' and passes. The comparison may run the value's own
        // `__eq__`, so it can fail too.
        py::object is_empty = compare_equal(value, ""_n);
        if (!is_empty) return {};
        int empty = PyObject_IsTrue(is_empty.ptr());
        if (empty < 0) return {};
        if (empty) return fail(PyExc_ValueError, "Empty string is not allowed as value.");

        // The exact checks shut out subclasses, so True is refused even though bool derives from
        // int.
        if (!PyLong_CheckExact(value.ptr()) && !PyFloat_CheckExact(value.ptr()) && !PyUnicode_CheckExact(value.ptr()))
            return fail(PyExc_TypeError,
                        "You are using an OptionListElement value which is not one of types 'int' | 'float' | 'str'.");

        // A label of another type is not refused: it draws a warning and is later stored as given.
        // Construction ends here when the label cannot be formatted or `warn_or_fail` reports
        // failure.
        if (!label.is_none() && !PyUnicode_Check(label.ptr())) {
            py::object text = format_or_null(label);
            if (!text) return {};
            py::object message = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
                "You are using a an OptionListElement label ('%U') which is not of type 'str'!", text.ptr()));
            if (!message || !warn_or_fail(c, message)) return {};
        }

        // None alone selects the text of the value, so 3 without a label is shown as '3', while an
        // empty label stays empty.
        py::object shown = label.is_none() ? py::reinterpret_steal<py::object>(PyObject_Str(value.ptr()))
                                           : py::reinterpret_borrow<py::object>(label);
        if (!shown) return {};
        // Nothing is stored until the checks have passed. The visibility is kept unresolved,
        // because a constraint or callback needs a parameter set, which arrives with
        // `_is_visible`.
        if (!store_attr(self, "_value"_n, value) || !store_attr(self, "_label"_n, shown) ||
            !store_attr(self, "_visible"_n, visible))
            return {};
        return py::none();
    },
};

const Fn label_property{
    .name = "label",
    .params = {arg("self")},
    .returns = "str",
    .doc = "Text that is shown for the option.",
    .body = [](Call& c) -> py::object { return attr_or_null(c.self(), "_label"_n); },
};

const Fn value_property{
    .name = "value",
    .params = {arg("self")},
    .returns = "Union[float, str]",
    .doc = "Value that is stored when the option is selected.",
    .body = [](Call& c) -> py::object { return attr_or_null(c.self(), "_value"_n); },
};

constexpr auto is_visible_signature = params(arg("self"), arg("params"));

// The option's own visibility is evaluated without the entity at hand: fixed
// stand-ins go to a callback in place of the real entity and workspace.
const Fn is_visible{
    .name = "_is_visible",
    .params = is_visible_signature,
    .returns = "bool",
    .body = [](Call& c) -> py::object {
        Args<is_visible_signature> a(c);
        py::object evaluate = attr_or_null(c.global("Field"_n), "_get_valid_visible_evaluation"_n);
        if (!evaluate) return {};
        py::object visible = attr_or_null(a.self(), "_visible"_n);
        if (!visible) return {};
        // A callback gets id 1, name 'entity' and workspace 1 whichever entity is open, so its
        // answer must not depend on them.
        py::int_ one(1);
        return call_or_null(evaluate, {visible, a["params"], one, "entity"_n, one}, &entity_keywords);
    },
};

constexpr auto serialize_signature = params(arg("self"), arg("params"));

const Fn serialize{
    .name = "_serialize",
    .params = serialize_signature,
    .body = [](Call& c) -> py::object {
        Args<serialize_signature> a(c);
        py::handle self = a.self();
        py::object label = attr_or_null(self, "_label"_n);
        if (!label) return {};
        py::object value = attr_or_null(self, "_value"_n);
        if (!value) return {};
        // Called through the instance, so a subclass's `_is_visible` takes effect. A failing
        // visibility makes the whole serialization fail.
        py::object visible = call_method_or_null(self, "_is_visible"_n, {a["params"]});
        if (!visible) return {};
        py::dict option;
        if (!store_item(option, "label"_n, label) || !store_item(option, "value"_n, value) ||
            !store_item(option, "visible"_n, visible))
            return {};
        return option;
    },
};

constexpr auto eq_signature = params(arg("self"), arg("other"));

// Equal to a text only when value and label both equal it; equal to another
// element (of exactly this class) when values and labels are pairwise equal.
const Fn eq{
    .name = "__eq__",
    .params = eq_signature,
    .body = [](Call& c) -> py::object {
        Args<eq_signature> a(c);
        py::handle self = a.self(), other = a["other"];
        // With the default label, an element 'apple' equals the text 'apple', since value and
        // label are both that text. With the label 'Delicious apple' it does not, as the second
        // comparison gives False. Value 1 with label '1' differs from '1' at the first comparison.
        if (PyUnicode_CheckExact(other.ptr())) {
            py::object value = attr_or_null(self, "_value"_n);
            if (!value) return {};
            return equal_and(value, other, [&]() -> py::object {
                py::object label = attr_or_null(self, "_label"_n);
                return label ? compare_equal(label, other) : py::object();
            });
        }
        // Compares the type itself, so an instance of a subclass gives False, as does a bare
        // number: an element with value 1 is not equal to 1. The answer is a definite False and
        // not NotImplemented.
        if (reinterpret_cast<PyObject*>(Py_TYPE(other.ptr())) != c.global("OptionListElement"_n).ptr())
            return py::bool_(false);
        py::object value = attr_or_null(self, "_value"_n);
        if (!value) return {};
        py::object other_value = attr_or_null(other, "_value"_n);
        if (!other_value) return {};
        // `_visible` takes no part, so elements that differ in visibility alone are equal. Values
        // 1 and 1.0 are equal numbers, but with default labels the elements differ, as '1' is not
        // '1.0'.
        return equal_and(value, other_value, [&]() -> py::object {
            py::object label = attr_or_null(self, "_label"_n);
            if (!label) return {};
            py::object other_label = attr_or_null(other, "_label"_n);
            return other_label ? compare_equal(label, other_label) : py::object();
        });
    },
};

}  // namespace

}  // namespace zp::classes
