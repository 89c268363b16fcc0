"""The search for version 19 result tables: the text is scanned natively while the class's table pattern is the
module's own, and that scan must find what `finditer` of the pattern finds, on any text, in time linear in the
text's length."""

import random
import re
import subprocess
import sys
import textwrap

import pytest

import zelvan.external.pilebase as pb
from fod import v19_table

OWN = pb._ParserV19._DATAFRAME_PATTERN


class ByPattern(pb._ParserV19):
    """The same tables found by the pattern's own finditer: an equal pattern of another text."""
    _DATAFRAME_PATTERN = re.compile("(?:" + OWN.pattern + ")", re.DOTALL)


class Recorded:
    """A stand-in for pd.DataFrame that keeps what it was built from."""

    def __init__(self, data, columns=None):
        self.made = (data, columns)

    def apply(self, func):
        return self

    def to_dict(self):
        return self.made


class Frames:
    DataFrame = Recorded


@pytest.fixture
def recorded(monkeypatch):
    monkeypatch.setattr(pb, "pd", Frames)


def outcome(cls, string):
    try:
        return cls._parse_tables(string, False)
    except Exception as error:   # shlex's or the stand-in's error, compared by type and text
        return type(error), str(error)


TOKENS = ["[", "]", "\r", "\n", "\r\n", " ", "x", "A", "[A]", "[TABLE]", "[COLUMN INDICATION]",
          "[END OF COLUMN INDICATION]", "[DATA]", "[END OF DATA]", "[END OF DATA ]", "[END OF TABLE]", "[END OF A]",
          "[END OF A]B]", "[A]B]", "1 2"]


def token_soup(rng):
    """The lines of a table's form, each now and then replaced by or glued to a random piece, in any line
    breaks."""
    skeleton = v19_table("A", ["x"], ["1 2"]) * 3
    pieces = []
    for line in skeleton[:rng.randint(0, len(skeleton))]:
        pieces.append(line if rng.random() < 0.8 else rng.choice(TOKENS))
        pieces.append(rng.choice(["\n", "\r\n", "\r", "\r", ""] if rng.random() < 0.2 else ["\n", "\r\n"]))
    return "".join(pieces)


def table_lines(rng, i):
    name = rng.choice(["A", "A]B", "[x", "a[b[c[d[e[f[g[h[i[j", "", "T 1", f"N{i}"])
    columns = [rng.choice(["a", "b c", "[x]", ""]) for _ in range(rng.randint(0, 3))]
    rows = [rng.choice(["1 2", "x", "", "[y]", "[END OF DATA]x"]) for _ in range(rng.randint(0, 3))]
    return v19_table(name, columns, rows)


def mutated(rng):
    """Tables, some of them broken (a closing line with a blank, dropped or repeated lines, brackets added), in
    mixed line breaks, sometimes cut short."""
    lines = []
    for i in range(rng.randint(1, 6)):
        lines += table_lines(rng, i) + rng.choice([[], [""], ["x [A]"]])
    for _ in range(rng.randint(0, 4)):
        at = rng.randrange(len(lines))
        op = rng.randrange(5)
        if op == 0:
            del lines[at]
        elif op == 1:
            lines.insert(at, lines[at])
        elif op == 2 and lines[at].startswith("[END OF"):
            lines[at] = lines[at][:-1] + " ]"
        elif op == 3:
            lines[at] = "[" + lines[at]
        else:
            lines.insert(at, "")
    string = "".join(line + rng.choice(["\n", "\r\n", "\r"]) for line in lines)
    return string[:rng.randint(0, len(string))] if rng.random() < 0.2 else string


@pytest.mark.parametrize("make, seed", [(token_soup, 1), (mutated, 2)])
def test_the_scan_finds_what_the_pattern_finds(recorded, make, seed):
    rng = random.Random(seed)
    found = 0
    for _ in range(10_000):
        string = make(rng)
        scanned = outcome(pb._ParserV19, string)
        assert scanned == outcome(ByPattern, string), string
        found += isinstance(scanned, dict) and len(scanned)
    assert found > 1000


@pytest.mark.parametrize("string, names", [
    ("[A]\n[TABLE]\n[COLUMN INDICATION]\r\n[END OF COLUMN INDICATION]\n[DATA]\n1\n[END OF DATA]\n"
     "[END OF TABLE]\n[END OF A]", ["A"]),   # no column lines in a LF table: no table
    ("[A]\r\n[TABLE]\r\n[COLUMN INDICATION]\r\n[END OF COLUMN INDICATION]\r\n[DATA]\r\n[END OF DATA]\r\n"
     "[END OF TABLE]\r\n[END OF A]\r\n", ["A"]),   # an empty CR LF table
    ("[X [A]\n[TABLE]\n[COLUMN INDICATION]\na\n[END OF COLUMN INDICATION]\n[DATA]\n1\n[END OF DATA]\n"
     "[END OF TABLE]\n[END OF A]", ["A"]),   # the "[" whose name the closing line has
    ("[A]\n[TABLE]\n[COLUMN INDICATION]\na\n[END OF COLUMN INDICATION]\n[DATA]\n1\n[END OF DATA]\n"
     "[END OF TABLE]\n[END OF A]x\n", []),   # the closing name line must end after "]"
])
def test_edges_of_the_table_form(recorded, string, names):
    assert list(outcome(pb._ParserV19, string)) == list(outcome(ByPattern, string))
    assert [m["name"] for m in OWN.finditer(string)] == list(outcome(pb._ParserV19, string))


def test_another_pattern_is_searched_with_its_own_finditer():
    class Other(pb._ParserV19):
        _DATAFRAME_PATTERN = re.compile(r"\[(?P<name>\w+)\]\n(?P<columns>\w+)\n(?P<data>[^\n]*)")

    assert Other._parse_tables("[T]\na\n1\n", False) == {"T": {"a": {0: 1}}}
    # An equal pattern of the same text is the module's own table form.
    same = re.compile(OWN.pattern, re.DOTALL)

    class Same(pb._ParserV19):
        _DATAFRAME_PATTERN = same

    string = "\n".join(v19_table("T", ["a"], ["1"]))
    assert Same._parse_tables(string, False) == pb._ParserV19._parse_tables(string, False)


# Texts on which a search that reads a line or a group again for each try takes time quadratic in the size: at
# these sizes such a search takes minutes to hours, a linear one a fraction of a second.
ADVERSARIAL = textwrap.dedent("""
    import sys
    import zelvan.external.pilebase as pb

    def table(name, end_of_data="[END OF DATA]", end_of_columns="[END OF COLUMN INDICATION]"):
        return "\\r\\n".join([f"[{name}]", "[TABLE]", "[COLUMN INDICATION]", "a", end_of_columns, "[DATA]",
                              "1", end_of_data, "[END OF TABLE]", f"[END OF {name}]", ""])

    n = 40_000
    texts = {
        "every table without its closing data line": "".join(table(f"T{i}", "[END OF DATA ]") for i in range(n)),
        "every table without its closing column line":
            "".join(table(f"T{i}", end_of_columns="[END OF COLUMN INDICATION ]") for i in range(n)),
        "a line full of brackets": "[" * 2_000_000 + "]\\r\\n" + table("T"),
        "brackets before a long failing table": "[" * 100_000 + "]\\r\\n[TABLE]\\r\\n[COLUMN INDICATION]\\r\\n"
            + "a\\r\\n" * 200_000 + "[END OF COLUMN INDICATION]\\r\\n[DATA]\\r\\n[END OF DATA]\\r\\n",
        "name lines sharing one column group and a long closing line":
            "[x]\\n[TABLE]\\n[COLUMN INDICATION]\\n" * 100_000 + "[END OF COLUMN INDICATION]\\n[DATA]\\n1\\n"
            + "[END OF DATA]\\n[END OF TABLE]\\n[END OF " + "y" * 1_000_000 + "]\\n",
    }
    for label, text in texts.items():
        tables = pb._ParserV19._parse_tables(text + table("LAST"), False)
        assert list(tables)[-1] == "LAST", label
    print("done")
""")


def test_the_search_is_linear_on_adversarial_texts():
    # A bound only against a search that does not end in reasonable time; speed itself is the bench's.
    run = subprocess.run([sys.executable, "-c", ADVERSARIAL], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0 and run.stdout.strip() == "done", run.stderr
