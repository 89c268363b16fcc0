"""Parameter sets, keys and operators that run Python code where the module reads them: dict keys whose comparison
changes the containers being read, collections whose callbacks change the objects being compiled, text subclasses
with a split of their own, values whose __format__ raises. Nothing may crash, and where the fast paths are taken
they must give what the general path gives."""

import itertools
import sys

import pytest

import zelvan.parametrization as zp
from support.gc_hooks import collecting
from support.helpers import fast_paths
from support.outcomes import ENTITY, assert_same_both_ways


class Colliding:
    """A dict key that hashes as `text` and compares unequal to everything, running its armed action (once) the
    first time it is compared: placed before `text` in a dict, it is met by every lookup of `text`."""

    def __init__(self, text):
        self.text = text
        self.action = None

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        action, self.action = self.action, None
        if action is not None:
            action()
        return False


def fresh(text):
    """A str equal to `text` but made now, so that it is freed once its holders drop it."""
    return "".join(list(text))


# ---------------------------------------------------------------------------
# Dotted keys read through dicts whose keys run code


def _nested_dropped_while_read(also=None):
    """{"a": {<collider>: 0, "b": 2.5}}, the inner dict dropped by its parent (and its memory given to another
    dict) while "b" is looked up in it; then `also()`, when given."""
    inner = {}
    collider = Colliding("b")
    inner[collider] = 0
    inner["b"] = 2.5
    params = {"a": inner}
    del inner
    kept = []

    def drop():
        params.clear()
        kept.extend({i: i} for i in range(4))   # takes the freed dict's place in the free list
        if also is not None:
            also()

    collider.action = drop
    return params


def _split_key_replaced_while_read():
    """A dotted key whose parts (kept for the next reads of it) are replaced, and freed, while its first part is
    looked up: the comparison reads another dotted key that takes the same place."""
    key = fresh("a.b")
    slot = hash(key) & 255
    other = next(f"q.{i}" for i in range(1_000_000) if hash(f"q.{i}") & 255 == slot)
    collider = Colliding("a")
    params = {collider: 0, "a": {"b": 7.5, "zz": "wrong"}}
    kept = []

    def replace():
        zp._get_key_recursive({"q": {other[2:]: 1}}, other)
        kept.append(tuple(["x", "zz"]))   # takes the freed parts' place

    return params, key, collider, replace


def _rebind_a_module_name():
    vars(zp)["_scratch"] = object()


_OTHER_BOUND = zp.Lookup("x")


def _change_another_kept_constraint():
    _OTHER_BOUND._scratch = object()


@pytest.mark.parametrize("also", [None, _rebind_a_module_name, _change_another_kept_constraint],
                         ids=["alone", "a module name bound", "another constraint changed"])
def test_dict_dropped_by_a_key_comparison_while_read(also):
    # What the comparison also changes is read by no step after it: the value read stands, with no second read.
    zp.NumberField("N", min=_OTHER_BOUND)._generate("n", {"x": 1.0}, **ENTITY)   # kept from now on
    runs = [
        lambda: zp._get_key_recursive(_nested_dropped_while_read(also), "a.b"),
        lambda: zp.Lookup("a.b")._evaluate(_nested_dropped_while_read(also)),
        lambda: zp.IsEqual(zp.Lookup("a.b"), 2.5)._evaluate(_nested_dropped_while_read(also)),
        lambda: zp.Field._handle_visible_constraint(zp.IsEqual(zp.Lookup("a.b"), 2.5),
                                                    _nested_dropped_while_read(also), **ENTITY),
        lambda: zp.NumberField("N", min=zp.Lookup("a.b"))._generate("n", _nested_dropped_while_read(also),
                                                                    **ENTITY),
    ]
    try:
        for i, run in enumerate(runs):
            for _ in range(3):   # first and later evaluations (what is kept between them)
                fast = assert_same_both_ways(run, i)
                assert not fast[1], (i, fast[1])   # "a.b" was found: no warning of a missing target
    finally:
        vars(zp).pop("_scratch", None)


def test_split_key_replaced_by_a_key_comparison_while_read():
    def run():
        params, key, collider, replace = _split_key_replaced_while_read()
        zp._get_key_recursive(params, key)   # its parts kept
        collider.action = replace
        return zp._get_key_recursive(params, key)

    for _ in range(3):
        assert_same_both_ways(run)


def test_row_constraint_reading_rows_whose_keys_drop_the_parameters():
    def run():
        rows = []
        for i in range(4):
            collider = Colliding("v")
            row = {collider: 0, "v": float(i)}
            rows.append(row)
            collider.action = rows.clear
        params = {"rows": rows}
        del rows
        constraint = zp.DynamicArrayConstraint("rows", zp.IsEqual(zp.Lookup("$row.v"), 1.0))
        return constraint._evaluate(params)

    assert_same_both_ways(run)


# ---------------------------------------------------------------------------
# Operators whose members are replaced while they are compiled or evaluated


def _replacing(operator, name, value):
    def replace():
        setattr(operator, name, value)

    return replace


def _operator_cases():
    """(operator, params whose key comparison replaces a member of the operator): the member replaced is one the
    evaluation has read and has yet to use."""
    cases = []
    # The second operand of an And, after the first was read.
    operator = zp.And(zp.Lookup(fresh("c")), zp.IsEqual(zp.Lookup(fresh("s")), fresh("a")))
    collider = Colliding("c")
    params = {collider: 0, "c": True, "s": "a"}
    collider.action = _replacing(operator, "_operands", (True,))
    cases.append((operator, params, collider))
    # The compared text, after the check that it names no parameter.
    operator = zp.IsEqual(zp.Lookup("k"), fresh("zz"))
    collider = Colliding("zz")
    params = {collider: 0, "k": "zz"}
    collider.action = _replacing(operator, "_operand2", fresh("other"))
    cases.append((operator, params, collider))
    # The operand of a Not, while its Lookup reads the parameters.
    operator = zp.Not(zp.Lookup(fresh("x.y")))
    collider = Colliding("x")
    params = {collider: 0, "x": {"y": False}}
    collider.action = _replacing(operator, "_operand", True)
    cases.append((operator, params, collider))
    return cases


@pytest.mark.parametrize("case", range(3))
@pytest.mark.parametrize("warm", [0, 2])
@pytest.mark.parametrize("enabled", [True, False])
def test_operator_members_replaced_while_evaluated(case, warm, enabled):
    # Which members the outcome rests on depends on when they are read, and a shortcut whose value no longer
    # stands is evaluated again the general way: only a crash or a value of another kind is a fault here.
    operator, params, collider = _operator_cases()[case]
    action, collider.action = collider.action, None
    with fast_paths(True):
        for _ in range(warm):
            operator._evaluate(params)
    collider.action = action
    with fast_paths(enabled):
        value = operator._evaluate(params)
        visible, record = zp.Field._handle_visible_constraint(operator, params, **ENTITY)
    assert type(value) is bool and type(visible) is bool and record is None


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="collections wait for Python code to run")
@pytest.mark.parametrize("member", ["_operands", "_target", "_operand2"])
def test_row_operator_changed_by_a_collection_while_compiled(member):
    # A collection met while the row constraint is compiled (each Lookup's key is split then) replaces a member
    # already read: the compiled form must hold what it read, whatever it then computes. The collection that
    # does it is the first, second, ... of the evaluation, so that one of them falls inside the compilation.
    for nth in itertools.count(1):
        first = zp.Lookup(fresh("$row.v"))
        compared = zp.IsEqual(zp.Lookup(fresh("$row.w")), fresh("text"))
        operator = zp.And(first, compared)
        target = {"_operands": operator, "_target": first, "_operand2": compared}[member]
        replacement = {"_operands": (True,), "_target": fresh("$row.v"), "_operand2": fresh("other")}[member]
        del first, compared
        constraint = zp.DynamicArrayConstraint("rows", operator)
        params = {"rows": [{"v": True, "w": "text"}, {"v": False, "w": "x"}]}
        started = []

        def callback(phase, info):
            if phase == "start":
                started.append(True)
                if len(started) == nth:
                    setattr(target, member, replacement)
                    [{} for _ in range(8)]

        with fast_paths(True), collecting(callback):
            result = constraint._evaluate(params)
        assert len(result) == 2 and all(type(r) is bool for r in result)
        if len(started) < nth:
            break
    assert nth > 2   # collections before, during and after the compilation


# ---------------------------------------------------------------------------
# Keys of a text subclass whose split runs code


def test_key_parts_listed_by_a_split_of_its_own_and_cleared_while_read():
    # The list a key's split gives is read as Python's list iterator reads it: a list cleared meanwhile ends the
    # walk.
    shared = []

    class Key(str):
        def split(self, sep=None, maxsplit=-1):
            shared[:] = ["a", "b", "c"]
            return shared

    class Clearing(dict):
        def __getitem__(self, key):
            shared.clear()
            return dict.__getitem__(self, key)

    params = Clearing(a={"b": {"c": 1}})
    assert zp._get_key_recursive(params, Key("a.b.c")) == {"b": {"c": 1}}


# ---------------------------------------------------------------------------
# Texts built from values whose __format__ raises: the first failure is the one raised


class Shown:
    def __init__(self, error=None):
        self.error = error

    def __format__(self, spec):
        if self.error is not None:
            raise self.error
        return "shown"


def test_path_that_cannot_be_shown_in_a_nested_path():
    definition = [{"parametrization_path": Shown(ValueError("bad path")), "type": "DynamicArray",
                   "arrayItems": [{"parametrization_path": Shown()}]}]
    with pytest.raises(ValueError, match="bad path"):
        zp.Parametrization()._validate_field_types(definition)


@pytest.mark.parametrize("bound", ["min", "max"])
def test_array_label_that_cannot_be_shown_in_the_bound_warning(bound):
    array = zp.DynamicArray(Shown(ValueError("bad label")), default=[{}, {}], **{bound: 5 if bound == "min" else 1})
    with pytest.raises(ValueError, match="bad label"):
        array._generate("rows", {"rows": []}, **ENTITY)
