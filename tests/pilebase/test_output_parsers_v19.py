"""The version 19 output parsers: the table reader of _ParserV19, the Eurocode 7 verification parameters, the
tension parser and the refused Preliminary Design bearing files."""

import io
import random
import re
import shlex

import pandas
import pytest

import zelvan.external.pilebase as pb
from zelvan.errors import ParsingError
from fod import BEARING, bearing_parameters, fod, tension_parameters, v17_block, v17_table, v19_table

parse_tables = pb._ParserV19._parse_tables


def text(*lines, nl="\n"):
    return nl.join(lines)


def frame_of(rows, columns):
    """What the Part builds for a table: pandas' own frame of the shlex cells, through _to_numeric."""
    cells = [shlex.split(row, posix=False) for row in rows]
    return pandas.DataFrame(cells, columns=columns).apply(pb._to_numeric)


# --- table reader -------------------------------------------------------------------------------

def test_cells_are_read_as_shlex_reads_them_without_posix_rules():
    rows = ["  1  'CPT 1'  2.5 word x", "2 \"a 'b\" 3 it's y", "3 'x'y 4 #5", "4 a\\b 5.5e1 \t'' z "]
    columns = ["Index", "Name", "Value", "Tail", "More"]
    frame = parse_tables(text(*v19_table("T", columns, rows)))["T"]
    # A quoted cell keeps its quotes and ends at the closing one; quotes inside a word, "#" and "\\" are plain.
    assert frame.values.tolist() == [
        [1, "'CPT 1'", "2.5", "word", "x"],
        [2, "\"a 'b\"", "3", "it's", "y"],
        [3, "'x'", "y", "4", "#5"],
        [4, "a\\b", "5.5e1", "''", "z"],
    ]
    assert frame["Index"].dtype.kind == "i"
    pandas.testing.assert_frame_equal(frame, frame_of(rows, columns))


def test_cells_of_any_line_are_those_of_shlex():
    rng = random.Random(7)
    for _ in range(400):
        line = "x " + "".join(rng.choice("xy'\"  \t#\\é") for _ in range(rng.randint(0, 14)))
        try:
            expected = shlex.split(line, posix=False)
        except ValueError as error:
            with pytest.raises(ValueError, match=str(error)):
                parse_tables(text(*v19_table("T", ["a"], [line])))
            continue
        columns = [f"c{i}" for i in range(len(expected))]
        frame = parse_tables(text(*v19_table("T", columns, [line])))["T"]
        assert frame.shape == (1, len(expected)) and frame.iloc[0].tolist() == expected, line


@pytest.mark.parametrize("rows", [
    ["1 2.5 word", "2 3 4"],
    ["1 'a b' 3", "2 'c' 4"],
    ["it's 1 x\"y", "a'b 2 z"],
    ["1\t2\t3", "  4   5   6  "],
    ["1e3 nan inf", "-2 -nan -inf"],
])
def test_frames_equal_what_pandas_builds_from_the_rows(rows):
    columns = ["a", "b", "c"]
    frame = parse_tables(text(*v19_table("T", columns, rows)))["T"]
    pandas.testing.assert_frame_equal(frame, frame_of(rows, columns))


@pytest.mark.filterwarnings("ignore:Constructing a DataFrame from a list of sequences with mismatched lengths")
@pytest.mark.parametrize("columns, rows", [
    (["a", "a", "b"], ["1 x 2", "3 y 4"]),   # a name twice
    (["a", "b", "c"], ["1 2 3", "", "4 5"]),   # an empty line and a short one: pandas fills them
    (["a", "b"], []),   # no rows
])
def test_frames_of_irregular_tables_equal_what_pandas_builds(columns, rows):
    lines = v19_table("T", columns, rows)
    if not rows:
        lines.insert(lines.index("[DATA]") + 1, "")
    frame = parse_tables(text(*lines))["T"]
    pandas.testing.assert_frame_equal(frame, frame_of(rows, columns))


def test_column_names_are_whole_lines():
    frame = parse_tables(text(*v19_table("T", ["Pile type name", " Depth "], ["'a b' 1"])))["T"]
    assert list(frame.columns) == ["Pile type name", " Depth "]


def test_tables_in_order_of_first_appearance_and_as_dicts():
    string = text(*v19_table("A", ["x"], ["1"]), "", "between", *v19_table("B", ["y"], ["b"]),
                  *v19_table("A", ["z"], ["2", "3"]))
    tables = parse_tables(string)
    assert list(tables) == ["A", "B"] and list(tables["A"].columns) == ["z"]
    assert parse_tables(string, False) == {"A": {"z": {0: 2, 1: 3}}, "B": {"y": {0: "b"}}}
    assert parse_tables("no tables here") == {}


@pytest.mark.parametrize("string, error, message", [
    (text(*v19_table("T", ["a", "b"], ["1 'unclosed"])), ValueError, "No closing quotation"),
    (text(*v19_table("T", ["a", "b"], ["1 2 3"])), ValueError, "2 columns passed, passed data had 3 columns"),
])
def test_table_failures_propagate_unchanged(string, error, message):
    with pytest.raises(error, match=message):
        parse_tables(string)


@pytest.mark.parametrize("nl", ["\n", "\r\n", "\r"])
def test_every_kind_of_line_break_gives_the_same_tables(nl):
    lines = v19_table("A", ["a", "b"], ["1 'x y'", "2 z"]) + [""] + v19_table("B", ["c"], ["3"]) + [""]
    tables = parse_tables(text(*lines, nl=nl), False)
    assert tables == {"A": {"a": {0: 1, 1: 2}, "b": {0: "'x y'", 1: "z"}}, "B": {"c": {0: 3}}}


def test_a_table_closing_on_the_last_line_is_read():
    string = text(*v19_table("A", ["a"], ["1"]), *v19_table("B", ["b"], ["2"]))
    assert list(parse_tables(string)) == ["A", "B"]
    parser = pb.OutputFileParser(fod(v19_table("LAST", ["a"], ["1"]), main=1))
    assert not parser.raw_results.endswith("\n") and list(parser.results()) == ["LAST"]


GOOD = v19_table("GOOD", ["a"], ["1"])


@pytest.mark.parametrize("bad", [
    v19_table("BAD", ["a"], ["1"], close="OTHER"),   # a wrong closing name
    v19_table("BAD", ["a"], ["1"])[:-1],   # no closing line
    v19_table("BAD", ["a"], ["1"])[:-2],   # no [END OF TABLE] either
    [line for line in v19_table("BAD", ["a"], ["1"]) if line != "[END OF DATA]"],
    [line for line in v19_table("BAD", ["a"], ["1"]) if line != "[END OF COLUMN INDICATION]"],
    ["[BAD]", "[TABLE]", "[COLUMN INDICATION]", "a", "[END OF COLUMN INDICATION]", "[DATA]", "[END OF DATA]",
     "[END OF TABLE]", "[END OF BAD]"],   # no line break between [DATA] and its closing line
])
def test_a_malformed_table_is_passed_over_and_the_tables_after_it_are_read(bad):
    string = text(*bad, *[line.replace("GOOD", f"GOOD{i}") for i in range(3) for line in GOOD])
    tables = parse_tables(string, False)
    assert tables == {f"GOOD{i}": {"a": {0: 1}} for i in range(3)}


def test_tables_after_many_malformed_ones_are_all_read():
    bad = v19_table("BAD", ["a", "b"], ["1 2"] * 20, close="OTHER")
    good = v19_table("GOOD", ["a", "b"], ["1 2"] * 20)
    string = text(*bad * 300, *good * 300)
    tables = parse_tables(string)
    assert list(tables) == ["GOOD"] and tables["GOOD"].shape == (20, 2)


def test_a_name_is_one_line_of_text():
    lines = v19_table("A]B", ["a"], ["1"]) + v19_table("C", ["a"], ["2"])
    # Text before the name's own bracket on its line is passed over.
    lines[lines.index("[C]")] = "[X [C]"
    assert parse_tables(text(*lines), False) == {"A]B": {"a": {0: 1}}, "C": {"a": {0: 2}}}


# --- verification -------------------------------------------------------------------------------

def verification(dump):
    return pb.OutputFileParser(fod(dump, model=BEARING, main=1))


@pytest.mark.parametrize("fifth, flag", [("1", True), ("0", False), ("1 ", False), (" 1", False)])
def test_verification_parameters_are_named_by_the_file(fifth, flag):
    parser = verification(bearing_parameters("Ksi3Used = 1.3000", "Ksi4Used = 1.1", "GammaBUsed =  1.2 ",
                                             "  GammaSUsed = 1.25", f"IsKsi3Used = {fifth}", v17=False))
    parameters = parser.calculation_parameters
    assert list(parameters.items()) == [("Ksi3Used", 1.3), ("Ksi4Used", 1.1), ("GammaBUsed", 1.2),
                                        ("  GammaSUsed", 1.25), ("IsKsi3Used", flag)]


def test_a_repeated_verification_name_keeps_its_place_and_takes_the_later_value():
    parser = verification(bearing_parameters("A = 1", "B = 2", "A = 3", "C = 4", "D = 1", v17=False))
    assert list(parameters := parser.calculation_parameters) == ["A", "B", "C", "D"] and parameters["A"] == 3.0


@pytest.mark.parametrize("lines, message", [
    (["A = 1"] * 4, "not enough values to unpack (expected 5, got 4)"),
    (["A = 1"] * 6, "too many values to unpack (expected 5)"),
    (["A = 1", "B = 2 = 3", "C = x", "D = 1", "E = 1"], "too many values to unpack (expected 2)"),
    (["A = 1", "B = 2", "C = x", "D 1", "E = 1"], "not enough values to unpack (expected 2, got 1)"),
    (["A = 1", "B = 2", "C = x", "D = 1", "E = 1"], "could not convert string to float: 'x'"),
])
def test_verification_blocks_of_the_wrong_form_raise_value_error(lines, message):
    # Every line is split before any value is converted.
    with pytest.raises(ValueError) as caught:
        verification(bearing_parameters(*lines, v17=False)).calculation_parameters
    assert str(caught.value).startswith(message)


def test_the_verification_block_has_no_blank_before_its_bracket():
    parser = verification(bearing_parameters("A = 1", "B = 1", "C = 1", "D = 1", "E = 1", v17=True))
    with pytest.raises(ParsingError, match=r"^Could not extract calculation parameters \(\[CALCULATION PARAMETERS "
                                           r"BEARING PILES EC 7\]\) from the output file\.$"):
        parser.calculation_parameters


# --- tension, Preliminary Design ----------------------------------------------------------------

def test_the_tension_parser_reads_v17_parameters_and_v19_tables():
    v17_results = v17_block("V17", v17_table("Pile", 1, [1], "a b", ["1 2"]))
    dump = tension_parameters("1.5 : Ksi3") + v17_results + v19_table("T", ["a"], ["1"])
    parser = pb.OutputFileParser(fod(dump))
    assert type(parser) is pb._PreliminaryTensionParserV19
    assert parser.calculation_parameters == {"Ksi3": 1.5}
    assert parser.results(False) == {"T": {"a": {0: 1}}}


# --- bearing, Preliminary Design ----------------------------------------------------------------

def test_the_preliminary_bearing_parser_refuses_the_file():
    with pytest.raises(ParsingError) as caught:
        pb._PreliminaryBearingParserV19(io.StringIO("anything"))
    assert str(caught.value) == ("Parser for model type 'Bearing Piles', calculation type 'Preliminary Design' is not "
                                 "(yet)implemented for version v19.")

    class Built(pb._PreliminaryBearingParserV19):
        def __init__(self, fod_file):
            self._raw_results = fod_file

    parser = Built(text(*v19_table("T", ["a"], ["1"])))
    assert parser.results(False) == {"T": {"a": {0: 1}}}
    with pytest.raises(ParsingError) as caught:
        parser.calculation_parameters
    assert str(caught.value) == ("'calculation_parameters' for parser of model type 'Bearing Piles', calculation type "
                                 "'Preliminary Design' is not (yet) implemented for version v19.")


def test_results_go_through_the_class_table_reader():
    class Counting(pb._VerificationParserV19):
        calls = []

        @classmethod
        def _parse_tables(cls, string, as_pandas=True):
            cls.calls.append(as_pandas)
            return super()._parse_tables(string, as_pandas)

    parser = Counting(fod(v19_table("T", ["a"], ["1"]), main=1))
    assert parser.results(False) == {"T": {"a": {0: 1}}} and Counting.calls == [False]


# The table pattern before its groups stopped at their own closing lines: on well-formed text the two match alike.
EARLIER_TABLE_PATTERN = (
    r"\[(?P<name>.*?)\](?:\r\n|\n|\r)\[TABLE\](?:\r\n|\n|\r)\[COLUMN INDICATION\](?:\r\n|\n|\r)(?P<columns>.*?)"
    r"(?:\r\n|\n|\r)\[END OF COLUMN INDICATION\](?:\r\n|\n|\r)\[DATA\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)"
    r"\[END OF DATA\](?:\r\n|\n|\r)\[END OF TABLE\](?:\r\n|\n|\r)\[END OF (?P=name)\](?:\r\n|\n|\r)")


def well_formed_dump(rng):
    """A dump block of tables and other blocks, in one kind of line break, ending with a line break. Tables
    without rows come in CR LF text only, each under a name of its own: the earlier pattern read them there (in
    LF text, or with a later table of the same name, it ran on into the next table)."""
    nl = rng.choice(["\n", "\r\n", "\r"])
    lines = []
    for i in range(rng.randint(1, 5)):
        if rng.random() < 0.3:
            name = rng.choice(["RESULTS AT CPT TEST LEVEL", "NEN PILE RESULTS", "X"])
            lines += [f"[{name}]", " 1.5 = Max [kN]", "0 = flag", "", f"[END OF {name}]"]
        name = rng.choice(["CPTS", "MAX SHAFT AND POINT", "A]B", "RESULTS BASED ON KSI3", "T 1/2", "F [kN]",
                           "[x", "a[b[c"])
        columns = [rng.choice(["index", "Depth", " Cpt Name ", "[x]", "F1"]) for _ in range(rng.randint(1, 3))]
        rows = [" ".join(rng.choice(["1", "-2.5", "'CPT 1'", "GT1B", "[y]", "\"a b\""])
                         for _ in range(rng.randint(0, 3))) for _ in range(rng.randint(nl != "\r\n", 4))]
        lines += v19_table(name if rows else f"EMPTY {i}", columns, rows) + rng.choice([[], [""]])
    return nl.join(lines + [""])


def test_the_table_pattern_matches_well_formed_text_as_the_earlier_one_did():
    earlier = re.compile(EARLIER_TABLE_PATTERN, re.DOTALL)
    pattern = pb._ParserV19._DATAFRAME_PATTERN
    rng = random.Random(19)
    for _ in range(300):
        string = well_formed_dump(rng)
        found = [(m.span(), m.groupdict()) for m in pattern.finditer(string)]
        assert found == [(m.span(), m.groupdict()) for m in earlier.finditer(string)]
        assert found


SPECIAL_NAMES = ["A]B", "]", "a.b*c+(d)?", "(?P=name)", "x\\1", "$^|{1,2}", "T 1/2", "", " ", "\t", "é ünï",
                 "END OF DATA", "TABLE", "RESULTS [kN]", "[x", "x[", "[[", "a[b]c", "[X [C", "a[b[c[d[e[f[g[h[i"]


@pytest.mark.parametrize("name", SPECIAL_NAMES)
@pytest.mark.parametrize("nl", ["\n", "\r\n", "\r"])
def test_names_with_special_characters_match_as_with_the_earlier_pattern(name, nl):
    earlier = re.compile(EARLIER_TABLE_PATTERN, re.DOTALL)
    lines = ["[OTHER]", "x [y]", "[END OF OTHER]", *v19_table(name, ["a", "[b]"], ["1 [z]"]), *v19_table("T", ["c"], ["2"])]
    string = text(*lines, "", nl=nl)
    found = [(m.span(), m.groupdict()) for m in pb._ParserV19._DATAFRAME_PATTERN.finditer(string)]
    assert found == [(m.span(), m.groupdict()) for m in earlier.finditer(string)]
    assert parse_tables(string, False) == {name: {"a": {0: 1}, "[b]": {0: "[z]"}}, "T": {"c": {0: 2}}}


@pytest.mark.parametrize("name", ["a[b[c[d[e[f[g[h[i[j", "[" * 9, "[" * 5000, "x [" * 40 + "y", "[[" * 30 + "]]"])
def test_a_name_may_hold_any_number_of_opening_brackets(name):
    lines = ["[" * 100 + "[x]", *v19_table(name, ["a"], ["1"]), *v19_table("T", ["b"], ["2"])]
    assert parse_tables(text(*lines), False) == {name: {"a": {0: 1}}, "T": {"b": {0: 2}}}
    found = [m["name"] for m in pb._ParserV19._DATAFRAME_PATTERN.finditer(text(*lines))]
    assert found == [name, "T"]


def test_a_cr_lf_table_without_rows_is_an_empty_frame():
    lines = v19_table("EMPTY", ["a", "b"], []) + v19_table("T", ["c"], ["1"])
    tables = parse_tables(text(*lines, nl="\r\n"))
    assert list(tables) == ["EMPTY", "T"] and tables["EMPTY"].shape == (0, 2)
    assert list(parse_tables(text(*lines))) == ["T"]
