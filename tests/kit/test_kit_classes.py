"""The kit's class builder held against a `class` statement.

The statements are written out as source text and executed in a namespace named
like the probe module, so `__module__` and `__qualname__` can be compared too.
"""

import abc
import copy
import enum
import pickle
import typing

import pytest

from support.helpers import kit_probe

probe = kit_probe()

MODULE = "zelvan._kit_probe"

CHAIN_SOURCE = """
    def chain(self):
        out = [__class__.__name__]
        parent = super()
        if hasattr(parent, "chain"):
            out += parent.chain()
        return out
"""


def python_class(name, bases=(), members=(), *, metaclass=None, doc=None, chain=True, **kwds):
    """What `class name(*bases, metaclass=..., **kwds)` with the same body makes.

    The body mirrors the builder's: the docstring, the members in order, then
    the `chain` method that calls zero-argument super().
    """
    if metaclass is not None:
        kwds["metaclass"] = metaclass
    lines = [f"class {name}(*BASES_, **KWDS_):"]
    if doc is not None:
        lines.append(f"    {doc!r}")
    for i, (member, _) in enumerate(members):
        lines.append(f"    {member} = VALUES_[{i}]")
    if chain:
        lines.append(CHAIN_SOURCE)
    elif len(lines) == 1:
        lines.append("    pass")
    source = "\n".join(lines) + "\n"
    namespace = {"__name__": MODULE, "BASES_": tuple(bases), "KWDS_": kwds, "VALUES_": [v for _, v in members]}
    exec(source, namespace)
    return namespace[name]


def native_class(name, bases=(), members=(), **options):
    return probe.build_class(name, tuple(bases), list(members), **options)


BUILDERS = pytest.mark.parametrize("build", [native_class, python_class], ids=["native", "statement"])


def outcome(make, *args, **kwargs):
    try:
        return ("made", make(*args, **kwargs))
    except (TypeError, RuntimeError) as error:
        return (type(error).__name__, str(error))


def names(classes):
    return [c.__name__ for c in classes]


# --------------------------------------------------------------------------- #
# MRO and zero-argument super                                                 #
# --------------------------------------------------------------------------- #


def diamond(build):
    """A, B(A), C(A), D(B, C) made with `build`, then Python and mixed subclasses."""
    A = build("A")
    B = build("B", (A,))
    C = build("C", (A,))
    D = build("D", (B, C))

    class P(D):
        def chain(self):
            return ["P"] + super().chain()

    E = build("E", (C, B))
    F = build("F", (P,))
    G = build("G", (F, build("Side", (C,))))
    return {"A": A, "B": B, "C": C, "D": D, "P": P, "E": E, "F": F, "G": G}


def test_mro_and_super_chain_across_multiple_inheritance():
    native = diamond(native_class)
    python = diamond(python_class)
    for key in native:
        assert names(native[key].__mro__) == names(python[key].__mro__), key
        assert names(native[key].mro()) == names(python[key].mro()), key
        assert native[key]().chain() == python[key]().chain(), key
    assert native["D"]().chain() == ["D", "B", "C", "A"]
    assert native["G"]().chain() == ["G", "F", "P", "D", "B", "Side", "C", "A"]


def test_python_subclass_calls_through_to_the_built_method():
    Built = native_class("Built")

    class P(Built):
        def chain(self):
            return ["P"] + super().chain()

    class Q(P):
        pass

    assert Q().chain() == ["P", "Built"]
    assert super(P, Q()).chain() == ["Built"]


def test_inconsistent_mro_fails_like_a_class_statement():
    results = []
    for build in (native_class, python_class):
        A = build("A")
        B = build("B", (A,))
        results.append(outcome(build, "X", (A, B)))
    got, expected = results
    assert got[0] == "TypeError" and got == expected


# --------------------------------------------------------------------------- #
# Metaclass                                                                   #
# --------------------------------------------------------------------------- #


class M1(type):
    pass


class M2(M1):
    pass


class Other(type):
    pass


a1 = M1("a1", (), {})
a2 = M2("a2", (), {})
other = Other("other", (), {})


def function_metaclass(name, bases, namespace, **kwds):
    return ("made by a function", name, bases, sorted(namespace), kwds)


METACLASS_CASES = {
    "none": ((), None),
    "first-base": ((a1,), None),
    "later-base-more-derived": ((a1, a2), None),
    "first-base-more-derived": ((a2, a1), None),
    "plain-class-then-meta-base": ((int, a1), None),
    "explicit-more-derived": ((a1,), M2),
    "explicit-less-derived": ((a2,), M1),
    "explicit-without-bases": ((), M1),
    "explicit-type-with-meta-base": ((a2,), type),
    "conflict-between-bases": ((a1, other), None),
    "conflict-with-explicit": ((a1,), Other),
    "explicit-function": ((a1,), function_metaclass),
}


@pytest.mark.parametrize("bases, metaclass", METACLASS_CASES.values(), ids=METACLASS_CASES.keys())
def test_metaclass_is_chosen_like_a_class_statement(bases, metaclass):
    def picture(made):
        if isinstance(made, type):
            return (type(made), names(made.__mro__))
        return made

    got = outcome(native_class, "X", bases, metaclass=metaclass)
    expected = outcome(python_class, "X", bases, metaclass=metaclass)
    assert (got[0], picture(got[1])) == (expected[0], picture(expected[1]))


class Recorder(dict):
    def __init__(self, kwds):
        super().__init__()
        self.log = []
        self.kwds = kwds

    def __setitem__(self, key, value):
        self.log.append(key)
        super().__setitem__(key, value)


class RecordingMeta(type):
    @classmethod
    def __prepare__(mcls, name, bases, **kwds):
        return Recorder(kwds)

    def __new__(mcls, name, bases, namespace, **kwds):
        cls = super().__new__(mcls, name, bases, dict(namespace))
        cls.log = namespace.log
        cls.prepare_kwds = namespace.kwds
        cls.new_kwds = kwds
        return cls

    def __init__(cls, name, bases, namespace, **kwds):
        super().__init__(name, bases, namespace)


# What a class body records from 3.13 on, besides the names above.
LATER_RECORDS = ("__firstlineno__", "__static_attributes__")


def test_prepare_namespace_sees_every_assignment_in_order():
    members = [("x", 1), ("y", 2), ("x", 3)]
    got = native_class("R", (), members, metaclass=RecordingMeta, doc="Doc.", flag="on")
    expected = python_class("R", (), members, metaclass=RecordingMeta, doc="Doc.", flag="on")
    assert got.log == expected.log
    assert [key for key in got.log if key not in LATER_RECORDS][:3] == ["__module__", "__qualname__", "__doc__"]
    assert (got.prepare_kwds, got.new_kwds) == (expected.prepare_kwds, expected.new_kwds) == ({"flag": "on"},) * 2
    assert got.x == 3 and got().chain() == ["R"]


def test_body_without_super_records_what_a_class_statement_records():
    # A class body only stores __classcell__ when one of its methods uses super().
    got = native_class("R", (), [("x", 1)], metaclass=RecordingMeta, chain=False)
    expected = python_class("R", (), [("x", 1)], metaclass=RecordingMeta, chain=False)
    assert got.log == expected.log
    assert [key for key in got.log if key not in LATER_RECORDS] == ["__module__", "__qualname__", "x"]


class DropsClassCell(type):
    """A metaclass that hands type.__new__ a filtered copy of the namespace."""

    def __new__(mcls, name, bases, namespace, **kwds):
        kept = {k: v for k, v in namespace.items() if k != "__classcell__"}
        return super().__new__(mcls, name, bases, kept)


@pytest.mark.parametrize("chain", [False, True], ids=["no-super", "super"])
def test_metaclass_that_drops_the_class_cell(chain):
    got = outcome(native_class, "X", (), [("x", 1)], metaclass=DropsClassCell, chain=chain)
    expected = outcome(python_class, "X", (), [("x", 1)], metaclass=DropsClassCell, chain=chain)
    assert got[0] == expected[0]
    if chain:
        assert got == expected and got[0] == "RuntimeError"
    else:
        assert got[1].x == 1


def test_prepare_must_return_a_mapping():
    class BadPrepare(type):
        @classmethod
        def __prepare__(mcls, name, bases, **kwds):
            return 42

    got = outcome(native_class, "X", metaclass=BadPrepare)
    expected = outcome(python_class, "X", metaclass=BadPrepare)
    assert got[0] == "TypeError" and got == expected


# --------------------------------------------------------------------------- #
# Enum and ABCMeta                                                            #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("chain", [False, True], ids=["plain", "with-method"])
@pytest.mark.parametrize("base", [enum.Enum, enum.IntEnum, enum.Flag])
def test_enum_keeps_every_member(base, chain):
    members = [("RED", 1), ("GREEN", 2), ("BLUE", 4), ("CRIMSON", 1)]
    got = native_class("Color", (base,), members, chain=chain)
    expected = python_class("Color", (base,), members, chain=chain)
    assert [(m.name, m.value) for m in got] == [(m.name, m.value) for m in expected]
    assert list(got.__members__) == list(expected.__members__) == ["RED", "GREEN", "BLUE", "CRIMSON"]
    assert got.CRIMSON is got.RED
    if chain:
        assert got.RED.chain() == expected.RED.chain() == ["Color"]
        assert "chain" not in got.__members__


def test_enum_refuses_a_reused_name_like_a_class_statement():
    members = [("RED", 1), ("RED", 2)]
    got = outcome(native_class, "Color", (enum.Enum,), members)
    expected = outcome(python_class, "Color", (enum.Enum,), members)
    assert got[0] == "TypeError" and got == expected


@pytest.mark.parametrize("how", ["metaclass", "base"])
def test_abstract_property_refuses_instantiation(how):
    def options():
        return {"metaclass": abc.ABCMeta} if how == "metaclass" else {}

    bases = () if how == "metaclass" else (abc.ABC,)
    area = probe.make_function("Shape.area", [("self", "pos", None)])
    members = [("area", property(abc.abstractmethod(area)))]
    Shape = native_class("Shape", bases, members, **options())
    Reference = python_class("Shape", bases, members, **options())
    assert type(Shape) is abc.ABCMeta
    assert Shape.__abstractmethods__ == frozenset({"area"})
    got = outcome(Shape)
    expected = outcome(Reference)
    assert got[0] == "TypeError" and got == expected

    Square = native_class("Square", (Shape,), [("area", property(lambda self: 4))])
    assert Square().area == 4
    assert Square().chain() == ["Square", "Shape"]


# --------------------------------------------------------------------------- #
# __mro_entries__, __orig_bases__, __init_subclass__                          #
# --------------------------------------------------------------------------- #

T = typing.TypeVar("T")


class Plain:
    pass


class StandIn:
    """Not a class, but stands for one in a bases list."""

    def __init__(self, *replacement):
        self.replacement = replacement

    def __mro_entries__(self, bases):
        return self.replacement


class BadStandIn:
    def __mro_entries__(self, bases):
        return [Plain]


BASES_CASES = {
    "generic": (typing.Generic[T],),
    "class-then-generic": (Plain, typing.Generic[T]),
    "typing-alias": (typing.List[int],),
    "stand-in": (StandIn(Plain),),
    "stand-in-for-nothing": (Plain, StandIn()),
    "unchanged": (Plain,),
    "entries-not-a-tuple": (BadStandIn(),),
    "not-a-class": (3,),
}


@pytest.mark.parametrize("bases", BASES_CASES.values(), ids=BASES_CASES.keys())
def test_mro_entries_resolved_and_orig_bases_set(bases):
    def picture(made):
        if not isinstance(made, type):
            return made
        return (
            made.__bases__,
            made.__dict__.get("__orig_bases__", "absent"),
            getattr(made, "__parameters__", None),
        )

    got = outcome(native_class, "X", bases)
    expected = outcome(python_class, "X", bases)
    assert (got[0], picture(got[1])) == (expected[0], picture(expected[1]))


def test_generic_built_class_can_be_subscripted():
    Box = native_class("Box", (typing.Generic[T],))
    assert Box.__orig_bases__ == (typing.Generic[T],)
    assert Box[int].__origin__ is Box
    assert Box[int]().chain() == ["Box"]


def test_init_subclass_sees_the_finished_class_and_keywords():
    def make_base():
        seen = []

        class Base:
            def __init_subclass__(cls, **kwds):
                super().__init_subclass__()
                # zero-argument super already works here
                seen.append((cls.__name__, kwds, cls().chain()))

        return Base, seen

    NativeBase, native_seen = make_base()
    PythonBase, python_seen = make_base()
    native_class("Sub", (NativeBase,), [("x", 1)], flag=1, other="two")
    python_class("Sub", (PythonBase,), [("x", 1)], flag=1, other="two")
    assert native_seen == python_seen == [("Sub", {"flag": 1, "other": "two"}, ["Sub"])]


def test_unexpected_class_keywords_fail_like_a_class_statement():
    got = outcome(native_class, "X", (Plain,), flag=1)
    expected = outcome(python_class, "X", (Plain,), flag=1)
    assert got[0] == "TypeError" and got == expected


# --------------------------------------------------------------------------- #
# Names, docstring, pickling                                                  #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("doc", [None, "What it is."])
def test_module_qualname_and_doc(doc):
    got = native_class("Named", (), [("x", 1)], doc=doc)
    expected = python_class("Named", (), [("x", 1)], doc=doc)
    for attribute in ("__module__", "__qualname__", "__name__", "__doc__"):
        assert getattr(got, attribute) == getattr(expected, attribute), attribute
    assert got.__dict__["__doc__"] == doc
    assert "__classcell__" not in got.__dict__
    assert got.chain.__qualname__ == expected.chain.__qualname__ == "Named.chain"
    assert got.chain.__module__ == MODULE


@pytest.fixture
def stored(monkeypatch):
    """A class built by the kit and bound in the probe module, where pickle finds it."""
    cls = native_class("Stored", (), [("kind", "stored")], doc="Kept in the module.")
    monkeypatch.setattr(probe, "Stored", cls, raising=False)
    return cls


def test_instances_pickle_and_deepcopy(stored):
    obj = stored()
    obj.value = [1, {"k": (2, 3)}]
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(obj, protocol))
        assert type(back) is stored and back.__dict__ == obj.__dict__
    clone = copy.deepcopy(obj)
    assert type(clone) is stored and clone.value == obj.value and clone.value is not obj.value
    assert copy.copy(obj).value is obj.value
    assert pickle.loads(pickle.dumps(stored)) is stored
    assert pickle.loads(pickle.dumps(stored.chain)) is stored.__dict__["chain"]
    assert back.chain() == ["Stored"]


def test_enum_members_pickle(monkeypatch):
    Color = native_class("Color", (enum.Enum,), [("RED", 1), ("GREEN", 2)])
    monkeypatch.setattr(probe, "Color", Color, raising=False)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(Color.GREEN, protocol)) is Color.GREEN
    assert copy.deepcopy(Color.RED) is Color.RED


# --------------------------------------------------------------------------- #
# Decorated native members                                                    #
# --------------------------------------------------------------------------- #


def _params(*names):
    return [(name, "pos", None) for name in names]


def test_decorated_native_members_behave_like_decorated_defs():
    Built = probe.build_class(
        "Built",
        (),
        chain=False,
        methods=[
            ("__new__", [("cls", "pos", None), ("args", "star", None)], ["staticmethod"]),
            ("make", _params("cls", "x"), ["classmethod"]),
            ("plain", _params("x"), ["staticmethod"]),
            ("size", _params("self"), ["property"]),
        ],
    )
    assert isinstance(Built.__dict__["__new__"], staticmethod)
    assert Built(1, 2) == {"cls": Built, "args": (1, 2)}
    assert Built.make(3) == {"cls": Built, "x": 3}
    assert Built.plain(4) == {"x": 4}
    instance = object.__new__(Built)
    assert instance.size == {"self": instance}
    with pytest.raises(AttributeError):
        instance.size = 5


def test_subclass_sees_classmethod_bound_to_itself():
    Built = probe.build_class("Built", (), chain=False, methods=[("make", _params("cls"), ["classmethod"])])

    class Child(Built):
        pass

    assert Child.make() == {"cls": Child}


def test_abstract_native_property_and_method_under_abcmeta():
    Base = probe.build_class(
        "Base",
        (abc.ABC,),
        chain=False,
        methods=[("kind", _params("self"), ["abstractmethod", "property"]), ("run", _params("self"), ["abstractmethod"])],
    )
    assert Base.__abstractmethods__ == frozenset({"kind", "run"})
    assert isinstance(Base.__dict__["kind"], property)
    assert Base.__dict__["kind"].__isabstractmethod__ is True

    class Concrete(Base):
        kind = "text"

        def run(self):
            return "ran"

    assert Concrete().run() == "ran" and Concrete().kind == "text"
