"""The streamed key search against a plain-Python walk of the same rules, on generated and mutated documents.

The search takes the first member name of the top-level object that is the key's text, as the document writes
it, with the colon right after its closing quote; strings (escapes stepped over as pairs), nested objects and
arrays are stepped over. The value is then what stands between the next two quotes, escapes not interpreted.
In an encoding whose bytes do not show the document's structure (a byte below 0x80 may be part of a
character, or the units are wider than a byte) the same rules hold for the decoded text.
"""

import functools
import itertools
import json
import random
import re

import pytest

import zelvan.external.taskbridge as tb
from zelvan.core import File

READ_BLOCK = 1 << 20   # how much the module reads at a time
WORD_READ = 65536      # how much the word search reads at a time

STRING = re.compile(rb'"[^"\\]*(?:\\.[^"\\]*)*"', re.DOTALL)
TEXT_STRING = re.compile(STRING.pattern.decode(), re.DOTALL)


def reference_member(data, name):
    """The offset just after the colon of the top-level member `name` in `data`, both bytes or both text, or None."""
    text = isinstance(data, str)
    string_at = (TEXT_STRING if text else STRING).match
    quote, colon, opening, array, comma, *closing = ('"', ":", "{", "[", ",", "}", "]") if text else \
        (b'"', b":", b"{", b"[", b",", b"}", b"]")
    depth = 0
    top_is_object = expect_name = False
    i, n = 0, len(data)
    while i < n:
        ch = data[i:i + 1]
        if ch == quote:
            string = string_at(data, i)
            if string is None:   # the document ends inside a string
                return None
            end = string.end()
            if expect_name:
                expect_name = False
                if data[i + 1:end - 1] == name and data[end:end + 1] == colon:
                    return end + 1
            i = end
            continue
        if ch == opening:
            if depth == 0:
                top_is_object = True
            depth += 1
            expect_name = depth == 1 and top_is_object
        elif ch == array:
            if depth == 0:
                top_is_object = False
            depth += 1
        elif ch in closing:
            depth -= 1
            if depth <= 0:
                return None
        elif ch == comma:
            if depth == 1 and top_is_object:
                expect_name = True
        i += 1
    return None


def reference_value(data, key):
    """What streaming the value of `key` out of the UTF-8 document `data` gives: ("value", text), or the error."""
    at = reference_member(data, str(key).encode())
    if at is None:
        return ("error", ValueError, f"Could not find key {key} in file")
    start = data.find(b'"', at)
    end = data.find(b'"', start + 1) if start >= 0 else -1
    if end < 0:
        return ("error", ValueError, "Could not find b'\"' in file.")
    try:
        return ("value", data[start + 1:end].decode())
    except UnicodeDecodeError:
        return ("error", UnicodeDecodeError, None)


def reference_text_value(text, key, encoding):
    """The same for the document `text` written in `encoding`, read on its decoded text. The key pattern is refused
    when it is longer than a read of the word search."""
    if len(('"' + str(key) + '":').encode(encoding)) > WORD_READ:
        return ("error", ValueError, "The buffer size must be equal or larger than the string being searched for.")
    at = reference_member(text, str(key))
    if at is None:
        return ("error", ValueError, f"Could not find key {key} in file")
    start = text.find('"', at)
    end = text.find('"', start + 1) if start >= 0 else -1
    if end < 0:
        quote = '"'.encode(encoding)
        return ("error", ValueError, f"Could not find {quote!r} in file.")
    return ("value", text[start + 1:end])


class ThroughWordSearch(tb._StreamedDict):
    """Values read through the class's own word search and pieces, in Python's hands, in small pieces."""

    @staticmethod
    def _find_word_position(file, word, *, start=0, buffer_size=WORD_READ):
        return tb._StreamedDict._find_word_position(file, word, start=start, buffer_size=buffer_size)

    def stream_dict_value(self, key, *, buffer_size=1000):
        return super().stream_dict_value(key, buffer_size=buffer_size)


def streamed_value(result, key):
    try:
        return ("value", "".join(result.stream_dict_value(key)))
    except UnicodeDecodeError as error:
        return ("error", type(error), None)
    except ValueError as error:
        return ("error", type(error), str(error))


def check(text, keys=("k", "a", 'k"', "k\\")):
    data = text.encode() if isinstance(text, str) else text
    file = File.from_data(data)
    expected_of = {key: reference_value(data, key) for key in keys}
    for cls in (tb._StreamedDict, ThroughWordSearch):
        result = cls(file)
        for key, expected in expected_of.items():
            assert streamed_value(result, key) == expected, (cls.__name__, key, data[:300])
            if cls is tb._StreamedDict:
                written = result.get_value_as_file(key, base64_decode=False)
                if expected[0] == "value":
                    assert written.getvalue_binary() == expected[1].encode(), (key, data[:300])
                else:
                    assert written is None, (key, data[:300])


def check_decoded(text, encoding, keys=("k", "a", 'k"', "k\\")):
    """`check` for a document in an encoding whose structure only the decoded text shows."""
    file = File.from_data(text.encode(encoding))
    expected_of = {key: reference_text_value(text, key, encoding) for key in keys}
    for cls in (tb._StreamedDict, ThroughWordSearch):
        result = cls(file, encoding=encoding)
        for key, expected in expected_of.items():
            assert streamed_value(result, key) == expected, (cls.__name__, encoding, key, text[:300])
            if cls is tb._StreamedDict:
                written = result.get_value_as_file(key, base64_decode=False)
                if expected[0] == "value":
                    assert written.getvalue(encoding) == expected[1], (encoding, key, text[:300])
                else:
                    assert written is None, (encoding, key, text[:300])


FRAGMENTS = ['"', "\\", '\\"', "\\\\", "{", "}", "[", "]", ",", ":", " ", '"k":', '"k"', '"k" :', "k", '"a":', "x",
             '"v"', "\u00e9", '"k\\"":', '"k\\\\":', '{"k":', ', "k": "', '\\\\"', "\n"]


def random_document(rng, fragments=FRAGMENTS):
    """Fragments strung together: quotes, escapes, brackets and key patterns in every order."""
    parts = ['{'] if rng.random() < 0.8 else []
    parts += rng.choices(fragments, k=rng.randrange(1, 40))
    return "".join(parts)


def random_json(rng, depth=0, chars=("\u00e9",), names=()):
    """A JSON value whose strings are full of quotes, backslashes and the key's own patterns (and of `chars`), its
    member names of those of the key search (and `names`)."""
    texts = ["k", 'k"', "k\\", '"k":', "\\", '"', "{[", '", "k": "x', *chars, "", "v\\\\n"]
    roll = rng.random()
    if depth < 3 and roll < 0.3:
        return {rng.choice(["k", "a", 'k"', "k\\", "b", *names]): random_json(rng, depth + 1, chars, names)
                for _ in range(rng.randrange(4))}
    if depth < 3 and roll < 0.45:
        return [random_json(rng, depth + 1, chars, names) for _ in range(rng.randrange(4))]
    if roll < 0.85:
        return "".join(rng.choices(texts, k=rng.randrange(5)))
    return rng.choice([1, 2.5, None, True])


def mutated(rng, text, fragments=FRAGMENTS):
    """`text` with a few fragments inserted, removed or put in place of others."""
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(text) + 1)
        fragment = rng.choice(fragments)
        if rng.random() < 0.5:
            text = text[:at] + fragment + text[at:]
        else:
            text = text[:at] + fragment + text[at + rng.randrange(1, 4):]
    return text


@pytest.mark.parametrize("seed", range(8))
def test_fragment_documents(seed):
    rng = random.Random(seed)
    for _ in range(150):
        check(random_document(rng))


@pytest.mark.parametrize("seed", range(8))
def test_json_documents_and_their_mutations(seed):
    rng = random.Random(1000 + seed)
    for _ in range(60):
        members = [(rng.choice(["k", "a", 'k"', "k\\", "p"]), random_json(rng)) for _ in range(rng.randrange(5))]
        top = dict(members) if rng.random() < 0.8 else random_json(rng)
        document = json.dumps(top, ensure_ascii=rng.random() < 0.5)
        check(document)
        check(mutated(rng, document))


# Encodings whose bytes do not show the document's structure: the double-byte ones whose later bytes go below 0x80,
# iso2022_jp (with state), utf-7 (which writes a backslash in base64) and the UTF forms wider than a byte.
DECODED = ["shift_jis", "cp932", "shift_jis_2004", "gbk", "gb18030", "big5", "big5hkscs", "johab", "iso2022_jp",
           "utf-7", "utf-16-le", "utf-32-be"]

STRUCTURE = b'\\{}[],:'


@functools.cache
def tricky_chars(encoding):
    """Characters of `encoding` that hold a byte of the JSON structure after their first byte, one for each such
    byte, the one holding a backslash first ("\u8868" when there is none). None holds a quote byte: the value's
    closing quote is looked for on the bytes."""
    found = {}
    for code in itertools.chain(range(0x3000, 0xA000), range(0xAC00, 0xD7A4), range(0xFF00, 0xFFF0)):
        try:
            data = chr(code).encode(encoding)
        except UnicodeEncodeError:
            continue
        if b'"' not in data:
            for byte in data[1:]:
                if byte in STRUCTURE:
                    found.setdefault(byte, chr(code))
    return "".join(sorted(found.values(), key=lambda char: found.get(0x5C) != char)) or "\u8868"


@pytest.mark.parametrize("encoding", DECODED)
def test_encoded_documents_are_walked_on_their_text(encoding):
    # Names and values full of characters whose bytes read as a backslash, a bracket or a brace: one that ends a
    # name in a backslash byte, one that opens an object inside a string.
    rng = random.Random(f"2000 {encoding}")
    chars = tricky_chars(encoding)
    fragments = [f for f in FRAGMENTS if f != "\u00e9"] + list(chars) + ['"k' + char + '":' for char in chars]
    names = ["k" + char for char in chars]
    keys = ("k", "a", "k\\", names[0], names[-1])
    for _ in range(25):
        check_decoded(random_document(rng, fragments), encoding, keys)
        members = [(rng.choice(["k", "a", "k\\", *names]), random_json(rng, chars=chars, names=names))
                   for _ in range(rng.randrange(5))]
        document = json.dumps(dict(members), ensure_ascii=False)
        check_decoded(document, encoding, keys)
        check_decoded(mutated(rng, document, fragments), encoding, keys)


@pytest.mark.parametrize("document", [
    '{"log": "' + "C:\\\\Users\\\\x\\\\" * 50 + '", "k": "QUJD"}',   # escapes in a value before the key
    '{"k\\\\\\"": 1, "k": "found"}',                                   # escapes in a name before the key
    '{"a": {"k": "nested", "b": ["\\"k\\":", "\\\\"]}, "k": "top"}',    # a nested member of the same name
    '{"a": "\\\\", "k": "after an escaped backslash"}',
    '{"a": "\\"k\\": \\"inside\\"", "k": "outside"}',                  # the key's pattern inside a value
    '{"a": "' + '\\"' * 100 + '"}',                                     # the key missing after many escapes
    '{"a": "' + "\\" * 101,                                             # the document ending in an escape
    '{"k": "x\\"y"}',                                                   # the value ends at an escaped quote
    '{[ "k": "in an array that names no member"}',
])
@pytest.mark.parametrize("encoding", ["utf-8", "shift_jis", "utf-16-le"])
def test_documents_of_note(document, encoding):
    if encoding == "utf-8":
        check(document)
    else:
        check_decoded(document, encoding)


# A Shift_JIS document is decoded in pieces of a word read's size: the block boundary, a multiple of it, adds
# nothing there (the encodings' own tests take a key across a block).
@pytest.mark.parametrize("boundary, encoding", [(WORD_READ, "utf-8"), (READ_BLOCK, "utf-8"), (WORD_READ, "shift_jis")])
@pytest.mark.parametrize("fill", ["\\\\", '\\"', "x\\"])
def test_escapes_and_the_key_across_a_read_boundary(boundary, fill, encoding):
    # Every place of the boundary around the end of a run of escapes and the key after it: inside an escape,
    # on the closing quote of the run, inside the key's name, between its quote and the colon. An ASCII document
    # in Shift_JIS is decoded in pieces whose ends fall where the reads of a UTF-8 one do.
    head = '{"p": "'
    for shift in range(-14, 4):
        repeat = 3000
        pad = boundary + shift - len(head) - repeat * len(fill)
        tail = '", "k": "QUJD"}' if fill != "x\\" else 'y", "k": "QUJD"}'
        document = head + "y" * pad + fill * repeat + tail
        for text in (document, document[:boundary + shift] + " " + document[boundary + shift:]):
            if encoding == "utf-8":
                check(text, keys=("k",))
            else:
                check_decoded(text, encoding, keys=("k",))


# --------------------------------------------------------------------------- #
# Encodings whose quote is not one byte: the walk on the decoded text          #
# --------------------------------------------------------------------------- #


class Positions(tb._StreamedDict):
    """Records where the key search left the stream when the value's pieces are asked for."""

    seen = []

    @classmethod
    def _stream_between_strings(cls, file, string_from, string_to=None, *, start=0, buffer_size=WORD_READ):
        cls.seen.append(file.tell())
        return tb._StreamedDict._stream_between_strings(file, string_from, string_to, start=start,
                                                        buffer_size=buffer_size)


class OwnSearchPositions(Positions):
    """The same with the word search in Python's hands: each read of 65536 bytes made through the stream."""

    @staticmethod
    def _find_word_position(file, word, *, start=0, buffer_size=WORD_READ):
        return tb._StreamedDict._find_word_position(file, word, start=start, buffer_size=buffer_size)


def pattern_outcome(cls, data, encoding, key):
    cls.seen = []
    result = cls(File.from_data(data), encoding=encoding)
    try:
        outcome = ("value", "".join(result.stream_dict_value(key)))
    except ValueError as error:
        outcome = ("error", type(error), str(error))
    return outcome, cls.seen


def wide_key(length):
    return "ab" * (length // 2) + "a" * (length % 2)


@pytest.mark.parametrize("encoding", ["utf-16-le", "utf-32-be", "utf-16"])
@pytest.mark.parametrize("key_length, before", [
    (1, 10), (1, 70_000), (1_000, 200_000), (8_000, 150_000), (16_000, 40_000), (16_300, 3_000), (16_383, 300_000),
])
def test_wide_encodings_find_the_top_level_member(encoding, key_length, before):
    # Keys whose pattern is a good part of a read, or longer than one, at places across many reads; a nested
    # member of the same name before the top one, which is stepped over; a name that almost matches again and
    # again. The class's own word search, overridden, changes nothing, nor where the stream is left.
    key = wide_key(key_length)
    near = key[:-1] + "x"
    document = json.dumps({"pad": "y" * before, "n": {near: 1, key: "nested"}, key: "top", "z": "w" * 150_000},
                          ensure_ascii=False)
    for text in (document, document.replace('"nested"', '"x"').replace(json.dumps(key) + ': "x"', '"q": 1'),
                 document[:-20]):
        data = text.encode(encoding)
        for sought in (key, near, "missing"):
            outcome = pattern_outcome(Positions, data, encoding, sought)
            assert outcome == pattern_outcome(OwnSearchPositions, data, encoding, sought), \
                (encoding, key_length, before, sought)
            # The quote of "utf-16", encoded on its own, begins with a byte order mark, which no quote of the
            # document has.
            if encoding != "utf-16":
                assert outcome[0] == reference_text_value(text, sought, encoding), (encoding, key_length, before)


@pytest.mark.parametrize("encoding, key_length", [("utf-16-le", 32_765), ("utf-32-be", 16_381), ("utf-16-le", 32_764),
                                                  ("utf-32-be", 16_380), ("utf-16-le", 32_766)])
def test_a_pattern_as_long_as_a_read(encoding, key_length):
    # A pattern one character longer than a read of the word search is refused, as it is in UTF-8.
    key = wide_key(key_length)
    for document in ({key: "first", "b": "x" * 1000}, {"b": 1, key: "second"}):
        text = json.dumps(document, ensure_ascii=False)
        data = text.encode(encoding)
        outcome = pattern_outcome(Positions, data, encoding, key)
        assert outcome == pattern_outcome(OwnSearchPositions, data, encoding, key)
        assert outcome[0] == reference_text_value(text, key, encoding)
