"""_StreamedDict: the dict view, streamed values, values into files, and the searches."""

import base64
import gzip
import io
import json
import logging
import os
import zlib

import pytest

import zelvan.external.taskbridge as tb
from zelvan.core import File

MISSING = "result_content is None, first call .execute() before calling get_output()"


def streamed(text, encoding="utf-8", cls=tb._StreamedDict):
    """A streamed result over the document `text` (str or bytes)."""
    data = text.encode(encoding) if isinstance(text, str) else text
    return cls(File.from_data(data), encoding=encoding)


class SmallPieces(tb._StreamedDict):
    """Overrides stream_dict_value: values into files go through its pieces, which are tiny."""

    def stream_dict_value(self, key, *, buffer_size=7):
        return super().stream_dict_value(key, buffer_size=buffer_size)


class OwnSearch(tb._StreamedDict):
    """Overrides the word search: values are streamed through _stream_between_strings in Python's hands."""

    @staticmethod
    def _find_word_position(file, word, *, start=0, buffer_size=65536):
        return tb._StreamedDict._find_word_position(file, word, start=start, buffer_size=min(buffer_size, 5))

    def stream_dict_value(self, key, *, buffer_size=3):
        return super().stream_dict_value(key, buffer_size=buffer_size)


READERS = [tb._StreamedDict, SmallPieces, OwnSearch]


def in_memory(document, key, decompress=False):
    """What the in-memory path makes of the same document."""
    data = base64.b64decode(json.loads(document)[key])
    return gzip.decompress(data) if decompress else data


# --------------------------------------------------------------------------- #
# The dict view                                                               #
# --------------------------------------------------------------------------- #


def test_dict_view():
    result = tb._StreamedDict.from_dict({"a": 1, "b": {"c": [1, 2]}, "d": None})
    assert result.keys() is result.keys() and list(result.keys()) == ["a", "b", "d"]
    assert result.to_dict() == result.to_dict() and result.to_dict() is not result.to_dict()
    assert "b" in result and "c" not in result and 1 not in result
    assert result["b"] == {"c": [1, 2]} and result.get("d", 5) is None and result.get("x", 5) == 5
    assert list(result.items()) == [("a", 1), ("b", {"c": [1, 2]}), ("d", None)]
    with pytest.raises(KeyError) as caught:
        result["x"]
    assert caught.value.args == ("x",)


def test_dict_view_goes_through_the_objects_members():
    class Parsed(tb._StreamedDict):
        def to_dict(self):
            return {"a": 1, "b": 2}

    result = Parsed(File.from_data(b"not JSON"))
    assert "a" in result and result["b"] == 2 and result.get("z", 0) == 0
    assert list(result.keys()) == ["a", "b"] and list(result.items()) == [("a", 1), ("b", 2)]

    class Keys(tb._StreamedDict):
        def keys(self):
            return {"only"}

    result = Keys.from_dict({"a": 1, "only": 2})
    assert "only" in result and "a" not in result and result["only"] == 2 and result.get("a") is None

    class Items(tb._StreamedDict):
        def __getitem__(self, item):
            return item * 2

    assert Items.from_dict({}).get("x") == "xx"


def test_dict_view_of_invalid_document():
    result = streamed('{"a": ')
    with pytest.raises(ValueError):
        result.get("a")
    with pytest.raises(ValueError):
        result.to_dict()


@pytest.mark.parametrize("encoding, text", [
    ("latin-1", "caf\u00e9 \u00ff"),      # bytes that are no UTF-8
    ("cp1252", "\u00c3\u00a9 \u20ac"),   # bytes that are UTF-8 for another text ("\u00e9 ...")
    ("shift_jis", "\u8868\u30bd\u80fd"),
    ("utf-16", "caf\u00e9"),
    ("utf-32-le", "caf\u00e9"),
    ("utf-8-sig", "caf\u00e9"),
])
def test_dict_view_of_a_document_in_its_encoding(encoding, text):
    # json finds the UTF forms itself; a document in any other encoding is decoded as the result says.
    document = {text: [text, {"a": text}]}
    result = streamed(json.dumps(document, ensure_ascii=False), encoding=encoding)
    assert result.to_dict() == document and text in result and result.get(text) == [text, {"a": text}]


def test_dict_view_of_utf8_lets_lone_surrogates_pass():
    # As json.load does.
    assert streamed(b'{"a": "\xed\xb2\x80"}').to_dict() == {"a": "\udc80"}


def test_from_dict_encoding():
    result = tb._StreamedDict.from_dict({"a": "x"}, encoding="utf-16")
    assert result.encoding == "utf-16" and result.to_dict() == {"a": "x"}
    assert list(tb._StreamedDict.from_dict({"a": "x"}).stream_dict_value("a")) == ["x"]


# --------------------------------------------------------------------------- #
# Values as text                                                              #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("cls", READERS)
@pytest.mark.parametrize("document, key, expected", [
    ('{"a": "hello"}', "a", "hello"),
    ('{"a": ""}', "a", ""),
    ('{"a": "x\\"y"}', "a", "x\\"),                          # the value ends at the escaped quote
    ('{"a": "line\\nnext \\u00e9"}', "a", "line\\nnext \\u00e9"),   # escapes come out as written
    ('{"a": 12, "b": "x"}', "a", "b"),                          # not a string: between the next two quotes
    ('{"inner": {"a": "nested"}, "a": "top"}', "a", "top"),     # top-level members only
    ('{"1": "one"}', 1, "one"),                                  # the key by its str() form
    ('{"a": "caf\u00e9 \u20ac\u20ac \U0001F600"}', "a", "caf\u00e9 \u20ac\u20ac \U0001F600"),
])
def test_stream_dict_value(cls, document, key, expected):
    result = streamed(document, cls=cls)
    for size in (1, 2, 3, 65536):
        pieces = list(result.stream_dict_value(key, buffer_size=size))
        assert "".join(pieces) == expected
        assert all(0 < len(piece) <= size for piece in pieces)


@pytest.mark.parametrize("document, key, message", [
    ('{"b": "x"}', "a", "Could not find key a in file"),
    ('{"a" : "x"}', "a", "Could not find key a in file"),          # white space before the colon
    ('{"x": {"a": "nested"}}', "a", "Could not find key a in file"),
    ('{"a\\"b": "x"}', 'a"b', 'Could not find key a"b in file'),   # escaped in the document
    ('["a", {"a": "x"}]', "a", "Could not find key a in file"),
    ('{"a": 12}', "a", "Could not find b'\"' in file."),
    ('{"a": "open', "a", "Could not find b'\"' in file."),
])
def test_stream_dict_value_errors_come_with_the_first_piece(document, key, message):
    pieces = streamed(document).stream_dict_value(key)
    with pytest.raises(ValueError) as caught:
        next(pieces)
    assert str(caught.value) == message


def test_stream_dict_value_buffer_size_zero():
    with pytest.raises(ValueError, match="^The buffer size must be equal or larger"):
        next(streamed('{"a": "x"}').stream_dict_value("a", buffer_size=0))


def test_key_straddling_a_read_boundary():
    for pad in range(65530, 65540):
        document = '{"p": "' + "x" * pad + '", "key": "found"}'
        assert list(streamed(document).stream_dict_value("key")) == ["found"]


def test_key_pattern_longer_than_a_read():
    key = "k" * 65534
    document = json.dumps({key: "v"})
    with pytest.raises(ValueError, match="^The buffer size must be equal or larger"):
        next(streamed(document).stream_dict_value(key))
    key = "k" * 65533
    assert list(streamed(json.dumps({key: "v"})).stream_dict_value(key)) == ["v"]


def test_character_split_between_pieces():
    document = '{"a": "' + "\u00e9" * 5 + '"}'
    assert list(streamed(document, encoding="latin-1").stream_dict_value("a", buffer_size=2)) == ["\u00e9\u00e9"] * 2 + ["\u00e9"]
    assert "".join(streamed(document).stream_dict_value("a", buffer_size=1)) == "\u00e9" * 5


def test_invalid_text_raises_unicode_error():
    with pytest.raises(UnicodeDecodeError):
        list(streamed(b'{"a": "ab\xffcd"}').stream_dict_value("a"))


class TrackedFile(File):
    """A File that remembers the streams it opened."""

    streams = []

    def open_binary(self):
        stream = super().open_binary()
        self.streams.append(stream)
        return stream


@pytest.mark.parametrize("how", ["exhausted", "failed", "closed"])
def test_stream_is_closed(how):
    TrackedFile.streams = []
    file = TrackedFile.from_path(File.from_data(b'{"a": "abcdef", "b": 1}').source)
    result = tb._StreamedDict(file)
    if how == "exhausted":
        list(result.stream_dict_value("a", buffer_size=2))
    elif how == "failed":
        with pytest.raises(ValueError):
            next(result.stream_dict_value("zz"))
    else:
        pieces = result.stream_dict_value("a", buffer_size=2)
        next(pieces)
        pieces.close()
    assert len(TrackedFile.streams) == 1 and TrackedFile.streams[0].closed


class Unreadable(io.BytesIO):
    """A stream that fails as soon as it is read."""

    @property
    def readinto(self):
        raise RuntimeError("no readinto")


class UnreadableFile(File):
    streams = []

    def open_binary(self):
        stream = Unreadable(self.getvalue_binary())
        self.streams.append(stream)
        return stream


def test_stream_is_closed_when_the_reading_fails():
    UnreadableFile.streams = []
    result = tb._StreamedDict(UnreadableFile.from_path(File.from_data(b'{"a": "QUJD"}').source))
    with pytest.raises(RuntimeError, match="no readinto"):
        next(result.stream_dict_value("a"))
    with pytest.raises(RuntimeError, match="no readinto"):
        result.get_value_as_file("a")
    assert len(UnreadableFile.streams) == 2 and all(stream.closed for stream in UnreadableFile.streams)


def test_streams_of_one_result_interleave():
    result = tb._StreamedDict.from_dict({"a": "0123456789", "b": "abcdefghij"})
    a, b = result.stream_dict_value("a", buffer_size=3), result.stream_dict_value("b", buffer_size=3)
    assert [next(a), next(b), next(a), next(b)] == ["012", "abc", "345", "def"]


# --------------------------------------------------------------------------- #
# Values into files                                                           #
# --------------------------------------------------------------------------- #

PAYLOAD = bytes(range(256)) * 3000 + b"end"


def escaped_slashes(document):
    """The document as a JSON writer that escapes "/" writes it."""
    return document.replace("/", "\\/")


@pytest.mark.parametrize("cls", READERS)
@pytest.mark.parametrize("name, document, key, decompress", [
    ("plain", json.dumps({"x": {"v": "AAAA"}, "v": base64.b64encode(PAYLOAD).decode()}), "v", False),
    ("escaped slashes", escaped_slashes(json.dumps({"v": base64.b64encode(PAYLOAD).decode()})), "v", False),
    ("escapes", json.dumps({"v": base64.b64encode(PAYLOAD).decode()}).replace("+", "\\u002B").replace("A", "\\u0041"),
     "v", False),
    ("line breaks", json.dumps({"v": base64.encodebytes(PAYLOAD).decode()}), "v", False),
    ("padding inside", json.dumps({"v": "QQ==QUJD"}), "v", False),
    ("empty", json.dumps({"v": ""}), "v", False),
    ("gzip", json.dumps({"v": base64.b64encode(gzip.compress(PAYLOAD)).decode()}), "v", True),
    ("gzip members", escaped_slashes(json.dumps(
        {"v": base64.b64encode(gzip.compress(PAYLOAD[:1000]) + gzip.compress(PAYLOAD) + b"\0\0").decode()})),
     "v", True),
])
def test_value_as_file_gives_the_bytes_of_the_dict_path(cls, name, document, key, decompress):
    result = streamed(document, cls=cls)
    file = result.get_value_as_file(key, decompress=decompress)
    with open(file.source, "rb") as stream:
        assert stream.read() == in_memory(document, key, decompress)


@pytest.mark.parametrize("encoding", ["utf-16-le", "utf-32-be"])
def test_encoding_whose_quote_is_not_one_byte(encoding):
    # Such a document cannot be read as bytes: the key is found by the word search, the value read in pieces.
    document = json.dumps({"a": base64.b64encode(PAYLOAD[:1000]).decode(), "t": "caf\u00e9 \U0001F600"},
                          ensure_ascii=False)
    result = streamed(document, encoding=encoding)
    assert "".join(result.stream_dict_value("t", buffer_size=12)) == "caf\u00e9 \U0001F600"
    assert result.get_value_as_file("a").getvalue_binary() == PAYLOAD[:1000]
    assert result.get_value_as_file("t", base64_decode=False).getvalue(encoding) == "caf\u00e9 \U0001F600"
    with pytest.raises(ValueError, match="^Could not find key x in file$"):
        next(result.stream_dict_value("x"))


@pytest.mark.parametrize("cls", READERS)
def test_value_as_text_file(cls):
    value = "caf\u00e9 \u20ac / " * 100_000
    document = json.dumps({"t": value}, ensure_ascii=False)
    file = streamed(document, cls=cls).get_value_as_file("t", base64_decode=False)
    assert file.getvalue() == value
    file = streamed(document, encoding="cp1252", cls=cls).get_value_as_file("t", base64_decode=False)
    assert file.getvalue("cp1252") == value


# A gzip stream whose base64 text needs no padding (zero bytes may follow a member).
GZIP_WHOLE_GROUPS = gzip.compress(PAYLOAD) + b"\0" * (-len(gzip.compress(PAYLOAD)) % 3)


class RecordingFile(File):
    """A File class whose instances are remembered, to see what happens to them."""

    made = []

    def __init__(self):
        super().__init__()
        self.made.append(self)


@pytest.mark.parametrize("cls", READERS)
@pytest.mark.parametrize("name, document, key, options", [
    ("missing key", '{"v": "QUJD"}', "w", {}),
    ("leftover", '{"v": "QUJDR"}', "v", {}),
    ("incomplete padding", '{"v": "QUI"}', "v", {}),
    ("outside ascii", '{"v": "QUJD\u00e9QUJD"}', "v", {}),
    ("outside ascii after padding", '{"v": "QUI=\u00e9"}', "v", {}),
    ("escaped outside ascii", '{"v": "QUJD\\u00e9QUJD"}', "v", {}),
    ("invalid escape", '{"v": "QUJD\\qQUJD"}', "v", {}),
    ("no closing quote", '{"v": "QUJDQUJD', "v", {}),
    ("truncated gzip", json.dumps({"v": base64.b64encode(gzip.compress(PAYLOAD)[:-9]).decode()}), "v",
     {"decompress": True}),
    ("truncated second member", json.dumps(
        {"v": base64.b64encode(gzip.compress(b"a") + gzip.compress(PAYLOAD)[:50]).decode()}), "v", {"decompress": True}),
    ("text that does not decode", b'{"v": "ab\xff"}', "v", {"base64_decode": False}),
    # A value that is not whole is unreadable, not a gzip error, whatever its bytes inflate to.
    ("leftover, inflating", '{"v": "QUJ"}', "v", {"decompress": True}),
    ("no closing quote, inflating", '{"v": "QUJD', "v", {"decompress": True}),
    ("dangling escape, inflating", '{"v": "QUJD\\"}', "v", {"decompress": True}),
    ("long leftover, inflating", json.dumps({"v": "QUJD" * 600_000 + "Q"}), "v", {"decompress": True}),
    ("gzip with leftover", json.dumps({"v": base64.b64encode(GZIP_WHOLE_GROUPS).decode() + "QU"}), "v",
     {"decompress": True}),
    ("long gzip without closing quote", json.dumps({"v": base64.b64encode(gzip.compress(os.urandom(2_000_000))).decode()})[:-2],
     "v", {"decompress": True}),
])
def test_unreadable_values_give_none(monkeypatch, caplog, cls, name, document, key, options):
    RecordingFile.made = []
    monkeypatch.setattr(tb, "File", RecordingFile)
    caplog.set_level(logging.ERROR, logger="zelvan.external.taskbridge")
    assert streamed(document, cls=cls).get_value_as_file(key, **options) is None
    assert [r.getMessage() for r in caplog.records] == [MISSING]
    # The partly written file is gone.
    assert len(RecordingFile.made) == 1 and not os.path.exists(RecordingFile.made[0].source)


@pytest.mark.parametrize("cls", READERS)
def test_data_that_is_not_gzip_raises_zlib_error(monkeypatch, cls):
    RecordingFile.made = []
    monkeypatch.setattr(tb, "File", RecordingFile)
    document = json.dumps({"v": base64.b64encode(b"this is not a gzip stream at all").decode()})
    with pytest.raises(zlib.error):
        streamed(document, cls=cls).get_value_as_file("v", decompress=True)
    assert not os.path.exists(RecordingFile.made[0].source)
    document = json.dumps({"v": base64.b64encode(gzip.compress(b"abc") + b"garbage!").decode()})
    with pytest.raises(zlib.error):
        streamed(document, cls=cls).get_value_as_file("v", decompress=True)


@pytest.mark.parametrize("key", ["\u00e9", "a\u00e9", "ab\u20ac\u00e9"])
def test_key_the_encoding_cannot_hold(key):
    # The error is that of the whole pattern '"' + key + '":', as the value is searched for.
    with pytest.raises(UnicodeEncodeError) as expected:
        ('"' + key + '":').encode("ascii")
    with pytest.raises(UnicodeEncodeError) as caught:
        next(streamed('{"a": "QUJD"}', encoding="ascii").stream_dict_value(key))
    assert (caught.value.object, caught.value.start, caught.value.end, caught.value.reason) == (
        expected.value.object, expected.value.start, expected.value.end, expected.value.reason)


def test_escape_split_between_reads():
    # Escapes placed across the module's 1 MiB reads and the 65536-character pieces.
    encoded = base64.b64encode(os.urandom(3 * 1024 * 1024)).decode()
    text = escaped_slashes(json.dumps({"v": encoded}))
    for shift in range(8):
        document = " " * shift + text
        assert streamed(document).get_value_as_file("v").getvalue_binary() == in_memory(document, "v")


def test_without_accelerators_the_results_are_the_same(tmp_path):
    from support.helpers import run_script

    result = run_script(tmp_path, """
        import sys
        sys.modules["pybase64"] = None
        sys.modules["isal"] = None
        sys.modules["isal.isal_zlib"] = None
        sys.modules["isal.igzip_lib"] = None
        import base64, gzip, json, os, zlib
        import zelvan.external.taskbridge as tb
        data = os.urandom(400_000) + bytes(300_000)
        cases = []
        for value, decompress in ((base64.b64encode(data), False), (base64.b64encode(gzip.compress(data)), True),
                                  (base64.encodebytes(data), False)):
            document = json.dumps({"v": value.decode()}).replace("/", "\\\\/")
            got = tb._StreamedDict.from_dict({}).__class__(tb.File.from_data(document.encode())).get_value_as_file(
                "v", decompress=decompress).getvalue_binary()
            cases.append(got == data)
        try:
            tb._StreamedDict.from_dict({"v": base64.b64encode(b"not gzip").decode()}).get_value_as_file("v", decompress=True)
        except zlib.error:
            cases.append("zlib.error")
        print("RESULT", json.dumps(cases))
    """)
    assert result == [True, True, True, "zlib.error"]


# --------------------------------------------------------------------------- #
# The searches                                                                #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("data, word, start, size, expected", [
    (b"0123456789", b"34", 0, 65536, 3),
    (b"0123456789", b"34", 0, 2, 3),           # one byte further per read
    (b"0123456789", b"34", 3, 2, 3),
    (b"0123456789", b"34", 4, 2, -1),
    (b"0123456789", b"89", 10, 4, -1),         # start at the end
    (b"0123456789", b"89", 20, 4, -1),         # and beyond it
    (b"abcabc", b"bc", 2, 65536, 4),           # never before start
    (b"abcabc", b"bc", 2, 2, 4),
    (b"xyzxyzxyz", b"zxy", 0, 4, 2),           # straddles two reads
    (b"xyzxyzxyz", b"zxy", 3, 3, 5),
])
def test_find_word_position(data, word, start, size, expected):
    assert tb._StreamedDict._find_word_position(io.BytesIO(data), word, start=start, buffer_size=size) == expected


def test_find_word_position_buffer_smaller_than_word():
    with pytest.raises(ValueError) as caught:
        tb._StreamedDict._find_word_position(io.BytesIO(b"abc"), b"abc", buffer_size=2)
    assert str(caught.value) == "The buffer size must be equal or larger than the string being searched for."


def test_stream_between_strings():
    stream = io.BytesIO(b"head<<0123456789>>tail")
    assert list(tb._StreamedDict._stream_between_strings(stream, b"<<", b">>", buffer_size=4)) == \
        [b"0123", b"4567", b"89"]
    assert b"".join(tb._StreamedDict._stream_between_strings(stream, b">>")) == b"tail"
    with pytest.raises(ValueError, match=r"^Could not find b'<<' in file\.$"):
        next(tb._StreamedDict._stream_between_strings(stream, b"<<", b">>", start=7))
    pieces = tb._StreamedDict._stream_between_strings(stream, b"<<", b"zz")
    with pytest.raises(ValueError) as caught:
        next(pieces)
    assert str(caught.value) == "Could not find b'zz' in file."


GZIP_CASES = {
    "one member": gzip.compress(os.urandom(300_000) + bytes(2_000_000)),
    "members and padding": gzip.compress(b"a" * 5) + gzip.compress(os.urandom(200_000)) + b"\0" * 7,
    # Members of every size around the pieces a member is fed, some padded with zero bytes.
    "many small members": b"".join(gzip.compress(bytes([i % 251]) * (i * 7 % 1500), mtime=i) + b"\0" * (i % 3)
                                   for i in range(1500)),
    "zeros inflating far": gzip.compress(bytes(30_000_000)),
    "truncated": gzip.compress(os.urandom(100_000))[:-20],
    "bad checksum": gzip.compress(b"abc" * 10_000)[:-8] + b"\0" * 8,
    "garbage after a member": gzip.compress(b"abc") + b"garbage!",
    "not gzip": b"plain bytes, no gzip at all",
}


def read_gzip_value(data, cls):
    document = json.dumps({"v": base64.b64encode(data).decode()})
    try:
        file = streamed(document, cls=cls).get_value_as_file("v", decompress=True)
        return None if file is None else file.getvalue_binary()
    except zlib.error as error:
        return zlib.error


@pytest.mark.parametrize("cls", READERS)
@pytest.mark.parametrize("name", list(GZIP_CASES))
def test_inflating_with_fast_paths_on_and_off(cls, name):
    from zelvan._fast_paths import fast_paths

    previous = fast_paths(True)
    try:
        fast = read_gzip_value(GZIP_CASES[name], cls)
        fast_paths(False)
        general = read_gzip_value(GZIP_CASES[name], cls)
    finally:
        fast_paths(previous)
    assert fast == general
    if fast not in (None, zlib.error):
        assert fast == gzip.decompress(GZIP_CASES[name])


class CountingWriter(io.BufferedRandom):
    """A plain file's writer of a class of its own: it must be written through its write()."""

    calls = 0

    def write(self, b):
        CountingWriter.calls += 1
        return super().write(b)


DECOYS = []


def count_call():
    CountingWriter.calls += 1


def writer_opened(how):
    """A File class whose binary writer is opened as `how` says, over a file that already holds b"0123456789"."""

    class Opened(File):
        def open_binary(self):
            with open(self.source, "wb") as prepare:
                prepare.write(b"0123456789")
            if how == "subclass":
                return CountingWriter(io.FileIO(self.source, "r+"))
            if how == "append":
                return open(self.source, "a+b")
            stream = open(self.source, "r+b")   # a plain file, positioned inside its content
            if how == "own write":   # the instance's own write hides the class's
                stream.write = lambda b: (count_call(), io.BufferedRandom.write(stream, b))[1]
                return stream
            if how == "own raw fileno":   # the file object names another file's descriptor
                decoy = open(self.source + ".decoy", "w+b")
                DECOYS.append(decoy)
                stream.raw.fileno = decoy.fileno
                return stream
            stream.seek(4)
            return stream

    return Opened


@pytest.mark.parametrize("how", ["subclass", "append", "positioned", "own write", "own raw fileno"])
@pytest.mark.parametrize("options", [{"decompress": True}, {}, {"base64_decode": False}])
def test_value_written_into_writers_of_every_kind(monkeypatch, how, options):
    from zelvan._fast_paths import fast_paths

    value = PAYLOAD * 3
    packed = gzip.compress(value) if options.get("decompress") else value
    document = json.dumps({"v": base64.b64encode(packed).decode()})
    monkeypatch.setattr(tb, "File", writer_opened(how))
    CountingWriter.calls = 0
    DECOYS.clear()
    previous = fast_paths(True)
    try:
        fast = streamed(document).get_value_as_file("v", **options).getvalue_binary()
        fast_paths(False)
        general = streamed(document).get_value_as_file("v", **options).getvalue_binary()
    finally:
        fast_paths(previous)
    assert fast == general
    written = base64.b64encode(packed) if options.get("base64_decode") is False else value
    expected = {"append": b"0123456789" + written, "positioned": b"0123" + written}.get(how, written)
    assert fast == expected
    if how in ("subclass", "own write"):
        assert CountingWriter.calls > 2
    for decoy in DECOYS:
        decoy.seek(0)
        assert decoy.read() == b""
        decoy.close()


@pytest.mark.parametrize("on", [True, False])
def test_value_written_into_a_pipe(monkeypatch, on):
    # A writer over a pipe has no position: it is written through its write(), as any writer.
    import threading
    from zelvan._fast_paths import fast_paths

    read_end, write_end = os.pipe()
    received = []
    def read():
        with os.fdopen(read_end, "rb") as pipe:
            received.append(pipe.read())

    reader = threading.Thread(target=read)
    reader.start()

    class Piped(File):
        def open_binary(self):
            return io.BufferedWriter(io.FileIO(write_end, "w"))

    monkeypatch.setattr(tb, "File", Piped)
    document = json.dumps({"v": base64.b64encode(PAYLOAD).decode()})
    previous = fast_paths(on)
    try:
        streamed(document).get_value_as_file("v")
    finally:
        fast_paths(previous)
        reader.join()
    assert received == [PAYLOAD]
