"""The big-input family of the hostile run (tests/hostile/big.py) at a small size: every shape builds an input of
about the size asked for, and each of its calls gives the outcome of its plain reference (`json.load`,
`";".join`, `re.findall`) where it has one. Their speed is the hostile run's and the benchmarks' business."""

import pathlib
import random
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "hostile"))
import big  # noqa: E402

SIZE = 64 * 1024


@pytest.mark.parametrize("name", sorted(big.SHAPES))
def test_each_shape_builds_its_size_and_gives_the_reference_outcomes(name):
    for seed in range(8):
        errors = []
        data, calls = big.SHAPES[name](random.Random(seed), SIZE)
        assert calls
        if not isinstance(data, dict):   # a parameter set's size is its count of entries
            assert SIZE // 8 <= len(data) <= 4 * SIZE, (name, seed, len(data))
        problems = big.run_shape(name, random.Random(seed), SIZE, lambda where, exc: errors.append((where, exc)),
                                 limit=600, watchdog=False)
        assert problems == [], (name, seed)
        assert not [e for _, e in errors if isinstance(e, SystemError)]


def test_a_call_past_the_bound_is_a_problem_and_the_missing_key_its_error():
    rng = random.Random(0)
    problems = []
    while not any("missing key" in where for where, _ in problems):
        problems = big.run_shape("escapes_before_key", rng, 4096, lambda where, exc: None, limit=0,
                                  watchdog=False)
    assert all("past the bound of 0 s" in problem for _, problem in problems)
