"""The kit's reads where the caller's code runs in the middle: a key whose __eq__ changes the dict being searched
or the class it belongs to, and collections started by the kit's own allocations. Nothing freed is touched, and
the fast paths give what the object protocol gives (each workload runs with them on and off)."""

import builtins
import inspect
import sys

import pytest

from support.gc_hooks import at_every_collection
from support.helpers import fast_paths, kit_probe
from support.kit import both_ways

probe = kit_probe()


class Collider:
    """A dict key with the hash of `name`: searching its dict for `name` compares the two, and the comparison runs
    `action` once, at the `after`-th comparison."""

    def __init__(self, name, action, after=1):
        self.name = name
        self.action = action
        self.after = after

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        self.after -= 1
        if self.after == 0:
            self.action()
        return False

    def __repr__(self):
        return f"Collider({self.name!r})"


METHODS = [("m", [("self", "pos", None), ("a", "pos", None)], []),
           ("c", [("cls", "pos", None), ("a", "pos", None)], ["classmethod"]),
           ("s", [("a", "pos", None)], ["staticmethod"])]


def named(value):
    """What a call echoed, with each object shown by its class's name (its address differs between runs)."""
    if isinstance(value, dict):
        return sorted((key, named(item)) for key, item in value.items())
    if isinstance(value, type):
        return f"class {value.__name__}"
    if isinstance(value, (int, str, list)):
        return repr(value)
    return f"instance of {type(value).__name__}"


def native_class(name="K"):
    return probe.build_class(name, (), methods=METHODS, chain=False)


def instance_with_collider(name, action_on):
    """An instance of a new native class whose dict holds a Collider for `name`, running `action_on(obj, cls)`."""
    cls = native_class()
    obj = cls()
    obj.__dict__[Collider(name, lambda: action_on(obj, cls))] = "collider's value"
    return obj


def drop_method(name):
    return lambda obj, cls: delattr(cls, name)


def replace_dict(obj, cls):
    obj.__dict__ = {}


def move_to_other_class(obj, cls):
    obj.__class__ = native_class("Other")


ACTIONS = {"method-dropped": None, "dict-replaced": replace_dict, "class-changed": move_to_other_class}


@pytest.mark.parametrize("method", ["m", "c", "s"])
@pytest.mark.parametrize("action", ACTIONS.values(), ids=ACTIONS.keys())
@pytest.mark.parametrize("how", ["call_method", "call_looked_up"])
def test_a_method_call_whose_lookup_runs_code(method, action, how):
    """The instance dict is searched for the method's name after the class gave a native function: whatever the
    search runs, the call runs what the class gave, as the interpreter's method lookup does."""
    def call():
        obj = instance_with_collider(method, action or drop_method(method))
        return getattr(probe, how)(obj, method, (1,))

    outcome = both_ways(call, view=named)
    assert outcome[0] == "returned"


PLAIN = {"class-value-dropped": lambda obj, cls: delattr(cls, "x"),
         "class-value-replaced": lambda obj, cls: setattr(cls, "x", "new"), **ACTIONS}
del PLAIN["method-dropped"]


@pytest.mark.parametrize("action", PLAIN.values(), ids=PLAIN.keys())
def test_an_attribute_read_whose_lookup_runs_code(action):
    def read():
        cls = native_class()
        cls.x = ["class value"]
        obj = cls()
        obj.__dict__[Collider("x", lambda: action(obj, cls))] = "collider's value"
        return probe.getattr_(obj, "x")

    assert both_ways(read, view=named) == ("returned", "['class value']")


@pytest.mark.filterwarnings("ignore:non-string key:RuntimeWarning")   # what 3.13 says of such a class
def test_a_class_whose_bases_change_while_its_dicts_are_searched():
    """The class order searched is held while a key's __eq__ gives the class other bases."""
    def call():
        class Base:
            pass

        class Other:
            pass

        Holder = type("Holder", (), {Collider("m", lambda: setattr(Derived, "__bases__", (Other,))): 0})
        Derived = type("Derived", (Holder, Base), {})
        return probe.call_method(Derived(), "m", (1,))

    both_ways(call, view=named)


def test_keyword_defaults_replaced_while_they_are_searched():
    f = probe.make_function("f", [("a", "pos", None), ("b", "kwonly", None, 2), ("c", "kwonly", None, 3)])

    def call():
        f.__kwdefaults__ = {Collider("b", lambda: setattr(f, "__kwdefaults__", {"b": 20, "c": 30})): 0,
                            "b": 2, "c": 3}
        return f(1)

    assert both_ways(call, view=named) == ("returned", [("a", "1"), ("b", "2"), ("c", "3")])

    f.__kwdefaults__ = {Collider("b", lambda: setattr(f, "__kwdefaults__", None)): 0, "b": 2, "c": 3}
    assert str(inspect.signature(f)) == "(a, *, b=2, c=3)"


def test_a_function_dict_replaced_while_its_signature_is_looked_for():
    f = probe.make_function("f", [("a", "pos", None)])
    f.__dict__[Collider("__signature__", lambda: setattr(f, "__dict__", {"__wrapped__": len}))] = 0
    # The dict searched held no signature; the one read next holds __wrapped__.
    with pytest.raises(AttributeError):
        f.__signature__


INIT = [("self", "pos", None), ("a", "pos", None)]


class Spare:
    """Made with an allocation the collector counts (no free list hands it out)."""


def test_init_replaced_by_a_collection_while_the_instance_is_made():
    """type.__call__ runs the __init__ the class has once the instance is made."""
    def make():
        cls = probe.build_class("Made", (), chain=False, methods=[("__init__", INIT, [], "store")])
        cls(0)   # the class's own call is in place from the first call on
        armed = []

        def replace():
            if armed:
                armed.clear()
                cls.__init__ = lambda self, a: setattr(self, "replaced", a)

        with at_every_collection(replace):
            spare = Spare()   # made and kept: the collector's count is at least 1 from here on
            armed.append(True)   # so the instance's allocation starts the collection that replaces __init__
            made = cls(1)
        del spare
        return sorted(vars(made).items())

    outcome = both_ways(make, view=repr)
    if sys.version_info < (3, 12):   # later, a collection waits for the interpreter's next check
        assert outcome == ("returned", "[('replaced', 1)]")


def test_a_global_shadowed_while_its_lookup_compares_keys_is_read_anew():
    """A name found in builtins while the search ran code that bound it in the module is not remembered as the
    builtin: the module's binding is read from then on."""
    name = "zk_shadowed_name"

    def shadow():
        setattr(probe, name, "module")

    collider = Collider(name, shadow, after=-1)   # not while it is put in
    builtins.__dict__[collider] = 0
    setattr(builtins, name, "builtin")
    collider.after = 2   # the first search finds the builtin; the search after it binds the name in the module
    try:
        with fast_paths(True):
            seen = [probe.global_(name) for _ in range(3)]
    finally:
        del builtins.__dict__[collider]
        delattr(builtins, name)
        if hasattr(probe, name):
            delattr(probe, name)
    fired = seen.index("builtin") if collider.after <= 0 else None
    assert collider.after <= 0
    assert seen[fired + 1:] == ["module"] * (len(seen) - fired - 1)



def test_an_enumeration_member_whose_dict_is_replaced_while_its_value_is_searched():
    import enum

    def read():
        class Color(enum.Enum):
            RED = [1]

        member = Color.RED
        kept = dict(vars(member))
        member.__dict__[Collider("_value_", lambda: setattr(member, "__dict__", kept))] = 0
        return probe.member_value(member)

    assert both_ways(read, view=repr) == ("returned", "[1]")


def test_a_probe_default_too_large_for_a_declaration_is_refused():
    # Not a result with the conversion's error left pending.
    with pytest.raises(OverflowError):
        probe.make_function("f", [("a", "pos", None, 2**70)])


def test_an_operator_whose_dict_would_run_code_while_its_operands_are_read():
    """Reading stored values for a fast path compares no key by its own __eq__: a value read first cannot be
    dropped by the search for the next."""
    import zelvan.parametrization as zp

    def evaluate():
        operator = zp.IsEqual([1], [1])
        second = operator._operand2
        del operator._operand2
        collider = Collider("_operand2", lambda: delattr(operator, "_operand1"), after=-1)
        operator.__dict__[collider] = 0
        operator._operand2 = second   # searched for after the collider from now on
        collider.after = 1
        return operator._evaluate({})

    assert both_ways(evaluate, view=repr) == ("returned", "True")
