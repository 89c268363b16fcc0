"""Every native recursion of the modules, on inputs nested as deep as a user may nest them: in threads of 128, 256
and 512 KiB at the default recursion limit, and in the main thread with the limit at 10**6 and 100,000 levels, a
call ends in its value or in a RecursionError, never in a crash; on an ordinary stack, within the default limit,
it gives its value. The runs are made in child processes (support/nesting.py), one per group of sites, so that a
crash fails its group and names the run it died in."""

import json
import pathlib
import signal
import subprocess
import sys

import pytest

from support.nesting import SITES, available

TESTS = pathlib.Path(__file__).resolve().parent

GROUPS = {
    "operands": ["And", "Or", "Not", "IsEqual", "IsNotEqual", "FunctionLookup", "visibility"],
    "parameter sets": ["serialize dicts", "serialize lists", "serialize tuples", "serialize list subclass",
                       "serialize Munch", "serialize object arrays", "add key", "read key"],
    "layout": ["Section _generate", "Tab _generate", "Page _generate_entity_type", "Step _generate",
               "Step _generate_entity_type", "DynamicArray _generate_entity_type"],
    "definitions and options": ["field types", "field names", "table option lists", "option labels",
                                "constraint repr"],
    "kit and pile models": ["kit descend", "kit class tuples", "model text"],
}


def test_every_site_has_a_group():
    assert sorted(name for names in GROUPS.values() for name in names) == sorted(SITES)


def run_children(names):
    """The lines the child printed for `names`, or a failure that says which run it died in."""
    child = subprocess.run([sys.executable, "-m", "support.nesting", *names], cwd=TESTS, capture_output=True,
                           text=True, timeout=1800)
    lines = [json.loads(line) for line in child.stdout.splitlines() if line.startswith("{")]
    if child.returncode != 0:
        started = [line for line in lines if "started" in line]
        died = (f"signal {signal.Signals(-child.returncode).name}" if child.returncode < 0
                else f"exit status {child.returncode}")
        pytest.fail(f"the child died ({died}) in {started[-1] if started else 'its start'}:\n{child.stderr[-3000:]}")
    return [line for line in lines if "outcome" in line]


@pytest.mark.parametrize("group", sorted(GROUPS))
def test_deep_nesting_ends_in_a_value_or_a_recursion_error(group):
    names = [name for name in GROUPS[group] if name in available()]
    outcomes = run_children(names)
    assert {line["site"] for line in outcomes} == set(names)
    for line in outcomes:
        site = SITES[line["site"]]
        if line["where"] == "ordinary":
            assert line["outcome"] == "value", line
        else:
            assert line["outcome"] in ("value", "RecursionError"), line
        if line["outcome"] == "value" and site.expected is not None:
            assert line["value"] == site.expected, line
        if line["outcome"] == "RecursionError":
            assert line["text"].startswith("maximum recursion depth exceeded"), line
    # Not every run ends in the error: a shallow input goes through in the largest of the small threads (in the
    # smallest, the sanitizer build's larger frames and room kept may leave no level at all).
    assert all(line["outcome"] == "value" for line in outcomes if line["depth"] == 1 and line["stack"] == 512 * 1024)
