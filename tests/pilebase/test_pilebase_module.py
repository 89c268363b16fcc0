"""Loading of zelvan.external.pilebase: its imports, exported names, enumerations, naming tables and the
classes in their fixed order."""

import abc
import datetime
import enum
import importlib.util
import io
import json
import re
import shlex
import sys
import typing
import warnings

import pandas
import pytest

import zelvan.external.pilebase as pb
import zelvan.external.taskbridge as taskbridge
from zelvan import api_v1, core, errors
from support.helpers import run_script

MODULE_NAME = "zelvan.external.pilebase"

PUBLIC_NAMES = [
    "BearingPilesCalculationOptions", "BearingPilesModel", "CPTRule", "CalculationType", "ConstructionSequence",
    "PilebaseAnalysis", "DrivenBasePile", "HShapedPile", "HollowOpenPile", "HollowPile", "LostTipPile",
    "MaxConeResistType", "Metadata", "OutputFileParser", "PileLoadSettlementCurve", "PileMaterial", "PileSlipLayer",
    "PileType", "PileTypeClayLoamPeat", "ProfileLayer", "RectEnlPile", "RectPile", "RoundEnlPile", "RoundPile",
    "SectionPile", "SoilType", "TaperPile", "TensionPilesCalculationOptions", "TensionPilesModel", "UserPile",
]

# --- imports ------------------------------------------------------------------------------------

IMPORTED = {
    "json": json, "re": re, "shlex": shlex, "warnings": warnings,
    "ABCMeta": abc.ABCMeta, "abstractmethod": abc.abstractmethod, "datetime": datetime.datetime, "Enum": enum.Enum,
    "BytesIO": io.BytesIO, "StringIO": io.StringIO,
    "Dict": typing.Dict, "Any": typing.Any, "List": typing.List, "Tuple": typing.Tuple, "Union": typing.Union,
    "Type": typing.Type, "Optional": typing.Optional, "cast": typing.cast, "TextIO": typing.TextIO,
    "TYPE_CHECKING": False,
    "TaskBridge": taskbridge.TaskBridge, "_dseries_exception_map": taskbridge._dseries_exception_map,
    "_get_dseries_file_body": taskbridge._get_dseries_file_body,
    "_post_on_addon_endpoint": core._post_on_addon_endpoint, "File": core.File, "Color": core.Color,
    "API": api_v1.API, "ModelError": errors.ModelError, "ParsingError": errors.ParsingError,
    "InternalError": errors.InternalError, "pd": pandas,
}


@pytest.mark.parametrize("name", IMPORTED)
def test_imported_names_are_the_objects_themselves(name):
    assert getattr(pb, name) is IMPORTED[name]


def test_gef_data_is_only_named_for_type_checkers():
    assert not hasattr(pb, "GEFData")


def test_module_has_no_docstring_and_a_package():
    assert pb.__doc__ is None
    assert pb.__package__ == "zelvan.external"


# --- exported names -----------------------------------------------------------------------------


def test_all_lists_the_thirty_public_names_in_order():
    assert pb.__all__ == PUBLIC_NAMES
    assert len(pb.__all__) == 30 and not any(name.startswith("_") for name in pb.__all__)


def test_star_import_binds_exactly_the_public_names():
    namespace = {}
    exec(f"from {MODULE_NAME} import *", namespace)
    namespace.pop("__builtins__")
    assert sorted(namespace) == sorted(PUBLIC_NAMES)
    for private in ("_Material", "_CPT", "_Profile", "_PileShape", "_MainCalculationType", "_ReductionConeResistance"):
        assert private not in namespace


# --- enumerations -------------------------------------------------------------------------------

ENUMS = {
    "SoilType": [("GRAVEL", 0), ("SAND", 1), ("LOAM", 2), ("CLAY", 3), ("PEAT", 4)],
    "MaxConeResistType": [("STANDARD", 0), ("MANUAL", 1)],
    "CPTRule": [("NEN", 0), ("NEN_STRESS", 0), ("CUR", 1), ("TYPE_3", 2), ("QC_ONLY", 3)],
    "ConstructionSequence": [
        ("CPT_EXCAVATION_INSTALL", 1), ("INSTALL_CPT_EXCAVATION", 2), ("EXCAVATION_CPT_INSTALL", 3),
        ("EXCAVATION_INSTALL_CPT", 4), ("INSTALL_EXCAVATION_CPT", 5), ("CPT_INSTALL_EXCAVATION", 6),
        ("EXCAVATION_CPT_BOTH_BEFORE_AND_AFTER_INSTALL", 7)],
    "_MainCalculationType": [("PRELIMINARY_DESIGN", 0), ("VERIFICATION", 1)],
    "CalculationType": [
        ("DESIGN_CALCULATION", 0), ("COMPLETE_CALCULATION", 1), ("INDICATION_BEARING_CAPACITY", 2),
        ("BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL", 3), ("PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY", 4)],
    "_ReductionConeResistance": [("SAFE", 0), ("BEGEMANN", 1), ("MANUAL", 2)],
    "PileType": [(name, value) for value, name in enumerate([
        "PREFAB_CONCRETE", "CLOSED_STEEL", "DRIVEN_TUBE_BACK_DRIVING", "DRIVEN_TUBE_BACK_VIBRATION", "TAPERED_TIMBER",
        "STRAIGHT_TIMBER", "SCREW_LOST_TIP", "SCREW_WITH_GROUT", "PREFAB_WITH_GROUT", "PREFAB_WITHOUT_GROUT", "STEEL",
        "CONTINUOUS_FLIGHT_AUGER", "BORED_DRILLING", "BORED_SHELLING", "OPEN_STEEL", "MV", "MICRO_DOUBLE_EXTORTED",
        "MICRO_DOUBLE_NOT_EXTORTED", "MICRO_SINGLE_EXTORTED", "MICRO_SINGLE_NOT_EXTORTED", "MICRO_ANCHOR_BORED",
        "MICRO_ANCHOR_SCREWED", "MICRO_VIBRATED", "GROUTED_STEEL_PROFILE", "GROUTED_STEEL_PIPE",
        "USER_DEFINED_VIBRATING", "USER_DEFINED_LOW_VIBRATING", "USER_DEFINED"])],
    "PileTypeClayLoamPeat": [("ACCORDING_TO_STANDARD", 0), ("USER_DEFINED", 1)],
    "PileLoadSettlementCurve": [("ONE", 0), ("TWO", 1), ("THREE", 2)],
    "PileMaterial": [("CONCRETE", 0), ("STEEL", 1), ("TIMBER", 2), ("WOOD", 2), ("USER_DEFINED", 3)],
    "PileSlipLayer": [("NONE", 0), ("SYNTHETIC", 1), ("BENTONITE", 2), ("BITUMEN", 3), ("USER_DEFINED", 4)],
}


def _python_enum(qualname, members, module=MODULE_NAME):
    """The same enumeration as a class statement makes it: each member annotated with its class's name."""
    name = qualname.rpartition(".")[2]
    source = f"class {name}(Enum):\n" + "".join(
        f"    {member}: {qualname!r} = {value!r}\n" for member, value in members)
    namespace = {"Enum": enum.Enum, "__name__": module}
    exec("from __future__ import annotations\n" + source, namespace)
    cls = namespace[name]
    cls.__qualname__ = qualname
    return cls


@pytest.mark.parametrize("name", ENUMS)
def test_enumeration_is_what_a_class_statement_makes(name):
    native, members = getattr(pb, name), ENUMS[name]
    python = _python_enum(name, members)
    assert type(native) is enum.EnumMeta and native.__bases__ == (enum.Enum,)
    assert native.__module__ == MODULE_NAME and native.__qualname__ == name
    assert native.__doc__ == python.__doc__
    assert native.__annotations__ == python.__annotations__ == {member: f"'{name}'" for member, _ in members}
    assert [(m.name, m.value) for m in native] == [(m.name, m.value) for m in python]
    assert list(native.__members__) == [member for member, _ in members]
    for member, value in members:
        assert native[member] is native(value)
        assert native[member].value == value and native[member] != value


def test_aliases_stand_for_their_members():
    assert pb.CPTRule.NEN_STRESS is pb.CPTRule.NEN and pb.CPTRule["NEN_STRESS"] is pb.CPTRule.NEN
    assert pb.CPTRule(0) is pb.CPTRule.NEN and pb.CPTRule.NEN_STRESS.name == "NEN"
    assert [m.name for m in pb.CPTRule] == ["NEN", "CUR", "TYPE_3", "QC_ONLY"]
    assert pb.PileMaterial.WOOD is pb.PileMaterial.TIMBER and pb.PileMaterial.WOOD.name == "TIMBER"
    assert len(pb.PileMaterial) == 4


def test_enumerations_are_plain_and_separate():
    assert pb.PileType.STEEL != 10 and pb.PileType.STEEL.value == 10
    with pytest.raises(ValueError):
        pb.ConstructionSequence(0)
    assert pb.ConstructionSequence(7) is pb.ConstructionSequence.EXCAVATION_CPT_BOTH_BEFORE_AND_AFTER_INSTALL
    assert pb.PileType(27) is pb.PileType.USER_DEFINED
    assert [pb.PileTypeClayLoamPeat.USER_DEFINED.value, pb.PileMaterial.USER_DEFINED.value,
            pb.PileSlipLayer.USER_DEFINED.value] == [1, 3, 4]
    assert pb.MaxConeResistType.MANUAL != pb._ReductionConeResistance.MANUAL


SHAPES = [("ROUND", (0, "Round pile")), ("RECT", (1, "Rectangular pile")),
          ("ROUND_ENL", (2, "Round pile with enlarged base")), ("RECT_ENL", (3, "Rectangular pile with enlarged base")),
          ("TAPER", (4, "Round tapered pile")), ("HOLLOW", (5, "Round hollow pile with closed base")),
          ("LOST_TIP", (6, "Round pile with lost tip")), ("DRIVEN", (7, "Round pile with in situ formed base")),
          ("SECTION", (8, "Section")), ("HOL_OPEN", (9, "Round open-ended hollow pile")),
          ("H", (10, "H-shaped profile")), ("USER_DEFINED", (11, "User defined"))]


def test_nested_shape_enumeration():
    native = pb._PileShape._Shape
    python = _python_enum("_PileShape._Shape", SHAPES)
    assert type(native) is enum.EnumMeta and native.__name__ == "_Shape"
    assert native.__qualname__ == "_PileShape._Shape" and native.__module__ == MODULE_NAME
    assert native.__doc__ == python.__doc__
    assert native.__annotations__ == python.__annotations__
    assert native.__annotations__["H"] == "'_PileShape._Shape'"
    assert [(m.name, m.value) for m in native] == SHAPES
    assert "_Shape" in vars(pb._PileShape) and not hasattr(pb, "_Shape")


# --- naming tables ------------------------------------------------------------------------------

TYPE_TEXTS = [
    "Prefabricated concrete pile", "Closed-ended steel pipe pile", "Driven cast-in-place pile, tube back by driving",
    "Driven cast-in-place pile, tube back by vibration", "Tapered timber pile", "Straight timber pile",
    "Screw pile, cast in place, lost tip", "Screw pile, cast in place, with grout",
    "Prefabricated screw pile with grout*", "Prefabricated screw pile without grout", "Steel section",
    "Continuous flight auger pile", "Bored pile (drilling mud, uncased borehole)",
    "Bored pile (shelling tech., permanent casting)", "Open-ended steel pipe pile", "MV pile",
    "Micro pile, double pipe, extorted", "Micro pile, double pipe, not extorted", "Micro pile, single pipe, extorted",
    "Micro pile, single pipe, not extorted", "Micro pile, anchor, bored", "Micro pile, anchor, screwed",
    "Micro pile, vibrated", "Grouted steel profile (with footplate)", "Grouted steel pipe pile (screwed)",
    "User defined (vibrating)", "User defined (low vibrating)", "User defined",
]


def test_naming_tables():
    assert list(pb._TYPE_NAMING.items()) == list(zip(pb.PileType, TYPE_TEXTS))
    assert pb._TYPE_NAMING[pb.PileType.PREFAB_WITH_GROUT].endswith("*")
    assert list(pb._MATERIAL_NAMING.items()) == [
        (pb.PileMaterial.CONCRETE, "Concrete"), (pb.PileMaterial.STEEL, "Steel"), (pb.PileMaterial.TIMBER, "Timber"),
        (pb.PileMaterial.USER_DEFINED, "User defined material type")]
    assert pb._MATERIAL_NAMING[pb.PileMaterial.WOOD] == "Timber"
    assert list(pb._SLIP_LAYER_NAMING.items()) == [
        (pb.PileSlipLayer.NONE, "None"), (pb.PileSlipLayer.SYNTHETIC, "Synthetic"),
        (pb.PileSlipLayer.BENTONITE, "Bentonite"), (pb.PileSlipLayer.BITUMEN, "Bitumen"),
        (pb.PileSlipLayer.USER_DEFINED, "User defined")]
    # A (value, text) pair goes into the model document as a two-element array.
    pair = (pb.PileSlipLayer.NONE.value, pb._SLIP_LAYER_NAMING[pb.PileSlipLayer.NONE])
    assert json.dumps(pair) == '[0, "None"]'


# --- classes ------------------------------------------------------------------------------------

# name, base names, metaclass; in the order in which the import defines them.
CLASSES = [
    ("PilebaseAnalysis", ("TaskBridge",), abc.ABCMeta),
    *[(name, ("Enum",), enum.EnumMeta) for name in ENUMS],
    ("Metadata", (), type),
    ("_CalculationOptions", (), type),
    ("BearingPilesCalculationOptions", ("_CalculationOptions",), type),
    ("TensionPilesCalculationOptions", ("_CalculationOptions",), type),
    ("_Material", (), type),
    ("_CPT", (), type),
    ("ProfileLayer", (), type),
    ("_Profile", (), type),
    ("_PileShape", (), abc.ABCMeta),
    ("RectPile", ("_PileShape",), abc.ABCMeta),
    ("RectEnlPile", ("_PileShape",), abc.ABCMeta),
    ("SectionPile", ("RectPile",), abc.ABCMeta),
    ("UserPile", ("_PileShape",), abc.ABCMeta),
    ("RoundPile", ("_PileShape",), abc.ABCMeta),
    ("TaperPile", ("_PileShape",), abc.ABCMeta),
    ("HollowPile", ("_PileShape",), abc.ABCMeta),
    ("HollowOpenPile", ("_PileShape",), abc.ABCMeta),
    ("LostTipPile", ("_PileShape",), abc.ABCMeta),
    ("RoundEnlPile", ("LostTipPile",), abc.ABCMeta),
    ("DrivenBasePile", ("RoundEnlPile",), abc.ABCMeta),
    ("HShapedPile", ("_PileShape",), abc.ABCMeta),
    ("_PileTypeConfig", (), abc.ABCMeta),
    ("_BearingPileTypeConfig", ("_PileTypeConfig",), abc.ABCMeta),
    ("_TensionPileTypeConfig", ("_PileTypeConfig",), abc.ABCMeta),
    ("_PileType", (), type),
    ("_Pile", (), type),
    ("_Model", (), abc.ABCMeta),
    ("BearingPilesModel", ("_Model",), abc.ABCMeta),
    ("TensionPilesModel", ("_Model",), abc.ABCMeta),
    ("OutputFileParser", (), type),
    ("_ParserV19", (), type),
    ("_PreliminaryBearingParserV17", ("OutputFileParser",), type),
    ("_PreliminaryTensionParserV17", ("OutputFileParser",), type),
    ("_VerificationParserV17", ("OutputFileParser",), type),
    ("_PreliminaryBearingParserV19", ("OutputFileParser", "_ParserV19"), type),
    ("_PreliminaryTensionParserV19", ("_PreliminaryTensionParserV17", "_ParserV19"), type),
    ("_VerificationParserV19", ("OutputFileParser", "_ParserV19"), type),
]


@pytest.mark.parametrize("name, bases, meta", CLASSES, ids=[row[0] for row in CLASSES])
def test_class_bases_and_metaclass(name, bases, meta):
    cls = getattr(pb, name)
    assert cls.__name__ == cls.__qualname__ == name and cls.__module__ == MODULE_NAME
    expected = tuple(object if not bases else getattr(pb, base) for base in bases) or (object,)
    assert cls.__bases__ == expected
    assert type(cls) is meta


def test_classes_and_tables_are_defined_in_the_fixed_order():
    order = [name for name in vars(pb) if name in {row[0] for row in CLASSES} | {
        "_TYPE_NAMING", "_MATERIAL_NAMING", "_SLIP_LAYER_NAMING", "_to_numeric"}]
    expected = [row[0] for row in CLASSES[:13]] + ["_TYPE_NAMING", "_MATERIAL_NAMING", "_SLIP_LAYER_NAMING"]
    expected += [row[0] for row in CLASSES[13:-7]] + ["_to_numeric"] + [row[0] for row in CLASSES[-7:]]
    assert order == expected


def test_class_docstrings_that_the_entry_gives():
    assert pb.SectionPile.__doc__ == " Section pile. "
    assert pb.DrivenBasePile.__doc__ == " Round pile with in situ formed base. "
    assert pb._ParserV19.__doc__ == " Automatic parsing of pandas data frames for v19. "
    for name in ("Metadata", "_CalculationOptions", "_Material", "_CPT", "_Profile", "_Model", "BearingPilesModel"):
        assert getattr(pb, name).__doc__ is None


@pytest.mark.parametrize("name, abstract_members", [
    ("_PileShape", {"_shape", "_data"}),
    ("_PileTypeConfig", {"_type_clay_naming", "validate"}),
    ("_Model", {"_default_materials", "_serialize"}),
])
def test_abstract_bases_refuse_instances(name, abstract_members):
    cls = getattr(pb, name)
    assert cls.__abstractmethods__ == frozenset(abstract_members)
    with pytest.raises(TypeError, match="abstract"):
        cls()


def test_abstract_members_are_declared_as_a_def_would_be():
    shape = vars(pb._PileShape)
    assert isinstance(shape["_shape"], property) and shape["_shape"].fget.__isabstractmethod__
    assert shape["_shape"].fget.__annotations__ == {"return": "_Shape"}
    assert shape["_data"].fget.__annotations__ == {"return": "List[Tuple[float, str]]"}
    config = vars(pb._PileTypeConfig)
    assert config["_type_clay_naming"].fget.__annotations__ == {"return": "Dict[PileTypeClayLoamPeat, str]"}
    assert config["validate"].__annotations__ == {"shape": "Type[_PileShape]", "return": "None"}
    model = vars(pb._Model)
    assert model["_default_materials"].fget.__annotations__ == {"return": "List[tuple]"}
    assert model["_serialize"].__qualname__ == "_Model._serialize"
    # OutputFileParser marks its members abstract without enforcing them.
    parser = vars(pb.OutputFileParser)
    assert parser["calculation_parameters"].fget.__isabstractmethod__ and parser["results"].__isabstractmethod__
    assert typing.get_type_hints(parser["results"], vars(pb))["as_pandas"] is bool
    assert str(__import__("inspect").signature(parser["results"])) == (
        "(self, as_pandas: 'bool' = True) -> 'Dict[str, Union[pd.DataFrame, Dict[str, Any]]]'")


def test_valid_pile_types_are_keyed_by_the_shape_classes():
    valid = pb._PileTypeConfig._VALID_TYPES
    assert list(valid) == [pb.RectPile, pb.RectEnlPile, pb.UserPile, pb.SectionPile, pb.RoundPile, pb.TaperPile,
                           pb.HollowPile, pb.HollowOpenPile, pb.RoundEnlPile, pb.LostTipPile, pb.DrivenBasePile,
                           pb.HShapedPile]
    assert valid[pb.RectPile] == [pb.PileType.PREFAB_CONCRETE, pb.PileType.BORED_DRILLING]
    assert len(valid[pb.RoundPile]) == 14 and valid[pb.HollowOpenPile] == [pb.PileType.OPEN_STEEL]
    assert not any(pb.PileType.USER_DEFINED in row for row in valid.values())


def test_valid_tension_calculation_types():
    assert pb.TensionPilesCalculationOptions._VALID_CALCULATION_TYPES == (
        pb.CalculationType.INDICATION_BEARING_CAPACITY, pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL,
        pb.CalculationType.PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY)


# --- output patterns ----------------------------------------------------------------------------

PATTERNS = [
    ("OutputFileParser", "_VERSION_PATTERN", 0),
    ("OutputFileParser", "_MODEL_PATTERN", 0),
    ("OutputFileParser", "_CALCULATION_TYPE_PATTERN", 0),
    ("OutputFileParser", "_OUTPUT_PATTERN", re.DOTALL),
    ("_PreliminaryBearingParserV17", "_CALCULATION_PARAMETERS_PATTERN", re.DOTALL),
    ("_PreliminaryTensionParserV17", "_CALCULATION_PARAMETERS_PATTERN", re.DOTALL),
    ("_PreliminaryTensionParserV17", "_DATA_PATTERN", re.MULTILINE),
    ("_PreliminaryTensionParserV17", "_RESULTS_PATTERN", re.MULTILINE),
    ("_ParserV19", "_DATAFRAME_PATTERN", re.DOTALL),
    ("_VerificationParserV19", "_CALCULATION_PARAMETERS_PATTERN", re.DOTALL),
]


@pytest.mark.parametrize("owner, name, flags", PATTERNS)
def test_output_patterns_are_compiled_in_the_class_bodies(owner, name, flags):
    pattern = vars(getattr(pb, owner))[name]
    assert isinstance(pattern, re.Pattern)
    assert pattern.flags == re.UNICODE | flags


def constructs(parsed):
    """The names of the operations anywhere in a parsed pattern."""
    for op, av in parsed:
        yield str(op)
        for part in av if isinstance(av, (tuple, list)) else [av]:
            for sub in part if isinstance(part, list) else [part]:
                if isinstance(sub, re._parser.SubPattern):
                    yield from constructs(sub)


@pytest.mark.parametrize("owner, name, flags", PATTERNS)
def test_output_patterns_have_no_atomic_groups_or_possessive_repeats(owner, name, flags):
    # `re` before 3.11.5 mismatches both (the table pattern found no table there): where one is wanted, a
    # lookahead that captures and a backreference to the capture take its place.
    pattern = vars(getattr(pb, owner))[name]
    found = set(constructs(re._parser.parse(pattern.pattern, pattern.flags)))
    assert found.isdisjoint({"ATOMIC_GROUP", "POSSESSIVE_REPEAT"}), found


def test_results_pattern_is_built_around_the_data_pattern():
    tension = pb._PreliminaryTensionParserV17
    assert tension._RESULTS_PATTERN.pattern == (
        r"^\[(?P<name>.+)\](?:\r\n|\n|\r)(?P<data>(" + tension._DATA_PATTERN.pattern + r")+)^\[END OF (?P=name)\]")


def test_header_patterns_read_the_header_blocks():
    text = ("[VERSION EXTERNALS]\r\nDGSFoundationCalc.dll=19.1.2\r\n[END OF VERSION EXTERNALS]\r\n"
            "[MODEL]\r\n1 : Model = Tension piles\r\n[END OF MODEL]\r\n"
            "[CALCULATIONTYPE]\r\n  0 : Main calculationtype = \r\n  1 : Sub calculationtype\r\n"
            "[END OF CALCULATIONTYPE]\r\n[END OF INPUT DATA]\n[DUMPFILE OUTPUT]\nline 1\nline 2\n[END OF DUMPFILE]\n")
    parser = pb.OutputFileParser
    # "." also takes the carriage return.
    assert parser._VERSION_PATTERN.search(text)["version"] == "19.1.2\r"
    model = parser._MODEL_PATTERN.search(text)
    assert (model["model_type"], model["model_type_name"]) == ("1", "Tension piles\r")
    assert parser._CALCULATION_TYPE_PATTERN.search(text)["main_calculation_type"] == "0"
    assert parser._OUTPUT_PATTERN.search(text)["data"] == "line 1\nline 2"


def test_version_17_and_19_calculation_parameter_blocks_differ_by_a_blank():
    v17 = "[CALCULATION PARAMETERS BEARING PILES EC 7 ]\n1.00\n[END OF CALCULATION PARAMETERS BEARING PILES EC 7]"
    v19 = v17.replace("EC 7 ]", "EC 7]", 1)
    assert pb._PreliminaryBearingParserV17._CALCULATION_PARAMETERS_PATTERN.search(v17)["data"] == "1.00"
    assert pb._PreliminaryBearingParserV17._CALCULATION_PARAMETERS_PATTERN.search(v19) is None
    assert pb._VerificationParserV19._CALCULATION_PARAMETERS_PATTERN.search(v19)["data"] == "1.00"
    assert pb._VerificationParserV19._CALCULATION_PARAMETERS_PATTERN.search(v17) is None


def test_to_numeric_converts_a_column_only_when_every_cell_converts():
    assert list(pb._to_numeric(pandas.Series(["1", "2.5"]))) == [1.0, 2.5]
    assert list(pb._to_numeric(pandas.Series(["1", "a"]))) == ["1", "a"]
    column = pandas.Series([1, 2])
    assert list(pb._to_numeric(column)) == [1, 2]
    frame = pandas.DataFrame([["1", "a"], ["2", "b"]], columns=["n", "t"]).apply(pb._to_numeric)
    assert frame["n"].dtype.kind == "i" and list(frame["t"]) == ["a", "b"]


def test_to_numeric_lets_other_than_exceptions_through(monkeypatch):
    class Stop(BaseException):
        pass

    def to_numeric(x):
        raise Stop

    monkeypatch.setattr(pandas, "to_numeric", to_numeric)
    with pytest.raises(Stop):
        pb._to_numeric("1")


# --- loading ------------------------------------------------------------------------------------


def test_loading_again_gives_the_same_module_and_builds_nothing_again():
    before = {name: value for name, value in vars(pb).items() if not name.startswith("__")}
    spec = importlib.util.find_spec(MODULE_NAME)
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is pb
    assert importlib.reload(pb) is pb
    assert all(vars(pb)[name] is value for name, value in before.items())


def test_pandas_warnings_are_silenced_while_it_loads(tmp_path):
    # A pandas that warns when it loads: the warning is dropped, and the filters are as before afterwards.
    (tmp_path / "pandas.py").write_text("import warnings\nwarnings.warn('loading pandas', DeprecationWarning)\n")
    result = run_script(tmp_path, """
        import json, sys, warnings
        sys.path.insert(0, '.')
        import zelvan.api_v1, zelvan.core, zelvan.errors, zelvan.external.taskbridge  # may set filters of their own
        warnings.simplefilter("error")
        before = list(warnings.filters)
        import zelvan.external.pilebase as pb
        print("RESULT", json.dumps([pb.pd.__file__.endswith("pandas.py"), warnings.filters == before]))
    """)
    assert result == [True, True]


def test_import_without_pandas_fails_and_leaves_the_warning_filters(tmp_path):
    result = run_script(tmp_path, """
        import json, sys, warnings
        import zelvan.api_v1, zelvan.core, zelvan.errors, zelvan.external.taskbridge  # may set filters of their own
        sys.modules["pandas"] = None
        before = list(warnings.filters)
        try:
            import zelvan.external.pilebase
        except ModuleNotFoundError as error:
            outcome = type(error).__name__
        print("RESULT", json.dumps([outcome, warnings.filters == before, "zelvan.external.pilebase" in sys.modules]))
    """)
    assert result == ["ModuleNotFoundError", True, False]


@pytest.mark.parametrize("module, name", [
    ("zelvan.external.taskbridge", "_get_dseries_file_body"),
    ("zelvan.core", "_post_on_addon_endpoint"),
    ("zelvan.errors", "ParsingError"),
])
def test_a_missing_name_makes_the_import_fail(tmp_path, module, name):
    result = run_script(tmp_path, f"""
        import importlib, json, sys
        delattr(importlib.import_module({module!r}), {name!r})
        try:
            import zelvan.external.pilebase
        except ImportError as error:
            outcome = [type(error).__name__, {name!r} in str(error)]
        print("RESULT", json.dumps(outcome + ["zelvan.external.pilebase" in sys.modules]))
    """)
    assert result == ["ImportError", True, False]
