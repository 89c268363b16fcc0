"""Hostile-input run: families of hostile cases against the public entry points of every module.

    python tests/hostile [--family NAME ...] [--seeds 0,1,2] [--cases N] [--seconds S] [--jobs J]
    python tests/hostile --family NAME --seeds S --start CASE --cases 1      # one case again

Each family runs with each seed in a process of its own (the same interpreter and environment, so a sanitizer
build preloaded with LD_PRELOAD stays preloaded), for at most `--cases` cases or `--seconds` seconds, whichever
comes first. The seconds are those of the whole process, its start, imports and exit included: no case starts that
the longest case so far would carry past the bound. Case `c` of seed `s` draws from
`random.Random(f"{family}:{s}:{c}")`, so a case is run again on its own with `--start c --cases 1`. A case may
raise any ordinary exception; the run fails when a process dies (a segfault, a sanitizer report, an assertion of a
debug interpreter) or when a call fails with SystemError, or with an exception left set behind a result, anywhere
in the chain. It prints one line per family and seed (its cases, its time and its longest case), the case a dead
process was running, and exits 1 on any failure. Each fault is printed with the command that runs its case again.

The family `big_inputs` (big.py) holds each call to a time bound as well (`--bound`, or ZELVAN_HOSTILE_BOUND, in
seconds; default 5, scaled up under AddressSanitizer and a debug interpreter): a call past it is a fault, and one
still running at three times the bound (at most the bound and a minute) is stopped and reported as SLOW.
"""

import argparse
import faulthandler
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time
import warnings
from concurrent.futures import ThreadPoolExecutor

HERE = pathlib.Path(__file__).resolve().parent


# What a child keeps for its exit after the last case: the interpreter's teardown with numpy and pandas loaded
# (about 0.3 s under the sanitizers, on a busy machine more).
EXIT_RESERVE = 0.75


def _tidy_storage():
    """Removes the files the cases left in the package's local storage. Left to the process's exit, thousands of
    them (a result file, a value as a file, per case) take its teardown seconds past the bound."""
    import zelvan.core
    folder = getattr(zelvan.core, "_storage_dir", None)
    if folder and os.path.isdir(folder):
        with os.scandir(folder) as entries:
            for entry in entries:
                try:
                    os.unlink(entry.path)
                except OSError:
                    pass


def child(family, seed, start, cases, deadline, progress):
    """Runs the cases until `deadline` (time.monotonic(), a clock the processes of one machine share)."""
    sys.path.insert(0, str(HERE))
    faulthandler.enable()
    warnings.simplefilter("ignore")   # the modules warn of what the cases do wrong on purpose
    import families
    import objects

    # Imported here, not inside a case: a module that cannot be imported must fail the run, not every case.
    import zelvan.external.grasshopper
    import zelvan.external.pilebase
    import zelvan.external.taskbridge
    import zelvan.parametrization  # noqa: F401

    run = families.FAMILIES[family]
    refused = 0
    fd = os.open(progress, os.O_WRONLY | os.O_CREAT | os.O_TRUNC) if progress else None
    done = 0
    longest = 0.0
    for case in range(start, start + cases):
        began = time.monotonic()
        # The first case always runs: a family must reach the modules at least once.
        if done and began + longest + EXIT_RESERVE > deadline:
            break
        if fd is not None:
            os.pwrite(fd, f"{case:<30d}\n".encode(), 0)
        objects.VICTIMS.clear()
        objects.KEPT.clear()
        objects.REENTER.clear()
        before = len(families.FAULTS)
        rng = random.Random(f"{family}:{seed}:{case}")
        # A case that cannot be built is skipped, unless a fault stopped it.
        refused += not families.attempt(lambda: run(rng))
        for where, fault, trace in families.FAULTS[before:]:
            print(f"FAULT {family} seed {seed} case {case} in {where}: {fault}\n"
                  f"    again: {_again(family, seed, case, case + 1)}\n{trace}", file=sys.stderr)
        done += 1
        objects.VICTIMS.clear()
        _tidy_storage()
        longest = max(longest, time.monotonic() - began)
    objects.VICTIMS.clear()
    if fd is not None:
        os.pwrite(fd, f"{f'{start + done - 1} (at exit)':<30s}\n".encode(), 0)
    print(f"cases {done} faults {len(families.FAULTS)} refused {refused} longest {longest:.2f}")
    sys.stdout.flush()
    # A family whose every case fails before it reaches the modules tests nothing: that is a failure too.
    # The interpreter's teardown runs: a heap a case damaged may only show there, and then the process dies.
    return 1 if families.FAULTS or (done and refused == done) else 0


def run_one(family, seed, args):
    with tempfile.NamedTemporaryFile(prefix="hostile-", suffix=".case", delete=False) as handle:
        progress = handle.name
    began = time.monotonic()
    command = [sys.executable, str(HERE), "--child", family, str(seed), str(args.start), str(args.cases),
               repr(began + args.seconds), progress]
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                              timeout=args.seconds * 4 + 120)
        code, out, err = done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired as expired:
        code, out, err = "timeout", expired.stdout or "", expired.stderr or ""
        out, err = (s.decode(errors="replace") if isinstance(s, bytes) else s for s in (out, err))
    try:
        case = pathlib.Path(progress).read_text().strip()
    finally:
        os.unlink(progress)
    elapsed = time.monotonic() - began
    words = out.strip().rsplit("cases ", 1)[-1].split() if "cases " in out else ["?"] * 7
    cases, refused, longest = words[0], words[4], words[6]
    if code == 0:
        return True, (f"ok     {family:24s} seed {seed}: {cases:>4s} cases ({refused} refused early) in "
                      f"{elapsed:4.1f} s, the longest {longest} s")
    if code == 1 and "faults 0 " in out:
        return False, f"EMPTY  {family:24s} seed {seed}: every one of {cases} cases failed before reaching a module"
    if code == 1 and "faults" in out:
        return False, f"FAULT  {family:24s} seed {seed}: {cases} cases\n{_tail(err, 60)}"
    last = case.split()[0] if case else ""
    if "Timeout (" in err and last.lstrip("-").isdigit():
        # faulthandler stopped a call that ran far past the time bound of its case (big.py).
        calls = [line for line in err.splitlines() if line.startswith("big_inputs call: ")]
        call = calls[-1][len("big_inputs call: "):] if calls else "a call"
        return False, (f"SLOW   {family:24s} seed {seed} case {last}: {call} did not end in time; again: "
                       f"{_again(family, seed, int(last), int(last) + 1, args.without)}\n{_tail(err, 40)}")
    rerun = _again(family, seed, 0, int(last) + 1, args.without) if last.lstrip("-").isdigit() else "?"
    return False, (f"CRASH  {family:24s} seed {seed} case {case} (exit {code}) after {elapsed:.0f} s; again: "
                   f"{rerun}\n{_tail(err, 40)}")


def _again(family, seed, start, end, without=None):
    """The command that runs cases `start` to `end` (not included) of a family and seed again."""
    without = without if without is not None else os.environ.get("HOSTILE_WITHOUT", "")
    bound = f"ZELVAN_HOSTILE_BOUND={os.environ['ZELVAN_HOSTILE_BOUND']} " \
        if os.environ.get("ZELVAN_HOSTILE_BOUND") else ""
    return (f"{bound}python tests/hostile --family {family} --seeds {seed} --start {start} --cases {end - start}"
            + (f" --without {without}" if without else ""))


def _tail(text, lines):
    """The end of a child's error output; of a sanitizer report, its head, its summary and the Python stack."""
    all_lines = [line for line in text.rstrip().splitlines() if not line.startswith("big_inputs call: ")]
    picked = []
    for i, line in enumerate(all_lines):
        if "ERROR: AddressSanitizer" in line or "runtime error:" in line or "Assertion" in line:
            picked += all_lines[i:i + 16]
        elif line.startswith("SUMMARY:") or line.startswith("Fatal Python error"):
            picked.append(line)
        elif line.startswith("Current thread") or line.startswith("Thread 0x"):
            picked += all_lines[i:i + 12]
    return "\n".join("    " + line for line in (picked or all_lines[-lines:]))


def main(argv=None):
    if argv is None:
        argv = sys.argv[1:]
    if argv[:1] == ["--child"]:
        family, seed, start, cases, deadline, progress = argv[1:7]
        return child(family, int(seed), int(start), int(cases), float(deadline), progress)
    sys.path.insert(0, str(HERE))
    import families

    parser = argparse.ArgumentParser(prog="python tests/hostile", description=__doc__.split("\n\n")[0])
    parser.add_argument("--family", action="append", choices=sorted(families.FAMILIES),
                        help="a family to run (repeatable; all when none is named)")
    parser.add_argument("--seeds", default="0", help="comma-separated seeds, or a range as 0-3 (default 0)")
    parser.add_argument("--cases", type=int, default=2000, help="cases per family and seed at most (default 2000)")
    parser.add_argument("--seconds", type=float, default=60.0,
                        help="seconds per family and seed at most, the process's start and exit included (default 60)")
    parser.add_argument("--start", type=int, default=0, help="the first case (default 0)")
    parser.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1),
                        help="processes at a time (default 2)")
    parser.add_argument("--without", default=os.environ.get("HOSTILE_WITHOUT", ""),
                        help="behaviours to switch off, comma-separated: a protocol method (format, eq, hash, ...), "
                             "a stream misbehaviour (resize, too_much, keep, ...), mutate, collector")
    parser.add_argument("--bound", type=float, default=None,
                        help="seconds a call of big_inputs may take (default: ZELVAN_HOSTILE_BOUND, else 5; "
                             "times 6 under AddressSanitizer, times 3 under a debug interpreter)")
    parser.add_argument("--list", action="store_true", help="list the families and stop")
    args = parser.parse_args(argv)
    if args.list:
        for name, run in families.FAMILIES.items():
            print(f"{name:24s} {' '.join((run.__doc__ or '').split())}")
        return 0
    os.environ["HOSTILE_WITHOUT"] = args.without
    if args.bound is not None:
        os.environ["ZELVAN_HOSTILE_BOUND"] = str(args.bound)
    seeds = []
    for part in args.seeds.split(","):
        low, _, high = part.partition("-")
        seeds.extend(range(int(low), int(high or low) + 1))
    jobs = [(family, seed) for family in (args.family or list(families.FAMILIES)) for seed in seeds]
    failed = 0
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for ok, line in pool.map(lambda job: run_one(*job, args), jobs):
            print(line, flush=True)
            failed += not ok
    print(f"hostile run: {len(jobs) - failed} of {len(jobs)} family runs passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
