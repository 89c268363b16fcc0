"""Running the caller's code at the allocation sites of native code: a collection starts at almost every
allocation once the threshold is 1, and its callbacks run whatever the test asks for."""

import contextlib
import gc


@contextlib.contextmanager
def at_every_collection(action):
    """Calls `action()` as each collection starts, for as long as the block runs."""

    def callback(phase, info):
        if phase == "start":
            action()

    threshold = gc.get_threshold()
    gc.collect()
    gc.callbacks.append(callback)
    gc.set_threshold(1)
    try:
        yield
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(callback)
