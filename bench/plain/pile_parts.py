"""The pile model parts in plain Python: the same checks in the same order, the same attributes stored, the same
records with their (value, text) pairs and replacements (bench_pile_parts.py)."""

import datetime

import zelvan.external.pilebase as pb
from zelvan.core import Color
from zelvan.errors import ModelError

PileType, Clay, PileMaterial, Slip = pb.PileType, pb.PileTypeClayLoamPeat, pb.PileMaterial, pb.PileSlipLayer
CalculationType, MainType = pb.CalculationType, pb._MainCalculationType
TYPE_NAMING, MATERIAL_NAMING, SLIP_LAYER_NAMING = pb._TYPE_NAMING, pb._MATERIAL_NAMING, pb._SLIP_LAYER_NAMING

class Material:
    def __init__(self, soil_type, gam_dry, gam_wet, color=None, *, e0=0.001001, diameter_d50=0.2, min_void_ratio=0.4,
                 max_void_ratio=0.8, cohesion=0.0, phi=20.0, cu=0.0, max_cone_resist_type=pb.MaxConeResistType.STANDARD,
                 max_cone_resist=0.0, use_tension=True, ca=1.0, cc=1.0):
        self._gam_dry = gam_dry
        self._gam_wet = gam_wet
        self._color = color if color else Color.white()
        self._soil_type = soil_type
        self._e0 = e0
        self._diameter_d50 = diameter_d50
        self._min_void_ratio = min_void_ratio
        self._max_void_ratio = max_void_ratio
        self._cohesion = cohesion
        self._phi = phi
        self._cu = cu
        self._max_cone_resist_type = max_cone_resist_type
        self._max_cone_resist = max_cone_resist
        self._use_tension = use_tension
        self._ca = ca
        self._cc = cc

    @property
    def color(self):
        return self._color

    def serialize(self):
        return {"color": self.color.deltares, "soil_type": self._soil_type.value, "gam_dry": self._gam_dry,
                "gam_wet": self._gam_wet, "e0": self._e0, "diameter_d50": self._diameter_d50,
                "min_void_ratio": self._min_void_ratio, "max_void_ratio": self._max_void_ratio,
                "cohesion": self._cohesion, "phi": self._phi, "cu": self._cu,
                "max_cone_resist_type": self._max_cone_resist_type.value, "max_cone_resist": self._max_cone_resist,
                "use_tension": self._use_tension, "ca": self._ca, "cc": self._cc}


class CPT:
    def __init__(self, measurements, ground_level, rule=pb.CPTRule.NEN, min_layer_thickness=0.1, *, imported,
                 project_name="Unknown", project_id="", client_name="Unknown", file_date=None, gef_version="Unknown",
                 x=987000000.0, y=987000000.0, excavation_depth=0.0):
        if len(measurements) > 5000:
            raise ModelError(f"Maximum number of rows in measurement data is 5000 ({len(measurements)})")
        self._measurements = measurements
        self._ground_level = ground_level
        self._rule = rule
        self._min_layer_thickness = min_layer_thickness
        self._imported = imported
        self._project_name = project_name
        self._project_id = project_id
        self._client_name = client_name
        self._file_date = file_date if file_date else datetime.datetime(1900, 1, 1)
        self._gef_version = gef_version
        self._x = x
        self._y = y
        self._excavation_depth = excavation_depth

    def serialize(self):
        return {"measurements": self._measurements, "ground_level": self._ground_level, "rule": self._rule.value,
                "min_layer_thickness": self._min_layer_thickness, "imported": self._imported,
                "project_name": self._project_name, "project_id": self._project_id,
                "client_name": self._client_name, "file_date": self._file_date.strftime("%Y-%m-%d"),
                "gef_version": self._gef_version, "x": self._x, "y": self._y,
                "excavation_depth": self._excavation_depth}


class ProfileLayer:
    def __init__(self, top_level, material, ad_pore_pressure_at_top=0.0, ad_pore_pressure_at_bottom=0.0, ocr=1.0):
        self._top_level = top_level
        self._material = material
        self._ad_pore_pressure_at_top = ad_pore_pressure_at_top
        self._ad_pore_pressure_at_bottom = ad_pore_pressure_at_bottom
        self._ocr = ocr

    @property
    def material(self):
        return self._material

    def _serialize(self):
        return {"top_level": self._top_level, "material": self._material,
                "ad_pore_pressure_at_top": self._ad_pore_pressure_at_top,
                "ad_pore_pressure_at_bottom": self._ad_pore_pressure_at_bottom, "ocr": self._ocr}


class Profile:
    def __init__(self, cpt, layers, x, y, phreatic_level, *, pile_tip_level=None, overconsolidation_ratio=None,
                 top_positive_skin_friction=None, bottom_negative_skin_friction=None,
                 expected_ground_level_settlement=None, top_tension_zone=None):
        if len(layers) > 100:
            raise ModelError(f"Maximum number of layers in profile is 100 ({len(layers)})")
        self._cpt = cpt
        self._layers = layers
        self._x = x
        self._y = y
        self._phreatic_level = phreatic_level
        self._pile_tip_level = pile_tip_level
        self._overconsolidation_ratio = overconsolidation_ratio
        self._top_positive_skin_friction = top_positive_skin_friction
        self._bottom_negative_skin_friction = bottom_negative_skin_friction
        self._expected_ground_level_settlement = expected_ground_level_settlement
        self._top_tension_zone = top_tension_zone

    def serialize(self, name):
        return {
            "name": name, "cpt": self._cpt.serialize(), "layers": [layer._serialize() for layer in self._layers],
            "x": self._x, "y": self._y, "phreatic_level": self._phreatic_level,
            "pile_tip_level": 0.0 if self._pile_tip_level is None else self._pile_tip_level,
            "overconsolidation_ratio": 1.0 if self._overconsolidation_ratio is None else self._overconsolidation_ratio,
            "top_positive_skin_friction":
                0.0 if self._top_positive_skin_friction is None else self._top_positive_skin_friction,
            "bottom_negative_skin_friction":
                0.0 if self._bottom_negative_skin_friction is None else self._bottom_negative_skin_friction,
            "expected_ground_level_settlement":
                0.11 if self._expected_ground_level_settlement is None else self._expected_ground_level_settlement,
            "top_tension_zone": 0.0 if self._top_tension_zone is None else self._top_tension_zone,
        }


Shape = pb._PileShape._Shape


class PileShape:
    _Shape = Shape

    def _serialize(self):
        num, name = self._shape.value
        return {"num": num, "name": name, "data": self._data}


class RectEnlPile(PileShape):
    def __init__(self, base_width, base_length, base_height, shaft_width, shaft_length):
        if shaft_width >= base_width:
            raise ModelError(f"'shaft_width' must be smaller than 'base_width' (currently {shaft_width} >= "
                             f"{base_width})")
        if shaft_length >= base_length:
            raise ModelError(f"'shaft_length' must be smaller than 'base_length' (currently {shaft_length} >= "
                             f"{base_length})")
        self.base_width = base_width
        self.base_length = base_length
        self.base_height = base_height
        self.shaft_width = shaft_width
        self.shaft_length = shaft_length

    @property
    def _shape(self):
        return self._Shape.RECT_ENL

    @property
    def _data(self):
        return [(self.base_width, "Base width [m)"), (self.base_length, "Base length [m)"),
                (self.base_height, "Base height [m)"), (self.shaft_width, "Shaft width [m)"),
                (self.shaft_length, "Shaft length [m)")]


class HollowPile(PileShape):
    def __init__(self, external_diameter, wall_thickness):
        if wall_thickness / 1000 >= 0.5 * external_diameter:
            raise ModelError(f"'wall_thickness' must be smaller than half of 'external_diameter' (currently "
                             f"{wall_thickness / 1000} >= {0.5 * external_diameter})")
        self.external_diameter = external_diameter
        self.wall_thickness = wall_thickness

    @property
    def _shape(self):
        return self._Shape.HOLLOW

    @property
    def internal_diameter(self):
        return self.external_diameter - 2 * self.wall_thickness / 1000

    @property
    def _data(self):
        return [(self.external_diameter, "External diameter [m)"), (self.internal_diameter, "Internal diameter [m)")]


class LostTipPile(PileShape):
    def __init__(self, base_diameter, pile_diameter):
        if pile_diameter >= base_diameter:
            raise ModelError(f"'pile_diameter' must be smaller than 'base_diameter' (currently {pile_diameter} >= "
                             f"{base_diameter})")
        self.base_diameter = base_diameter
        self.pile_diameter = pile_diameter

    @property
    def _shape(self):
        return self._Shape.LOST_TIP

    @property
    def _data(self):
        return [(self.base_diameter, "Base diameter [m)"), (self.pile_diameter, "Pile diameter [m)")]


class RoundEnlPile(LostTipPile):
    def __init__(self, base_diameter, pile_diameter, base_height):
        super().__init__(base_diameter, pile_diameter)
        self.base_height = base_height

    @property
    def _shape(self):
        return self._Shape.ROUND_ENL

    @property
    def _data(self):
        return super()._data + [(self.base_height, "Base height [m)")]


class HShapedPile(PileShape):
    def __init__(self, height, width, thickness_web, thickness_flange):
        if thickness_web / 1000 >= width:
            raise ModelError(f"'thickness_web' must be smaller than 'width' (currently {thickness_web / 1000} >= "
                             f"{width})")
        if thickness_flange / 1000 >= 0.5 * height:
            raise ModelError(f"'thickness_flange' must be smaller than half of 'height' (currently "
                             f"{thickness_flange / 1000} >= {0.5 * height})")
        self.height = height
        self.width = width
        self.thickness_web = thickness_web
        self.thickness_flange = thickness_flange

    @property
    def _shape(self):
        return self._Shape.H

    @property
    def _data(self):
        return [(self.height, "Height H-shape [m)"), (self.width, "Width H-shape [m)"),
                (self.thickness_web / 1000, "Thickness web [m)"),
                (self.thickness_flange / 1000, "Thickness flange [m)")]


VALID_TYPES = {HollowPile: pb._PileTypeConfig._VALID_TYPES[pb.HollowPile]}


class PileTypeConfig:
    _VALID_TYPES = VALID_TYPES

    def __init__(self, type_sand_gravel=None, type_clay_loam_peat=None, material=None, factor_sand_gravel=None,
                 factor_clay_loam_peat=None, material_property=None):
        user_defined_types = (PileType.USER_DEFINED_VIBRATING, PileType.USER_DEFINED_LOW_VIBRATING,
                              PileType.USER_DEFINED)
        if type_sand_gravel in user_defined_types:
            if factor_sand_gravel is None:
                raise ModelError(f"'factor_sand_gravel' must be set if 'type_sand_gravel' is one of "
                                 f"{user_defined_types}")
            if not 0 <= factor_sand_gravel <= 9:
                raise ModelError(f"'factor_sand_gravel' must be between 0 and 9 (currently {factor_sand_gravel})")
        if type_clay_loam_peat == Clay.USER_DEFINED:
            if factor_clay_loam_peat is None:
                raise ModelError("'factor_clay_loam_peat' must be set if 'type_clay_loam_peat' is "
                                 "PileTypeClayLoamPeat.USER_DEFINED")
            if not 0 <= factor_clay_loam_peat <= 9:
                raise ModelError(f"'factor_clay_loam_peat' must be between 0 and 9 (currently "
                                 f"{factor_clay_loam_peat})")
        if material == PileMaterial.USER_DEFINED and material_property is None:
            raise ModelError("'unit_weight_material/e_modulus_material' must be set if 'material' is "
                             "PileMaterial.USER_DEFINED")
        self._type_sand_gravel = type_sand_gravel
        self._type_clay_loam_peat = type_clay_loam_peat
        self._material = material
        self._factor_sand_gravel = factor_sand_gravel
        self._factor_clay_loam_peat = factor_clay_loam_peat
        self._material_property = material_property

    def serialize(self):
        return {
            "type_sand_gravel": None if self._type_sand_gravel is None else (
                self._type_sand_gravel.value, TYPE_NAMING[self._type_sand_gravel]),
            "factor_sand_gravel": self._factor_sand_gravel,
            "type_clay_loam_peat": None if self._type_clay_loam_peat is None else (
                self._type_clay_loam_peat.value, self._type_clay_naming[self._type_clay_loam_peat]),
            "factor_clay_loam_peat": self._factor_clay_loam_peat,
            "material": None if self._material is None else (self._material.value, MATERIAL_NAMING[self._material]),
            "material_property": self._material_property,
        }


class BearingPileTypeConfig(PileTypeConfig):
    def __init__(self, pile_type, slip_layer, type_sand_gravel=None, type_clay_loam_peat=None, type_p=None,
                 load_settlement_curve=None, material=None, factor_sand_gravel=None, factor_clay_loam_peat=None,
                 factor_pile_class=None, e_modulus_material=None, slip_layer_adhesion=None, use_pre_2016=False,
                 as_prefab=False, qciii_reduction=None, overrule_tip_section_factor=None,
                 overrule_tip_shape_factor=None):
        super().__init__(type_sand_gravel, type_clay_loam_peat, material, factor_sand_gravel, factor_clay_loam_peat,
                         e_modulus_material)
        invalid_types = (PileType.USER_DEFINED_VIBRATING, PileType.USER_DEFINED_LOW_VIBRATING)
        if type_sand_gravel in invalid_types:
            raise ModelError(f"'{type_sand_gravel}' is not a valid 'type_sand_gravel' option for Bearing Piles "
                             f"(EC7-NL) model")
        if type_p in invalid_types:
            raise ModelError(f"'{type_p}' is not a valid 'type_p' option for Bearing Piles (EC7-NL) model")
        user_defined_types = invalid_types
        if pile_type in user_defined_types:
            for name, value in (("type_sand_gravel", type_sand_gravel), ("type_clay_loam_peat", type_clay_loam_peat),
                                ("material", material), ("type_p", type_p),
                                ("load_settlement_curve", load_settlement_curve)):
                if value is None:
                    raise ModelError(f"'{name}' must be set if 'pile_type' is one of {user_defined_types}")
        if type_p == PileType.USER_DEFINED:
            if factor_pile_class is None:
                raise ModelError("'factor_pile_class' must be set if 'type_p' is PileType.USER_DEFINED")
            if not 0 <= factor_pile_class <= 9:
                raise ModelError(f"'factor_pile_class' must be between 0 and 9 (currently {factor_pile_class})")
        if slip_layer == Slip.USER_DEFINED and slip_layer_adhesion is None:
            raise ModelError("'slip_layer_adhesion' must be set if 'slip_layer' is PileSlipLayer.USER_DEFINED")
        if overrule_tip_section_factor is not None and not 0 <= overrule_tip_section_factor <= 10:
            raise ModelError(f"'overrule_tip_section_factor' must be between 0 and 10 (currently "
                             f"{overrule_tip_section_factor})")
        if overrule_tip_shape_factor is not None and not 0 <= overrule_tip_shape_factor <= 10:
            raise ModelError(f"'overrule_tip_shape_factor' must be between 0 and 10 (currently "
                             f"{overrule_tip_shape_factor})")
        self._pile_type = pile_type
        self._slip_layer = slip_layer
        self._slip_layer_adhesion = slip_layer_adhesion
        self._type_p = type_p
        self._factor_pile_class = factor_pile_class
        self._load_settlement_curve = load_settlement_curve
        self._use_pre_2016 = use_pre_2016
        self._as_prefab = as_prefab
        self._qciii_reduction = qciii_reduction
        self._overrule_tip_section_factor = overrule_tip_section_factor
        self._overrule_tip_shape_factor = overrule_tip_shape_factor

    @property
    def _type_clay_naming(self):
        return {Clay.ACCORDING_TO_STANDARD:
                "alpha_s clay/loam/peat according to table 7.f, art. 7.6.2.3 NEN 9997-1:2016 (i)",
                Clay.USER_DEFINED: "User defined"}

    def validate(self, shape):
        if shape is pb.UserPile:
            raise ModelError(f"Shape '{shape.__name__}' is not a valid option for Bearing Piles (EC7-NL) model")
        valid_types = self._VALID_TYPES[shape] + [PileType.USER_DEFINED_VIBRATING,
                                                  PileType.USER_DEFINED_LOW_VIBRATING]
        if self._pile_type not in valid_types:
            raise ModelError(f"'pile_type' for Bearing Piles (EC7-NL) model must be one of {valid_types} "
                             f"(currently: {self._pile_type})")

    def serialize(self):
        return {
            "pile_type": (self._pile_type.value, TYPE_NAMING[self._pile_type]),
            "slip_layer": (self._slip_layer.value, SLIP_LAYER_NAMING[self._slip_layer]),
            "slip_layer_adhesion": self._slip_layer_adhesion,
            "type_p": None if self._type_p is None else (self._type_p.value, TYPE_NAMING[self._type_p]),
            "factor_pile_class": self._factor_pile_class,
            "load_settlement_curve":
                None if self._load_settlement_curve is None else self._load_settlement_curve.value,
            "use_pre_2016": self._use_pre_2016,
            "as_prefab": self._as_prefab,
            "qciii_reduction": self._qciii_reduction,
            "overrule_tip_section_factor": self._overrule_tip_section_factor,
            "overrule_tip_shape_factor": self._overrule_tip_shape_factor,
            **super().serialize(),
        }


class PileTypePart:
    def __init__(self, shape, config):
        config.validate(type(shape))
        self._shape = shape
        self._config = config

    def serialize(self, name):
        return {"name": name, "shape": self._shape._serialize(), "config": self._config.serialize()}


class Pile:
    def __init__(self, x, y, *, pile_head_level=0.0, surcharge=0.0, limit_state_str_geo=0.0,
                 serviceability_limit_state=0.0, load_max_min=None):
        self._x = x
        self._y = y
        self._pile_head_level = pile_head_level
        self._surcharge = surcharge
        self._limit_state_str_geo = limit_state_str_geo
        self._serviceability_limit_state = serviceability_limit_state
        self._load_max_min = load_max_min

    def serialize(self, name):
        return {"name": name, "x": self._x, "y": self._y, "pile_head_level": self._pile_head_level,
                "surcharge": self._surcharge, "limit_state_str_geo": self._limit_state_str_geo,
                "serviceability_limit_state": self._serviceability_limit_state, "load_max_min": self._load_max_min}


class Metadata:
    def __init__(self, file_name="-", company="-", title_1="-", title_2="-", geotechnical_consultant="",
                 design_engineer="", principal="", project_id="", location="", current_date=False,
                 current_time=False):
        if len(title_1) > 50:
            raise ModelError(f"Maximum amount of characters for title is 50 ({len(title_1)}).")
        if len(title_2) > 50:
            raise ModelError(f"Maximum amount of characters for title is 50 ({len(title_2)}).")
        if len(project_id) > 20:
            raise ModelError(f"Maximum amount of characters for project_id is 20 ({len(project_id)}).")
        self._file_name = file_name
        self._company = company
        self._title_1 = title_1
        self._title_2 = title_2
        self._project_id = project_id
        self._geotechnical_consultant = geotechnical_consultant
        self._design_engineer = design_engineer
        self._principal = principal
        self._location = location
        self._current_date = current_date
        self._current_time = current_time

    def _serialize(self):
        now = datetime.datetime.now()
        return {"date": now.strftime("%d/%m/%Y") if self._current_date else "01/01/1900",
                "time": now.strftime("%H:%M:%S") if self._current_time else "00:00:00",
                "file_name": self._file_name, "company": self._company, "title_1": self._title_1,
                "title_2": self._title_2, "project_id": self._project_id,
                "geotechnical_consultant": self._geotechnical_consultant,
                "design_engineer": self._design_engineer, "principal": self._principal, "location": self._location}


class CalculationOptions:
    def __init__(self, calculation_type, rigid, *, unit_weight_water=None, surcharge=None,
                 max_allowed_settlement_str_geo=None, max_allowed_relative_rotation_str_geo=None,
                 max_allowed_settlement_sls=None, max_allowed_relative_rotation_sls=None, xi3=None, xi4=None,
                 gamma_b=None, gamma_s=None, gamma_fnk=None, gamma_m_var_qc=None, gamma_st=None, gamma_gamma=None,
                 area=None, e_ea_gem=None, write_intermediate_results=False, use_pile_group=True,
                 overrule_excavation=False, suppress_qciii_reduction=False, use_almere_rules=False,
                 use_extra_almere_rules=False, use_compaction=False, overrule_excess_pore_pressure=True,
                 trajectory_begin_end_interval=None, net_bearing_capacity=None, cpt_test_level=None):
        if trajectory_begin_end_interval is None:
            if (calculation_type == CalculationType.DESIGN_CALCULATION
                    or calculation_type == CalculationType.INDICATION_BEARING_CAPACITY
                    or calculation_type == CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY):
                raise ModelError(f"'trajectory_begin_end_interval' must be set for calculation type "
                                 f"{calculation_type}")
        else:
            begin, end, interval = trajectory_begin_end_interval
            if interval == 0:
                raise ModelError(f"'trajectory_begin_end_interval' interval must not be 0 (currently {interval})")
            if abs(end - begin) / abs(interval) > 150:
                raise ModelError("The number of iterations to be performed with the given trajectory is too large "
                                 "(max. 151). Please increase the interval")
        if net_bearing_capacity is None and calculation_type == CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY:
            raise ModelError(f"'net_bearing_capacity' must be set for calculation type {calculation_type}")
        if cpt_test_level is None and (calculation_type == CalculationType.DESIGN_CALCULATION
                                       or calculation_type == CalculationType.COMPLETE_CALCULATION):
            raise ModelError(f"'cpt_test_level' must be set for calculation type {calculation_type}")
        self._calculation_type = calculation_type
        self._rigid = rigid
        self._unit_weight_water = unit_weight_water
        self._surcharge = surcharge
        self._max_allowed_settlement_str_geo = max_allowed_settlement_str_geo
        self._max_allowed_relative_rotation_str_geo = max_allowed_relative_rotation_str_geo
        self._max_allowed_settlement_sls = max_allowed_settlement_sls
        self._max_allowed_relative_rotation_sls = max_allowed_relative_rotation_sls
        self._xi3 = xi3
        self._xi4 = xi4
        self._gamma_b = gamma_b
        self._gamma_s = gamma_s
        self._gamma_fnk = gamma_fnk
        self._gamma_m_var_qc = gamma_m_var_qc
        self._gamma_st = gamma_st
        self._gamma_gamma = gamma_gamma
        self._area = area
        self._e_ea_gem = e_ea_gem
        self._write_intermediate_results = write_intermediate_results
        self._use_pile_group = use_pile_group
        self._overrule_excavation = overrule_excavation
        self._suppress_qciii_reduction = suppress_qciii_reduction
        self._use_almere_rules = use_almere_rules
        self._use_extra_almere_rules = use_extra_almere_rules
        self._use_compaction = use_compaction
        self._overrule_excess_pore_pressure = overrule_excess_pore_pressure
        self._trajectory_begin_end_interval = trajectory_begin_end_interval
        self._net_bearing_capacity = net_bearing_capacity
        self._cpt_test_level = cpt_test_level

    @property
    def _main_calculation_type(self):
        if (self._calculation_type == CalculationType.DESIGN_CALCULATION
                or self._calculation_type == CalculationType.COMPLETE_CALCULATION):
            return MainType.VERIFICATION
        return MainType.PRELIMINARY_DESIGN

    def _serialize(self):
        def given(value, unset):
            return unset if value is None else value

        return {
            "main_calculation_type": self._main_calculation_type.value,
            "calculation_type": self._calculation_type.value,
            "rigid": self._rigid,
            "unit_weight_water": given(self._unit_weight_water, 9.81),
            "surcharge": given(self._surcharge, 0.0),
            "max_allowed_settlement_str_geo": given(self._max_allowed_settlement_str_geo, 150),
            "max_allowed_relative_rotation_str_geo": given(self._max_allowed_relative_rotation_str_geo, 100),
            "max_allowed_settlement_sls": given(self._max_allowed_settlement_sls, 150),
            "max_allowed_relative_rotation_sls": given(self._max_allowed_relative_rotation_sls, 300),
            "xi3": self._xi3, "xi4": self._xi4, "gamma_b": self._gamma_b, "gamma_s": self._gamma_s,
            "gamma_fnk": self._gamma_fnk, "gamma_m_var_qc": self._gamma_m_var_qc, "gamma_st": self._gamma_st,
            "gamma_gamma": self._gamma_gamma, "area": self._area, "e_ea_gem": self._e_ea_gem,
            "write_intermediate_results": self._write_intermediate_results,
            "use_pile_group": self._use_pile_group, "overrule_excavation": self._overrule_excavation,
            "suppress_qciii_reduction": self._suppress_qciii_reduction,
            "use_almere_rules": self._use_almere_rules, "use_extra_almere_rules": self._use_extra_almere_rules,
            "use_compaction": self._use_compaction,
            "overrule_excess_pore_pressure": self._overrule_excess_pore_pressure,
            "trajectory_begin_end_interval": self._trajectory_begin_end_interval,
            "net_bearing_capacity": given(self._net_bearing_capacity, 0),
            "cpt_test_level": self._cpt_test_level,
        }


class BearingPilesCalculationOptions(CalculationOptions):
    def __init__(self, calculation_type, rigid, max_allowed_settlement_str_geo=150, max_allowed_settlement_sls=150,
                 max_allowed_relative_rotation_str_geo=100, max_allowed_relative_rotation_sls=300, *, xi3=None,
                 xi4=None, gamma_b=None, gamma_s=None, gamma_fnk=None, area=None, e_ea_gem=None,
                 write_intermediate_results=False, use_pile_group=True, overrule_excavation=False,
                 suppress_qciii_reduction=False, use_almere_rules=False, use_extra_almere_rules=False,
                 trajectory_begin_end_interval=None, net_bearing_capacity=None, cpt_test_level=None):
        super().__init__(calculation_type, rigid, max_allowed_settlement_str_geo=max_allowed_settlement_str_geo,
                         max_allowed_settlement_sls=max_allowed_settlement_sls,
                         max_allowed_relative_rotation_str_geo=max_allowed_relative_rotation_str_geo,
                         max_allowed_relative_rotation_sls=max_allowed_relative_rotation_sls, xi3=xi3, xi4=xi4,
                         gamma_b=gamma_b, gamma_s=gamma_s, gamma_fnk=gamma_fnk, area=area, e_ea_gem=e_ea_gem,
                         write_intermediate_results=write_intermediate_results, use_pile_group=use_pile_group,
                         overrule_excavation=overrule_excavation, suppress_qciii_reduction=suppress_qciii_reduction,
                         use_almere_rules=use_almere_rules, use_extra_almere_rules=use_extra_almere_rules,
                         trajectory_begin_end_interval=trajectory_begin_end_interval,
                         net_bearing_capacity=net_bearing_capacity, cpt_test_level=cpt_test_level)
