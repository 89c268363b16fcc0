// operators.cpp: the boolean operators of constraints (BoolOperator and its subclasses).
#include "classes.h"

namespace zp::classes {

using namespace zk;

namespace {

const Fn bool_operator_evaluate{
    .name = "_evaluate",
    .params = {arg("self"), arg("params").ann("Munch")},
    .returns = "bool",
    .doc = "Evaluate the operator.",
    .body = returns_none,
};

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
    .members = {},
};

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
    .members = {},
};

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
    .members = {},
};

const ClassDef IsEqual{
    .name = "IsEqual",
    .bases = {"BoolOperator"},
    .doc = R"doc(Evaluates to True when the two operands are equal.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.OptionField('A', options=['concrete', 'steel'])
        param_b = zln.NumberField('B', visible=zln.IsEqual(zln.Lookup('param_a'), 'steel')))doc",
    .members = {},
};

const ClassDef IsNotEqual{
    .name = "IsNotEqual",
    .bases = {"IsEqual"},
    .doc = R"doc(Evaluates to True when the two operands are not equal.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.OptionField('A', options=['concrete', 'steel'])
        param_b = zln.NumberField('B', visible=zln.IsNotEqual(zln.Lookup('param_a'), 'steel')))doc",
    .members = {},
};

const ClassDef IsTrue{
    .name = "IsTrue",
    .bases = {"IsEqual"},
    .doc = R"doc(Evaluates to True when the operand is True.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.BooleanField('A')
        param_b = zln.NumberField('B', visible=zln.IsTrue(zln.Lookup('param_a'))))doc",
    .members = {},
};

const ClassDef IsFalse{
    .name = "IsFalse",
    .bases = {"IsEqual"},
    .doc = R"doc(Evaluates to True when the operand is False.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.BooleanField('A')
        param_b = zln.NumberField('B', visible=zln.IsFalse(zln.Lookup('param_a'))))doc",
    .members = {},
};

const ClassDef IsNotNone{
    .name = "IsNotNone",
    .bases = {"IsNotEqual"},
    .doc = R"doc(Evaluates to True when the operand is not None.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        param_a = zln.NumberField('A')
        param_b = zln.NumberField('B', visible=zln.IsNotNone(zln.Lookup('param_a'))))doc",
    .members = {},
};

}  // namespace zp::classes
