"""The two pile models' public methods: their signatures, how each public argument reaches the part it builds
(five public names differ from the parts' names), the order of the checks (the part's own first, then the
model's), no partial registration, and the bearing model's one-pile-type rule in verification mode."""

import inspect

import pytest

from zelvan.errors import ModelError
from zelvan.external import pilebase as pb
from zelvan.external.pilebase import BearingPilesModel, TensionPilesModel, _MainCalculationType

from support.helpers import CLASS_RECORDS
from pile_support import CPT, Options, Profile, bare_model, parts  # noqa: F401 (fixture)

VERIFICATION = _MainCalculationType.VERIFICATION

SIGNATURES = {
    BearingPilesModel: {
        "__init__": "(self, construction_sequence: 'ConstructionSequence', calculation_options: "
                    "'BearingPilesCalculationOptions', excavation_level: 'float', reduction_cone_resistance: 'float' = "
                    "None, *, create_default_materials: 'bool' = True)",
        "create_material": "(self, name: 'str', soil_type: 'SoilType', gamma_unsat: 'float', gamma_sat: 'float', "
                           "friction_angle: 'float', diameter_d50: 'float' = 0.2, color: 'Color' = None) -> 'None'",
        "create_profile": "(self, name: 'str', layers: 'List[ProfileLayer]', x: 'float', y: 'float', measurements: "
                          "'List[Tuple[float, float]]', phreatic_level: 'float', pile_tip_level: 'float', "
                          "overconsolidation_ratio: 'float', top_positive_skin_friction: 'float', "
                          "bottom_negative_skin_friction: 'float', expected_ground_level_settlement: 'float', *, "
                          "cpt_rule: 'CPTRule' = <CPTRule.NEN: 0>, min_layer_thickness: 'float' = 0.1) -> 'None'",
        "import_profile": "(self, cpt: \"'GEFData'\", layers: 'List[ProfileLayer]', x: 'float', y: 'float', "
                          "phreatic_level: 'float', pile_tip_level: 'float', overconsolidation_ratio: 'float', "
                          "top_positive_skin_friction: 'float', bottom_negative_skin_friction: 'float', "
                          "expected_ground_level_settlement: 'float', name: 'str' = None, manual_ground_level: "
                          "'float' = None, *, cpt_rule: 'CPTRule' = <CPTRule.NEN: 0>, min_layer_thickness: 'float' "
                          "= 0.1) -> 'None'",
        "_create_pile_type": "(self, name: 'str', pile_type: '_PileType') -> 'None'",
        "create_pile_type": "(self, name: 'str', shape: '_PileShape', pile_type: 'PileType', slip_layer: "
                            "'PileSlipLayer', type_sand_gravel: 'PileType' = None, type_clay_loam_peat: "
                            "'PileTypeClayLoamPeat' = None, type_p: 'PileType' = None, load_settlement_curve: "
                            "'PileLoadSettlementCurve' = None, material: 'PileMaterial' = None, factor_sand_gravel: "
                            "'float' = None, factor_clay_loam_peat: 'float' = None, factor_pile_class: 'float' = None, "
                            "e_modulus: 'float' = None, slip_layer_adhesion: 'float' = None, *, use_pre_2016: 'bool' = "
                            "False, as_prefab: 'bool' = False, qciii_reduction: 'float' = None, "
                            "overrule_tip_section_factor: 'float' = None, overrule_tip_shape_factor: 'float' = None) "
                            "-> 'None'",
        "create_pile": "(self, name: 'str', x: 'float', y: 'float', pile_head_level: 'float', surcharge: 'float', "
                       "limit_state_str_geo: 'float', serviceability_limit_state: 'float') -> 'None'",
        "_serialize": "(self) -> 'Dict[str, Any]'",
    },
    TensionPilesModel: {
        "__init__": "(self, construction_sequence: 'ConstructionSequence', calculation_options: "
                    "'TensionPilesCalculationOptions', excavation_level: 'float', reduction_cone_resistance: 'float' = "
                    "None, *, create_default_materials: 'bool' = True)",
        "create_material": "(self, name: 'str', soil_type: 'SoilType', gamma_unsat: 'float', gamma_sat: 'float', "
                           "friction_angle: 'float', diameter_d50: 'float' = 0.2, max_cone_resist_type: "
                           "'MaxConeResistType' = <MaxConeResistType.STANDARD: 0>, max_cone_resist: 'float' = 0.0, "
                           "apply_tension: 'bool' = True, min_void_ratio: 'float' = 0.4, max_void_ratio: 'float' = "
                           "0.8, color: 'Color' = None) -> 'None'",
        "create_profile": "(self, name: 'str', layers: 'List[ProfileLayer]', x: 'float', y: 'float', measurements: "
                          "'List[Tuple[float, float]]', phreatic_level: 'float', pile_tip_level: 'float', "
                          "top_tension_zone: 'float', *, cpt_rule: 'CPTRule' = <CPTRule.NEN: 0>, "
                          "min_layer_thickness: 'float' = 0.1) -> 'None'",
        "import_profile": "(self, cpt: \"'GEFData'\", layers: 'List[ProfileLayer]', x: 'float', y: 'float', "
                          "phreatic_level: 'float', pile_tip_level: 'float', top_tension_zone: 'float', name: 'str' = "
                          "None, manual_ground_level: 'float' = None, *, cpt_rule: 'CPTRule' = <CPTRule.NEN: 0>, "
                          "min_layer_thickness: 'float' = 0.1) -> 'None'",
        "create_pile_type": "(self, name: 'str', shape: '_PileShape', type_sand_gravel: 'PileType', "
                            "type_clay_loam_peat: 'PileTypeClayLoamPeat', material: 'PileMaterial', "
                            "factor_sand_gravel: 'float' = None, factor_clay_loam_peat: 'float' = None, "
                            "unit_weight_material: 'float' = None) -> 'None'",
        "create_pile": "(self, name: 'str', x: 'float', y: 'float', pile_head_level: 'float', load_max_min: "
                       "'Tuple[float, float]' = None) -> 'None'",
        "_serialize": "(self) -> 'Dict[str, Any]'",
    },
}


@pytest.mark.parametrize("model_class", SIGNATURES)
def test_members_in_order_with_their_signatures(model_class):
    members = [n for n in vars(model_class) if n not in CLASS_RECORDS | {"_abc_impl", "__abstractmethods__"}]
    expected = list(SIGNATURES[model_class])
    expected.insert(expected.index("_serialize"), "_default_materials")
    assert members == expected
    for name, text in SIGNATURES[model_class].items():
        assert str(inspect.signature(getattr(model_class, name))) == text, name
    assert model_class.__doc__ is None and model_class.__bases__ == (pb._Model,)
    assert isinstance(vars(model_class)["_default_materials"], property)


def test_init_passes_its_values_on():
    options = Options()
    for model_class in SIGNATURES:
        model = model_class(pb.ConstructionSequence.CPT_INSTALL_EXCAVATION, options, -2.0, 3.5,
                            create_default_materials=False)
        assert (model._construction_sequence, model._calculation_options, model._excavation_level,
                model._reduction_cone_resistance, model._materials) == (
                    pb.ConstructionSequence.CPT_INSTALL_EXCAVATION, options, -2.0, 3.5, {})


# --- materials --------------------------------------------------------------------------------------


def test_bearing_create_material_maps_its_names(parts):
    model = bare_model(BearingPilesModel)
    model.create_material("Sand", pb.SoilType.SAND, 18.0, 20.0, 32.5)
    model.create_material("Clay", pb.SoilType.CLAY, 17.0, 17.5, 20.0, 0.3, "blue")
    sand, clay = model._materials["Sand"], model._materials["Clay"]
    assert sand.args == (pb.SoilType.SAND, 18.0, 20.0, None) and sand.kwargs == {"phi": 32.5, "diameter_d50": 0.2}
    assert clay.args == (pb.SoilType.CLAY, 17.0, 17.5, "blue") and list(clay.kwargs.items()) == [
        ("phi", 20.0), ("diameter_d50", 0.3)]


def test_tension_create_material_maps_its_names(parts):
    model = bare_model(TensionPilesModel)
    model.create_material("Sand", pb.SoilType.SAND, 18.0, 20.0, 32.5)
    model.create_material("Clay", pb.SoilType.CLAY, 17.0, 17.5, 20.0, 0.3, pb.MaxConeResistType.MANUAL, 12.0, False,
                          0.3, 0.9, "blue")
    sand, clay = model._materials["Sand"], model._materials["Clay"]
    assert sand.args == (pb.SoilType.SAND, 18.0, 20.0, None)
    assert list(sand.kwargs.items()) == [
        ("phi", 32.5), ("diameter_d50", 0.2), ("max_cone_resist_type", pb.MaxConeResistType.STANDARD),
        ("max_cone_resist", 0.0), ("min_void_ratio", 0.4), ("max_void_ratio", 0.8), ("use_tension", True)]
    assert clay.args == (pb.SoilType.CLAY, 17.0, 17.5, "blue")
    assert list(clay.kwargs.values()) == [20.0, 0.3, pb.MaxConeResistType.MANUAL, 12.0, 0.3, 0.9, False]


@pytest.mark.parametrize("model_class", SIGNATURES)
def test_a_material_is_built_before_its_name_is_tested_and_then_dropped(parts, model_class):
    model = bare_model(model_class)
    model.create_material("Sand", pb.SoilType.SAND, 18.0, 20.0, 32.5)
    for name in ("Sand", "x" * 26):
        with pytest.raises(ModelError):
            model.create_material(name, pb.SoilType.CLAY, 17.0, 17.0, 20.0)
    assert len(parts.made) == 3 and list(model._materials) == ["Sand"]
    assert model._materials["Sand"] is parts.made[0]


# --- profiles ---------------------------------------------------------------------------------------


def test_bearing_create_profile_builds_the_cpt_and_the_profile(parts):
    model = bare_model(BearingPilesModel)
    model.create_material("Sand", pb.SoilType.SAND, 18.0, 20.0, 32.5)
    layers = [parts.layer(1.2, "Sand")]
    rows = [(1.2, 0.5), [0.2, 1.5, 0.01]]
    model.create_profile("P", layers, 10.0, 20.0, rows, -1.0, -12.0, 1.5, 0.5, -3.0, 0.05,
                         cpt_rule=pb.CPTRule.CUR, min_layer_thickness=0.2)
    profile = model._profiles["P"]
    cpt = profile.args[0]
    assert isinstance(cpt, CPT) and cpt.args == ([[1.2, 0.5], [0.2, 1.5, 0.01]], 1.2, pb.CPTRule.CUR, 0.2)
    assert cpt.kwargs == {"imported": False}
    assert all(type(r) is list for r in cpt.args[0]) and cpt.args[0][1] is not rows[1]
    assert profile.args == (cpt, layers, 10.0, 20.0, -1.0) and profile.args[1] is layers
    assert list(profile.kwargs.items()) == [
        ("pile_tip_level", -12.0), ("overconsolidation_ratio", 1.5), ("top_positive_skin_friction", 0.5),
        ("bottom_negative_skin_friction", -3.0), ("expected_ground_level_settlement", 0.05)]


def test_tension_create_profile_builds_the_cpt_and_the_profile(parts):
    model = bare_model(TensionPilesModel)
    model.create_profile("P", [], 10.0, 20.0, ((0.4, 2.0),), -1.0, -12.0, -0.5)
    profile = model._profiles["P"]
    cpt = profile.args[0]
    assert cpt.args == ([[0.4, 2.0]], 0.4, pb.CPTRule.NEN, 0.1) and cpt.kwargs == {"imported": False}
    assert profile.args[1:] == ([], 10.0, 20.0, -1.0)
    assert list(profile.kwargs.items()) == [("pile_tip_level", -12.0), ("top_tension_zone", -0.5)]


@pytest.mark.parametrize("measurements", [[], [()]])
def test_create_profile_without_a_first_value_builds_nothing(parts, measurements):
    model = bare_model(TensionPilesModel)
    with pytest.raises(IndexError):
        model.create_profile("P", [], 0.0, 0.0, measurements, -1.0, -12.0, -0.5)
    assert parts.made == [] and model._profiles == {}


def test_a_profile_refused_by_the_model_is_dropped(parts):
    model = bare_model(BearingPilesModel)
    with pytest.raises(ModelError, match=r"^Material with name 'Clay' does not exist \(layer 1\)\.$"):
        model.create_profile("P", [parts.layer(0.0, "Clay")], 0.0, 0.0, [(0.0, 1.0)], -1.0, -12.0, 1.0, 0.0, 0.0, 0.1)
    assert [type(p) for p in parts.made] == [CPT, Profile] and model._profiles == {}


def test_a_part_refusing_its_values_registers_nothing(parts, monkeypatch):
    def refuse(*args, **kwargs):
        raise ModelError("Maximum number of rows in measurement data is 5000 (5001)")

    monkeypatch.setattr(pb, "_CPT", refuse)
    model = bare_model(TensionPilesModel)
    with pytest.raises(ModelError, match="5001"):
        model.create_profile("P", [], 0.0, 0.0, [(0.0, 1.0)] * 5001, -1.0, -12.0, -0.5)
    assert parts.made == [] and model._profiles == {}


class Imports:
    """Records the calls of `_cpt_from_gef_data` and answers with the GEF name and a CPT."""

    def __init__(self, name="CPT-9"):
        self.calls = []
        self.name = name

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.name, CPT("rows")


@pytest.mark.parametrize("name, registered", [(None, "CPT-9"), ("", "CPT-9"), ("Mine", "Mine")])
def test_bearing_import_profile(parts, monkeypatch, name, registered):
    imports = Imports()
    model = bare_model(BearingPilesModel)
    monkeypatch.setattr(model, "_cpt_from_gef_data", imports)
    model.import_profile("gef", [], 1.0, 2.0, -1.0, -12.0, 1.5, 0.5, -3.0, 0.05, name, 0.0,
                         min_layer_thickness=0.3)
    assert imports.calls == [(("gef", 0.0), {"cpt_rule": pb.CPTRule.NEN, "min_layer_thickness": 0.3})]
    profile = model._profiles[registered]
    assert profile.args == (parts.made[0], [], 1.0, 2.0, -1.0)
    assert list(profile.kwargs) == ["pile_tip_level", "overconsolidation_ratio", "top_positive_skin_friction",
                                    "bottom_negative_skin_friction", "expected_ground_level_settlement"]


def test_tension_import_profile(parts, monkeypatch):
    imports = Imports()
    model = bare_model(TensionPilesModel)
    monkeypatch.setattr(model, "_cpt_from_gef_data", imports)
    model.import_profile("gef", [], 1.0, 2.0, -1.0, -12.0, -0.5, cpt_rule=pb.CPTRule.QC_ONLY)
    assert imports.calls == [(("gef", None), {"cpt_rule": pb.CPTRule.QC_ONLY, "min_layer_thickness": 0.1})]
    assert list(model._profiles["CPT-9"].kwargs.items()) == [("pile_tip_level", -12.0), ("top_tension_zone", -0.5)]


def test_import_profile_builds_the_profile_before_it_picks_its_name(parts, monkeypatch):
    order = []

    class Name(str):
        def __bool__(self):
            order.append("name tested")
            return True

    class TracedProfile(Profile):
        def __init__(self, *args, **kwargs):
            order.append("profile built")
            super().__init__(*args, **kwargs)

    monkeypatch.setattr(pb, "_Profile", TracedProfile)
    for model_class, values in ((BearingPilesModel, (1.5, 0.5, -3.0, 0.05)), (TensionPilesModel, (-0.5,))):
        order.clear()
        model = bare_model(model_class)
        monkeypatch.setattr(model, "_cpt_from_gef_data", Imports())
        model.import_profile("gef", [], 1.0, 2.0, -1.0, -12.0, *values, Name("Mine"))
        assert order == ["profile built", "name tested"] and list(model._profiles) == ["Mine"]


def test_import_profile_needs_exactly_a_name_and_a_cpt(parts, monkeypatch):
    model = bare_model(TensionPilesModel)
    monkeypatch.setattr(model, "_cpt_from_gef_data", lambda *a, **k: ("only",))
    with pytest.raises(ValueError, match="not enough values to unpack"):
        model.import_profile("gef", [], 1.0, 2.0, -1.0, -12.0, -0.5)
    assert parts.made == [] and model._profiles == {}


# --- pile types -------------------------------------------------------------------------------------


def test_bearing_pile_type_configuration_gets_seventeen_values_in_order(parts):
    model = bare_model(BearingPilesModel)
    values = [pb.PileType.BORED_DRILLING, pb.PileSlipLayer.BITUMEN, pb.PileType.USER_DEFINED,
              pb.PileTypeClayLoamPeat.USER_DEFINED, pb.PileType.STEEL, pb.PileLoadSettlementCurve.TWO,
              pb.PileMaterial.CONCRETE, 1.0, 2.0, 3.0, 4.0e7, 5.0]
    model.create_pile_type("T", "shape", *values, use_pre_2016=True, as_prefab=True, qciii_reduction=0.6,
                           overrule_tip_section_factor=7.0, overrule_tip_shape_factor=8.0)
    pile_type = model._pile_types["T"]
    config = pile_type.args[1]
    assert pile_type.args == ("shape", config) and pile_type.kwargs == {}
    assert config.args == tuple(values) + (True, True, 0.6, 7.0, 8.0) and config.kwargs == {}
    model.create_pile_type("U", "shape", pb.PileType.STEEL, pb.PileSlipLayer.NONE)
    assert model._pile_types["U"].args[1].args == (pb.PileType.STEEL, pb.PileSlipLayer.NONE) + (None,) * 10 + (
        False, False, None, None, None)


def test_tension_pile_type_configuration_gets_six_values_in_order(parts):
    model = bare_model(TensionPilesModel)
    model.create_pile_type("T", "shape", pb.PileType.CLOSED_STEEL, pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD,
                           pb.PileMaterial.STEEL)
    model.create_pile_type("U", "shape", pb.PileType.USER_DEFINED, pb.PileTypeClayLoamPeat.USER_DEFINED,
                           pb.PileMaterial.USER_DEFINED, 1.5, 2.5, 78.5)
    assert model._pile_types["T"].args[1].args == (pb.PileType.CLOSED_STEEL,
                                                   pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD,
                                                   pb.PileMaterial.STEEL, None, None, None)
    assert model._pile_types["U"].args[1].args[3:] == (1.5, 2.5, 78.5)


@pytest.mark.parametrize("second_name", ["T1", "T2"])
def test_verification_mode_allows_one_pile_type(parts, second_name):
    model = bare_model(BearingPilesModel, Options(VERIFICATION))
    model.create_pile_type("T1", "shape", pb.PileType.STEEL, pb.PileSlipLayer.NONE)
    with pytest.raises(ModelError) as error:
        model.create_pile_type(second_name, "shape", pb.PileType.STEEL, pb.PileSlipLayer.NONE)
    assert error.value.args == (
        "Cannot create more than 1 pile type in combination with calculation of type 'Verification'",)
    assert list(model._pile_types) == ["T1"] and len(parts.made) == 4   # the second's parts were built, then dropped


def test_preliminary_design_allows_any_number_of_pile_types_and_the_rule_reads_the_options_now(parts):
    options = Options()
    model = bare_model(BearingPilesModel, options)
    for i in range(10):
        model.create_pile_type(f"T{i}", "shape", pb.PileType.STEEL, pb.PileSlipLayer.NONE)
    with pytest.raises(ModelError, match=r"^Pile type with name 'T0' already exists$"):
        model.create_pile_type("T0", "shape", pb.PileType.STEEL, pb.PileSlipLayer.NONE)
    options._main_calculation_type = VERIFICATION
    with pytest.raises(ModelError, match="Verification"):
        model.create_pile_type("T10", "shape", pb.PileType.STEEL, pb.PileSlipLayer.NONE)
    assert len(model._pile_types) == 10


def test_tension_model_has_no_pile_type_rule(parts):
    model = bare_model(TensionPilesModel, Options(VERIFICATION))
    for i in range(3):
        model.create_pile_type(f"T{i}", "shape", pb.PileType.CLOSED_STEEL,
                               pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD, pb.PileMaterial.STEEL)
    assert "_create_pile_type" not in vars(TensionPilesModel) and len(model._pile_types) == 3


def test_a_pile_type_refused_by_its_parts_is_not_registered(parts, monkeypatch):
    def refuse(shape, config):
        raise ModelError("Shape 'UserPile' is not a valid option for Bearing Piles (EC7-NL) model")

    monkeypatch.setattr(pb, "_PileType", refuse)
    model = bare_model(BearingPilesModel, Options(VERIFICATION))
    with pytest.raises(ModelError, match="UserPile"):
        model.create_pile_type("T", "shape", pb.PileType.STEEL, pb.PileSlipLayer.NONE)
    assert model._pile_types == {}


# --- piles ------------------------------------------------------------------------------------------


def test_bearing_create_pile(parts):
    model = bare_model(BearingPilesModel)
    model.create_pile("P1", 1.0, 2.0, 0.5, 10.0, 500.0, 400.0)
    pile = model._piles["P1"]
    assert pile.args == (1.0, 2.0) and list(pile.kwargs.items()) == [
        ("pile_head_level", 0.5), ("surcharge", 10.0), ("limit_state_str_geo", 500.0),
        ("serviceability_limit_state", 400.0)]


def test_tension_create_pile(parts):
    model = bare_model(TensionPilesModel)
    model.create_pile("P1", 1.0, 2.0, 0.5)
    model.create_pile("P2", 1.0, 2.0, 0.5, (200.0, -50.0))
    assert model._piles["P1"].args == (1.0, 2.0)
    assert list(model._piles["P1"].kwargs.items()) == [("pile_head_level", 0.5), ("load_max_min", None)]
    assert model._piles["P2"].kwargs["load_max_min"] == (200.0, -50.0)


def test_a_refused_pile_is_dropped(parts):
    model = bare_model(BearingPilesModel)
    with pytest.raises(ModelError, match="max. 10 characters"):
        model.create_pile("P" * 11, 1.0, 2.0, 0.5, 10.0, 500.0, 400.0)
    assert len(parts.made) == 1 and model._piles == {}


@pytest.mark.parametrize("model_class", SIGNATURES)
def test_public_members_are_the_five_that_make_parts(model_class):
    public = {n for n in vars(model_class) if not n.startswith("_")}
    assert public == {"create_material", "create_profile", "import_profile", "create_pile_type", "create_pile"}
