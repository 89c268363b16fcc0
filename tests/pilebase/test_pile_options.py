"""Metadata and the calculation options of the pile models: their checks, in order, and their records."""

import datetime
import inspect
import json

import pytest

import zelvan.external.pilebase as pb
from zelvan.errors import ModelError
from support.helpers import error_text

C = pb.CalculationType
Bearing = pb.BearingPilesCalculationOptions
Tension = pb.TensionPilesCalculationOptions

# --- signatures -----------------------------------------------------------------------------------

OPTIONAL = ("xi3: 'float' = None, xi4: 'float' = None, gamma_b: 'float' = None, gamma_s: 'float' = None, "
            "gamma_fnk: 'float' = None, ")

SIGNATURES = [
    (pb.Metadata, "(file_name: 'str' = '-', company: 'str' = '-', title_1: 'str' = '-', title_2: 'str' = '-', "
                  "geotechnical_consultant: 'str' = '', design_engineer: 'str' = '', principal: 'str' = '', "
                  "project_id: 'str' = '', location: 'str' = '', current_date: 'bool' = False, "
                  "current_time: 'bool' = False)"),
    (pb._CalculationOptions,
     "(calculation_type: 'CalculationType', rigid: 'bool', *, unit_weight_water: 'float' = None, "
     "surcharge: 'float' = None, max_allowed_settlement_str_geo: 'int' = None, "
     "max_allowed_relative_rotation_str_geo: 'int' = None, max_allowed_settlement_sls: 'int' = None, "
     "max_allowed_relative_rotation_sls: 'int' = None, " + OPTIONAL + "gamma_m_var_qc: 'float' = None, "
     "gamma_st: 'float' = None, gamma_gamma: 'float' = None, area: 'float' = None, e_ea_gem: 'float' = None, "
     "write_intermediate_results: 'bool' = False, use_pile_group: 'bool' = True, overrule_excavation: 'bool' = False, "
     "suppress_qciii_reduction: 'bool' = False, use_almere_rules: 'bool' = False, "
     "use_extra_almere_rules: 'bool' = False, use_compaction: 'bool' = False, "
     "overrule_excess_pore_pressure: 'bool' = True, "
     "trajectory_begin_end_interval: 'Tuple[float, float, float]' = None, net_bearing_capacity: 'int' = None, "
     "cpt_test_level: 'float' = None)"),
    (Bearing,
     "(calculation_type: 'CalculationType', rigid: 'bool', max_allowed_settlement_str_geo: 'int' = 150, "
     "max_allowed_settlement_sls: 'int' = 150, max_allowed_relative_rotation_str_geo: 'int' = 100, "
     "max_allowed_relative_rotation_sls: 'int' = 300, *, " + OPTIONAL + "area: 'float' = None, "
     "e_ea_gem: 'float' = None, write_intermediate_results: 'bool' = False, use_pile_group: 'bool' = True, "
     "overrule_excavation: 'bool' = False, suppress_qciii_reduction: 'bool' = False, "
     "use_almere_rules: 'bool' = False, use_extra_almere_rules: 'bool' = False, "
     "trajectory_begin_end_interval: 'Tuple[float, float, float]' = None, net_bearing_capacity: 'int' = None, "
     "cpt_test_level: 'float' = None)"),
    (Tension,
     "(calculation_type: 'CalculationType', rigid: 'bool', unit_weight_water: 'float' = 9.81, "
     "surcharge: 'float' = 0.0, *, xi3: 'float' = None, xi4: 'float' = None, gamma_m_var_qc: 'float' = None, "
     "gamma_st: 'float' = None, gamma_gamma: 'float' = None, use_compaction: 'bool' = False, "
     "overrule_excavation: 'bool' = False, overrule_excess_pore_pressure: 'bool' = True, "
     "trajectory_begin_end_interval: 'Tuple[float, float, float]' = None, net_bearing_capacity: 'int' = None)"),
    (pb.Metadata._serialize, "(self) -> 'Dict[str, Any]'"),
    (pb._CalculationOptions._serialize, "(self) -> 'Dict[str, Any]'"),
]


@pytest.mark.parametrize("obj, signature", SIGNATURES, ids=lambda v: getattr(v, "__qualname__", ""))
def test_signatures(obj, signature):
    assert str(inspect.signature(obj)) == signature


def test_class_declarations():
    for cls in (pb.Metadata, pb._CalculationOptions, Bearing, Tension):
        assert cls.__doc__ is None
    assert [name for name in vars(pb._CalculationOptions) if not name.startswith("__")] == [
        "calculation_type", "_main_calculation_type", "_serialize"]
    assert vars(pb._CalculationOptions)["calculation_type"].fget.__annotations__ == {"return": "CalculationType"}
    assert vars(pb._CalculationOptions)["_main_calculation_type"].fget.__annotations__ == {
        "return": "_MainCalculationType"}
    assert [name for name in vars(Tension) if not name.startswith("__")] == ["_VALID_CALCULATION_TYPES"]
    assert [name for name in vars(Bearing) if not name.startswith("__")] == []


# --- metadata -------------------------------------------------------------------------------------

class FrozenClock(datetime.datetime):
    calls = 0

    @classmethod
    def now(cls, tz=None):
        cls.calls += 1
        return datetime.datetime(2024, 2, 3, 4, 5, 6)


@pytest.fixture
def clock(monkeypatch):
    FrozenClock.calls = 0
    monkeypatch.setattr(pb, "datetime", FrozenClock)
    return FrozenClock


def test_metadata_defaults(clock):
    record = pb.Metadata()._serialize()
    assert list(record.items()) == [
        ("date", "01/01/1900"), ("time", "00:00:00"), ("file_name", "-"), ("company", "-"), ("title_1", "-"),
        ("title_2", "-"), ("project_id", ""), ("geotechnical_consultant", ""), ("design_engineer", ""),
        ("principal", ""), ("location", "")]
    assert clock.calls == 1


def test_metadata_texts_and_the_clock(clock):
    metadata = pb.Metadata("f.foi", "Co", "T1", "T2", "Geo", "Eng", "Prin", "P-1", "Loc", True, 1)
    assert list(metadata._serialize().values()) == [
        "03/02/2024", "04:05:06", "f.foi", "Co", "T1", "T2", "P-1", "Geo", "Eng", "Prin", "Loc"]
    assert list(vars(metadata)) == [
        "_file_name", "_company", "_title_1", "_title_2", "_project_id", "_geotechnical_consultant",
        "_design_engineer", "_principal", "_location", "_current_date", "_current_time"]
    assert list(pb.Metadata(current_time=True)._serialize().values())[:2] == ["01/01/1900", "04:05:06"]
    assert list(pb.Metadata(current_date="yes")._serialize().values())[:2] == ["03/02/2024", "00:00:00"]
    assert clock.calls == 3


def test_metadata_uses_the_real_clock():
    before = datetime.datetime.now()
    record = pb.Metadata(current_date=True, current_time=True)._serialize()
    stamp = datetime.datetime.strptime(record["date"] + " " + record["time"], "%d/%m/%Y %H:%M:%S")
    assert before.replace(microsecond=0) <= stamp <= datetime.datetime.now()


METADATA_REFUSED = [
    (dict(title_1="x" * 51), "Maximum amount of characters for title is 50 (51)."),
    (dict(title_2="x" * 60, project_id="y" * 30), "Maximum amount of characters for title is 50 (60)."),
    (dict(title_1="x" * 70, title_2="x" * 60), "Maximum amount of characters for title is 50 (70)."),
    (dict(project_id="x" * 21), "Maximum amount of characters for project_id is 20 (21)."),
    (dict(title_1="\U0001F600" * 51), "Maximum amount of characters for title is 50 (51)."),
]


@pytest.mark.parametrize("kwargs, message", METADATA_REFUSED)
def test_metadata_lengths(kwargs, message):
    assert error_text(pb.Metadata, **kwargs) == (ModelError, message)


def test_metadata_limits_are_inclusive_and_counted_in_code_points():
    pb.Metadata(title_1="x" * 50, title_2="\U0001F600" * 50, project_id="é" * 20)
    pb.Metadata(company="x" * 500, location="y" * 500)
    assert error_text(pb.Metadata, title_1=None) == (TypeError, "object of type 'NoneType' has no len()")


# --- calculation options: checks -----------------------------------------------------------------

TOO_LONG = ("The number of iterations to be performed with the given trajectory is too large (max. 151). "
            "Please increase the interval")
VALID_TENSION = ("(<CalculationType.INDICATION_BEARING_CAPACITY: 2>, "
                 "<CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL: 3>, "
                 "<CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY: 4>)")
TRAJECTORY = (0, 10, 0.5)

OPTIONS_REFUSED = [
    (Bearing, C.DESIGN_CALCULATION, {},
     "'trajectory_begin_end_interval' must be set for calculation type CalculationType.DESIGN_CALCULATION"),
    (Bearing, C.INDICATION_BEARING_CAPACITY, {},
     "'trajectory_begin_end_interval' must be set for calculation type CalculationType.INDICATION_BEARING_CAPACITY"),
    (Bearing, C.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY, {},
     "'trajectory_begin_end_interval' must be set for calculation type "
     "CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"),
    (Tension, C.INDICATION_BEARING_CAPACITY, {},
     "'trajectory_begin_end_interval' must be set for calculation type CalculationType.INDICATION_BEARING_CAPACITY"),
    (Bearing, C.DESIGN_CALCULATION, dict(trajectory_begin_end_interval=TRAJECTORY),
     "'cpt_test_level' must be set for calculation type CalculationType.DESIGN_CALCULATION"),
    (Bearing, C.COMPLETE_CALCULATION, {},
     "'cpt_test_level' must be set for calculation type CalculationType.COMPLETE_CALCULATION"),
    (Bearing, C.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY, dict(trajectory_begin_end_interval=TRAJECTORY),
     "'net_bearing_capacity' must be set for calculation type CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"),
    (Tension, C.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY, dict(trajectory_begin_end_interval=(0, -10, 0.5)),
     "'net_bearing_capacity' must be set for calculation type CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"),
    # the trajectory limit, for every calculation type, before the other checks
    (Bearing, C.COMPLETE_CALCULATION, dict(trajectory_begin_end_interval=(0, 151, 1)), TOO_LONG),
    (Bearing, C.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, dict(trajectory_begin_end_interval=(151, 0, 1)), TOO_LONG),
    (Bearing, C.DESIGN_CALCULATION, dict(trajectory_begin_end_interval=[-1.0, -16.2, 0.1]), TOO_LONG),
    (Tension, C.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY, dict(trajectory_begin_end_interval=iter((0, 20, 0.1))),
     TOO_LONG),
    # a negative interval counts as long as its size
    (Bearing, C.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, dict(trajectory_begin_end_interval=(0, 151, -1)), TOO_LONG),
    (Tension, C.INDICATION_BEARING_CAPACITY, dict(trajectory_begin_end_interval=(0, -20, -0.1)), TOO_LONG),
    # an interval of 0 is refused in the same style, whatever the calculation type
    (Bearing, C.DESIGN_CALCULATION, dict(trajectory_begin_end_interval=(0, 10, 0)),
     "'trajectory_begin_end_interval' interval must not be 0 (currently 0)"),
    (Tension, C.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, dict(trajectory_begin_end_interval=(5, 5, -0.0)),
     "'trajectory_begin_end_interval' interval must not be 0 (currently -0.0)"),
    # the tension model's own check comes first
    (Tension, C.COMPLETE_CALCULATION, {},
     f"Calculation type for Tension Piles (EC7-NL) model must be one of {VALID_TENSION} "
     "(current: CalculationType.COMPLETE_CALCULATION)"),
    (Tension, C.DESIGN_CALCULATION, dict(trajectory_begin_end_interval=(0, 10, 0)),
     f"Calculation type for Tension Piles (EC7-NL) model must be one of {VALID_TENSION} "
     "(current: CalculationType.DESIGN_CALCULATION)"),
    (Tension, 2, {},
     f"Calculation type for Tension Piles (EC7-NL) model must be one of {VALID_TENSION} (current: 2)"),
]


@pytest.mark.parametrize("cls, calculation_type, kwargs, message", OPTIONS_REFUSED)
def test_options_checks_in_their_order(cls, calculation_type, kwargs, message):
    assert error_text(cls, calculation_type, True, **kwargs) == (ModelError, message)


OPTIONS_ACCEPTED = [
    (Bearing, C.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, {}),
    (Bearing, C.DESIGN_CALCULATION, dict(trajectory_begin_end_interval=(0, 150, 1), cpt_test_level=-1.0)),
    (Bearing, C.COMPLETE_CALCULATION, dict(cpt_test_level=0)),
    (Bearing, C.INDICATION_BEARING_CAPACITY, dict(trajectory_begin_end_interval=(150, 0, 1))),
    (Bearing, C.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY,
     dict(trajectory_begin_end_interval=(0, -15, -0.1), net_bearing_capacity=0)),
    (Tension, C.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY,
     dict(trajectory_begin_end_interval=(0, -10, 0.5), net_bearing_capacity=1000)),
    (Tension, C.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, dict(trajectory_begin_end_interval=(0, 1, float("nan")))),
    (Bearing, C.COMPLETE_CALCULATION, dict(cpt_test_level=0, trajectory_begin_end_interval=(0, 0, 0.25))),
]


@pytest.mark.parametrize("cls, calculation_type, kwargs", OPTIONS_ACCEPTED)
def test_options_accepted_keep_what_they_are_given(cls, calculation_type, kwargs):
    options = cls(calculation_type, False, **kwargs)
    assert options.calculation_type is calculation_type
    for name, value in kwargs.items():
        assert getattr(options, "_" + name) is value


def test_trajectory_that_cannot_be_unpacked_or_computed_fails_as_python_does():
    def python_error(trajectory):
        with pytest.raises(Exception) as caught:
            begin, end, interval = trajectory
            abs(end - begin) / abs(interval)
        return type(caught.value), str(caught.value)

    # each case made anew for each side, so an iterator is read once by each
    cases = [(0, 1), (0, 1, 2, 3), "ab", "abcd", 5, type, (0, "1", 1), (0, 1, "x"), (None, 1, 1)]
    makers = [lambda case=case: case for case in cases] + [lambda: iter([1, 2]), lambda: (x for x in range(5))]
    for make in makers:
        native = error_text(Bearing, C.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True,
                            trajectory_begin_end_interval=make())
        assert native == python_error(make()), make()


def test_tension_check_reads_the_valid_types_of_the_instance():
    class Wider(Tension):
        _VALID_CALCULATION_TYPES = tuple(C)

    with pytest.raises(ModelError, match="'cpt_test_level' must be set"):
        Wider(C.COMPLETE_CALCULATION, True)


# --- calculation options: records ----------------------------------------------------------------

KEYS = ["main_calculation_type", "calculation_type", "rigid", "unit_weight_water", "surcharge",
        "max_allowed_settlement_str_geo", "max_allowed_relative_rotation_str_geo", "max_allowed_settlement_sls",
        "max_allowed_relative_rotation_sls", "xi3", "xi4", "gamma_b", "gamma_s", "gamma_fnk", "gamma_m_var_qc",
        "gamma_st", "gamma_gamma", "area", "e_ea_gem", "write_intermediate_results", "use_pile_group",
        "overrule_excavation", "suppress_qciii_reduction", "use_almere_rules", "use_extra_almere_rules",
        "use_compaction", "overrule_excess_pore_pressure", "trajectory_begin_end_interval", "net_bearing_capacity",
        "cpt_test_level"]


def test_bearing_record_with_every_default():
    record = Bearing(C.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)._serialize()
    assert list(record) == KEYS
    assert list(record.values()) == [0, 3, True, 9.81, 0.0, 150, 100, 150, 300] + [None] * 10 + [
        False, True, False, False, False, False, False, True, None, 0, None]
    assert [type(record[key]) for key in ("unit_weight_water", "surcharge", "max_allowed_settlement_sls",
                                          "net_bearing_capacity")] == [float, float, int, int]
    assert json.loads(json.dumps(record)) == record


def test_bearing_record_with_every_option_given():
    options = Bearing(C.DESIGN_CALCULATION, False, 10, 20, 30, 40, xi3=1.1, xi4=1.2, gamma_b=1.3, gamma_s=1.4,
                      gamma_fnk=1.5, area=0.1, e_ea_gem=7.0, write_intermediate_results=True, use_pile_group=False,
                      overrule_excavation=True, suppress_qciii_reduction=True, use_almere_rules=True,
                      use_extra_almere_rules=True, trajectory_begin_end_interval=(-1, -20, -0.5),
                      net_bearing_capacity=0, cpt_test_level=0.0)
    record = options._serialize()
    assert list(record.values()) == [
        1, 0, False, 9.81, 0.0, 10, 30, 20, 40, 1.1, 1.2, 1.3, 1.4, 1.5, None, None, None, 0.1, 7.0,
        True, False, True, True, True, True, False, True, (-1, -20, -0.5), 0, 0.0]
    assert options._max_allowed_settlement_sls == 20 and options._unit_weight_water is None


def test_tension_record():
    options = Tension(C.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY, True, xi3=1.0, gamma_m_var_qc=1.1, gamma_st=1.2,
                      gamma_gamma=1.3, use_compaction=True, overrule_excess_pore_pressure=False,
                      trajectory_begin_end_interval=[0, -10, 0.5], net_bearing_capacity=500)
    record = options._serialize()
    assert list(record.values()) == [
        0, 4, True, 9.81, 0.0, 150, 100, 150, 300, 1.0, None, None, None, None, 1.1, 1.2, 1.3, None, None,
        False, True, False, False, False, False, True, False, [0, -10, 0.5], 500, None]
    assert record["trajectory_begin_end_interval"] is options._trajectory_begin_end_interval
    assert Tension(C.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, False, 10.0, 5)._serialize()["surcharge"] == 5
    assert list(vars(options)) == ["_" + key for key in KEYS[1:]]


@pytest.mark.parametrize("calculation_type, main", [
    (C.DESIGN_CALCULATION, 1), (C.COMPLETE_CALCULATION, 1), (C.INDICATION_BEARING_CAPACITY, 0),
    (C.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, 0), (C.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY, 0)])
def test_main_calculation_type(calculation_type, main):
    options = Bearing(calculation_type, True, trajectory_begin_end_interval=(0, 1, 1), net_bearing_capacity=1,
                      cpt_test_level=1)
    assert options._main_calculation_type is pb._MainCalculationType(main)
    assert options._serialize()["main_calculation_type"] == main


def test_main_calculation_type_is_read_anew():
    options = Bearing(C.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)
    options._calculation_type = C.COMPLETE_CALCULATION
    assert options._main_calculation_type is pb._MainCalculationType.VERIFICATION
