"""The output parsers while other code runs in between their steps: collections whose callbacks empty the lists
the parser works on (and look into every list there is), and a replaced shlex that does the same. The parsers must
read what they took, or stop with an error, and never touch freed or empty places."""

import contextlib
import gc
import re

import pytest

import zelvan.external.pilebase as pb
from fod import fod, tension_parameters, v17_block, v17_table, v19_table
from support.gc_hooks import collecting

ROWS = tuple(f"{i} 'ROW {i}' {i}.5" for i in range(40))


def lists_of_rows(marker="ROW"):
    """The lists among the young objects that hold the rows' text: every item is looked at, so a list with empty
    places would be met here."""
    found = []
    for obj in gc.get_objects():
        if type(obj) is list and obj and all(type(item) is str for item in obj) \
                and any(marker in item for item in obj):
            found.append(obj)
    return found


@contextlib.contextmanager
def clearing_collections():
    """Every collection empties the lists that hold rows. Older objects are frozen, so that a look at the young
    ones stays cheap."""
    def clear(phase, info):
        if phase == "start":
            for found in lists_of_rows():
                found.clear()

    with collecting(clear, freeze=True):
        yield


def v19_parser(columns, rows):
    return pb.OutputFileParser(fod(v19_table("T", columns, rows) + v19_table("U", ["a"], ["1"]), main=1))


def v17_parser():
    tables = [v17_table(f"Pile {i}", i + 1, [1, 2], "a b c", [row.replace("'", "") for row in ROWS]) for i in range(3)]
    return pb.OutputFileParser(fod(tension_parameters("1.5 : Ksi3") + v17_block("R", *tables), version="17.1"))


class PileWords(pb._PreliminaryTensionParserV17):
    """Pile lines of any word, so that int() of one fails (and makes its error) while the pile numbers are read."""
    _DATA_PATTERN = re.compile(pb._PreliminaryTensionParserV17._DATA_PATTERN.pattern.replace(
        r"(^\s+\d+(?:\r\n|\n|\r))*", r"(^\s+\w+(?:\r\n|\n|\r))*"), re.MULTILINE)
    _RESULTS_PATTERN = re.compile(r"^\[(?P<name>.+)\](?:\r\n|\n|\r)(?P<data>(" + _DATA_PATTERN.pattern
                                  + r")+)^\[END OF (?P=name)\]", re.MULTILINE)


def pile_words_parser():
    table = v17_table("Pile", 1, ["ROW"] * 30 + ["x"], "a b c", [row.replace("'", "") for row in ROWS])
    return PileWords(fod(tension_parameters("1.5 : Ksi3") + v17_block("R", table), version="17.1"))


COLUMNS = ["ROW a", "ROW b", "ROW c"]
CASES = {
    "quoted cells": lambda: v19_parser(COLUMNS, ROWS),
    "a column name twice": lambda: v19_parser(COLUMNS + ["ROW a"], ROWS),
    "rows of other lengths": lambda: v19_parser(COLUMNS + ["ROW d"], ROWS),
    "version 17 tables": v17_parser,
    "version 17 pile numbers that int() refuses": pile_words_parser,
}


@pytest.mark.parametrize("make", CASES.values(), ids=CASES)
@pytest.mark.parametrize("as_pandas", [True, False])
def test_collections_that_empty_the_lists_read(make, as_pandas):
    parser = make()
    try:
        with clearing_collections():
            results = parser.results(as_pandas)
    except (ValueError, TypeError):   # pandas' own lists are emptied too: it may refuse what it is left with
        return
    assert isinstance(results, dict)


def test_a_shlex_that_empties_the_lists_read(monkeypatch):
    class Shlex:
        calls = 0

        @classmethod
        def split(cls, text, posix=True):
            cls.calls += 1
            for found in lists_of_rows("'ROW"):   # the data lines, not the column names
                found.clear()
            return text.split()

    monkeypatch.setattr(pb, "shlex", Shlex)
    tables = v19_parser(COLUMNS + ["ROW d"], ROWS).results(False)
    # Every line was read as it was taken, whatever happened to the lists afterwards.
    assert Shlex.calls == len(ROWS) and len(tables["T"]["ROW a"]) == len(ROWS)
