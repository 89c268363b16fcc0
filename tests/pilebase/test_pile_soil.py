"""The soil parts of a pile model: materials, CPTs, profile layers and profiles (their checks and records)."""

import datetime
import inspect
import json

import pytest

import zelvan.external.pilebase as pb
from zelvan.core import Color
from zelvan.errors import ModelError
from support.helpers import error_text

# --- signatures -----------------------------------------------------------------------------------

SIGNATURES = [
    (pb._Material, "(soil_type: 'SoilType', gam_dry: 'float', gam_wet: 'float', color: 'Color' = None, *, "
                   "e0: 'float' = 0.001001, diameter_d50: 'float' = 0.2, min_void_ratio: 'float' = 0.4, "
                   "max_void_ratio: 'float' = 0.8, cohesion: 'float' = 0.0, phi: 'float' = 20.0, cu: 'float' = 0.0, "
                   "max_cone_resist_type: 'MaxConeResistType' = <MaxConeResistType.STANDARD: 0>, "
                   "max_cone_resist: 'float' = 0.0, use_tension: 'bool' = True, ca: 'float' = 1.0, cc: 'float' = 1.0)"),
    (pb._CPT, "(measurements: 'List[List[float]]', ground_level: 'float', rule: 'CPTRule' = <CPTRule.NEN: 0>, "
              "min_layer_thickness: 'float' = 0.1, *, imported: 'bool', project_name: 'str' = 'Unknown', "
              "project_id: 'str' = '', client_name: 'str' = 'Unknown', file_date: 'datetime' = None, "
              "gef_version: 'str' = 'Unknown', x: 'float' = 987000000.0, y: 'float' = 987000000.0, "
              "excavation_depth: 'float' = 0.0)"),
    (pb.ProfileLayer, "(top_level: 'float', material: 'str', ad_pore_pressure_at_top: 'float' = 0.0, "
                      "ad_pore_pressure_at_bottom: 'float' = 0.0, ocr: 'float' = 1.0)"),
    (pb._Profile, "(cpt: '_CPT', layers: 'List[ProfileLayer]', x: 'float', y: 'float', phreatic_level: 'float', *, "
                  "pile_tip_level: 'float' = None, overconsolidation_ratio: 'float' = None, "
                  "top_positive_skin_friction: 'float' = None, bottom_negative_skin_friction: 'float' = None, "
                  "expected_ground_level_settlement: 'float' = None, top_tension_zone: 'float' = None)"),
]


@pytest.mark.parametrize("cls, signature", SIGNATURES, ids=lambda v: getattr(v, "__name__", ""))
def test_constructor_signatures(cls, signature):
    assert str(inspect.signature(cls)) == signature


def test_enumeration_defaults_are_the_members_themselves():
    assert pb._Material.__init__.__kwdefaults__["max_cone_resist_type"] is pb.MaxConeResistType.STANDARD
    assert pb._CPT.__init__.__defaults__ == (pb.CPTRule.NEN, 0.1)


def test_members_writers_and_properties():
    assert str(inspect.signature(pb._Material.serialize)) == "(self) -> 'Dict[str, Any]'"
    assert str(inspect.signature(pb._CPT.serialize)) == "(self) -> 'Dict[str, Any]'"
    assert str(inspect.signature(pb.ProfileLayer._serialize)) == "(self) -> 'Dict[str, Any]'"
    assert str(inspect.signature(pb._Profile.serialize)) == "(self, name: 'str') -> 'Dict[str, Any]'"
    assert not hasattr(pb.ProfileLayer, "serialize")
    for cls, name, returns in [(pb._Material, "color", "Color"), (pb.ProfileLayer, "material", "str"),
                               (pb._Profile, "layers", "List[ProfileLayer]")]:
        prop = vars(cls)[name]
        assert isinstance(prop, property) and prop.fset is None
        assert prop.fget.__annotations__ == {"return": returns}
    for cls in (pb._Material, pb._CPT, pb.ProfileLayer, pb._Profile):
        assert cls.__doc__ is None and cls.__bases__ == (object,)


def test_a_missing_keyword_only_argument_fails_as_for_a_def():
    assert error_text(pb._CPT, [], 0.0) == (
        TypeError, "_CPT.__init__() missing 1 required keyword-only argument: 'imported'")


# --- materials ------------------------------------------------------------------------------------

def test_material_record_with_every_default():
    material = pb._Material(pb.SoilType.CLAY, 17.0, 19.0)
    record = material.serialize()
    assert list(record.items()) == [
        ("color", Color.white().deltares), ("soil_type", 3), ("gam_dry", 17.0), ("gam_wet", 19.0), ("e0", 0.001001),
        ("diameter_d50", 0.2), ("min_void_ratio", 0.4), ("max_void_ratio", 0.8), ("cohesion", 0.0), ("phi", 20.0),
        ("cu", 0.0), ("max_cone_resist_type", 0), ("max_cone_resist", 0.0), ("use_tension", True), ("ca", 1.0),
        ("cc", 1.0)]
    assert all(type(record[key]) is float for key in ("cohesion", "cu", "max_cone_resist", "ca", "cc"))
    assert json.loads(json.dumps(record)) == record


def test_material_keeps_what_it_is_given():
    color = Color(10, 20, 30)
    material = pb._Material(pb.SoilType.SAND, 18, 20.5, color, e0=0.5, diameter_d50=0.3, min_void_ratio=0.1,
                            max_void_ratio=0.9, cohesion=2, phi=32.5, cu=4.0,
                            max_cone_resist_type=pb.MaxConeResistType.MANUAL, max_cone_resist=12.0,
                            use_tension=False, ca=0.5, cc=0.7)
    assert material.color is color and material._color is color
    assert material._soil_type is pb.SoilType.SAND and material._gam_dry == 18 and type(material._gam_dry) is int
    assert list(material.serialize().values()) == [
        color.deltares, 1, 18, 20.5, 0.5, 0.3, 0.1, 0.9, 2, 32.5, 4.0, 1, 12.0, False, 0.5, 0.7]
    assert list(vars(material)) == [
        "_gam_dry", "_gam_wet", "_color", "_soil_type", "_e0", "_diameter_d50", "_min_void_ratio", "_max_void_ratio",
        "_cohesion", "_phi", "_cu", "_max_cone_resist_type", "_max_cone_resist", "_use_tension", "_ca", "_cc"]


@pytest.mark.parametrize("falsy", [None, 0, ""])
def test_material_colour_that_tests_false_is_white(falsy):
    material = pb._Material(pb.SoilType.PEAT, 10.0, 11.0, falsy)
    assert isinstance(material.color, Color) and material.serialize()["color"] == Color.white().deltares


def test_material_record_reads_the_colour_through_its_property():
    class Painted(pb._Material):
        @property
        def color(self):
            return Color.from_deltares(255)

    assert Painted(pb.SoilType.LOAM, 1.0, 2.0).serialize()["color"] == 255


def test_material_checks_nothing_until_it_is_written():
    material = pb._Material("clay", "heavy", None)
    with pytest.raises(AttributeError, match="value"):
        material.serialize()


# --- CPTs -----------------------------------------------------------------------------------------

@pytest.mark.parametrize("rows", [0, 1, 5000])
def test_cpt_accepts_up_to_5000_rows(rows):
    measurements = [[-float(i), 1.0] for i in range(rows)]
    cpt = pb._CPT(measurements, 0.5, imported=False)
    assert cpt.serialize()["measurements"] is measurements


@pytest.mark.parametrize("rows", [5001, 7000])
def test_cpt_refuses_more_than_5000_rows(rows):
    assert error_text(pb._CPT, [[0.0, 1.0]] * rows, 0.5, imported=True) == (
        ModelError, f"Maximum number of rows in measurement data is 5000 ({rows})")


def test_cpt_counts_with_len():
    class Rows:
        def __len__(self):
            return 5001

    assert error_text(pb._CPT, Rows(), 0.5, imported=True)[1].endswith("(5001)")
    assert error_text(pb._CPT, 12, 0.5, imported=True) == (TypeError, "object of type 'int' has no len()")


def test_cpt_record_with_every_default():
    cpt = pb._CPT([[0.0, 1.2]], -0.5, imported=False)
    assert list(cpt.serialize().items()) == [
        ("measurements", [[0.0, 1.2]]), ("ground_level", -0.5), ("rule", 0), ("min_layer_thickness", 0.1),
        ("imported", False), ("project_name", "Unknown"), ("project_id", ""), ("client_name", "Unknown"),
        ("file_date", "1900-01-01"), ("gef_version", "Unknown"), ("x", 987000000.0), ("y", 987000000.0),
        ("excavation_depth", 0.0)]
    assert cpt._file_date == datetime.datetime(1900, 1, 1)


def test_cpt_record_with_every_value_given():
    date = datetime.datetime(2021, 3, 4, 15, 16, 17)
    cpt = pb._CPT([[1, 2, 3]], 1.5, pb.CPTRule.QC_ONLY, 0.2, imported=True, project_name="P", project_id="42",
                  client_name="C", file_date=date, gef_version="1.1.0", x=155000.0, y=463000, excavation_depth=1.0)
    assert list(cpt.serialize().values()) == [
        [[1, 2, 3]], 1.5, 3, 0.2, True, "P", "42", "C", "2021-03-04", "1.1.0", 155000.0, 463000, 1.0]
    assert cpt._file_date is date and cpt._rule is pb.CPTRule.QC_ONLY


def test_cpt_alias_rule_is_written_as_its_member():
    assert pb._CPT([], 0.0, pb.CPTRule.NEN_STRESS, imported=False).serialize()["rule"] == 0


# --- profile layers and profiles ------------------------------------------------------------------

def test_profile_layer_record():
    layer = pb.ProfileLayer(-2.5, "Clay")
    assert list(layer._serialize().items()) == [
        ("top_level", -2.5), ("material", "Clay"), ("ad_pore_pressure_at_top", 0.0),
        ("ad_pore_pressure_at_bottom", 0.0), ("ocr", 1.0)]
    assert layer.material == "Clay"
    assert list(pb.ProfileLayer(1, "Sand", 2, 3, ocr=4)._serialize().values()) == [1, "Sand", 2, 3, 4]


def _cpt():
    return pb._CPT([[0.0, 1.0]], 0.0, imported=False)


@pytest.mark.parametrize("count", [0, 100])
def test_profile_accepts_up_to_100_layers(count):
    layers = [pb.ProfileLayer(-i, "Sand") for i in range(count)]
    profile = pb._Profile(_cpt(), layers, 1.0, 2.0, -1.0)
    assert profile.layers is layers and len(profile.serialize("P")["layers"]) == count


def test_profile_refuses_more_than_100_layers():
    assert error_text(pb._Profile, _cpt(), [pb.ProfileLayer(0, "Sand")] * 101, 0, 0, 0) == (
        ModelError, "Maximum number of layers in profile is 100 (101)")
    assert error_text(pb._Profile, _cpt(), None, 0, 0, 0) == (TypeError, "object of type 'NoneType' has no len()")


def test_profile_record_replaces_only_what_is_not_set():
    cpt = _cpt()
    layers = [pb.ProfileLayer(0.0, "Sand"), pb.ProfileLayer(-3.0, "Clay", ocr=2.0)]
    record = pb._Profile(cpt, layers, 10.0, 20.0, -1.5).serialize("CPT-1")
    assert list(record.items()) == [
        ("name", "CPT-1"), ("cpt", cpt.serialize()), ("layers", [layer._serialize() for layer in layers]),
        ("x", 10.0), ("y", 20.0), ("phreatic_level", -1.5), ("pile_tip_level", 0.0),
        ("overconsolidation_ratio", 1.0), ("top_positive_skin_friction", 0.0),
        ("bottom_negative_skin_friction", 0.0), ("expected_ground_level_settlement", 0.11),
        ("top_tension_zone", 0.0)]
    assert all(type(value) is float for value in list(record.values())[6:])
    assert record["layers"] is not layers

    given = pb._Profile(cpt, layers, 0, 0, 0, pile_tip_level=0, overconsolidation_ratio=2.5,
                        top_positive_skin_friction=-1.0, bottom_negative_skin_friction=-8.0,
                        expected_ground_level_settlement=0.0, top_tension_zone=-4).serialize("P")
    assert list(given.values())[6:] == [0, 2.5, -1.0, -8.0, 0.0, -4]
    assert type(given["pile_tip_level"]) is int


def test_profile_written_under_two_names_differs_only_in_name():
    profile = pb._Profile(_cpt(), [pb.ProfileLayer(0.0, "Sand")], 1, 2, 3)
    first, second = profile.serialize("A"), profile.serialize("B")
    assert first["name"] == "A" and second["name"] == "B"
    assert {**first, "name": "B"} == second and first["layers"] is not second["layers"]


def test_profile_writes_each_layer_through_its_own_writer():
    class Marked(pb.ProfileLayer):
        def _serialize(self):
            return {**super()._serialize(), "marked": True}

    record = pb._Profile(_cpt(), (Marked(0, "Sand"),), 0, 0, 0).serialize("P")
    assert record["layers"] == [{"top_level": 0, "material": "Sand", "ad_pore_pressure_at_top": 0.0,
                                 "ad_pore_pressure_at_bottom": 0.0, "ocr": 1.0, "marked": True}]
