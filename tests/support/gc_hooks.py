"""Running the caller's code at the allocation sites of native code: while a hook is installed, a collection
starts at every allocation of a container, and its callbacks run whatever the test asks for."""

import contextlib
import gc


class _Counted:
    """An object the collector counts when it is made (no free list hands it out)."""


@contextlib.contextmanager
def collecting(callback, freeze=False):
    """`callback(phase, info)` registered, and a collection started at every allocation of a container, for as
    long as the block runs. With `freeze`, the objects alive before are frozen, so that each collection (and a
    callback that looks at the tracked objects) sees only the young ones.

    With the threshold at 1 the collector starts when two containers were made since the last collection; one
    object made and kept as each collection ends leaves the count at 1, so that the next allocation starts the
    next collection, whatever the free lists hand out meanwhile."""
    threshold = gc.get_threshold()
    kept = []

    def hook(phase, info):
        try:
            callback(phase, info)
        finally:
            if phase == "stop":
                kept.append(_Counted())

    gc.collect()
    if freeze:
        gc.freeze()
    gc.callbacks.append(hook)
    gc.set_threshold(1)
    try:
        yield
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(hook)
        if freeze:
            gc.unfreeze()
        kept.clear()


@contextlib.contextmanager
def at_every_collection(action):
    """Calls `action()` as each collection starts, for as long as the block runs."""

    def callback(phase, info):
        if phase == "start":
            action()

    with collecting(callback):
        yield


@contextlib.contextmanager
def actions_at_every_collection(ignore_errors=False):
    """Yields a list; as each collection starts, every callable in it is called (an exception it raises is
    dropped with `ignore_errors`)."""
    actions = []

    def run():
        for act in actions:
            try:
                act()
            except Exception:
                if not ignore_errors:
                    raise

    with at_every_collection(run):
        yield actions
