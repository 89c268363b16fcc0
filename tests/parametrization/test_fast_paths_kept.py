"""What an evaluation keeps for the next one (compiled constraints, runs of a field's attributes, the methods an
object runs) against the ways an object can change without a new evaluation noticing it by itself: code that runs
in the middle of an evaluation, a dict changed behind the attribute protocol, module classes replaced by ones that
answer isinstance their own way, and evaluations nested inside an evaluation of the same objects."""

import abc
import re
import warnings

import pytest

import zelvan.parametrization as zp
from support.helpers import fast_paths
from support.outcomes import ENTITY, assert_same_both_ways, outcome, same

PARAMS = {"a": True, "mode": "expert", "low": 0.5, "high": 10.0, "g": {"w": 2.5}}


def warmed(*runs, times=3):
    with fast_paths(True):
        for _ in range(times):
            for run in runs:
                outcome(run)
    return runs


class ChangesOnTruth:
    """A storage name whose truth test changes the field it belongs to."""

    def __init__(self, field, **changes):
        self.field, self.changes = field, changes

    def __bool__(self):
        for name, value in self.changes.items():
            setattr(self.field, name, value)
        return True

    def __repr__(self):
        return "ChangesOnTruth()"


@pytest.mark.parametrize("make", [
    lambda: zp.TextField("T", visible=zp.Lookup("a")),
    lambda: zp.NumberField("N", min=zp.Lookup("low"), max=zp.Lookup("high"), visible=zp.Lookup("a")),
    lambda: zp.IntegerField("I", min=0, max=zp.Lookup("high")),
], ids=["text", "number", "integer"])
def test_attributes_changed_by_code_run_while_the_field_is_read(make):
    # The fields' attributes are read in one pass; a value whose truth runs code makes the reads that follow
    # look again, as reading them one by one does.
    field = make()
    run = lambda: field._generate("f", PARAMS, **ENTITY)
    warmed(run)
    field._name = ChangesOnTruth(field, _description="changed", _ui_name="Changed", _prefix="p", _flex=7)
    assert_same_both_ways(run, "truth changes the field")
    with fast_paths(True):
        assert run()["parametrization"]["ui_name"] == "Changed"


def test_class_attribute_whose_read_changes_the_field():
    class Noisy(zp.TextField):
        reads = 0

        @property
        def _type(self):
            Noisy.reads += 1
            self._ui_name = f"read {Noisy.reads}"
            return "text"

    field = Noisy("T", visible=zp.Lookup("a"))
    run = lambda: field._generate("f", PARAMS, **ENTITY)
    warmed(run)
    with fast_paths(True):
        first = run()
    with fast_paths(False):
        second = run()
    assert first["parametrization"]["ui_name"] == f"read {Noisy.reads - 1}"
    assert second["parametrization"]["ui_name"] == f"read {Noisy.reads}"


@pytest.mark.parametrize("change", [
    lambda f: f.__dict__.__setitem__("_visible", zp.Lookup("missing")),
    lambda f: f.__dict__.update(_ui_name="Other", _min=3.0),
    lambda f: f.__dict__.pop("_prefix"),
    lambda f: vars(f._visible).__setitem__("_target", "mode"),
    lambda f: vars(f._min).__setitem__("_target", "g.w"),
], ids=["visible", "update", "pop", "visible target", "bound target"])
def test_dicts_changed_behind_the_attribute_protocol(change):
    field = zp.NumberField("N", min=zp.Lookup("low"), max=zp.Lookup("high"), visible=zp.Lookup("a"))
    run = lambda: field._generate("f", PARAMS, **ENTITY)
    warmed(run)
    change(field)
    assert_same_both_ways(run, "changed")
    assert_same_both_ways(run, "again")


class Claims(abc.ABC):
    """A class the module's name is replaced by: an ABC that claims Lookup and the operators as its own."""


Claims.register(zp.Lookup)
Claims.register(zp.And)


@pytest.mark.parametrize("name", ["RowLookup", "DynamicArrayConstraint", "Lookup", "FunctionLookup"])
def test_module_classes_replaced_by_ones_that_claim_the_constraints(monkeypatch, name):
    fields = [zp.TextField("T", visible=zp.And(zp.Lookup("a"), zp.IsEqual(zp.Lookup("mode"), "expert"))),
              zp.TextField("L", visible=zp.Lookup("a")),
              zp.NumberField("N", min=zp.Lookup("low"), max=zp.Lookup("high"))]
    runs = [lambda f=f: f._generate("f", PARAMS, **ENTITY) for f in fields]
    warmed(*runs)
    monkeypatch.setattr(zp, name, Claims)
    for i, run in enumerate(runs):
        assert_same_both_ways(run, (name, i))


class Reentrant(str):
    """A key equal to "mode" whose first comparison evaluates the fields again and stores their lookups' targets
    anew (a shortcut may compare keys more often than the general path, so only the first comparison does
    anything)."""

    done = False

    def __hash__(self):
        return hash("mode")

    def __eq__(self, other):
        if not Reentrant.done and other == "mode":
            Reentrant.done = True
            for field in Reentrant.fields:
                field._generate("inner", PARAMS, **ENTITY)
                # The same target as a new text: the dicts change, the values they give do not.
                field._visible._operands[0]._target = "".join(["a"])
        return str.__eq__(self, other)


def test_evaluation_nested_in_an_evaluation_of_the_same_constraint():
    def run():
        fields = [zp.TextField("T", visible=zp.And(zp.Lookup("a"), zp.IsEqual(zp.Lookup("mode"), "expert")))
                  for _ in range(3)]
        Reentrant.fields, Reentrant.done = fields, False
        params = dict(PARAMS)
        del params["mode"]
        params[Reentrant("mode")] = "expert"
        warmed(*[lambda f=f: f._generate("f", PARAMS, **ENTITY) for f in fields])
        return [f._generate("outer", params, **ENTITY) for f in fields]

    def seen(on):
        with fast_paths(on):
            value, warned, logged = outcome(run)
        # The operators' texts name their addresses, which differ from one run to the next.
        return value, [(kind, re.sub(r"0x[0-9a-f]+", "0x", text)) for kind, text in warned], len(logged)

    fast, general = seen(True), seen(False)
    assert same(fast[0], general[0])
    assert fast[1:] == general[1:]


@pytest.mark.parametrize("make", [lambda: zp.TextField("T"), lambda: zp.NumberField("N", min=1, max=2)],
                         ids=["text", "number"])
def test_keywords_an_element_dict_takes_and_ignores(make):
    # `**kwargs` that the body never reads is not made when no keyword comes; one that comes is still taken.
    field = make()
    for on in (True, False):
        with fast_paths(on):
            assert field._generate_entity_type("p", settings=None, other=1) == field._generate_entity_type("p")


class Retargets:
    """A key met while "a" is looked up, which retargets a lookup read later in the same evaluation (once)."""

    def __init__(self, lookup):
        self.lookup, self.armed = lookup, False

    def __hash__(self):
        return hash("a")

    def __eq__(self, other):
        if self.armed:
            self.armed = False
            self.lookup._target = "c"
        return False


def test_lookup_retargeted_while_its_constraint_is_evaluated():
    second = zp.Lookup("b")
    field = zp.TextField("T", visible=zp.And(zp.Lookup("a"), second))
    key = Retargets(second)
    params = {key: 0, "a": True, "b": True, "c": False}

    def run():
        second._target = "b"
        key.armed = True
        return field._generate("f", params, **ENTITY)

    warmed(run)
    assert_same_both_ways(run, "retargeted")
    with fast_paths(True):
        assert run()["parametrization"]["visible"] is False


class ClassRead:
    """A constant whose `__class__` is a property that warns: isinstance reads it at every evaluation."""

    @property
    def __class__(self):
        warnings.warn("__class__ read")
        return ClassRead


def test_constant_whose_class_is_read_at_every_evaluation():
    field = zp.TextField("T", visible=zp.IsEqual(zp.Lookup("a"), ClassRead()))
    run = lambda: field._generate("f", PARAMS, **ENTITY)
    for _ in range(3):
        assert_same_both_ways(run, "class read")
