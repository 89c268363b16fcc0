"""Streamed reads of documents in encodings whose bytes below 0x80 can be part of a character (Shift_JIS, cp932,
GBK, GB18030, Big5 ...), that have state (ISO-2022-JP) or whose units are wider than a byte: the top-level member
is found on the decoded text, and every read agrees with json.loads of the decoded document. The encodings whose
bytes show the document's structure (UTF-8, Latin-1, cp1252, EUC-JP ...) are still read on their bytes."""

import base64
import functools
import gzip
import itertools
import json
import logging

import pytest

import zelvan.external.taskbridge as tb
from zelvan.core import File

READ_BLOCK = 1 << 20   # how much the module reads at a time
MISSING = "result_content is None, first call .execute() before calling get_output()"
PAYLOAD = bytes(range(256)) * 200

DOUBLE_BYTE = ["shift_jis", "cp932", "shift_jis_2004", "gbk", "gb18030", "big5", "big5hkscs"]
DECODED = DOUBLE_BYTE + ["iso2022_jp", "utf-16-le", "utf-32-be"]


@functools.cache
def holding(encoding, byte, count=3):
    """`count` characters of `encoding` (CJK and full-width ones) whose bytes after the first hold `byte`, and no
    quote byte: the value's closing quote is looked for on the bytes."""
    found = []
    for code in itertools.chain(range(0x3000, 0xA000), range(0xFF00, 0xFFF0)):
        try:
            data = chr(code).encode(encoding)
        except UnicodeEncodeError:
            continue
        if byte in data[1:] and b'"' not in data:
            found.append(chr(code))
            if len(found) == count:
                return "".join(found)
    raise LookupError(f"no character of {encoding} holds {byte:#x}")


def backslashes(encoding):
    """Characters whose bytes read as a backslash; in Shift_JIS those of the issue: 表, ソ, 能."""
    return "\u8868\u30bd\u80fd" if encoding in ("shift_jis", "cp932") else holding(encoding, 0x5C)


def brackets(encoding):
    """Characters whose bytes read as a brace or a bracket."""
    return "".join(holding(encoding, byte, 1) for byte in b"{}[]")


def document_of(encoding):
    """A result whose names and values hold such characters before and around the members read, and nested members of
    the same names before the top-level ones."""
    s, b = backslashes(encoding), brackets(encoding)
    return {
        "pad" + s: s * 3 + "\\" + b,   # a name that ends in a backslash byte, a value with an escape among them
        "n": {"k": "nested " + s, "b64": "QUJD", s: [b, {"k": "deeper"}]},
        "k" + s[0]: "a name ending in a backslash byte",
        "k": s + " top " + b + s[-1],
        "b64" + s[1]: base64.b64encode(PAYLOAD).decode(),
        "gz": base64.b64encode(gzip.compress(PAYLOAD)).decode(),
        s: "named by them alone " + b,
        "z": "last",
    }


class OwnReads(tb._StreamedDict):
    """Overrides the reading members: values come through _stream_between_strings in Python's hands, values into
    files through the pieces of stream_dict_value, which are tiny."""

    @staticmethod
    def _find_word_position(file, word, *, start=0, buffer_size=65536):
        return tb._StreamedDict._find_word_position(file, word, start=start, buffer_size=min(buffer_size, 7))

    def stream_dict_value(self, key, *, buffer_size=4):
        return super().stream_dict_value(key, buffer_size=buffer_size)


@pytest.fixture
def logged(caplog):
    """The lines the module has logged (a value that cannot be read is one)."""
    caplog.set_level(logging.ERROR, logger="zelvan.external.taskbridge")
    return lambda: [record.getMessage() for record in caplog.records]


@pytest.mark.parametrize("cls", [tb._StreamedDict, OwnReads])
@pytest.mark.parametrize("encoding", DECODED)
def test_reads_agree_with_json_of_the_decoded_document(encoding, cls):
    data = json.dumps(document_of(encoding), ensure_ascii=False).encode(encoding)
    parsed = json.loads(data.decode(encoding))
    s = backslashes(encoding)
    result = cls(File.from_data(data), encoding=encoding)
    for key in ("k", "k" + s[0], s, "z"):
        assert "".join(result.stream_dict_value(key)) == parsed[key], (encoding, key)
        assert result.get_value_as_file(key, base64_decode=False).getvalue(encoding) == parsed[key], (encoding, key)
        assert result.get(key) == parsed[key]
    assert result.get_value_as_file("b64" + s[1]).getvalue_binary() == base64.b64decode(parsed["b64" + s[1]])
    assert result.get_value_as_file("gz", decompress=True).getvalue_binary() == \
        gzip.decompress(base64.b64decode(parsed["gz"]))
    assert result.get("b64") is None and result.get("n") == parsed["n"]
    assert result.to_dict() == parsed and list(result.keys()) == list(parsed)


@pytest.mark.parametrize("encoding", DECODED)
@pytest.mark.parametrize("key", ["b64", "deeper", "missing"])
def test_members_only_nested_are_not_found(logged, encoding, key):
    data = json.dumps(document_of(encoding), ensure_ascii=False).encode(encoding)
    result = tb._StreamedDict(File.from_data(data), encoding=encoding)
    with pytest.raises(ValueError, match=f"^Could not find key {key} in file$"):
        next(result.stream_dict_value(key))
    assert result.get_value_as_file(key, decompress=True) is None and logged() == [MISSING]
    assert result.get(key, "default") == "default"


def straddling(encoding, char, shift):
    """A document whose member "k<char>" begins `shift` bytes after the first read block, after a string of `char`
    (and an ASCII letter or none, to put each byte of the characters on the boundary in turn)."""
    head, tail = '{"p": "', '", "k' + char + '": "v' + char + '", "z": 1}'

    def key_at(count, extra):   # the byte offset of the member's quote
        return len((head + "y" * extra + char * count + '", ').encode(encoding))

    per_char = key_at(2, 0) - key_at(1, 0)
    count, extra = divmod(READ_BLOCK + shift - (key_at(1, 0) - per_char), per_char)
    assert key_at(count, extra) == READ_BLOCK + shift
    return head + "y" * extra + char * count + tail


@pytest.mark.parametrize("encoding", DOUBLE_BYTE + ["iso2022_jp"])
def test_key_straddling_the_read_block_boundary(encoding):
    char = backslashes(encoding)[0]
    key = "k" + char
    for shift in range(-9, 6):
        data = straddling(encoding, char, shift).encode(encoding)
        expected = json.loads(data.decode(encoding))[key]
        result = tb._StreamedDict(File.from_data(data), encoding=encoding)
        assert "".join(result.stream_dict_value(key)) == expected, shift
        assert result.get_value_as_file(key, base64_decode=False).getvalue(encoding) == expected, shift


# Bytes that decode in none of the encodings: a lead byte and a byte no character has second (two lone low
# surrogates in UTF-16).
BAD = {"utf-16-le": b"\x00\xdc" * 2, "utf-32-be": b"\x00\x00\xdc\x00" * 2}


def with_bad_bytes(encoding, text):
    """`text` encoded, its "@@" replaced by bytes that do not decode."""
    data = text.encode(encoding)
    marker = "@@".encode(encoding)
    assert data.count(marker) == 1
    return data.replace(marker, BAD.get(encoding, b"\x81\x7f"))


@pytest.mark.parametrize("encoding", DECODED)
def test_bytes_that_do_not_decode_before_the_member(logged, encoding):
    # The search decodes the document up to the member: an error there is the error of decoding the document.
    s = backslashes(encoding)
    data = with_bad_bytes(encoding, '{"a": "' + s + '@@' + s + '", "k": "v"}')
    with pytest.raises(UnicodeDecodeError):
        data.decode(encoding)
    result = tb._StreamedDict(File.from_data(data), encoding=encoding)
    with pytest.raises(UnicodeDecodeError):
        next(result.stream_dict_value("k"))
    assert result.get_value_as_file("k", base64_decode=False) is None and logged() == [MISSING]
    if encoding not in ("utf-16-le", "utf-32-be"):   # json reads these itself, and lets lone surrogates pass
        with pytest.raises(UnicodeDecodeError):
            result.get("k")


@pytest.mark.parametrize("encoding", DECODED)
@pytest.mark.parametrize("before", [0, 100_000])
def test_bytes_that_do_not_decode_after_the_member(encoding, before):
    # Within the piece the member's colon is decoded in, or beyond it: the value is read all the same, as in UTF-8,
    # whose bytes after the member are not decoded either.
    s = backslashes(encoding)
    data = with_bad_bytes(encoding, '{"a": "' + s * before + '", "k": "v' + s + '", "z": "@@"}')
    result = tb._StreamedDict(File.from_data(data), encoding=encoding)
    assert "".join(result.stream_dict_value("k")) == "v" + s
    assert result.get_value_as_file("k", base64_decode=False).getvalue(encoding) == "v" + s


@pytest.mark.parametrize("encoding", DOUBLE_BYTE)
def test_document_ending_inside_a_character_before_the_member(encoding):
    data = ('{"a": "' + backslashes(encoding)).encode(encoding)[:-1]
    with pytest.raises(UnicodeDecodeError):
        next(tb._StreamedDict(File.from_data(data), encoding=encoding).stream_dict_value("k"))


# --------------------------------------------------------------------------- #
# Other encodings                                                             #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("encoding, text", [
    ("latin-1", "caf\u00e9 \u00ff\u00c3\u00a9"),   # bytes that are no UTF-8 for json.load
    ("cp1252", "\u20ac \u00e9 \u201c"),
    ("euc_jp", "\u8868\u30bd\u80fd"),            # every byte of its characters is 0x80 or above
    ("koi8-r", "\u0436\u0443\u043a"),
])
def test_encodings_read_on_their_bytes(encoding, text):
    document = {"n": {"k": "nested " + text}, "k" + text: text, "k": "top " + text,
                "gz": base64.b64encode(gzip.compress(text.encode(encoding))).decode()}
    data = json.dumps(document, ensure_ascii=False).encode(encoding)
    parsed = json.loads(data.decode(encoding))
    result = tb._StreamedDict(File.from_data(data), encoding=encoding)
    for key in ("k", "k" + text):
        assert "".join(result.stream_dict_value(key, buffer_size=2)) == parsed[key]
        assert result.get_value_as_file(key, base64_decode=False).getvalue(encoding) == parsed[key]
        assert result.get(key) == parsed[key]
    assert result.get_value_as_file("gz", decompress=True).getvalue(encoding) == text


@pytest.mark.parametrize("encoding, bad", [("utf-8", b"\xff"), ("cp1252", b"\x81"), ("euc_jp", b"\xff\xff")])
def test_bytes_before_the_member_are_not_decoded_in_encodings_read_on_their_bytes(encoding, bad):
    # As in UTF-8: only the value is decoded. A document that Shift_JIS reads on its text fails on the same bytes.
    data = b'{"a": "' + bad + b'", "k": "v"}'
    assert list(tb._StreamedDict(File.from_data(data), encoding=encoding).stream_dict_value("k")) == ["v"]


@pytest.mark.parametrize("encoding, data, key", [
    # EBCDIC: the quote is one byte, not '"'.
    ("cp500", json.dumps({"n": {"k": "nested"}, "k": "top"}).encode("cp500"), "k"),
    ("cp037", json.dumps({"a": "x\\\"y", "k": "top"}).encode("cp037"), "k"),
    # A quote written as 0xA2, whose 0x22 is the same character.
    ("mac-arabic", json.dumps({"n": {"k": "nested"}, "k": "top"}).encode("mac-arabic"), "k"),
    ("utf-7", json.dumps({"a": "\u8868\\\"\u8868{", "k": "top"}, ensure_ascii=False).encode("utf-7"), "k"),
])
def test_encodings_whose_bytes_hide_the_structure_otherwise(encoding, data, key):
    parsed = json.loads(data.decode(encoding))
    result = tb._StreamedDict(File.from_data(data), encoding=encoding)
    assert "".join(result.stream_dict_value(key)) == parsed[key] == result.get(key)
