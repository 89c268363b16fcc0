"""The lookup operands of constraints (`Lookup`, `FunctionLookup`, `RowLookup`), the abstract
`BoolOperator` and the warning about text operands that name a parameter."""

import functools
import inspect
import warnings

import pytest
from munch import Munch

import zelvan.parametrization as zp
from zelvan.errors import _ParamNotFoundError
from support.helpers import assert_introspects_like, error_text, StrSub
from support.fields import _warning

# The signatures written as Python: the interpreter's own binding errors and introspection for
# these are what the native members must give.
MIRROR_SOURCE = '''
from abc import ABC, abstractmethod

class Lookup:
    def __init__(self, target: "str"): pass
    def __repr__(self) -> "str": pass
    def _evaluate(self, params: "Munch") -> "Any": pass

class FunctionLookup:
    def __init__(self, func: "Callable", *func_args: "Any", **kwargs: "Any"): pass
    def __repr__(self) -> "str": pass
    def _evaluate(self, params: "Munch") -> "Any": pass

class RowLookup:
    def __init__(self, target: "str"): pass
    def __repr__(self) -> "str": pass
    def _evaluate(self, row_params: "Munch") -> "Any": pass

class BoolOperator(ABC):
    @abstractmethod
    def _evaluate(self, params: "Munch") -> "bool": pass

def _check_string_in_params(params: "Munch", *operands: "Union[Lookup, 'BoolOperator', Any]") -> "None": pass
'''
MIRROR = {}
exec(MIRROR_SOURCE, MIRROR)

MEMBERS = [
    (cls, name)
    for cls in ("Lookup", "FunctionLookup", "RowLookup")
    for name in ("__init__", "__repr__", "_evaluate")
] + [("BoolOperator", "_evaluate")]


NOTHING = None


def multiply(a, b=10):
    return a * b


# --- introspection -------------------------------------------------------------------------------


@pytest.mark.parametrize("cls, name", MEMBERS)
def test_members_introspect_like_defs(cls, name):
    assert_introspects_like(vars(getattr(zp, cls))[name], vars(MIRROR[cls])[name], f"{cls}.{name}")


def test_check_string_in_params_introspects_like_a_def():
    assert_introspects_like(zp._check_string_in_params, MIRROR["_check_string_in_params"], "_check_string_in_params",
                            module=None)
    assert "_check_string_in_params" not in zp.__all__


def test_class_shapes():
    for name in ("Lookup", "FunctionLookup", "RowLookup"):
        assert zp.__dict__[name].__bases__ == (object,)
    assert not issubclass(zp.RowLookup, zp.Lookup)
    assert not issubclass(zp.FunctionLookup, zp.Lookup)
    assert zp.BoolOperator.__abstractmethods__ == frozenset({"_evaluate"})
    assert zp.BoolOperator._evaluate.__doc__ == "Evaluate the operator."
    assert "zln.Lookup(" in zp.Lookup.__doc__ and "target" in zp.Lookup.__init__.__doc__
    assert "func_args" in zp.FunctionLookup.__init__.__doc__


@pytest.mark.parametrize(
    "cls, args, kwargs",
    [
        ("Lookup", (), {}),
        ("Lookup", ("a", "b"), {}),
        ("Lookup", (), {"key": "a"}),
        ("RowLookup", (), {}),
        ("FunctionLookup", (), {}),
        ("FunctionLookup", (), {"func_args": 1}),
    ],
)
def test_bad_constructor_calls_fail_as_in_python(cls, args, kwargs):
    assert error_text(lambda: getattr(zp, cls)(*args, **kwargs)) == error_text(lambda: MIRROR[cls](*args, **kwargs))


@pytest.mark.parametrize("cls", ["Lookup", "RowLookup"])
def test_bad_evaluate_calls_fail_as_in_python(cls):
    native, mirror = getattr(zp, cls)("a"), MIRROR[cls]("a")
    assert error_text(lambda: native._evaluate()) == error_text(lambda: mirror._evaluate())
    assert error_text(lambda: native._evaluate({}, {})) == error_text(lambda: mirror._evaluate({}, {}))


def test_bool_operator_is_abstract():
    assert error_text(zp.BoolOperator) == error_text(MIRROR["BoolOperator"])
    incomplete = type("Incomplete", (zp.BoolOperator,), {})
    mirror_incomplete = type("Incomplete", (MIRROR["BoolOperator"],), {})
    assert error_text(incomplete) == error_text(mirror_incomplete)

    class Constant(zp.BoolOperator):
        def _evaluate(self, params):
            return True

    assert Constant()._evaluate({}) is True
    # The abstract body does nothing.
    assert zp.BoolOperator._evaluate(Constant(), {}) is None


# --- Lookup and RowLookup ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "params, key, expected",
    [
        ({"a": {"b": 3}}, "a.b", 3),
        ({"a.b": 4}, "a.b", 4),
        ({"a": {"b": None}}, "a.b", None),
        ({"a": 1}, "a", 1),
        (Munch(a=Munch(b=[{"c": 1}])), "a.b", [{"c": 1}]),
    ],
)
def test_lookup_evaluates_dotted_keys(params, key, expected):
    assert zp.Lookup(key)._evaluate(params) == expected
    assert zp.Lookup(key)._evaluate(params=params) == expected
    assert zp.RowLookup(key)._evaluate(row_params=params) == expected


@pytest.mark.parametrize("cls", ["Lookup", "RowLookup"])
@pytest.mark.parametrize("params", [{"a": {}}, {}, {"b": {"a": 1}}])
def test_missing_key_raises_param_not_found(cls, params):
    with pytest.raises(_ParamNotFoundError) as info:
        getattr(zp, cls)("a.b")._evaluate(params)
    assert info.value._key == "a.b"


@pytest.mark.parametrize("cls", ["Lookup", "RowLookup"])
def test_walk_through_none_raises_the_interpreters_error(cls):
    expected = error_text(lambda: NOTHING["b"])
    assert error_text(lambda: getattr(zp, cls)("a.b")._evaluate({"a": None})) == expected


def test_lookup_reads_the_module_walk_when_evaluated(monkeypatch):
    seen = []
    monkeypatch.setattr(zp, "_get_key_recursive", lambda params, key: seen.append(key) or "patched")
    assert zp.Lookup("x")._evaluate({}) == "patched"
    assert zp.RowLookup("y")._evaluate({}) == "patched"
    assert seen == ["x", "y"]


@pytest.mark.parametrize("cls", ["Lookup", "RowLookup"])
@pytest.mark.parametrize("target", [5, None, b"a", ["a"], zp.Lookup("a")])
def test_target_must_be_text(cls, target):
    with pytest.raises(NotImplementedError) as info:
        getattr(zp, cls)(target)
    assert info.value.args == ("Can only lookup string",)


@pytest.mark.parametrize("cls", ["Lookup", "RowLookup"])
@pytest.mark.parametrize("target", ["", "no.such.field", StrSub("sub")])
def test_any_text_is_accepted(cls, target):
    lookup = getattr(zp, cls)(target)
    assert lookup._target is target
    assert vars(lookup) == {"_target": target}


@pytest.mark.parametrize(
    "operand, text",
    [
        (zp.Lookup("depth"), "Lookup('depth')"),
        (zp.Lookup("a.b"), "Lookup('a.b')"),
        (zp.Lookup("it's"), "Lookup('it's')"),
        (zp.Lookup(""), "Lookup('')"),
        (zp.RowLookup("depth"), "RowLookup('depth')"),
        (zp.RowLookup('say "x"'), "RowLookup('say \"x\"')"),
        (zp.FunctionLookup(multiply, 1), "FunctionLookup(multiply, ...)"),
        (zp.FunctionLookup(lambda: 1), "FunctionLookup(<lambda>, ...)"),
    ],
)
def test_text_forms(operand, text):
    assert repr(operand) == text
    assert str(operand) == text
    assert f"{operand}" == text


def test_operands_compare_by_identity():
    first, second = zp.Lookup("a"), zp.Lookup("a")
    assert first != second and first == first
    assert len({first, second, zp.RowLookup("a"), zp.RowLookup("a")}) == 4


def test_row_lookup_is_an_ordinary_value_for_lookup_tests():
    assert not isinstance(zp.RowLookup("a"), zp.Lookup)
    assert not isinstance(zp.FunctionLookup(multiply, 1), zp.Lookup)


# --- FunctionLookup: construction ----------------------------------------------------------------


def star_function(a, b=1, *rest, key=2, **options):
    return a


class Holder:
    def method(self, x):
        return x


@pytest.mark.parametrize(
    "func, args, nargs, ndefaults",
    [
        (multiply, (zp.Lookup("x"),), 2, 1),
        (multiply, (8, zp.Lookup("y")), 2, 1),
        (lambda: 1, (), 0, 0),
        (star_function, (1,), 2, 1),
        (star_function, (1, 2), 2, 1),
        # A bound method counts its first parameter, as getfullargspec reports it.
        (Holder().method, (1, 2), 2, 0),
        (functools.partial(multiply, 2), (), 1, 1),
    ],
)
def test_accepted_argument_counts(func, args, nargs, ndefaults):
    lookup = zp.FunctionLookup(func, *args)
    assert vars(lookup) == {"_nargs": nargs, "_ndefaults": ndefaults, "_func": func, "_func_args": args}
    assert type(lookup._func_args) is tuple


@pytest.mark.parametrize(
    "func, args, text",
    [
        (multiply, (), "Lookup function multiply requires from 1 to 2 arguments (0 given)"),
        (multiply, (1, 2, 3), "Lookup function multiply requires from 1 to 2 arguments (3 given)"),
        (star_function, (1, 2, 3), "Lookup function star_function requires from 1 to 2 arguments (3 given)"),
        (lambda: 1, (1,), "Lookup function <lambda> requires from 0 to 0 arguments (1 given)"),
        (Holder().method, (1,), "Lookup function method requires from 2 to 2 arguments (1 given)"),
    ],
)
def test_refused_argument_counts(func, args, text):
    with pytest.raises(TypeError) as info:
        zp.FunctionLookup(func, *args)
    assert info.value.args == (text,)


def test_keywords_are_accepted_and_dropped():
    lookup = zp.FunctionLookup(multiply, zp.Lookup("x"), factor=2, b=3)
    assert set(vars(lookup)) == {"_nargs", "_ndefaults", "_func", "_func_args"}
    assert lookup._evaluate({"x": 3}) == 30


@pytest.mark.parametrize("func", [max, 5, "multiply"])
def test_uninspectable_functions_fail_as_getfullargspec_does(func):
    assert error_text(lambda: zp.FunctionLookup(func)) == error_text(lambda: inspect.getfullargspec(func))


def test_getfullargspec_is_read_from_the_module(monkeypatch):
    spec = inspect.getfullargspec(lambda a, b, c: None)
    monkeypatch.setattr(zp, "getfullargspec", lambda func: spec)
    assert zp.FunctionLookup(multiply, 1, 2, 3)._nargs == 3


# --- FunctionLookup: evaluation ------------------------------------------------------------------


class Recorder:
    """A lookup function that records how it is called."""

    __name__ = "recorder"

    def __init__(self, nargs):
        self.calls = []
        self.__signature__ = inspect.Signature(
            [inspect.Parameter(f"p{i}", inspect.Parameter.POSITIONAL_OR_KEYWORD) for i in range(nargs)]
        )

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return "result"


def test_function_of_lookups_and_defaults(no_warnings):
    params = {"x": 3, "y": 4, "g": {"z": 5}}
    assert zp.FunctionLookup(multiply, zp.Lookup("x"))._evaluate(params) == 30
    assert zp.FunctionLookup(multiply, zp.Lookup("x"), zp.Lookup("y"))._evaluate(params) == 12
    assert zp.FunctionLookup(multiply, 8, zp.Lookup("g.z"))._evaluate(params=params) == 40


def test_arguments_by_kind(no_warnings):
    row_lookup = zp.RowLookup("x")
    inner = zp.FunctionLookup(multiply, zp.Lookup("x"), 2)
    values = [None, [1, 2], 2.5]
    recorder = Recorder(7)
    lookup = zp.FunctionLookup(
        recorder, zp.Lookup("x"), row_lookup, zp.IsEqual(zp.Lookup("x"), 3), inner, *values
    )
    assert lookup._evaluate({"x": 3}) == "result"
    (args, kwargs), = recorder.calls
    assert kwargs == {}
    assert args[0] == 3
    assert args[1] is row_lookup
    assert args[2] is True
    assert args[3] == 6
    assert args[4] is values[0] and args[5] is values[1] and args[6] is values[2]


def test_a_dynamic_array_constraint_argument_is_passed_as_it_is(no_warnings):
    constraint = zp.DynamicArrayConstraint("rows", zp.Lookup("$row.x"))
    recorder = Recorder(1)
    zp.FunctionLookup(recorder, constraint)._evaluate({"rows": [{"x": 1}]})
    assert recorder.calls[0][0][0] is constraint


def test_a_text_argument_is_passed_and_checked():
    recorder = Recorder(2)
    lookup = zp.FunctionLookup(recorder, "x", StrSub("y"))
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        lookup._evaluate({"x": 1})
    assert recorder.calls[0] == (("x", "y"), {})
    assert type(recorder.calls[0][0][1]) is StrSub
    assert [str(w.message) for w in seen] == [
        "Operand 'x' is found in the params. Did you mean to use Lookup('x') instead?"
    ]


def test_each_text_argument_is_checked_on_its_own():
    # The check stops at the first text that names no parameter, but each argument is its own check.
    lookup = zp.FunctionLookup(Recorder(3), "missing", "x", "y")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        lookup._evaluate({"x": 1, "y": None})
    assert [str(w.message) for w in seen] == [
        "Operand 'x' is found in the params. Did you mean to use Lookup('x') instead?",
        "Operand 'y' is found in the params. Did you mean to use Lookup('y') instead?",
    ]


def test_evaluation_failures_propagate_unchanged():
    with pytest.raises(_ParamNotFoundError) as info:
        zp.FunctionLookup(multiply, 1, zp.Lookup("missing"))._evaluate({})
    assert info.value._key == "missing"

    error = ZeroDivisionError("mine")

    def fails(a):
        raise error

    with pytest.raises(ZeroDivisionError) as info:
        zp.FunctionLookup(fails, 1)._evaluate({})
    assert info.value is error
    with pytest.raises(TypeError):
        zp.FunctionLookup(multiply, zp.And(zp.Lookup("a")))._evaluate({"a": 1})


def test_evaluation_leaves_params_and_operand_alone(no_warnings):
    params = {"x": 3, "g": {"y": 1}}
    lookup = zp.FunctionLookup(multiply, zp.Lookup("x"))
    before = dict(vars(lookup))
    for _ in range(3):
        assert lookup._evaluate(params) == 30
    assert params == {"x": 3, "g": {"y": 1}}
    assert vars(lookup) == before


# --- _check_string_in_params ---------------------------------------------------------------------


def _messages(operation):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        result = operation()
    assert result is None
    assert all(w.category is UserWarning for w in seen)
    return [str(w.message) for w in seen]


PARAMS = {"present": 1, "empty": None, "g": {"f": 0}, "flat.key": 2}


@pytest.mark.parametrize(
    "operands, warned",
    [
        ((), []),
        (("missing", "present"), []),
        (("present", "missing"), ["present"]),
        (("present", "empty", "g.f", "flat.key"), ["present", "empty", "g.f", "flat.key"]),
        ((1, None, zp.Lookup("present"), "present"), ["present"]),
        ((["present"], "missing", "present"), []),
        ((StrSub("present"),), ["present"]),
        (("g.missing", "present"), []),
    ],
)
def test_check_string_in_params(operands, warned):
    assert _messages(lambda: zp._check_string_in_params(PARAMS, *operands)) == [_warning(w) for w in warned]


def test_check_string_in_params_passes_other_failures_on():
    expected = error_text(lambda: NOTHING["a"])
    assert error_text(lambda: zp._check_string_in_params({"a": None}, "a.b")) == expected
    # No text operand: nothing is looked up, so even unusable params pass.
    assert zp._check_string_in_params(None, 1, 2) is None


def test_check_string_in_params_with_warnings_as_errors():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="Operand 'present'"):
            zp._check_string_in_params(PARAMS, "present")


def test_check_string_in_params_reads_the_module_walk(monkeypatch):
    def walk(params, key):
        raise _ParamNotFoundError(key)

    monkeypatch.setattr(zp, "_get_key_recursive", walk)
    assert _messages(lambda: zp._check_string_in_params(PARAMS, "present")) == []
