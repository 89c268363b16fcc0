"""The ordered attribute container `_AttrGroup` under dynamic arrays, tables and layout groups."""

import collections
import copy
import pickle
import weakref
from collections import OrderedDict

import pytest

import zelvan.parametrization as zp
from support.helpers import KeyErrorSub, fast_paths

# The same container written in Python: what the interpreter says for it is what the
# native one must say.
MIRROR_SOURCE = '''
from collections import OrderedDict

class _AttrGroup:
    def __init__(self) -> "None":
        self._attrs = OrderedDict()

    def __getattr__(self, name: "str") -> "Any":
        if name == "_attrs":
            return super().__getattribute__(name)
        try:
            return self._attrs[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name: "str", value: "Any") -> "None":
        if name == "_attrs":
            return super().__setattr__(name, value)
        self._attrs[name] = value
'''
_mirror_namespace = {"__name__": "mirror"}
exec(MIRROR_SOURCE, _mirror_namespace)
Mirror = _mirror_namespace["_AttrGroup"]


class Declared(zp._AttrGroup):
    """A container with class-level names, as `DynamicArray` and the groups have them."""

    _type = "kind"

    @property
    def size(self):
        return len(self._attrs)

    def describe(self):
        return "declared"


def _failure(operation, target):
    """Type and text of the exception that `operation(target)` raises."""
    try:
        operation(target)
    except Exception as exc:  # noqa: BLE001 - any failure is what is compared
        return type(exc), str(exc)
    raise AssertionError("operation did not fail")


@pytest.fixture
def group():
    return zp._AttrGroup()


# --- class --------------------------------------------------------------------------------------


def test_class_shape():
    assert zp._AttrGroup.__bases__ == (object,)
    assert type(zp._AttrGroup) is type
    assert zp._AttrGroup.__doc__ is None
    # __init__, __getattr__ and __setattr__ and nothing else: no __slots__, no __delattr__.
    functions = {name for name, value in vars(zp._AttrGroup).items() if callable(value)}
    assert functions == {"__init__", "__getattr__", "__setattr__"}
    assert "__slots__" not in vars(zp._AttrGroup)
    assert "__weakref__" in vars(zp._AttrGroup)


def test_instances_take_weak_references(group):
    reference = weakref.ref(group)
    assert reference() is group


# --- storing ------------------------------------------------------------------------------------


def test_fresh_instance_holds_only_an_empty_mapping(group):
    assert vars(group) == {"_attrs": OrderedDict()}
    assert type(vars(group)["_attrs"]) is OrderedDict
    assert group._attrs is vars(group)["_attrs"]


def test_names_keep_the_order_of_their_first_assignment(group):
    group.a = 1
    group._p = 2
    group.b = 3
    group.a = 4
    assert list(group._attrs.items()) == [("a", 4), ("_p", 2), ("b", 3)]
    assert (group.a, group._p, group.b) == (4, 2, 3)
    assert list(vars(group)) == ["_attrs"]


@pytest.mark.parametrize("name", ["", "1", "with space", "_attrs_", "__private", "attrs"])
def test_any_other_name_goes_into_the_mapping(group, name):
    setattr(group, name, name)
    assert group._attrs == {name: name}
    assert getattr(group, name) == name
    assert list(vars(group)) == ["_attrs"]


def test_values_are_held_as_given(group):
    rows = [{"x": 1}]
    group.rows = rows
    group.itself = group
    assert group._attrs["rows"] is rows
    assert group.rows is rows
    assert group.itself is group


def test_setattr_returns_none(group):
    assert zp._AttrGroup.__setattr__(group, "a", 1) is None
    assert zp._AttrGroup.__setattr__(group, "_attrs", OrderedDict()) is None


def test_assigning_attrs_replaces_the_mapping_in_the_instance_dictionary(group):
    replacement = OrderedDict(kept=1)
    group._attrs = replacement
    group.added = 2
    assert vars(group) == {"_attrs": replacement}
    assert vars(group)["_attrs"] is replacement
    assert list(replacement) == ["kept", "added"]


def test_methods_take_keywords(group):
    zp._AttrGroup.__setattr__(group, name="a", value=1)
    assert zp._AttrGroup.__getattr__(group, name="a") == 1


def test_getattr_of_attrs_gives_the_mapping(group):
    assert zp._AttrGroup.__getattr__(group, "_attrs") is group._attrs


# --- reading ------------------------------------------------------------------------------------


@pytest.mark.parametrize("name, read_back", [
    ("_type", lambda d: d._type == "kind"),
    ("size", lambda d: d.size == 1),
    ("describe", lambda d: d.describe() == "declared"),
    ("__class__", lambda d: d.__class__ is Declared),
    ("__dict__", lambda d: list(d.__dict__) == ["_attrs"]),
])
def test_class_level_names_win_over_the_mapping(name, read_back):
    declared = Declared()
    stored = object()
    setattr(declared, name, stored)
    assert declared._attrs[name] is stored
    assert getattr(declared, name) is not stored
    assert read_back(declared)
    assert list(vars(declared)) == ["_attrs"]


def test_missing_name_raises_attribute_error_without_a_shown_chain(group):
    with pytest.raises(AttributeError) as info:
        group.missing
    error = info.value
    assert type(error) is AttributeError
    assert error.args == ("missing",)
    assert str(error) == "missing"
    assert error.__cause__ is None
    assert error.__suppress_context__ is True
    assert type(error.__context__) is KeyError
    assert error.__context__.args == ("missing",)


def test_presence_test_and_default(group):
    group.present = None
    default = object()
    assert hasattr(group, "present") is True
    assert hasattr(group, "missing") is False
    assert getattr(group, "missing", default) is default
    assert getattr(group, "present", default) is None


class _RaisingMapping(OrderedDict):
    """A mapping whose lookup of a missing name fails with a chosen exception."""

    def __init__(self, error):
        super().__init__()
        self.error = error

    def __getitem__(self, key):
        raise self.error


def test_other_failures_of_the_lookup_propagate_unchanged(group):
    error = LookupError("not a KeyError")
    group._attrs = _RaisingMapping(error)
    with pytest.raises(LookupError) as info:
        group.missing
    assert info.value is error


def test_a_keyerror_subclass_counts_as_missing(group):
    error = KeyErrorSub("missing")
    group._attrs = _RaisingMapping(error)
    with pytest.raises(AttributeError) as info:
        group.missing
    assert info.value.args == ("missing",)
    assert info.value.__context__ is error
    assert info.value.__suppress_context__ is True


@pytest.mark.parametrize("operation", [
    lambda g: g.missing,
    lambda g: setattr(g, "a", 1),
], ids=["read", "assign"])
def test_mapping_that_is_no_mapping_fails_like_python(operation):
    native, mirror = zp._AttrGroup(), Mirror()
    native._attrs = mirror._attrs = 5
    assert _failure(operation, native) == _failure(operation, mirror)


# --- instances without __init__ -----------------------------------------------------------------


@pytest.mark.parametrize("operation", [
    lambda g: g.missing,
    lambda g: g._attrs,
    lambda g: setattr(g, "a", 1),
], ids=["read a name", "read _attrs", "assign"])
def test_instance_without_init_fails_without_recursing(operation):
    native = zp._AttrGroup.__new__(zp._AttrGroup)
    expected = _failure(operation, Mirror.__new__(Mirror))
    assert expected[0] is AttributeError
    # A recursion would end in RecursionError instead.
    assert _failure(operation, native) == expected
    assert vars(native) == {}


def test_instance_without_init_answers_presence_tests():
    native = zp._AttrGroup.__new__(zp._AttrGroup)
    assert hasattr(native, "anything") is False
    assert hasattr(native, "_attrs") is False
    assert getattr(native, "__setstate__", None) is None


# --- copies -------------------------------------------------------------------------------------


def test_shallow_copy_shares_the_mapping(group):
    group.rows = [1]
    duplicate = copy.copy(group)
    assert type(duplicate) is zp._AttrGroup
    assert duplicate is not group
    assert duplicate._attrs is group._attrs
    assert list(vars(duplicate)) == ["_attrs"]


def test_deep_copy_has_its_own_mapping(group):
    group.rows = [1]
    group._private = "p"
    duplicate = copy.deepcopy(group)
    assert type(duplicate._attrs) is OrderedDict
    assert duplicate._attrs is not group._attrs
    assert list(duplicate._attrs.items()) == [("rows", [1]), ("_private", "p")]
    assert duplicate.rows is not group.rows
    duplicate.extra = 1
    assert "extra" not in group._attrs


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("cls", [zp._AttrGroup, Declared], ids=["_AttrGroup", "Python subclass"])
def test_pickle_round_trip(cls, protocol):
    original = cls()
    original.b = [1, 2]
    original._p = "p"
    original.a = {"x": 1}
    restored = pickle.loads(pickle.dumps(original, protocol))
    assert type(restored) is cls
    assert type(restored._attrs) is OrderedDict
    assert list(restored._attrs.items()) == list(original._attrs.items())
    assert list(vars(restored)) == ["_attrs"]
    restored.c = 3
    assert list(restored._attrs) == ["b", "_p", "a", "c"]


# --- deleting -----------------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["child", "nowhere"])
def test_deleting_a_name_is_not_specialised(name):
    native, mirror = zp._AttrGroup(), Mirror()
    native.child = mirror.child = 1

    def delete(target):
        delattr(target, name)

    expected = _failure(delete, mirror)
    assert expected[0] is AttributeError
    assert _failure(delete, native) == expected
    assert native.child == 1
    assert native._attrs == {"child": 1}


def test_deleting_attrs_leaves_an_instance_without_init(group):
    group.child = 1
    del group._attrs
    assert vars(group) == {}
    bare = Mirror.__new__(Mirror)
    for operation in (lambda g: g.child, lambda g: setattr(g, "other", 2)):
        assert _failure(operation, group) == _failure(operation, bare)
    zp._AttrGroup.__init__(group)
    assert vars(group) == {"_attrs": OrderedDict()}


# --- __init__ -----------------------------------------------------------------------------------


def test_init_again_empties_the_container(group):
    group.a = 1
    previous = group._attrs
    assert group.__init__() is None
    assert group._attrs == OrderedDict()
    assert group._attrs is not previous
    assert previous == {"a": 1}
    assert hasattr(group, "a") is False
    assert vars(group) == {"_attrs": OrderedDict()}


@pytest.mark.parametrize("call", [
    lambda cls, g: cls(1),
    lambda cls, g: cls(extra=1),
    lambda cls, g: cls.__init__(),
    lambda cls, g: cls.__init__(g, 1),
    lambda cls, g: cls.__init__(g, self=g),
    lambda cls, g: cls.__getattr__(g),
    lambda cls, g: cls.__getattr__(g, "a", "b"),
    lambda cls, g: cls.__getattr__(g, "a", nme="b"),
    lambda cls, g: cls.__setattr__(g, "a"),
    lambda cls, g: cls.__setattr__(g, "a", 1, 2),
    lambda cls, g: cls.__setattr__(g, "a", 1, name="a"),
], ids=["positional to class", "keyword to class", "no self", "extra positional", "self twice",
        "getattr without name", "getattr extra", "getattr unknown keyword", "setattr without value",
        "setattr extra", "setattr name twice"])
def test_wrong_arguments_fail_like_a_def(call):
    native, mirror = zp._AttrGroup(), Mirror()
    expected = _failure(lambda cls: call(cls, mirror), Mirror)
    assert expected[0] is TypeError
    assert _failure(lambda cls: call(cls, native), zp._AttrGroup) == expected
    assert native._attrs == {}


class _Tracked(OrderedDict):
    """Notes the names stored through item assignment."""

    def __init__(self):
        super().__init__()
        self.stored = []

    def __setitem__(self, key, value):
        self.stored.append(key)
        super().__setitem__(key, value)


def test_mapping_class_is_looked_up_in_the_module_at_call_time(monkeypatch):
    before = zp._AttrGroup()
    monkeypatch.setattr(zp, "OrderedDict", _Tracked)
    after = zp._AttrGroup()
    assert type(after._attrs) is _Tracked
    after.a = 1
    after.a = 2
    assert after._attrs.stored == ["a", "a"]
    assert type(before._attrs) is OrderedDict
    zp._AttrGroup.__init__(before)
    assert type(before._attrs) is _Tracked


def test_module_binds_the_standard_ordered_dict():
    assert zp.OrderedDict is collections.OrderedDict


@pytest.mark.parametrize("on", [True, False], ids=["fast paths", "general path"])
def test_reads_follow_later_changes_to_the_classes(on):
    """What a read finds once it has been answered (and its answer kept per class) changes when the group's class
    or its mapping's class gains or loses a hook; each step is checked against the same container in Python."""

    def read(target, name):
        try:
            return ("value", getattr(target, name))
        except AttributeError as exc:
            return ("missing", str(exc))

    made = {}
    for base in (zp._AttrGroup, Mirror):
        attrs_class = type("Attrs", (OrderedDict,), {})
        group_class = type("Group", (base,), {})
        group = group_class()
        group._attrs = attrs_class(a=1)
        made[base] = (attrs_class, group_class, group)

    def step(change):
        for attrs_class, group_class, _ in made.values():
            change(attrs_class, group_class)
        with fast_paths(on):
            answers = [[read(group, name) for name in ("a", "b") for _ in range(3)]
                       for _, _, group in made.values()]
        assert answers[0] == answers[1], change

    def missing_added(attrs_class, _):
        attrs_class.__missing__ = lambda self, key: ("made", key)

    def missing_removed(attrs_class, _):
        del attrs_class.__missing__

    def getattr_replaced(_, group_class):
        group_class.__getattr__ = lambda self, name: ("own", name)

    def getattr_removed(_, group_class):
        del group_class.__getattr__

    def getattribute_replaced(_, group_class):
        group_class.__getattribute__ = lambda self, name: ("first", name)

    for change in (lambda *_: None, missing_added, missing_removed, getattr_replaced, getattr_removed,
                   getattribute_replaced):
        step(change)
