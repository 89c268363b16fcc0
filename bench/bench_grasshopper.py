"""Conversion of Grasshopper input parameters into data trees, against the same conversion written in Python
and against `json.dumps` of the resulting trees (what the job upload does with them next).

Run by hand in an environment where the package is installed:

    python bench/bench_grasshopper.py

Each line prints the best CPU time of the native conversion and of the plain-Python one, with the collector on
(as an app runs) and off, their ratios native / Python (below 1 means the native form is faster), and the time
of `json.dumps` of the trees' data. Only the conversion is timed: its result is freed outside the timing.
"""

import gc
import json
import re
import time

import zelvan.external.grasshopper as gh


class PyDataTree:
    def __init__(self, name):
        self.data = {"ParamName": name, "InnerTree": {}}

    def append(self, path, items):
        key = ""
        for element in path:
            key = str(element) if key == "" else key + ";" + str(element)
        self.data["InnerTree"][key] = [{"data": item} for item in items]


def py_index_of_branch(branch_input):
    return [int(i) for i in re.findall(r"\d+", branch_input)]


def py_convert(d):
    trees = []
    for key, value in d.items():
        tree = PyDataTree(key)
        if isinstance(value, dict):
            for branch, values in value.items():
                path = py_index_of_branch(branch)
                if values and isinstance(values[0], dict):
                    items = [v["data"] for v in values]
                else:
                    items = [str(v) for v in values]
                tree.append(path, items)
        elif isinstance(value, bool):
            tree.append([{0}], [value])
        elif isinstance(value, list):
            tree.append([{0}], value)
        else:
            tree.append([{0}], [str(value)])
        trees.append(tree)
    return trees


def best_s(func, collector, repeat=5):
    """The best CPU time of `func()`, with the cyclic collector on or off while it runs."""
    times = []
    for _ in range(repeat):
        (gc.enable if collector else gc.disable)()
        start = time.process_time()
        result = func()
        times.append(time.process_time() - start)
        gc.enable()
        del result
    return min(times)


def main():
    cases = [
        ("10^6 list items, one parameter", {"points": [float(i) for i in range(1_000_000)]}),
        ("10,000 branches of 100 numbers", {"tree": {f"{{0;{i}}}": list(range(100)) for i in range(10_000)}}),
        ("10,000 branches of 100 item dicts",
         {"tree": {f"{{0;{i}}}": [{"data": j} for j in range(100)] for i in range(10_000)}}),
        ("100,000 branches of 3 numbers", {"tree": {f"{{0;{i}}}": [i, 1.5, 2] for i in range(100_000)}}),
        ("100,000 scalar parameters", {f"p{i}": i for i in range(100_000)}),
    ]
    print(f"{'case':36} {'native':>8} {'python':>8} {'ratio':>6} {'ratio, collector off':>21} {'json.dumps':>11}")
    for label, d in cases:
        assert [t.data for t in gh._convert_dict_to_gh_trees(d)] == [t.data for t in py_convert(d)]
        ratios = []
        for collector in (True, False):
            native = best_s(lambda: gh._convert_dict_to_gh_trees(d), collector)
            python = best_s(lambda: py_convert(d), collector)
            ratios.append((native, python))
        trees = [t.data for t in gh._convert_dict_to_gh_trees(d)]
        dumps = best_s(lambda: json.dumps(trees), True, repeat=3)
        (native, python), (native_off, python_off) = ratios
        print(f"{label:36} {native * 1e3:6.0f}ms {python * 1e3:6.0f}ms {native / python:6.2f} "
              f"{native_off / python_off:21.2f} {dumps * 1e3:9.0f}ms")


if __name__ == "__main__":
    main()
