"""OutputFileParser: the choice of the version parser from the header blocks, the dump block, and the real
output files of D-Foundations."""

import io
import inspect

import pandas
import pytest

import zelvan.external.pilebase as pb
from zelvan.errors import ParsingError
from fod import BEARING, TENSION, fod, fod_text, real, v17_block, v17_table, v19_table

VERSION_MISSING = "Could not extract version number ([VERSION EXTERNALS]) from the output file."
MODEL_MISSING = "Could not extract model-type ([MODEL]) from the output file."
CALCULATION_MISSING = "Could not extract calculation-type ([CALCULATIONTYPE]) from the output file."
OUTPUT_MISSING = "Could not extract output ([DUMPFILE OUTPUT]) from the output file."


# --- real files ---------------------------------------------------------------------------------

def test_real_bearing_verification_file():
    parser = pb.OutputFileParser(real("v19_bm1-1a.fod"))
    assert type(parser) is pb._VerificationParserV19
    assert parser.calculation_parameters == {
        "Ksi3Used": 1.3, "Ksi4Used": 1.3, "GammaBUsed": 1.2, "GammaSUsed": 1.2, "IsKsi3Used": False}
    tables = parser.results()
    assert list(tables) == ["CPTS", "MAX SHAFT AND POINT", "NEN AVERAGE PILE FACTORS"]
    cpts = tables["CPTS"]
    assert list(cpts.columns) == ["index", "PPN", "HNK", "HPK", "XCoordinate", "YCoordinate", "CptName"]
    assert list(cpts["CptName"]) == ["'FUGBEN1'", "'FUGBEN2'", "'FUGBEN3'"]
    assert cpts["index"].dtype.kind == "i" and list(cpts["PPN"]) == [-24.0] * 3
    shaft = tables["MAX SHAFT AND POINT"]
    assert list(shaft["Grenstoestand"]) == ["GT1B"] * 3 + ["GT2"] * 3 and shaft["MaxPoint"][5] == 1663.081
    as_dicts = parser.results(False)
    assert as_dicts["NEN AVERAGE PILE FACTORS"]["AlphaSGemClp"] == {0: 0.0, 1: 0.02, 2: 0.0}


def test_real_tension_preliminary_design_file():
    parser = pb.OutputFileParser(real("v19_bm3-4.fod"))
    assert type(parser) is pb._PreliminaryTensionParserV19
    assert parser.calculation_parameters == {"Ksi3": 1.39, "Ksi4": 1.39, "Gamma_st": 1.35}
    tables = parser.results()
    assert list(tables) == ["PILE GROUPS", "RESULT INFO KSI", "RESULTS BASED ON KSI3", "RESULTS BASED ON KSI4",
                            "RESULT INFO OVERALL", "OVERALL RESULTS"]
    assert tables["PILE GROUPS"].to_dict() == {"PileGroupIndex": {0: 1}, "PileName": {0: "'1'"}}
    # A quoted cell keeps its quotes and its blanks.
    assert tables["RESULT INFO KSI"]["PileTypeName"][5] == "'DrivenBase user low vib1000 / 949'"
    assert list(tables["OVERALL RESULTS"]["KsiUsed"]) == ["Ksi4"] * 6
    assert tables["RESULTS BASED ON KSI3"]["MinForce"][1] == 9622.870


def test_real_tension_verification_file_gets_the_verification_parser():
    # Main calculation type 1 picks the verification parser, whose parameter block a tension file lacks.
    parser = pb.OutputFileParser(real("v19_bm3-7a.fod"))
    assert type(parser) is pb._VerificationParserV19
    with pytest.raises(ParsingError) as caught:
        parser.calculation_parameters
    assert str(caught.value) == (
        "Could not extract calculation parameters ([CALCULATION PARAMETERS BEARING PILES EC 7]) from the output file.")
    assert parser.results() == {} and parser.results(False) == {}


def test_real_version_25_file_is_refused_by_its_two_line_model_block():
    with pytest.raises(ParsingError) as caught:
        pb.OutputFileParser(real("v25_bm3-6.fod"))
    assert str(caught.value) == MODEL_MISSING


def test_real_files_keep_their_cr_lf_line_breaks_in_the_dump_block():
    parser = pb.OutputFileParser(real("v19_bm3-4.fod"))
    assert parser.raw_results.startswith("[PRELIMINARY DESIGN RESULTS]\r\n")
    assert parser.raw_results.endswith("[END OF FOOTNOTE WARNINGS]")


# --- patterns -----------------------------------------------------------------------------------

LB = r"(?:\r\n|\n|\r)"

# Every output pattern, character by character as the readers are written against them.
PATTERN_TEXTS = [
    ("OutputFileParser", "_VERSION_PATTERN",
     r"\[VERSION EXTERNALS\]" + LB + r"DGSFoundationCalc.dll=(?P<version>.*)" + LB + r"\[END OF VERSION EXTERNALS\]"),
    ("OutputFileParser", "_MODEL_PATTERN",
     r"\[MODEL\]" + LB + r"(?P<model_type>\d) : Model = (?P<model_type_name>.*)" + LB + r"\[END OF MODEL\]"),
    ("OutputFileParser", "_CALCULATION_TYPE_PATTERN",
     r"\[CALCULATIONTYPE\]" + LB + r"\s+(?P<main_calculation_type>\d) : Main calculationtype( = )?" + LB
     + r"\s+(?P<sub_calculation_type>\d) : Sub calculationtype( = )?" + LB + r"\[END OF CALCULATIONTYPE\]"),
    ("OutputFileParser", "_OUTPUT_PATTERN",
     r"\[END OF INPUT DATA\]" + LB + r"\[DUMPFILE( OUTPUT)?\]" + LB + r"(?P<data>.*?)" + LB
     + r"\[END OF DUMPFILE( OUTPUT)?\]"),
    ("_PreliminaryBearingParserV17", "_CALCULATION_PARAMETERS_PATTERN",
     r"\[CALCULATION PARAMETERS BEARING PILES EC 7 \]" + LB + r"(?P<data>.*?)" + LB
     + r"\[END OF CALCULATION PARAMETERS BEARING PILES EC 7\]"),
    ("_PreliminaryTensionParserV17", "_CALCULATION_PARAMETERS_PATTERN",
     r"\[CALCULATION PARAMETERS TENSION PILES\]" + LB + r"(?P<data>.*?)" + LB
     + r"\[END OF CALCULATION PARAMETERS TENSION PILES\]"),
    ("_PreliminaryTensionParserV17", "_DATA_PATTERN",
     r"(^(?P<cpt_name>(.+))" + LB + r")?^(?P<pile_type>(.+))" + LB + r"^\s+PILE GROUP (?P<pile_group>\d+)" + LB
     + r"^\s+\d+ : Number of piles in group" + LB + r"^(?P<piles>(^\s+\d+" + LB + r")*)^\s+\d+ : Number of data rows"
     + LB + r"^(?P<columns>(.+))" + LB + r"(?P<frame>(^(.+)" + LB + r")+)^" + LB + r"(^(?P<extra_data>(.+))" + LB
     + LB + r")?"),
    ("_VerificationParserV19", "_CALCULATION_PARAMETERS_PATTERN",
     r"\[CALCULATION PARAMETERS BEARING PILES EC 7\]" + LB + r"(?P<data>.*?)" + LB
     + r"\[END OF CALCULATION PARAMETERS BEARING PILES EC 7\]"),
]


@pytest.mark.parametrize("owner, name, text", PATTERN_TEXTS, ids=[f"{o}.{n}" for o, n, _ in PATTERN_TEXTS])
def test_pattern_texts(owner, name, text):
    assert vars(getattr(pb, owner))[name].pattern == text


def test_the_v19_tension_parser_shares_the_v17_patterns():
    for name in ("_CALCULATION_PARAMETERS_PATTERN", "_DATA_PATTERN", "_RESULTS_PATTERN"):
        assert name not in vars(pb._PreliminaryTensionParserV19)
        assert getattr(pb._PreliminaryTensionParserV19, name) is vars(pb._PreliminaryTensionParserV17)[name]


# --- header blocks ------------------------------------------------------------------------------

HEADER = {
    "version": "[VERSION EXTERNALS]\nDGSFoundationCalc.dll=19.1\n[END OF VERSION EXTERNALS]\n",
    "model": "[MODEL]\n1 : Model = Tension\n[END OF MODEL]\n",
    "calculation": "[CALCULATIONTYPE]\n 0 : Main calculationtype\n 0 : Sub calculationtype\n[END OF CALCULATIONTYPE]\n",
    "output": "[END OF INPUT DATA]\n[DUMPFILE OUTPUT]\nx\n[END OF DUMPFILE OUTPUT]\n",
}


@pytest.mark.parametrize("present, message", [
    ((), VERSION_MISSING),
    (("model", "calculation", "output"), VERSION_MISSING),
    (("version",), MODEL_MISSING),
    (("version", "calculation", "output"), MODEL_MISSING),
    (("version", "model", "output"), CALCULATION_MISSING),
    (("version", "model", "calculation"), OUTPUT_MISSING),
])
def test_the_first_missing_block_is_reported(present, message):
    text = "".join(HEADER[name] for name in present)
    with pytest.raises(ParsingError) as caught:
        pb.OutputFileParser(io.StringIO(text))
    assert str(caught.value) == message and caught.value.args == (message,)


@pytest.mark.parametrize("version, model, main, sub, nl, expected", [
    ("19.1.2.28503", TENSION, 0, 3, "\n", pb._PreliminaryTensionParserV19),
    ("19", TENSION, 0, 3, "\n", pb._PreliminaryTensionParserV19),
    ("19.1", BEARING, 1, 0, "\n", pb._VerificationParserV19),
    ("19.1", TENSION, 1, 0, "\r\n", pb._VerificationParserV19),
    ("17", TENSION, 0, 0, "\n", pb._PreliminaryTensionParserV17),
    ("17.2.1", TENSION, 0, 0, "\r\n", pb._PreliminaryTensionParserV17),
    ("17.2.1", BEARING, 0, 5, "\r", pb._PreliminaryBearingParserV17),
    ("17.2.1", BEARING, 0, 0, "\r\n", pb._PreliminaryBearingParserV17),
])
def test_the_parser_is_chosen_by_major_version_main_type_and_model_type(version, model, main, sub, nl, expected):
    parser = pb.OutputFileParser(fod(["x"], version=version, model=model, main=main, sub=sub, nl=nl))
    assert type(parser) is expected and isinstance(parser, pb.OutputFileParser)
    assert parser.raw_results == "x"


@pytest.mark.parametrize("version, model, main, nl, message", [
    ("18.1.2", TENSION, 0, "\n",
     "Parser for model type '1: Tension Piles (EC7-NL)' is not (yet) implemented for version 18."),
    ("25.1", BEARING, 1, "\n",
     "Parser for model type '0: Bearing Piles (EC7-NL)' is not (yet) implemented for version 25."),
    ("19.1", "2 : Model = Other", 0, "\n", "Parser for model type '2: Other' is not (yet) implemented for version 19."),
    # "." takes the carriage return: it stays with the model name and, without a point, with the version.
    ("17", TENSION, 0, "\r\n",
     "Parser for model type '1: Tension Piles (EC7-NL)\r' is not (yet) implemented for version 17\r."),
])
def test_files_without_a_parser_are_refused_with_the_context_suppressed(version, model, main, nl, message):
    with pytest.raises(ParsingError) as caught:
        pb.OutputFileParser(fod(["x"], version=version, model=model, main=main, nl=nl))
    assert str(caught.value) == message
    assert caught.value.__suppress_context__ and caught.value.__cause__ is None


@pytest.mark.parametrize("version, model, message", [
    ("17.1", TENSION, "Parser for calculation type 'Verification' is not (yet) implemented for version v17."),
    ("19.1", BEARING, None),
])
def test_refusing_constructors_run_after_the_selection(version, model, message):
    main = 1 if message else 0
    message = message or ("Parser for model type 'Bearing Piles', calculation type 'Preliminary Design' is not "
                          "(yet)implemented for version v19.")
    with pytest.raises(ParsingError) as caught:
        pb.OutputFileParser(fod(["x"], version=version, model=model, main=main))
    assert str(caught.value) == message


def test_stream_failures_propagate_unchanged():
    with pytest.raises(AttributeError):
        pb.OutputFileParser("not a stream")

    class BytesStream:
        def getvalue(self):
            return fod_text(["x"]).encode()

    with pytest.raises(TypeError):
        pb.OutputFileParser(BytesStream())


# --- dump block ---------------------------------------------------------------------------------

@pytest.mark.parametrize("tail, expected", [
    ("[END OF INPUT DATA]\n[DUMPFILE OUTPUT]\na\nb\n[END OF DUMPFILE]\nc\n[END OF DUMPFILE OUTPUT]", "a\nb"),
    ("[END OF INPUT DATA]\r\n[DUMPFILE]\r\na\r\n\r\n[END OF DUMPFILE OUTPUT]", "a\r\n"),
    ("[END OF INPUT DATA]\n[DUMPFILE]\n\n[END OF DUMPFILE]", ""),
    ("[END OF INPUT DATA]\n\n[DUMPFILE OUTPUT]\na\n[END OF DUMPFILE OUTPUT]", None),
    ("[END OF INPUT DATA]\n[DUMPFILE OUTPUT]\na\n[END OF DUMPFILE OUTPUT", None),
])
def test_the_dump_block_follows_end_of_input_data_and_ends_at_the_first_closing_tag(tail, expected):
    text = fod_text([]).split("[END OF INPUT DATA]")[0] + tail
    if expected is None:
        with pytest.raises(ParsingError) as caught:
            pb.OutputFileParser(io.StringIO(text))
        assert str(caught.value) == OUTPUT_MISSING
    else:
        assert pb.OutputFileParser(io.StringIO(text)).raw_results == expected


def test_a_parser_class_named_directly_reads_only_the_dump_block():
    stream = io.StringIO("[END OF INPUT DATA]\n[DUMPFILE OUTPUT]\n"
                         "[CALCULATION PARAMETERS TENSION PILES]\n1.5 : Ksi3\n"
                         "[END OF CALCULATION PARAMETERS TENSION PILES]\n[END OF DUMPFILE OUTPUT]")
    parser = pb._PreliminaryTensionParserV17(stream)
    assert type(parser) is pb._PreliminaryTensionParserV17
    assert parser.calculation_parameters == {"Ksi3": 1.5}
    # Creating a parser class reads nothing; its constructor does.
    bare = pb.OutputFileParser.__new__(pb._VerificationParserV19, None)
    assert type(bare) is pb._VerificationParserV19 and not hasattr(bare, "_raw_results")

    class Mine(pb.OutputFileParser):
        pass

    assert type(Mine(fod(["y"]))) is Mine and Mine(fod(["y"])).raw_results == "y"


def test_the_stream_is_read_by_the_selection_and_again_by_the_constructor():
    class Counting(io.StringIO):
        reads = 0

        def getvalue(self):
            Counting.reads += 1
            return super().getvalue()

    pb.OutputFileParser(Counting(fod_text(["x"])))
    assert Counting.reads == 2


def test_every_access_parses_anew_and_gives_new_objects():
    dump = ["[CALCULATION PARAMETERS TENSION PILES]", "1.0 : Ksi3", "[END OF CALCULATION PARAMETERS TENSION PILES]",
            *v19_table("T", ["a"], ["1"])]
    parser = pb.OutputFileParser(fod(dump))
    first = parser.calculation_parameters
    first["Ksi3"] = 99
    assert parser.calculation_parameters == {"Ksi3": 1.0} and parser.calculation_parameters is not first
    tables = parser.results()
    tables["T"].loc[0, "a"] = 99
    assert parser.results()["T"]["a"][0] == 1 and parser.results()["T"] is not tables["T"]
    assert parser.results(False) is not parser.results(False)


class Asked:
    """An as_pandas that counts how often its truth is asked, or cannot tell it."""

    def __init__(self, answer):
        self.answer, self.asked = answer, 0

    def __bool__(self):
        self.asked += 1
        if self.answer is None:
            raise RuntimeError("cannot tell")
        return self.answer


def v17_tables(*rows):
    return v17_block("RESULTS", *[v17_table("Pile", i + 1, [1], "a", [row]) for i, row in enumerate(rows)])


def v19_tables(*rows):
    return [line for i, row in enumerate(rows) for line in v19_table(f"T{i}", ["a"], [row])]


@pytest.mark.parametrize("tables, version", [(v17_tables, "17.1"), (v19_tables, "19.1")])
def test_as_pandas_is_asked_once_per_table_after_its_frame_is_built(tables, version):
    def results(*rows, answer):
        return pb.OutputFileParser(fod(tables(*rows) or ["x"], version=version)).results(answer)

    answer = Asked(False)
    assert results("1", "2", answer=answer) and answer.asked == 2
    # Without tables it is never asked; a frame that pandas refuses fails before it is asked.
    assert results(answer=Asked(None)) in ({}, {"pile_groups": [], "data": {}})
    with pytest.raises(ValueError, match="1 columns passed"):
        results("1 2", answer=Asked(None))
    with pytest.raises(RuntimeError, match="cannot tell"):
        results("1", answer=Asked(None))


def test_members_are_declared_as_a_class_body_would_declare_them():
    members = vars(pb.OutputFileParser)
    assert isinstance(members["__new__"], staticmethod)
    assert str(inspect.signature(pb.OutputFileParser.__new__)) == "(cls, fod_file: 'StringIO') -> 'Any'"
    assert str(inspect.signature(pb.OutputFileParser.__init__)) == "(self, fod_file: 'StringIO')"
    assert isinstance(members["raw_results"], property)
    assert members["raw_results"].fget.__annotations__ == {"return": "str"}
    # The abstract marks are not enforced: a class without overrides inherits the base bodies.
    parser = pb._PreliminaryBearingParserV17(fod(["x"]))
    assert pb.OutputFileParser.calculation_parameters.fget(parser) is None
    assert pb.OutputFileParser.results(parser) is None


def test_to_numeric_is_looked_up_when_a_table_is_read(monkeypatch):
    parser = pb.OutputFileParser(fod(v19_table("T", ["a"], ["1", "2"]), main=1))
    monkeypatch.setattr(pb, "_to_numeric", lambda column: column)
    assert list(parser.results()["T"]["a"]) == ["1", "2"]


@pytest.mark.parametrize("values, expected", [
    (["1", "2.5"], [1.0, 2.5]),
    (["1", "a"], None),   # given back as it came
    ([1, 2], [1, 2]),
])
def test_to_numeric_converts_whole_columns_or_gives_them_back(values, expected):
    column = pandas.Series(values)
    converted = pb._to_numeric(column)
    if expected is None:
        assert converted is column
    else:
        pandas.testing.assert_series_equal(converted, pandas.Series(expected))


@pytest.mark.parametrize("error, propagates", [(LookupError, False), (KeyboardInterrupt, True), (SystemExit, True)])
def test_to_numeric_absorbs_exceptions_only(monkeypatch, error, propagates):
    def to_numeric(x):
        raise error("no")

    monkeypatch.setattr(pandas, "to_numeric", to_numeric)
    column = pandas.Series(["1"])
    if propagates:
        with pytest.raises(error):
            pb._to_numeric(column)
    else:
        assert pb._to_numeric(column) is column
