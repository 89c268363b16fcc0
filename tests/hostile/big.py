"""Big adversarial inputs: documents, paths, branch texts, parameter sets and output files of megabytes, shaped
where a scan that goes back over what it has read turns quadratic (escapes and brackets before a key, in UTF-8 and
in encodings searched on their decoded text, long paths and branch texts, opening lines with no closing line for
every pattern the output parsers search, lone CR line breaks, runs of blank lines, names full of "[", deep
nesting).

A case builds one shape at a size drawn from the case's generator and makes each of its calls in turn. A call may
raise an ordinary exception (that is an outcome), but it must end within the bound: `ZELVAN_HOSTILE_BOUND`
seconds (default 5), times 6 under AddressSanitizer (its runtime preloaded) and times 3 under a debug interpreter.
Past the bound the call is a fault; a call that has not ended at three times the bound (at most the bound and a
minute) is stopped with a traceback of every thread (faulthandler), and the run reports it as a call too slow to
finish. Where the outcome has a plain
reference (`json.load`, `";".join`, `re.findall`), the call must give it too.

Used by the family `big_inputs` (families.py) and, at a small size, by tests/test_hostile_big_inputs.py.
"""

import base64
import faulthandler
import gzip
import io
import json
import os
import re
import sys
import time

MB = 1 << 20
ANY = object()   # an outcome without a reference: any result or ordinary exception


def slowdown():
    """How much slower than a release build this process runs the modules' code."""
    factor = 1.0
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        factor *= 6
    if hasattr(sys, "gettotalrefcount"):
        factor *= 3
    return factor


def bound():
    return float(os.environ.get("ZELVAN_HOSTILE_BOUND", "5")) * slowdown()


def _repeat(unit, size):
    """`unit` repeated to about `size` characters or bytes."""
    return unit * max(1, size // len(unit))


# --------------------------------------------------------------------------- #
# taskbridge                                                                  #
# --------------------------------------------------------------------------- #

def _reader(document, encoding="utf-8"):
    import zelvan.external.taskbridge as tb
    from zelvan.core import File
    return tb._StreamedDict(File.from_data(document), encoding=encoding)


def _streamed_calls(document, key, value, encoding="utf-8"):
    """The streamed reads of `key`, whose raw value is `value` (bytes without escapes, base64 text), or None when
    the key is missing."""
    def stream():
        return b"".join(piece if isinstance(piece, bytes) else piece.encode()
                        for piece in _reader(document, encoding).stream_dict_value(key, buffer_size=65536))

    def as_file():
        made = _reader(document, encoding).get_value_as_file(key)
        if made is None:
            return None
        try:
            return made.getvalue_binary()
        finally:
            os.unlink(made._path)

    if value is None:
        return [("stream_dict_value (missing key)", stream, ValueError),
                ("get_value_as_file (missing key)", as_file, None)]
    return [("stream_dict_value", stream, value), ("get_value_as_file", as_file, base64.b64decode(value))]


ESCAPES = [b"C:\\\\Users\\\\x\\\\", b"\\\\", b'\\"', b'\\\\\\"', b"\\u00e9\\n", b'\\"value\\": \\"', b"\\/"]


def escapes_before_key(rng, size):
    """A log of escapes before the key (in a value, in key names, in a nested member), the key present or not."""
    unit = rng.choice(ESCAPES)
    value = base64.b64encode(bytes(rng.randrange(256) for _ in range(48)))
    where = rng.choice(["value", "keys", "nested"])
    if where == "value":
        before = b'"log": "' + _repeat(unit, size) + b'", '
    elif where == "keys":
        before = b"".join(b'"k' + unit + str(i).encode() + b'": 1, ' for i in range(size // (len(unit) + 10)))
    else:
        before = b'"outer": {"value": "x' + _repeat(unit, size // 2) + b'", "in": ["' + \
            _repeat(unit, size // 2) + b'"]}, '
    missing = rng.random() < 0.3
    document = b"{" + before + (b'"other": "' if missing else b'"value": "') + value + b'", "tail": [1]}'
    calls = _streamed_calls(document, "value", None if missing else value)
    reference = None if missing else json.loads(document)["value"]
    calls.append(("get", lambda: _reader(document).get("value"), reference))
    return document, calls


# Characters whose bytes after the first read as a backslash, a bracket or a brace, in encodings whose documents are
# searched on their decoded text.
DOUBLE_BYTE = {"shift_jis": "\u8868\u30bd\u80fd\u30bc\u30dc\u30de", "gbk": "\u4e57\u4e55\u4e5a\u4e84\u4e87",
               "big5": "\u30c4\u30c3\u30c5\u30e3\u30e5", "utf-16-le": "\u5c00\u5b00\u5d00\u7b00\u7d00"}


def encoded_before_key(rng, size):
    """A document in an encoding searched on its decoded text, whose characters before the key hold bytes of the
    JSON structure, with escapes and brackets among them (in a value, in key names, in a nested member); the key
    present or not."""
    encoding = rng.choice(sorted(DOUBLE_BYTE))
    unit = DOUBLE_BYTE[encoding] + rng.choice(["\\\\", '\\"', "", "[{", '\\"value\\": \\"'])
    count = size // len(unit.encode(encoding))
    value = base64.b64encode(bytes(rng.randrange(256) for _ in range(48))).decode()
    where = rng.choice(["value", "keys", "nested"])
    if where == "value":
        before = '"log": "' + unit * count + '", '
    elif where == "keys":
        before = "".join(f'"k{unit}{i}": 1, ' for i in range(count // 4))
    else:
        before = '"outer": {"value": "x' + unit * (count // 2) + '", "in": ["' + unit * (count // 2) + '"]}, '
    missing = rng.random() < 0.3
    document = ("{" + before + ('"other": "' if missing else '"value": "') + value + '", "tail": [1]}').encode(encoding)
    calls = _streamed_calls(document, "value", None if missing else value.encode(), encoding)
    reference = None if missing else json.loads(document.decode(encoding))["value"]
    calls.append(("get", lambda: _reader(document, encoding).get("value"), reference))
    return document, calls


def brackets_before_key(rng, size):
    """Brackets, braces and quoted strings before the key: deep (deeper than json.load goes) or wide."""
    value = b"QUJDRA=="
    shape = rng.choice(["deep", "wide", "quotes", "colons"])
    if shape == "deep":
        half = size // 2
        before = b'"deep": ' + b"[" * half + b"]" * half + b", "
    elif shape == "wide":
        before = b'"rows": [' + _repeat(b'[{"a": [1, "x]"]}], ', size) + b"[]], "
    elif shape == "quotes":
        before = b'"names": [' + _repeat(b'"[", "{", ', size) + b'""], '
    else:
        before = b'"near": [' + _repeat(b'"valu", "value ", "\\"value\\":", ', size) + b'0], '
    document = b"{" + before + b'"value": "' + value + b'"}'
    return document, _streamed_calls(document, "value", value)


def many_keys(rng, size):
    """Many members before the key: keys(), to_dict(), get() and the streamed read of the last one."""
    count = size // 16
    members = {f"key {i}": i for i in range(count)}
    members["value"] = "QUJD"
    document = json.dumps(members).encode()
    calls = _streamed_calls(document, "value", b"QUJD")
    calls += [("keys", lambda: "value" in _reader(document).keys(), True),
              ("to_dict", lambda: len(_reader(document).to_dict()), count + 1),
              ("get", lambda: _reader(document).get("value"), "QUJD")]
    return document, calls


def big_value(rng, size):
    """One value of megabytes, plain base64 or base64 of a gzip stream, read as a file."""
    data = os.urandom(size // 2) + bytes(size // 4)
    packed = rng.random() < 0.5
    value = base64.b64encode(gzip.compress(data, 1) if packed else data)
    document = b'{"log": "done", "value": "' + value + b'"}'

    def as_file():
        made = _reader(document).get_value_as_file("value", decompress=packed)
        try:
            return made.getvalue_binary() == data
        finally:
            os.unlink(made._path)

    return document, [("get_value_as_file", as_file, True)]


# --------------------------------------------------------------------------- #
# grasshopper                                                                 #
# --------------------------------------------------------------------------- #

def long_path(rng, size):
    """A path of many elements, of ints or of the characters of a str, appended to a data tree."""
    import zelvan.external.grasshopper as gh
    count = size // 6
    path = rng.choice([list(range(count)), [rng.randrange(10 ** 6) for _ in range(count)], "7" * (size // 2),
                       [""] * 3 + list(range(count))])
    expected = ";".join(map(str, path)).lstrip(";") if path and path[0] == "" else ";".join(map(str, path))

    def append():
        tree = gh._DataTree("x")
        tree.append(path, [1])
        return list(tree.data["InnerTree"])

    # Leading empty texts leave the key empty: no separator before the first text that is not empty.
    return expected, [("_DataTree.append", append, [expected])]


def long_branch_text(rng, size):
    """A branch text of megabytes: digits, separators and other characters between them."""
    import zelvan.external.grasshopper as gh
    separator = rng.choice([";", "; ", "-;x", "{", ";;"])
    text = "{" + separator.join(map(str, range(size // (len(separator) + 5)))) + "}"
    indices = [int(i) for i in re.findall(r"\d+", text)]
    key = ";".join(map(str, indices))
    return text, [("_index_of_branch", lambda: gh._index_of_branch(text), indices),
                  ("_convert_dict_to_gh_trees",
                   lambda: list(gh._convert_dict_to_gh_trees({"p": {text: [1, 2]}})[0].data["InnerTree"]), [key])]


def many_branches(rng, size):
    """Many parameters and branches, converted into data trees."""
    import zelvan.external.grasshopper as gh
    count = size // 24
    d = {"tree": {f"{{0;{i}}}": [i, 0.5] for i in range(count)}, **{f"p{i}": i for i in range(count // 4)}}
    return d, [("_convert_dict_to_gh_trees", lambda: len(gh._convert_dict_to_gh_trees(d)), 1 + count // 4)]


# --------------------------------------------------------------------------- #
# parametrization                                                             #
# --------------------------------------------------------------------------- #

def long_keys(rng, size):
    """Dotted keys of many parts, deep parameter sets, wide ones, serialised and read back."""
    import zelvan.parametrization as zp
    depth = size // 8
    params = value = {}
    for _ in range(depth - 1):
        value["k"] = value = {}
    value["k"] = 1.5
    key = ".".join(["k"] * depth)
    literal = ".".join(f"p{i}" for i in range(size // 6))
    wide = {f"key {i}": [i, "x"] for i in range(size // 24)}
    return params, [("_get_key_recursive", lambda: zp._get_key_recursive(params, key), 1.5),
                    ("_get_key_recursive (a literal key)", lambda: zp._get_key_recursive({literal: 2}, literal), 2),
                    ("_set_key_recursive", lambda: zp._set_key_recursive(params, key, 2.5), ANY),
                    ("_serialize_params (wide)", lambda: zp._serialize_params(wide) == wide, True),
                    ("_deserialize_params (wide)", lambda: len(zp._deserialize_params(None, wide)), len(wide))]


# --------------------------------------------------------------------------- #
# pilebase output files                                                       #
# --------------------------------------------------------------------------- #

def _head(version="19.1.2", model=1, main=0):
    return "\n".join(["[DUMPFILE]", "[VERSION EXTERNALS]", f"DGSFoundationCalc.dll={version}",
                      "[END OF VERSION EXTERNALS]", "[MODEL]", f"{model} : Model = Tension Piles (EC7-NL)",
                      "[END OF MODEL]", "[CALCULATIONTYPE]", f" {main} : Main calculationtype",
                      " 3 : Sub calculationtype", "[END OF CALCULATIONTYPE]", ""])


def _dump(body, **head):
    return _head(**head) + "[END OF INPUT DATA]\n[DUMPFILE OUTPUT]\n" + body + "\n[END OF DUMPFILE OUTPUT]\n"


V17_TABLE = ("CPT 1\nPile type\n   PILE GROUP 1\n   2 : Number of piles in group\n   1\n   2\n"
             "   1 : Number of data rows\nDepth RtD\n-1.0 2.5\n\n")
V19_TABLE = ("[T]\n[TABLE]\n[COLUMN INDICATION]\nDepth\nRtD\n[END OF COLUMN INDICATION]\n[DATA]\n-1.0 2.5\n"
             "[END OF DATA]\n[END OF TABLE]\n[END OF T]\n")

# Tables of many rows: a file of megabytes in a few hundred tables, since each table read costs pandas a frame.
V19_BIG_TABLE = V19_TABLE.replace("-1.0 2.5\n", "-1.0 2.5\n" * 1000)
V17_BIG_TABLE = V17_TABLE.replace("-1.0 2.5\n", "-1.0 2.5\n" * 1000)

# For each pattern the parsers search: a text that holds its opening many times and never its end.
OPENINGS = {
    "output block": lambda s: _head() + _repeat("[END OF INPUT DATA]\n[DUMPFILE]\nx\n", s),
    "output block, OUTPUT": lambda s: _head() + _repeat("[END OF INPUT DATA]\n[DUMPFILE OUTPUT]\n", s),
    "v17 tension parameters": lambda s: _dump(_repeat("[CALCULATION PARAMETERS TENSION PILES]\nx\n", s),
                                              version="17.1.0"),
    "v19 tension parameters": lambda s: _dump(_repeat("[CALCULATION PARAMETERS TENSION PILES]\n", s)),
    "v17 bearing parameters": lambda s: _dump(_repeat("[CALCULATION PARAMETERS BEARING PILES EC 7 ]\nx\n", s),
                                              version="17.1.0", model=0),
    "v19 verification parameters": lambda s: _dump(_repeat("[CALCULATION PARAMETERS BEARING PILES EC 7]\nx\n", s),
                                                   main=1),
    "version block": lambda s: _repeat("[VERSION EXTERNALS]\nDGSFoundationCalc.dll=19\n", s) + _head(),
    "model block": lambda s: _repeat("[MODEL]\n1 : Model = x\n", s) + _head(),
    "calculation-type block": lambda s: _repeat("[CALCULATIONTYPE]\n 0 : Main calculationtype\n", s) + _head(),
    "v19 table": lambda s: _dump(_repeat("[T]\n[TABLE]\n[COLUMN INDICATION]\nA\n", s)),
    "v19 table data": lambda s: _dump(_repeat("[T]\n[TABLE]\n[COLUMN INDICATION]\nA\n[END OF COLUMN INDICATION]\n"
                                              "[DATA]\n1\n", s)),
    "v19 table end": lambda s: _dump(_repeat(V19_TABLE.replace("[END OF T]", "[END OF U]"), s)),
    "v17 result blocks": lambda s: _dump(_repeat("[R]\n" + V17_TABLE, s), version="17.1.0"),
    "v17 one result block": lambda s: _dump("[R]\n" + _repeat(V17_TABLE, s), version="17.1.0"),
    "v17 tables, no empty line": lambda s: _dump("[R]\n" + _repeat(V17_TABLE.replace("\n\n", "\n"), s) +
                                                 "[END OF R]", version="17.1.0"),
    "v17 pile groups, no row count": lambda s: _dump("[R]\n" + _repeat("Pile\n   PILE GROUP 1\n   1 : Number of "
                                                                      "piles in group\n   1\n", s) + "[END OF R]",
                                                     version="17.1.0"),
}


def _read(text):
    """Everything a user reads of an output file; each step's ordinary error is its outcome."""
    from zelvan.external import pilebase as pb
    try:
        parser = pb.OutputFileParser(io.StringIO(text))
    except (pb.ParsingError, ValueError):
        return
    for step in (lambda: parser.calculation_parameters, lambda: parser.results(False)):
        try:
            step()
        except (pb.ParsingError, ValueError):
            pass


def _line_breaks(rng, text):
    return text.replace("\n", rng.choice(["\n", "\r\n", "\r"]))


def openings(rng, size):
    """An output file holding the opening of one of the parsers' patterns many times and never its end."""
    name = rng.choice(sorted(OPENINGS))
    text = _line_breaks(rng, OPENINGS[name](size))
    return text, [(f"OutputFileParser, no closing line: {name}", lambda: _read(text), ANY)]


def odd_output_files(rng, size):
    """Big output files of an odd kind: lone CR line breaks, runs of blank lines, names full of "[", tables
    multiplied, all of v17 and v19."""
    kind = rng.choice(["lone CR", "blank lines", "brackets", "v19 tables", "v17 tables"])
    size //= 2   # pandas' frames cost more than the text: half the size keeps these within the bound
    if kind == "lone CR":
        text = _dump(_repeat(V19_BIG_TABLE, size)).replace("\n", "\r")
    elif kind == "blank lines":
        run = "\n" * rng.choice([2, 100, size // 16])
        text = _dump(run.join([V19_TABLE, "[CALCULATION PARAMETERS TENSION PILES]", "1 : Ksi3", run] * 4) +
                     _repeat(run + "[R]" + run + V17_BIG_TABLE, size // 2), version=rng.choice(["17.1", "19.1"]))
    elif kind == "brackets":
        name = "[" * rng.choice([1, 50, 5000]) + "x"
        text = _dump(_repeat(V19_BIG_TABLE.replace("T]", name + "]"), size) + _repeat("[", size // 4) + "\n")
    elif kind == "v19 tables":
        text = _line_breaks(rng, _dump(_repeat(V19_BIG_TABLE, size)))
    else:
        text = _line_breaks(rng, _dump("[R]\n" + _repeat(V17_BIG_TABLE, size) + "[END OF R]", version="17.1.0"))
    return text, [(f"OutputFileParser, {kind}", lambda: _read(text), ANY)]


SHAPES = {f.__name__: f for f in [escapes_before_key, encoded_before_key, brackets_before_key, many_keys, big_value,
                                  long_path, long_branch_text, many_branches, long_keys, openings, odd_output_files]}


def run_shape(name, rng, size, note, limit=None, watchdog=True):
    """Builds shape `name` at about `size` bytes and makes its calls. `note(where, exception)` sees every
    exception. With `watchdog`, a call still running at three times the bound ends the process. Returns the
    problems: (call, what went wrong)."""
    limit = bound() if limit is None else limit
    data, calls = SHAPES[name](rng, size)
    problems = []
    for label, call, expected in calls:
        where = f"{name}: {label} ({len(data) / MB:.1f} MB)"
        outcome = None
        # A call that never ends would hold the run until its own time-out: stop it with a traceback.
        if watchdog:
            # Named first, so that a call stopped by the watchdog is known by name.
            print(f"big_inputs call: {where}", file=sys.stderr, flush=True)
            # Within the time the run gives a family's process (--seconds 12 in CI: 168 s) when the bound is large.
            faulthandler.dump_traceback_later(min(3 * limit, limit + 60), exit=True)
        start = time.perf_counter()
        try:
            outcome = call()
        except BaseException as exc:  # noqa: BLE001 - an ordinary exception is an outcome
            if isinstance(exc, (KeyboardInterrupt, SystemExit)):
                raise
            note(where, exc)
            outcome = exc
        finally:
            elapsed = time.perf_counter() - start
            if watchdog:
                faulthandler.cancel_dump_traceback_later()
        if elapsed > limit:
            problems.append((where, f"took {elapsed:.1f} s, past the bound of {limit:g} s"))
        if expected is ANY:
            continue
        if isinstance(expected, type) and issubclass(expected, BaseException):
            if not isinstance(outcome, expected):
                problems.append((where, f"gave {_shown(outcome)} where {expected.__name__} was due"))
        elif isinstance(outcome, BaseException) or outcome != expected:
            problems.append((where, f"gave {_shown(outcome)}, not {_shown(expected)}"))
    return problems


def _shown(value):
    if isinstance(value, BaseException):
        return f"{type(value).__name__}: {str(value)[:200]}"
    text = repr(value)
    return text if len(text) < 200 else text[:200] + f"... ({len(text)} characters)"


def run_case(rng, note):
    """One case of the family: a shape and a size of 1 to 6 MB."""
    name = rng.choice(sorted(SHAPES))
    size = rng.choice([1, 2, 4, 6]) * MB
    return run_shape(name, rng, size, note)
