"""`DynamicArrayConstraint`: an operand evaluated once per row of a dynamic array, with the row
under the key "$row"."""

import types

import pytest
from munch import Munch

import zelvan.parametrization as zp
from zelvan.errors import _ParamNotFoundError
from support.helpers import assert_introspects_like, error_text

L = zp.Lookup

MIRROR_SOURCE = '''
class DynamicArrayConstraint:
    def __init__(self, dynamic_array_name: "str", operand: "Union[Lookup, BoolOperator, FunctionLookup]"): pass
    def __repr__(self) -> "str": pass
    def _evaluate(self, params: "Munch") -> "Union[list[bool], list[int], list[float], bool, int, float]": pass
'''
MIRROR = {}
exec(MIRROR_SOURCE, MIRROR)
Mirror = MIRROR["DynamicArrayConstraint"]


class Spy(zp.BoolOperator):
    """An operand that records the parameter set of every call."""

    def __init__(self, result=True):
        self.seen = []
        self.result = result

    def _evaluate(self, params):
        self.seen.append(params)
        return self.result


# Every warning is an error in these tests.
pytestmark = pytest.mark.usefixtures("no_warnings")


SHOW = zp.DynamicArrayConstraint("layers", zp.IsTrue(L("$row.show")))


# --- class and construction ----------------------------------------------------------------------


@pytest.mark.parametrize("name", ["__init__", "__repr__", "_evaluate"])
def test_members_introspect_like_defs(name):
    assert_introspects_like(vars(zp.DynamicArrayConstraint)[name], vars(Mirror)[name], f"DynamicArrayConstraint.{name}",
                            module=None)


@pytest.mark.parametrize("args, kwargs", [((), {}), (("a",), {}), (("a", L("x"), 1), {}), (("a",), {"op": 1})])
def test_bad_constructor_calls_fail_as_in_python(args, kwargs):
    expected = error_text(lambda: Mirror(*args, **kwargs))
    assert error_text(lambda: zp.DynamicArrayConstraint(*args, **kwargs)) == expected


def test_class_shape():
    assert zp.DynamicArrayConstraint.__bases__ == (object,)
    assert zp.DynamicArrayConstraint.__eq__ is object.__eq__
    assert "$row" in zp.DynamicArrayConstraint.__doc__
    assert "dynamic_array_name" in zp.DynamicArrayConstraint.__init__.__doc__


@pytest.mark.parametrize(
    "operand",
    [L("$row.x"), zp.FunctionLookup(len, L("x")), zp.IsTrue(L("x")), zp.And(), Spy()],
)
def test_accepted_operands(operand):
    constraint = zp.DynamicArrayConstraint("layers", operand)
    assert list(vars(constraint).items()) == [("_dynamic_array_name", "layers"), ("_operand", operand)]


def test_the_array_name_is_not_checked():
    assert zp.DynamicArrayConstraint(5, L("x"))._dynamic_array_name == 5


@pytest.mark.parametrize(
    "operand",
    [zp.RowLookup("show"), True, None, "show", lambda **kwargs: True, SHOW],
)
def test_refused_operands(operand):
    with pytest.raises(NotImplementedError) as info:
        zp.DynamicArrayConstraint("layers", operand)
    assert info.value.args == ("Can only invert Lookup, BoolOperator, FunctionLookup",)


@pytest.mark.parametrize(
    "name, text",
    [("layers", "DynamicArrayConstraint('layers', ...)"), ("g.rows", "DynamicArrayConstraint('g.rows', ...)")],
)
def test_text_form(name, text):
    constraint = zp.DynamicArrayConstraint(name, L("x"))
    assert repr(constraint) == str(constraint) == f"{constraint}" == text


# --- evaluation ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "layers, expected",
    [
        ([{"show": True}, {"show": False}], [True, False]),
        ([{"show": 1}], [False]),
        ([], []),
        (None, True),
        ("rows", True),
        ((({"show": True}),), True),
        ({"show": True}, True),
    ],
)
def test_one_result_per_row(layers, expected):
    result = SHOW._evaluate({"layers": layers})
    assert result == expected
    assert type(result) is type(expected)


def test_a_list_subclass_is_a_list():
    class Rows(list):
        pass

    assert SHOW._evaluate({"layers": Rows([{"show": False}])}) == [False]


def test_missing_array_raises_param_not_found():
    with pytest.raises(_ParamNotFoundError) as info:
        SHOW._evaluate({"other": []})
    assert info.value._key == "layers"


def test_missing_row_field_raises_param_not_found_and_ends_the_evaluation():
    spy = Spy()
    constraint = zp.DynamicArrayConstraint("layers", zp.And(spy, zp.IsTrue(L("$row.show"))))
    with pytest.raises(_ParamNotFoundError) as info:
        constraint._evaluate({"layers": [{"show": True}, {}, {"show": True}]})
    assert info.value._key == "$row.show"
    assert len(spy.seen) == 2


def test_row_fields_are_compared_with_top_level_parameters():
    constraint = zp.DynamicArrayConstraint("layers", zp.IsEqual(L("$row.depth"), L("limit")))
    params = {"limit": 2, "layers": [{"depth": 1}, {"depth": 2}, {"depth": 2.0}]}
    assert constraint._evaluate(params) == [False, True, False]


def test_an_array_nested_in_a_group():
    constraint = zp.DynamicArrayConstraint("tab.layers", zp.Not(L("$row.hide")))
    assert constraint._evaluate({"tab": {"layers": [{"hide": True}, {"hide": False}]}}) == [False, True]
    assert constraint._evaluate({"tab.layers": [{"hide": False}]}) == [True]


def test_lookup_and_function_lookup_operands_give_their_values():
    params = {"factor": 10, "layers": [{"depth": 1}, {"depth": None}]}
    assert zp.DynamicArrayConstraint("layers", L("$row.depth"))._evaluate(params) == [1, None]
    scaled = zp.FunctionLookup(lambda d, f: (d or 0) * f, L("$row.depth"), L("factor"))
    assert zp.DynamicArrayConstraint("layers", scaled)._evaluate(params) == [10, 0]


@pytest.mark.parametrize("params_type", [dict, Munch])
def test_each_row_gets_its_own_shallow_plain_copy(params_type):
    group = {"inner": 1}
    rows = [{"a": 1}, {"a": 2}]
    params = params_type({"group": group, "layers": rows, "$row": "shadowed"})
    spy = Spy()
    assert zp.DynamicArrayConstraint("layers", spy)._evaluate(params) == [True, True]
    first, second = spy.seen
    assert type(first) is dict and type(second) is dict
    assert first is not second and first is not params
    assert first["$row"] is rows[0] and second["$row"] is rows[1]
    assert first["group"] is group and first["layers"] is rows
    assert list(first) == ["group", "layers", "$row"]
    # The caller's parameter set is untouched.
    assert type(params) is params_type
    assert dict(params) == {"group": group, "layers": rows, "$row": "shadowed"}


def test_params_that_are_no_dict_fail_as_dict_copy_does():
    params = types.MappingProxyType({"layers": [{"show": True}]})
    assert error_text(lambda: SHOW._evaluate(params)) == error_text(lambda: dict.copy(params))
    # Without rows there is nothing to copy.
    assert SHOW._evaluate(types.MappingProxyType({"layers": None})) is True


def test_operand_failures_propagate_unchanged():
    error = ValueError("mine")

    def fails(value):
        raise error

    constraint = zp.DynamicArrayConstraint("layers", zp.FunctionLookup(fails, L("$row.x")))
    with pytest.raises(ValueError) as info:
        constraint._evaluate({"layers": [{"x": 1}]})
    assert info.value is error
    with pytest.raises(TypeError):
        zp.DynamicArrayConstraint("layers", zp.And(L("$row.x")))._evaluate({"layers": [{"x": 1}]})


def test_the_walk_is_read_from_the_module(monkeypatch):
    seen = []

    def walk(params, key):
        seen.append(key)
        return [{"show": True}] if key == "layers" else params["$row"]["show"]

    monkeypatch.setattr(zp, "_get_key_recursive", walk)
    assert SHOW._evaluate({}) == [True]
    assert seen == ["layers", "$row.show"]


def test_repeated_evaluation_is_stable():
    params = {"layers": [{"show": True}, {"show": False}]}
    before = dict(vars(SHOW))
    for _ in range(3):
        assert SHOW._evaluate(params=params) == [True, False]
    assert params == {"layers": [{"show": True}, {"show": False}]}
    assert vars(SHOW) == before
