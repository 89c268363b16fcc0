"""The version 17 tension results: while `_RESULTS_PATTERN` and `_DATA_PATTERN` are the module's own, the result
blocks and their tables are found natively, and must be what the patterns' `finditer` finds (the same blocks,
tables and groups, so the same results and errors), on any text, in time linear in its length. Each text is read by
the parser as it is and by parsers in which one or both patterns are equal patterns of another text, which `re`
searches itself."""

import random
import re
import subprocess
import sys
import textwrap

import pytest

import zelvan.external.pilebase as pb
from fod import LINE_BREAKS, REAL_FILES, mutated_lines, tension_parameters, v17_block, v17_table

TENSION = pb._PreliminaryTensionParserV17

# Rows shorter than the column line are padded by pandas, with a warning of its own.
pytestmark = pytest.mark.filterwarnings("ignore:Constructing a DataFrame:Warning")


def by_re(pattern):
    """An equal pattern of another text: not the module's own, so searched by `re`."""
    return re.compile("(?:" + pattern.pattern + ")", pattern.flags)


class TablesByRe(TENSION):
    _DATA_PATTERN = by_re(TENSION._DATA_PATTERN)


class BlocksByRe(TENSION):
    _RESULTS_PATTERN = by_re(TENSION._RESULTS_PATTERN)


class BothByRe(TENSION):
    _DATA_PATTERN = by_re(TENSION._DATA_PATTERN)
    _RESULTS_PATTERN = by_re(TENSION._RESULTS_PATTERN)


class Whole(TENSION):
    """The whole text one result block: every table in it is searched for, wherever the blocks are."""
    _RESULTS_PATTERN = re.compile(r"\A(?P<name>)(?P<data>[\s\S]+)")


class WholeByRe(Whole):
    _DATA_PATTERN = by_re(TENSION._DATA_PATTERN)


def results(cls, dump):
    parser = object.__new__(cls)
    parser._raw_results = dump
    try:
        return parser.results(False)
    except Exception as error:
        return type(error).__name__, str(error)


def check(dump):
    found = results(TENSION, dump)
    for cls in (TablesByRe, BlocksByRe, BothByRe):
        # By their text: a cell that is no number is NaN, which equals nothing.
        assert repr(results(cls, dump)) == repr(found), (cls.__name__, dump)
    assert repr(results(Whole, dump)) == repr(results(WholeByRe, dump)), dump
    return found


# --- texts ------------------------------------------------------------------------------------------------------

# White space of `re` and of `str.isspace` beyond ASCII blanks, and characters that look like it but are not.
SPACES = ["\t", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x1f", "\x85", "\xa0", "\u1680", "\u2000", "\u2028",
          "\u2029", "\u202f", "\u3000", "\u180e", "\u200b", "\ufeff"]
# Decimal digits of other scripts, and digits and numbers that are not decimal.
DIGITS = ["\u0663", "\uff11", "\U0001d7ce", "\u00b2", "\u2460", "\u00bd"]


def indent(rng):
    return rng.choice(["   ", " ", "\t", *SPACES[:13]]) if rng.random() < 0.1 else "   "


def number(rng):
    return rng.choice(["1", "2", "12", "0", *DIGITS]) if rng.random() < 0.1 else str(rng.randint(1, 3))


def table(rng):
    """A table as the file has it, now and then with a line changed, missing or added."""
    lines = []
    if rng.random() < 0.5:
        lines.append(rng.choice(["CPT 1", "CPT 2", "[A]", "[END OF A]", " ", "x]"]))
    lines.append(rng.choice(["Pile", "Type 2", "[B]", " ", "[END OF B]"]))
    for _ in range(rng.choice([0, 0, 0, 1, 2])):
        lines.append(rng.choice(["", " ", "\t", *SPACES]))
    lines.append(f"{indent(rng)}PILE GROUP {number(rng)}")
    piles = rng.randint(0, 3)
    lines.append(f"{indent(rng)}{piles} : Number of piles in group")
    for _ in range(piles):
        lines.append(rng.choice([f"{indent(rng)}{number(rng)}", "   ", "", "   1 2", "x"]) if rng.random() < 0.1
                     else f"{indent(rng)}{number(rng)}")
    lines.append(f"{indent(rng)}{rng.randint(1, 2)} : Number of data rows")
    lines.append(rng.choice(["a b", "Nr Ksi3"]) if rng.random() < 0.9 else "a b c")
    for _ in range(rng.randint(1, 3) if rng.random() < 0.9 else 0):
        lines.append(rng.choice(["1 2", "3 4", "1.5 x"]) if rng.random() < 0.9 else
                     rng.choice([" ", "[END OF A]", "1 2 3"]))
    if rng.random() < 0.85:
        lines.append("")
    if rng.random() < 0.4:
        lines += [rng.choice(["extra", "[END OF A]", "[B]", " ", "CPT 1"]), ""]
    if rng.random() < 0.15:
        at = rng.randrange(len(lines))
        rng.choice([lambda: lines.pop(at), lambda: lines.insert(at, lines[at]),
                    lambda: lines.insert(at, rng.choice(["", " ", "x"]))])()
    return lines


TAGS = ["[A]", "[B]", "[END OF A]", "[END OF B]", "[A]]", "[END OF A]]", "[END OF A]x", "[END OF A] ", "[]", "[]]",
        "[END OF ]]", "[x]y]", "[END OF x]y]]", "[\u0663]", "[END OF \u0663]", "[CALCULATION PARAMETERS TENSION PILES]",
        "1.5 : Ksi3", "[END OF CALCULATION PARAMETERS TENSION PILES]"]


def dump_soup(rng):
    """Result blocks, tables and tag lines in any order, joined by any line breaks, sometimes cut or spliced."""
    lines = []
    for _ in range(rng.randint(0, 10)):
        draw = rng.random()
        if draw < 0.3:
            name = rng.choice(["A", "B", "A]", "x]y"])
            lines.append(f"[{name}]")
            for _ in range(rng.randint(1, 3)):
                lines += table(rng)
            lines.append(f"[END OF {rng.choice([name, name, 'A', 'B'])}]")
        elif draw < 0.55:
            lines += table(rng)
        elif draw < 0.8:
            lines.append(rng.choice(TAGS[:8]))
        else:
            lines.append(rng.choice(TAGS + ["", " ", "x"]))
    nl = rng.choice(LINE_BREAKS) if rng.random() < 0.8 else None
    text = "".join(line + (nl or rng.choice(LINE_BREAKS)) for line in lines)
    if rng.random() < 0.1:
        text = text[:rng.randint(0, len(text))]
    if rng.random() < 0.15:
        chars = list(text)
        for _ in range(rng.randint(1, 3)):
            chars.insert(rng.randint(0, len(chars)), rng.choice(["\n", "\r", " ", "]", "[", "1", "x", "\x85"]))
        text = "".join(chars)
    return text


def fixture_dumps():
    """Dump blocks of version 17 tension files: parameters, then result blocks of tables with and without CPT
    names and extra lines, in each kind of line break."""
    dump = (tension_parameters("1.5 : Ksi3", "1.4 : Ksi4")
            + v17_block("Results 1", v17_table("Pile A", 1, [1, 2], "Nr Fd;t", ["1 10.5", "2 11.0"], cpt="CPT 1"),
                        v17_table("Pile B", 2, [3], "Nr Fd;t", ["3 12.5"], cpt="CPT 1", extra="Total 12.5"),
                        v17_table("Pile A", 1, [1, 2], "Nr Fd;t", ["1 9.5", "2 9.0"]))
            + v17_block("Results 2", v17_table("Pile A", 3, [4, 5, 6], "a b c", ["1 2 3", "4 5 6", "7 8 x"],
                                               cpt="CPT 2")))
    return [nl.join(dump) + nl for nl in LINE_BREAKS]


def real_dumps():
    """The dump blocks of the real files (none of them a version 17 file) and of the fixtures."""
    dumps = []
    for path in sorted(REAL_FILES.glob("*.fod")):
        with open(path, encoding="utf-8", newline="") as file:
            text = file.read()
        found = pb.OutputFileParser._OUTPUT_PATTERN.search(text)
        if found:
            dumps.append(found["data"])
    return dumps + fixture_dumps()


# --- the searches -----------------------------------------------------------------------------------------------

def test_the_native_searches_find_what_the_patterns_find():
    rng = random.Random(17)
    found = [check(dump_soup(rng)) for _ in range(6000)]
    # Among the texts are many with result blocks, and many whose tables fail as pandas or the pile groups fail.
    assert sum(isinstance(f, dict) and bool(f["data"]) for f in found) > 600
    assert sum(isinstance(f, tuple) for f in found) > 600


def test_long_chains_of_tables_and_openings():
    # Many openings and end lines among many tables: the search from one opening walks far, and the next ones
    # walk the same places again.
    rng = random.Random(1717)
    for _ in range(300):
        lines = []
        for _ in range(rng.randint(5, 40)):
            draw = rng.random()
            lines += table(rng) if draw < 0.6 else [rng.choice(TAGS[:8] + ["[C]", "[END OF C]", "x", ""])]
        check("\n".join(lines) + "\n")


def test_on_real_and_mutated_dumps():
    rng = random.Random(171)
    for dump in fixture_dumps():
        assert list(check(dump)["data"]) == ["Results 1", "Results 2"]
    for dump in real_dumps():
        check(dump)
        for _ in range(40):
            check(mutated_lines(rng, dump, fillers=("", " "), tags=TAGS, changes=(1, 6)))


T = "Pile\n   PILE GROUP 1\n   1 : Number of piles in group\n   4\n   1 : Number of data rows\na b\n1 2\n\n"


@pytest.mark.parametrize("dump", [
    "[A]\n" + T + "[END OF A]",
    "[A]\nCPT\n" + T + "x\n\n[END OF A]\n",                           # with CPT-name and extra lines
    "[A]\n" + T + "[END OF A]\n\n[END OF A]\n",                       # the end line taken as an extra line's
    "[A]\n" + T + "[B]\n" + T + "[END OF B]\n[END OF A]\n",           # an opening read as a CPT-name line
    "[A]\n" + T + "[END OF A]]\n",                                    # a name that is a prefix of another
    "[A]]\n" + T + "[END OF A]]\n",
    "[A]\n" + T + "[END OF A]x]\n" + T + "[END OF A]\n",
    "[A]\n \n \n" + T.replace("Pile\n", "") + "[END OF A]\n",         # the pile-type line of white space
    "[A]\n" + T.replace("   PILE", "\n\n \x85\u2028PILE") + "[END OF A]\n",
    "[A]\n" + T.replace("   4\n", "\n   4\n") + "[END OF A]\n",       # a pile line across an empty line
    "[A]\n" + T.replace("   4\n", "   \u0664\n   \uff15\n") + "[END OF A]\n",
    "[A]\n" + T.replace("   4\n", "   \u00b2\n") + "[END OF A]\n",
    "[A]\n" + T.replace("1 2\n\n", "1 2\n") + "[END OF A]\n",         # no empty line after the rows
    "[A]\r\n" + T.replace("\n", "\r\n") + "[END OF A]\r\n",
    "[A]\r" + T.replace("\n", "\r") + "[END OF A]\r",
    "[A]\n" + T.replace("\n", "\r\n", 3) + "[END OF A]\n",
    "[A]\n" + T + "[A]\n" + T + "[END OF A]\n",
    "[A]\n" + T + "[END OF A]\n[A]\nCPT\n" + T + "[END OF A]\n",       # a name again: its later tables stand
])
def test_edges(dump):
    check(dump)


# --- time -------------------------------------------------------------------------------------------------------

ADVERSARIAL = textwrap.dedent("""
    import re
    import zelvan.external.pilebase as pb

    n = 100_000
    T = "Pile\\n   PILE GROUP 1\\n   1 : Number of piles in group\\n   4\\n   1 : Number of data rows\\na b\\n1 2\\n"
    texts = [
        "Pile\\n" + " \\n" * (20 * n) + "PILE GROUP 1\\n",                      # runs of white space lines
        T * n,                                                                  # no empty line after the rows
        "".join(f"[{i}]\\n" + T + "\\n" for i in range(n)),                      # no end lines
        "".join(f"[{i}]\\n" + T + "\\n" for i in range(n)) + "x\\n" + "".join(f"[END OF {i}]\\n" for i in range(n)),
        "".join(f"[{i}]\\n" + T + "\\n[END OF {i + 1}]\\n" for i in range(n)),  # end lines of the wrong name
        "[A]\\n" + ("CPT\\n" + T + "\\nx\\n\\n") * n,
    ]
    class Whole(pb._PreliminaryTensionParserV17):
        _RESULTS_PATTERN = re.compile(r"\\A(?P<name>)(?P<data>[\\s\\S]+)")

    # The first two are searched for tables as they are, too (the others hold many tables: pandas' time).
    for i, text in enumerate(texts):
        for cls in (pb._PreliminaryTensionParserV17, Whole)[:2 if i < 2 else 1]:
            parser = object.__new__(cls)
            parser._raw_results = text
            try:
                parser.results(False)
            except ValueError:
                pass
    print("done")
""")


def test_the_searches_are_linear_on_adversarial_texts():
    # A bound only against a search that does not end in reasonable time; speed itself is the bench's.
    run = subprocess.run([sys.executable, "-c", ADVERSARIAL], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0 and run.stdout.strip() == "done", (run.stdout, run.stderr)
