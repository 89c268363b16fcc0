"""The families of hostile cases, one function per family: `family(rng)` runs one case against a module's public
entry points. A case may raise anything ordinary; what counts is that it does not crash the process and that no
call fails with SystemError or an exception left set behind a result (see `__main__.py`)."""

import base64
import contextlib
import copy
import gc
import gzip
import io
import json
import logging
import pathlib
import pickle

import objects as ho
from objects import Boom, Hostile, OddDict, OddFloat, OddInt, OddList, OddStr, odd, victim

DATA = pathlib.Path(__file__).resolve().parent.parent / "pilebase" / "data" / "dfoundations"
ENTITY = dict(entity_id=3, entity_name="beam", workspace_id=9)

logging.disable(logging.CRITICAL)   # the modules log refusals; the run has no use for them


FAULTS = []   # (call, exception text, traceback) of the calls that failed in a way no call may fail
MARKERS = ("returned a result with an exception set", "returned NULL without setting", "error return without",
           "bad argument to internal function", "unknown C++ exception")


def _fault_in(exc):
    """The first exception in the chain that only a fault gives, as text."""
    seen = set()
    while exc is not None and id(exc) not in seen:
        seen.add(id(exc))
        text = f"{type(exc).__name__}: {_text(exc)}"
        if isinstance(exc, SystemError) or any(marker in text for marker in MARKERS):
            return text
        exc = exc.__cause__ or exc.__context__
    return None


def _text(exc):
    """The text of an exception, whose arguments may be hostile objects themselves."""
    try:
        text = str(exc)
        return text if type(text) is str else "<text of another type>"
    except BaseException:  # noqa: BLE001
        return "<no text>"


def _trace(exc):
    import traceback
    try:
        return "".join(traceback.format_exception(exc))
    except BaseException:  # noqa: BLE001
        return "".join(traceback.format_tb(exc.__traceback__))


def attempt(call):
    """Runs `call`; an ordinary exception is an answer, a SystemError (anywhere in its chain) is a fault.
    True when the call returned."""
    try:
        call()
    except BaseException as exc:  # noqa: BLE001 - every failure is sorted here
        if isinstance(exc, (KeyboardInterrupt, SystemExit)):
            raise
        _note(getattr(call, "__name__", "call"), exc)
        return False
    return True


def _note(where, exc):
    fault = _fault_in(exc)
    if fault is not None:
        FAULTS.append((where, fault, _trace(exc)))


def _calls(rng, calls):
    """Runs each call, each with its own failure kept to itself."""
    for call in calls:
        attempt(call)
        if ho.VICTIMS and rng.random() < 0.1:
            ho.upset_victims(rng)


def _maybe_collector(rng):
    return ho.CollectorCallbacks(rng) if rng.random() < 0.4 else contextlib.nullcontext()


# --------------------------------------------------------------------------- #
# parametrization                                                             #
# --------------------------------------------------------------------------- #

def _zp():
    import zelvan.parametrization as zp
    return zp


def params_serialize(rng):
    """_serialize_params of parameter sets with hostile values, odd dicts and deep nesting."""
    zp = _zp()
    params = victim({f"p{i}": ho.value(rng) for i in range(rng.randrange(0, 8))})
    if rng.random() < 0.3:
        params = victim(odd(OddDict, rng, params))
    with _maybe_collector(rng):
        _calls(rng, [lambda: zp._serialize_params(params), lambda: zp._serialize_params(ho.value(rng))])


def params_dotted_keys(rng):
    """_get_key_recursive, _set_key_recursive and _add_key_recursive with hostile sets and keys."""
    zp = _zp()
    params = victim({"a": victim({"b": ho.value(rng)}), "a.b": ho.value(rng), "g": ho.value(rng),
                     "k0": victim({"k0": ho.value(rng)}), ho.key(rng) if rng.random() < 0.2 else "z": 1})
    if rng.random() < 0.3:
        params = victim(odd(OddDict, rng, params))
    key = ho.key(rng)
    keys = rng.choice([key, victim([ho.key(rng) for _ in range(rng.randrange(0, 4))]),
                       tuple(ho.key(rng) for _ in range(2)), victim(odd(OddList, rng, ["a", "b"]))])
    with _maybe_collector(rng):
        _calls(rng, [
            lambda: zp._get_key_recursive(params, key),
            lambda: zp._set_key_recursive(params, key, ho.value(rng)),
            lambda: zp._add_key_recursive(params, keys, ho.value(rng)),
            lambda: zp._get_key_recursive(ho.value(rng), ho.key(rng)),
        ])


def params_attr_group(rng):
    """_AttrGroup: hostile names and values set, read, copied, pickled and deleted."""
    zp = _zp()
    group = zp._AttrGroup()
    names = [ho.key(rng) for _ in range(6)]

    def fill():
        for name in names:
            setattr(group, name, ho.value(rng))

    def read():
        for name in names:
            getattr(group, name, None)

    def drop():
        for name in names:
            delattr(group, name)

    def attrs():
        group._attrs = rng.choice([victim(odd(OddDict, rng, {"a": 1})), Hostile(rng), None, victim({"a": 2})])
        read()

    with _maybe_collector(rng):
        _calls(rng, [fill, read, lambda: copy.copy(group), lambda: copy.deepcopy(group), lambda: pickle.dumps(group),
                     attrs, read, drop, lambda: dir(group), lambda: repr(group)])


def _bound(rng):
    zp = _zp()
    return rng.choice([None, 1, 2.5, ho.value(rng), zp.Lookup(ho.key(rng)), zp.RowLookup(ho.key(rng)),
                       zp.FunctionLookup(Hostile(rng), zp.Lookup("a"))])


def _constraint(rng, depth=0):
    zp = _zp()
    r = rng.random()
    if depth > 2 or r < 0.3:
        return zp.Lookup(ho.key(rng))
    if r < 0.4:
        return ho.value(rng)
    if r < 0.55:
        return rng.choice([zp.And, zp.Or])(*[_constraint(rng, depth + 1) for _ in range(rng.randrange(0, 4))])
    if r < 0.6:
        return zp.Not(_constraint(rng, depth + 1))
    if r < 0.75:
        return rng.choice([zp.IsEqual, zp.IsNotEqual])(_constraint(rng, depth + 1), _constraint(rng, depth + 1))
    if r < 0.85:
        return rng.choice([zp.IsTrue, zp.IsFalse, zp.IsNotNone])(_constraint(rng, depth + 1))
    if r < 0.88:
        return zp.FunctionLookup(rng.choice([Hostile(rng), lambda *a, **k: ho.value(rng)]), _constraint(rng, 3))
    if r < 0.94:
        return _callback(rng)
    return zp.DynamicArrayConstraint(rng.choice(["arr", "a"]), _constraint(rng, depth + 1))


def _callback(rng):
    """A visibility or option callback that changes the parameters (and the rows) it is handed, then answers."""
    def callback(params, **kwargs):
        ho.upset_victims(rng)
        if rng.random() < 0.3 and hasattr(params, "clear"):
            params.clear()
        if rng.random() < 0.2:
            gc.collect()
        if rng.random() < 0.1:
            raise Boom("callback")
        return rng.choice([True, False, None, Hostile(rng), victim([1, 2]), odd(OddInt, rng, 1)])

    return callback


def _params(rng):
    rows = victim([victim({"v": ho.value(rng), "w": ho.value(rng)}) for _ in range(rng.randrange(0, 4))])
    params = victim({"a": ho.value(rng), "b": ho.value(rng), "g": victim({"x": ho.value(rng)}),
                     "arr": rows if rng.random() < 0.8 else ho.value(rng), "s": ho.value(rng), "sec": victim({})})
    if rng.random() < 0.25:
        params = victim(odd(OddDict, rng, params))
    return params


def params_constraints(rng):
    """Constraint trees (lookups, operators, callbacks) evaluated on hostile parameter sets."""
    zp = _zp()
    tree = None
    try:
        tree = _constraint(rng)
    except Exception as exc:
        _note("construction", exc)
        return
    params = _params(rng)
    with _maybe_collector(rng):
        _calls(rng, [
            lambda: tree._evaluate(params),
            lambda: zp.Field._handle_visible_constraint(tree, params, **ENTITY),
            lambda: zp.Field._handle_visible_constraint(tree, params, "arr", **ENTITY),
        ])


FIELD_KINDS = ["NumberField", "IntegerField", "TextField", "BooleanField", "OptionField", "MultiSelectField",
               "DateField", "TextAreaField", "ColorField", "ToggleButton", "LineBreak", "Text", "HiddenField",
               "OutputField", "Table", "DynamicArray", "GeoPointField", "FileField", "EntityOptionField"]


def _field(rng, zp):
    name = rng.choice(FIELD_KINDS)
    cls = getattr(zp, name, None)
    if cls is None:
        return None
    kwargs = {}
    for option in rng.sample(["min", "max", "default", "visible", "options", "step", "suffix", "flex", "description",
                              "name", "num_decimals", "variant", "prefill", "autoselect_single_option", "value"],
                             rng.randrange(0, 5)):
        if option == "visible":
            kwargs[option] = _constraint(rng)
        elif option in ("min", "max"):
            kwargs[option] = _bound(rng)
        elif option == "options":
            kwargs[option] = rng.choice([victim([ho.value(rng) for _ in range(3)]), ho.value(rng),
                                         victim([zp.OptionListElement(ho.value(rng), ho.value(rng))])
                                         if hasattr(zp, "OptionListElement") else None])
        else:
            kwargs[option] = ho.value(rng)
    ui_name = rng.choice(["Field", ho.value(rng)])
    args = [ui_name] if name not in ("LineBreak",) else []
    if name == "Text":
        args = [rng.choice(["some text", ho.value(rng)])]
        kwargs.pop("name", None)
    try:
        field = cls(*args, **kwargs)
    except Exception as exc:
        _note("construction", exc)
        return None
    if name in ("DynamicArray", "Table") and rng.random() < 0.8:
        try:
            field.v = zp.NumberField("V", min=_bound(rng), visible=_constraint(rng))
            field.w = zp.TextField("W", visible=_constraint(rng))
        except Exception as exc:
            _note("construction", exc)
            pass
    return field


def params_fields(rng):
    """Fields with hostile options: their definition and evaluation on hostile parameter sets."""
    zp = _zp()
    field = _field(rng, zp)
    if field is None:
        return
    params = _params(rng)
    path = rng.choice(["sec.f", "arr", ho.key(rng)])
    with _maybe_collector(rng):
        _calls(rng, [
            lambda: field._generate_entity_type(path),
            lambda: field._generate(path, params, **ENTITY),
            lambda: field._generate(path, params, dynamic_array_name="arr", **ENTITY),
            lambda: field._generate(path, ho.value(rng), **ENTITY),
        ])


def params_parametrization(rng):
    """Whole Parametrization classes of random groups and fields: definition and evaluation."""
    zp = _zp()
    namespace = {}
    for i in range(rng.randrange(1, 4)):
        container = rng.choice([zp.Section, zp.Tab, zp.Page, zp.Step] if hasattr(zp, "Page") else [zp.Section])
        try:
            group = container(rng.choice(["Group", ho.value(rng)]))
        except Exception as exc:
            _note("construction", exc)
            continue
        for j in range(rng.randrange(0, 4)):
            field = _field(rng, zp)
            if field is not None:
                try:
                    setattr(group, f"f{j}", field)
                except Exception as exc:
                    _note("construction", exc)
                    pass
        namespace[f"g{i}"] = group
    try:
        editor = type("Editor", (zp.Parametrization,), namespace)()
    except Exception as exc:
        _note("construction", exc)
        return
    params = victim({f"g{i}": _params(rng) for i in range(3)})
    with _maybe_collector(rng):
        _calls(rng, [lambda: editor._generate_entity_type(), lambda: editor._generate(params, **ENTITY),
                     lambda: editor._generate(ho.value(rng), **ENTITY)])


# --------------------------------------------------------------------------- #
# taskbridge                                                                  #
# --------------------------------------------------------------------------- #

def _tb():
    import zelvan.external.taskbridge as tb
    return tb


PAYLOAD = bytes(range(256)) * 3


def _document(rng):
    """A result document: valid, truncated, or with garbage in it."""
    big = rng.random() < 0.1
    values = {
        "a": base64.b64encode(PAYLOAD[:rng.randrange(0, 700)] * (rng.randrange(100, 400) if big else 1)).decode(),
        "z": base64.b64encode(gzip.compress(PAYLOAD[:rng.randrange(0, 300)])).decode(),
        "t": rng.choice(["caf\u00e9", "x\\\"y", "\\u00e9\\n", "QUJ", "QUJD\\/", ""]),
        "n": rng.choice([1, None, [1, {"a": "b"}], {"a": "QUJD"}, 1.5]),
    }
    text = json.dumps(values)
    if rng.random() < 0.4:
        text = text.replace('\\\\', '\\')   # dangling escapes
    encoding = rng.choice(["utf-8", "utf-8", "utf-16", "latin-1", "shift_jis"])
    if encoding == "shift_jis":   # characters whose second byte reads as a backslash or a brace
        text = text.replace("\\u00e9", "\u8868\u30bd\u30dc")
    data = bytearray(text.encode(encoding))
    r = rng.random()
    if r < 0.3 and data:
        del data[rng.randrange(len(data)):]
    elif r < 0.6:
        for _ in range(rng.randrange(1, 8)):
            if data:
                data[rng.randrange(len(data))] = rng.choice(b'"\\{}:,= \x00\xff\xc3aQ')
    elif r < 0.7:
        data[rng.randrange(len(data) + 1):0] = rng.choice([b'"', b"\\", b"{", b"}", b'"a":', b"\xc3"]) * \
            rng.randrange(1, 50)
    return bytes(data)


def _hostile_file(rng, data):
    from zelvan.core import File
    base = File.from_data(data)
    if rng.random() < 0.5:
        return base

    class HostileFile(File):
        def open_binary(self):
            return ho.HostileStream(data, rng, rate=rng.choice([0.05, 0.2, 0.5]))

    return HostileFile.from_path(base.source)


def taskbridge_streamed(rng):
    """_StreamedDict over garbage and truncated documents and misbehaving streams."""
    tb = _tb()
    data = _document(rng)
    file = _hostile_file(rng, data)
    encoding = rng.choice(["utf-8", "utf-8", "utf-8", "utf-16", "latin-1", "shift_jis", odd(OddStr, rng, "utf-8")]
                          if rng.random() < 0.9 else [Hostile(rng)])
    cls = tb._StreamedDict
    if rng.random() < 0.3:
        cls = _overriding_reader(rng, tb)
    try:
        result = cls(file, encoding=encoding)
    except Exception as exc:
        _note("construction", exc)
        return
    key = rng.choice(["a", "z", "t", "n", "missing", "", ho.key(rng), "caf\u00e9", "\udcff"])
    size = rng.choice([1, 2, 3, 7, 4096, 0, -1, odd(OddInt, rng, 5), Hostile(rng)])

    def stream():
        pieces = tb._StreamedDict.stream_dict_value(result, key, buffer_size=size)
        ho.REENTER[:] = [lambda: next(pieces), pieces.close, lambda: result.get_value_as_file(key),
                         lambda: next(result.stream_dict_value(key, buffer_size=3)), lambda: result.to_dict()]
        for _ in pieces:
            if rng.random() < 0.05:
                ho.upset_victims(rng)

    def as_file():
        out = result.get_value_as_file(key, decompress=rng.random() < 0.5, base64_decode=rng.random() < 0.8)
        if out is not None:
            out.getvalue_binary()

    with _maybe_collector(rng):
        _calls(rng, [stream, as_file, lambda: result.keys(), lambda: result.to_dict(), lambda: key in result,
                     lambda: result.get(key), lambda: list(result.items())])


def _overriding_reader(rng, tb):
    """A reader whose searches, read in Python's hands, answer with the wrong type, fail, or change things."""
    answer = rng.choice(["wrong", "raise", "mutate", "pieces"])

    class Overriding(tb._StreamedDict):
        @staticmethod
        def _find_word_position(file, word, *, start=0, buffer_size=65536):
            if answer == "wrong":
                return rng.choice([None, "3", 2.5, -1, 10 ** 30, Hostile(rng), odd(OddInt, rng, 2)])
            if answer == "raise":
                raise Boom("search")
            if answer == "mutate":
                ho.upset_victims(rng)
                gc.collect()
            return tb._StreamedDict._find_word_position(file, word, start=start, buffer_size=buffer_size)

        @staticmethod
        def _stream_between_strings(file, string_from, string_to=None, *, start=0, buffer_size=65536):
            if answer == "pieces":
                for _ in range(rng.randrange(0, 5)):
                    yield rng.choice([b"QUJD", b"", "text", None, Hostile(rng), bytearray(b"QU"), memoryview(b"JD"),
                                      b"\\", b'"', b"\\u00"])
                return
            yield from tb._StreamedDict._stream_between_strings(file, string_from, string_to, start=start,
                                                                buffer_size=buffer_size)

        def keys(self):
            return rng.choice([Hostile(rng), ["a"], super().keys()])

    return Overriding


def taskbridge_search(rng):
    """The word search and the stream between two strings on misbehaving streams."""
    tb = _tb()
    data = _document(rng)
    stream = ho.HostileStream(data, rng, rate=rng.choice([0.05, 0.3]))
    word = rng.choice([b'"a":', b'"', b"", b"QUJD", odd(OddStr, rng, "a"), Hostile(rng), bytearray(b"a"),
                       memoryview(b'"t"')])
    size = rng.choice([1, 2, 4, 64, 0, odd(OddInt, rng, 8), Hostile(rng)])
    start = rng.choice([0, 3, -1, 10 ** 6, Hostile(rng)])

    def between():
        pieces = tb._StreamedDict._stream_between_strings(stream, word, rng.choice([b'"', b",", None]),
                                                          start=start, buffer_size=size)
        ho.REENTER[:] = [lambda: next(pieces), pieces.close, lambda: stream.seek(rng.randrange(-5, 50)),
                         lambda: tb._StreamedDict._find_word_position(stream, b'"', buffer_size=4)]
        for _ in pieces:
            pass

    with _maybe_collector(rng):
        _calls(rng, [lambda: tb._StreamedDict._find_word_position(stream, word, start=start, buffer_size=size),
                     between])


def taskbridge_job_content(rng):
    """Job content of both forms with hostile versions, time-outs, members and writers."""
    tb = _tb()
    version = rng.choice([7, ho.value(rng), odd(OddInt, rng, 3), Hostile(rng)])
    timeout = rng.choice([25, [25], ho.value(rng), odd(OddFloat, rng, 2.5), Hostile(rng)])
    members = victim({"b": ho.value(rng), "version": 0, "a": ho.value(rng)})
    content_form = rng.choice(["dict", "odd", "hostile", "content"])

    class Analysis(tb.TaskBridge):
        _multipart_job_content = rng.random() < 0.4

        def __init__(self):
            super().__init__("echo", 1)
            self._version = version

        def _generate_job_content(self):
            if content_form == "dict":
                return tb._JobContent(members)
            if content_form == "odd":
                return tb._JobContent(victim(odd(OddDict, rng, members)))
            if content_form == "hostile":
                return Hostile(rng)
            return tb._JobContent(ho.value(rng))

        def _write_job_content(self, w):
            for _ in range(rng.randrange(0, 4)):
                w.write(rng.choice(['"a": 1', ho.value(rng), "\udcff", b"x", odd(OddStr, rng, '"k": 2')]))

    def make():
        return Analysis()

    def content():
        c = make()._get_job_content(timeout=timeout)
        if hasattr(c, "getvalue"):
            c.getvalue()

    def copy_file():
        source = ho.HostileStream(PAYLOAD * rng.randrange(1, 300), rng, rate=rng.choice([0.05, 0.3]))
        tb.TaskBridge._write_file_content_to_file(ho.HostileTextTarget(rng), source,
                                                  base64_encoding=rng.random() < 0.5,
                                                  encoding=rng.choice(["utf-8", "latin-1", Hostile(rng)]))

    with _maybe_collector(rng):
        _calls(rng, [content, lambda: make()._job_content, copy_file,
                     lambda: tb._JobContent(ho.value(rng), **{"k": ho.value(rng)})._serialize()])


# --------------------------------------------------------------------------- #
# grasshopper                                                                 #
# --------------------------------------------------------------------------- #

def grasshopper_trees(rng):
    """_DataTree.append, _convert_dict_to_gh_trees, _index_of_branch and the analysis's content."""
    import zelvan.external.grasshopper as gh
    items = victim([ho.value(rng) for _ in range(rng.randrange(0, 60))])
    if rng.random() < 0.2:
        items = victim(odd(OddList, rng, items))
    path = rng.choice([[0], victim([0, 1, odd(OddInt, rng, 2)]), victim([{0}]), ho.value(rng),
                       victim([Hostile(rng), 1])])

    def append():
        tree = gh._DataTree(rng.choice(["x", ho.value(rng)]))
        tree.append(path, items)
        tree.append(path, victim([victim({"data": ho.value(rng)}) for _ in range(rng.randrange(0, 20))]))
        for branch in tree.data["InnerTree"].values():
            [repr(entry) for entry in branch]

    def convert():
        d = victim({})
        for i in range(rng.randrange(0, 6)):
            r = rng.random()
            if r < 0.3:
                d[f"p{i}"] = victim({rng.choice(["{0;1}", "{0}", "x", ho.value(rng)]) if rng.random() < 0.8
                                     else Hostile(rng): victim([ho.value(rng) for _ in range(rng.randrange(0, 8))])
                                     for _ in range(rng.randrange(0, 4))})
            elif r < 0.45:
                d[f"p{i}"] = victim([victim({"data": ho.value(rng)}) for _ in range(3)])
            elif r < 0.55:
                d[f"p{i}"] = ho.deep(rng)
            else:
                d[f"p{i}"] = ho.value(rng)
        if rng.random() < 0.2:
            d = victim(odd(OddDict, rng, d))
        for tree in gh._convert_dict_to_gh_trees(d):
            repr(tree.data)

    def analysis():
        from zelvan.core import File
        parameters = victim({f"p{i}": ho.value(rng) for i in range(rng.randrange(0, 5))})
        made = gh.GrasshopperAnalysis(script=rng.choice([File.from_data(b"{}"), ho.value(rng)]),
                                      input_parameters=rng.choice([parameters, ho.value(rng)]))
        content = made._generate_job_content()
        content._serialize()

    with _maybe_collector(rng):
        _calls(rng, [append, convert, analysis,
                     lambda: gh._index_of_branch(rng.choice(["{0;1;2}", "", ho.value(rng)])),
                     lambda: gh._convert_dict_to_gh_trees(ho.value(rng))])


# --------------------------------------------------------------------------- #
# pilebase                                                                    #
# --------------------------------------------------------------------------- #

def _pb():
    from zelvan.external import pilebase as pb
    return pb


def _good_part_calls(pb):
    """Calls that succeed, as (callable, args, kwargs, what to do with the result)."""
    from zelvan.core import Color

    def cpt():
        return pb._CPT([[0.5, 1.0], [-0.5, 2.0]], 0.5, imported=False)

    serialize = lambda part: part.serialize()                           # noqa: E731
    named = lambda part: part.serialize("N")                            # noqa: E731
    shape = lambda part: part._serialize()                              # noqa: E731
    return [
        (pb.RoundPile, [0.4], {}, shape),
        (pb.HollowPile, [0.3, 0.012], {}, shape),
        (pb.HollowOpenPile, [1, 10], {}, shape),
        (pb.RoundEnlPile, [1.0, 0.3, 0.5], {}, shape),
        (pb.RectPile, [1.0, 1.0], {}, shape),
        (pb.HShapedPile, [1, 1, 10, 20], {}, shape),
        (pb.LostTipPile, [0.4, 1.0], {}, shape),
        (pb.UserPile, [1.2, 0.1], {}, shape),
        (pb.SectionPile, [1, 1], {}, shape),
        (pb.TaperPile, [0.3, 0.01], {}, shape),
        (pb._Material, [pb.SoilType.SAND, 18, 20.5, Color(1, 2, 3)], dict(e0=0.5, diameter_d50=0.3), serialize),
        (pb._CPT, [[[0.0, 1.2], [-1.0, 3.0]], -0.5], dict(imported=False), serialize),
        (pb._CPT, [[[1, 2, 3]], 1.5, pb.CPTRule.QC_ONLY, 0.2], dict(imported=True, project_name="P"), serialize),
        (pb._Profile, [cpt(), [pb.ProfileLayer(0.5, "Undetermined")], 1.0, 2.0, -1.0],
         dict(pile_tip_level=-12.0, top_tension_zone=-0.5), named),
        (pb._Pile, [1.0, 2.0], dict(pile_head_level=0.5, load_max_min=(200.0, -50.0)), named),
        (pb._PileType, [pb.RoundPile(0.4), pb._BearingPileTypeConfig(pb.PileType.BORED_DRILLING,
                                                                     pb.PileSlipLayer.NONE)], {}, named),
        (pb._TensionPileTypeConfig, [pb.PileType.USER_DEFINED_VIBRATING, pb.PileTypeClayLoamPeat.USER_DEFINED,
                                     pb.PileMaterial.USER_DEFINED],
         dict(factor_sand_gravel=1.5, factor_clay_loam_peat=2.5, unit_weight_material=78.5),
         lambda part: pb._PileType(pb.HollowPile(0.3, 0.012), part).serialize("T")),
        (pb.ProfileLayer, [0.5, "Undetermined"], {}, lambda part: part._serialize()),
        (pb.Metadata, [], dict(title_1="Quay"), lambda part: part._serialize()),
        (pb.BearingPilesCalculationOptions, [pb.CalculationType.DESIGN_CALCULATION, True],
         dict(trajectory_begin_end_interval=(-5.0, -15.0, 0.5), cpt_test_level=-5.0), lambda part: part._serialize()),
        (pb.TensionPilesCalculationOptions, [pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True], {},
         lambda part: part._serialize()),
    ]


def _mutated(rng, args, kwargs):
    args, kwargs = list(args), dict(kwargs)
    for _ in range(rng.randrange(1, 3)):
        if args and (not kwargs or rng.random() < 0.6):
            i = rng.randrange(len(args))
            args[i] = _like(rng, args[i])
        elif kwargs:
            k = rng.choice(list(kwargs))
            kwargs[k] = _like(rng, kwargs[k])
    return args, kwargs


def _like(rng, original):
    """A hostile stand-in for an argument: a hostile object, an odd subclass of the argument's kind, or a
    container of the argument's shape with hostile items."""
    r = rng.random()
    if isinstance(original, (list, tuple)) and r < 0.5:
        items = [_like(rng, item) if rng.random() < 0.4 else item for item in original]
        items += [ho.value(rng) for _ in range(rng.randrange(0, 2))]
        return victim(odd(OddList, rng, items)) if rng.random() < 0.3 else victim(items)
    if type(original) is float and r < 0.5:
        return odd(OddFloat, rng, original)
    if type(original) is int and r < 0.5:
        return odd(OddInt, rng, original)
    if type(original) is str and r < 0.5:
        return odd(OddStr, rng, original)
    return ho.value(rng)


def pilebase_parts(rng):
    """Pile parts, shapes and options made with hostile arguments, then serialised."""
    pb = _pb()
    calls = _good_part_calls(pb)
    make, args, kwargs, then = rng.choice(calls)
    args, kwargs = _mutated(rng, args, kwargs)

    def run():
        part = make(*args, **kwargs)
        then(part)
        then(part)

    with _maybe_collector(rng):
        _calls(rng, [run])


def pilebase_models(rng):
    """Pile models built step by step with hostile arguments, then serialised."""
    pb = _pb()
    from zelvan.core import Color
    sequence = pb.ConstructionSequence.CPT_EXCAVATION_INSTALL
    bearing = rng.random() < 0.5
    if bearing:
        options = pb.BearingPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)
        model_args = [sequence, options, 0.0]
    else:
        options = pb.TensionPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)
        model_args = [sequence, options, -1.0, 2.5]
    model_kwargs = {"create_default_materials": rng.random() < 0.3}
    if rng.random() < 0.3:
        model_args, model_kwargs = _mutated(rng, model_args, model_kwargs)
    try:
        model = (pb.BearingPilesModel if bearing else pb.TensionPilesModel)(*model_args, **model_kwargs)
    except Exception as exc:
        _note("construction", exc)
        return
    steps = [
        ("create_material", ["Zand", pb.SoilType.SAND, 18.0, 20.0, 32.5], dict(color=Color(1, 2, 3))),
        ("create_profile", ["CPT 1", [pb.ProfileLayer(0.5, "Undetermined")], 0.0, 0.0, [(0.5, 1.0), (-0.5, 8.0)],
                            -1.0, -10.0, -2.0], {}),
        ("create_pile_type", ["Round", pb.RoundPile(0.4), pb.PileType.BORED_DRILLING, pb.PileSlipLayer.NONE]
         if bearing else ["Pipe", pb.HollowPile(0.3, 0.012), pb.PileType.CLOSED_STEEL,
                          pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD, pb.PileMaterial.STEEL], {}),
        ("create_pile", ["P1", 0.0, 0.0, 0.5], {}),
    ]
    calls = []
    for method, args, kwargs in steps:
        if rng.random() < 0.5:
            args, kwargs = _mutated(rng, args, kwargs)
        calls.append(lambda method=method, args=args, kwargs=kwargs: getattr(model, method)(*args, **kwargs))
    calls += [lambda: model._serialize(), lambda: model.materials, lambda: model.profiles, lambda: model.piles,
              lambda: model.pile_types, lambda: model._generate_input(pb.Metadata(title_1=ho.value(rng)))]
    with _maybe_collector(rng):
        _calls(rng, calls)


REAL = sorted(DATA.glob("*.fod"))
_REAL_TEXT = {}


def _real(path):
    if path not in _REAL_TEXT:
        _REAL_TEXT[path] = path.read_text(encoding="utf-8", errors="surrogateescape")
    return _REAL_TEXT[path]


def _mutated_text(rng, text):
    lines = text.splitlines(keepends=True)
    for _ in range(rng.randrange(1, 12)):
        if not lines:
            break
        i = rng.randrange(len(lines))
        r = rng.random()
        if r < 0.2:
            del lines[i]
        elif r < 0.35:
            lines.insert(i, lines[rng.randrange(len(lines))])
        elif r < 0.5:
            line = lines[i]
            j = rng.randrange(len(line) + 1)
            lines[i] = line[:j] + rng.choice(["[", "]", " ", "\r", "\n", "=", ":", "'", "-", "1e999", "nan", "\x00",
                                              "[END OF DATA ]", "[" * 9, "\udcff"]) + line[j:]
        elif r < 0.6:
            lines[i] = rng.choice(["[TABLE]\n", "[DATA]\n", "[END OF DATA]\n", "[COLUMN INDICATION]\n",
                                   "[END OF TABLE]\n", "[END OF DUMPFILE OUTPUT]\n", "\n", "   3 : Number of data rows\n",
                                   "   PILE GROUP 1\n"])
        elif r < 0.7:
            lines[i] = lines[i][:rng.randrange(len(lines[i]) + 1)]
        elif r < 0.8:
            start = rng.randrange(len(lines))
            lines[start:start] = lines[i:i + rng.randrange(1, 40)] * rng.randrange(1, 4)
        else:
            line = lines[i]
            chars = list(line)
            for _ in range(rng.randrange(1, 4)):
                if chars:
                    chars[rng.randrange(len(chars))] = rng.choice("0123456789.-+eE ;,[]'\t")
            lines[i] = "".join(chars)
    text = "".join(lines)
    if rng.random() < 0.15:
        text = text[:rng.randrange(len(text) + 1)]
    return text


class HostileTextStream(io.StringIO):
    def __init__(self, text, rng):
        super().__init__(text)
        self.rng = rng

    def read(self, size=-1):
        r = self.rng.random()
        if r < 0.1:
            raise Boom("read")
        if r < 0.2:
            return rng_choice_wrong(self.rng)
        if r < 0.25:
            ho.upset_victims(self.rng)
            gc.collect(0)
        return super().read(size)


def rng_choice_wrong(rng):
    return rng.choice([None, b"bytes", 5, odd(OddStr, rng, "[DUMPFILE]"), Hostile(rng)])


def pilebase_parsers(rng):
    """OutputFileParser over mutated real output files and misbehaving text streams; _to_numeric."""
    pb = _pb()
    if not REAL:
        return
    text = _mutated_text(rng, _real(rng.choice(REAL)))
    r = rng.random()
    if r < 0.7:
        source = io.StringIO(text)
    elif r < 0.85:
        source = HostileTextStream(text, rng)
    else:
        source = rng.choice([odd(OddStr, rng, text), text, Hostile(rng)])

    def parse():
        parser = pb.OutputFileParser(source)
        for what in (lambda: parser.calculation_parameters, lambda: parser.results(),
                     lambda: parser.results(False), lambda: parser.raw_results):
            attempt(what)

    def numeric():
        import pandas
        # No container the hostile methods change: numpy's np.array of a list that its items' __len__ changes
        # (at any level) crashes in numpy itself.
        values = [rng.choice(["1", "2.5", "x", "", "'a'", "1e999", rng.choice(ho.SCALARS), Hostile(rng),
                              odd(OddStr, rng, "1.5"), odd(OddFloat, rng, 2.5)]) for _ in range(5)]
        pb._to_numeric(rng.choice([pandas.Series(values, dtype=object), values, rng.choice(values)]))

    with _maybe_collector(rng):
        _calls(rng, [parse, numeric])


# --------------------------------------------------------------------------- #
# big inputs                                                                  #
# --------------------------------------------------------------------------- #

def big_inputs(rng):
    """Inputs of megabytes shaped to make a scan quadratic (big.py): a call past the time bound is a fault."""
    import big
    for where, problem in big.run_case(rng, _note):
        FAULTS.append((where, problem, ""))


def deep_nesting(rng):
    """A native recursion of any module on an input nested up to 30,000 levels deep, in a thread of 128 KiB to
    8 MiB or in the main thread, at the default recursion limit or one raised as far as 10**6, shortcuts on or off
    (support/nesting.py): a value or an exception, never a crash."""
    import sys
    import zelvan._fast_paths as switch
    tests = str(pathlib.Path(__file__).resolve().parent.parent)
    if tests not in sys.path:
        sys.path.insert(0, tests)
    from support import nesting

    sites = nesting.available()
    site = sites[rng.choice(sorted(sites))]
    depth = min(int(10 ** rng.uniform(0, 4.5)), site.deepest or 30_000, 300 if site.quadratic else 30_000)
    fast = site.general_path is False or rng.random() < 0.7
    limit = rng.choice([sys.getrecursionlimit(), rng.randrange(50, 10 ** 6)])
    stack = rng.choice([None, 128, 160, 256, 384, 512, 1024, 8192])
    call = site.build(depth)
    default_limit = sys.getrecursionlimit()
    switch.fast_paths(fast)
    sys.setrecursionlimit(limit)
    try:
        if stack is None:
            nesting.outcome(call)
        else:
            nesting.in_thread(stack * 1024, call)
    finally:
        sys.setrecursionlimit(default_limit)
        switch.fast_paths(True)


def _raising(*args, **kwargs):
    raise Boom("replaced global")


MODULE_FAMILIES = {
    "zelvan.parametrization": ["params_serialize", "params_dotted_keys", "params_constraints", "params_fields"],
    "zelvan.external.taskbridge": ["taskbridge_streamed", "taskbridge_job_content"],
    "zelvan.external.grasshopper": ["grasshopper_trees"],
    "zelvan.external.pilebase": ["pilebase_parts", "pilebase_models", "pilebase_parsers"],
}


def patched_globals(rng):
    """A name the module looks up at run time (a class, a module, a function, an exception class) replaced by
    something else for the length of one case of the module's families."""
    import importlib
    module_name = rng.choice(sorted(MODULE_FAMILIES))
    module = importlib.import_module(module_name)
    names = sorted(name for name in vars(module) if not name.startswith("__"))
    # Most often a class or a module: what the native code looks up to raise, make or call.
    looked_up = [name for name in names if isinstance(vars(module)[name], (type, type(json)))]
    chosen = rng.sample(looked_up if rng.random() < 0.7 else names, min(len(names), rng.randrange(1, 3)))
    saved = {name: vars(module)[name] for name in chosen}
    replacements = [Hostile(rng), None, 5, "text", object(), _raising, type("NotAnError", (), {}), Boom,
                    ValueError("an instance"), __import__("types").SimpleNamespace()]
    try:
        for name in chosen:
            setattr(module, name, rng.choice(replacements))
        for _ in range(3):
            FAMILIES[rng.choice(MODULE_FAMILIES[module_name])](rng)
    finally:
        for name, original in saved.items():
            setattr(module, name, original)


FAMILIES = {f.__name__: f for f in [
    params_serialize, params_dotted_keys, params_attr_group, params_constraints, params_fields,
    params_parametrization, taskbridge_streamed, taskbridge_search, taskbridge_job_content, grasshopper_trees,
    pilebase_parts, pilebase_models, pilebase_parsers, patched_globals, big_inputs, deep_nesting,
]}
