"""Result tables built from their columns converted first: the same frames as `pd.DataFrame(...).apply(_to_numeric)`
(values, dtypes, index, columns, `to_dict()`), with the fast paths on and off, on every real output file that parses
and on tables of awkward cells; and the general path whenever `_to_numeric` or a pandas member it rests on has been
replaced."""

import io
import os
import pathlib
import random
import shlex
import sys

import pandas as pd
import pytest

import zelvan.external.pilebase as pb
from fod import REAL_FILES, fod, tension_parameters, v17_block, v17_table, v19_table
from support.helpers import fast_paths

# More real output files, from a folder named by ZELVAN_FOD_FILES.
MORE_FILES = os.environ.get("ZELVAN_FOD_FILES")


def real_files():
    paths = sorted(REAL_FILES.glob("*.fod"))
    if MORE_FILES and pathlib.Path(MORE_FILES).is_dir():
        paths += sorted(pathlib.Path(MORE_FILES).glob("*.fod"))
    return paths


def same_frame(a, b):
    assert type(a) is type(b) is pd.DataFrame
    pd.testing.assert_frame_equal(a, b, check_exact=True, check_index_type=True, check_column_type=True,
                                  check_frame_type=True)
    for x, y in ((a.index, b.index), (a.columns, b.columns)):
        assert type(x) is type(y) and x.dtype == y.dtype and list(x) == list(y)
    assert list(a.dtypes) == list(b.dtypes)
    assert repr(a.to_dict()) == repr(b.to_dict())


def same(a, b):
    if isinstance(a, pd.DataFrame):
        same_frame(a, b)
    elif isinstance(a, dict):
        assert type(a) is type(b) and list(a) == list(b)
        for key in a:
            same(a[key], b[key])
    elif isinstance(a, list):
        assert type(a) is type(b) and len(a) == len(b)
        for x, y in zip(a, b):
            same(x, y)
    else:
        assert type(a) is type(b) and repr(a) == repr(b)


def everything(text):
    """What a user reads of an output file: its parser, parameters and results both ways (or the error)."""
    try:
        parser = pb.OutputFileParser(io.StringIO(text))
    except pb.ParsingError as error:
        return ("refused", str(error))
    out = [type(parser).__name__]
    for read in (lambda: parser.calculation_parameters, lambda: parser.results(), lambda: parser.results(False)):
        try:
            out.append(read())
        except Exception as error:
            out.append((type(error).__name__, str(error)))
    return out


def both_ways(text):
    with fast_paths(True):
        fast = everything(text)
    with fast_paths(False):
        general = everything(text)
    same(fast, general)
    return fast


@pytest.mark.parametrize("path", real_files(), ids=lambda p: f"{p.parent.name}/{p.name}")
def test_real_files_give_the_same_frames_either_way(path):
    with open(path, encoding="utf-8", newline="") as file:
        text = file.read()
    both_ways(text)


CELLS = ["1", "-2", "+3", "0", "-0", "1.5", ".5", "5.", "1e3", "1E-3", "-0.0", "9602.285", "-19.00", "0.1", "1e400",
         "4.9e-324", "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "inF", "9223372036854775807",
         "-9223372036854775809", "18446744073709551615", "99999999999999999999", "0x10", "1_000", "True", "None",
         "NA", "<NA>", "a", "'a b'", "''", "\"1\"", "٣", "１", "-", "e5", "GT1B", "[y]"]


def random_tables(rng, form):
    tables = []
    for i in range(rng.randint(1, 4)):
        width = rng.randint(1, 4)
        kinds = [rng.choice([CELLS, CELLS[:20], ["1", "2", "-3"], ["1.5", "2", "-0.25e1"]]) for _ in range(width)]
        rows = [" ".join(rng.choice(kind) for kind in kinds) for _ in range(rng.randint(1, 5))]
        columns = [rng.choice(["a", "b", "Depth", "F1", "ä"]) + str(j) for j in range(width)]
        if form == 19:
            tables += v19_table(f"T{i}", columns, rows)
        else:
            rows = [row.replace("'a b'", "ab") for row in rows]
            tables += v17_table(f"Pile {i}", i + 1, [1], "  ".join(columns), rows)
    if form == 19:
        return fod(tables, main=1).getvalue()
    return fod(tension_parameters("1.5 : Ksi3") + v17_block("R", *tables), version="17.1").getvalue()


@pytest.mark.parametrize("form", [17, 19])
def test_tables_of_awkward_cells_give_the_same_frames_either_way(form):
    rng = random.Random(form)
    for _ in range(150):
        both_ways(random_tables(rng, form))


def python_calls(action, source):
    """The names of the Python functions of the file `source` (its path's end) that ran during `action`."""
    called = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_filename.endswith(source):
            called.append(frame.f_code.co_name)

    sys.setprofile(profile)
    try:
        action()
    finally:
        sys.setprofile(None)
    return called


def test_the_columns_are_converted_first_only_with_the_fast_paths_on():
    parser = pb.OutputFileParser(fod(v19_table("T", ["a", "b"], ["1 x", "2 y"]), main=1))
    with fast_paths(True):
        assert "apply" not in python_calls(parser.results, "pandas/core/frame.py")
    with fast_paths(False):
        assert "apply" in python_calls(parser.results, "pandas/core/frame.py")


def recording(calls, func):
    def replaced(*args, **kwargs):
        calls.append(type(args[0]).__name__ if args else None)
        return func(*args, **kwargs)
    return replaced


@pytest.mark.parametrize("replace", [
    lambda m, calls: m.setattr(pb, "_to_numeric", recording(calls, pb._to_numeric)),
    lambda m, calls: m.setattr(pd, "to_numeric", recording(calls, pd.to_numeric)),
    lambda m, calls: m.setattr(pd.DataFrame, "apply", recording(calls, pd.DataFrame.apply)),
    lambda m, calls: m.setattr(pd.DataFrame, "__init__", recording(calls, pd.DataFrame.__init__)),
    lambda m, calls: m.setattr(pb, "pd", type("pandas", (), {"DataFrame": pd.DataFrame,
                                                             "to_numeric": staticmethod(recording(calls, pd.to_numeric))})),
], ids=["_to_numeric", "pd.to_numeric", "DataFrame.apply", "DataFrame.__init__", "pd"])
def test_a_replaced_converter_or_pandas_member_is_the_one_used(monkeypatch, replace):
    text = fod(v19_table("T", ["a", "b"], ["1 x", "2 y"]), main=1).getvalue()
    with fast_paths(False):
        expected = everything(text)
    calls = []
    replace(monkeypatch, calls)
    with fast_paths(True):
        got = everything(text)
    same(got, expected)
    # Called as the general path calls it: apply and __init__ with the frame, the converters with each column.
    assert calls and set(calls) <= {"DataFrame", "Series"}


def test_cells_are_cut_as_shlex_cuts_them_either_way():
    # The cells themselves are held against shlex in the version 19 tests; here the two ways against each other.
    rng = random.Random(11)
    for _ in range(1500):
        line = "x " + "".join(rng.choice("xy1'\"  \t#\\é") for _ in range(rng.randint(0, 14)))
        try:
            width = len(shlex.split(line, posix=False))
        except ValueError:
            width = 1
        string = "\n".join(v19_table("T", [f"c{i}" for i in range(width)], [line]))
        outcomes = []
        for on in (True, False):
            with fast_paths(on):
                try:
                    outcomes.append(pb._ParserV19._parse_tables(string, False))
                except ValueError as error:
                    outcomes.append(str(error))
        assert outcomes[0] == outcomes[1], line


@pytest.mark.parametrize("replace", [
    lambda m, calls: m.setattr(shlex, "split", recording(calls, shlex.split)),
    lambda m, calls: m.setattr(pb, "shlex", type("shlex", (), {"split": staticmethod(recording(calls, shlex.split))})),
], ids=["shlex.split", "shlex"])
def test_quoted_cells_are_cut_natively_only_while_shlex_is_its_own(monkeypatch, replace):
    parser = pb.OutputFileParser(fod(v19_table("T", ["a", "b"], ["'x y' 1", "'z' 2"]), main=1))
    with fast_paths(True):
        assert not python_calls(parser.results, "shlex.py")
        expected = parser.results(False)
    with fast_paths(False):
        assert python_calls(parser.results, "shlex.py")
    calls = []
    replace(monkeypatch, calls)
    with fast_paths(True):
        assert parser.results(False) == expected
    assert calls == ["str", "str"]


def test_a_pd_without_to_numeric_leaves_the_columns_as_text(monkeypatch):
    # _to_numeric then fails on every column and gives it back: no error, and no column converted.
    text = fod(v19_table("T", ["a", "b"], ["1 x", "2 y"]), main=1).getvalue()
    monkeypatch.setattr(pb, "pd", type("pandas", (), {"DataFrame": pd.DataFrame}))
    with fast_paths(True):
        got = everything(text)
    with fast_paths(False):
        same(got, everything(text))
    assert got[2]["T"]["a"].tolist() == ["1", "2"]
