"""View interactions: the abstract `Interaction` and the map selection that a button can carry."""

import inspect

import numpy as np
import pytest

import zelvan.parametrization as zp
from support.helpers import CLASS_RECORDS


# --- declarations -------------------------------------------------------------------------------


def test_interaction_is_abstract_in_its_three_members():
    assert zp.Interaction.__abstractmethods__ == frozenset({"__init__", "_type", "_serialize"})
    with pytest.raises(TypeError, match="abstract"):
        zp.Interaction("view")

    class WithoutSerialize(zp.Interaction):
        _type = "custom"

        def __init__(self, view):
            super().__init__(view)

    with pytest.raises(TypeError, match="abstract"):
        WithoutSerialize("view")


def test_interaction_members_as_declared():
    init = zp.Interaction.__init__
    assert str(inspect.signature(init)) == "(self, view: 'str', selection: 'Sequence[str]' = None)"
    assert init.__defaults__ == (None,)
    assert "view" in init.__doc__ and "selection" in init.__doc__
    assert zp.Interaction.__doc__ is None
    assert isinstance(vars(zp.Interaction)["_type"], property)
    assert zp.Interaction._type.fget.__annotations__ == {"return": "str"}
    assert zp.Interaction._serialize.__annotations__ == {"return": "dict"}


def test_map_select_members_as_declared():
    init = zp.MapSelectInteraction.__init__
    assert str(inspect.signature(init)) == (
        "(self, view: 'str', *, selection: 'Sequence[str]' = None, min_select: 'int' = 1, "
        "max_select: 'int' = None)"
    )
    assert init.__kwdefaults__ == {"selection": None, "min_select": 1, "max_select": None}
    assert init.__defaults__ is None
    assert zp.MapSelectInteraction._type == "map_select"
    assert zp.MapSelectInteraction.__doc__ is None
    machinery = CLASS_RECORDS | {"__abstractmethods__", "_abc_impl"}
    own = [name for name in vars(zp.MapSelectInteraction) if name not in machinery]
    assert own == ["_type", "__init__", "_serialize"]
    for documented in ("min_select", "max_select", "import zelvan as zln", "MapSelectInteraction("):
        assert documented in init.__doc__


def test_options_after_view_are_keyword_only():
    with pytest.raises(TypeError, match="positional argument"):
        zp.MapSelectInteraction("view", ["group"])
    with pytest.raises(TypeError, match="view"):
        zp.MapSelectInteraction(selection=["group"])


# --- construction -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "min_select, max_select",
    [(1, None), (3, 3), (3, 10), (7, None), (True, None), (1.5, 2)],
)
def test_valid_bounds_are_stored_unchanged(min_select, max_select):
    interaction = zp.MapSelectInteraction("view", min_select=min_select, max_select=max_select)
    assert interaction._min_select is min_select
    assert interaction._max_select is max_select


@pytest.mark.parametrize(
    "min_select, max_select, message",
    [
        (0, None, "min_select must be >= 1"),
        (-4, 10, "min_select must be >= 1"),
        (0, -1, "min_select must be >= 1"),  # the minimum is tested first
        (0.5, 3, "min_select must be >= 1"),
        (3, 2, "max_select must be >= min_select"),
        (1, 0, "max_select must be >= min_select"),
    ],
)
def test_invalid_bounds(min_select, max_select, message):
    with pytest.raises(ValueError) as caught:
        zp.MapSelectInteraction("view", min_select=min_select, max_select=max_select)
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "kwargs, operands",
    [({"min_select": "2"}, ("2", 1)), ({"min_select": 2, "max_select": "5"}, ("5", 2))],
)
def test_bounds_that_cannot_be_compared_raise_the_interpreters_error(kwargs, operands):
    with pytest.raises(TypeError) as expected:
        operands[0] < operands[1]  # noqa: B015 - the comparison the constructor makes
    with pytest.raises(TypeError) as caught:
        zp.MapSelectInteraction("view", **kwargs)
    assert str(caught.value) == str(expected.value)


def test_constructor_stores_the_objects_themselves():
    selection = ["points", "lines"]
    interaction = zp.MapSelectInteraction("get_map_view", selection=selection, min_select=2, max_select=5)
    assert interaction._view == "get_map_view"
    assert interaction._selection is selection


# --- serialisation ------------------------------------------------------------------------------


def test_default_map_selection_serialises_with_five_keys_in_order():
    result = zp.MapSelectInteraction("my_map_view")._serialize()
    assert list(result.items()) == [
        ("type", "map_select"),
        ("view", "my_map_view"),
        ("include", None),
        ("min_select", 1),
        ("max_select", None),
    ]


@pytest.mark.parametrize("selection", [None, [], (), ""])
def test_empty_selection_is_written_as_none(selection):
    assert zp.MapSelectInteraction("view", selection=selection)._serialize()["include"] is None


@pytest.mark.parametrize("selection", [["points"], ("points", "lines"), np.array(["points"])])
def test_selection_is_written_as_the_stored_object(selection):
    assert zp.MapSelectInteraction("view", selection=selection)._serialize()["include"] is selection


def test_selection_without_a_truth_value_fails_serialisation():
    interaction = zp.MapSelectInteraction("view", selection=np.array(["a", "b"]))
    with pytest.raises(ValueError, match="truth value"):
        interaction._serialize()


def test_every_serialisation_is_a_new_dict():
    interaction = zp.MapSelectInteraction("view", selection=["points"], min_select=2, max_select=4)
    first, second = interaction._serialize(), interaction._serialize()
    assert first == second
    assert first is not second
    first["view"] = "changed"
    assert interaction._serialize()["view"] == "view"


def test_python_subclass_builds_on_the_base_members():
    class Highlight(zp.Interaction):
        _type = "highlight"

        def __init__(self, view, selection=None, *, colour="red"):
            super().__init__(view, selection)
            self._colour = colour

        def _serialize(self):
            return {**super()._serialize(), "colour": self._colour}

    assert Highlight("view", ["g"])._serialize() == {
        "type": "highlight",
        "view": "view",
        "include": ["g"],
        "colour": "red",
    }


def test_map_selection_extends_what_the_parent_serialises():
    class Tagged(zp.MapSelectInteraction):
        _type = "tagged_select"

    assert list(Tagged("view", max_select=2)._serialize().items()) == [
        ("type", "tagged_select"),
        ("view", "view"),
        ("include", None),
        ("min_select", 1),
        ("max_select", 2),
    ]
