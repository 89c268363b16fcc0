"""The C stack that one level of each native recursion takes, and so how deep an input can nest in a given stack.

Run by hand in an environment where the package is installed with the test probe (as for the tests):

    python bench/bench_stack.py

Each recursion runs on an input nested at two depths, with a callback at the bottom that reads where the stack
stands (zelvan._kit_probe.stack_pointer); the difference over the difference in depth is the stack of one level,
shown with the shortcuts on and off. Beside it: the deepest input that goes through in a thread of 256 KiB at the
default recursion limit and with the limit at 10**6 (found by halving, the stack guard's RecursionError ending
the deeper ones), and the ratio of the level to one level of CPython's own JSON encoder (`json.dumps`), the floor
of a native recursion over nested data: a recursion that needs no more per level than the encoder is as deep as
the interpreter goes itself.
"""

import json
import warnings
import sys
import threading

import munch
import numpy as np
import zelvan._fast_paths as switch
import zelvan._kit_probe as probe
import zelvan.parametrization as zp

warnings.simplefilter("ignore")   # labels that are no text, on purpose
KIB = 1024
NEAR, FAR = 100, 300


class Bottom:
    """Reads where the stack stands when the recursion reaches its bottom (the deepest reading of one run)."""

    def __init__(self):
        self.lowest = None

    def hit(self):
        here = probe.stack_pointer()
        self.lowest = here if self.lowest is None else min(self.lowest, here)


BOTTOM = Bottom()


def nested(wrap, leaf, depth):
    value = leaf
    for _ in range(depth):
        value = wrap(value)
    return value


class LeafOperand(zp.BoolOperator):
    def _evaluate(self, params):
        BOTTOM.hit()
        return True


class LeafDict(dict):
    """A dict of another class: reading its entries reads the stack."""

    def items(self):
        BOTTOM.hit()
        return dict.items(self)

    def get(self, key, default=None):
        BOTTOM.hit()
        return dict.get(self, key, default)

    def __getitem__(self, key):
        BOTTOM.hit()
        return dict.__getitem__(self, key)


class LeafField:
    def _generate(self, name, params, *, entity_id, entity_name, workspace_id, dynamic_array_name=None):
        BOTTOM.hit()
        return {"parametrization": {}, "callback_exceptions": []}

    def _generate_entity_type(self, name, view_methods=None, settings=None):
        BOTTOM.hit()
        return {}


class LeafKey(str):
    def __hash__(self):
        BOTTOM.hit()
        return str.__hash__(self)


class LeafLabel:
    __hash__ = None

    def __eq__(self, other):
        BOTTOM.hit()
        return True


class LeafName:
    def __format__(self, spec):
        BOTTOM.hit()
        return "rows"


class LeafOption(dict):
    def __getitem__(self, key):
        BOTTOM.hit()
        return dict.__getitem__(self, key)


def operators(wrap):
    def build(depth):
        tree = nested(wrap, LeafOperand(), depth)
        return lambda: tree._evaluate({})
    return build


def passed_on(value):
    return value


def serialized(wrap):
    def build(depth):
        params = {"p": nested(wrap, LeafDict(a=1), depth)}
        return lambda: zp._serialize_params(params)
    return build


def object_array(x):
    array = np.empty(1, dtype=object)
    array[0] = x
    return array


class Rows(list):
    pass


def groups(name, evaluated):
    def build(depth):
        group_class = getattr(zp, name)
        group = group_class("g")
        group.leaf = LeafField()
        for _ in range(depth):
            outer = group_class("g")
            outer.inner = group
            group = outer
        if evaluated:
            return lambda: group._generate("g", {}, entity_id=1, entity_name="e", workspace_id=1)
        return lambda: group._generate_entity_type("g")
    return build


def arrays(depth):
    array = zp.DynamicArray("a")
    array.leaf = LeafField()
    for _ in range(depth):
        outer = zp.DynamicArray("a")
        outer.inner = array
        array = outer
    return lambda: array._generate_entity_type("a")


def content(check):
    def build(depth):
        leaf = [LeafDict(name="x", parametrization_path="x", type="number")]
        items = nested(lambda x: [{"name": "g", "parametrization_path": "g", "type": "section", "content": x}],
                       leaf, depth)
        editor = zp.Parametrization()
        return lambda: getattr(editor, check)(items)
    return build


def option_lists(depth):
    options = nested(lambda x: [x], [LeafOption(value="a", label="A")], depth)

    class Column(zp.OptionField):
        def _generate(self, name, params, *args, **kwargs):
            return {"parametrization": {"options": options}, "callback_exceptions": []}

    class Table(zp.Table):
        _SUPPORTED_FIELDS = (Column,)

    table = Table("t")
    table.column = Column("c", options=["a"])
    return lambda: table._generate("t", {}, entity_id=1, entity_name="e", workspace_id=1)


def labels(depth):
    first = nested(lambda x: zp.OptionListElement(1, x), LeafLabel(), depth)
    second = nested(lambda x: zp.OptionListElement(1, x), LeafLabel(), depth)
    return lambda: first == second


def constraint_repr(depth):
    constraint = nested(lambda x: zp.DynamicArrayConstraint(x, zp.Lookup("a")), LeafName(), depth)
    return lambda: repr(constraint)


def tuple_keys(depth):
    keys = tuple(["k"] * depth + [LeafKey("z")])
    return lambda: zp._add_key_recursive({}, keys, 1)


def kit_calls(depth):
    return lambda: probe.nest(depth, BOTTOM.hit)


def json_encoder(depth):
    data = nested(lambda x: [x], object(), depth)
    return lambda: json.dumps(data, default=lambda o: BOTTOM.hit())


SITES = [
    ("And(And(...))._evaluate", operators(zp.And)),
    ("Not(Not(...))._evaluate", operators(zp.Not)),
    ("IsEqual(IsEqual(...), True)._evaluate", operators(lambda x: zp.IsEqual(x, True))),
    ("IsNotEqual(IsNotEqual(...), False)._evaluate", operators(lambda x: zp.IsNotEqual(x, False))),
    ("FunctionLookup(f, FunctionLookup(...))._evaluate", operators(lambda x: zp.FunctionLookup(passed_on, x))),
    ("_serialize_params, dicts", serialized(lambda x: {"k": x})),
    ("_serialize_params, lists", serialized(lambda x: [x])),
    ("_serialize_params, list subclass", serialized(lambda x: Rows([x]))),
    ("_serialize_params, Munch", serialized(lambda x: munch.Munch(k=x))),
    ("_serialize_params, object arrays", serialized(object_array)),
    ("Section._generate_entity_type", groups("Section", False)),
    ("Tab._generate_entity_type", groups("Tab", False)),
    ("Step._generate_entity_type", groups("Step", False)),
    ("Tab._generate", groups("Tab", True)),
    ("Step._generate", groups("Step", True)),
    ("DynamicArray._generate_entity_type", arrays),
    ("_validate_field_types, content", content("_validate_field_types")),
    ("_validate_field_name, content", content("_validate_field_name")),
    ("Table options, nested lists", option_lists),
    ("OptionListElement ==, nested labels", labels),
    ("repr(DynamicArrayConstraint), nested names", constraint_repr),
    ("_add_key_recursive, tuple keys", tuple_keys),
    ("kit: a native function calling itself", kit_calls),
]


def per_level(build):
    """Bytes of stack per level, from the bottom's reading at two depths."""
    readings = []
    for depth in (NEAR, FAR):
        call = build(depth)
        BOTTOM.lowest = None
        call()
        readings.append(BOTTOM.lowest)
    return (readings[0] - readings[1]) / (FAR - NEAR)


def deepest_in_thread(build, stack_size, limit):
    """The deepest input that goes through in a new thread of `stack_size` bytes at recursion limit `limit`."""
    def fits(depth):
        call = build(depth)
        outcome = []

        def run():
            try:
                call()
                outcome.append(True)
            except RecursionError:
                outcome.append(False)

        previous_limit = sys.getrecursionlimit()
        previous_size = threading.stack_size(stack_size)
        sys.setrecursionlimit(limit)
        try:
            thread = threading.Thread(target=run)
            thread.start()
            thread.join()
        finally:
            threading.stack_size(previous_size)
            sys.setrecursionlimit(previous_limit)
        return outcome[0]

    low, high = 0, 16
    while fits(high):
        low, high = high, 2 * high
        if high > 1 << 16:
            return f">{low}"
    while high - low > 1:
        middle = (low + high) // 2
        low, high = (middle, high) if fits(middle) else (low, middle)
    return low


def main():
    sys.setrecursionlimit(10 ** 6)
    floor = per_level(json_encoder)
    print(f"CPython {sys.version.split()[0]}; json.dumps of nested lists: {floor:.0f} B per level (the floor)\n")
    print(f"{'recursion':48} {'B/level':>8} {'off':>6} {'floor x':>8} {'in 256 KiB':>11} {'at 10**6':>9}")
    for name, build in SITES:
        switch.fast_paths(False)
        off = per_level(build)
        switch.fast_paths(True)
        on = per_level(build)
        default = deepest_in_thread(build, 256 * KIB, 1000)
        raised = deepest_in_thread(build, 256 * KIB, 10 ** 6)
        print(f"{name:48} {on:8.0f} {off:6.0f} {on / floor:8.1f} {default!s:>11} {raised!s:>9}", flush=True)


if __name__ == "__main__":
    main()
