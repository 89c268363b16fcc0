"""How every benchmark times: the variants of a workload in interleaved rounds on one CPU, best and median.

    import timing

    timing.pin()                                   # the rest of the process on one CPU, where the platform allows
    times = timing.interleaved({"native": f, "python": g}, number=1000, rounds=7)
    times["native"].min, times["native"].median    # seconds per call

Interleaving is the point: each round times every variant once, in turn, so that a busy moment of a shared machine
falls on all of them alike rather than on the one timed then. The best round is the figure to compare (what the code
costs when nothing else intrudes); the median shows how much the rounds spread.

`measured()` is for the benchmarks that run one large call in a fresh interpreter: its time and the high-water mark
of the resident set above where it started.
"""

import contextlib
import gc
import itertools
import os
import resource
import statistics
import time
from typing import NamedTuple


def pin(count=1):
    """Runs the rest of the process (and the processes it starts) on the last `count` of the CPUs it may use, so that
    every variant sees the same cores and caches. The CPUs kept, or None where the platform does not let a process
    choose them."""
    if not hasattr(os, "sched_setaffinity"):
        return None
    cpus = set(sorted(os.sched_getaffinity(0))[-count:])
    os.sched_setaffinity(0, cpus)
    return cpus


class Timing(NamedTuple):
    """Seconds per call: of the best round and of the middle one."""
    min: float
    median: float


def _timed(call, number, clock, collector, free_untimed):
    """Seconds per call of `number` calls in a row. Each result is dropped when the next one arrives and the last one
    before the clock stops, as under `timeit`; with `free_untimed` the last one is dropped after it stops."""
    was = gc.isenabled()
    (gc.enable if collector else gc.disable)()
    try:
        result = None
        start = clock()
        for _ in itertools.repeat(None, number):
            result = call()
        if not free_untimed:
            result = None
        elapsed = clock() - start
    finally:
        (gc.enable if was else gc.disable)()
    del result
    return elapsed / number


def interleaved(variants, *, number=1, rounds=7, warm=False, collector=True, clock=time.perf_counter, long=None,
                setup=None, free_untimed=False):
    """Times every callable of `variants` (a dict: name -> callable) in `rounds` rounds: in each round every variant
    in turn makes `number` calls in a row, after one untimed call when `warm` (which brings back into the caches what
    the other variants pushed out). `setup` (a dict: name -> callable) runs untimed before each timing of a variant
    (to switch something on or off for it). With `collector` false the cyclic collector is off while a variant is
    timed (as `timeit` has it). With `long` (seconds), a variant whose first round took at least that long is timed in
    two rounds only. With `free_untimed`, freeing the last result of a timing is not part of it. Returns
    {name: Timing}, in the order of `variants`."""
    times = {name: [] for name in variants}
    for round_ in range(rounds):
        for name, call in variants.items():
            taken = times[name]
            if long is not None and round_ >= 2 and taken[0] * number >= long:
                continue
            if setup and name in setup:
                setup[name]()
            if warm:
                call()
            taken.append(_timed(call, number, clock, collector, free_untimed))
    return {name: Timing(min(taken), statistics.median(taken)) for name, taken in times.items()}


def best(call, **options):
    """The best time per call of `call` alone (options as for `interleaved`)."""
    return interleaved({"call": call}, **options)["call"].min


def resident(field="VmRSS"):
    """A memory figure of this process from /proc/self/status, in bytes (VmRSS: now; VmHWM: the high-water mark);
    where there is no /proc, the high-water mark the kernel reports for the process's whole life."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


class Measurement:
    """What `measured()` found: `seconds` and `peak` (bytes above the resident set at the start)."""

    def __init__(self):
        self.seconds = self.peak = None
        self._start = None

    def elapsed(self):
        """Seconds since the measurement started (a time within it)."""
        return time.perf_counter() - self._start


@contextlib.contextmanager
def measured():
    """Times the block once and records the high-water mark of the resident set during it, above where it started
    (after a collection, so that garbage of earlier work is not in the baseline)."""
    measurement = Measurement()
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as refs:   # the high-water mark starts again here
            refs.write("5")
    except OSError:
        pass
    baseline = resident()
    measurement._start = time.perf_counter()
    try:
        yield measurement
    finally:
        measurement.seconds = measurement.elapsed()
        measurement.peak = resident("VmHWM") - baseline
