"""Conversion of Grasshopper input parameters into data trees, against the same conversion written in Python
(plain/grasshopper.py) and against `json.dumps` of the resulting trees (what the job upload does with them next).

Run by hand in an environment where the package is installed:

    python bench/bench_grasshopper.py

Each line prints the best CPU time of the native conversion and of the plain-Python one, with the collector on
(as an app runs) and off, their ratios native / Python (below 1 means the native form is faster), and the time
of `json.dumps` of the trees' data. Only the conversion is timed: its result is freed outside the timing.
"""

import json
import time

import timing
import zelvan.external.grasshopper as gh
from plain.grasshopper import py_convert


CPU = time.process_time


def main():
    timing.pin()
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
            times = timing.interleaved({"native": lambda: gh._convert_dict_to_gh_trees(d),
                                        "python": lambda: py_convert(d)}, rounds=5, collector=collector, clock=CPU,
                                       free_untimed=True)
            ratios.append((times["native"].min, times["python"].min))
        trees = [t.data for t in gh._convert_dict_to_gh_trees(d)]
        dumps = timing.best(lambda: json.dumps(trees), rounds=3, clock=CPU, free_untimed=True)
        (native, python), (native_off, python_off) = ratios
        print(f"{label:36} {native * 1e3:6.0f}ms {python * 1e3:6.0f}ms {native / python:6.2f} "
              f"{native_off / python_off:21.2f} {dumps * 1e3:9.0f}ms")


if __name__ == "__main__":
    main()
