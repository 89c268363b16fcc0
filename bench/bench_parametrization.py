"""The evaluation hot paths of ``zelvan.parametrization`` against plain Python and against ``json.loads``.

Run by hand in an environment where the package is installed:

    python bench/bench_parametrization.py [--quick]

Each workload runs three ways, interleaved in one run:

- native: the module's own classes and functions;
- python: the same hot path written in plain Python (plain/parametrization.py), as an app author would write it,
  class by class (its results are checked to equal the native ones, key order and types included, before anything is timed);
- floor: ``json.loads`` of the native result serialised with ``json.dumps``, the cost of just building
  objects of that shape.

The process runs on one CPU, and the three take turns over several rounds (each timing preceded by one untimed
call). It prints the best time of each and the ratios native / python and native / floor (below 1: the native form is
faster), with the goal of each workload and whether it holds.
"""

import gc
import json
import sys
import warnings

import numpy as np

import plain.parametrization as plain_zp
import timing
import zelvan.parametrization as zp


# ---------------------------------------------------------------------------
# Workloads: each builds the same objects from the native module and from the Python classes above


ENTITY = dict(entity_id=1, entity_name="beam", workspace_id=7)


def workload_array(m, rows=1000):
    """(a) a dynamic array of 1,000 rows and three row fields."""
    array = m.DynamicArray("Layers", min=1)
    array.depth = m.NumberField("Depth", min=m.RowLookup("width"))
    array.note = m.TextField("Note", visible=m.DynamicArrayConstraint(
        "layers", m.And(m.IsNotEqual(m.Lookup("$row.depth"), 2.0), m.Lookup("settings.show_notes"))))
    array.count = m.IntegerField("Count")
    params = {
        "settings": {"show_notes": True},
        "layers": [{"depth": float(i % 4), "width": 0.25 * (i % 3), "note": f"row {i}", "count": i}
                   for i in range(rows)],
    }
    return lambda: array._generate("layers", params, **ENTITY)


def workload_fields(m, count=300):
    """(b) 300 fields evaluated one by one, with Lookup / And / IsEqual visibility and Lookup bounds."""
    fields = []
    for i in range(count):
        kind = i % 3
        if kind == 0:
            field = m.NumberField(f"N{i}", min=m.Lookup("limits.low"), max=m.Lookup("limits.high"),
                                  visible=m.IsEqual(m.Lookup("geometry.width"), 2.5))
        elif kind == 1:
            field = m.TextField(f"T{i}", visible=m.And(m.Lookup("flags.advanced"),
                                                       m.IsEqual(m.Lookup("mode"), "expert")))
        else:
            field = m.IntegerField(f"I{i}", min=0, max=m.Lookup("limits.count"),
                                   visible=m.Lookup("flags.advanced"))
        fields.append((f"section.f{i}", field))
    params = {"limits": {"low": 0.5, "high": 10.0, "count": 12}, "geometry": {"width": 2.5},
              "flags": {"advanced": True}, "mode": "expert"}

    def run():
        return [field._generate(name, params, **ENTITY) for name, field in fields]

    return run


def serialize_input(rows=10_000):
    """(c) a parameter set of 10,000 rows holding every kind of plain value."""
    nan = float("nan")
    table = []
    for i in range(rows):
        table.append({
            "length": 1.5 + i, "gap": nan if i % 50 == 0 else 0.25, "count": i, "scale": np.float64(i / 7),
            "index": np.int64(i), "profile": np.array([1.0, 2.0, nan]) if i % 100 == 0 else None,
            "name": f"beam {i}", "enabled": i % 2 == 0, "tags": ["a", "b"] if i % 10 == 0 else [],
        })
    return {"project": {"name": "Bridge", "span": 42.0}, "rows": table}


def serialize_numpy_input(rows=10_000):
    """(d) a parameter set of 10,000 rows, each holding a numpy float64, a numpy int64 and a numpy array."""
    nan = float("nan")
    table = [{"scale": np.float64(i / 7), "index": np.int64(i), "profile": np.array([0.5 * i, 1.0, nan]),
              "name": f"pile {i}"} for i in range(rows)]
    return {"project": {"name": "Quay", "depth": 12.5}, "rows": table}


def workload_serialize(m, params):
    return lambda: m._serialize_params(params)


def workload_dotted(m, params, keys, repeat=1000):
    get = m._get_key_recursive

    def run():
        out = None
        for _ in range(repeat):
            for key in keys:
                out = get(params, key)
        return out

    return run


def workload_attr_group(m, repeat=1000):
    group = m._AttrGroup()
    group.alpha = 1
    group.beta = 2
    group.gamma = 3

    def run():
        total = 0
        for _ in range(repeat):
            total += group.alpha + group.gamma
            group.beta = total
            if hasattr(group, "missing"):
                total += 1
            if hasattr(group, "beta"):
                total += 1
        return total

    return run


# ---------------------------------------------------------------------------
# Timing


def same(a, b):
    """Equal with key order and exact types, NaN equal to NaN."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and a != a:
        return b != b
    return a == b


def floor_of(result):
    text = json.dumps(result)
    return lambda: json.loads(text)


def rss_kib():
    return timing.resident() // 1024


def memory_check(count=100_000):
    """Memory after `count` repeated evaluations of each kind, against memory after a warm-up."""
    array = workload_array(zp, rows=4)
    fields = workload_fields(zp, count=3)
    small = serialize_input(rows=2)
    serialize = workload_serialize(zp, small)
    dotted = workload_dotted(zp, {"a": {"b": 1}, "c.d": 2}, ["a.b", "c.d", "a"], repeat=1)
    group = workload_attr_group(zp, repeat=1)
    tree = zp.Or(zp.IsEqual(zp.Lookup("x"), 1.5), zp.Not(zp.Lookup("flag")))
    params = {"x": 1.5, "flag": False}

    def one():
        array()
        fields()
        serialize()
        dotted()
        group()
        tree._evaluate(params)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            zp.Field._handle_visible_constraint(zp.Lookup("missing"), params, **ENTITY)

    for _ in range(count // 10):
        one()
    gc.collect()
    before = rss_kib()
    for _ in range(count):
        one()
    gc.collect()
    growth = rss_kib() - before
    met = growth < 1024
    print(f"memory: {count:,} evaluations of each kind grew the resident set by {growth} KiB "
          f"(goal: no growth, under 1 MiB of noise): {'met' if met else 'NOT met'}")
    return met


def main(quick=False):
    timing.pin()
    repeat = 3 if quick else 15
    deep = {"tab": {"section": {"width": 1.5, "depth": 2.0}}, "flat": 3, "a.b": 4}
    serialized = serialize_input()
    serialized_numpy = serialize_numpy_input()
    workloads = [
        # name, native run, python run, number of calls per timing, goal on the floor, goal on python
        ("(a) DynamicArray._generate, 1,000 rows x 3 fields", workload_array(zp), workload_array(plain_zp),
         5, 2.5, None),
        ("(b) 300 fields' _generate", workload_fields(zp), workload_fields(plain_zp), 10, 1.0, None),
        ("(c) _serialize_params, 10,000 rows", workload_serialize(zp, serialized),
         workload_serialize(plain_zp, serialized), 5, 0.5, None),
        ("(d) _serialize_params, 10,000 numpy rows", workload_serialize(zp, serialized_numpy),
         workload_serialize(plain_zp, serialized_numpy), 5, 0.5, None),
        ("dotted-key walk x4 (3-level, 1-level, literal, 2-level)",
         workload_dotted(zp, deep, ["tab.section.width", "flat", "a.b", "tab.section"]),
         workload_dotted(plain_zp, deep, ["tab.section.width", "flat", "a.b", "tab.section"]),
         50, None, 0.5),
        ("_AttrGroup get x2, set, hasattr x2", workload_attr_group(zp), workload_attr_group(plain_zp),
         50, None, 0.7),
    ]
    print(f"{'workload':58} {'native':>10} {'python':>10} {'floor':>10} {'n/py':>6} {'n/floor':>7}  goal")
    all_met = True
    for name, native, python, number, floor_goal, python_goal in workloads:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            native_result, python_result = native(), python()
        if not same(native_result, python_result):
            raise SystemExit(f"{name}: the Python version gives another result than the native one")
        floor = floor_of(native_result)
        del native_result, python_result   # not walked by the collections during the timings
        times = timing.interleaved({"native": native, "python": python, "floor": floor}, number=number,
                                   rounds=repeat, warm=True)
        t_native, t_python, t_floor = (times[side].min for side in ("native", "python", "floor"))
        vs_python, vs_floor = t_native / t_python, t_native / t_floor
        if floor_goal is not None:
            met = vs_floor <= floor_goal
            goal = f"<= {floor_goal}x floor: {'met' if met else 'NOT met'}"
        else:
            met = vs_python <= python_goal
            goal = f"<= {python_goal}x python: {'met' if met else 'NOT met'}"
        all_met &= met
        print(f"{name:58} {t_native * 1e3:8.3f}ms {t_python * 1e3:8.3f}ms {t_floor * 1e3:8.3f}ms "
              f"{vs_python:6.2f} {vs_floor:7.2f}  {goal}")
    all_met &= memory_check(10_000 if quick else 100_000)
    print("all goals met" if all_met else "some goals not met")


if __name__ == "__main__":
    main(quick="--quick" in sys.argv)
