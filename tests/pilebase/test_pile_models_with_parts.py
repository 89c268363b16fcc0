"""The two pile models with their real parts: the default materials as materials, materials, profiles made from
measurement rows and from GEF data, and the parts' own refusals passing through the models unchanged."""

import enum

import pytest

from zelvan.core import Color
from zelvan.errors import ModelError
from zelvan.external import pilebase as pb
from zelvan.external.pilebase import (BearingPilesModel, MaxConeResistType, ProfileLayer, SoilType,
                                      TensionPilesModel)
from zelvan.geo import GEFData

from pile_support import Options

SEQUENCE = pb.ConstructionSequence.CPT_EXCAVATION_INSTALL


def model_of(model_class, **kwargs):
    return model_class(SEQUENCE, Options(), 0.0, **kwargs)


@pytest.mark.parametrize("model_class, gam_dry", [(BearingPilesModel, 18.0), (TensionPilesModel, 17.0)])
def test_default_materials_are_materials(model_class, gam_dry):
    model = model_of(model_class)
    materials = model.materials
    assert len(materials) == 56 and list(materials)[0] == "BClay, clean, moderate"
    assert materials["BClay, clean, moderate"]["gam_dry"] == gam_dry
    undetermined = model._materials["Undetermined"]
    assert isinstance(undetermined, pb._Material)
    assert materials["Undetermined"] == {
        "color": 16777215, "soil_type": 2, "gam_dry": 0.01, "gam_wet": 0.02, "e0": 0.0, "diameter_d50": 0.2,
        "min_void_ratio": 0.4, "max_void_ratio": 0.8, "cohesion": 0.0, "phi": 0.0, "cu": 0.0,
        "max_cone_resist_type": 0, "max_cone_resist": 0.0, "use_tension": True, "ca": 1.0, "cc": 1.0}
    assert undetermined.color == Color.from_deltares(16777215)


def test_materials_with_the_required_values_only():
    bearing, tension = model_of(BearingPilesModel), model_of(TensionPilesModel)
    bearing.create_material("Zand", SoilType.SAND, 18.0, 20.0, 32.5)
    tension.create_material("Zand", SoilType.SAND, 18.0, 20.0, 32.5, apply_tension=False)
    tension.create_material("Klei", SoilType.CLAY, 17.0, 17.0, 20.0, max_cone_resist_type=MaxConeResistType.MANUAL,
                            max_cone_resist=12.0, color=Color(1, 2, 3))
    zand = bearing.materials["Zand"]
    assert (zand["diameter_d50"], zand["phi"], zand["e0"], zand["cohesion"], zand["cu"], zand["ca"], zand["cc"],
            zand["use_tension"], zand["color"]) == (0.2, 32.5, 0.001001, 0.0, 0.0, 1.0, 1.0, True, 16777215)
    zand = tension.materials["Zand"]
    assert (zand["use_tension"], zand["max_cone_resist_type"], zand["max_cone_resist"], zand["min_void_ratio"],
            zand["max_void_ratio"], zand["phi"]) == (False, 0, 0.0, 0.4, 0.8, 32.5)
    klei = tension._materials["Klei"]
    assert klei._max_cone_resist_type is MaxConeResistType.MANUAL and klei.color == Color(1, 2, 3)
    assert list(tension.materials)[-2:] == ["Zand", "Klei"]


def test_a_profile_from_measurement_rows():
    model = model_of(TensionPilesModel)
    model.create_profile("CPT 1", [ProfileLayer(1.2, "Sand, clean, loose"), ProfileLayer(-3.0, "Undetermined")],
                         10.0, 20.0, [(1.2, 0.5), (0.2, 1.5)], -1.0, -12.0, -0.5)
    profile = model._profiles["CPT 1"]
    cpt = profile._cpt
    assert (cpt._ground_level, cpt._measurements, cpt._imported) == (1.2, [[1.2, 0.5], [0.2, 1.5]], False)
    assert (profile._top_tension_zone, profile._overconsolidation_ratio, profile._top_positive_skin_friction,
            profile._bottom_negative_skin_friction, profile._expected_ground_level_settlement) == (
                -0.5, None, None, None, None)
    [record] = model.profiles
    assert record["name"] == "CPT 1" and record["cpt"]["ground_level"] == 1.2
    assert (record["overconsolidation_ratio"], record["top_positive_skin_friction"],
            record["bottom_negative_skin_friction"], record["expected_ground_level_settlement"],
            record["top_tension_zone"]) == (1.0, 0.0, 0.0, 0.11, -0.5)


def test_a_profile_from_gef_data():
    model = model_of(BearingPilesModel)
    gef = GEFData({"name": "CPT-000012", "elevation": [-100, -200], "qc": [1.5, 2.5], "fs": [0.01, 0.02],
                   "ground_level_wrt_reference": 0.0, "gef_file_date": "2021-01-15", "x_y_coordinates": [155.0, 463.0]})
    model.import_profile(gef, [ProfileLayer(0.0, "Clay, clean, weak")], 155.0, 463.0, -1.0, -12.0, 1.0, 0.5, -2.0, 0.1,
                         manual_ground_level=0)
    record = model.profiles[0]
    assert record["name"] == "CPT-000012" and record["overconsolidation_ratio"] == 1.0
    cpt = record["cpt"]
    assert (cpt["ground_level"], cpt["measurements"], cpt["imported"], cpt["file_date"], cpt["x"], cpt["y"]) == (
        0, [[-0.1, 1.5, 0.01], [-0.2, 2.5, 0.02]], True, "2021-01-15", 155.0, 463.0)


def test_the_parts_own_refusals_pass_through_and_nothing_is_registered():
    model = model_of(TensionPilesModel)
    with pytest.raises(ModelError, match=r"^Maximum number of rows in measurement data is 5000 \(5001\)$"):
        model.create_profile("P", [], 0.0, 0.0, [(0.0, 1.0)] * 5001, -1.0, -12.0, -0.5)
    with pytest.raises(ModelError, match=r"^Maximum number of layers in profile is 100 \(101\)$"):
        model.create_profile("P", [ProfileLayer(-i, "Undetermined") for i in range(101)], 0.0, 0.0, [(0.0, 1.0)],
                             -1.0, -12.0, -0.5)
    gef = GEFData({"name": "G", "elevation": [-1] * 5001, "qc": [1.0] * 5001, "ground_level_wrt_reference": 0})
    with pytest.raises(ModelError, match=r"\(5001\)$"):
        model.import_profile(gef, [], 0.0, 0.0, -1.0, -12.0, -0.5)
    assert model.profiles == []
    model.create_profile("P", [ProfileLayer(-i, "Undetermined") for i in range(100)], 0.0, 0.0, [(0.0, 1.0)] * 5000,
                         -1.0, -12.0, -0.5)
    assert len(model.profiles[0]["layers"]) == 100


# --- complete models, and their input files through the local template service ------------------------

def bearing_options(calculation_type=pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, **kwargs):
    return pb.BearingPilesCalculationOptions(calculation_type, True, **kwargs)


def complete_bearing(options=None):
    model = BearingPilesModel(SEQUENCE, options or bearing_options(), 0.0)
    model.create_material("Zand, é", SoilType.SAND, 18.0, 20.0, 32.5)
    model.create_profile("CPT 1", [ProfileLayer(0.5, "Zand, é")], 0.0, 0.0, [(0.5, 1.0), (-0.5, 8.0)], -1.0, -10.0,
                         1.0, 0.0, -2.0, 0.1)
    model.create_pile_type("Round", pb.RoundPile(0.4), pb.PileType.BORED_DRILLING, pb.PileSlipLayer.NONE)
    model.create_pile("P1", 0.0, 0.0, 0.5, 0.0, 500.0, 400.0)
    return model


def complete_tension():
    options = pb.TensionPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)
    model = TensionPilesModel(SEQUENCE, options, -1.0, 2.5)
    model.create_profile("CPT 1", [ProfileLayer(0.5, "Sand, clean, loose")], 0.0, 0.0, [(0.5, 1.0)], -1.0, -10.0,
                         -2.0)
    model.create_pile_type("Pipe", pb.HollowPile(0.3, 0.012), pb.PileType.CLOSED_STEEL,
                           pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD, pb.PileMaterial.STEEL)
    model.create_pile("T1", 0.0, 0.0, -0.5)
    return model


def test_documents_of_complete_models():
    bearing, tension = complete_bearing()._serialize(), complete_tension()._serialize()
    assert list(bearing)[:2] == ["model_type", "construction_sequence"] and bearing["model_type"] == 0
    assert tension["model_type"] == 1
    assert bearing["piles"][0]["load_max_min"] is None
    assert tension["piles"] == [{"name": "T1", "x": 0.0, "y": 0.0, "pile_head_level": -0.5, "surcharge": 0.0,
                                 "limit_state_str_geo": 0.0, "serviceability_limit_state": 0.0, "load_max_min": None}]
    assert bearing["pile_types"][0]["config"]["pile_type"] == (12, "Bored pile (drilling mud, uncased borehole)")
    assert tension["pile_types"][0]["config"]["type_clay_loam_peat"] == (0, "According to standard")
    assert (tension["cone_resistance_reduction_type"], tension["reduction_cone_resistance"]) == (1, 2.5)


@pytest.mark.parametrize("calculation_type", [pb.CalculationType.DESIGN_CALCULATION,
                                              pb.CalculationType.COMPLETE_CALCULATION])
def test_verification_with_real_options_and_the_order_of_the_checks(calculation_type):
    options = bearing_options(calculation_type, trajectory_begin_end_interval=(-5.0, -15.0, 0.5), cpt_test_level=-5.0)
    model = complete_bearing(options)
    # the configuration's own test comes first, then the shape test, then the one-pile-type rule
    with pytest.raises(ModelError, match="'factor_pile_class' must be set"):
        model.create_pile_type("Round", pb.RoundPile(0.4), pb.PileType.BORED_DRILLING, pb.PileSlipLayer.NONE,
                               type_p=pb.PileType.USER_DEFINED)
    with pytest.raises(ModelError, match="Shape 'UserPile' is not a valid option"):
        model.create_pile_type("Round", pb.UserPile(1.2, 0.1), pb.PileType.STEEL, pb.PileSlipLayer.NONE)
    with pytest.raises(ModelError, match="^Cannot create more than 1 pile type"):
        model.create_pile_type("Round", pb.RoundPile(0.4), pb.PileType.BORED_DRILLING, pb.PileSlipLayer.NONE)
    assert [t["name"] for t in model.pile_types] == ["Round"]


def test_input_files_through_the_template_service(job_service):
    for model in (complete_bearing(), complete_tension()):
        first, second = model.generate_input_file(), model.generate_input_file()
        assert first.getvalue() == second.getvalue() and first.getvalue().startswith(b"ZELVAN PILE FOUNDATION")
    documents = [data for data in job_service.temporary_files.values() if data.startswith(b'{"model_type": 0')]
    assert documents and b'"Zand, \\u00e9"' in documents[0] and documents[0].isascii()
    assert b'"pile_type": [12, "Bored pile (drilling mud, uncased borehole)"]' in documents[0]


# --- public argument names reaching the real parts -----------------------------------------------------

def same_part(made, expected):
    """Two parts of one class holding the same values, attribute by attribute, in the same order (parts held by
    a part compared alike)."""
    assert type(made) is type(expected)
    assert list(vars(made)) == list(vars(expected))
    for name, value in vars(expected).items():
        if type(value).__module__ == pb.__name__ and not isinstance(value, enum.Enum):
            same_part(vars(made)[name], value)
        else:
            assert vars(made)[name] == value, name


BEARING_CONFIG = dict(
    type_sand_gravel=pb.PileType.USER_DEFINED, type_clay_loam_peat=pb.PileTypeClayLoamPeat.USER_DEFINED,
    type_p=pb.PileType.USER_DEFINED, load_settlement_curve=pb.PileLoadSettlementCurve.TWO,
    material=pb.PileMaterial.USER_DEFINED, factor_sand_gravel=1.25, factor_clay_loam_peat=2.5, factor_pile_class=3.75,
    slip_layer_adhesion=5.5, use_pre_2016=True, as_prefab=True, qciii_reduction=0.75, overrule_tip_section_factor=6.5,
    overrule_tip_shape_factor=7.5)
PROFILE_LEVELS = dict(pile_tip_level=-12.0, overconsolidation_ratio=1.5, top_positive_skin_friction=0.5,
                      bottom_negative_skin_friction=-3.0, expected_ground_level_settlement=0.05)


def cpt(rows):
    return pb._CPT([list(r) for r in rows], rows[0][0], pb.CPTRule.CUR, 0.2, imported=False)


@pytest.mark.parametrize("model_class, method, public, collection, expected", [
    (BearingPilesModel, "create_material",
     dict(soil_type=SoilType.SAND, gamma_unsat=18.5, gamma_sat=20.5, friction_angle=31.5, diameter_d50=0.3,
          color=Color(1, 2, 3)),
     "_materials", lambda: pb._Material(SoilType.SAND, 18.5, 20.5, Color(1, 2, 3), phi=31.5, diameter_d50=0.3)),
    (TensionPilesModel, "create_material",
     dict(soil_type=SoilType.CLAY, gamma_unsat=17.5, gamma_sat=18.5, friction_angle=21.5, diameter_d50=0.3,
          max_cone_resist_type=MaxConeResistType.MANUAL, max_cone_resist=12.0, apply_tension=False,
          min_void_ratio=0.35, max_void_ratio=0.85, color=Color(4, 5, 6)),
     "_materials", lambda: pb._Material(SoilType.CLAY, 17.5, 18.5, Color(4, 5, 6), phi=21.5, diameter_d50=0.3,
                                        max_cone_resist_type=MaxConeResistType.MANUAL, max_cone_resist=12.0,
                                        min_void_ratio=0.35, max_void_ratio=0.85, use_tension=False)),
    (BearingPilesModel, "create_profile",
     dict(layers=[], x=1.0, y=2.0, measurements=[(0.5, 1.0), (-0.5, 2.0)], phreatic_level=-1.0, **PROFILE_LEVELS,
          cpt_rule=pb.CPTRule.CUR, min_layer_thickness=0.2),
     "_profiles", lambda: pb._Profile(cpt([(0.5, 1.0), (-0.5, 2.0)]), [], 1.0, 2.0, -1.0, **PROFILE_LEVELS)),
    (TensionPilesModel, "create_profile",
     dict(layers=[], x=1.0, y=2.0, measurements=[(0.5, 1.0)], phreatic_level=-1.0, pile_tip_level=-12.0,
          top_tension_zone=-0.5, cpt_rule=pb.CPTRule.CUR, min_layer_thickness=0.2),
     "_profiles", lambda: pb._Profile(cpt([(0.5, 1.0)]), [], 1.0, 2.0, -1.0, pile_tip_level=-12.0,
                                      top_tension_zone=-0.5)),
    (BearingPilesModel, "create_pile_type",
     dict(shape=pb.RoundPile(0.4), pile_type=pb.PileType.DRIVEN_TUBE_BACK_DRIVING,
          slip_layer=pb.PileSlipLayer.USER_DEFINED, e_modulus=4.5e7, **BEARING_CONFIG),
     "_pile_types", lambda: pb._PileType(pb.RoundPile(0.4), pb._BearingPileTypeConfig(
         pb.PileType.DRIVEN_TUBE_BACK_DRIVING, pb.PileSlipLayer.USER_DEFINED, e_modulus_material=4.5e7,
         **BEARING_CONFIG))),
    (TensionPilesModel, "create_pile_type",
     dict(shape=pb.HollowPile(0.3, 0.012), type_sand_gravel=pb.PileType.USER_DEFINED_VIBRATING,
          type_clay_loam_peat=pb.PileTypeClayLoamPeat.USER_DEFINED, material=pb.PileMaterial.USER_DEFINED,
          factor_sand_gravel=1.5, factor_clay_loam_peat=2.5, unit_weight_material=78.5),
     "_pile_types", lambda: pb._PileType(pb.HollowPile(0.3, 0.012), pb._TensionPileTypeConfig(
         pb.PileType.USER_DEFINED_VIBRATING, pb.PileTypeClayLoamPeat.USER_DEFINED, pb.PileMaterial.USER_DEFINED,
         factor_sand_gravel=1.5, factor_clay_loam_peat=2.5, unit_weight_material=78.5))),
    (BearingPilesModel, "create_pile",
     dict(x=1.0, y=2.0, pile_head_level=0.5, surcharge=10.0, limit_state_str_geo=500.0,
          serviceability_limit_state=400.0),
     "_piles", lambda: pb._Pile(1.0, 2.0, pile_head_level=0.5, surcharge=10.0, limit_state_str_geo=500.0,
                                serviceability_limit_state=400.0)),
    (TensionPilesModel, "create_pile", dict(x=1.0, y=2.0, pile_head_level=0.5, load_max_min=(200.0, -50.0)),
     "_piles", lambda: pb._Pile(1.0, 2.0, pile_head_level=0.5, load_max_min=(200.0, -50.0))),
], ids=lambda v: v.__name__ if isinstance(v, type) else v if isinstance(v, str) else "")
def test_public_names_reach_the_real_parts_by_their_own_names(model_class, method, public, collection, expected):
    model = model_of(model_class, create_default_materials=False)
    getattr(model, method)("N", **public)
    same_part(getattr(model, collection)["N"], expected())
