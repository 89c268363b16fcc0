"""The pile parts and models under hostile Python: code that runs while a part is being built or written (a
property of a subclass, a metaclass attribute, a garbage-collector callback) sees only whole objects, and names of
the module rebound to something else are raised as `raise` raises them."""

import gc
import io
import json

import pytest

from zelvan.errors import ModelError
from zelvan.external import pilebase as pb

from support.gc_hooks import actions_at_every_collection


def reprs_of_holders(obj, kind, container_kind=None):
    """repr() of every `kind` that holds `obj` (or holds a `container_kind` that holds it): a repr of a half-made
    list or tuple crashes."""
    inner = [h for h in gc.get_referrers(obj) if type(h) is (container_kind or kind)]
    if container_kind is None:
        return [repr(h) for h in inner]
    return [repr(h) for c in inner for h in gc.get_referrers(c) if type(h) is kind and h is not inner]


def test_shape_rows_are_whole_while_a_row_is_computed():
    # The second row of a hollow pile is a property: a subclass's may look at the list of rows being made.
    external = float("0.6123")
    seen = []

    class Spy(pb.HollowPile):
        @property
        def internal_diameter(self):
            seen.extend(reprs_of_holders(external, list, tuple))
            return 0.5

    assert Spy(external, 10)._data == [(external, "External diameter [m)"), (0.5, "Internal diameter [m)")]
    assert seen == [repr([(external, "External diameter [m)")])]


def test_user_defined_types_are_whole_while_a_member_is_looked_up(monkeypatch):
    # The members are module lookups: a metaclass property runs while the others are held.
    first, second, third = object(), object(), object()
    seen = []

    class Meta(type):
        @property
        def USER_DEFINED_LOW_VIBRATING(cls):
            seen.extend(reprs_of_holders(first, tuple))
            return second

    class Types(metaclass=Meta):
        USER_DEFINED_VIBRATING = first
        USER_DEFINED = third

    monkeypatch.setattr(pb, "PileType", Types)
    config = pb._TensionPileTypeConfig("x", pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD,
                                       pb.PileMaterial.STEEL)
    assert config._type_sand_gravel == "x"
    assert seen == []


class NotAnError:
    def __init__(self, *args):
        self.args = args


@pytest.mark.parametrize("bound, raised, text", [
    (NotAnError, TypeError, "exceptions must derive from BaseException"),
    (lambda message: ValueError("made: " + message), ValueError, "made: Maximum number of layers in profile is 100"),
    (lambda message: KeyError, KeyError, ""),
    (ModelError, ModelError, "Maximum number of layers in profile is 100 (101)"),
])
def test_a_rebound_model_error_is_raised_as_raise_does(monkeypatch, bound, raised, text):
    monkeypatch.setattr(pb, "ModelError", bound)
    cpt = pb._CPT([[0.0, 1.0]], 0.0, imported=False)
    with pytest.raises(raised) as info:
        pb._Profile(cpt, [pb.ProfileLayer(0.0, "Sand")] * 101, 0.0, 0.0, -1.0)
    assert type(info.value) is raised
    assert text in str(info.value)


@pytest.mark.parametrize("entry, raised", [
    (("bad", NotAnError), TypeError),
    (("bad", lambda text: RuntimeError(text)), RuntimeError),
    (("bad", ValueError), ValueError),
])
def test_an_execution_error_of_any_kind_is_raised_as_raise_does(monkeypatch, entry, raised):
    monkeypatch.setattr(pb, "_dseries_exception_map", {"boom": entry})
    analysis = pb.PilebaseAnalysis(io.BytesIO(b"x"))
    with pytest.raises(raised):
        analysis._handle_execution_error("boom")


@pytest.fixture
def collections_everywhere():
    """A collection at almost every allocation, each running `actions` (callables) first."""
    with actions_at_every_collection() as actions:
        yield actions


def test_collections_that_change_the_inputs_while_a_model_is_built_and_written(collections_everywhere):
    rows = [[-0.1 * i, 1.0 + i, 0.1] for i in range(300)]
    layers = [pb.ProfileLayer(-i, "BClay, clean, stiff") for i in range(20)]
    collections_everywhere.append(lambda: rows[-1].clear() if len(rows) > 1 and rows[-1] else None)
    collections_everywhere.append(lambda: layers.pop() if len(layers) > 1 else None)
    options = pb.BearingPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)
    model = pb.BearingPilesModel(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, options, 0.0)
    for p in range(3):
        model.create_profile(f"CPT {p}", layers, 0.0, 0.0, rows, -1.0, -20.0, 1.0, 0.0, -2.0, 0.1)
    model.create_pile_type("T", pb.HollowPile(0.5, 10), pb.PileType.CLOSED_STEEL, pb.PileSlipLayer.NONE)
    model.create_pile("P", 0.0, 0.0, 0.5, 0.0, 100.0, 80.0)
    document = model._generate_input()
    text = json.dumps(document)
    assert json.loads(text)["profiles"][0]["name"] == "CPT 0"
    for profile in document["profiles"]:
        assert all(isinstance(row, list) for row in profile["cpt"]["measurements"])


def test_a_stream_that_changes_the_document_while_it_is_written(monkeypatch):
    # The document's text goes to the module's BytesIO; one of Python's own may change the lists being written.
    rows = [[-0.01 * i, 1.0] for i in range(200_000)]   # more than one block of text

    class Stream(io.BytesIO):
        def write(self, data):
            rows.clear()
            return super().write(data)

    taken = []

    class API:
        def _upload_temporary_file(self, stream):
            taken.append(stream.getvalue())
            return "input"

        def _generate_temporary_file_urls(self):
            raise RuntimeError("stop here")

    options = pb.BearingPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)
    model = pb.BearingPilesModel(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, options, 0.0)
    model.create_profile("CPT", [pb.ProfileLayer(0.0, "BClay, clean, stiff")], 0.0, 0.0, [[0.0, 1.0]], -1.0, -20.0,
                         1.0, 0.0, -2.0, 0.1)
    model.create_pile_type("T", pb.HollowPile(0.5, 10), pb.PileType.CLOSED_STEEL, pb.PileSlipLayer.NONE)
    model.create_pile("P", 0.0, 0.0, 0.5, 0.0, 100.0, 80.0)
    model._profiles["CPT"]._cpt._measurements = rows
    monkeypatch.setattr(pb, "BytesIO", Stream)
    monkeypatch.setattr(pb, "API", API)
    with pytest.raises(RuntimeError, match="stop here"):
        model.generate_input_file()
    document = json.loads(taken[0])
    assert len(document["profiles"][0]["cpt"]["measurements"]) < 200_000
