"""Streamed results read through hostile streams and writers, and under collections that change what they
can reach: the reading fails with an error or reads the value, and never touches memory it no longer owns."""

import base64
import gc
import gzip
import io
import json
import os

import pytest

import zelvan.external.taskbridge as tb
from zelvan.core import File

from support.gc_hooks import actions_at_every_collection

VALUE = os.urandom(200_000) + b"text " * 100_000
DOCUMENT = json.dumps({"n": 1, "v": base64.b64encode(gzip.compress(VALUE)).decode(), "t": "x"}).encode()


def result_over(stream_type):
    """A streamed result over DOCUMENT whose binary streams are `stream_type(bytes)`."""

    class Streams(File):
        opened = []

        def open_binary(self):
            stream = stream_type(self.getvalue_binary())
            self.opened.append(stream)
            return stream

    return tb._StreamedDict(Streams.from_path(File.from_data(DOCUMENT).source)), Streams.opened


def read_all(result):
    """Both ways of reading the value; what each gave (bytes, None) or raised (the error's class)."""
    outcomes = []
    def as_file():
        file = result.get_value_as_file("v", decompress=True)
        return None if file is None else file.getvalue_binary()

    for read in (as_file,
                 lambda: gzip.decompress(base64.b64decode("".join(result.stream_dict_value("v"))))):
        try:
            outcomes.append(read())
        except (AttributeError, TypeError, ValueError, OSError, BufferError, OverflowError) as error:
            outcomes.append(type(error))
    return outcomes


class Resizes(io.BytesIO):
    """Reads, then replaces the block's content through its owner (a resize)."""

    def readinto(self, b):
        got = self.read(len(b))
        b.obj.clear()
        b.obj.extend(got)
        return len(got)


class ResizesAsIfBytearray(io.BytesIO):
    """What a stream written for a bytearray does to the block it is given."""

    def readinto(self, b):
        got = self.read(len(b))
        b.clear()
        b.extend(got)
        return len(got)


class KeepsBlocks(io.BytesIO):
    """Keeps every block it is given and scribbles over the earlier ones (a view that outlives the call)."""

    def __init__(self, data):
        super().__init__(data)
        self.kept = []

    def readinto(self, b):
        for old in self.kept:
            try:
                old[:4] = b"!!!!"
            except (ValueError, TypeError):   # released
                pass
        self.kept.append(b)
        return super().readinto(b)


def counting(result):
    class Count(io.BytesIO):
        def readinto(self, b):
            super().readinto(b)
            return result
    return Count


class ReadOnly:
    """A stream without readinto, whose read gives `make(data)`."""

    def __init__(self, data, make):
        self.stream, self.make = io.BytesIO(data), make

    def seek(self, *args):
        return self.stream.seek(*args)

    def tell(self):
        return self.stream.tell()

    def read(self, size=-1):
        return self.make(self.stream.read(size), size)

    def close(self):
        pass


def read_only(make):
    return lambda data: ReadOnly(data, make)


class Raises(io.BytesIO):
    def readinto(self, b):
        raise OSError("disk gone")


@pytest.mark.parametrize("stream_type, expected", [
    (Resizes, BufferError),
    (ResizesAsIfBytearray, AttributeError),
    (counting(None), None),   # no bytes: no key
    (counting("3"), TypeError),
    (counting(-1), OSError),
    (counting(2 ** 70), OverflowError),
    (counting(10 ** 9), OSError),
    (read_only(lambda piece, size: b"0" * (size + 1)), OSError),   # more than was asked for
    (read_only(lambda piece, size: piece.decode("latin-1")), TypeError),
    (read_only(lambda piece, size: bytearray(piece)), VALUE),
    (read_only(lambda piece, size: memoryview(piece)), VALUE),
    (Raises, OSError),
])
def test_stream_that_misbehaves(stream_type, expected):
    result, _ = result_over(stream_type)
    outcomes = read_all(result)
    if expected is None:
        assert outcomes[0] is None and outcomes[1] is ValueError
    else:
        assert outcomes == [expected, expected]


def test_stream_that_keeps_its_blocks():
    # The blocks stay the reader's: scribbling over them changes bytes, never memory that is gone.
    result, opened = result_over(KeepsBlocks)
    read_all(result)
    assert all(stream.kept for stream in opened)


class KeepingWriter(io.BytesIO):
    """A writer that keeps every object it is given, and answers writes with something that is no count."""

    kept = []

    def write(self, b):
        self.kept.append(b)
        super().write(b)
        return "written"


class KeepingFile(File):
    def open_binary(self):
        return KeepingWriter()


@pytest.mark.parametrize("options", [{"decompress": True}, {}, {"base64_decode": False}])
def test_writer_that_keeps_what_it_is_given(monkeypatch, options):
    monkeypatch.setattr(tb, "File", KeepingFile)
    KeepingWriter.kept = []
    result = tb._StreamedDict(File.from_data(DOCUMENT))
    assert result.get_value_as_file("v", **options) is not None
    expected = json.loads(DOCUMENT)["v"].encode()
    if options.get("decompress"):
        expected = VALUE
    elif options == {}:
        expected = base64.b64decode(expected)
    # What the writer kept still holds what it was given when it was written.
    assert b"".join(bytes(piece) for piece in KeepingWriter.kept) == expected


def views_of_memory_no_object_holds():
    """Views of memory that no Python object owns, as gc.get_objects() finds them: a view taken of one of the
    reader's would outlive its memory."""
    found = []
    for obj in gc.get_objects():
        if type(obj) is memoryview:
            try:
                if obj.obj is None:
                    found.append(obj)
            except ValueError:   # released
                pass
    return found


class SearchingWriter(io.BytesIO):
    """A writer that searches the collector's lists for views of the reader's memory at every write.

    The reader lends its memory read-only. Writable views of memory no object owns are left out: another thread
    (pytest-xdist's reader of its control channel) holds one over its buffer while it waits for the next message,
    and may have begun a new wait since `before` was taken."""

    before = []   # such views made elsewhere, held so that no new one takes their place
    found = []

    def write(self, b):
        known = {id(view) for view in self.before}
        self.found.extend((view.nbytes, view.format) for view in views_of_memory_no_object_holds()
                          if id(view) not in known and view.readonly)
        return super().write(b)


class SearchingFile(File):
    def open_binary(self):
        return SearchingWriter()


@pytest.mark.parametrize("on", [True, False])
def test_views_lent_to_the_inflater_cannot_be_found_by_a_writer(monkeypatch, on):
    from zelvan._fast_paths import fast_paths

    monkeypatch.setattr(tb, "File", SearchingFile)
    SearchingWriter.found = []
    SearchingWriter.before = views_of_memory_no_object_holds()
    previous = fast_paths(on)
    try:
        file = tb._StreamedDict(File.from_data(DOCUMENT)).get_value_as_file("v", decompress=True)
    finally:
        fast_paths(previous)
    SearchingWriter.before = []
    assert file is not None and SearchingWriter.found == []


@pytest.fixture
def collections():
    """Runs `action` at the start of every collection, with the collector made to run very often."""
    # What an action cannot do is no concern of the reader.
    with actions_at_every_collection(ignore_errors=True) as actions:
        yield actions


def test_collections_that_scribble_over_kept_blocks(collections):
    result, opened = result_over(KeepsBlocks)

    def scribble():
        for stream in opened:
            for block in stream.kept:
                block[:8] = b"########"
                block.obj.clear()

    collections.append(scribble)
    for _ in range(3):
        read_all(result)


def test_collections_that_close_the_streams(collections):
    result, opened = result_over(io.BytesIO)
    closing = []

    def close():
        if closing:
            for stream in opened:
                stream.close()

    collections.append(close)
    assert read_all(result) == [VALUE, VALUE]
    closing.append(True)
    # Where a collection runs depends on the interpreter (at an allocation on 3.11, between bytecodes later):
    # a stream closed under the reader is a ValueError of the reading, or the reading ended first.
    assert all(outcome in (VALUE, None, ValueError) for outcome in read_all(result))


def test_accelerators_written_in_python_are_not_lent_memory(tmp_path):
    # Modules that stand in for the optional accelerators, in Python, keep what they are given: the reader
    # must not hand them views of its own memory (a view kept past the call would read freed memory).
    from support.helpers import run_script

    result = run_script(tmp_path, """
        import base64, gzip, json, os, sys, types, zlib
        kept = []
        fake = types.ModuleType("pybase64")
        fake.b64decode = lambda data, validate=False: kept.append(data) or base64.b64decode(data, validate=validate)
        sys.modules["pybase64"] = fake
        isal = types.ModuleType("isal")
        isal_zlib = types.ModuleType("isal.isal_zlib")
        isal_zlib.error = zlib.error
        isal_zlib.decompressobj = lambda *args: kept.append(args) or zlib.decompressobj(*args)
        sys.modules.update({"isal": isal, "isal.isal_zlib": isal_zlib, "isal.igzip_lib": None})
        import zelvan.external.taskbridge as tb
        data = os.urandom(300_000) + bytes(500_000)
        document = json.dumps({"v": base64.b64encode(gzip.compress(data)).decode()}).encode()
        got = tb._StreamedDict(tb.File.from_data(document)).get_value_as_file("v", decompress=True).getvalue_binary()
        print("RESULT", json.dumps([got == data, len(kept)]))
    """)
    assert result == [True, 0]



def test_an_inflater_made_by_a_compiled_function_that_returns_python_objects_is_not_lent_memory(tmp_path):
    # A bound method of a dict is compiled code, yet what it returns may be written in Python: the inflater it
    # gives keeps a view of everything it is fed, which must be bytes of its own.
    from support.helpers import run_script

    result = run_script(tmp_path, """
        import base64, gzip, json, os, sys, zlib
        sys.modules.update({"pybase64": None, "isal": None, "isal.isal_zlib": None, "isal.igzip_lib": None})
        kept = []

        class Keeping:
            def __init__(self):
                self.inner = zlib.decompressobj(31)

            def decompress(self, data, limit=0):
                kept.append((memoryview(data), bytes(data)))
                return self.inner.decompress(data, limit)

            def __getattr__(self, name):
                return getattr(self.inner, name)

        zlib.decompressobj = {31: Keeping()}.get
        import zelvan.external.taskbridge as tb
        data = os.urandom(300_000)
        document = json.dumps({"v": base64.b64encode(gzip.compress(data)).decode()}).encode()
        got = tb._StreamedDict(tb.File.from_data(document)).get_value_as_file("v", decompress=True).getvalue_binary()
        junk = [os.urandom(1000) for _ in range(3000)]
        print("RESULT", json.dumps([got == data, all(view.obj is not None and bytes(view) == copy for view, copy in kept)]))
    """)
    assert result == [True, True]
