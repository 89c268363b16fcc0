"""Operands and fields evaluated again after what they rest on has changed.

Each object is first evaluated, once or several times, with the fast paths on; then its own attributes, its class,
a class it derives from, an ABC registration or a module name changes, and the next evaluation with the fast paths
on must give what the general path gives (value, exception, warnings and log records). Nothing learnt from an
earlier evaluation of the same object, or of an object that lived at the same address, may outlive such a change.
"""

import gc
import math
import numbers
import types

import numpy as np
import pytest

import zelvan.parametrization as zp
from support.helpers import fast_paths, FloatSub, StrSub
from support.outcomes import ENTITY, NS, assert_same_both_ways, outcome

WARM_UPS = [1, 3]


def _ordered_names(cls):
    return [name for name in vars(cls) if not name.startswith("__") or name == "__init__"]


@pytest.fixture(autouse=True)
def class_members_in_their_order(monkeypatch):
    """Undoes the patches, then puts the members of the module's classes back in their declared order (a member
    set and restored, or deleted and restored, comes back at the end of the class dict)."""
    classes = {cls: _ordered_names(cls) for cls in NS.values()
               if isinstance(cls, type) and cls.__module__ == zp.__name__}
    yield
    monkeypatch.undo()
    for cls, names in classes.items():
        current = _ordered_names(cls)
        if current != names:
            first = next(i for i, (a, b) in enumerate(zip(names, current)) if a != b)
            for name in names[first:]:
                value = vars(cls)[name]
                delattr(cls, name)
                setattr(cls, name, value)
            assert _ordered_names(cls) == names


@pytest.fixture
def params():
    return {
        "x": 0.1 + 0.2, "y": 0.3, "s": "a", "c": True, "d": False, "n": None, "i": 4,
        "g": {"x": 2.5, "k": "a"}, "other": {"key": 0.3}, "arr": [{"v": 1.0, "w": True}, {"v": 2, "w": False}],
    }


def warm(runs, times):
    """Evaluates every run `times` times with the fast paths on, as a first use leaves things remembered."""
    with fast_paths(True):
        for _ in range(times):
            for run in runs:
                outcome(run)


def assert_all_same(runs, label):
    for i, run in enumerate(runs):
        assert_same_both_ways(run, (label, i))


# ---------------------------------------------------------------------------
# Operands


OPERANDS = {
    "lookup": lambda: zp.Lookup("x"),
    "lookup dotted": lambda: zp.Lookup("g.k"),
    "and": lambda: zp.And(zp.Lookup("c"), zp.IsEqual(zp.Lookup("s"), "a")),
    "or": lambda: zp.Or(zp.Lookup("d"), zp.Not(zp.Lookup("c")), zp.Lookup("c")),
    "not": lambda: zp.Not(zp.Lookup("d")),
    "is equal": lambda: zp.IsEqual(zp.Lookup("x"), zp.Lookup("y")),
    "is equal text": lambda: zp.IsEqual(zp.Lookup("s"), "a"),
    "is not equal": lambda: zp.IsNotEqual(zp.Lookup("x"), 0.3),
    "is true": lambda: zp.IsTrue(zp.Lookup("c")),
    "is false": lambda: zp.IsFalse(zp.Lookup("d")),
    "is not none": lambda: zp.IsNotNone(zp.Lookup("n")),
    "or over a list": lambda: with_attributes(zp.Or(zp.Lookup("d")), _operands=[zp.Lookup("d"), zp.Lookup("d")]),
}


def with_attributes(obj, **attributes):
    vars(obj).update(attributes)
    return obj


def operand_runs(operand, params):
    """The ways an operand is evaluated: directly, as a visibility (plain and per row), inside other operators,
    and as a field's visibility and bounds."""
    return [
        lambda: operand._evaluate(params),
        lambda: zp.Field._handle_visible_constraint(operand, params, **ENTITY),
        lambda: zp.Field._handle_visible_constraint(operand, params, "arr", **ENTITY),
        lambda: zp.And(operand, True)._evaluate(params),
        lambda: zp.IsEqual(operand, 0.3)._evaluate(params),
        lambda: zp.TextField("T", visible=operand)._generate("t", params, **ENTITY),
        lambda: zp.NumberField("N", min=operand, max=operand)._generate("n", params, **ENTITY),
    ]


def lookups_in(operand):
    """The Lookup objects an operand holds, itself included."""
    if isinstance(operand, zp.Lookup):
        return [operand]
    children = [v for k, v in vars(operand).items() if k in ("_operand", "_operand1", "_operand2")]
    children += list(vars(operand).get("_operands", ()))
    return [lookup for child in children if isinstance(child, (zp.Lookup, zp.BoolOperator))
            for lookup in lookups_in(child)]


def retarget(op, target):
    for lookup in lookups_in(op):
        lookup._target = target


def set_if_present(op, name, value):
    if name in vars(op):
        setattr(op, name, value)


def delete_first(op):
    name = next(iter(vars(op)))
    delattr(op, name)


def reclass(op):
    """Another class of the module where the layouts allow it; a Python subclass otherwise."""
    others = {zp.Lookup: zp.RowLookup, zp.And: zp.Or, zp.Or: zp.And, zp.IsEqual: zp.IsNotEqual,
              zp.IsNotEqual: zp.IsEqual, zp.IsTrue: zp.IsFalse, zp.IsFalse: zp.IsTrue, zp.Not: zp.And}
    try:
        op.__class__ = others.get(type(op), zp.IsEqual)
    except TypeError:
        op.__class__ = type("Sub" + type(op).__name__, (type(op),), {"_evaluate": lambda self, p: "sub"})


OPERAND_CHANGES = {
    "target": lambda op: retarget(op, "other.key"),
    "target missing": lambda op: retarget(op, "nowhere"),
    "target str subclass": lambda op: retarget(op, StrSub("s")),
    "target equal copy": lambda op: [setattr(lookup, "_target", "".join(list(lookup._target)))
                                     for lookup in lookups_in(op)],
    "target not a str": lambda op: retarget(op, 5),
    "operands": lambda op: set_if_present(op, "_operands", (zp.Lookup("d"), zp.IsEqual(zp.Lookup("i"), 4))),
    "operands list": lambda op: set_if_present(op, "_operands", [zp.Lookup("c")]),
    "operands empty": lambda op: set_if_present(op, "_operands", ()),
    "operands of another kind": lambda op: set_if_present(op, "_operands", (1.5, "s")),
    "operands in place": lambda op: isinstance(vars(op).get("_operands"), list) and vars(op)["_operands"].append(
        zp.Lookup("c")),
    "operand list item replaced": lambda op: isinstance(vars(op).get("_operands"), list) and vars(op)[
        "_operands"].__setitem__(0, zp.IsEqual(zp.Lookup("s"), "a")),
    "operand": lambda op: set_if_present(op, "_operand", zp.Lookup("s")),
    "operand1": lambda op: set_if_present(op, "_operand1", zp.Lookup("other.key")),
    "operand2": lambda op: set_if_present(op, "_operand2", "a"),
    "operand2 lookup": lambda op: set_if_present(op, "_operand2", zp.Lookup("s")),
    "operands swapped": lambda op: ("_operand2" in vars(op)) and op.__dict__.update(
        _operand1=op._operand2, _operand2=op._operand1),
    "instance _evaluate": lambda op: setattr(op, "_evaluate", lambda p: "from the instance"),
    "instance _evaluate raising": lambda op: setattr(op, "_evaluate", lambda p: 1 / 0),
    "deleted attribute": delete_first,
    "dict cleared": lambda op: op.__dict__.clear(),
    "dict updated": lambda op: op.__dict__.update(_target="y", _operands=(zp.Lookup("d"),), _operand=False,
                                                   _operand1=zp.Lookup("s"), _operand2="a", _extra=1),
    "class": reclass,
}


@pytest.mark.parametrize("warm_ups", WARM_UPS)
@pytest.mark.parametrize("change", OPERAND_CHANGES, ids=OPERAND_CHANGES.keys())
def test_operand_instances_changed_after_evaluation(params, change, warm_ups):
    for kind, make in OPERANDS.items():
        operand = make()
        runs = operand_runs(operand, params)
        warm(runs, warm_ups)
        OPERAND_CHANGES[change](operand)
        assert_all_same(runs, (change, kind))
        # And again, now that the changed object was itself evaluated with the fast paths on.
        assert_all_same(runs, (change, kind, "again"))


def test_operand_changed_back_and_forth(params):
    # A target that goes away and comes back, and a dict that is emptied then refilled with what it held.
    for kind, make in OPERANDS.items():
        operand = make()
        runs = operand_runs(operand, params)
        saved = dict(vars(operand))
        for step in range(4):
            warm(runs, 2)
            if step % 2:
                operand.__dict__.update(saved)
            else:
                operand.__dict__.clear()
                operand.__dict__.update({k: (zp.Lookup("d") if k != "_target" else "d") for k in saved})
            assert_all_same(runs, (kind, step))


# ---------------------------------------------------------------------------
# Classes changed after evaluation


OPERAND_CLASSES = [zp.Lookup, zp.And, zp.Or, zp.Not, zp.IsEqual, zp.IsNotEqual, zp.IsTrue, zp.IsFalse, zp.IsNotNone]


def defining_class(cls, name):
    return next(k for k in cls.__mro__ if name in vars(k))


@pytest.mark.parametrize("cls", OPERAND_CLASSES, ids=lambda c: c.__name__)
def test_operand_evaluate_replaced_on_the_class(monkeypatch, params, cls):
    operands = {kind: make() for kind, make in OPERANDS.items()}
    runs = [run for operand in operands.values() for run in operand_runs(operand, params)]
    original = getattr(cls, "_evaluate")
    log = []

    def noting(self, p):
        log.append(type(self).__name__)
        value = original(self, p)
        return not value if isinstance(value, bool) else value

    for replacement in (noting, lambda self, p: "replaced", lambda self, p: p["nowhere"]):
        warm(runs, 2)
        monkeypatch.setattr(cls, "_evaluate", replacement)
        assert_all_same([lambda: (log.clear(), run(), list(log))[1:] for run in runs], (cls.__name__, "patched"))
        monkeypatch.undo()
        assert_all_same(runs, (cls.__name__, "restored"))
    # Replaced on the class that defines it, for a class that inherits it.
    owner = defining_class(cls, "_evaluate")
    warm(runs, 2)
    monkeypatch.setattr(owner, "_evaluate", lambda self, p: "from " + owner.__name__)
    assert_all_same(runs, (cls.__name__, "owner"))


def test_subclasses_made_after_evaluation(params):
    operands = {kind: make() for kind, make in OPERANDS.items()}
    runs = [run for operand in operands.values() for run in operand_runs(operand, params)]
    warm(runs, 3)
    for cls in OPERAND_CLASSES:
        sub = type("Late" + cls.__name__, (cls,), {"_evaluate": lambda self, p: "late"})
        plain = type("Plain" + cls.__name__, (cls,), {})
        for operand in operands.values():
            if isinstance(operand, cls):
                # The same object moved to a subclass that overrides _evaluate, and to one that does not.
                original = type(operand)
                for new in (sub, plain, original):
                    try:
                        operand.__class__ = new
                    except TypeError:
                        continue
                    assert_all_same(operand_runs(operand, params), (cls.__name__, new.__name__))
        assert_all_same(runs, cls.__name__)
        # New objects of the subclasses, beside the old ones.
        made = [sub(*args) for args in [("x",), (zp.Lookup("c"),), (zp.Lookup("x"), 0.3)]
                if _constructs(sub, args)]
        made += [plain(*args) for args in [("x",), (zp.Lookup("c"),), (zp.Lookup("x"), 0.3)]
                 if _constructs(plain, args)]
        for operand in made:
            assert_all_same(operand_runs(operand, params), (cls.__name__, "new"))


def _constructs(cls, args):
    try:
        cls(*args)
    except (TypeError, ValueError, NotImplementedError):
        return False
    return True


def test_abc_registration_after_evaluation(params):
    # A throwaway subclass of BoolOperator and a class of this test only: both die with the test, and so does
    # the registration. A Registered or Hooked value is compared as it is until it is a BoolOperator, then
    # evaluated.
    class Registered(float):
        def _evaluate(self, p):
            return 0.3

    class Hooked(float):
        def _evaluate(self, p):
            return True

    hooked = []

    class Throwaway(zp.BoolOperator):
        @classmethod
        def __subclasshook__(cls, other):
            return True if other is Hooked and hooked else NotImplemented

    def made():
        return [
            zp.IsEqual(Registered(0.3), zp.Lookup("y")),
            zp.IsNotEqual(zp.Lookup("x"), Registered(5.0)),
            zp.IsEqual(Hooked(1.0), True),
            zp.IsTrue(Hooked(0.0)),
        ]

    operands = made()
    runs = [run for op in operands for run in operand_runs(op, params)]
    runs.append(lambda: zp.NumberField("N", min=Registered(0.0))._generate("n", params, **ENTITY))
    runs.append(lambda: zp.NumberField("N", max=zp.FunctionLookup(lambda v: v, Registered(2.0)))._generate(
        "n", params, **ENTITY))
    warm(runs, 3)
    before = [assert_same_both_ways(run)[0] for run in runs]
    assert not issubclass(Hooked, zp.BoolOperator)
    hooked.append(True)   # heard once the registration below clears the ABC caches
    Throwaway.register(Registered)
    assert issubclass(Registered, zp.BoolOperator) and issubclass(Hooked, zp.BoolOperator)
    after = [assert_same_both_ways(run)[0] for run in runs]
    assert before != after
    for op in made():
        assert_all_same(operand_runs(op, params), "new after registration")
    del Throwaway
    gc.collect()


# ---------------------------------------------------------------------------
# Fields


def wrap_member(cls, name, log, change=lambda value: value):
    """The member `name` of `cls` (as declared: method, classmethod or staticmethod), noting each call in `log`
    and passing its result through `change`."""
    raw = vars(defining_class(cls if hasattr(cls, name) else zp.NumberField, name))[name]
    function = getattr(raw, "__func__", raw)

    def body(*args, **kwargs):
        log.append(name)
        return change(function(*args, **kwargs))

    if isinstance(raw, classmethod):
        return classmethod(body)
    if isinstance(raw, staticmethod):
        return staticmethod(body)
    return body


def hidden(result):
    return (False, result[1]) if isinstance(result, tuple) and len(result) == 2 else False


FIELD_CLASS_CHANGES = {
    "_type": lambda cls, log: "other",
    "_generate_entity_type": lambda cls, log: wrap_member(cls, "_generate_entity_type", log),
    "_handle_visible_constraint": lambda cls, log: wrap_member(cls, "_handle_visible_constraint", log, hidden),
    "_get_visibility": lambda cls, log: wrap_member(cls, "_get_visibility", log, lambda v: not v),
    "_get_valid_visible_evaluation": lambda cls, log: wrap_member(cls, "_get_valid_visible_evaluation", log),
    "_handle_min_constraint": lambda cls, log: wrap_member(cls, "_handle_min_constraint", log),
    "_handle_max_constraint": lambda cls, log: wrap_member(cls, "_handle_max_constraint", log),
    "_validate_parameters": lambda cls, log: wrap_member(cls, "_validate_parameters", log),
    "_default_generate": lambda cls, log: wrap_member(cls, "_default_generate", log),
}


def field_cases():
    visible = zp.IsEqual(zp.Lookup("y"), 0.3)
    return [
        zp.TextField("T", visible=visible, default="d"),
        zp.TextField("T2", visible=zp.Lookup("missing")),
        zp.NumberField("N", min=zp.Lookup("x"), max=zp.Lookup("i"), visible=zp.Lookup("c"), step=0.1),
        zp.NumberField("N2", min=0, max=10, variant="slider", prefix="p"),
        zp.IntegerField("I", min=zp.RowLookup("v"), max=zp.Lookup("missing"), visible=zp.Not(zp.Lookup("d"))),
        zp.TextAreaField("A", visible=zp.Lookup("s")),
        zp.BooleanField("B", visible=visible),
    ]


def field_runs(field, params):
    return [
        lambda: field._generate("sec.f", params, **ENTITY),
        lambda: field._generate("arr.f", params, dynamic_array_name="arr", **ENTITY),
    ]


@pytest.mark.parametrize("owner", [zp.TextField, zp.NumberField, zp.Field], ids=lambda c: c.__name__)
@pytest.mark.parametrize("name", FIELD_CLASS_CHANGES, ids=FIELD_CLASS_CHANGES.keys())
def test_field_class_attributes_set_after_evaluation(monkeypatch, params, owner, name):
    fields = field_cases()
    log = []
    runs = [lambda run=run: (log.clear(), run(), list(log))[1:] for f in fields for run in field_runs(f, params)]
    for warm_ups in WARM_UPS:
        warm(runs, warm_ups)
        monkeypatch.setattr(owner, name, FIELD_CLASS_CHANGES[name](owner, log), raising=False)
        assert_all_same(runs, (owner.__name__, name, "set"))
        assert_all_same(runs, (owner.__name__, name, "set again"))
        monkeypatch.undo()
        assert_all_same(runs, (owner.__name__, name, "restored"))
    # Deleted from the class that declares it (the next one in the MRO, or an AttributeError, takes over).
    declaring = defining_class(owner if hasattr(owner, name) else zp.NumberField, name)
    warm(runs, 2)
    monkeypatch.delattr(declaring, name)
    assert_all_same(runs, (owner.__name__, name, "deleted"))


FIELD_ATTRIBUTES = {
    "_visible": [False, zp.Lookup("d"), zp.IsNotEqual(zp.Lookup("s"), "a"), zp.RowLookup("w"), None, "text",
                 lambda **kwargs: False, zp.DynamicArrayConstraint("arr", zp.Lookup("$row.w"))],
    "_min": [5, 0.5, zp.Lookup("y"), zp.Lookup("missing"), "1", None, lambda **kwargs: 1, np.float64(2.0), True],
    "_max": [0, 2.5, zp.Lookup("i"), zp.RowLookup("v"), "9", None, lambda **kwargs: 9, 2**70],
    "_name": ["renamed", None, StrSub("x"), 5],
    "_ui_name": ["Other", StrSub("U"), None, 3.5],
    "_default": [7, "text", None, [1, 2], 1.5],
    "_prefix": ["mm", None, 1],
    "_suffix": ["kN", None],
    "_step": [0.5, 3, None, "1", 0],
    "_variant": ["slider", None, "standard", 1],
    "_description": ["about", None, {"nested": True}],
    "_flex": [50, None, "wide", 33.3],
    "_num_decimals": [2, None, "2"],
}


@pytest.mark.parametrize("name", FIELD_ATTRIBUTES, ids=FIELD_ATTRIBUTES.keys())
def test_field_instance_attributes_changed_after_evaluation(params, name):
    for field in field_cases():
        runs = field_runs(field, params)
        for i, value in enumerate(FIELD_ATTRIBUTES[name]):
            warm(runs, 1 + i % 3)
            setattr(field, name, value)
            assert_all_same(runs, (type(field).__name__, name, i))
        warm(runs, 2)
        if name in vars(field):
            delattr(field, name)
            assert_all_same(runs, (type(field).__name__, name, "deleted"))


def test_objects_held_by_a_field_changed_after_evaluation(params):
    # The field's own dict stays as it was: what changes is an operand, a list or a dict that it holds.
    def retarget_all(field, target):
        for name in ("_visible", "_min", "_max"):
            held = vars(field).get(name)
            if isinstance(held, (zp.Lookup, zp.BoolOperator)):
                retarget(held, target)

    changes = [
        lambda field: retarget_all(field, "d"),
        lambda field: retarget_all(field, "i"),
        lambda field: retarget_all(field, "nowhere"),
        lambda field: [setattr(vars(field)[name], "_operand2", 5.0) for name in ("_visible", "_min")
                       if isinstance(vars(field).get(name), zp.IsEqual)],
        lambda field: vars(field)["_default"].append(3) if isinstance(field._default, list) else None,
        lambda field: vars(field)["_description"].update(more=1) if isinstance(field._description, dict) else None,
    ]
    for field in field_cases():
        field._default, field._description = [1, 2], {"text": "about"}
        runs = field_runs(field, params)
        for i, change in enumerate(changes):
            warm(runs, 2)
            change(field)
            assert_all_same(runs, (type(field).__name__, i))


def test_field_dicts_replaced_after_evaluation(params):
    for field in field_cases():
        runs = field_runs(field, params)
        saved = dict(vars(field))
        changes = [
            lambda: field.__dict__.clear(),
            lambda: field.__dict__.update(saved),
            lambda: field.__dict__.update(_visible=zp.Lookup("d"), _min=3, _max=1),
            lambda: field.__dict__.update(saved, _extra=object()),
            lambda: setattr(field, "_generate", lambda *args, **kwargs: {"instance": True}),
            lambda: delattr(field, "_generate"),
            lambda: setattr(field, "_handle_visible_constraint", lambda *args, **kwargs: (False, None)),
            lambda: field.__dict__.update(saved),
        ]
        for i, change in enumerate(changes):
            warm(runs, 2)
            change()
            assert_all_same(runs, (type(field).__name__, i))


def test_field_moved_to_another_class_after_evaluation(params):
    class Shown(zp.NumberField):
        @staticmethod
        def _get_valid_visible_evaluation(operand, params, **kwargs):
            return True

    for field in field_cases():
        runs = field_runs(field, params)
        for new in (zp.NumberField, zp.IntegerField, zp.TextField, Shown, type(field)):
            warm(runs, 2)
            try:
                field.__class__ = new
            except TypeError:
                continue
            assert_all_same(runs, (new.__name__,))


def test_field_called_with_other_names_params_and_arrays(params):
    def rows(*values):
        return [{"v": v, "w": w} for v, w in values]

    param_sets = [
        params,
        dict(params, x=1, y=0.3, i=4.0),
        dict(params, x=True, c=1, i="4"),
        dict(params, x="0.3", s=StrSub("a"), g={"x": None, "k": 1}),
        dict(params, x=None, c=None),
        {k: v for k, v in params.items() if k not in ("x", "c", "y")},
        dict(params, x=np.float64(0.3), i=np.int64(4), c=np.bool_(True), arr=rows((True, 1), (None, None))),
        dict(params, x=FloatSub(0.3), arr=rows(("1", "x"))),
        dict(params, arr=[]),
        dict(params, arr=None),
        params,
    ]
    names = ["sec.f", "".join(["sec", ".f"]), "sec.g", StrSub("sec.f"), "f", "arr.f"]
    for field in field_cases():
        calls = [(name, p, array) for p in param_sets for name in names for array in (None, "arr", None)]
        warm([lambda: field._generate("sec.f", params, **ENTITY)], 3)
        for i, (name, p, array) in enumerate(calls):
            assert_same_both_ways(lambda: field._generate(name, p, dynamic_array_name=array, **ENTITY),
                                  (type(field).__name__, i, name, array))
            # The same parameter dict changed in place between calls.
            if i % 7 == 0 and "x" in p:
                p["x"] = {0: 1, 1: 2.5, 2: "t", 3: None, 4: False}[i % 5]


# ---------------------------------------------------------------------------
# Module names replaced after evaluation


def numpy_with(**members):
    fake = types.SimpleNamespace(**{name: getattr(np, name) for name in dir(np) if not name.startswith("__")})
    vars(fake).update(members)
    return fake


MODULE_NAMES = {
    "np": [numpy_with(allclose=lambda a, b, *args, **kwargs: "close"), numpy_with(allclose=None),
           types.SimpleNamespace()],
    "numbers": [types.SimpleNamespace(Number=str), types.SimpleNamespace(Number=(int, float)),
                types.SimpleNamespace()],
    "Lookup": [type("Lookup", (), {}), zp.RowLookup, zp.IsEqual],
    "_get_key_recursive": [lambda p, key: 0.3, lambda p, key: p["nowhere"], None],
    "_ParamNotFoundError": [KeyError, type("Other", (Exception,), {}), Exception],
    "math": [types.SimpleNamespace(isclose=lambda *args, **kwargs: False), types.SimpleNamespace(),
             types.SimpleNamespace(**{**vars(math), "isclose": lambda *args, **kwargs: True})],
}


@pytest.mark.parametrize("name", MODULE_NAMES, ids=MODULE_NAMES.keys())
def test_module_names_replaced_after_evaluation(monkeypatch, params, name):
    operands = [make() for make in OPERANDS.values()]
    fields = field_cases() + [zp.NumberField("S", min=0, max=1, step=0.25), zp.NumberField("S", min=0, max=1, step=0.3)]
    runs = [run for op in operands for run in operand_runs(op, params)]
    runs += [run for field in fields for run in field_runs(field, params)]
    assert name in NS
    for i, replacement in enumerate(MODULE_NAMES[name]):
        warm(runs, 1 + i)
        if replacement is None:
            monkeypatch.delitem(NS, name)
        else:
            monkeypatch.setitem(NS, name, replacement)
        assert_all_same(runs, (name, i))
        monkeypatch.undo()
        assert NS["numbers"] is numbers and NS["np"] is np
        assert_all_same(runs, (name, i, "restored"))


# ---------------------------------------------------------------------------
# Many objects alive at once, and objects made where others were freed


COUNT = 5000


def many_fields(generation):
    """COUNT fields and operands of varied configuration, each with its own parameter."""
    made = []
    for i in range(COUNT):
        key = f"k{(i * 7 + generation) % 97}"
        kind = (i + generation) % 5
        if kind == 0:
            made.append(zp.NumberField("N", min=zp.Lookup(key), max=i + 100, visible=zp.Lookup(key)))
        elif kind == 1:
            made.append(zp.TextField("T", visible=zp.IsEqual(zp.Lookup(key), i % 3)))
        elif kind == 2:
            made.append(zp.IntegerField("I", max=zp.Lookup(key), visible=zp.Not(zp.Lookup(key))))
        elif kind == 3:
            made.append(zp.Or(zp.IsNotEqual(zp.Lookup(key), 1), zp.Lookup(key)))
        else:
            made.append(zp.Lookup(key))
    return made


def evaluate_all(objects, params):
    def run():
        values = []
        for obj in objects:
            try:
                if isinstance(obj, zp.Field):
                    values.append(obj._generate("f", params, **ENTITY))
                else:
                    values.append(obj._evaluate(params))
            except Exception as exc:  # each object's failure is part of the outcome
                values.append((type(exc), str(exc)))
        return values

    return run


def many_params(shift):
    return {f"k{i}": [i % 3, float(i), True, None, "t"][(i + shift) % 5] for i in range(97)}


def test_many_objects_and_reused_addresses():
    params = many_params(0)
    generation = many_fields(0)
    run = evaluate_all(generation, params)
    warm([run], 2)
    first = assert_same_both_ways(run, "first generation")
    assert first[0][0] == "value" and len({repr(v) for v in first[0][1]}) > 50
    # Every parameter changed its value and type: each object must read its own again.
    params.update(many_params(1))
    assert_same_both_ways(run, "changed parameters")
    # Free them, let others of other configurations take their memory, and evaluate those.
    addresses = {id(obj) for obj in generation}
    for shift in (1, 2, 3):
        del generation, run
        gc.collect()
        generation = many_fields(shift)
        reused = sum(id(obj) in addresses for obj in generation)
        run = evaluate_all(generation, many_params(shift))
        assert_same_both_ways(run, ("generation", shift, reused))
        addresses = {id(obj) for obj in generation}
    # Lookups with targets of their own, each read right after the one before it was freed.
    params = {f"k{i}": i for i in range(COUNT)}
    with fast_paths(True):
        for i in range(COUNT):
            lookup = zp.Lookup(f"k{i}")
            assert lookup._evaluate(params) == i
            assert zp.IsEqual(lookup, i)._evaluate(params) is True
            del lookup
