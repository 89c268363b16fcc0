"""The searches for the dump block, the calculation-parameter blocks, the version and the model: while a class's
pattern is the module's own, the text is scanned natively, and that scan must find what the pattern's own
`search` (and `sub`, for the blocks cut out before the version 17 tables are read) finds, on any text, in time
linear in the text's length. Each case is run with the module's own pattern and with an equal pattern of another
text, which is searched by `re` itself."""

import io
import random
import re
import subprocess
import sys
import textwrap

import pytest

import zelvan.external.pilebase as pb
from fod import LINE_BREAKS, REAL_FILES, fod_text, mutated_lines, tension_parameters, v17_block, v17_table

PARSER = pb.OutputFileParser
TENSION = pb._PreliminaryTensionParserV17
BLOCK_PATTERNS = {
    "output": PARSER._OUTPUT_PATTERN,
    "tension": TENSION._CALCULATION_PARAMETERS_PATTERN,
    "bearing v17": pb._PreliminaryBearingParserV17._CALCULATION_PARAMETERS_PATTERN,
    "bearing v19": pb._VerificationParserV19._CALCULATION_PARAMETERS_PATTERN,
}


def by_re(pattern):
    """An equal pattern of another text: not the module's own, so searched by `re`."""
    return re.compile("(?:" + pattern.pattern + ")", pattern.flags)


def outcome(action):
    try:
        return action()
    except Exception as error:
        return type(error).__name__, str(error)


# --- texts ------------------------------------------------------------------------------------------------------



def block_lines(kind):
    """The tag lines of a block pattern's form and near misses of them."""
    if kind == "output":
        return ["[END OF INPUT DATA]", "[DUMPFILE]", "[END OF DUMPFILE]", "[DUMPFILE OUTPUT]",
                "[END OF DUMPFILE OUTPUT]", "[END OF DUMPFILE OUTPUT", "[DUMPFILE OUTPUT ]", "[END OF DUMPFILE]x",
                "[END OF INPUT DATA] ", "[INPUT DATA]"]
    pattern = BLOCK_PATTERNS[kind].pattern
    opening = pattern[:pattern.index(r"\](")].replace("\\", "") + "]"
    closing = "[END OF " + opening[1:].replace(" ]", "]")
    return [opening, closing, closing + " x", opening.replace("]", " ]"), closing[:-1], "[" + opening,
            opening.replace(" ]", "]")]


FILLERS = ["", "x", "1.5 : a", "ksi = 1", " ", "[", "]", "[END OF", "\t"]


def soup(rng, lines):
    """Tag lines and fillers, now in the order of the form (the lines of `lines` up to the first near miss), now in
    any order, joined by any line breaks (now and then by none), sometimes cut short."""
    form = lines[:3] if lines[0] == "[END OF INPUT DATA]" else lines[:1] + ["x"] + lines[1:2]
    parts = []
    for k in range(rng.randint(0, 14)):
        draw = rng.random()
        parts.append(form[k % 3] if draw < 0.4 else rng.choice(lines) if draw < 0.7 else rng.choice(FILLERS))
        parts.append(rng.choice(LINE_BREAKS + [""] if rng.random() < 0.15 else LINE_BREAKS))
    text = "".join(parts)
    return text[:rng.randint(0, len(text))] if rng.random() < 0.2 else text


def mutated(rng, text):
    """A whole file with its line breaks changed, lines dropped, repeated or glued, or cut short."""
    out = mutated_lines(rng, text)
    return out[:rng.randint(0, len(out))] if rng.random() < 0.2 else out


def real_texts():
    texts = []
    for path in sorted(REAL_FILES.glob("*.fod")):
        with open(path, encoding="utf-8", newline="") as file:
            texts.append(file.read())
    return texts


def fixture_texts():
    table = v17_table("Pile", 1, [1, 2], "a b", ["1 2", "3 4"], cpt="CPT 1")
    dump = tension_parameters("1.5 : Ksi3", "1.4 : Ksi4") + v17_block("R", table)
    return [fod_text(dump, version=version, nl=nl) for version in ("17.1", "19.1.2") for nl in LINE_BREAKS]


# --- the block searches ----------------------------------------------------------------------------------------

def dump_block(pattern, text):
    """`_raw_results` as a parser whose dump-block pattern is `pattern` keeps it: every block pattern is read by
    its group "data" alone."""
    class Parser(TENSION):
        _OUTPUT_PATTERN = pattern

    return outcome(lambda: Parser(io.StringIO(text)).raw_results)


class Recorder:
    """A results pattern that keeps the text the tables would be searched in, and finds none."""

    def __init__(self):
        self.texts = []

    def finditer(self, text):
        self.texts.append(text)
        return iter(())


def cut(pattern, text):
    """The text the version 17 tension results search for tables, with the blocks of `pattern` cut out."""
    class Parser(TENSION):
        _CALCULATION_PARAMETERS_PATTERN = pattern
        _RESULTS_PATTERN = Recorder()

    parser = object.__new__(Parser)
    parser._raw_results = text
    result = outcome(lambda: parser.results(False))
    return result, Parser._RESULTS_PATTERN.texts


def lf(text):
    return text.replace("\r\n", "\n").replace("\r", "\n")


def check_blocks(kind, text):
    own = BLOCK_PATTERNS[kind]
    found = own.search(text)
    scanned = dump_block(own, text)
    assert scanned == dump_block(by_re(own), text), (kind, text)
    assert scanned == (found["data"] if found else
                       ("ParsingError", "Could not extract output ([DUMPFILE OUTPUT]) from the output file.")), text
    scanned_cut = cut(own, text)
    assert scanned_cut == cut(by_re(own), text), (kind, text)
    assert scanned_cut[1] == [lf(own.sub("", text))], (kind, text)
    return found is not None


@pytest.mark.parametrize("kind", BLOCK_PATTERNS)
def test_the_block_scan_finds_what_the_pattern_finds(kind):
    rng = random.Random(kind)
    lines = block_lines(kind)
    found = sum(check_blocks(kind, soup(rng, lines)) for _ in range(6000))
    assert found > 600


@pytest.mark.parametrize("kind", BLOCK_PATTERNS)
def test_the_block_scan_on_real_and_mutated_files(kind):
    rng = random.Random(kind + " files")
    texts = real_texts() + fixture_texts()
    for text in texts:
        check_blocks(kind, text)
        for _ in range(60):
            check_blocks(kind, mutated(rng, text))


@pytest.mark.parametrize("kind, text, data", [
    ("output", "[END OF INPUT DATA]\r\n[DUMPFILE]\r\n[END OF DUMPFILE]", ""),   # CR alone, the LF a line break
    ("output", "[END OF INPUT DATA]\r\n[DUMPFILE]\r\n[END OF DUMPFILE]\r\nx\r\n[END OF DUMPFILE OUTPUT]",
     "[END OF DUMPFILE]\r\nx"),   # the CR LF taken whole while a closing line follows later
    ("output", "[END OF INPUT DATA]\n[DUMPFILE OUTPUT]\nx\n[END OF DUMPFILE]", "x"),
    ("output", "[END OF INPUT DATA]\n[DUMPFILE]\nx\r\n[END OF DUMPFILE OUTPUT]", "x"),
    ("output", "[END OF INPUT DATA]\n[DUMPFILE]\n\n[END OF DUMPFILE]", ""),
    ("output", "[END OF INPUT DATA]\n[DUMPFILE]\r\r\r[END OF DUMPFILE]", "\r"),
    ("output", "[END OF INPUT DATA]\n[DUMPFILE]\nx\n[END OF DUMPFILE OUTPU]\n[END OF DUMPFILE]",
     "x\n[END OF DUMPFILE OUTPU]"),
    ("output", "[END OF INPUT DATA]\n[DUMPFILE]\n[END OF INPUT DATA]\n[DUMPFILE]\nx\n[END OF DUMPFILE]",
     "[END OF INPUT DATA]\n[DUMPFILE]\nx"),   # the leftmost opening
    ("tension", "[CALCULATION PARAMETERS TENSION PILES]\r\n[END OF CALCULATION PARAMETERS TENSION PILES]", ""),
    ("bearing v19", "[CALCULATION PARAMETERS BEARING PILES EC 7]\ra\r\n[END OF CALCULATION PARAMETERS BEARING "
     "PILES EC 7]", "a"),
])
def test_edges_of_the_block_form(kind, text, data):
    assert dump_block(BLOCK_PATTERNS[kind], text) == data
    check_blocks(kind, text)


def test_a_block_pattern_of_another_form_is_searched_with_its_own_search():
    class Parser(TENSION):
        _OUTPUT_PATTERN = re.compile(r"<(?P<data>[^>]*)>")

    assert Parser(io.StringIO("a <b> <c>")).raw_results == "b"
    # An equal pattern of the same text and flags is the module's own.
    same = re.compile(PARSER._OUTPUT_PATTERN.pattern, re.DOTALL)
    assert dump_block(same, "[END OF INPUT DATA]\r\n[DUMPFILE]\r\n[END OF DUMPFILE]") == ""


# --- the version and the model ----------------------------------------------------------------------------------

HEADER_LINES = ["[VERSION EXTERNALS]", "DGSFoundationCalc.dll=19.1", "DGSFoundationCalc.dll=17", "DGSFoundationCalc.dll=",
                "DGSFoundationCalcXdll=v 2", "DGSFoundationCalc.dll=1\r9\r", "[END OF VERSION EXTERNALS]",
                "[END OF VERSION EXTERNALS]x", "[END OF VERSION EXTERNALS", "[MODEL]", "1 : Model = Tension",
                "0 : Model = ", "\u0663 : Model = Arabic three", "x : Model = T", "2 : Model = A]\r[END OF MODEL",
                "[END OF MODEL]", "[END OF MODEL] x", "[CALCULATIONTYPE]", " 0 : Main calculationtype",
                " 1 : Main calculationtype = ", " 3 : Sub calculationtype", "[END OF CALCULATIONTYPE]",
                "[END OF INPUT DATA]", "[DUMPFILE]", "[END OF DUMPFILE]"]


def selection(text):
    result = outcome(lambda: PARSER(io.StringIO(text)))
    return result if isinstance(result, tuple) else type(result).__name__


def check_header(text, monkeypatch):
    scanned = selection(text)
    with monkeypatch.context() as patched:
        patched.setattr(PARSER, "_VERSION_PATTERN", by_re(PARSER._VERSION_PATTERN))
        patched.setattr(PARSER, "_MODEL_PATTERN", by_re(PARSER._MODEL_PATTERN))
        assert scanned == selection(text), text
    return scanned


def header_soup(rng):
    """The three header blocks, their lines now and then replaced by other tag lines, repeated or dropped, in any line
    breaks, with tag lines and fillers between them."""
    lines = ["[VERSION EXTERNALS]", rng.choice(HEADER_LINES[1:6]), "[END OF VERSION EXTERNALS]",
             "[MODEL]", rng.choice(HEADER_LINES[10:15]), "[END OF MODEL]", *HEADER_LINES[17:19], HEADER_LINES[20],
             HEADER_LINES[21]]
    for _ in range(rng.randint(0, 4)):
        at = rng.randrange(len(lines))
        op = rng.randrange(4)
        if op == 0:
            lines[at] = rng.choice(HEADER_LINES + FILLERS)
        elif op == 1:
            lines.insert(at, lines[at])
        elif op == 2:
            del lines[at]
        else:
            lines.insert(at, soup(rng, HEADER_LINES))
    text = "".join(line + rng.choice(LINE_BREAKS) for line in lines)
    return text[:rng.randint(0, len(text))] if rng.random() < 0.1 else text


def test_the_version_and_model_scans_find_what_the_patterns_find(monkeypatch):
    rng = random.Random(7)
    outcomes = [check_header(header_soup(rng), monkeypatch) for _ in range(6000)]
    # Texts that get as far as the message that names the version and the model are among them.
    assert sum(isinstance(o, tuple) and "not (yet) implemented" in o[1] for o in outcomes) > 50


def test_the_version_and_model_scans_on_real_and_mutated_files(monkeypatch):
    rng = random.Random(8)
    for text in real_texts() + fixture_texts():
        check_header(text, monkeypatch)
        for _ in range(100):
            check_header(mutated(rng, text), monkeypatch)


@pytest.mark.parametrize("header, model", [
    ("[VERSION EXTERNALS]\rDGSFoundationCalc.dll=18\r[END OF VERSION EXTERNALS]", "18"),
    # The value runs to the last CR on its line that a closing line follows.
    ("[VERSION EXTERNALS]\rDGSFoundationCalc.dll=18\r[END OF VERSION EXTERNALS]\r[END OF VERSION EXTERNALS]",
     "18\r[END OF VERSION EXTERNALS]"),
    ("[VERSION EXTERNALS]\r\nDGSFoundationCalc.dll=18\r\r\n[END OF VERSION EXTERNALS]", "18\r\r"),
    ("[VERSION EXTERNALS]\nDGSFoundationCalc!dll=18\n[END OF VERSION EXTERNALS]", "18"),
])
def test_edges_of_the_version_line(header, model, monkeypatch):
    text = header + "\n[MODEL]\n2 : Model = M\n[END OF MODEL]\n[CALCULATIONTYPE]\n 0 : Main calculationtype\n" \
                    " 3 : Sub calculationtype\n[END OF CALCULATIONTYPE]\n"
    assert check_header(text, monkeypatch) == (
        "ParsingError", f"Parser for model type '2: M' is not (yet) implemented for version {model}.")


# --- time -------------------------------------------------------------------------------------------------------

# Texts on which a backtracking search reads the rest of the text (or of the line) again from every opening: at these
# sizes such a search takes hours, a linear one a fraction of a second.
ADVERSARIAL = textwrap.dedent("""
    import io, re
    import zelvan.external.pilebase as pb

    n = 200_000
    header = ("[VERSION EXTERNALS]\\nDGSFoundationCalc.dll=17\\n[END OF VERSION EXTERNALS]\\n[MODEL]\\n"
              "1 : Model = Tension Piles (EC7-NL)\\n[END OF MODEL]\\n[CALCULATIONTYPE]\\n 0 : Main calculationtype\\n"
              " 3 : Sub calculationtype\\n[END OF CALCULATIONTYPE]\\n")
    for text in (header + "[END OF INPUT DATA]\\n[DUMPFILE]\\nx\\n" * n,
                 header + "[END OF INPUT DATA]\\r[DUMPFILE]\\rx\\r" * n):
        try:
            pb.OutputFileParser(io.StringIO(text))
            raise SystemExit("a dump block was found")
        except pb.ParsingError:
            pass
    for cls in (pb._PreliminaryTensionParserV17, pb._PreliminaryBearingParserV17, pb._VerificationParserV19):
        opening = cls._CALCULATION_PARAMETERS_PATTERN.pattern.split("(?:")[0].replace("\\\\", "")
        parser = object.__new__(cls)
        parser._raw_results = (opening + "\\r\\nx\\r\\n") * n
        try:
            parser.calculation_parameters
            raise SystemExit("a block was found")
        except pb.ParsingError:
            pass
    parser = object.__new__(pb._PreliminaryTensionParserV17)
    parser._raw_results = "[CALCULATION PARAMETERS TENSION PILES]\\nx\\n" * n
    assert parser.results() == {"pile_groups": [], "data": {}}
    for text in ("[VERSION EXTERNALS]\\rDGSFoundationCalc.dll=17\\r" * n,
                 "[VERSION EXTERNALS]\\rDGSFoundationCalc.dll=17" * n + "\\n",
                 header.replace("[END OF VERSION EXTERNALS]", "") * n,
                 "[VERSION EXTERNALS]\\nDGSFoundationCalc.dll=17\\n[END OF VERSION EXTERNALS]\\n"
                 + "[MODEL]\\r1 : Model = T\\r" * n):
        try:
            pb.OutputFileParser(io.StringIO(text))
            raise SystemExit("a header was found")
        except pb.ParsingError:
            pass
    print("done")
""")


def test_the_searches_are_linear_on_adversarial_texts():
    # A bound only against a search that does not end in reasonable time; speed itself is the bench's.
    run = subprocess.run([sys.executable, "-c", ADVERSARIAL], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0 and run.stdout.strip() == "done", (run.stdout, run.stderr)
