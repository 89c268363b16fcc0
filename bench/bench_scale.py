"""How every public entry point grows with the inputs a user can grow: each knob timed at sizes n, 4n and 16n, with
its growth exponent log(t(16n) / t(n)) / log 16 (1 is linear, 2 quadratic), beside a plain step of the same data
(`json.load`, `json.dumps`, `";".join`, `str.splitlines`, or the plain-Python version of the path in bench/plain/)
where one applies.

Run by hand in an environment where the package is installed (never by CI):

    python bench/bench_scale.py [--quick] [--only NAME ...] [--cap SECONDS] [--list]

`--only` keeps the knobs whose name or group starts with NAME (e.g. `--only taskbridge`, `--only pilebase.out`).
Each knob runs in a process of its own on one CPU, sizes in turn, the collector off while timing (as under
`timeit`), the best of a few rounds (one round for a call of a second or more). A call that runs past the cap
(default 20 s, 5 s with `--quick`) at a size is killed and printed as "too slow", with the lower bound of its
exponent that the cap gives, and its larger sizes are skipped. An exponent above 1.15 is flagged SUPERLINEAR; the
knobs flagged are listed again at the end, and the script then exits with status 1. One whose baseline grew almost
as much (within 0.15) is flagged apart: at small sizes caches and the allocator bend linear steps too.

Columns: the knob, its size n, the best time per call at n, 4n and 16n, the exponent n -> 16n (and n -> 4n), the
baseline's exponent, and native / baseline at the largest size timed. Small sizes carry the constant cost of a
call (a pandas frame, a temporary file), so an exponent below 1 is no fault.
"""

import argparse
import base64
import gzip
import io
import json
import math
import os
import pathlib
import re
import selectors
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve()
FLAG = 1.15
ALIKE = 0.15   # an exponent at most this much above its baseline's is flagged apart, as the baseline's growth
ENTITY = dict(entity_id=1, entity_name="beam", workspace_id=7)
KNOBS = {}


def knob(group, name, n, quick_n=None, baseline=""):
    """Declares a knob: `make(size)` returns (call, baseline call or None); `baseline` names the baseline."""
    def register(make):
        full = f"{group}.{name}"
        KNOBS[full] = dict(make=make, n=n, quick_n=quick_n or max(1, n // 4), baseline=baseline)
        return make
    return register


def quietly(call, *errors):
    """`call`, with the errors named counted as an outcome (a file without a block, a missing key)."""
    def run():
        try:
            return call()
        except errors:
            return None
    return run


# =========================================================================== #
# parametrization                                                             #
# =========================================================================== #

def _zp():
    import zelvan.parametrization as zp
    return zp


def _editor(zp, fields, depth=0):
    section = zp.Section("Section")
    inner = section
    for level in range(depth):
        deeper = zp.Section(f"Level {level}")
        setattr(inner, "inner", deeper)
        inner = deeper
    for i in range(fields):
        kind = i % 3
        if kind == 0:
            field = zp.NumberField(f"N{i}", min=zp.Lookup("limits.low"), visible=zp.IsEqual(zp.Lookup("mode"), "x"))
        elif kind == 1:
            field = zp.TextField(f"T{i}", visible=zp.And(zp.Lookup("flag"), zp.Not(zp.Lookup("off"))))
        else:
            field = zp.IntegerField(f"I{i}", max=zp.Lookup("limits.count"))
        setattr(inner, f"f{i}", field)
    params = {"limits": {"low": 0.5, "count": 12}, "mode": "x", "flag": True, "off": False, "section": {}}
    return type("Editor", (zp.Parametrization,), {"section": section})(), params


@knob("parametrization", "fields: entity type", 100, baseline="json.dumps of it")
def _(size):
    editor, _params = _editor(_zp(), size)
    text = editor._generate_entity_type()
    return editor._generate_entity_type, lambda: json.dumps(text, default=str)


@knob("parametrization", "fields: evaluation", 100, baseline="json.dumps of it")
def _(size):
    editor, params = _editor(_zp(), size)
    result = editor._generate(params, **ENTITY)
    return lambda: editor._generate(params, **ENTITY), lambda: json.dumps(result, default=str)


@knob("parametrization", "group nesting: entity type", 20, baseline="json.dumps of it")
def _(size):
    editor, _params = _editor(_zp(), 3, depth=size)
    text = editor._generate_entity_type()
    return editor._generate_entity_type, lambda: json.dumps(text, default=str)


@knob("parametrization", "group nesting: evaluation", 20, baseline="json.dumps of it")
def _(size):
    editor, params = _editor(_zp(), 3, depth=size)
    result = editor._generate(params, **ENTITY)
    return lambda: editor._generate(params, **ENTITY), lambda: json.dumps(result, default=str)


@knob("parametrization", "dynamic array rows", 250, baseline="plain Python")
def _(size):
    import plain.parametrization as plain_zp
    from bench_parametrization import workload_array
    return workload_array(_zp(), rows=size), workload_array(plain_zp, rows=size)


@knob("parametrization", "table rows", 500, baseline="json.loads of the rows")
def _(size):
    zp = _zp()
    table = zp.Table("Loads")
    table.force = zp.NumberField("Force", min=zp.RowLookup("low"))
    table.name = zp.TextField("Name")
    params = {"loads": [{"force": float(i), "low": 0.0, "name": f"row {i}"} for i in range(size)]}
    text = json.dumps(params)
    return lambda: table._generate("loads", params, **ENTITY), lambda: json.loads(text)


@knob("parametrization", "parameter keys: serialize", 5000, baseline="json.dumps")
def _(size):
    zp = _zp()
    params = {f"key {i}": [1.5, f"v{i}", {"x": i}] for i in range(size)}
    return lambda: zp._serialize_params(params), lambda: json.dumps(params)


@knob("parametrization", "parameter keys: deserialize", 5000, baseline="json.loads")
def _(size):
    zp = _zp()
    params = {f"key {i}": {"r": 1, "g": 2, "b": i % 256} for i in range(size)}
    types = {f"key {i}": {"type": "color"} for i in range(0, size, 2)}
    text = json.dumps(params)
    return lambda: zp._deserialize_params(types, params), lambda: json.loads(text)


@knob("parametrization", "nesting depth: serialize", 40, baseline="json.dumps")
def _(size):
    zp = _zp()
    params = {"leaf": 1.0}
    for i in range(size):
        params = {f"level {i}": params, "x": [i]}
    return lambda: zp._serialize_params(params), lambda: json.dumps(params)


@knob("parametrization", "nesting depth: deserialize", 40, baseline="json.loads")
def _(size):
    zp = _zp()
    params = {"leaf": 1.0}
    for i in range(size):
        params = {f"level {i}": params, "x": [i]}
    text = json.dumps(params)
    return lambda: zp._deserialize_params(None, params), lambda: json.loads(text)


def _deep(size):
    params = value = {}
    for _ in range(size - 1):
        value["k"] = value = {}
    value["k"] = 1.0
    return params, ".".join(["k"] * size)


@knob("parametrization", "dotted-key depth: get", 1000, baseline="plain Python")
def _(size):
    import plain.parametrization as plain_zp
    zp = _zp()
    params, key = _deep(size)
    return lambda: zp._get_key_recursive(params, key), lambda: plain_zp._get_key_recursive(params, key)


@knob("parametrization", "dotted-key depth: literal key", 1000, baseline="str.split")
def _(size):
    zp = _zp()
    key = ".".join(f"k{i}" for i in range(size))
    params = {key: 1.0, "k0": {"k1": {}}}           # the walk fails at the third part, then the key is read whole
    return lambda: zp._get_key_recursive(params, key), lambda: key.split(".")


@knob("parametrization", "dotted-key depth: set", 1000, baseline="str.split")
def _(size):
    zp = _zp()
    params, key = _deep(size)
    return lambda: zp._set_key_recursive(params, key, 2.0), lambda: key.split(".")


# A walk that recurses once per part: the interpreter's recursion limit bounds the depth.
@knob("parametrization", "dotted-key depth: add", 50, 50, baseline="str.split")
def _(size):
    zp = _zp()
    keys = [f"k{i}" for i in range(size)]
    joined = ".".join(keys)
    return lambda: zp._add_key_recursive({}, keys, 1.0), lambda: joined.split(".")


# =========================================================================== #
# taskbridge                                                                  #
# =========================================================================== #

FOLDER = []   # the child's temporary folder, removed when it exits


def _reader(document):
    import zelvan.external.taskbridge as tb
    from zelvan.core import File
    if not FOLDER:
        FOLDER.append(tempfile.TemporaryDirectory(prefix="bench-scale-"))
    path = pathlib.Path(FOLDER[0].name) / f"result-{len(document)}.json"
    path.write_bytes(document)
    file = File.from_path(str(path))
    return tb._StreamedDict, file, path


def _load(path):
    with open(path, "rb") as handle:
        return json.load(handle)


def _stream(document, key="value"):
    reader, file, path = _reader(document)
    return (quietly(lambda: sum(map(len, reader(file).stream_dict_value(key))), ValueError),
            lambda: _load(path))


def _as_file(document, key="value", **options):
    reader, file, path = _reader(document)

    def read():
        made = reader(file).get_value_as_file(key, **options)
        os.unlink(made._path)          # the module's temporary files would fill the disk over the rounds

    return quietly(read, ValueError), lambda: _load(path)


def _value(size):
    return base64.b64encode(os.urandom(size // 4 * 3))


def _around(before, value=b"QUJD"):
    return b'{"status": "done", "log": "' + before + b'", "value": "' + value + b'", "tail": [1, 2]}'


@knob("taskbridge", "value size: stream_dict_value", 1 << 20, baseline="json.load")
def _(size):
    return _stream(_around(b"small", _value(size)))


@knob("taskbridge", "value size: get_value_as_file", 1 << 20, baseline="json.load")
def _(size):
    return _as_file(_around(b"small", _value(size)))


@knob("taskbridge", "value size: get_value_as_file gzip", 1 << 20, baseline="json.load")
def _(size):
    packed = base64.b64encode(gzip.compress(os.urandom(size // 8) * 4, 1))
    return _as_file(_around(b"small", packed), decompress=True)


@knob("taskbridge", "value size: get", 1 << 20, baseline="json.load")
def _(size):
    reader, file, path = _reader(_around(b"small", _value(size)))
    return lambda: reader(file).get("value"), lambda: _load(path)


def _many_keys(size):
    return json.dumps({f"key {i}": i for i in range(size)} | {"value": "QUJD"}).encode()


@knob("taskbridge", "keys: keys()", 20_000, baseline="json.load")
def _(size):
    reader, file, path = _reader(_many_keys(size))
    return lambda: reader(file).keys(), lambda: _load(path)


@knob("taskbridge", "keys: to_dict()", 20_000, baseline="json.load")
def _(size):
    reader, file, path = _reader(_many_keys(size))
    return lambda: reader(file).to_dict(), lambda: _load(path)


@knob("taskbridge", "keys: stream the last", 20_000, baseline="json.load")
def _(size):
    return _stream(_many_keys(size))


# The reproducer: a log of Windows paths before the key (1 MiB holds 65,536 copies at 16n).
@knob("taskbridge", "escapes before key: stream", 4096, baseline="json.load")
def _(size):
    return _stream(_around(b"C:\\\\Users\\\\x\\\\" * size))


@knob("taskbridge", "escapes before key: get_value_as_file", 4096, baseline="json.load")
def _(size):
    return _as_file(_around(b"C:\\\\Users\\\\x\\\\" * size))


@knob("taskbridge", "escapes before key: get", 4096, baseline="json.load")
def _(size):
    reader, file, path = _reader(_around(b"C:\\\\Users\\\\x\\\\" * size))
    return lambda: reader(file).get("value"), lambda: _load(path)


@knob("taskbridge", "escapes, key missing: stream", 4096, baseline="json.load")
def _(size):
    return _stream(_around(b"C:\\\\Users\\\\x\\\\" * size), key="missing")


@knob("taskbridge", "escaped quotes before key: stream", 8192, baseline="json.load")
def _(size):
    return _stream(_around(b'\\"value\\": ' * size))


@knob("taskbridge", "backslash run before key: stream", 1 << 16, baseline="json.load")
def _(size):
    return _stream(_around(b"\\\\" * size))


@knob("taskbridge", "escapes in a nested member: stream", 4096, baseline="json.load")
def _(size):
    document = (b'{"outer": {"log": "' + b"C:\\\\x\\\\" * size + b'", "inner": ["a\\\\", "b"]}, "value": "QUJD"}')
    return _stream(document)


# Shift_JIS, searched on its decoded text: characters whose second byte reads as a backslash, a bracket or a brace,
# and escapes, before the key.
SJIS_RUN = "C:\\\\\u8868\u30bd\u80fd\\\\\u30bc{\u30dc}\u30de[\u30be]"


def _shift_jis_stream(size, key="value"):
    text = '{"status": "done", "log": "' + SJIS_RUN * size + '", "n": {"value": "x"}, "value": "QUJD"}'
    reader, file, path = _reader(text.encode("shift_jis"))
    return (quietly(lambda: sum(map(len, reader(file, "shift_jis").stream_dict_value(key))), ValueError),
            lambda: json.loads(path.read_bytes().decode("shift_jis")))


@knob("taskbridge", "Shift_JIS text before key: stream", 4096, baseline="json.loads of the text")
def _(size):
    return _shift_jis_stream(size)


@knob("taskbridge", "Shift_JIS text, key missing: stream", 4096, baseline="json.loads of the text")
def _(size):
    return _shift_jis_stream(size, key="missing")


@knob("taskbridge", "brackets before key: stream", 8192, baseline="json.load")
def _(size):
    document = b'{"rows": [' + b'[{"a": [1, "x"]}], ' * size + b'[]], "value": "QUJD"}'
    return _stream(document)


@knob("taskbridge", "deep brackets before key: stream", 8192, baseline="str.count")
def _(size):
    # Deeper than json.load goes: the baseline is one pass over the bytes.
    document = b'{"deep": ' + b"[" * size + b"]" * size + b', "value": "QUJD"}'
    stream, _load_it = _stream(document)
    return stream, lambda: document.count(b"[")


@knob("taskbridge", "job content: multipart file member", 1 << 20, baseline="base64.b64encode")
def _(size):
    import zelvan.external.taskbridge as tb
    data = os.urandom(size)

    class Upload(tb.TaskBridge):
        _multipart_job_content = True

        def _write_job_content(self, w):
            w.write('"name": "input", "body": "')
            self._write_file_content_to_file(w, io.BytesIO(data), base64_encoding=True)
            w.write('"')

    def content():
        made = Upload("echo", 1)._get_job_content(timeout=25)
        os.unlink(made.source)

    return content, lambda: base64.b64encode(data)


@knob("taskbridge", "job content: json members", 5000, baseline="json.dumps")
def _(size):
    import zelvan.external.taskbridge as tb
    members = {f"member {i}": [i, f"text {i}"] for i in range(size)}

    class Analysis(tb.TaskBridge):
        def _generate_job_content(self):
            return tb._JobContent(members)

    analysis = Analysis("echo", 1)
    return lambda: analysis._get_job_content(timeout=25), lambda: json.dumps(members)


# =========================================================================== #
# grasshopper                                                                 #
# =========================================================================== #

def _gh():
    import zelvan.external.grasshopper as gh
    return gh


def _gh_convert(d):
    from plain.grasshopper import py_convert
    gh = _gh()
    return lambda: gh._convert_dict_to_gh_trees(d), lambda: py_convert(d)


@knob("grasshopper", "parameters", 10_000, baseline="plain Python")
def _(size):
    return _gh_convert({f"p{i}": [i, 1.5] if i % 2 else i for i in range(size)})


@knob("grasshopper", "branches", 10_000, baseline="plain Python")
def _(size):
    return _gh_convert({"tree": {f"{{0;{i}}}": [i, 1.5] for i in range(size)}})


@knob("grasshopper", "branch items", 50_000, baseline="plain Python")
def _(size):
    return _gh_convert({"tree": {"{0;1}": [{"data": i} for i in range(size)]}})


@knob("grasshopper", "path length: append", 10_000, baseline='";".join')
def _(size):
    gh = _gh()
    path = list(range(size))
    tree = gh._DataTree("x")
    return lambda: tree.append(path, [1]), lambda: ";".join(map(str, path))


@knob("grasshopper", "path length: str path", 10_000, baseline='";".join')
def _(size):
    gh = _gh()
    path = "7" * size                               # each character is one element
    tree = gh._DataTree("x")
    return lambda: tree.append(path, [1]), lambda: ";".join(map(str, path))


@knob("grasshopper", "branch text: convert", 10_000, baseline="plain Python")
def _(size):
    return _gh_convert({"tree": {"{" + ";".join(map(str, range(size))) + "}": [1, 2]}})


@knob("grasshopper", "branch text: _index_of_branch", 10_000, baseline="re.findall")
def _(size):
    gh = _gh()
    text = "{" + ";".join(map(str, range(size))) + "}"
    return lambda: gh._index_of_branch(text), lambda: [int(i) for i in re.findall(r"\d+", text)]


@knob("grasshopper", "analysis: job content", 5000, baseline="json.dumps")
def _(size):
    gh = _gh()
    from zelvan.core import File
    parameters = {f"p{i}": {f"{{0;{j}}}": [j, 0.5] for j in range(4)} for i in range(size)}
    analysis = gh.GrasshopperAnalysis(script=File.from_data(b"{}"), input_parameters=parameters)
    content = analysis._generate_job_content()._serialize()
    return (lambda: gh.GrasshopperAnalysis(script=File.from_data(b"{}"), input_parameters=parameters)
            ._generate_job_content()._serialize()), lambda: json.dumps(content, default=str)


# =========================================================================== #
# pilebase: models                                                            #
# =========================================================================== #

def _pb():
    from zelvan.external import pilebase as pb
    return pb


def _model(materials=3, profiles=1, rows=50, layers=2, pile_types=1, piles=1):
    pb = _pb()
    options = pb.BearingPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)
    model = pb.BearingPilesModel(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, options, 0.0,
                                 create_default_materials=False)
    for i in range(materials):
        model.create_material(f"Sand {i}", pb.SoilType.SAND, 18.0, 20.0, 32.5)
    measurements = [(round(-0.02 * i, 2), 1.0 + i % 17, 0.01 * (i % 7), 987000000.0, 1.5) for i in range(rows)]
    for p in range(profiles):
        profile_layers = [pb.ProfileLayer(-0.1 * i, f"Sand {(p + i) % materials}") for i in range(layers)]
        model.create_profile(f"CPT {p}", profile_layers, 1000.0 + p, 2000.0, measurements, -1.0, -25.0, 1.0, 0.0,
                             -2.0, 0.1)
    for t in range(pile_types):
        model.create_pile_type(f"Type {t}", pb.RoundPile(0.3 + 0.001 * t), pb.PileType.BORED_DRILLING,
                               pb.PileSlipLayer.NONE)
    for i in range(piles):
        model.create_pile(f"P{i}", 1000.0 + i, 2000.0, 0.5, 0.0, 500.0 + i, 400.0)
    return model


def _model_knob(**sizes):
    pb = _pb()
    metadata = pb.Metadata(title_1="Scale")
    document = _model(**sizes)._generate_input(metadata)
    return lambda: _model(**sizes)._generate_input(metadata), lambda: json.dumps(document, default=str)


# The model's own limits bound these: 350 profiles, 5,000 rows, 100 layers, 200 piles.
@knob("pilebase.model", "materials", 100, baseline="json.dumps of its document")
def _(size):
    return _model_knob(materials=size)


@knob("pilebase.model", "profiles", 20, 5, baseline="json.dumps of its document")
def _(size):
    return _model_knob(profiles=size)


@knob("pilebase.model", "CPT rows", 300, 100, baseline="json.dumps of its document")
def _(size):
    return _model_knob(rows=size)


@knob("pilebase.model", "layers", 6, 6, baseline="json.dumps of its document")
def _(size):
    return _model_knob(layers=size)


@knob("pilebase.model", "pile types", 10, 5, baseline="json.dumps of its document")
def _(size):
    return _model_knob(pile_types=size)


@knob("pilebase.model", "piles", 12, 12, baseline="json.dumps of its document")
def _(size):
    return _model_knob(piles=size)


@knob("pilebase.model", "GEF import rows", 300, 100, baseline="json.dumps of its rows")
def _(size):
    pb = _pb()
    from zelvan.geo import GEFData
    data = GEFData({"name": "CPT-7", "elevation": [-10 * i for i in range(size)],
                    "qc": [1.0 + i % 9 for i in range(size)], "fs": [0.1] * size, "Rf": [0.5] * size,
                    "ground_level_wrt_reference": 500})
    rows = [[-0.01 * i, 1.0, 0.1, 987000000.0, 0.5] for i in range(size)]
    return lambda: pb._Model._cpt_from_gef_data(data), lambda: json.dumps(rows)


# =========================================================================== #
# pilebase: output files                                                      #
# =========================================================================== #

def _read(text):
    """Everything a user reads of an output file: the parser, its calculation parameters and its results."""
    pb = _pb()
    try:
        parser = pb.OutputFileParser(io.StringIO(text))
    except pb.ParsingError:
        return None
    for read in (lambda: parser.calculation_parameters, lambda: parser.results(False)):
        try:
            read()
        except (pb.ParsingError, ValueError):
            pass
    return parser


def _output(text, baseline="lines"):
    if baseline == "plain":
        from bench_output_parser import python_read
        return lambda: _read(text), quietly(lambda: python_read(text, False), Exception)
    return lambda: _read(text), text.splitlines


def _head(version="19.1.2", model=1, main=0, nl="\n"):
    return nl.join(["[VERSION EXTERNALS]", f"DGSFoundationCalc.dll={version}", "[END OF VERSION EXTERNALS]",
                    "[MODEL]", f"{model} : Model = Tension Piles (EC7-NL)", "[END OF MODEL]", "[CALCULATIONTYPE]",
                    f" {main} : Main calculationtype", " 3 : Sub calculationtype", "[END OF CALCULATIONTYPE]", ""])


def _dump(body, nl="\n", **head):
    return _head(nl=nl, **head) + f"[END OF INPUT DATA]{nl}[DUMPFILE OUTPUT]{nl}" + body + \
        f"{nl}[END OF DUMPFILE OUTPUT]{nl}"


@knob("pilebase.output", "v19 tables", 250, 50, baseline="plain Python")
def _(size):
    from bench_output_parser import many_tables
    return _output(many_tables(size), "plain")


@knob("pilebase.output", "v19 rows of one table", 5000, 1000, baseline="plain Python")
def _(size):
    from bench_output_parser import big_table
    return _output(big_table(size), "plain")


@knob("pilebase.output", "v17 pile-group tables", 250, 50, baseline="plain Python")
def _(size):
    from bench_output_parser import v17_file
    return _output(v17_file(size), "plain")


# Many opening lines and no closing line, one knob for each pattern the parsers search. The measure is
# 4,000 to 64,000 copies; --quick starts at 1,000.
OPENINGS = {
    "output block": (lambda k: _head() + "[END OF INPUT DATA]\n[DUMPFILE]\nx\n" * k, {}),
    "v17 tension parameters": (lambda k: _dump("[CALCULATION PARAMETERS TENSION PILES]\nx\n" * k,
                                                version="17.1.0"), {}),
    "v19 tension parameters": (lambda k: _dump("[CALCULATION PARAMETERS TENSION PILES]\nx\n" * k), {}),
    "v17 bearing parameters": (lambda k: _dump("[CALCULATION PARAMETERS BEARING PILES EC 7 ]\nx\n" * k,
                                                version="17.1.0", model=0), {}),
    "v19 verification parameters": (lambda k: _dump("[CALCULATION PARAMETERS BEARING PILES EC 7]\nx\n" * k,
                                                     main=1), {}),
    "version block": (lambda k: "[VERSION EXTERNALS]\nDGSFoundationCalc.dll=19\n" * k + _head(), {}),
    "model block": (lambda k: "[MODEL]\n1 : Model = x\n" * k + _head(), {}),
    "calculation-type block": (lambda k: "[CALCULATIONTYPE]\n 0 : Main calculationtype\n" * k + _head(), {}),
    "v19 table": (lambda k: _dump("[T]\n[TABLE]\n[COLUMN INDICATION]\nA\n" * k), {}),
    "v19 table data": (lambda k: _dump("[T]\n[TABLE]\n[COLUMN INDICATION]\nA\n[END OF COLUMN INDICATION]\n"
                                       "[DATA]\n1\n" * k), {}),
    "v17 result blocks": (lambda k: _dump(("[R]\nCPT\nPile\n   PILE GROUP 1\n   1 : Number of piles in group\n   1\n"
                                           "   1 : Number of data rows\nA B\n1 2\n\n") * k, version="17.1.0"), {}),
    "v17 one result block": (lambda k: _dump("[R]\n" + ("CPT\nPile\n   PILE GROUP 1\n   1 : Number of piles in "
                                                        "group\n   1\n   1 : Number of data rows\nA B\n1 2\n\n") * k,
                                             version="17.1.0"), {}),
    "v17 tables, no empty line": (lambda k: _dump("[R]\n" + ("Pile\n   PILE GROUP 1\n   1 : Number of piles in "
                                                             "group\n   1 : Number of data rows\nA B\n1 2\n") * k
                                                  + "[END OF R]", version="17.1.0"), {}),
    "v17 pile groups, no row count": (lambda k: _dump("[R]\n" + ("Pile\n   PILE GROUP 1\n   1 : Number of piles in "
                                                                 "group\n   1\n") * k + "[END OF R]",
                                                      version="17.1.0"), {}),
}


def _opening_knob(label, build):
    @knob("pilebase.output", f"no closing line: {label}", 4000, 1000, baseline="str.splitlines")
    def _(size):
        return _output(build(size))


for _label, (_build, _) in OPENINGS.items():
    _opening_knob(_label, _build)


@knob("pilebase.output", "v19 names full of [", 2000, 500, baseline="str.splitlines")
def _(size):
    return _output(_dump(("[" * 50 + "x]\n[TABLE]\n[COLUMN INDICATION]\nA\n[END OF COLUMN INDICATION]\n[DATA]\n1\n"
                          "[END OF DATA]\n[END OF TABLE]\n[END OF " + "[" * 50 + "x]\n") * size))


@knob("pilebase.output", "lone CR line breaks, v19 tables", 250, 50, baseline="plain Python")
def _(size):
    from bench_output_parser import many_tables
    return _output(many_tables(size).replace("\r\n", "\r"), "plain")


# =========================================================================== #
# Running                                                                     #
# =========================================================================== #

def time_size(call, rounds, cap):
    """The best seconds per call of `call` (collector off); one round when a call takes a second or more."""
    import timing
    start = time.perf_counter()
    call()
    first = time.perf_counter() - start
    if first >= 1.0 or first > cap:
        return first
    number = max(1, int(0.05 / max(first, 1e-7)))
    return timing.best(lambda: [call() for _ in range(number)], rounds=rounds, collector=False) / number


def child(name, sizes, rounds, cap):
    """Times one knob at each size in turn, one JSON line per event, so that the parent can kill a call that
    runs past the cap and still knows what was timed."""
    import timing
    timing.pin()
    make = KNOBS[name]["make"]
    for size in sizes:
        call, baseline = make(size)
        print(json.dumps({"event": "built", "size": size}), flush=True)
        native = time_size(call, rounds, cap)
        base = time_size(baseline, rounds, cap) if baseline is not None else None
        print(json.dumps({"event": "timed", "size": size, "native": native, "baseline": base}), flush=True)
        del call, baseline
        if native > cap:
            return


def run_knob(name, sizes, rounds, cap):
    """The times of one knob from a child process, killed when a call runs past the cap (or building its input
    takes more than a minute). Returns ({size: (native, baseline)}, the size that was too slow or None)."""
    command = [sys.executable, str(HERE), "--child", name, ",".join(map(str, sizes)), str(rounds), str(cap)]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    times, slow, pending = {}, None, None
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    deadline = time.monotonic() + 60
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                slow = pending if pending is not None else sizes[len(times)] if len(times) < len(sizes) else None
                process.kill()
                break
            line = process.stdout.readline()
            if not line:
                break
            event = json.loads(line)
            if event["event"] == "built":
                pending = event["size"]
                # The native call, then its baseline (which the cap bounds too).
                deadline = time.monotonic() + 2 * cap + 5
            else:
                times[event["size"]] = (event["native"], event["baseline"])
                pending = None
                if event["native"] > cap:
                    slow = event["size"]
                deadline = time.monotonic() + 60
    finally:
        process.wait()
        selector.close()
    error = process.stderr.read()
    if process.returncode not in (0, -9) and error:
        print(f"  {name}: the child failed:\n" + "\n".join("    " + line for line in error.splitlines()[-8:]))
    return times, slow


def exponent(t_small, t_large, ratio):
    return math.log(t_large / t_small) / math.log(ratio) if t_small > 0 and t_large > 0 else float("nan")


def _ms(seconds):
    return f"{seconds * 1e3:10.4g}" if seconds is not None else f"{'-':>10}"


def report(name, info, sizes, times, slow, cap):
    """One line of the table; True when the knob is flagged."""
    n = sizes[0]
    native = [times.get(size, (None, None))[0] for size in sizes]
    base = [times.get(size, (None, None))[1] for size in sizes]
    cells = []
    for size, value in zip(sizes, native):
        if size == slow and (value is None or value > cap):
            cells.append(f"{'>' + format(cap, 'g') + ' s':>10}")
        else:
            cells.append(_ms(value))
    flagged = False
    note = ""
    if native[2] is not None and slow is None:
        e = exponent(native[0], native[2], 16)
        e4 = exponent(native[0], native[1], 4)
        shown = f"{e:5.2f} ({e4:4.2f})"
        flagged = e > FLAG
    elif native[0] is not None and slow is not None:
        # At least the cap at the size that was too slow: a lower bound of the exponent.
        ratio = slow / n
        e = exponent(native[0], max(cap, native[sizes.index(slow)] or 0), ratio) if ratio > 1 else float("nan")
        e4 = exponent(native[0], native[1], 4) if native[1] is not None and sizes[1] != slow else None
        shown = (f">={e:4.2f}" + (f" ({e4:4.2f})" if e4 is not None else " " * 7)) if ratio > 1 else f"{'-':>12}"
        note = f"too slow at {slow / n:g}n"
        flagged = True
    else:
        shown = f"{'-':>12}"
        note = "no time"
        flagged = True
    base_shown = f"{'-':>6}"
    versus = f"{'-':>7}"
    timed = [i for i, value in enumerate(native) if value is not None and sizes[i] != slow]
    alike = False
    if base[0] is not None and base[2] is not None:
        base_e = exponent(base[0], base[2], 16)
        base_shown = f"{base_e:6.2f}"
        # A linear step grown as much at these sizes: caches and the allocator, not the algorithm.
        alike = slow is None and native[2] is not None and exponent(native[0], native[2], 16) - base_e <= ALIKE
    if timed and base[timed[-1]]:
        versus = f"{native[timed[-1]] / base[timed[-1]]:7.3g}"
    flag = ("  above 1.15, as its baseline" if alike else "  SUPERLINEAR") if flagged else ""
    print(f"{name:64} {n:>8,} {''.join(cells)} {shown} {base_shown} {versus}  {info['baseline']}{flag}"
          f"{'  (' + note + ')' if note else ''}", flush=True)
    return flagged and ("alike" if alike else "superlinear")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="smaller sizes, fewer rounds and a 5 s cap")
    parser.add_argument("--only", action="append", default=[], metavar="NAME",
                        help="only the knobs whose name or group starts with NAME (repeatable)")
    parser.add_argument("--cap", type=float, help="seconds a call may take at a size (default 20, 5 with --quick)")
    parser.add_argument("--list", action="store_true", help="list the knobs and stop")
    args = parser.parse_args(argv)
    cap = args.cap or (5.0 if args.quick else 20.0)
    rounds = 3 if args.quick else 5
    names = [name for name in KNOBS if not args.only or any(name.startswith(o) for o in args.only)]
    if args.list:
        for name in names:
            info = KNOBS[name]
            print(f"{name:64} n {info['n']:>8,} (quick {info['quick_n']:,})  beside {info['baseline'] or '-'}")
        return 0
    if not names:
        parser.error(f"no knob starts with {', '.join(args.only)} (--list lists them)")
    print(f"exponent = log(t(16n) / t(n)) / log 16 (n -> 4n in parentheses); flagged above {FLAG}; cap {cap:g} s")
    print(f"{'knob':64} {'n':>8} {'t(n) ms':>10} {'t(4n) ms':>10} {'t(16n) ms':>10} {'exponent':>12} "
          f"{'base':>6} {'x base':>7}  baseline")
    flagged = {"superlinear": [], "alike": []}
    began = time.monotonic()
    for name in names:
        info = KNOBS[name]
        n = info["quick_n"] if args.quick else info["n"]
        sizes = [n, 4 * n, 16 * n]
        times, slow = run_knob(name, sizes, rounds, cap)
        kind = report(name, info, sizes, times, slow, cap)
        if kind:
            flagged[kind].append(name)
    print(f"\n{len(names)} knobs in {time.monotonic() - began:.0f} s; {len(flagged['superlinear'])} SUPERLINEAR "
          f"(exponent above {FLAG} and more than {ALIKE} above its baseline's, too slow, or not timed):")
    for name in flagged["superlinear"]:
        print(f"  {name}")
    if flagged["alike"]:
        print(f"{len(flagged['alike'])} above {FLAG} with their baseline (run them again with --only at full size):")
        for name in flagged["alike"]:
            print(f"  {name}")
    return 1 if flagged["superlinear"] else 0


if __name__ == "__main__":
    sys.path.insert(0, str(HERE.parent))
    if sys.argv[1:2] == ["--child"]:
        _name, _sizes, _rounds, _cap = sys.argv[2:6]
        child(_name, [int(s) for s in _sizes.split(",")], int(_rounds), float(_cap))
    else:
        sys.exit(main())
