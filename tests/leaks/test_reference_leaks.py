"""Reference leaks: each module's main entry points and their error paths, called in a loop.

Only a debug interpreter (python3.11-dbg) counts references (`sys.gettotalrefcount()`), and it counts those of a
module only when the module is built for it, with Py_DEBUG (`tools/sanitize.sh` builds such a variant with
`ZELVAN_PY_DEBUG=ON`); a module built for a release interpreter drifts falsely there. Elsewhere these tests skip,
unless ZELVAN_LEAK_CHECK=required (as the sanitizer script sets it) makes the skip a failure.

Each call runs a few times first (caches, interned names, the warnings registry fill once), then in rounds, with a
collection before each count, with the fast paths on and off; a call fails when every round grows the total by 0.1
references a call or more. numpy, pandas and pybase64 come as release builds whose own counting the total does not
see (an object they free is never taken off it), so the calls that go through them are measured apart, in memory
blocks that stay allocated (`sys.getallocatedblocks()`).
"""

import base64
import gc
import gzip
import io
import json
import logging
import os
import pathlib
import sys
import sysconfig
import warnings

import pytest

import zelvan.external.grasshopper as gh
import zelvan.external.pilebase as pb
import zelvan.external.taskbridge as tb
import zelvan.parametrization as zp
from zelvan._fast_paths import fast_paths
from zelvan.core import Color, File
from zelvan.errors import ModelError, ParsingError, UserError, _ParamNotFoundError

from support.analyses import Streamed

LIMIT = 0.1          # references (or blocks) a call
WARM_UP = 20
CALLS = 100
# At most: a round under the limit ends the measure. pandas's own caches fill over the first few hundred calls (the
# tables as frames grew by 0.68, 0.14, then 0.02 blocks a call, round by round); a leak grows every round alike.
ROUNDS = 8
DATA = pathlib.Path(__file__).resolve().parent.parent / "pilebase" / "data" / "dfoundations"
ENTITY = dict(entity_id=3, entity_name="Beam", workspace_id=9)


def _unmeasurable():
    """Why this interpreter and build cannot be measured, or None."""
    if not hasattr(sys, "gettotalrefcount"):
        return "needs a debug interpreter (python3.11-dbg; tools/sanitize.sh runs these tests there)"
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    for module in (zp, tb, gh, pb):
        if not module.__file__.endswith(suffix):
            return (f"{module.__name__} is not built for this debug interpreter ({module.__file__}; build it with "
                    f"-Ccmake.define.ZELVAN_PY_DEBUG=ON under the debug interpreter, as tools/sanitize.sh does)")
    return None


REASON = _unmeasurable()
if REASON and os.environ.get("ZELVAN_LEAK_CHECK") == "required":
    raise RuntimeError(f"the reference-leak check cannot run: {REASON}")
pytestmark = pytest.mark.skipif(REASON is not None, reason=REASON or "")


def growth(call, counter):
    """The least growth of `counter()` a call over ROUNDS rounds of CALLS calls, after a warm-up.

    The modules log and warn about what the error paths do on purpose: both are dropped here, where the calls run
    (pytest records the warnings of a test and the log records of the root logger, which would be counted)."""
    logger = logging.getLogger("zelvan")
    handler = logging.NullHandler()
    logger.addHandler(handler)
    propagate, logger.propagate = logger.propagate, False
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for _ in range(WARM_UP):
                call()
            least = float("inf")
            for _ in range(ROUNDS):
                gc.collect()
                before = counter()
                for _ in range(CALLS):
                    call()
                gc.collect()
                least = min(least, (counter() - before) / CALLS)
                if least < LIMIT:
                    break
            return least
    finally:
        logger.removeHandler(handler)
        logger.propagate = propagate


def raises(error, function, *args, **kwargs):
    """A call that must fail with `error` (a leak on the way out is what is measured)."""
    def call():
        try:
            function(*args, **kwargs)
        except error:
            return
        raise AssertionError(f"{getattr(function, '__qualname__', function)} did not raise {error.__name__}")

    call.__name__ = f"raises {error.__name__}"
    return call


# --------------------------------------------------------------------------- #
# parametrization                                                             #
# --------------------------------------------------------------------------- #

def _span_limit(params, **kwargs):
    return 12.0 if params["beam"]["material"] == "steel" else 8.0


def _refuses(params, **kwargs):
    raise UserError("Fill in the depth first")


def _breaks(params, **kwargs):
    raise ValueError("internal")


def _editor_namespace():
    beam = zp.Tab("Beam")
    beam.material = zp.OptionField("Material", options=["steel", "timber"], default="steel")
    beam.span = zp.NumberField("Span", suffix="m", min=1.0, max=_span_limit, default=6.0)
    beam.note = zp.TextField("Timber grade", visible=zp.IsEqual(zp.Lookup("beam.material"), "timber"))
    beam.depth = zp.NumberField("Depth", min=_refuses, max=_breaks, visible=_breaks)
    beam.layers = zp.DynamicArray("Layers", visible=zp.Or(zp.IsTrue(zp.Lookup("beam.flag")), zp.Lookup("beam.off")))
    beam.layers.thickness = zp.NumberField("Thickness", min=0.0, visible=zp.RowLookup("show"))
    beam.layers.color = zp.ColorField("Colour")
    loads = zp.Tab("Loads")
    loads.dead = zp.NumberField("Dead load", suffix="kN/m", default=2.0, visible=zp.Lookup("missing.key"))
    loads.kind = zp.OptionField("Kind", options=_breaks)
    return {"beam": beam, "loads": loads}


def _define_editor():
    return type("BeamEditor", (zp.Parametrization,), _editor_namespace())


EDITOR = _define_editor()()
PARAMS = {"beam": {"material": "timber", "span": 6.0, "note": "", "depth": 0.5, "flag": True,
                   "layers": [{"thickness": 0.2, "show": True, "color": {"r": 1, "g": 2, "b": 3}},
                              {"thickness": 0.4, "show": False, "color": None}]},
          "loads": {"dead": 2.0, "kind": None}}
PLAIN = {"beam": {"material": "timber", "count": 3, "c": Color(1, 2, 3), "rows": [{"c": None, "n": 2 ** 70}]},
         "flag": True, "when": None}
TYPES = {"beam.layers": {"type": "DynamicArray", "sub_types": {"color": {"type": "color"}}},
         "beam.when": {"type": "date"}, "loads.dead": {"type": "number"}, "missing.key": {"type": "geo_point"}}
WIRE = {"beam": {"when": "2024-01-31", "layers": [{"color": {"r": 1, "g": 2, "b": 3}}, {"color": None}]},
        "loads": {"dead": 2.0}, "point": {"lat": 52.0, "lon": 4.5}}


def _constraint_tree():
    return zp.And(zp.Lookup("beam.flag"), zp.Not(zp.IsEqual(zp.Lookup("beam.span"), 3)),
                  zp.IsEqual(zp.FunctionLookup(_span_limit, zp.Lookup("beam")), 12.0),
                  zp.Or(zp.IsTrue(zp.Lookup("beam.note")), zp.IsNotEqual(zp.Lookup("loads.dead"), 2.0)))


# Evaluated again and again as one object: what the fast paths remember of an object, in a store of fixed size,
# is taken for a leak while that store fills with fresh objects.
TREE = _constraint_tree()


def _deep(depth=1200):
    value = 1.0
    for _ in range(depth):
        value = {"k": [value]}
    return value


PARAMETRIZATION = {
    "define an editor class": _define_editor,
    "editor definition": lambda: EDITOR._generate_entity_type(),
    "evaluation, with failing callbacks": lambda: EDITOR._generate(PARAMS, **ENTITY),
    "serialize parameters": lambda: zp._serialize_params(PLAIN),
    "serialize: no mapping": raises(AttributeError, zp._serialize_params, 5),
    "serialize: deeper than the recursion limit": raises(RecursionError, zp._serialize_params, _deep()),
    "deserialize parameters": lambda: zp._deserialize_params(TYPES, WIRE),
    "dotted keys": lambda: (zp._get_key_recursive(PARAMS, "beam.layers"),
                            zp._add_key_recursive({"a": {}}, "a.b.c", 1), zp._set_key_recursive(PARAMS, "x.y", 2)),
    "dotted key missing": raises(_ParamNotFoundError, zp._get_key_recursive, PARAMS, "beam.missing.key"),
    "failing visibility callback": lambda: zp.Field._handle_visible_constraint(_refuses, PARAMS, None, **ENTITY),
    "constraint tree built": _constraint_tree,
    "constraint tree evaluated": lambda: TREE._evaluate(PARAMS),
    "attribute group": lambda: (lambda g: (setattr(g, "a", 1), getattr(g, "a"), setattr(g, "a", 2)))(
        zp._AttrGroup()),
    "attribute group: missing name": raises(AttributeError, lambda: zp._AttrGroup().missing),
}


# --------------------------------------------------------------------------- #
# taskbridge                                                                  #
# --------------------------------------------------------------------------- #

PAYLOAD = bytes(range(256)) * 40
DOCUMENT = json.dumps({"a": base64.b64encode(PAYLOAD).decode(), "z": base64.b64encode(gzip.compress(PAYLOAD)).decode(),
                       "t": "caf\u00e9 \\u00e9", "n": {"x": [1, 2]}, "bad": "not base64 !", "num": 12}).encode()


# Shift_JIS is searched on its decoded text: characters whose second byte reads as a backslash or a brace, a nested
# member of the name read first.
SHIFT_JIS = json.dumps({"n": {"a": "\u8868"}, "t": "\u8868\u30bd\u30dc", "a": base64.b64encode(PAYLOAD).decode()},
                       ensure_ascii=False).encode("shift_jis")


def _streamed(document=DOCUMENT, cls=tb._StreamedDict, encoding="utf-8"):
    return cls(File.from_data(document), encoding=encoding)


def _stream(key, size=7, document=DOCUMENT, encoding="utf-8"):
    return "".join(_streamed(document, encoding=encoding).stream_dict_value(key, buffer_size=size))


def _stream_partly():
    pieces = _streamed().stream_dict_value("a", buffer_size=5)
    next(pieces)
    pieces.close()


class _Json(tb.TaskBridge):
    def __init__(self, members):
        super().__init__("echo", 7)
        self.members = members

    def _generate_job_content(self):
        return self.members if not isinstance(self.members, dict) else tb._JobContent(self.members)


class _NoMapping:
    def _serialize(self):
        return [("a", 1)]


def _failing_hook(w):
    w.write('"a": 1')
    raise RuntimeError("hook failed")


TASKBRIDGE = {
    "streamed: dict view": lambda: (lambda r: (r.keys(), r.to_dict(), "a" in r, r.get("n"), list(r.items())))(
        _streamed()),
    "streamed: missing item": raises(KeyError, lambda: _streamed()["missing"]),
    "streamed: document that is no JSON": raises(Exception, lambda: _streamed(b'{"a": ').to_dict()),
    "streamed: a value in pieces": lambda: _stream("a"),
    "streamed: escaped text in pieces": lambda: _stream("t", size=1),
    "streamed: stream closed early": _stream_partly,
    "streamed: missing key": raises(ValueError, _stream, "missing"),
    "streamed: value that is no string": raises(ValueError, _stream, "num"),
    "streamed: buffer size zero": raises(ValueError, _stream, "a", 0),
    "streamed: text that does not decode": raises(UnicodeError, _stream, "a", 7, b'{"a": "\xc3("}'),
    "streamed: value as a file": lambda: _streamed().get_value_as_file("a").getvalue_binary(),
    "streamed: Shift_JIS, found on the text": lambda: (_stream("a", 7, SHIFT_JIS, "shift_jis"),
                                                       _streamed(SHIFT_JIS, encoding="shift_jis").to_dict()),
    "streamed: Shift_JIS value as a file": lambda: _streamed(SHIFT_JIS, encoding="shift_jis").get_value_as_file("a"),
    "streamed: Shift_JIS key missing": raises(ValueError, _stream, "missing", 7, SHIFT_JIS, "shift_jis"),
    "streamed: Shift_JIS that does not decode": raises(UnicodeError, _stream, "a", 7, b'{"t": "\x81\x7f", "a": ""}',
                                                       "shift_jis"),
    "streamed: inflated value as a file": lambda: _streamed().get_value_as_file("z", decompress=True),
    "streamed: the searches": lambda: (
        tb._StreamedDict._find_word_position(io.BytesIO(DOCUMENT), b'"z":', buffer_size=16),
        list(tb._StreamedDict._stream_between_strings(io.BytesIO(DOCUMENT), b'"t": "', b'"', buffer_size=8))),
    "job content, JSON form": lambda: _Json({"b": 1, "version": 0, "a": 2})._get_job_content(timeout=12),
    "job content that is no mapping": raises(TypeError, lambda: _Json(_NoMapping())._job_content),
    "job content, streamed form": lambda: Streamed(lambda w: w.write('"a": "x"'))._get_job_content(timeout=25),
    "job content, streamed form whose hook fails": raises(
        RuntimeError, lambda: Streamed(_failing_hook)._get_job_content(timeout=25)),
    "file copied into job content": lambda: tb.TaskBridge._write_file_content_to_file(
        io.StringIO(), io.BytesIO(PAYLOAD), base64_encoding=True),
    "file copy that does not decode": raises(
        UnicodeDecodeError, lambda: tb.TaskBridge._write_file_content_to_file(io.StringIO(), io.BytesIO(b"abc\xc3"))),
}


# --------------------------------------------------------------------------- #
# grasshopper                                                                 #
# --------------------------------------------------------------------------- #

TREES = {"my_int": 1, "my_bool": True, "my_string": "test", "my_list": [1, [2], {"k": 3}],
         "my_dict": {"{0;0;0}": [1], "{0;1;1}": [1, 2, 3], "{2}": [{"data": "a"}]}, "n": None, "big": 2 ** 70}

GRASSHOPPER = {
    "dict to data trees": lambda: gh._convert_dict_to_gh_trees(TREES),
    "data trees: no mapping": raises(AttributeError, gh._convert_dict_to_gh_trees, None),
    "data trees: key that is no string": raises(TypeError, gh._convert_dict_to_gh_trees, {"d": {0: [1]}}),
    "data trees: item without data": raises(KeyError, gh._convert_dict_to_gh_trees, {"d": {"{0}": [{"data": 1},
                                                                                                   {"x": 2}]}}),
    "data trees: items that are no list": raises(TypeError, gh._convert_dict_to_gh_trees, {"d": {"{0}": 5}}),
    "index of a branch": lambda: (gh._index_of_branch("{1000;2000;3000}"), gh._index_of_branch("1" * 30)),
    "index of a branch that is no string": raises(TypeError, gh._index_of_branch, 5),
    "data tree append": lambda: gh._DataTree("x").append([0, 1], [1, "a", None]),
    "analysis job content": lambda: gh.GrasshopperAnalysis(
        script=File.from_data(b"{}"), input_parameters=TREES)._generate_job_content()._serialize(),
}


# --------------------------------------------------------------------------- #
# pilebase                                                                    #
# --------------------------------------------------------------------------- #

MEASUREMENTS = [(0.5 - 0.25 * i, 0.6 + 0.4 * i) for i in range(40)]
LAYERS = [pb.ProfileLayer(0.5, "Clay, clean, moderate"), pb.ProfileLayer(-4.0, "Peat, mod pl, moderate")]


def _bearing_model():
    options = pb.BearingPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)
    model = pb.BearingPilesModel(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, options, excavation_level=0.0)
    model.create_material("Dense sand", pb.SoilType.SAND, 18.5, 20.5, 35.0, diameter_d50=0.3, color=Color(1, 2, 3))
    model.create_profile("CPT 1", LAYERS, 1.0, 2.0, MEASUREMENTS, -1.0, -12.0, 1.0, -7.5, -4.0, 0.05)
    model.create_pile_type("Round 40", pb.RoundPile(0.4), pb.PileType.BORED_DRILLING, pb.PileSlipLayer.NONE)
    model.create_pile("P1", 0.0, 0.0, 0.5, 0.0, 650.0, 480.0)
    return model


def _tension_model():
    options = pb.TensionPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, False)
    model = pb.TensionPilesModel(pb.ConstructionSequence.INSTALL_CPT_EXCAVATION, options, -1.0,
                                 reduction_cone_resistance=5.0, create_default_materials=False)
    model.create_material("Sand", pb.SoilType.SAND, 18.0, 20.0, 32.5)
    model.create_profile("CPT 1", [pb.ProfileLayer(0.5, "Sand")], 0.0, 0.0, MEASUREMENTS, -1.0, -10.0,
                         top_tension_zone=-2.0)
    model.create_pile_type("Pipe", pb.HollowPile(0.3, 0.012), pb.PileType.CLOSED_STEEL,
                           pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD, pb.PileMaterial.STEEL)
    model.create_pile("T1", 0.0, 0.0, -0.5, load_max_min=(350.0, -120.0))
    return model


BEARING = _bearing_model()
TENSION = _tension_model()


def _parts():
    cpt = pb._CPT([[0.5, 1.0], [-0.5, 2.0]], 0.5, imported=False)
    return [
        pb.RoundPile(0.4)._serialize(), pb.HollowPile(0.3, 0.012)._serialize(),
        pb.HShapedPile(1, 1, 10, 20)._serialize(),
        pb.RectPile(1.0, 1.0)._serialize(), pb.TaperPile(0.3, 0.01)._serialize(),
        pb._Material(pb.SoilType.SAND, 18, 20.5, Color(1, 2, 3), e0=0.5, diameter_d50=0.3).serialize(),
        cpt.serialize(),
        pb._Profile(cpt, [pb.ProfileLayer(0.5, "Undetermined")], 1.0, 2.0, -1.0, pile_tip_level=-12.0,
                    top_tension_zone=-0.5).serialize("N"),
        pb._Pile(1.0, 2.0, pile_head_level=0.5, load_max_min=(200.0, -50.0)).serialize("N"),
        pb._PileType(pb.RoundPile(0.4), pb._BearingPileTypeConfig(pb.PileType.BORED_DRILLING,
                                                                  pb.PileSlipLayer.NONE)).serialize("N"),
        pb.Metadata(title_1="Quay")._serialize(),
        pb.BearingPilesCalculationOptions(pb.CalculationType.DESIGN_CALCULATION, True,
                                          trajectory_begin_end_interval=(-5.0, -15.0, 0.5),
                                          cpt_test_level=-5.0)._serialize(),
    ]


def _real(name):
    with open(DATA / name, encoding="utf-8", newline="") as file:
        return file.read()


REAL = {name: _real(name) for name in ("v19_bm1-1a.fod", "v19_bm3-4.fod", "v19_bm3-7a.fod", "v25_bm3-6.fod")}
V17 = "\n".join([
    "[DUMPFILE]", "[INPUT DATA]", "[VERSION EXTERNALS]", "DGSFoundationCalc.dll=17.1.0", "[END OF VERSION EXTERNALS]",
    "", "[MODEL]", "1 : Model = Tension Piles (EC7-NL)", "[END OF MODEL]", "[CALCULATIONTYPE]",
    " 0 : Main calculationtype", " 3 : Sub calculationtype", "[END OF CALCULATIONTYPE]", "[END OF INPUT DATA]",
    "[DUMPFILE OUTPUT]", "[RESULTS]", "Pile type A", "   PILE GROUP 0",
    "   1 : Number of piles in group", "   1", "   1 : Number of data rows", "  Depth   RtD   Kind", "-1.0 10.5 a", "",
    "[END OF RESULTS]", "[END OF DUMPFILE OUTPUT]", "[END OF DUMPFILE]", ""])


def _parser(name):
    return pb.OutputFileParser(io.StringIO(REAL[name]))


PILEBASE = {
    "parts and their records": _parts,
    "shape refused": raises(ModelError, pb.HollowPile, 0.5, 250),
    "pile type configuration refused": raises(
        ModelError, pb._BearingPileTypeConfig, pb.PileType.BORED_DRILLING, pb.PileSlipLayer.USER_DEFINED),
    "CPT with too many rows": raises(ModelError, pb._CPT, [[0.0, 1.0]] * 5001, 0.5, imported=True),
    "CPT rows that are no sequence": raises(TypeError, pb._CPT, 12, 0.5, imported=True),
    "metadata refused": raises(ModelError, pb.Metadata, title_1="x" * 51),
    "options refused": raises(ModelError, pb.TensionPilesCalculationOptions, 2, True),
    "bearing model built": _bearing_model,
    "tension model built": _tension_model,
    "model document": lambda: (BEARING._serialize(), BEARING._generate_input(pb.Metadata(title_1="Quay")),
                               TENSION._generate_input(), BEARING.materials, BEARING.profiles, TENSION.piles),
    "model: material name taken": raises(
        ModelError, BEARING.create_material, "Dense sand", pb.SoilType.CLAY, 17.0, 17.0, 17.5),
    "model: pile name too long": raises(ModelError, BEARING.create_pile, "P" * 11, 0.0, 0.0, 0.5, 0.0, 1.0, 1.0),
    "model: layer of an unknown material": raises(
        ModelError, BEARING.create_profile, "CPT 2", [pb.ProfileLayer(0.0, "Clay")], 0.0, 0.0, MEASUREMENTS, -1.0,
        -12.0, 1.0, 0.0, 0.0, 0.1),
    "output file: calculation parameters": lambda: [_parser(name).calculation_parameters
                                                    for name in ("v19_bm1-1a.fod", "v19_bm3-4.fod")],
    "output file: pile group 0": raises(
        ParsingError, lambda: pb.OutputFileParser(io.StringIO(V17)).results(False)),
    "output file: no calculation parameters": raises(
        ParsingError, lambda: _parser("v19_bm3-7a.fod").calculation_parameters),
    "output file: refused model block": raises(ParsingError, _parser, "v25_bm3-6.fod"),
    "output file: no dump block": raises(ParsingError, pb.OutputFileParser, io.StringIO("[DUMPFILE]\n")),
}

# Through release builds of compiled modules (numpy, pandas, pybase64), whose own reference counting the total does
# not see: measured in blocks.
WITH_RELEASE_BUILDS = {
    "serialize parameters with floats": lambda: zp._serialize_params(PARAMS),
    "streamed: value that is no base64, as a file": lambda: _streamed().get_value_as_file("bad"),
    "output file: tables as frames": lambda: [_parser(name).results() for name in ("v19_bm1-1a.fod", "v19_bm3-4.fod")],
    "output file: tables as dicts": lambda: _parser("v19_bm1-1a.fod").results(False),
}

CASES = {**PARAMETRIZATION, **TASKBRIDGE, **GRASSHOPPER, **PILEBASE}
# What the fast paths do natively, the general path asks numpy for (isnan of each value serialized, allclose of
# two numbers compared): there these are measured in blocks.
NUMPY_ON_THE_GENERAL_PATH = {"serialize parameters", "constraint tree evaluated"}


@pytest.fixture(params=[True, False], ids=["fast paths", "general paths"])
def paths(request):
    previous = fast_paths(request.param)
    yield request.param
    fast_paths(previous)


@pytest.mark.parametrize("name", CASES)
def test_no_reference_leak(paths, name):
    fast = paths
    counter = sys.gettotalrefcount if fast or name not in NUMPY_ON_THE_GENERAL_PATH else sys.getallocatedblocks
    assert growth(CASES[name], counter) < LIMIT


@pytest.mark.parametrize("name", WITH_RELEASE_BUILDS)
def test_no_memory_left_by_calls_through_release_builds(paths, name):
    assert growth(WITH_RELEASE_BUILDS[name], sys.getallocatedblocks) < LIMIT
