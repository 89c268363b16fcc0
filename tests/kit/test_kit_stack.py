"""The kit's guard of the C stack: a native recursion stops with the interpreter's RecursionError where the
thread's stack would run out, whatever the recursion limit, and where the stack is large enough it goes as deep as
the limit lets it."""

import sys

import pytest

from support.helpers import fast_paths, kit_probe, needs_probe
from support.nesting import in_thread

probe = kit_probe()
pytestmark = needs_probe

KIB = 1024


@pytest.fixture
def descender():
    return probe.build_class("Deep", (), chain=False, descend=True)()


@pytest.fixture
def raised_limit():
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(10 ** 6)
    yield
    sys.setrecursionlimit(limit)


def deepest(stack_size, bottom):
    """The most nested native calls (probe.nest) that go through in a thread with `stack_size` bytes of stack, and
    what `bottom` gave at the deepest of them. The search runs in one thread: a new thread may get a larger stack
    than it asked for, one the thread library kept from an earlier thread."""
    def fits(depth):
        try:
            return probe.nest(depth, bottom), True
        except RecursionError:
            return None, False

    def search():
        low, high = 0, 64
        while fits(high)[1]:
            low, high = high, 2 * high
        while high - low > 1:
            middle = (low + high) // 2
            low, high = (middle, high) if fits(middle)[1] else (low, middle)
        return low, fits(low)[0]

    kind, found = in_thread(stack_size, search)
    assert kind == "value", found
    return found


@pytest.mark.parametrize("fast", [True, False])
def test_the_refusal_comes_where_the_threads_own_stack_ends(raised_limit, fast):
    # At the deepest level that goes through, whatever stack the thread got (the thread library may hand a
    # thread a larger stack it kept from an earlier one), what is left of it below is the room the guard keeps:
    # some tens of KiB, not the tens of levels a fixed count of levels would leave in one size or the crash it
    # would cause in another. Where the interpreter's own count of native levels stops the calls first (from
    # 3.12 on), as it does in a stack far larger than those levels need, a size says nothing.
    def left():
        low, _ = probe.thread_stack()
        return probe.stack_pointer() - low

    with fast_paths(fast):
        counted, _ = deepest(16 * 1024 * KIB, left)
        for size in (256 * KIB, 1024 * KIB, 4096 * KIB):
            depth, room = deepest(size, left)
            if depth == counted:
                continue
            assert 16 * KIB < room < 256 * KIB, (size, depth, room)


def test_a_refusal_is_the_interpreters_recursion_error_and_leaves_the_count_as_it_was(descender, raised_limit):
    with pytest.raises(RecursionError, match=r"^maximum recursion depth exceeded while calling a Python object$"):
        descender.descend(10 ** 6)
    # Every level entered was left: the thread's count is back where it was, so a depth just within the
    # default limit goes through again, in the main thread and in a small thread after refusals there.
    sys.setrecursionlimit(1000)
    assert descender.descend(900) == 900
    for _ in range(3):
        assert in_thread(256 * KIB, lambda: descender.descend(10 ** 5))[0] == "RecursionError"
    assert in_thread(256 * KIB, lambda: descender.descend(50)) == ("value", 50)


@pytest.mark.parametrize("stack", [128, 256, 512])
def test_a_small_thread_raises_where_its_stack_ends_and_then_works_on(descender, stack):
    def deep_then_shallow():
        outcomes = []
        for depth in (990, 10, 990, 10):
            try:
                outcomes.append(descender.descend(depth))
            except RecursionError:
                outcomes.append("RecursionError")
        return outcomes

    kind, outcomes = in_thread(stack * KIB, deep_then_shallow)
    assert kind == "value" and outcomes[1] == outcomes[3] == 10
    assert outcomes[0] == outcomes[2] in (990, "RecursionError")
