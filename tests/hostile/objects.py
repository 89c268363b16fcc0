"""Hostile objects: values whose protocol methods raise, answer with the wrong type or change the containers the
code under test is walking, subclasses of builtins with odd methods, garbage-collector callbacks that clear
containers, deep nesting and file-like objects that misbehave.

Everything is drawn from a `random.Random`, so a case is the same for the same seed. The containers a case hands
to the code are registered as victims; the hostile methods and the collector callbacks clear, grow or refill them
while the code may still be holding their sizes, items or buffers.
"""

import functools
import gc
import io
import os

VICTIMS = []   # the containers of the running case that the hostile methods may change

# Behaviours switched off by name (HOSTILE_WITHOUT, comma-separated), to look past a fault already known:
# a protocol method ("format", "eq", ...), a stream misbehaviour ("resize", "too_much", ...), "mutate" (no change of
# containers from a method), or "collector" (no collector callbacks).
WITHOUT = set(filter(None, os.environ.get("HOSTILE_WITHOUT", "").split(",")))


def victim(container):
    VICTIMS.append(container)
    return container


def _quietly(work):
    """Runs `work` with automatic collections paused. With the collector callbacks on, a collection starts at
    nearly every allocation of a container: those of a case's own building (50000 nested lists, say) and of its own
    changes to the victims would spend the family's time without reaching the modules, whose allocations are the
    ones the callbacks are for."""
    @functools.wraps(work)
    def quietly(*args, **kwargs):
        if not gc.isenabled():
            return work(*args, **kwargs)
        gc.disable()
        try:
            return work(*args, **kwargs)
        finally:
            gc.enable()

    return quietly


@_quietly
def upset_victims(rng, by_collector=False):
    """Changes one registered container in place: cleared, grown, refilled with fresh objects."""
    if not VICTIMS or ("mutate" in WITHOUT and not by_collector):
        return
    # Now and then every container at once: the one being walked is then surely among them.
    for target in (list(VICTIMS) if rng.random() < 0.3 else [rng.choice(VICTIMS)]):
        _upset(rng, target)


def _upset(rng, target):
    """Through the builtin types' own methods: the odd subclasses' methods would change the victims again, and
    again, from inside the change."""
    how = rng.randrange(4)
    try:
        if isinstance(target, list):
            if how == 0:
                list.clear(target)
            elif how == 1:
                list.extend(target, [object()] * 64)
            elif how == 2:
                list.__setitem__(target, slice(None), [object() for _ in range(8)])
            else:
                list.__delitem__(target, slice(list.__len__(target) // 2))
        elif isinstance(target, bytearray):
            if how == 0:
                bytearray.clear(target)
            elif how == 1:
                bytearray.extend(target, b"x" * 4096)
            elif how == 2:
                bytearray.__setitem__(target, slice(None), b"\0" * 3)
            else:
                bytearray.__delitem__(target, slice(bytearray.__len__(target) // 2))
        elif isinstance(target, dict):
            if how == 0:
                dict.clear(target)
            elif how == 1:
                for i in range(32):
                    dict.__setitem__(target, f"grown{i}", object())
            elif how == 2:
                for key in list(dict.keys(target)):
                    dict.__setitem__(target, key, object())
            else:
                dict.pop(target, next(dict.__iter__(target)), None)
    except Exception:  # a container that refuses the change is fine
        pass


class Boom(Exception):
    """What the hostile methods raise."""


WHAT = ["ok", "ok", "raise", "mutate", "wrong"]


class Hostile:
    """An object whose protocol methods each behave as drawn: answer normally, raise, change the victims (then
    answer), or answer with a value of the wrong type."""

    def __init__(self, rng, value=1.5):
        self._rng = rng
        self._value = value
        self._plan = _plan_of(rng, ("eq", "hash", "iter", "len", "format", "index", "float", "int", "str", "repr",
                                    "bool", "getitem", "contains", "lt", "getattr", "call", "fspath", "keys"))
        self._calls = 0

    def _act(self, name, normal, wrong):
        self._calls += 1
        if self._calls > 200:        # keep a loop that keeps asking finite
            raise Boom(f"{name}: enough")
        what = self._plan[name]
        if what == "raise":
            raise Boom(name)
        if what == "mutate":
            upset_victims(self._rng)
            gc.collect(0)
            return normal()
        if what == "wrong":
            return wrong
        return normal()

    def __eq__(self, other):
        return self._act("eq", lambda: self is other, "not a bool")

    def __ne__(self, other):
        return self._act("eq", lambda: self is not other, None)

    def __lt__(self, other):
        return self._act("lt", lambda: False, "no")

    __le__ = __gt__ = __ge__ = __lt__

    def __hash__(self):
        return self._act("hash", lambda: 7, 2 ** 100)

    def __iter__(self):
        return self._act("iter", lambda: iter([1, self]), 5)

    def __len__(self):
        return self._act("len", lambda: 2, -1)

    def __format__(self, spec):
        return self._act("format", lambda: "1.5", 15)

    def __index__(self):
        return self._act("index", lambda: 3, 2.5)

    def __float__(self):
        return self._act("float", lambda: float(self._value), "1.5")

    def __int__(self):
        return self._act("int", lambda: 1, 1.5)

    def __str__(self):
        return self._act("str", lambda: "hostile", 5)

    def __repr__(self):
        return self._act("repr", lambda: "Hostile()", None)

    def __bool__(self):
        return self._act("bool", lambda: True, 1)

    def __getitem__(self, key):
        return self._act("getitem", lambda: 1, None)

    def __contains__(self, key):
        return self._act("contains", lambda: False, "x")

    def __getattr__(self, name):
        if name.startswith("__") or name.startswith("_plan") or name in ("_rng", "_value", "_calls"):
            raise AttributeError(name)
        return self._act("getattr", lambda: 1.0, object())

    def __call__(self, *args, **kwargs):
        return self._act("call", lambda: 1.0, "called")

    def __fspath__(self):
        return self._act("fspath", lambda: "/nonexistent/hostile", 5)

    def keys(self):
        return self._act("keys", lambda: ["a", "b"], 5)


ODD_METHODS = ("eq", "hash", "iter", "len", "format", "str", "float", "index", "getitem", "keys", "items",
               "contains", "bool", "repr")


def _plan_of(rng, names=ODD_METHODS):
    plan = {}
    for name in names:
        what = rng.choice(WHAT)
        plan[name] = "ok" if name in WITHOUT or what in WITHOUT else what
    return plan


class _Odd:
    """What the odd subclasses share: a drawn plan per instance."""

    def _act(self, name, normal, wrong):
        plan = self.__dict__.get("_odd_plan") or {}
        rng = self.__dict__.get("_odd_rng")
        calls = self.__dict__["_odd_calls"] = self.__dict__.get("_odd_calls", 0) + 1
        if calls > 200:
            raise Boom(f"{name}: enough")
        what = plan.get(name, "ok")
        if what == "raise":
            raise Boom(name)
        if what == "mutate":
            if rng is not None:
                upset_victims(rng)
            gc.collect(0)
        if what == "wrong":
            return wrong
        return normal()


def odd(cls, rng, *args):
    value = cls(*args)
    value.__dict__["_odd_plan"] = _plan_of(rng)
    value.__dict__["_odd_rng"] = rng
    return value


class OddStr(_Odd, str):
    def __eq__(self, other):
        return self._act("eq", lambda: str.__eq__(self, other), "yes")

    def __hash__(self):
        return self._act("hash", lambda: str.__hash__(self), 2 ** 80)

    def __str__(self):
        return self._act("str", lambda: str.__str__(self), 3)

    def __format__(self, spec):
        return self._act("format", lambda: str.__format__(self, spec), 3)

    def __len__(self):
        return self._act("len", lambda: str.__len__(self), -2)

    def __iter__(self):
        return self._act("iter", lambda: str.__iter__(self), 4)

    def __getitem__(self, i):
        return self._act("getitem", lambda: str.__getitem__(self, i), 4)

    def split(self, *args, **kwargs):
        return self._act("iter", lambda: str.split(self, *args, **kwargs), "not a list")


class OddFloat(_Odd, float):
    def __float__(self):
        return self._act("float", lambda: float.__float__(self), "1")

    def __format__(self, spec):
        return self._act("format", lambda: float.__format__(self, spec), 3)

    def __repr__(self):
        return self._act("repr", lambda: float.__repr__(self), None)

    def __eq__(self, other):
        return self._act("eq", lambda: float.__eq__(self, other), "x")

    def __hash__(self):
        return self._act("hash", lambda: float.__hash__(self), 2 ** 90)

    def __str__(self):
        return self._act("str", lambda: float.__repr__(self), 2)

    def __bool__(self):
        return self._act("bool", lambda: float.__bool__(self), 2)


class OddInt(_Odd, int):
    def __index__(self):
        return self._act("index", lambda: int.__index__(self), 1.5)

    def __float__(self):
        return self._act("float", lambda: int.__float__(self), "1")

    def __format__(self, spec):
        return self._act("format", lambda: int.__format__(self, spec), 3)

    def __eq__(self, other):
        return self._act("eq", lambda: int.__eq__(self, other), "x")

    def __hash__(self):
        return self._act("hash", lambda: int.__hash__(self), 2 ** 90)

    def __str__(self):
        return self._act("str", lambda: int.__repr__(self), 2)

    def __repr__(self):
        return self._act("repr", lambda: int.__repr__(self), None)


class OddList(_Odd, list):
    def __iter__(self):
        return self._act("iter", lambda: list.__iter__(self), 3)

    def __len__(self):
        return self._act("len", lambda: list.__len__(self), -1)

    def __getitem__(self, i):
        return self._act("getitem", lambda: list.__getitem__(self, i), None)

    def __eq__(self, other):
        return self._act("eq", lambda: list.__eq__(self, other), "x")

    __hash__ = None


class OddDict(_Odd, dict):
    def __iter__(self):
        return self._act("iter", lambda: dict.__iter__(self), 3)

    def __len__(self):
        return self._act("len", lambda: dict.__len__(self), -1)

    def __getitem__(self, key):
        return self._act("getitem", lambda: dict.__getitem__(self, key), None)

    def __contains__(self, key):
        return self._act("contains", lambda: dict.__contains__(self, key), "x")

    def keys(self):
        return self._act("keys", lambda: dict.keys(self), 5)

    def items(self):
        return self._act("items", lambda: dict.items(self), [(1, 2, 3)])

    def get(self, key, default=None):
        return self._act("getitem", lambda: dict.get(self, key, default), default)


class CollectorCallbacks:
    """Garbage-collector callbacks that change the victims at the start of a collection, with the threshold at 1
    so that nearly every allocation of a container starts one (on 3.11; later versions collect less often)."""

    def __init__(self, rng):
        self.rng = rng

    def callback(self, phase, info):
        if phase == "start" and self.rng.random() < 0.5:
            upset_victims(self.rng, by_collector=True)

    def __enter__(self):
        self.threshold = gc.get_threshold()
        if "collector" in WITHOUT:
            return self
        gc.callbacks.append(self.callback)
        gc.set_threshold(1)
        return self

    def __exit__(self, *exc):
        if "collector" in WITHOUT:
            return False
        gc.set_threshold(*self.threshold)
        gc.callbacks.remove(self.callback)
        return False


class Finalized:
    """An object whose finaliser changes the victims: it runs wherever the code drops the last reference."""

    def __init__(self, rng):
        self.rng = rng

    def __del__(self):
        upset_victims(self.rng)


@_quietly
def deep(rng, depth=None):
    """A list or dict nested deeper than the interpreter's recursion limit."""
    depth = depth or rng.choice([200, 1100, 5000, 50000])
    value = rng.choice([1.5, "x", None])
    kind = rng.choice(["list", "dict", "mixed"])
    for i in range(depth):
        if kind == "list" or (kind == "mixed" and i % 2):
            value = [value]
        else:
            value = {"k": value}
    return value


SCALARS = [0, 1, -1, 2 ** 70, 1.5, -0.0, float("nan"), float("inf"), True, False, None, "", "a", "x.y", "a.b.c",
           "\udcff", "é", b"raw", 3 + 4j]


@_quietly
def value(rng, depth=0):
    """A value for the code under test: mostly ordinary, some hostile, some subclasses, some deep."""
    r = rng.random()
    if r < 0.25:
        return rng.choice(SCALARS)
    if r < 0.4:
        return Hostile(rng)
    if r < 0.5:
        return odd(OddStr, rng, rng.choice(["a", "a.b", "", "x"]))
    if r < 0.57:
        return odd(OddFloat, rng, rng.choice([1.5, -2.0, float("nan")]))
    if r < 0.64:
        return odd(OddInt, rng, rng.choice([0, 3, -7]))
    if r < 0.75 and depth < 3:
        return victim(odd(OddList, rng, [value(rng, depth + 1) for _ in range(rng.randrange(0, 5))]))
    if r < 0.83 and depth < 3:
        return victim(odd(OddDict, rng, {f"k{i}": value(rng, depth + 1) for i in range(rng.randrange(0, 5))}))
    if r < 0.9 and depth < 3:
        return victim([value(rng, depth + 1) for _ in range(rng.randrange(0, 6))])
    if r < 0.96 and depth < 3:
        return victim({rng.choice(["a", "b", "k", "x.y"]) + str(i): value(rng, depth + 1)
                       for i in range(rng.randrange(0, 6))})
    if r < 0.975:
        return deep(rng)
    if r < 0.985:
        return Finalized(rng)
    return rng.choice([object(), io.BytesIO(b"x"), type, len, ...])


@_quietly
def key(rng):
    r = rng.random()
    if r < 0.5:
        return rng.choice(["a", "b", "a.b", "g.x", "", ".", "a..b", "k0", "k1.k0", "$row.v"])
    if r < 0.7:
        return odd(OddStr, rng, rng.choice(["a", "a.b", "k0", "g.x"]))
    if r < 0.85:
        return Hostile(rng)
    if r < 0.9:   # more levels than the interpreter's recursion limit
        return ".".join(["k"] * rng.choice([1100, 20000, 100000]))
    return rng.choice([None, 5, 1.5, ("a", "b"), ["a", "b"], b"a"])


class HostileStream(io.RawIOBase):
    """A binary stream over `data` whose reads misbehave now and then: raise, return the wrong type, return more
    than asked, resize the buffer handed to them, or return nothing early."""

    def __init__(self, data, rng, rate=0.15):
        self.data, self.pos, self.rng, self.rate = data, 0, rng, rate
        kinds = [k for k in ["raise", "wrong", "too_much", "resize", "short", "none", "negative", "keep", "reenter"]
                 if k not in WITHOUT]
        self.kinds = rng.sample(kinds, min(len(kinds), rng.randrange(1, 4))) or ["short"]

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        if self.rng.random() < self.rate / 3:
            raise Boom("seek")
        self.pos = offset if whence == 0 else (self.pos + offset if whence == 1 else len(self.data) + offset)
        return self.pos

    def tell(self):
        return self.pos

    def _misbehaviour(self):
        return self.rng.choice(self.kinds) if self.rng.random() < self.rate else None

    def readinto(self, buffer):
        how = self._misbehaviour()
        if how == "raise":
            raise Boom("readinto")
        if how == "wrong":
            return "three"
        if how == "none":
            return None
        if how == "negative":
            return -5
        if how == "keep":
            KEPT.append(buffer)
        if how == "reenter":
            reenter(self.rng)
        n = len(buffer)
        chunk = self.data[self.pos:self.pos + n]
        if how == "short":
            chunk = chunk[:1]
        if how == "resize" and isinstance(buffer, bytearray):
            buffer.clear()
            buffer.extend(chunk)
            gc.collect(0)
            self.pos += len(chunk)
            return len(chunk)
        buffer[:len(chunk)] = chunk
        self.pos += len(chunk)
        if how == "too_much":
            return n + 100
        return len(chunk)

    def read(self, size=-1):
        how = self._misbehaviour()
        if how == "raise":
            raise Boom("read")
        if how == "wrong":
            return "text, not bytes"
        if how == "none":
            return None
        if how == "reenter":
            reenter(self.rng)
        if size is None or size < 0:
            size = len(self.data) - self.pos
        chunk = self.data[self.pos:self.pos + size]
        if how == "too_much":
            chunk = self.data[self.pos:self.pos + size + 100] + b"x" * 10
        if how == "short":
            chunk = chunk[:1]
        self.pos += len(chunk)
        return chunk


KEPT = []   # buffers a stream kept past its call, written into later by a target
REENTER = []   # calls a stream makes from inside its read: the reader's own iterator again, closing it, ...


def reenter(rng):
    if REENTER and len(REENTER) < 50:
        call = rng.choice(REENTER)
        REENTER.append(call)   # bounds the depth of calls that re-enter again
        try:
            call()
        except Exception:
            pass


class HostileTextTarget:
    """A text target whose write raises, returns the wrong type or changes the victims."""

    def __init__(self, rng):
        self.rng, self.parts = rng, []

    def write(self, text):
        r = self.rng.random()
        if r < 0.05:
            raise Boom("write")
        if r < 0.1:
            upset_victims(self.rng)
            gc.collect(0)
        if r < 0.15:
            return "not a count"
        if KEPT and r < 0.2:   # write into a buffer that a read kept past its call
            try:
                KEPT[-1][:1] = b"z"
            except Exception:
                pass
        self.parts.append(text)
        return len(text) if isinstance(text, str) else 0

    def flush(self):
        pass

    def close(self):
        pass
