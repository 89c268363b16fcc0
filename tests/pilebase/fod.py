"""Synthetic D-Foundations output files (.fod) for the output-parser tests, and the real ones in data/dfoundations."""

import io
import pathlib
import re

REAL_FILES = pathlib.Path(__file__).parent / "data" / "dfoundations"

TENSION = "1 : Model = Tension Piles (EC7-NL)"
BEARING = "0 : Model = Bearing Piles (EC7-NL)"


def real(name):
    """A real output file as a text stream, its CR LF line breaks kept."""
    with open(REAL_FILES / name, encoding="utf-8", newline="") as file:
        return io.StringIO(file.read())


def lines_of(*parts):
    """Each part a line, or a list of lines."""
    out = []
    for part in parts:
        out.extend(part if isinstance(part, list) else [part])
    return out


def fod_text(dump, version="19.1.2.28503", model=TENSION, main=0, sub=3, nl="\n"):
    """A whole output file: the header blocks, then the dump block `dump` (lines) after "[END OF INPUT DATA]"."""
    lines = ["[DUMPFILE]", "[INPUT DATA]", "[VERSION EXTERNALS]", f"DGSFoundationCalc.dll={version}",
             "[END OF VERSION EXTERNALS]", "", "[MODEL]", model, "[END OF MODEL]",
             "[CALCULATIONTYPE]", f" {main} : Main calculationtype", f" {sub} : Sub calculationtype",
             "[END OF CALCULATIONTYPE]", "[END OF INPUT DATA]", "[DUMPFILE OUTPUT]", *dump,
             "[END OF DUMPFILE OUTPUT]", "[END OF DUMPFILE]", ""]
    return nl.join(lines)


def fod(dump, **header):
    return io.StringIO(fod_text(dump, **header))


def v19_table(name, columns, rows, close=None):
    """The lines of a version 19 result table."""
    return lines_of(f"[{name}]", "[TABLE]", "[COLUMN INDICATION]", list(columns), "[END OF COLUMN INDICATION]",
                    "[DATA]", list(rows), "[END OF DATA]", "[END OF TABLE]", f"[END OF {close or name}]")


def v17_table(pile_type, group, piles, columns, rows, cpt=None, extra=None):
    """The lines of a version 17 pile-group table, ending with its empty line (and the optional extra line)."""
    return lines_of([cpt] if cpt else [], pile_type, f"   PILE GROUP {group}",
                    f"   {len(piles)} : Number of piles in group", [f"   {p}" for p in piles],
                    f"   {len(rows)} : Number of data rows", columns, list(rows), "",
                    [extra, ""] if extra else [])


def v17_block(name, *tables, close=None):
    return lines_of(f"[{name}]", *tables, f"[END OF {close or name}]")


def tension_parameters(*lines):
    return lines_of("[CALCULATION PARAMETERS TENSION PILES]", list(lines),
                    "[END OF CALCULATION PARAMETERS TENSION PILES]")


def bearing_parameters(*lines, v17=True):
    opening = "[CALCULATION PARAMETERS BEARING PILES EC 7 ]" if v17 else "[CALCULATION PARAMETERS BEARING PILES EC 7]"
    return lines_of(opening, list(lines), "[END OF CALCULATION PARAMETERS BEARING PILES EC 7]")


LINE_BREAKS = ["\n", "\r\n", "\r"]


def mutated_lines(rng, text, *, fillers=("",), tags=(), changes=(0, 6)):
    """`text` with a few of its lines or line breaks replaced by a line break or a filler, dropped, repeated, cut
    short or, given tags, preceded by one of them."""
    lines = re.split(r"(\r\n|\n|\r)", text)
    for _ in range(rng.randint(*changes)):
        at = rng.randrange(len(lines))
        op = rng.randrange(5)
        if op == 0:
            lines[at] = rng.choice(LINE_BREAKS + list(fillers))
        elif op == 1:
            del lines[at]
        elif op == 2:
            lines.insert(at, lines[at])
        elif op == 3:
            lines[at] = lines[at][:rng.randint(0, len(lines[at]))]
        elif tags:
            lines.insert(at, rng.choice(tags))
        if not lines:
            lines = [""]
    return "".join(lines)
