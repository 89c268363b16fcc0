"""Running the caller's code at the allocation sites of native code: a collection starts at almost every
allocation once the threshold is 1, and its callbacks run whatever the test asks for."""

import contextlib
import gc


@contextlib.contextmanager
def collecting(callback, freeze=False):
    """`callback(phase, info)` registered, and a collection started at nearly every allocation of a container,
    for as long as the block runs. With `freeze`, the objects alive before are frozen, so that each collection
    (and a callback that looks at the tracked objects) sees only the young ones."""
    threshold = gc.get_threshold()
    gc.collect()
    if freeze:
        gc.freeze()
    gc.callbacks.append(callback)
    gc.set_threshold(1)
    try:
        yield
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(callback)
        if freeze:
            gc.unfreeze()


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
