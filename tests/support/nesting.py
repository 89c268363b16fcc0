"""Inputs nested as deep as asked, one per native recursion of the modules, and the run of them that must end in a
value or a RecursionError, never a crash, whatever the thread's stack size and the recursion limit.

Each entry of `SITES` builds, for a depth, the call of one entry point on an input nested that deep, and says what
the call gives when it succeeds. A crash takes the process down, so the runs are made in a child process:

    python -m support.nesting [--fast both|on|off] SITE ...      (from the tests folder)

prints one JSON line per site, setting and depth, with the outcome ("value", "RecursionError", or another
exception's name), after a line that names what is about to run, so that the parent can tell where a child died.

The settings: threads of 128, 256 and 512 KiB at the default recursion limit; the main thread with the limit at
10**6 and depths up to 100,000; and an ordinary stack (a thread of 8 MiB) at the default limit, where the call must
give its value at a depth that the limit allows. Each with the shortcuts on, and off for inputs up to 10,000 deep.
"""

import argparse
import json
import logging
import sys
import threading
import warnings

KIB = 1024

SMALL_THREADS = (128 * KIB, 256 * KIB, 512 * KIB)
SMALL_DEPTHS = (1, 200, 990)
RAISED_LIMIT = 10 ** 6
RAISED_DEPTHS = (1000, 10_000, 100_000)
# 30,000 levels of 400 bytes or more outgrow the main thread's 8 MiB.
HEAVY_DEPTHS = (1000, 10_000, 30_000)
ORDINARY_STACK = 8 * 1024 * KIB


class Site:
    """One native recursion: `build(depth)` gives the call (no argument) of an entry point on an input nested
    `depth` deep; the call gives `expected` when it succeeds (None: anything). `ordinary` is a depth that the
    default recursion limit allows, where an ordinary stack must give the value. No input deeper than `deepest`
    is made, where freeing it would take the interpreter or a library past the stack on its own. `general_path`:
    the site runs with the shortcuts off too. `quadratic`: the call's work grows with the square of the depth, as
    it is meant to, so that a thousand levels take seconds: the raised limit is run with deeper inputs only, which
    end early, and the ordinary depth shows the value. `probe`: the site needs zelvan._kit_probe, which only a
    build for the tests has. `deep_result`: the call gives a result nested as deep as its input, which is handed
    back to the main thread to be freed (the interpreter frees nested containers by a recursion of its own, which
    from 3.13 on only its count of native levels stops), and reported as True. `heavy`: a level takes 400 bytes
    of stack or more, so that inputs of 30,000 levels run the main thread's stack out under the raised limit
    (deeper ones take long to make and show nothing more)."""

    def __init__(self, name, build, expected=None, ordinary=200, deepest=None, general_path=True, quadratic=False,
                 probe=False, deep_result=False, heavy=False):
        self.name, self.build, self.expected, self.ordinary, self.probe = name, build, expected, ordinary, probe
        self.deep_result = deep_result
        self.deepest, self.general_path, self.quadratic = deepest, general_path, quadratic
        self.raised = tuple(depth for depth in (HEAVY_DEPTHS if heavy else RAISED_DEPTHS)
                            if depth > 1000 or not quadratic)


def _zp():
    import zelvan.parametrization as zp
    return zp


def _nested(wrap, leaf, depth):
    value = leaf
    for _ in range(depth):
        value = wrap(value)
    return value


# --------------------------------------------------------------------------- operands


def _operands(wrap, leaf_params=True):
    def build(depth):
        zp = _zp()
        tree = _nested(lambda x: wrap(zp, x), zp.Lookup("a"), depth)
        return lambda: tree._evaluate({"a": leaf_params})
    return build


def _function_lookup(depth):
    zp = _zp()

    def passed_on(value):
        return value

    tree = _nested(lambda x: zp.FunctionLookup(passed_on, x), zp.Lookup("a"), depth)
    return lambda: tree._evaluate({"a": True})


def _visibility(depth):
    zp = _zp()
    tree = _nested(zp.And, zp.Lookup("a"), depth)

    class Editor(zp.Parametrization):
        x = zp.NumberField("X", visible=tree)

    editor = Editor()

    class Logged(logging.Handler):
        def emit(self, record):
            errors.append(record.exc_info[1] if record.exc_info else record.getMessage())

    errors = []
    logger = logging.getLogger("zelvan.parametrization")

    def evaluate():
        # A constraint that fails is one of the problems the evaluation reports (and logs, with the error).
        handler = Logged()
        logger.addHandler(handler)
        try:
            evaluated, problems = editor._generate({"a": True, "x": 1}, entity_id=1, entity_name="e",
                                                   workspace_id=1)
        finally:
            logger.removeHandler(handler)
        if problems and errors and isinstance(errors[-1], RecursionError):
            raise errors[-1]
        return problems or evaluated[0]["visible"]
    return evaluate


# --------------------------------------------------------------------------- parameter sets


def _serialized(wrap, leaf=1.5):
    def build(depth):
        zp = _zp()
        params = {"p": _nested(wrap, leaf, depth)}
        return lambda: zp._serialize_params(params)
    return build


class _Rows(list):
    """A list of another class: walked by the general path."""


def _munch(x):
    import munch
    return munch.Munch(k=x)


def _object_array(x):
    import numpy as np
    array = np.empty(1, dtype=object)
    array[0] = x
    return array


def _added_key(depth):
    zp = _zp()
    keys = tuple(["k"] * depth + ["z"])
    return lambda: zp._add_key_recursive({}, keys, 1)


def _read_key(depth):
    zp = _zp()
    params = _nested(lambda x: {"k": x}, 7, depth)
    key = ".".join(["k"] * depth)
    return lambda: zp._get_key_recursive(params, key)


# --------------------------------------------------------------------------- layout


def _group_nest(name, depth):
    zp = _zp()
    group_class = getattr(zp, name)
    group = group_class("g")
    group.leaf = zp.NumberField("x")
    for _ in range(depth):
        outer = group_class("g")
        outer.inner = group
        group = outer
    return group


def _groups_evaluated(name):
    def build(depth):
        group = _group_nest(name, depth)
        return lambda: group._generate("g", {}, entity_id=1, entity_name="e", workspace_id=1)
    return build


def _groups_defined(name):
    def build(depth):
        group = _group_nest(name, depth)
        return lambda: group._generate_entity_type("g")
    return build


def _arrays_defined(depth):
    zp = _zp()
    array = zp.DynamicArray("a")
    array.x = zp.NumberField("x")
    for _ in range(depth):
        outer = zp.DynamicArray("a")
        outer.inner = array
        array = outer
    return lambda: array._generate_entity_type("a")


def _content(depth):
    leaf = [{"name": "x", "parametrization_path": "x", "type": "number"}]
    return _nested(lambda x: [{"name": "g", "parametrization_path": "g", "type": "section", "content": x}],
                   leaf, depth)


def _field_types_checked(depth):
    editor = _zp().Parametrization()
    content = _content(depth)
    return lambda: editor._validate_field_types(content) is None


def _field_names_checked(depth):
    editor = _zp().Parametrization()
    content = _content(depth)
    return lambda: editor._validate_field_name(content) is None


def _option_lists(depth):
    zp = _zp()
    options = _nested(lambda x: [x], [{"value": "a", "label": "A"}], depth)

    class Column(zp.OptionField):
        def _generate(self, name, params, *args, **kwargs):
            return {"parametrization": {"options": options}, "callback_exceptions": []}

    class Rows(zp.Table):
        _SUPPORTED_FIELDS = (Column,)

    table = Rows("t")
    table.column = Column("c", options=["a"])
    return lambda: table._generate("t", {}, entity_id=1, entity_name="e", workspace_id=1) is not None


def _labels_compared(depth):
    zp = _zp()
    first = _nested(lambda x: zp.OptionListElement(1, x), "a", depth)
    second = _nested(lambda x: zp.OptionListElement(1, x), "a", depth)
    return lambda: first == second


def _constraint_repr(depth):
    zp = _zp()
    constraint = _nested(lambda x: zp.DynamicArrayConstraint(x, zp.Lookup("a")), "rows", depth)
    return lambda: len(repr(constraint)) > 0


# --------------------------------------------------------------------------- kit and pilebase


def _descend(depth):
    import zelvan._kit_probe as probe
    obj = probe.build_class("Deep", (), chain=False, descend=True)()
    return lambda: obj.descend(depth)


def _class_tuples(depth):
    import zelvan._kit_probe as probe
    classes = _nested(lambda x: (int, x), (str,), depth)
    return lambda: probe.isinstance_(1.5, classes)


def _model_text(depth):
    import zelvan.external.pilebase as pb

    class Uploaded(Exception):
        pass

    class API:
        def _upload_temporary_file(self, upload):
            raise Uploaded(len(upload.getvalue()))

    nested = _nested(lambda x: [x], 1.5, depth)   # made (and freed) here, not in a small thread

    class Model(pb.BearingPilesModel):
        def _validate(self):
            pass

        def _generate_input(self, metadata):
            return {"nested": nested}

    options = pb.BearingPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, rigid=True)
    model = Model(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, options, excavation_level=0.0)

    def write():
        saved = pb.API
        pb.API = API
        try:
            model.generate_input_file()
        except Uploaded as uploaded:
            return uploaded.args[0] > 0
        finally:
            pb.API = saved
    return write


def _not_equal(zp, x):
    return zp.IsNotEqual(x, False)


SITES = {site.name: site for site in [
    Site("And", _operands(lambda zp, x: zp.And(x)), True, heavy=True),
    Site("Or", _operands(lambda zp, x: zp.Or(x)), True, heavy=True),
    Site("Not", _operands(lambda zp, x: zp.Not(x)), None, heavy=True),
    Site("IsEqual", _operands(lambda zp, x: zp.IsEqual(x, True)), None, heavy=True),
    Site("IsNotEqual", _operands(_not_equal), None, ordinary=100, heavy=True),
    Site("FunctionLookup", _function_lookup, True, heavy=True),
    Site("visibility", _visibility, True, heavy=True),
    Site("serialize dicts", _serialized(lambda x: {"k": x}), True, deep_result=True, heavy=True),
    Site("serialize lists", _serialized(lambda x: [x]), True, deep_result=True),
    Site("serialize tuples", _serialized(lambda x: (x,)), True, deep_result=True),
    Site("serialize list subclass", _serialized(lambda x: _Rows([x])), True, deep_result=True, heavy=True),
    Site("serialize Munch", _serialized(_munch), True, ordinary=100, deep_result=True, heavy=True),
    # numpy frees an array of arrays by a recursion of its own, which a few thousand levels take past 8 MiB.
    Site("serialize object arrays", _serialized(_object_array), True, ordinary=100, deepest=2000, deep_result=True),
    # Without the shortcuts each level slices the rest of the key, as the plain recursion does: quadratic.
    Site("add key", _added_key, True, general_path=False, deep_result=True),
    Site("read key", _read_key, 7),
    # A group's evaluation makes its whole definition again at each level.
    Site("Section _generate", _groups_evaluated("Section"), True, ordinary=100, quadratic=True, deep_result=True,
         heavy=True),
    Site("Tab _generate", _groups_evaluated("Tab"), True, ordinary=100, quadratic=True, deep_result=True, heavy=True),
    Site("Page _generate_entity_type", _groups_defined("Page"), True, ordinary=100, deep_result=True, heavy=True),
    Site("Step _generate", _groups_evaluated("Step"), True, ordinary=50, quadratic=True, deep_result=True,
         heavy=True),
    Site("Step _generate_entity_type", _groups_defined("Step"), True, ordinary=50, deep_result=True, heavy=True),
    Site("DynamicArray _generate_entity_type", _arrays_defined, True, ordinary=100, deep_result=True, heavy=True),
    Site("field types", _field_types_checked, True, ordinary=100, heavy=True),
    Site("field names", _field_names_checked, True, ordinary=100, heavy=True),
    Site("table option lists", _option_lists, True),
    Site("option labels", _labels_compared, True, heavy=True),
    Site("constraint repr", _constraint_repr, True, ordinary=100, heavy=True),
    Site("kit descend", _descend, None, probe=True, heavy=True),
    # Without the shortcuts it is the interpreter's own isinstance, whose recursion over nested tuples only its
    # count stops.
    Site("kit class tuples", _class_tuples, False, probe=True, general_path=False),
    Site("model text", _model_text, True, ordinary=150),
]}


def available():
    """The sites that this build can run."""
    import importlib.util
    probe = importlib.util.find_spec("zelvan._kit_probe") is not None
    return {name: site for name, site in SITES.items() if probe or not site.probe}


# --------------------------------------------------------------------------- the run


def outcome(call):
    """What the call gave: ("value", its value) or the exception's class name and text."""
    try:
        return "value", call()
    except RecursionError as error:
        return "RecursionError", str(error)
    except Exception as error:   # reported, for the parent to judge
        return type(error).__name__, str(error)[:200]


def in_thread(stack_size, call):
    """outcome(call) in a new thread with `stack_size` bytes of stack. The value comes back to the calling thread,
    which frees it."""
    result = []
    previous = threading.stack_size(stack_size)
    try:
        thread = threading.Thread(target=lambda: result.append(outcome(call)))
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    return result[0]


def report(**fields):
    print(json.dumps(fields, default=repr), flush=True)


def run_site(site, fasts):
    """Every run of `site`, with the shortcuts on and off as `fasts` says; the input of a depth is made once."""
    import zelvan._fast_paths as switch
    default_limit = sys.getrecursionlimit()
    runs = [("thread", size, default_limit, depth) for size in SMALL_THREADS for depth in SMALL_DEPTHS]
    runs += [("main", None, RAISED_LIMIT, depth) for depth in site.raised]
    runs += [("ordinary", ORDINARY_STACK, default_limit, site.ordinary)]
    for depth in sorted({run[-1] for run in runs if site.deepest is None or run[-1] <= site.deepest}):
        call = site.build(depth)
        # The general path (the shortcuts off) has its own levels: the deepest inputs show nothing more of it.
        for fast in (fast for fast in fasts if fast or depth <= 10_000):
            for where, size, limit, _ in (run for run in runs if run[-1] == depth):
                report(started=site.name, where=where, stack=size, limit=limit, depth=depth, fast=fast)
                switch.fast_paths(fast)
                sys.setrecursionlimit(limit)
                try:
                    kind, value = outcome(call) if size is None else in_thread(size, call)
                finally:
                    sys.setrecursionlimit(default_limit)
                    switch.fast_paths(True)
                if kind == "value" and site.deep_result:
                    value = value is not None
                report(site=site.name, where=where, stack=size, limit=limit, depth=depth, fast=fast, outcome=kind,
                       value=value if kind == "value" else None, text=None if kind == "value" else value)
        del call


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("sites", nargs="+", choices=sorted(SITES), metavar="SITE")
    parser.add_argument("--fast", choices=["both", "on", "off"], default="both")
    args = parser.parse_args(argv)
    warnings.simplefilter("ignore")   # the inputs are odd on purpose: a label that is no text, say
    for name in args.sites:
        site = SITES[name]
        fasts = {"both": (True, False), "on": (True,), "off": (False,)}[args.fast]
        run_site(site, [fast for fast in fasts if fast or site.general_path])


if __name__ == "__main__":
    main()
