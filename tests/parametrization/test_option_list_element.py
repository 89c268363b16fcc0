"""`OptionListElement`: construction and its checks, the option dict with the option's visibility, equality."""

import inspect
import warnings

import numpy as np
import pytest

import zelvan.parametrization as zp

from support.helpers import caught, StrSub

OLE = zp.OptionListElement

EMPTY_VALUE = "Empty string is not allowed as value."
WRONG_TYPE = "You are using an OptionListElement value which is not one of types 'int' | 'float' | 'str'."
LABEL_NOT_STR = "You are using a an OptionListElement label ('{}') which is not of type 'str'!"


class Integer(int):
    pass


class Sub(OLE):
    pass


# --------------------------------------------------------------------------- #
# Class shape                                                                 #
# --------------------------------------------------------------------------- #


def test_class_shape():
    assert OLE.__bases__ == (object,)
    assert [name for name in OLE.__dict__ if not name.startswith("__") or name in ("__init__", "__eq__")] == [
        "__init__", "label", "value", "_is_visible", "_serialize", "__eq__",
    ]
    assert type(OLE.__dict__["label"]) is property and type(OLE.__dict__["value"]) is property
    assert OLE.__dict__["label"].fset is None and OLE.__dict__["value"].fset is None
    assert str(inspect.signature(OLE)) == "(value, label=None, visible=True)"
    assert OLE.label.fget.__annotations__ == {"return": "str"}
    assert OLE.value.fget.__annotations__ == {"return": "Union[float, str]"}
    assert OLE._is_visible.__annotations__ == {"return": "bool"}
    assert OLE.__init__.__doc__ and OLE.__doc__


@pytest.mark.parametrize("name", ["value", "label"])
def test_properties_are_read_only_as_in_python(name):
    plain = type("OptionListElement", (), {name: property(lambda self: 1)})
    with pytest.raises(AttributeError) as ours:
        setattr(OLE("a"), name, "b")
    with pytest.raises(AttributeError) as theirs:
        setattr(plain(), name, "b")
    assert str(ours.value) == str(theirs.value)


def test_unhashable_like_a_python_class_with_only_eq():
    class OptionListElement:
        def __eq__(self, other):
            return False

    with pytest.raises(TypeError) as ours:
        hash(OLE("a"))
    with pytest.raises(TypeError) as theirs:
        hash(OptionListElement())
    assert str(ours.value) == str(theirs.value)
    assert OLE.__hash__ is None
    with pytest.raises(TypeError):
        {OLE("a")}


# --------------------------------------------------------------------------- #
# Construction                                                                #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(
    ("args", "value", "label"),
    [
        (("apple",), "apple", "apple"),
        ((33,), 33, "33"),
        ((1.5,), 1.5, "1.5"),
        ((0,), 0, "0"),
        (("apple", "Delicious apple"), "apple", "Delicious apple"),
        ((7, ""), 7, ""),
        (("x", StrSub("shown")), "x", StrSub("shown")),
    ],
)
def test_value_and_label(args, value, label):
    with caught() as texts:
        element = OLE(*args)
    assert texts == []
    assert element.value == value and type(element.value) is type(value)
    assert element.label == label and type(element.label) is type(label)
    assert element._visible is True
    assert element._value is element.value and element._label is element.label


def test_visibility_is_stored_unchecked():
    marker = object()
    assert OLE("a", visible=marker)._visible is marker
    assert OLE("a", None, False)._visible is False


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [
        ("", ValueError, EMPTY_VALUE),
        (StrSub(""), ValueError, EMPTY_VALUE),  # the emptiness test comes before the type test
        (True, TypeError, WRONG_TYPE),
        (None, TypeError, WRONG_TYPE),
        (StrSub("apple"), TypeError, WRONG_TYPE),
        (Integer(3), TypeError, WRONG_TYPE),
        (np.int64(3), TypeError, WRONG_TYPE),
        (np.float64(3.0), TypeError, WRONG_TYPE),
        (["a"], TypeError, WRONG_TYPE),
    ],
    ids=repr,
)
def test_refused_values(value, error, message):
    with pytest.raises(error) as info:
        OLE(value, "label")
    assert str(info.value) == message


def test_equality_failure_of_the_value_propagates():
    class Broken:
        def __eq__(self, other):
            raise RuntimeError("no comparison")

    with pytest.raises(RuntimeError, match="no comparison"):
        OLE(Broken())


@pytest.mark.parametrize("label", [5, 2.5, None.__class__, ["a"]], ids=repr)
def test_label_that_is_not_a_text_warns_and_is_stored(label):
    with caught() as texts:
        element = OLE("v", label)
    assert texts == [LABEL_NOT_STR.format(label)]
    assert element.label is label


def test_label_warning_under_an_error_filter_refuses_the_element():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=r"\('5'\)"):
            OLE("v", 5)


# --------------------------------------------------------------------------- #
# Visibility and option dict                                                  #
# --------------------------------------------------------------------------- #


def test_option_dict_of_a_plain_element():
    option = OLE("apple")._serialize({})
    assert option == {"label": "apple", "value": "apple", "visible": True}
    assert list(option) == ["label", "value", "visible"]


@pytest.mark.parametrize(
    ("visible", "params", "expected", "warned"),
    [
        (False, {}, False, 0),
        (zp.Lookup("show"), {"show": False}, False, 0),
        (zp.Lookup("show"), {"show": True}, True, 0),
        (zp.Lookup("show"), {}, True, 1),  # missing target: True after a warning
        (zp.Lookup("show"), {"show": 1}, True, 1),  # not a bool: True after a warning
        (zp.IsEqual(zp.Lookup("a"), 2), {"a": 2}, True, 0),
        (lambda **kwargs: [True, False], {}, [True, False], 0),  # a list of bools comes back unchanged
        (lambda **kwargs: [True, 0], {}, [True, True], 1),
    ],
)
def test_visibility_through_the_field_evaluator(visible, params, expected, warned):
    element = OLE("v", visible=visible)
    with caught() as texts:
        assert element._is_visible(params) == expected
        assert element._serialize(params)["visible"] == expected
    assert len(texts) == 2 * warned


def test_callback_gets_fixed_entity_stand_ins():
    seen = []

    def visible(**kwargs):
        seen.append(kwargs)
        return True

    params = {"x": 1}
    OLE("v", visible=visible)._serialize(params)
    assert seen == [{"params": params, "entity_id": 1, "entity_name": "entity", "workspace_id": 1}]
    assert seen[0]["params"] is params


def test_is_visible_reads_field_from_the_module_when_it_runs(monkeypatch):
    calls = []

    class StandIn:
        @staticmethod
        def _get_valid_visible_evaluation(operand, params, **kwargs):
            calls.append((operand, params, kwargs))
            return "evaluated"

    monkeypatch.setattr(zp, "Field", StandIn)
    marker, params = object(), {}
    assert OLE("v", visible=marker)._is_visible(params) == "evaluated"
    assert calls == [(marker, params, {"entity_id": 1, "entity_name": "entity", "workspace_id": 1})]


def test_serialize_calls_is_visible_through_the_instance():
    class Hidden(OLE):
        def _is_visible(self, params):
            return ("overridden", params)

    assert Hidden("v")._serialize("p") == {"label": "v", "value": "v", "visible": ("overridden", "p")}


def test_other_exceptions_of_the_visibility_propagate():
    def visible(**kwargs):
        raise ValueError("boom")

    with pytest.raises(ValueError, match="boom"):
        OLE("v", visible=visible)._serialize({})


# --------------------------------------------------------------------------- #
# Equality                                                                    #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(
    ("element", "other", "equal"),
    [
        (OLE("apple"), "apple", True),
        (OLE("apple", "Delicious apple"), "apple", False),
        (OLE("apple", "Delicious apple"), "Delicious apple", False),
        (OLE(33), "33", False),
        (OLE(1), OLE(1.0), False),  # labels "1" and "1.0" differ
        (OLE(1, "one"), OLE(1.0, "one"), True),
        (OLE("a"), OLE("a", "a"), True),
        (OLE("a", "x"), OLE("a", "y"), False),
        (OLE("a"), OLE("b", "a"), False),
        (OLE(5), 5, False),
        (OLE("a"), None, False),
        (OLE("a"), Sub("a"), False),
        (OLE("apple"), StrSub("apple"), False),
    ],
    ids=lambda v: repr(getattr(v, "__dict__", v)),
)
def test_equality(element, other, equal):
    assert element.__eq__(other) is equal
    if not isinstance(other, OLE):
        assert (element == other) is equal
        assert (element != other) is (not equal)
        assert (other == element) is equal  # reflected comparison, with the same result


class PlainElement:
    """The comparison written in Python, to compare the operators' outcome with."""

    def __init__(self, value):
        self._value = self._label = value

    def __eq__(self, other):
        if type(other) is str:
            return self._value == other and self._label == other
        if type(other) is not PlainElement:
            return False
        return self._value == other._value and self._label == other._label


class PlainSub(PlainElement):
    pass


def test_operators_with_a_subclass_instance_behave_as_in_python():
    # The subclass's reflected method runs first, and it sees an element of exactly the class.
    for ours, theirs in ((OLE("a"), PlainElement("a")), (Sub("a"), PlainSub("a"))):
        for other_ours, other_theirs in ((OLE("a"), PlainElement("a")), (Sub("a"), PlainSub("a"))):
            assert (ours == other_ours) is (theirs == other_theirs)
            assert (ours != other_ours) is (theirs != other_theirs)


def test_equality_returns_what_the_comparisons_give():
    class Sticky:
        def __eq__(self, other):
            return "label compared"

    with caught():
        element = OLE("a", Sticky())
    assert element.__eq__("a") == "label compared"
    assert element.__eq__("b") is False


def test_equality_reads_the_class_from_the_module_when_it_runs(monkeypatch):
    first, second = OLE("a"), OLE("a")
    assert first == second
    monkeypatch.setattr(zp, "OptionListElement", Sub)
    assert first != second
