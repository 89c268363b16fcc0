"""The pile model core (_Model): construction, registration of named parts with their limits and the order of
their checks, the cone-resistance reduction type, and the completeness test."""

import inspect

import pytest

from zelvan.errors import ModelError
from zelvan.external import pilebase as pb
from zelvan.external.pilebase import BearingPilesModel, TensionPilesModel, _ReductionConeResistance

from pile_support import Layer, Options, RecordingPart, bare_model, parts  # noqa: F401 (fixture)

MODELS = [BearingPilesModel, TensionPilesModel]


class Part:
    """A registered part: the models keep it as it is."""


class Profile:
    def __init__(self, *materials):
        self.layers = [Layer(-float(i), m) for i, m in enumerate(materials)]


@pytest.fixture(params=MODELS, ids=["bearing", "tension"])
def model(request):
    return bare_model(request.param)


# --- the class --------------------------------------------------------------------------------------


def test_model_is_abstract_in_its_two_members():
    assert pb._Model.__abstractmethods__ == frozenset({"_default_materials", "_serialize"})
    with pytest.raises(TypeError, match="abstract"):
        pb._Model(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, Options(), 0.0)

    class HalfModel(pb._Model):
        def _serialize(self):
            return {}

    with pytest.raises(TypeError, match="_default_materials"):
        HalfModel(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, Options(), 0.0)


def test_member_order_and_signatures():
    members = [n for n in vars(pb._Model) if not n.startswith("__") or n == "__init__"]
    assert members[:members.index("_serialize_piles") + 1] == [
        "__init__", "materials", "profiles", "pile_types", "piles", "_default_materials",
        "_cone_resistance_reduction_type", "generate_input_file", "_generate_input", "_validate", "_create_material",
        "_create_default_materials", "_create_profile", "_cpt_from_gef_data", "_create_pile_type", "_create_pile",
        "_serialize", "_serialize_materials", "_serialize_profiles", "_serialize_pile_types", "_serialize_piles"]
    signatures = {
        "__init__": "(self, construction_sequence: 'ConstructionSequence', calculation_options: '_CalculationOptions', "
                    "excavation_level: 'float', reduction_cone_resistance: 'float' = None, *, "
                    "create_default_materials: 'bool' = True)",
        "generate_input_file": "(self, metadata: 'Metadata' = None, *, as_file: 'bool' = False) "
                               "-> 'Union[File, BytesIO]'",
        "_generate_input": "(self, metadata: 'Metadata' = None) -> 'Dict[str, Any]'",
        "_cpt_from_gef_data": "(gef_data: \"'GEFData'\", manual_ground_level: 'float' = None, *, "
                              "cpt_rule: 'CPTRule' = <CPTRule.NEN: 0>, min_layer_thickness: 'float' = 0.1) "
                              "-> 'Tuple[str, _CPT]'",
        "_create_material": "(self, name: 'str', material: '_Material') -> 'None'",
        "_create_pile": "(self, name: 'str', pile: '_Pile') -> 'None'",
    }
    for name, text in signatures.items():
        assert str(inspect.signature(getattr(pb._Model, name))) == text, name
    assert isinstance(vars(pb._Model)["_cpt_from_gef_data"], staticmethod)
    assert pb._Model._cpt_from_gef_data.__kwdefaults__["cpt_rule"] is pb.CPTRule.NEN
    assert pb._Model.generate_input_file.__doc__.startswith("Generate a D-Foundations input file.")


def test_views_are_read_only_properties_with_their_docstrings(model):
    docs = {"materials": "Lists all materials currently in de model.", "profiles": "Lists all profiles currently in de model.",
            "pile_types": "Lists all pile types currently in de model.", "piles": "Lists all piles currently in de model."}
    for name, doc in docs.items():
        prop = vars(pb._Model)[name]
        assert isinstance(prop, property) and prop.fset is None and prop.__doc__ == doc
        with pytest.raises(AttributeError):
            setattr(model, name, {})


def test_construction_stores_its_settings_in_order_and_starts_empty():
    options = Options()
    model = BearingPilesModel(pb.ConstructionSequence.INSTALL_CPT_EXCAVATION, options, -1.5, 2.0,
                              create_default_materials=False)
    assert list(vars(model).items()) == [
        ("_construction_sequence", pb.ConstructionSequence.INSTALL_CPT_EXCAVATION), ("_calculation_options", options),
        ("_excavation_level", -1.5), ("_reduction_cone_resistance", 2.0), ("_materials", {}), ("_profiles", {}),
        ("_pile_types", {}), ("_piles", {})]
    assert (model.materials, model.profiles, model.pile_types, model.piles) == ({}, [], [], [])


@pytest.mark.parametrize("value, member", [
    (None, "SAFE"), (0, "BEGEMANN"), (0.0, "BEGEMANN"), (12.5, "BEGEMANN"), (True, "BEGEMANN"), (False, "BEGEMANN"),
    ("5", "MANUAL"), ([1.0], "MANUAL"),
])
def test_cone_resistance_reduction_type(value, member):
    model = bare_model(TensionPilesModel, reduction_cone_resistance=value)
    assert model._cone_resistance_reduction_type is _ReductionConeResistance[member]


# --- materials ------------------------------------------------------------------------------------


def test_material_names_up_to_25_characters_and_unique(model):
    part = Part()
    model._create_material("m" * 25, part)
    assert model._materials["m" * 25] is part
    with pytest.raises(ModelError, match=r"^Name of material can be max\. 25 characters long$"):
        model._create_material("m" * 26, Part())
    model._materials["n" * 26] = Part()   # a long name already present: the duplicate test comes first
    for name in ("m" * 25, "n" * 26):
        with pytest.raises(ModelError, match=rf"^Material with name '{name}' already exists$"):
            model._create_material(name, Part())
    assert list(model._materials) == ["m" * 25, "n" * 26] and model._materials["m" * 25] is part


def test_material_name_without_length_fails_at_the_length_test(model):
    with pytest.raises(TypeError, match="has no len"):
        model._create_material(7, Part())
    with pytest.raises(TypeError, match="unhashable"):
        model._create_material(["x"], Part())
    assert model._materials == {}


# --- profiles -------------------------------------------------------------------------------------


def test_profile_layers_must_name_registered_materials(model):
    model._create_material("Clay", Part())
    with pytest.raises(ModelError, match=r"^Material with name 'Sand' does not exist \(layer 2\)\.$"):
        model._create_profile("P", Profile("Clay", "Sand", "Peat"))
    assert model._profiles == {}
    model._create_profile("P", Profile("Clay", "Clay"))
    model._create_profile("no layers", Profile())
    assert list(model._profiles) == ["P", "no layers"]


def test_profile_duplicate_name_tested_before_the_layers(model):
    first = Profile()
    model._create_profile("P", first)
    for again in (Profile(), Profile("Sand")):
        with pytest.raises(ModelError, match=r"^Profile with name 'P' already exists$"):
            model._create_profile("P", again)
    assert model._profiles == {"P": first}


def test_at_most_350_profiles_the_count_tested_first(model):
    for i in range(350):
        model._create_profile(f"P{i}", Profile())
    for name in ("new", "P0"):
        with pytest.raises(ModelError, match=r"^Maximum number of profiles is 350 \(currently: 350\)$"):
            model._create_profile(name, Profile())
    assert len(model._profiles) == 350


# --- pile types and piles -------------------------------------------------------------------------


def test_pile_types_any_number_and_any_name_but_unique():
    model = bare_model(TensionPilesModel)
    for i in range(400):
        model._create_pile_type(f"type {i} " + "x" * 100, Part())
    model._create_pile_type(7, Part())   # no length test
    with pytest.raises(ModelError, match=r"^Pile type with name '7' already exists$"):
        model._create_pile_type(7, Part())
    assert len(model._pile_types) == 401


def test_pile_names_up_to_10_characters_and_unique(model):
    model._create_pile("p" * 10, Part())
    with pytest.raises(ModelError, match=r"^Name of pile can be max\. 10 characters long$"):
        model._create_pile("p" * 11, Part())
    with pytest.raises(ModelError, match=r"^Pile with name 'pppppppppp' already exists$"):
        model._create_pile("p" * 10, Part())
    assert list(model._piles) == ["p" * 10]


def test_at_most_200_piles_after_the_name_tests(model):
    for i in range(200):
        model._create_pile(f"P{i}", Part())
    with pytest.raises(ModelError, match=r"^Maximum number of piles reached \(200\)$"):
        model._create_pile("P200", Part())
    with pytest.raises(ModelError, match=r"^Name of pile can be max\. 10 characters long$"):
        model._create_pile("p" * 11, Part())
    with pytest.raises(ModelError, match=r"^Pile with name 'P0' already exists$"):
        model._create_pile("P0", Part())
    assert len(model._piles) == 200


def test_one_name_in_all_four_collections(model):
    model._create_material("X", Part())
    model._create_profile("X", Profile("X"))
    model._create_pile_type("X", Part())
    model._create_pile("X", Part())
    assert [list(c) for c in (model._materials, model._profiles, model._pile_types, model._piles)] == [["X"]] * 4


def test_model_keeps_the_part_objects_themselves(model):
    parts_ = [Part() for _ in range(3)]
    model._create_material("M", parts_[0])
    model._create_pile_type("T", parts_[1])
    model._create_pile("P", parts_[2])
    assert [model._materials["M"], model._pile_types["T"], model._piles["P"]] == parts_


# --- completeness ---------------------------------------------------------------------------------


def test_completeness_test_in_order(model):
    messages = ["Invalid model: create or import at least 1 profile.", "Invalid model: create at least 1 pile type.",
                "Invalid model: create at least 1 pile."]
    steps = [lambda: model._create_profile("P", Profile()), lambda: model._create_pile_type("T", Part()),
             lambda: model._create_pile("p", Part())]
    for message, step in zip(messages, steps):
        with pytest.raises(ModelError) as error:
            model._validate()
        assert error.value.args == (message,)
        step()
    assert model._validate() is None
