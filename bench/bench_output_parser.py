"""Reading of D-Foundations output files by zelvan.external.pilebase, against the same reading written as
straightforward Python in plain/output_parser.py (the same patterns, `shlex.split` on every data line, `pd.DataFrame` of the
rows, `apply(_to_numeric)`, `to_dict`).

Cases: the real output files of the tests, a version 19 file of 1,000 tables, one of a single 200,000-row table
(and one whose rows hold quoted names, which shlex itself reads), truncated and mis-tagged variants of them, and
version 17 tension files with LF and CR LF line breaks. Each line prints the best time of the native and of the
Python reading, the native time per MB, the ratio native / Python (below 1 means the native reading is faster),
and how the native time splits between the text scan and pandas' own work (the pandas part is timed apart, on
the cells the file holds: each column converted, then one frame of them). The real files' lines are summed up
after them: native / Python over all of them, and per file. A second table prints the native time per MB at 1x,
2x and 4x the size of each synthetic file (and of ones with lines full of brackets or tables that never close),
which stays flat when the time is linear in the size, the time of the table pattern that the version 19 reader
had before against one mis-tagged table, which grows with the tables after it, and that of the previous
release's pattern against tables without their closing data line, which grows with the square of their number.

Run by hand in an environment where the package is installed:

    python bench/bench_output_parser.py [--quick] [--real]
"""

import argparse
import io
import os
import pathlib
import re
import shlex
import sys

import pandas as pd

import timing
import zelvan.external.pilebase as pb
from plain.output_parser import DATA, RESULTS, TABLE, TENSION_PARAMETERS, PyParser, _to_numeric

REAL_FILES = pathlib.Path(__file__).resolve().parent.parent / "tests" / "pilebase" / "data" / "dfoundations"
# More real output files, from a folder named by ZELVAN_FOD_FILES.
MORE_REAL_FILES = pathlib.Path(os.environ.get("ZELVAN_FOD_FILES", REAL_FILES))


# --------------------------------------------------------------------------- #
# Patterns of earlier releases                                                #
# --------------------------------------------------------------------------- #

# The version 19 table pattern as it stood before its groups stopped at their closing lines.
OLD_TABLE = re.compile(
    r"\[(?P<name>.*?)\](?:\r\n|\n|\r)\[TABLE\](?:\r\n|\n|\r)\[COLUMN INDICATION\](?:\r\n|\n|\r)(?P<columns>.*?)"
    r"(?:\r\n|\n|\r)\[END OF COLUMN INDICATION\](?:\r\n|\n|\r)\[DATA\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)"
    r"\[END OF DATA\](?:\r\n|\n|\r)\[END OF TABLE\](?:\r\n|\n|\r)\[END OF (?P=name)\](?:\r\n|\n|\r)", re.DOTALL)


# The table pattern of the previous release: a name of at most eight "[", groups that stop at their closing lines.
PREVIOUS_TABLE = re.compile(TABLE.pattern.replace(r"(?:[^\[\r\n]*\[)*)", r"(?:[^\[\r\n]*\[){0,8})", 1), re.DOTALL)
assert PREVIOUS_TABLE.pattern != TABLE.pattern


# --------------------------------------------------------------------------- #
# Files                                                                       #
# --------------------------------------------------------------------------- #

def header(version, model, main, nl):
    return nl.join(["[DUMPFILE]", "[VERSION EXTERNALS]", f"DGSFoundationCalc.dll={version}",
                    "[END OF VERSION EXTERNALS]", "[MODEL]", f"{model} : Model = Tension Piles (EC7-NL)",
                    "[END OF MODEL]", "[CALCULATIONTYPE]", f" {main} : Main calculationtype",
                    " 3 : Sub calculationtype", "[END OF CALCULATIONTYPE]", "[END OF INPUT DATA]",
                    "[DUMPFILE OUTPUT]", ""])


def footer(nl):
    return nl.join(["", "[END OF DUMPFILE OUTPUT]", "[END OF DUMPFILE]", ""])


COLUMNS = ["ResultIndex", "DepthIndex", "Depth", "MinForce", "Kluit", "PileWeight", "FrTension", "FClay", "F1",
           "F1Average"]


def numeric_row(i):
    return (f"{i:6d} {i % 7:3d}   {-19.0 - i % 50 * 0.5:8.2f} {9602.285 + i:12.3f} {12314.285 + i:12.3f} "
            f"{164.851:12.3f} {9602.285:12.3f} {9437.435:12.3f} {1.0:7.3f} {1.0:7.3f}")


def quoted_row(i):
    return (f"{i:6d} {i % 7:3d} {1:3d} {1:3d} {1:3d}       0.0300       0.0000       0.0300 'CPT {i % 9}' "
            f"'DrivenBase driv {i}'")


QUOTED_COLUMNS = ["ResultIndex", "CptIndex", "PileTypeIndex", "PileGroupIndex", "NumberofDepths", "AlphaAverage",
                  "AlphaAverageHard", "AlphaAverageSoft", "CptName", "PileTypeName"]


def v19_table(name, rows, columns=COLUMNS, close=None, nl="\r\n"):
    return nl.join([f"[{name}]", "[TABLE]", "[COLUMN INDICATION]", *columns, "[END OF COLUMN INDICATION]",
                    "[DATA]", *rows, "[END OF DATA]", "[END OF TABLE]", f"[END OF {close or name}]", "", ""])


def v19_file(tables, nl="\r\n"):
    return header("19.1.2.28503", 1, 0, nl) + "".join(tables) + footer(nl)


def many_tables(count, nl="\r\n"):
    rows = [numeric_row(i) for i in range(6)]
    return v19_file([v19_table(f"RESULTS {i}", rows, nl=nl) for i in range(count)], nl)


def big_table(rows=200_000, row=numeric_row, columns=COLUMNS):
    return v19_file([v19_table("RESULTS BASED ON KSI3", [row(i) for i in range(rows)], columns)])


def truncated(text):
    # Cut in the middle of the last table's data, then close the dump block.
    cut = text.rfind("[END OF DATA]") - 200
    return text[:cut] + footer("\r\n")


def mis_tagged(count, bad_every, scale=1):
    rows = [numeric_row(i) for i in range(6)]
    tables = [v19_table(f"T{i}", rows, close=f"X{i}" if i % bad_every == 0 else None) for i in range(count * scale)]
    return v19_file(tables)


def unclosed_data(count):
    """Every table's closing data line with a blank ("[END OF DATA ]"), so that no table closes."""
    rows = [numeric_row(i) for i in range(6)]
    return v19_file([v19_table(f"T{i}", rows).replace("[END OF DATA]", "[END OF DATA ]") for i in range(count)])


def bracket_lines(count, length=20_000):
    """Lines full of "[" (and "[x]") between tables: the search for a table name starts at every bracket."""
    rows = [numeric_row(i) for i in range(6)]
    lines = ["[" * length + "\r\n", "[x]" * (length // 3) + "]\r\n"] * count
    return v19_file([line + v19_table(f"T{i}", rows) for i, line in enumerate(lines)])


def v17_file(tables, nl="\n", close=True):
    lines = []
    for i in range(tables):
        lines += [f"CPT {i % 5}", f"Pile type {i % 3}", f"   PILE GROUP {i % 20 + 1}",
                  "   2 : Number of piles in group", "   1", "   2", "   6 : Number of data rows", "  ".join(COLUMNS[:8]),
                  *[" ".join(numeric_row(r).split()[:8]) for r in range(6)], ""]
    block = ["[RESULTS]", *lines] + (["[END OF RESULTS]"] if close else [])
    body = nl.join(["[CALCULATION PARAMETERS TENSION PILES]", "   1.390 : Ksi3",
                    "[END OF CALCULATION PARAMETERS TENSION PILES]", *block])
    return header("17.1.0", 1, 0, nl) + body + footer(nl)


# --------------------------------------------------------------------------- #
# Timing                                                                      #
# --------------------------------------------------------------------------- #

# The best of five rounds, of two for a run of half a second or more.
ROUNDS = dict(rounds=5, long=0.5, collector=False)


def best(func):
    return timing.best(func, **ROUNDS)


def native_read(text, as_pandas):
    parser = pb.OutputFileParser(io.StringIO(text))
    try:
        parser.calculation_parameters
    except pb.ParsingError:
        pass
    return parser.results(as_pandas)


def python_read(text, as_pandas):
    parser = PyParser(io.StringIO(text))
    try:
        parser.calculation_parameters()
    except pb.ParsingError:
        pass
    return parser.results(as_pandas)


def cells_of(text):
    """Every table's column names and cut cells, as the Python reading makes them."""
    parser = PyParser(io.StringIO(text))
    out = []
    if parser.version == "19":
        for table in TABLE.finditer(parser.raw):
            out.append((table["columns"].splitlines(),
                        [shlex.split(line, posix=False) for line in table["data"].splitlines()]))
        return out
    data_string = TENSION_PARAMETERS.sub("", parser.raw).replace("\r\n", "\n").replace("\r", "\n")
    for result in RESULTS.finditer(data_string):
        for table in DATA.finditer(result["data"]):
            out.append((table["columns"].split(), [line.split() for line in table["frame"].splitlines()]))
    return out


def pandas_part(tables, as_pandas):
    """pandas' own work on the cells, as the native reading has it done: each column through to_numeric, one frame
    of the converted columns, to_dict."""
    for columns, rows in tables:
        frame = pd.DataFrame({name: _to_numeric(list(cells)) for name, cells in zip(columns, zip(*rows))})
        if not as_pandas:
            frame.to_dict()


def same(a, b):
    if isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    elif isinstance(a, dict):
        assert list(a) == list(b)
        for key in a:
            same(a[key], b[key])
    elif isinstance(a, list):
        assert len(a) == len(b)
        for x, y in zip(a, b):
            same(x, y)
    else:
        assert a == b, (a, b)


def compare(label, text, as_pandas=True):
    same(native_read(text, as_pandas), python_read(text, as_pandas))
    times = timing.interleaved({"native": lambda: native_read(text, as_pandas),
                                "python": lambda: python_read(text, as_pandas)}, **ROUNDS)
    native, python = times["native"].min, times["python"].min
    TIMES.append((label, native, python))
    cells = cells_of(text)
    pandas_time = best(lambda: pandas_part(cells, as_pandas))
    mb = len(text) / 1e6
    scan = max(native - pandas_time, 0.0)
    print(f"{label:44} {mb:7.2f} {native * 1e3:9.1f} {python * 1e3:9.1f} {native / mb * 1e3:8.1f} "
          f"{native / python:7.2f} {scan * 1e3:8.1f} {pandas_time * 1e3:8.1f}")


TIMES = []


def real_files():
    """The real output files that parse (by content: a file found twice is read once)."""
    seen = {}
    for folder in (REAL_FILES, MORE_REAL_FILES):
        for path in sorted(folder.glob("*.fod")) if folder.is_dir() else []:
            with open(path, encoding="utf-8", newline="") as file:
                text = file.read()
            try:
                pb.OutputFileParser(io.StringIO(text))
            except pb.ParsingError:
                continue
            seen.setdefault(text, path)
    return [(path, text) for text, path in seen.items()]


def summary(count):
    """The real files' lines: native / Python in total, and each file both ways (parameters, results, to_dict)."""
    real = TIMES[:count]
    native = sum(t[1] for t in real)
    python = sum(t[2] for t in real)
    print(f"real files, both ways: native {native * 1e3:.2f} ms, python {python * 1e3:.2f} ms, "
          f"native / python {native / python:.2f} (goal: at most 0.5)")
    for i in range(0, count, 2):
        n = real[i][1] + real[i + 1][1]
        p = real[i][2] + real[i + 1][2]
        flag = "" if p < 1e-3 else " (goal: at most 0.7)"
        print(f"  {real[i][0][5:]:40} native {n * 1e3:7.2f} ms, python {p * 1e3:7.2f} ms, {n / p:5.2f}{flag}")


def linear(label, make):
    per_mb = []
    for scale in (1, 2, 4):
        text = make(scale)
        per_mb.append(best(lambda: native_read(text, True)) / (len(text) / 1e6) * 1e3)
    print(f"{label:44} " + " ".join(f"{t:9.1f}" for t in per_mb))


def main():
    options = argparse.ArgumentParser()
    options.add_argument("--quick", action="store_true", help="files a tenth of the size")
    options.add_argument("--real", action="store_true", help="the real output files only")
    args = options.parse_args()
    timing.pin()
    quick = args.quick
    rows = 20_000 if quick else 200_000
    tables = 100 if quick else 1000

    print(f"{'case':44} {'MB':>7} {'native':>9} {'python':>9} {'ms/MB':>8} {'n/py':>7} {'scan':>8} {'pandas':>8}")
    real = real_files()
    for path, text in real:
        compare(f"real {path.name}", text)
        compare(f"real {path.name}, to_dict", text, False)
    print()
    summary(2 * len(real))
    print()
    if args.real:
        return
    many = many_tables(tables)
    compare(f"v19, {tables:,} tables", many)
    compare(f"v19, {tables:,} tables, to_dict", many, False)
    compare(f"v19, {tables:,} tables, LF", many_tables(tables, nl="\n"))
    big = big_table(rows)
    compare(f"v19, one table of {rows:,} rows", big)
    compare(f"v19, one table of {rows:,} rows, to_dict", big, False)
    compare(f"v19, {rows // 4:,} rows with quoted names", big_table(rows // 4, quoted_row, QUOTED_COLUMNS))
    compare(f"v19, {rows:,} rows, truncated", truncated(big))
    compare(f"v19, {tables:,} tables, truncated", truncated(many))
    compare(f"v19, 1 mis-tagged then {tables - 1:,} tables", mis_tagged(tables, tables))
    compare(f"v19, every 2nd of {tables:,} tables mis-tagged", mis_tagged(tables, 2))
    compare(f"v17, {tables:,} pile-group tables, LF", v17_file(tables))
    compare(f"v17, {tables:,} pile-group tables, CR LF", v17_file(tables, "\r\n"))
    compare(f"v17, {tables:,} tables, CR LF, no closing line", v17_file(tables, "\r\n", close=False))

    print()
    base = tables // 4
    print(f"{'native ms/MB at 1x, 2x, 4x':44} {'1x':>9} {'2x':>9} {'4x':>9}")
    linear(f"v19, {base:,} tables", lambda s: many_tables(base * s))
    linear(f"v19, {rows // 4:,} rows", lambda s: big_table(rows // 4 * s))
    linear(f"v19, {rows // 4:,} rows, truncated", lambda s: truncated(big_table(rows // 4 * s)))
    linear(f"v19, 1 mis-tagged then {base - 1:,} tables", lambda s: mis_tagged(base * s, base * s))
    linear(f"v19, every 2nd of {base:,} tables mis-tagged", lambda s: mis_tagged(base * s, 2))
    linear("v19, 20 lines full of brackets", lambda s: bracket_lines(10 * s))
    linear(f"v19, {base * 4:,} tables, no closing data line", lambda s: unclosed_data(base * 4 * s))
    linear(f"v17, {base:,} tables, CR LF, no closing line", lambda s: v17_file(base * s, "\r\n", close=False))

    print()
    print("the version 19 table pattern before, one mis-tagged table then n good ones (finditer only):")
    for n in (5, 10, 15):
        text = mis_tagged(n + 1, n + 1)
        with timing.measured() as before:
            old = len(list(OLD_TABLE.finditer(text)))
        with timing.measured() as now:
            new = len(list(TABLE.finditer(text)))
        old_time, new_time = before.seconds, now.seconds
        print(f"  n = {n:3d}: before {old_time * 1e3:9.1f} ms ({old} tables), now {new_time * 1e3:6.2f} ms "
              f"({new} tables)")

    print()
    print("the version 19 table pattern of the previous release, n tables without their closing data line:")
    for n in (250, 500, 1000):
        text = unclosed_data(n)
        with timing.measured() as before:
            PREVIOUS_TABLE.findall(text)
        with timing.measured() as after:
            pb._ParserV19._parse_tables(text)
        previous, now = before.seconds, after.seconds
        print(f"  n = {n:5d}: before {previous * 1e3:9.1f} ms, now {now * 1e3:6.2f} ms")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
