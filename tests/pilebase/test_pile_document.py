"""The model document of the pile models (keys in order, sorted soil names, the records of the parts) and
input-file generation: the order of its steps, the uploaded JSON text (that of the standard encoder), the
template-service request and its failure, and what is returned."""

import enum
import math
import random
import struct
import io
import json
import types

import numpy as np
import pytest

from zelvan.errors import InternalError, ModelError
from zelvan.external import pilebase as pb
from zelvan.external.pilebase import BearingPilesModel, TensionPilesModel

from pile_support import Material, Metadata, Options, bare_model, complete_model, parts, platform  # noqa: F401
from support.helpers import StrSub

MODELS = [(BearingPilesModel, 0), (TensionPilesModel, 1)]
BASE_KEYS = ["construction_sequence", "calculation_options", "excavation_level", "cone_resistance_reduction_type",
             "reduction_cone_resistance", "soil_names", "soils", "profiles", "pile_types", "piles"]


# --- the document ---------------------------------------------------------------------------------


@pytest.mark.parametrize("model_class, model_type", MODELS)
def test_document_keys_in_order_with_model_type_first_and_metadata_last(parts, model_class, model_type):
    model = complete_model(model_class, parts)
    body = model._serialize()
    assert list(body) == ["model_type"] + BASE_KEYS and body["model_type"] == model_type
    assert list(pb._Model._serialize(model)) == BASE_KEYS
    document = model._generate_input()
    assert list(document) == ["model_type"] + BASE_KEYS + ["metadata"]
    assert document["metadata"] == {"date": "01/01/1900", "title_1": "-"}
    assert [p.args for p in parts.made if isinstance(p, Metadata)] == [()]


def test_document_values(parts):
    options = Options()
    model = complete_model(BearingPilesModel, parts, options)
    document = model._serialize()
    assert document["construction_sequence"] == 1
    assert document["calculation_options"] == options._serialize()
    assert document["excavation_level"] == 0.0
    assert (document["cone_resistance_reduction_type"], document["reduction_cone_resistance"]) == (0, 0)
    assert type(document["reduction_cone_resistance"]) is int
    assert document["soils"] == {"Sand": model._materials["Sand"].serialize()} == model.materials
    assert document["profiles"] == [model._profiles["CPT 1"].serialize("CPT 1")] == model.profiles
    assert document["pile_types"] == model.pile_types and document["pile_types"][0]["name"] == "Round"
    assert document["piles"] == model.piles and document["piles"][0]["name"] == "P1"


@pytest.mark.parametrize("reduction, written", [(12.5, (1, 12.5)), (0, (1, 0)), ("5", (2, "5"))])
def test_reduction_of_cone_resistance_in_the_document(reduction, written):
    document = bare_model(TensionPilesModel, reduction_cone_resistance=reduction)._serialize()
    assert (document["cone_resistance_reduction_type"], document["reduction_cone_resistance"]) == written


def test_soil_names_sorted_while_soils_keep_their_order(parts):
    model = bare_model(BearingPilesModel)
    for name in ("b", "A", "a"):
        model.create_material(name, pb.SoilType.CLAY, 17.0, 17.0, 20.0)
    document = model._serialize()
    assert document["soil_names"] == ["A", "a", "b"] and list(document["soils"]) == ["b", "A", "a"]


def test_defaults_come_first_in_the_document(parts):
    model = BearingPilesModel(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, Options(), 0.0)
    model.create_material("Aardvark", pb.SoilType.PEAT, 10.0, 10.0, 15.0)
    document = model._serialize()
    assert list(document["soils"])[-2:] == ["Undetermined", "Aardvark"] and len(document["soils"]) == 57
    assert document["soil_names"] == sorted(document["soils"]) and document["soil_names"][0] == "Aardvark"


def test_every_read_builds_anew_and_shows_later_changes(parts):
    model = complete_model(TensionPilesModel, parts)
    first, second = model.piles, model.piles
    assert first == second and first is not second and first[0] is not second[0]
    model._piles["P1"].kwargs["pile_head_level"] = 9.0
    assert model.piles[0]["pile_head_level"] == 9.0 != first[0]["pile_head_level"]


@pytest.mark.parametrize("metadata", [None, 0, "", {}])
def test_falsy_metadata_gives_the_default_metadata(parts, metadata):
    document = complete_model(BearingPilesModel, parts)._generate_input(metadata)
    assert document["metadata"] == {"date": "01/01/1900", "title_1": "-"}


def test_given_metadata_is_written_after_the_body(parts):
    order = []

    class Model(BearingPilesModel):
        def _serialize(self):
            order.append("model")
            return super()._serialize()

    class Meta:
        def _serialize(self):
            order.append("metadata")
            return {"title_1": "Quay"}

    document = complete_model(Model, parts)._generate_input(Meta())
    assert order == ["model", "metadata"] and document["metadata"] == {"title_1": "Quay"}


# --- input-file generation --------------------------------------------------------------------------


def test_generation_steps_in_order_and_the_request(parts, platform):
    model = complete_model(BearingPilesModel, parts)
    result = model.generate_input_file(Metadata(title_1="Quay"))
    assert isinstance(result, io.BytesIO) and result.tell() == 0 and result.getvalue() == b"INPUT FILE"
    assert platform.calls == [
        ("API", ()),
        ("upload", "BytesIO", 0),
        ("urls",),
        ("post", ("fillpilebasetemplate/v2/jobs/",
                  {"input_url": "http://in/", "upload_url": "http://up/", "upload_data": {"key": "k"}}),
         {"timeout": 60}),
        ("from_url", "http://down/"),
        ("read", "http://down/"),
    ]
    body = platform.calls[3][1][1]
    assert list(body) == ["input_url", "upload_url", "upload_data"] and type(platform.calls[3][2]["timeout"]) is int
    assert platform.uploaded == json.dumps(model._generate_input(Metadata(title_1="Quay"))).encode("utf-8")


def test_as_file_returns_the_file_unread(parts, platform):
    result = complete_model(TensionPilesModel, parts).generate_input_file(as_file=True)
    assert isinstance(result, platform.File) and result.url == "http://down/"
    assert platform.calls[-1] == ("from_url", "http://down/")


def test_an_incomplete_model_uploads_nothing(parts, platform):
    model = bare_model(BearingPilesModel)
    with pytest.raises(ModelError, match=r"^Invalid model: create or import at least 1 profile\.$"):
        model.generate_input_file()
    assert platform.calls == []


def test_a_failing_template_service_is_reported_with_its_cause(parts, platform):
    platform.post_error = InternalError("Add-on service failed with status 500")
    with pytest.raises(Exception) as caught:
        complete_model(BearingPilesModel, parts).generate_input_file()
    error = caught.value
    assert type(error) is Exception and error.args == ("Input file could not be generated, please check your model",)
    assert error.__cause__ is platform.post_error and error.__suppress_context__
    assert error.__context__ is platform.post_error
    assert platform.calls[-1][0] == "post"


def test_other_failures_of_the_service_call_pass_unchanged(parts, platform):
    platform.post_error = ConnectionError("refused")
    with pytest.raises(ConnectionError) as caught:
        complete_model(BearingPilesModel, parts).generate_input_file()
    assert caught.value is platform.post_error


@pytest.mark.parametrize("step", ["API", "upload", "urls", "from_url", "read"])
def test_a_failure_outside_the_service_call_passes_unchanged_even_as_internal_error(parts, platform, monkeypatch,
                                                                                    step):
    failure = InternalError(f"{step} failed")
    owner, name = {"API": (platform.API, "__init__"), "upload": (platform.API, "_upload_temporary_file"),
                   "urls": (platform.API, "_generate_temporary_file_urls"), "from_url": (platform.File, "from_url"),
                   "read": (platform.File, "getvalue_binary")}[step]

    def fail(*args, **kwargs):
        raise failure

    monkeypatch.setattr(owner, name, classmethod(fail) if name == "from_url" else fail)
    with pytest.raises(InternalError) as caught:
        complete_model(BearingPilesModel, parts).generate_input_file()
    assert caught.value is failure
    posted = any(call[0] == "post" for call in platform.calls)
    assert posted == (step in ("from_url", "read"))


@pytest.mark.parametrize("urls, message", [
    (("a", {}), r"^not enough values to unpack \(expected 3, got 2\)$"),
    (("a", {}, "b", "c"), r"^too many values to unpack \(expected 3\)$"),
])
def test_temporary_urls_must_be_three(parts, platform, urls, message):
    platform.urls = urls
    with pytest.raises(ValueError, match=message):
        complete_model(BearingPilesModel, parts).generate_input_file()
    assert platform.calls[-1] == ("urls",)


# --- the JSON text ---------------------------------------------------------------------------------


class Number(enum.IntEnum):
    ONE = 1


class Real(float):
    def __repr__(self):
        return "not used by the encoder"


class Ratio(float, enum.Enum):
    HALF = 0.5


class Count(int):
    def __repr__(self):
        return "not used by the encoder"

    __str__ = __repr__


circular = []
circular.append(circular)

VALUES = [
    "plain", "é", "Zürich 😀", "\u2028 \uffff \U0010ffff", "\x00\x01\x1f\x7f", "\"\\\n\r\t\b\f/", "",
    0, -1, 2**63, -(2**70), 10**40, True, False, None,
    1.0, -0.0, 0.1 + 0.2, 1e16, 1e15, 1e-5, 1e-4, 1.5e300, 5e-324, float("nan"), float("inf"), float("-inf"),
    [], (), {}, [1, (2.5, "Timber"), {"a": [None, {}]}], {"é": "ü", "b": {"c": []}},
    {1: "int key"}, {None: 0, True: 1, 2.5: 2}, Number.ONE, StrSub("sub"), Real(0.5), np.float64(2.5),
    {"x": StrSub("k")},
    "\ud800", "a\udc80b", "\udfff\ud800", {"\ud83d": "\ude00"}, {StrSub("key"): 1}, Ratio.HALF, Count(5),
    {"n": Count(-3)}, ((1, (2.5, ("x", ()))),), 1e-7, 9.999999999999999e-8, 1e-323, -5e-324, 1e22, 2**63 - 1,
    -(2**63), -(2**63) - 1, "\x80\x9f\xa0\xff\u0100",
]
FAILING = [np.int64(3), {1, 2}, b"bytes", circular, {(1, 2): "tuple key"}, {"deep": [[[[[[object()]]]]]]},
           pb.SoilType.SAND, [1.5, 10**5000]]


def document_text(parts, platform, monkeypatch, value):
    """The uploaded text of a document that holds `value` in a material record, and json.dumps of it."""
    monkeypatch.setattr(Material, "serialize", lambda self: {"value": value})
    model = complete_model(BearingPilesModel, parts)
    model.generate_input_file()
    return platform.uploaded, model._generate_input()


@pytest.mark.parametrize("value", VALUES, ids=range(len(VALUES)))
def test_uploaded_text_is_the_standard_encoders(parts, platform, monkeypatch, value):
    uploaded, document = document_text(parts, platform, monkeypatch, value)
    assert uploaded == json.dumps(document).encode("utf-8")
    assert uploaded.isascii()


@pytest.mark.parametrize("value", FAILING, ids=range(len(FAILING)))
def test_values_the_encoder_refuses_fail_as_it_does(parts, platform, monkeypatch, value):
    with pytest.raises(Exception) as expected:
        json.dumps({"value": value})
    with pytest.raises(type(expected.value)) as caught:
        document_text(parts, platform, monkeypatch, value)
    assert str(caught.value) == str(expected.value)
    assert ("urls",) not in platform.calls


def test_deep_nesting_is_written_as_the_encoder_writes_it(parts, platform, monkeypatch):
    deep = "leaf"
    for _ in range(300):
        deep = [deep]
    uploaded, document = document_text(parts, platform, monkeypatch, deep)
    assert uploaded == json.dumps(document).encode()


@pytest.mark.parametrize("depth", [2_000, 20_000])
def test_nesting_too_deep_for_the_encoder_fails_as_it_does(parts, platform, monkeypatch, depth):
    # The encoder counts each container as a level of recursion: past the limit (the one set in sys on 3.11, a
    # fixed one for native levels from 3.12 on) it raises RecursionError, and so does the native writer.
    deep = "leaf"
    for _ in range(depth):
        deep = [deep]
    try:
        uploaded, document = document_text(parts, platform, monkeypatch, deep)
    except RecursionError as error:
        with pytest.raises(RecursionError) as expected:
            json.dumps({"value": deep})
        assert str(error) == str(expected.value)
    else:
        assert uploaded == json.dumps(document).encode()


def test_a_replaced_json_dumps_is_the_one_used(parts, platform, monkeypatch):
    seen = []

    def dumps(document):
        seen.append(document)
        return "{\"ü\": 1}"

    monkeypatch.setattr(pb, "json", types.SimpleNamespace(dumps=dumps))
    model = complete_model(BearingPilesModel, parts)
    model.generate_input_file()
    assert platform.uploaded == "{\"ü\": 1}".encode("utf-8")
    assert list(seen[0]) == ["model_type"] + BASE_KEYS + ["metadata"]

    monkeypatch.setattr(pb, "json", json)
    monkeypatch.setattr(json, "dumps", lambda document: "[]")
    model.generate_input_file()
    assert platform.uploaded == b"[]"


@pytest.mark.parametrize("value, by_the_encoder", [("plain", False), ([1.5, None], False), ({1: "int key"}, True),
                                                   (Real(0.5), True)])
def test_the_module_writes_the_plain_documents_itself(parts, platform, monkeypatch, value, by_the_encoder):
    used = []

    class Encoder(json.JSONEncoder):
        def encode(self, o):
            used.append(o)
            return super().encode(o)

    monkeypatch.setattr(json, "_default_encoder", Encoder())
    uploaded, document = document_text(parts, platform, monkeypatch, value)
    assert bool(used) == by_the_encoder
    assert uploaded == json.dumps(document).encode()


def test_floats_are_written_as_their_repr(parts, platform, monkeypatch):
    rng = random.Random(20261217)
    bits = [struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0] for _ in range(20000)]
    decimals = [round(rng.uniform(-1000, 1000), rng.randrange(0, 8)) for _ in range(20000)]
    edges = [float(f"{m}e{e}") for e in range(-330, 310) for m in (1, 1.5, 9.999999999999999, -2.5)]
    edges += [1e16, 9999999999999998.0, 1e15, 0.0001, 0.00009999999999999999, 1e-5, 5e-324, 2.2250738585072014e-308,
              1.7976931348623157e308, 0.1, 1 / 3, 2 / 3, 100.0, 123456789012345678.0, -0.0, 987000000.0]
    values = [v for v in bits + decimals + edges if math.isfinite(v)]
    uploaded, document = document_text(parts, platform, monkeypatch, values)
    assert uploaded == json.dumps(document).encode()


def random_value(rng, depth=0):
    """A value of a random document: text with escapes, surrogates and characters beyond the basic plane,
    numbers at their edges, and now and then a type that the standard encoder alone writes."""
    kind = rng.randrange(12 if depth < 4 else 7)
    if kind == 0:
        pool = ["a", "Z", " ", "\"", "\\", "\x00", "\x1f", "\x7f", "\u00e9", "\u2028", "\ud800", "\udfff",
                "\U0001f600"]
        return "".join(rng.choice(pool) for _ in range(rng.randrange(6)))
    if kind == 1:
        return rng.choice([None, True, False, Number.ONE, StrSub("t"), Real(2.5), Count(7)])
    if kind == 2:
        return rng.randrange(-2**70, 2**70) if rng.random() < 0.3 else rng.randrange(-1000, 1000)
    if kind in (3, 4, 5):
        if rng.random() < 0.5:
            return struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        return float(f"{rng.randrange(1, 10 ** rng.randrange(1, 18))}e{rng.randrange(-25, 25)}")
    if kind == 6:
        return rng.choice([0.0, -0.0, 1e16, 1e15, 1e-4, 1e-5, 5e-324, float("nan"), float("inf"), -float("inf")])
    if kind in (7, 8):
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    if kind == 9:
        return tuple(random_value(rng, depth + 1) for _ in range(rng.randrange(4)))
    key = (lambda: random_value(rng, 9) if rng.random() < 0.9 else rng.choice([1, 2.5, None, True, StrSub("k")]))
    return {key() if rng.random() < 0.05 else str(key()): random_value(rng, depth + 1) for _ in range(rng.randrange(4))}


def test_random_documents_give_the_standard_encoders_text(parts, platform, monkeypatch):
    rng = random.Random(7)
    value = [None]
    monkeypatch.setattr(Material, "serialize", lambda self: {"value": value[0]})
    model = complete_model(BearingPilesModel, parts)
    for _ in range(2000):
        value[0] = random_value(rng)
        model.generate_input_file()
        assert platform.uploaded == json.dumps(model._generate_input()).encode(), value[0]


def test_a_large_text_reaches_the_stream_in_blocks(parts, platform, monkeypatch):
    writes = []

    class Stream(io.BytesIO):
        def write(self, data):
            writes.append(len(data))
            return super().write(data)

    monkeypatch.setattr(pb, "BytesIO", Stream)
    rows = [[float(i), i / 7, None, "x" * 10] for i in range(60000)]
    uploaded, document = document_text(parts, platform, monkeypatch, rows)
    assert uploaded == json.dumps(document).encode()
    assert len(writes) > 2 and max(writes) < 2 * 2**20


def test_a_stream_that_changes_the_document_while_it_is_written_breaks_nothing(parts, platform, monkeypatch):
    rows = [[[float(i)] * 50 for i in range(3000)] for _ in range(3)]

    class Stream(io.BytesIO):
        def write(self, data):
            for row in rows:
                row.clear()
            rows.clear()
            return super().write(data)

    monkeypatch.setattr(pb, "BytesIO", Stream)
    monkeypatch.setattr(Material, "serialize", lambda self: {"value": rows})
    complete_model(BearingPilesModel, parts).generate_input_file()
    assert platform.uploaded.startswith(b'{"model_type": 0') and rows == []
