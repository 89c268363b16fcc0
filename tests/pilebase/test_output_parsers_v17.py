"""The version 17 output parsers: Eurocode 7 bearing parameters, the tension parameters and pile-group tables,
and the refused verification files."""

import io
import re

import pandas
import pytest

import zelvan.external.pilebase as pb
from zelvan.errors import ParsingError
from fod import BEARING, bearing_parameters, fod, tension_parameters, v17_block, v17_table

COLUMNS = "  Depth   RtD   Kind"


def tension(dump, nl="\n"):
    return pb.OutputFileParser(fod(dump, version="17.1.0", nl=nl))


def bearing(dump):
    return pb.OutputFileParser(fod(dump, version="17.1.0", model=BEARING))


def table(group, piles=(1,), rows=("-1.0 10.5 a",), **kw):
    return v17_table(kw.pop("pile_type", "Pile type A"), group, list(piles), COLUMNS, list(rows), **kw)


# --- bearing piles, Preliminary Design ----------------------------------------------------------

@pytest.mark.parametrize("fifth, flag", [("1", True), ("0", False), (" 1", False), ("1 ", False)])
def test_bearing_parameters_are_five_lines_in_a_fixed_order(fifth, flag):
    parser = bearing(bearing_parameters("1.00", "1.10", " 1.20 ", "1.30", fifth))
    assert type(parser) is pb._PreliminaryBearingParserV17
    parameters = parser.calculation_parameters
    assert parameters == {"Ksi3Used": 1.0, "Ksi4Used": 1.1, "GammaBUsed": 1.2, "GammaSUsed": 1.3, "IsKsi3Used": flag}
    assert list(parameters) == ["Ksi3Used", "Ksi4Used", "GammaBUsed", "GammaSUsed", "IsKsi3Used"]


@pytest.mark.parametrize("lines, error, message", [
    (["1", "1", "1", "1"], ValueError, "not enough values to unpack (expected 5, got 4)"),
    (["1", "1", "1", "1", "1", "1"], ValueError, "too many values to unpack (expected 5)"),
    (["1", "x", "1", "1", "1"], ValueError, "could not convert string to float: 'x'"),
])
def test_bearing_parameter_blocks_of_the_wrong_form_raise_value_error(lines, error, message):
    with pytest.raises(error) as caught:
        bearing(bearing_parameters(*lines)).calculation_parameters
    assert str(caught.value).startswith(message)


def test_bearing_parameters_need_the_blank_in_the_opening_tag_and_results_are_refused():
    parser = bearing(bearing_parameters("1", "1", "1", "1", "1", v17=False))
    with pytest.raises(ParsingError) as caught:
        parser.calculation_parameters
    assert str(caught.value) == ("Could not extract calculation parameters ([CALCULATION PARAMETERS BEARING PILES "
                                 "EC 7 ]) from the output file.")
    for as_pandas in (True, False):
        with pytest.raises(ParsingError) as caught:
            parser.results(as_pandas)
        assert str(caught.value) == ("'results' for parser of model type 'Bearing Piles', calculation type "
                                     "'Preliminary Design'is not (yet) implemented for version v17.")


# --- tension piles: calculation parameters ------------------------------------------------------

def test_tension_parameters_map_names_to_numbers_in_line_order():
    parser = tension(tension_parameters("   1.390 : Ksi3", "1.25 :  Ksi4 ", "2 : Ksi3", "-0.5e1 : Gamma st"))
    assert type(parser) is pb._PreliminaryTensionParserV17
    parameters = parser.calculation_parameters
    # A repeated name keeps its first place and takes the last value; blanks beside the separator stay.
    assert list(parameters.items()) == [("Ksi3", 2.0), (" Ksi4 ", 1.25), ("Gamma st", -5.0)]


@pytest.mark.parametrize("line, message", [
    ("1.0 : Ksi3 : x", "too many values to unpack (expected 2)"),
    ("1.0 Ksi3", "not enough values to unpack (expected 2, got 1)"),
    ("one : Ksi3", "could not convert string to float: 'one'"),
])
def test_tension_parameter_lines_of_the_wrong_form_raise_value_error(line, message):
    with pytest.raises(ValueError) as caught:
        tension(tension_parameters(line)).calculation_parameters
    assert str(caught.value).startswith(message)


def test_a_missing_tension_parameter_block_is_a_parsing_error():
    with pytest.raises(ParsingError) as caught:
        tension(["nothing"]).calculation_parameters
    assert str(caught.value) == ("Could not extract calculation parameters ([CALCULATION PARAMETERS TENSION PILES]) "
                                 "from the output file.")


# --- tension piles: result tables ---------------------------------------------------------------

def test_tables_by_cpt_name_and_pile_type():
    dump = v17_block(
        "RESULTS",
        table(1, piles=[1, 2], rows=["-1.0 10.5 a", "-2.0 20 b"], cpt="CPT 1"),
        table(2, piles=[3], rows=["-3.0 30 c"], cpt="CPT 1"),
        table(3, piles=[], rows=["-4.0 40 d"], pile_type="Pile type B", extra="extra line"),
    )
    results = tension(dump).results()
    assert list(results) == ["pile_groups", "data"]
    assert results["pile_groups"] == [[1, 2], [3], []]
    block = results["data"]["RESULTS"]
    assert list(block) == ["CPT 1", "Pile type B"]
    first, second = block["CPT 1"]["Pile type A"]
    assert list(first.columns) == ["Depth", "RtD", "Kind"] and list(first.index) == [0, 1]
    assert list(first["Depth"]) == [-1.0, -2.0] and first["RtD"].dtype.kind == "f"
    assert list(first["Kind"]) == ["a", "b"]
    assert second.to_dict() == {"Depth": {0: -3.0}, "RtD": {0: 30}, "Kind": {0: "c"}}
    assert [frame.to_dict() for frame in block["Pile type B"]] == [{"Depth": {0: -4.0}, "RtD": {0: 40},
                                                                   "Kind": {0: "d"}}]
    as_dicts = tension(dump).results(False)
    assert as_dicts["data"]["RESULTS"]["CPT 1"]["Pile type A"][1] == second.to_dict()
    assert as_dicts["pile_groups"] == results["pile_groups"]


def test_parameter_blocks_are_cut_out_before_the_tables_are_searched():
    # In place of the empty line after the rows: its lines would otherwise be read as rows.
    first = table(1)
    first[-1:] = tension_parameters("1.0 : Ksi3")
    parser = tension(v17_block("RESULTS", first, table(2, cpt="CPT 2")))
    results = parser.results()
    assert results["pile_groups"] == [[1], [1]]
    assert list(results["data"]["RESULTS"]) == ["Pile type A", "CPT 2"]
    assert len(results["data"]["RESULTS"]["Pile type A"][0]) == 1
    assert parser.calculation_parameters == {"Ksi3": 1.0}


def test_a_repeated_block_name_keeps_its_place_and_takes_the_later_tables():
    dump = v17_block("A", table(1, rows=["1 1 first"])) + v17_block("B", table(2)) + \
        v17_block("A", table(1, rows=["2 2 later"]))
    data = tension(dump).results()["data"]
    assert list(data) == ["A", "B"]
    assert list(data["A"]["Pile type A"][0]["Kind"]) == ["later"]


@pytest.mark.parametrize("order, expected", [
    ([1, 2, 3], [[1], [2], [3]]),
    ([1, 2, 1], [[3], [2]]),
    ([3], [None, None, [1]]),
    ([3, 1], [[2], None, [1]]),
    ([3, 1, 2], [[2], [3], [1]]),
])
def test_pile_group_n_is_placed_at_index_n_minus_1(order, expected):
    # Each table's pile is numbered by its position in the file.
    dump = v17_block("RESULTS", *[table(group, piles=[i + 1]) for i, group in enumerate(order)])
    assert tension(dump).results()["pile_groups"] == expected


@pytest.mark.parametrize("group, message", [
    ("0", "Could not extract pile group 0 from the output file: pile groups are numbered from 1."),
    ("99999999999999999999", "Could not extract pile group 99999999999999999999 from the output file: the output "
                             "is too short to hold that many pile groups."),
])
def test_pile_group_numbers_that_name_no_place_are_refused(group, message):
    dump = v17_block("RESULTS", table(1), table(group))
    with pytest.raises(ParsingError) as caught:
        tension(dump).results()
    assert str(caught.value) == message


def test_without_result_blocks_the_results_are_empty():
    parser = tension(tension_parameters("1.0 : Ksi3"))
    assert parser.results() == {"pile_groups": [], "data": {}}
    # A block whose lines are no pile-group table is no result block.
    assert tension(["[BLOCK]", "text", "[END OF BLOCK]"]).results() == {"pile_groups": [], "data": {}}


def test_a_table_whose_columns_and_cells_do_not_fit_raises_pandas_value_error():
    with pytest.raises(ValueError, match="3 columns passed, passed data had 4 columns"):
        tension(v17_block("RESULTS", table(1, rows=["1 2 3 4"]))).results()


def test_a_text_column_stays_text_and_frames_equal_those_pandas_builds():
    rows = ["1 2.5 x", "2 3 4", "3 4 5"]
    frame = tension(v17_block("RESULTS", table(1, rows=rows))).results()["data"]["RESULTS"]["Pile type A"][0]
    expected = pandas.DataFrame([row.split() for row in rows], columns=COLUMNS.split()).apply(pb._to_numeric)
    pandas.testing.assert_frame_equal(frame, expected)
    assert list(frame["Kind"]) == ["x", "4", "5"]


class Cuts:
    """A calculation-parameters pattern whose cutting gives bytes, or what `make` makes of the text."""

    def __init__(self, make=str.encode):
        self.make = make

    def sub(self, replacement, string):
        return self.make(string)


class Blocks:
    """A result-block pattern that finds one block, "R" with the data "Pa", in whatever it is given."""

    def finditer(self, string):
        return iter([{"name": "R", "data": "Pa"}])


@pytest.mark.parametrize("members, error, message", [
    ({"_CALCULATION_PARAMETERS_PATTERN": Cuts()}, TypeError, "cannot use a string pattern on a bytes-like object"),
    # The blocks are found in the bytes (or in an object that is no text at all): the tables then fail.
    ({"_CALCULATION_PARAMETERS_PATTERN": Cuts(),
      "_RESULTS_PATTERN": re.compile(rb"^\[(?P<name>.+)\]\n(?P<data>.*)", re.MULTILINE)},
     TypeError, "cannot use a string pattern on a bytes-like object"),
    ({"_CALCULATION_PARAMETERS_PATTERN": Cuts(lambda string: object()), "_RESULTS_PATTERN": Blocks()},
     TypeError, "object of type 'object' has no len()"),
    ({"_RESULTS_PATTERN": re.compile(r"^\[(?P<name>.+)\]\n(?P<data>.*)", re.MULTILINE),
      "_DATA_PATTERN": re.compile(r"(?P<cpt_name>C)?(?P<pile_type>P)(?P<pile_group>\d)?(?P<piles>)(?P<columns>a)"
                                  r"(?P<frame>)")},
     TypeError, "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"),
])
def test_a_subclass_s_own_patterns_fail_as_their_values_fail(members, error, message):
    parser = type("Own", (pb._PreliminaryTensionParserV17,), members)(fod(["[R]", "Pa", "[END OF R]"]))
    with pytest.raises(error) as caught:
        parser.results()
    assert str(caught.value) == message


# --- CR LF files --------------------------------------------------------------------------------

def cr_lf_dump():
    return v17_block(
        "RESULTS",
        table(1, piles=[1, 2], rows=["-1.0 10.5 a", "-2.0 20 b"], cpt="CPT 1"),
        table(2, piles=[3], rows=["-3.0 30 c"], cpt="CPT 2", extra="extra"),
    ) + tension_parameters("1.0 : Ksi3")


@pytest.mark.parametrize("nl", ["\r\n", "\r"])
def test_cr_lf_and_cr_files_give_the_tables_of_the_lf_file(nl):
    parser = tension(cr_lf_dump(), nl=nl)
    assert nl in parser.raw_results   # the dump block stays as read
    results, expected = parser.results(False), tension(cr_lf_dump()).results(False)
    assert results == expected
    assert list(results["data"]["RESULTS"]) == ["CPT 1", "CPT 2"]   # no carriage return in the names
    assert parser.calculation_parameters == {"Ksi3": 1.0}


def test_a_cr_lf_block_without_its_closing_line_is_passed_over_at_once():
    dump = ["[RESULTS]"] + [line for group in (1, 2, 3) for line in table(group, rows=["1 2 a"] * 5)]
    dump += v17_block("OTHER", table(4))
    results = tension(dump, nl="\r\n").results()
    assert list(results["data"]) == ["OTHER"] and results["pile_groups"] == [None, None, None, [1]]


# --- Verification -------------------------------------------------------------------------------

def test_the_verification_parser_refuses_the_file_but_answers_empty_without_its_constructor():
    with pytest.raises(ParsingError) as caught:
        pb._VerificationParserV17(io.StringIO("anything"))
    assert str(caught.value) == "Parser for calculation type 'Verification' is not (yet) implemented for version v17."

    class Quiet(pb._VerificationParserV17):
        def __init__(self, fod_file):
            pass

    parser = Quiet(None)
    assert parser.calculation_parameters == {} and parser.results() == {} and parser.results(False) == {}
    assert parser.calculation_parameters is not parser.calculation_parameters
