"""Pile-type configurations, pile types and piles: the rules of each configuration, the check against the shape,
and the records with their (value, text) pairs."""

import inspect
import json

import pytest

import zelvan.external.pilebase as pb
from zelvan.errors import ModelError
from support.helpers import error_text

T = pb.PileType
Clay = pb.PileTypeClayLoamPeat
Material = pb.PileMaterial
Slip = pb.PileSlipLayer
Curve = pb.PileLoadSettlementCurve
Bearing = pb._BearingPileTypeConfig
Tension = pb._TensionPileTypeConfig

THREE = "(<PileType.USER_DEFINED_VIBRATING: 25>, <PileType.USER_DEFINED_LOW_VIBRATING: 26>, <PileType.USER_DEFINED: 27>)"
TWO = "(<PileType.USER_DEFINED_VIBRATING: 25>, <PileType.USER_DEFINED_LOW_VIBRATING: 26>)"
STANDARD_CLAY = "alpha_s clay/loam/peat according to table 7.f, art. 7.6.2.3 NEN 9997-1:2016 (i)"

# --- signatures and declarations ------------------------------------------------------------------

SIGNATURES = [
    (pb._PileTypeConfig.__init__,
     "(self, type_sand_gravel: 'PileType' = None, type_clay_loam_peat: 'PileTypeClayLoamPeat' = None, "
     "material: 'PileMaterial' = None, factor_sand_gravel: 'float' = None, factor_clay_loam_peat: 'float' = None, "
     "material_property: 'float' = None)"),
    (Bearing,
     "(pile_type: 'PileType', slip_layer: 'PileSlipLayer', type_sand_gravel: 'PileType' = None, "
     "type_clay_loam_peat: 'PileTypeClayLoamPeat' = None, type_p: 'PileType' = None, "
     "load_settlement_curve: 'PileLoadSettlementCurve' = None, material: 'PileMaterial' = None, "
     "factor_sand_gravel: 'float' = None, factor_clay_loam_peat: 'float' = None, factor_pile_class: 'float' = None, "
     "e_modulus_material: 'float' = None, slip_layer_adhesion: 'float' = None, use_pre_2016: 'bool' = False, "
     "as_prefab: 'bool' = False, qciii_reduction: 'float' = None, overrule_tip_section_factor: 'float' = None, "
     "overrule_tip_shape_factor: 'float' = None)"),
    (Tension,
     "(type_sand_gravel: 'PileType', type_clay_loam_peat: 'PileTypeClayLoamPeat', material: 'PileMaterial', "
     "factor_sand_gravel: 'float' = None, factor_clay_loam_peat: 'float' = None, "
     "unit_weight_material: 'float' = None)"),
    (pb._PileType, "(shape: '_PileShape', config: '_PileTypeConfig')"),
    (pb._Pile, "(x: 'float', y: 'float', *, pile_head_level: 'float' = 0.0, surcharge: 'float' = 0.0, "
               "limit_state_str_geo: 'float' = 0.0, serviceability_limit_state: 'float' = 0.0, "
               "load_max_min: 'Tuple[float, float]' = None)"),
    (Bearing.validate, "(self, shape: 'Type[_PileShape]') -> 'None'"),
    (Tension.validate, "(self, shape: 'Type[_PileShape]') -> 'None'"),
    (pb._PileTypeConfig.serialize, "(self) -> 'Dict[str, Any]'"),
    (Bearing.serialize, "(self) -> 'Dict[str, Any]'"),
    (pb._PileType.serialize, "(self, name: 'str') -> 'Dict[str, Any]'"),
    (pb._Pile.serialize, "(self, name: 'str') -> 'Dict[str, Any]'"),
]


@pytest.mark.parametrize("obj, signature", SIGNATURES, ids=lambda v: getattr(v, "__qualname__", ""))
def test_signatures(obj, signature):
    assert str(inspect.signature(obj)) == signature


def test_class_members_in_definition_order():
    def own(cls):
        return [name for name in vars(cls) if not name.startswith("__") and name != "_abc_impl"]

    assert own(pb._PileTypeConfig) == ["_VALID_TYPES", "_type_clay_naming", "validate", "serialize"]
    assert "__init__" in vars(pb._PileTypeConfig)
    assert own(Bearing) == ["_type_clay_naming", "validate", "serialize"]
    assert own(Tension) == ["_type_clay_naming", "validate"]
    assert Tension.serialize is pb._PileTypeConfig.serialize
    for cls in (Bearing, Tension):
        naming = vars(cls)["_type_clay_naming"]
        assert isinstance(naming, property) and not getattr(naming.fget, "__isabstractmethod__", False)
        assert naming.fget.__annotations__ == {"return": "Dict[PileTypeClayLoamPeat, str]"}
    assert Bearing.__abstractmethods__ == frozenset() == Tension.__abstractmethods__
    with pytest.raises(TypeError, match="abstract"):
        pb._PileTypeConfig()


# --- construction rules ---------------------------------------------------------------------------

def tension(type_sand_gravel=T.CLOSED_STEEL, clay=Clay.ACCORDING_TO_STANDARD, material=Material.STEEL, **kwargs):
    return Tension(type_sand_gravel, clay, material, **kwargs)


def bearing(pile_type=T.CLOSED_STEEL, slip_layer=Slip.NONE, **kwargs):
    return Bearing(pile_type, slip_layer, **kwargs)


REFUSED = [
    # the rules every configuration runs, in their order
    (tension, dict(type_sand_gravel=T.USER_DEFINED),
     f"'factor_sand_gravel' must be set if 'type_sand_gravel' is one of {THREE}"),
    (bearing, dict(type_sand_gravel=T.USER_DEFINED_VIBRATING),
     f"'factor_sand_gravel' must be set if 'type_sand_gravel' is one of {THREE}"),
    (tension, dict(type_sand_gravel=T.USER_DEFINED_LOW_VIBRATING, factor_sand_gravel=9.01),
     "'factor_sand_gravel' must be between 0 and 9 (currently 9.01)"),
    (tension, dict(type_sand_gravel=T.USER_DEFINED, factor_sand_gravel=-0.01),
     "'factor_sand_gravel' must be between 0 and 9 (currently -0.01)"),
    (tension, dict(type_sand_gravel=T.USER_DEFINED, factor_sand_gravel=float("nan")),
     "'factor_sand_gravel' must be between 0 and 9 (currently nan)"),
    (tension, dict(type_sand_gravel=T.USER_DEFINED, clay=Clay.USER_DEFINED),
     f"'factor_sand_gravel' must be set if 'type_sand_gravel' is one of {THREE}"),
    (tension, dict(clay=Clay.USER_DEFINED),
     "'factor_clay_loam_peat' must be set if 'type_clay_loam_peat' is PileTypeClayLoamPeat.USER_DEFINED"),
    (tension, dict(clay=Clay.USER_DEFINED, factor_clay_loam_peat=9.5),
     "'factor_clay_loam_peat' must be between 0 and 9 (currently 9.5)"),
    (tension, dict(clay=Clay.USER_DEFINED, factor_clay_loam_peat=10, material=Material.USER_DEFINED),
     "'factor_clay_loam_peat' must be between 0 and 9 (currently 10)"),
    (tension, dict(material=Material.USER_DEFINED),
     "'unit_weight_material/e_modulus_material' must be set if 'material' is PileMaterial.USER_DEFINED"),
    (bearing, dict(material=Material.USER_DEFINED),
     "'unit_weight_material/e_modulus_material' must be set if 'material' is PileMaterial.USER_DEFINED"),
    # the bearing rules, after those
    (bearing, dict(type_sand_gravel=T.USER_DEFINED_VIBRATING, factor_sand_gravel=5),
     "'PileType.USER_DEFINED_VIBRATING' is not a valid 'type_sand_gravel' option for Bearing Piles (EC7-NL) model"),
    (bearing, dict(type_sand_gravel=T.USER_DEFINED_LOW_VIBRATING, factor_sand_gravel=0, type_p=T.USER_DEFINED_VIBRATING),
     "'PileType.USER_DEFINED_LOW_VIBRATING' is not a valid 'type_sand_gravel' option for Bearing Piles (EC7-NL) "
     "model"),
    (bearing, dict(type_p=T.USER_DEFINED_LOW_VIBRATING),
     "'PileType.USER_DEFINED_LOW_VIBRATING' is not a valid 'type_p' option for Bearing Piles (EC7-NL) model"),
    (bearing, dict(pile_type=T.USER_DEFINED_LOW_VIBRATING),
     f"'type_sand_gravel' must be set if 'pile_type' is one of {TWO}"),
    (bearing, dict(pile_type=T.USER_DEFINED_VIBRATING, type_sand_gravel=T.STEEL),
     f"'type_clay_loam_peat' must be set if 'pile_type' is one of {TWO}"),
    (bearing, dict(pile_type=T.USER_DEFINED_VIBRATING, type_sand_gravel=T.STEEL, type_clay_loam_peat=Clay.USER_DEFINED,
                   factor_clay_loam_peat=1),
     f"'material' must be set if 'pile_type' is one of {TWO}"),
    (bearing, dict(pile_type=T.USER_DEFINED_VIBRATING, type_sand_gravel=T.STEEL,
                   type_clay_loam_peat=Clay.ACCORDING_TO_STANDARD, material=Material.TIMBER),
     f"'type_p' must be set if 'pile_type' is one of {TWO}"),
    (bearing, dict(pile_type=T.USER_DEFINED_VIBRATING, type_sand_gravel=T.STEEL,
                   type_clay_loam_peat=Clay.ACCORDING_TO_STANDARD, material=Material.TIMBER, type_p=T.STEEL),
     f"'load_settlement_curve' must be set if 'pile_type' is one of {TWO}"),
    (bearing, dict(type_p=T.USER_DEFINED), "'factor_pile_class' must be set if 'type_p' is PileType.USER_DEFINED"),
    (bearing, dict(type_p=T.USER_DEFINED, factor_pile_class=9.01),
     "'factor_pile_class' must be between 0 and 9 (currently 9.01)"),
    (bearing, dict(type_p=T.USER_DEFINED, factor_pile_class=-1, slip_layer=Slip.USER_DEFINED),
     "'factor_pile_class' must be between 0 and 9 (currently -1)"),
    (bearing, dict(slip_layer=Slip.USER_DEFINED),
     "'slip_layer_adhesion' must be set if 'slip_layer' is PileSlipLayer.USER_DEFINED"),
    (bearing, dict(overrule_tip_section_factor=10.5, overrule_tip_shape_factor=-1),
     "'overrule_tip_section_factor' must be between 0 and 10 (currently 10.5)"),
    (bearing, dict(overrule_tip_section_factor=-0.01),
     "'overrule_tip_section_factor' must be between 0 and 10 (currently -0.01)"),
    (bearing, dict(overrule_tip_shape_factor=11),
     "'overrule_tip_shape_factor' must be between 0 and 10 (currently 11)"),
]


@pytest.mark.parametrize("make, kwargs, message", REFUSED)
def test_first_broken_rule_raises_its_message(make, kwargs, message):
    assert error_text(make, **kwargs) == (ModelError, message)


ACCEPTED = [
    (tension, dict(type_sand_gravel=T.USER_DEFINED, factor_sand_gravel=0)),
    (tension, dict(type_sand_gravel=T.USER_DEFINED_VIBRATING, factor_sand_gravel=9)),
    (tension, dict(clay=Clay.USER_DEFINED, factor_clay_loam_peat=9.0, material=Material.USER_DEFINED,
                   unit_weight_material=0)),
    (tension, dict(type_sand_gravel=T.PREFAB_CONCRETE, factor_sand_gravel=100, factor_clay_loam_peat="any")),
    (tension, dict(type_sand_gravel=None, clay=None, material=None, factor_sand_gravel=100)),
    (bearing, dict(type_p=T.USER_DEFINED, factor_pile_class=9, overrule_tip_section_factor=0,
                   overrule_tip_shape_factor=10)),
    (bearing, dict(slip_layer=Slip.USER_DEFINED, slip_layer_adhesion=-50)),
    (bearing, dict(pile_type=T.USER_DEFINED_LOW_VIBRATING, type_sand_gravel=T.STEEL,
                   type_clay_loam_peat=Clay.ACCORDING_TO_STANDARD, material=Material.TIMBER, type_p=T.USER_DEFINED,
                   factor_pile_class=1, load_settlement_curve=Curve.ONE)),
    (bearing, dict(pile_type=None, slip_layer=None, factor_pile_class=100, qciii_reduction="x")),
]


@pytest.mark.parametrize("make, kwargs", ACCEPTED)
def test_values_within_the_rules_are_kept_as_given(make, kwargs):
    config = make(**kwargs)
    for name, value in kwargs.items():
        stored = {"clay": "_type_clay_loam_peat", "unit_weight_material": "_material_property"}.get(name, "_" + name)
        assert getattr(config, stored) is value


def test_values_that_cannot_be_compared_fail_as_python_does():
    with pytest.raises(TypeError) as python:
        0 <= "5" <= 9
    assert error_text(tension, type_sand_gravel=T.USER_DEFINED, factor_sand_gravel="5") == (
        TypeError, str(python.value))
    assert error_text(bearing, overrule_tip_shape_factor=[]) == (
        TypeError, "'<=' not supported between instances of 'int' and 'list'")


def test_attributes_are_stored_in_order():
    assert list(vars(tension())) == ["_type_sand_gravel", "_type_clay_loam_peat", "_material", "_factor_sand_gravel",
                                     "_factor_clay_loam_peat", "_material_property"]
    assert list(vars(bearing(e_modulus_material=2e7)))[6:] == [
        "_pile_type", "_slip_layer", "_slip_layer_adhesion", "_type_p", "_factor_pile_class",
        "_load_settlement_curve", "_use_pre_2016", "_as_prefab", "_qciii_reduction", "_overrule_tip_section_factor",
        "_overrule_tip_shape_factor"]
    assert bearing(e_modulus_material=2e7)._material_property == 2e7


def test_configurations_take_their_values_positionally_as_the_models_pass_them():
    config = Bearing(T.STEEL, Slip.BITUMEN, T.STEEL, Clay.USER_DEFINED, T.STEEL, Curve.THREE, Material.STEEL, 1.0,
                     2.0, 3.0, 2.1e8, 4.0, True, True, 0.5, 1.5, 2.5)
    assert list(config.serialize().values()) == [
        (10, "Steel section"), (3, "Bitumen"), 4.0, (10, "Steel section"), 3.0, 2, True, True, 0.5, 1.5, 2.5,
        (10, "Steel section"), 1.0, (1, "User defined"), 2.0, (1, "Steel"), 2.1e8]


# --- validation against the shape -----------------------------------------------------------------

SHAPES = {
    pb.RectPile: (1, 1), pb.RectEnlPile: (2, 2, 1, 1, 1), pb.SectionPile: (1, 1), pb.UserPile: (1, 1),
    pb.RoundPile: (1,), pb.TaperPile: (1, 0.1), pb.HollowPile: (1, 10), pb.HollowOpenPile: (1, 10),
    pb.LostTipPile: (2, 1), pb.RoundEnlPile: (2, 1, 1), pb.DrivenBasePile: (2, 1, 1), pb.HShapedPile: (1, 1, 10, 10),
}


def listed(members):
    return "[" + ", ".join(repr(member) for member in members) + "]"


@pytest.mark.parametrize("shape_class", list(SHAPES), ids=lambda cls: cls.__name__)
def test_installation_type_is_checked_against_the_exact_shape_class(shape_class):
    shape = shape_class(*SHAPES[shape_class])
    row = pb._PileTypeConfig._VALID_TYPES[shape_class]
    allowed = row + [T.USER_DEFINED_VIBRATING, T.USER_DEFINED_LOW_VIBRATING]
    refused = [member for member in T if member not in allowed]
    assert T.USER_DEFINED in refused

    for member in allowed:
        if shape_class is not pb.UserPile:
            assert pb._PileType(shape, vibrating_ok(bearing, member))._shape is shape
        if shape_class is not pb.SectionPile:
            assert pb._PileType(shape, tension(member, factor_sand_gravel=1))._config._type_sand_gravel is member
    for member in refused:
        if shape_class is not pb.UserPile:
            assert error_text(pb._PileType, shape, bearing(member)) == (ModelError, (
                f"'pile_type' for Bearing Piles (EC7-NL) model must be one of {listed(allowed)} "
                f"(currently: {member})"))
        if shape_class is not pb.SectionPile:
            assert error_text(pb._PileType, shape, tension(member, factor_sand_gravel=1)) == (ModelError, (
                f"'type_sand_gravel' for Tension Piles (EC7-NL) model must be one of {listed(allowed)} "
                f"(currently: {member})"))
    assert pb._PileTypeConfig._VALID_TYPES[shape_class] == row and len(row) < len(allowed)


def vibrating_ok(make, pile_type):
    """A bearing configuration of `pile_type` with whatever a vibrating user-defined type asks for."""
    return make(pile_type, type_sand_gravel=T.STEEL, type_clay_loam_peat=Clay.ACCORDING_TO_STANDARD,
                material=Material.STEEL, type_p=T.STEEL, load_settlement_curve=Curve.ONE)


def test_each_model_refuses_one_shape_whatever_the_type():
    assert error_text(pb._PileType, pb.UserPile(1, 1), bearing(T.STEEL)) == (
        ModelError, "Shape 'UserPile' is not a valid option for Bearing Piles (EC7-NL) model")
    assert error_text(pb._PileType, pb.UserPile(1, 1), bearing(T.MV)) == (
        ModelError, "Shape 'UserPile' is not a valid option for Bearing Piles (EC7-NL) model")
    assert error_text(pb._PileType, pb.SectionPile(1, 1), tension(T.STEEL)) == (
        ModelError, "Shape 'SectionPile' is not a valid option for Tension Piles (EC7-NL) model")


def test_refusal_lists_the_shape_row_and_the_vibrating_types():
    assert error_text(pb._PileType, pb.TaperPile(0.3, 0.01), bearing(T.STEEL)) == (ModelError, (
        "'pile_type' for Bearing Piles (EC7-NL) model must be one of [<PileType.TAPERED_TIMBER: 4>, "
        "<PileType.USER_DEFINED_VIBRATING: 25>, <PileType.USER_DEFINED_LOW_VIBRATING: 26>] "
        "(currently: PileType.STEEL)"))


def test_a_subclass_of_a_shape_has_no_row():
    class Wider(pb.RoundPile):
        pass

    with pytest.raises(KeyError):
        pb._PileType(Wider(1), bearing(T.BORED_DRILLING))
    with pytest.raises(KeyError):
        bearing().validate(object)


def test_pile_type_validates_before_it_stores_and_hands_over_the_class():
    seen = []

    class Recording(Tension):
        def validate(self, shape):
            seen.append(shape)

    shape = pb.RoundPile(0.3)
    pile_type = pb._PileType(shape, Recording(T.STEEL, None, None))
    assert seen == [pb.RoundPile] and pile_type._shape is shape and list(vars(pile_type)) == ["_shape", "_config"]


# --- records --------------------------------------------------------------------------------------

def test_tension_and_bearing_records_of_the_same_choices():
    record = tension().serialize()
    assert list(record.items()) == [
        ("type_sand_gravel", (1, "Closed-ended steel pipe pile")), ("factor_sand_gravel", None),
        ("type_clay_loam_peat", (0, "According to standard")), ("factor_clay_loam_peat", None),
        ("material", (1, "Steel")), ("material_property", None)]
    full = bearing(type_sand_gravel=T.CLOSED_STEEL, type_clay_loam_peat=Clay.ACCORDING_TO_STANDARD,
                   material=Material.STEEL).serialize()
    assert list(full) == [
        "pile_type", "slip_layer", "slip_layer_adhesion", "type_p", "factor_pile_class", "load_settlement_curve",
        "use_pre_2016", "as_prefab", "qciii_reduction", "overrule_tip_section_factor", "overrule_tip_shape_factor",
        "type_sand_gravel", "factor_sand_gravel", "type_clay_loam_peat", "factor_clay_loam_peat", "material",
        "material_property"]
    assert list(full.values())[11:] == [(1, "Closed-ended steel pipe pile"), None, (0, STANDARD_CLAY), None,
                                        (1, "Steel"), None]
    assert list(full.values())[:11] == [(1, "Closed-ended steel pipe pile"), (0, "None"), None, None, None, None,
                                        False, False, None, None, None]


def test_pairs_and_plain_values():
    record = bearing(T.PREFAB_WITH_GROUT, Slip.NONE, type_p=T.USER_DEFINED, factor_pile_class=2,
                     load_settlement_curve=Curve.TWO, material=Material.WOOD,
                     type_clay_loam_peat=Clay.USER_DEFINED, factor_clay_loam_peat=0).serialize()
    assert record["pile_type"] == (8, "Prefabricated screw pile with grout*")
    assert record["slip_layer"] == (0, "None") and record["type_p"] == (27, "User defined")
    assert record["load_settlement_curve"] == 1 and record["material"] == (2, "Timber")
    assert record["type_clay_loam_peat"] == (1, "User defined")
    assert all(type(record[key]) is tuple for key in ("pile_type", "slip_layer", "type_p", "material"))
    assert json.loads(json.dumps(record))["pile_type"] == [8, "Prefabricated screw pile with grout*"]


def test_clay_naming_is_a_new_dict_each_time():
    config = tension()
    assert config._type_clay_naming == {Clay.ACCORDING_TO_STANDARD: "According to standard",
                                        Clay.USER_DEFINED: "User defined"}
    assert config._type_clay_naming is not config._type_clay_naming
    assert bearing()._type_clay_naming[Clay.ACCORDING_TO_STANDARD] == STANDARD_CLAY


def test_record_reads_the_clay_text_through_the_object():
    class Renamed(Tension):
        @property
        def _type_clay_naming(self):
            return {Clay.ACCORDING_TO_STANDARD: "Standard"}

    assert Renamed(T.STEEL, Clay.ACCORDING_TO_STANDARD, None).serialize()["type_clay_loam_peat"] == (0, "Standard")


def test_bearing_record_needs_its_pile_type_and_slip_layer():
    with pytest.raises(AttributeError):
        bearing(pile_type=None).serialize()
    with pytest.raises(AttributeError):
        bearing(slip_layer=None).serialize()


def test_pile_type_record():
    shape = pb.HollowPile(0.5, 10)
    config = tension(T.CLOSED_STEEL)
    record = pb._PileType(shape, config).serialize("PT-1")
    assert list(record.items()) == [("name", "PT-1"), ("shape", shape._serialize()), ("config", config.serialize())]
    shape.wall_thickness = 20
    assert pb._PileType(shape, config).serialize(None)["shape"]["data"][1] == (0.46, "Internal diameter [m)")


def test_pile_record():
    assert list(pb._Pile(1.0, 2.0).serialize("P1").items()) == [
        ("name", "P1"), ("x", 1.0), ("y", 2.0), ("pile_head_level", 0.0), ("surcharge", 0.0),
        ("limit_state_str_geo", 0.0), ("serviceability_limit_state", 0.0), ("load_max_min", None)]
    pile = pb._Pile(x=1, y=2, pile_head_level=-0.5, surcharge=3, limit_state_str_geo=100.0,
                    serviceability_limit_state=80.0, load_max_min=(120.0, -20.0))
    assert list(pile.serialize("P2").values()) == ["P2", 1, 2, -0.5, 3, 100.0, 80.0, (120.0, -20.0)]
    assert list(vars(pile)) == ["_x", "_y", "_pile_head_level", "_surcharge", "_limit_state_str_geo",
                                "_serviceability_limit_state", "_load_max_min"]
    with pytest.raises(TypeError, match="positional"):
        pb._Pile(1, 2, 3)


def test_abstract_members_and_their_base_bodies():
    assert pb._PileTypeConfig.__abstractmethods__ == frozenset({"_type_clay_naming", "validate"})
    assert pb._PileTypeConfig._type_clay_naming.fget(None) is None
    assert pb._PileTypeConfig.validate(None, pb.RoundPile) is None


class NoTable(dict):
    """A naming table whose texts cannot be read."""

    def __getitem__(self, key):
        raise RuntimeError("texts read first")


class Unreadable:
    """A stored value without a number, and whose text lookup would fail too."""

    value = property(lambda self: (_ for _ in ()).throw(LookupError("value read first")))


# A pair is written as (member.value, table[member]): the member's value is read before its naming text.
@pytest.mark.parametrize("make, attribute, texts", [
    (tension, "_type_sand_gravel", "_TYPE_NAMING"), (tension, "_type_clay_loam_peat", "_type_clay_naming"),
    (tension, "_material", "_MATERIAL_NAMING"), (bearing, "_pile_type", "_TYPE_NAMING"),
    (bearing, "_slip_layer", "_SLIP_LAYER_NAMING"),
])
def test_pair_reads_the_value_before_the_text(monkeypatch, make, attribute, texts):
    config = make(type_clay_loam_peat=None) if make is bearing else make(clay=None)
    if texts == "_type_clay_naming":
        class NoTexts(type(config)):
            @property
            def _type_clay_naming(self):
                raise RuntimeError("texts read first")

        config.__class__ = NoTexts
    else:
        monkeypatch.setattr(pb, texts, NoTable())
    setattr(config, attribute, Unreadable())
    with pytest.raises(LookupError, match="value read first"):
        config.serialize()
