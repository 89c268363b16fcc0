// value_codec.cpp: block reading, the top-level member search and the stages
// (JSON escapes, base64, gzip, text) that carry a large value into a file.
#include "value_codec.h"

#include "fast_internals.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ztb {

using namespace zk;

namespace {

const Keywords kw_validate{"validate"};

/// Optional accelerators found on first use: SIMD base64 (pybase64) and a
/// faster inflate (isal). Without them the module's own decoder and zlib do
/// the same work. Kept for the life of the process.
struct Accelerators {
    bool looked = false;
    PyObject* b64decode = nullptr;       // pybase64.b64decode, or null
    PyObject* decompressobj = nullptr;   // isal_zlib.decompressobj, else zlib.decompressobj
    PyObject* zlib_error = nullptr;      // zlib.error
    PyObject* isal_error = nullptr;      // isal_zlib.error, or null
    bool trusted_inflater = false;       // compiled: may be lent the module's memory
    // isal's IgzipDecompressor and its gzip flag, or null: a decompressor that
    // keeps the input it has not used yet itself (needs_input), so no tail of
    // it comes back as a new bytes object at every call.
    PyObject* gzip_decompressor = nullptr;
    PyObject* gzip_flag = nullptr;
};

Accelerators accelerators;

PyObject* optional_attr(const char* module, const char* name) {
    PyObject* m = PyImport_ImportModule(module);
    if (m == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* value = PyObject_GetAttrString(m, name);
    Py_DECREF(m);
    if (value == nullptr) PyErr_Clear();
    return value;
}

PyObject* compiled_or_null(PyObject* f) {
    if (f != nullptr && !PyCFunction_Check(f)) Py_CLEAR(f);
    return f;
}

/// IgzipDecompressor, when it is the compiled class (its decompress a method
/// of compiled code) and raises isal_zlib's error.
void find_gzip_decompressor() {
    PyObject* cls = optional_attr("isal.igzip_lib", "IgzipDecompressor");
    PyObject* flag = cls ? optional_attr("isal.igzip_lib", "DECOMP_GZIP") : nullptr;
    PyObject* error = flag ? optional_attr("isal.igzip_lib", "IsalError") : nullptr;
    PyObject* decompress = error && PyType_Check(cls) ? PyObject_GetAttrString(cls, "decompress") : nullptr;
    if (decompress == nullptr) PyErr_Clear();
    bool usable = decompress != nullptr && Py_IS_TYPE(decompress, &PyMethodDescr_Type) && PyLong_CheckExact(flag) &&
                  error == accelerators.isal_error;
    Py_XDECREF(decompress);
    Py_XDECREF(error);
    if (!usable) {
        Py_XDECREF(cls);
        Py_XDECREF(flag);
        return;
    }
    accelerators.gzip_decompressor = cls;
    accelerators.gzip_flag = flag;
}

const Accelerators* accelerated() {
    if (!accelerators.looked) {
        PyObject* zlib = PyImport_ImportModule("zlib");
        if (zlib == nullptr) return nullptr;
        PyObject* error = PyObject_GetAttrString(zlib, "error");
        PyObject* decompressobj = error ? PyObject_GetAttrString(zlib, "decompressobj") : nullptr;
        Py_DECREF(zlib);
        if (decompressobj == nullptr) {
            Py_XDECREF(error);
            return nullptr;
        }
        accelerators.zlib_error = error;
        // The module's own memory is lent to these: compiled functions only.
        accelerators.b64decode = compiled_or_null(optional_attr("pybase64", "b64decode"));
        accelerators.trusted_inflater = PyCFunction_Check(decompressobj);
        PyObject* isal = compiled_or_null(optional_attr("isal.isal_zlib", "decompressobj"));
        if (isal != nullptr) {
            accelerators.trusted_inflater = true;
            Py_DECREF(decompressobj);
            decompressobj = isal;
            accelerators.isal_error = optional_attr("isal.isal_zlib", "error");
            find_gzip_decompressor();
        }
        accelerators.decompressobj = decompressobj;
        accelerators.looked = true;
    }
    return &accelerators;
}

/// A memoryview over bytes this module owns, lent to compiled code for one
/// call. Nothing keeps that memory alive for a view taken of it, so the view
/// is kept out of the collector's lists while it lives: no code of the
/// caller's (a collection's callback, a writer's write) can find it through
/// gc.get_objects() and take a view of its own that outlives the memory.
class LentView {
public:
    LentView(const char* data, std::size_t size)
        : view_(owned(
              PyMemoryView_FromMemory(const_cast<char*>(data), static_cast<Py_ssize_t>(size), PyBUF_READ))) {
        if (view_ && PyObject_GC_IsTracked(view_.ptr())) PyObject_GC_UnTrack(view_.ptr());
    }
    // Tracked again before it goes: the view's own release expects it there.
    ~LentView() {
        if (view_ && !PyObject_GC_IsTracked(view_.ptr())) PyObject_GC_Track(view_.ptr());
    }
    LentView(const LentView&) = delete;
    LentView& operator=(const LentView&) = delete;
    explicit operator bool() const { return static_cast<bool>(view_); }
    py::handle get() const { return view_; }

private:
    py::object view_;
};

/// `view.release()` of a view of an object the module holds (the memory stays
/// alive and in place while anyone uses it): a callee that kept the view
/// cannot use it later. A callee that holds a buffer of the view keeps it
/// (BufferError is not a failure). An error already on its way stays as it is.
bool release_lent(py::handle view) {
    PyObject* pending = take_error();
    bool released = call_method_or_null(view, "release"_n, {}) ? true : false;
    if (!released && PyErr_ExceptionMatches(PyExc_BufferError)) {
        PyErr_Clear();
        released = true;
    }
    if (pending != nullptr) {
        PyErr_Clear();
        restore_error(pending);
        return true;
    }
    return released;
}

/// `view.release()` of a LentView of the module's own memory, lent to the
/// accelerators only (compiled code that keeps no view). An error already on
/// its way stays as it is.
bool release_view(py::handle view) {
    PyObject* pending = take_error();
    bool released = call_method_or_null(view, "release"_n, {}) ? true : false;
    if (pending != nullptr) {
        PyErr_Clear();
        restore_error(pending);
        return true;
    }
    return released;
}

// ---------------------------------------------------------------------------
// base64 tables

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t not_base64 = 0xFF;
constexpr std::uint8_t base64_pad = 0xFE;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = not_base64;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<std::uint8_t>(i);
    table[static_cast<unsigned char>('=')] = base64_pad;
    return table;
}
constexpr auto decode_table = make_decode_table();

/// Two base64 characters for every 12-bit value.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table() {
    std::array<std::array<char, 2>, 4096> table{};
    for (int i = 0; i < 4096; ++i) table[i] = {base64_alphabet[i >> 6], base64_alphabet[i & 63]};
    return table;
}
constexpr auto pair_table = make_pair_table();

std::size_t base64_encode(const unsigned char* in, std::size_t n, char* out) {
    char* o = out;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(o, pair_table[v >> 12].data(), 2);
        std::memcpy(o + 2, pair_table[v & 0xFFF].data(), 2);
        o += 4;
    }
    if (std::size_t rest = n - i) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        if (rest == 2) v |= std::uint32_t(in[i + 1]) << 8;
        o[0] = base64_alphabet[v >> 18];
        o[1] = base64_alphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? base64_alphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace

// ---------------------------------------------------------------------------
// Text helpers

py::object incremental_decoder(py::handle encoding) {
    auto codecs = owned(PyImport_ImportModule("codecs"));
    if (!codecs) return {};
    py::object factory = call_method_or_null(codecs, "getincrementaldecoder"_n, {encoding});
    if (!factory) return {};
    return call_or_null(factory, {});
}

py::object decode_piece(py::handle decoder, py::handle data, bool final) {
    py::object text = call_method_or_null(decoder, "decode"_n, {data, py::bool_(final)});
    if (text && !PyUnicode_Check(text.ptr())) {
        PyErr_Format(PyExc_TypeError, "decoder should return a string result, not '%.200s'",
                     Py_TYPE(text.ptr())->tp_name);
        return {};
    }
    return text;
}

int is_utf8(py::handle encoding) {
    auto codecs = owned(PyImport_ImportModule("codecs"));
    if (!codecs) return -1;
    py::object info = call_method_or_null(codecs, "lookup"_n, {encoding});
    if (!info) return -1;
    py::object name = attr_or_null(info, "name"_n);
    if (!name) return -1;
    return equal(name, py::str("utf-8"));
}

namespace {

/// The codecs, by the registry's name, in which a byte below 0x80 stands for
/// its ASCII character wherever it occurs and no other byte decodes to an
/// ASCII character (each checked against its decoding table). Left out: the
/// EBCDIC pages, cp864 (whose 0x25 is not '%'), mac-arabic and mac-farsi
/// (whose high bytes repeat ASCII punctuation, the quote among them), the
/// double-byte encodings whose later bytes go below 0x80 (Shift_JIS, GBK,
/// Big5, ...) and every encoding with state or units wider than a byte.
constexpr std::string_view ascii_transparent_codecs[] = {
    "utf-8", "ascii",
    "iso8859-1", "iso8859-2", "iso8859-3", "iso8859-4", "iso8859-5", "iso8859-6", "iso8859-7", "iso8859-8",
    "iso8859-9", "iso8859-10", "iso8859-11", "iso8859-13", "iso8859-14", "iso8859-15", "iso8859-16",
    "cp1250", "cp1251", "cp1252", "cp1253", "cp1254", "cp1255", "cp1256", "cp1257", "cp1258",
    // EUC: every byte of a multibyte character is 0x80 or above.
    "euc_jp", "euc_jis_2004", "euc_jisx0213", "euc_kr", "gb2312",
    "koi8-r", "koi8-u", "koi8-t",
    "mac-roman", "mac-cyrillic", "mac-greek", "mac-iceland", "mac-latin2", "mac-turkish", "mac-croatian",
    "mac-romanian",
    "cp437", "cp720", "cp737", "cp775", "cp850", "cp852", "cp855", "cp856", "cp857", "cp858", "cp860", "cp861",
    "cp862", "cp863", "cp865", "cp866", "cp869", "cp874", "cp1006", "cp1125",
    "hp-roman8", "kz1048", "ptcp154", "tis-620", "palmos",
};

/// The encodings `json.loads` finds in the bytes it is given (ASCII read as
/// the UTF-8 it is a part of).
constexpr std::string_view json_detected_codecs[] = {
    "utf-8", "utf-8-sig", "utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le", "utf-32-be", "ascii",
};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

bool classify_codec(py::handle encoding, DocumentCodec& codec) {
    codec = {};
    auto codecs = owned(PyImport_ImportModule("codecs"));
    if (!codecs) return false;
    py::object info = call_method_or_null(codecs, "lookup"_n, {encoding});
    if (!info) return false;
    py::object name = attr_or_null(info, "name"_n);
    if (!name) return false;
    // A codec registered elsewhere may name itself as it likes: what the
    // name does not say is not known.
    if (!PyUnicode_Check(name.ptr())) return true;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
    if (text == nullptr) {
        PyErr_Clear();
        return true;
    }
    const std::string_view registered(text, static_cast<std::size_t>(size));
    codec.utf8 = registered == "utf-8";
    codec.ascii_transparent = listed(ascii_transparent_codecs, registered);
    codec.read_by_json = listed(json_detected_codecs, registered);
    return true;
}

py::object base64_text(py::handle chunk, py::handle encoding) {
    const char* codec = PyUnicode_AsUTF8(encoding.ptr());
    if (codec == nullptr) return {};
    Py_buffer view;
    if (PyObject_GetBuffer(chunk.ptr(), &view, PyBUF_SIMPLE) < 0) return {};
    std::size_t n = static_cast<std::size_t>(view.len);
    std::vector<char> out((n + 2) / 3 * 4);
    std::size_t length = base64_encode(static_cast<const unsigned char*>(view.buf), n, out.data());
    PyBuffer_Release(&view);
    return owned(
        PyUnicode_Decode(out.data(), static_cast<Py_ssize_t>(length), codec, "strict"));
}

// ---------------------------------------------------------------------------
// Reading

BlockReader::BlockReader(py::handle stream, std::size_t block_size)
    : stream_(borrowed(stream)), size_(block_size) {
    block_ = owned(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size_)));
    if (!block_) throw py::error_already_set();
    if (PyObject_GetBuffer(block_.ptr(), &pin_, PyBUF_WRITABLE) < 0) {
        pin_.obj = nullptr;
        throw py::error_already_set();
    }
    readinto_ = attr_or_null(stream_, "readinto"_n);
    if (!readinto_) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
    }
}

BlockReader::~BlockReader() {
    if (pin_.obj != nullptr) PyBuffer_Release(&pin_);
}

bool BlockReader::seek(long long offset) {
    py::object done = call_method_or_null(stream_, "seek"_n, {py::int_(offset)});
    if (!done) return false;
    offset_ = offset;
    begin_ = end_ = 0;
    return true;
}

Py_ssize_t BlockReader::fill() {
    if (begin_ < end_) return static_cast<Py_ssize_t>(end_ - begin_);
    offset_ += static_cast<long long>(end_);
    begin_ = end_ = 0;
    Py_ssize_t got = 0;
    if (readinto_) {
        // A view, as io.BufferedReader passes: the stream may keep it or write
        // through it, but a resize of the block fails (BufferError).
        auto view = owned(PyMemoryView_FromObject(block_.ptr()));
        if (!view) return -1;
        py::object count = call_or_null(readinto_, {view});
        if (!release_lent(view) || !count) return -1;
        if (!count.is_none()) {
            if (!PyLong_Check(count.ptr())) {
                PyErr_Format(PyExc_TypeError, "readinto() should return an integer, not '%.200s'",
                             Py_TYPE(count.ptr())->tp_name);
                return -1;
            }
            got = PyLong_AsSsize_t(count.ptr());
            if (got == -1 && PyErr_Occurred()) return -1;
        }
    } else {
        py::object piece = call_method_or_null(stream_, "read"_n, {py::int_(size_)});
        if (!piece) return -1;
        if (!piece.is_none()) {
            Py_buffer view;
            if (PyObject_GetBuffer(piece.ptr(), &view, PyBUF_SIMPLE) < 0) return -1;
            got = view.len;
            if (got <= static_cast<Py_ssize_t>(size_)) std::memcpy(pin_.buf, view.buf, static_cast<std::size_t>(got));
            PyBuffer_Release(&view);
        }
    }
    if (got < 0 || static_cast<std::size_t>(got) > size_) {
        PyErr_SetString(PyExc_OSError, "the stream read an invalid number of bytes");
        return -1;
    }
    end_ = static_cast<std::size_t>(got);
    return got;
}

namespace {

/// The index of the first unit `c` in p[0, n), or n.
template <typename Unit>
std::size_t index_of(const Unit* p, std::size_t n, char c) {
    if constexpr (sizeof(Unit) == 1) {
        const void* hit = std::memchr(p, c, n);
        return hit ? static_cast<std::size_t>(static_cast<const Unit*>(hit) - p) : n;
    } else {
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] == static_cast<Unit>(c)) return i;
        return n;
    }
}

/// The walk of a JSON document to the member of its top-level object named
/// `key`, fed the document in pieces: its bytes, or the characters of its
/// decoded text (a piece of any of the str kinds, the name kept as code
/// points). Strings (escapes as pairs), nested objects and arrays are stepped
/// over; the name is compared as the document writes it.
template <typename Name>
class MemberWalk {
public:
    static constexpr std::size_t go_on = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t ended = go_on - 1;

    explicit MemberWalk(const Name& key) : key_(key) {}

    /// Walks the next piece p[0, n): the index just after the colon of the
    /// member, go_on when the piece does not hold it, ended when the document
    /// ended before it.
    template <typename Unit>
    std::size_t step(const Unit* p, std::size_t n) {
        std::size_t i = 0;
        // The next quote of the piece at or after i (n: none), found once and
        // kept until the walk passes it: a string of many escapes would
        // otherwise search the rest of the piece again after each backslash.
        std::size_t next_quote = 0;
        bool quote_known = false;
        while (i < n) {
            if (in_string_) {
                if (escaped_) {
                    escaped_ = false;
                    if (in_name_) keep(p + i, 1);
                    ++i;
                    continue;
                }
                // Step over the string to its next quote or backslash.
                if (!quote_known || next_quote < i) {
                    next_quote = i + index_of(p + i, n - i, '"');
                    quote_known = true;
                }
                std::size_t stop = i + index_of(p + i, next_quote - i, '\\');
                if (in_name_) keep(p + i, stop - i);
                if (stop == n) {
                    i = n;
                    continue;
                }
                if (p[stop] == static_cast<Unit>('\\')) {
                    escaped_ = true;
                    if (in_name_) keep(p + stop, 1);
                } else {
                    in_string_ = false;
                    if (in_name_) {
                        in_name_ = false;
                        after_name_ = true;
                    }
                }
                i = stop + 1;
                continue;
            }
            const Unit ch = p[i];
            if (after_name_) {
                after_name_ = false;
                if (ch == static_cast<Unit>(':') && name_ == key_) return i + 1;
            }
            switch (ch) {
            case '"':
                in_string_ = true;
                if (expect_name_) {
                    expect_name_ = false;
                    in_name_ = true;
                    name_.clear();
                }
                break;
            case '{':
                if (depth_ == 0) top_is_object_ = true;
                ++depth_;
                expect_name_ = depth_ == 1 && top_is_object_;
                break;
            case '[':
                if (depth_ == 0) top_is_object_ = false;
                ++depth_;
                break;
            case '}':
            case ']':
                if (--depth_ <= 0) return ended;
                break;
            case ',':
                if (depth_ == 1 && top_is_object_) expect_name_ = true;
                break;
            default: break;
            }
            ++i;
        }
        return go_on;
    }

private:
    /// Keeps the name's units up to one more than the key has: enough to
    /// tell a longer name apart, however long the name.
    template <typename Unit>
    void keep(const Unit* p, std::size_t n) {
        const std::size_t room = key_.size() + 1;
        if (name_.size() >= room) return;
        const std::size_t take = std::min(n, room - name_.size());
        if constexpr (std::is_same_v<Unit, typename Name::value_type>)
            name_.append(p, take);
        else
            name_.append(p, p + take);
    }

    const Name& key_;
    Name name_;
    int depth_ = 0;
    bool top_is_object_ = false;
    bool in_string_ = false, escaped_ = false;
    bool expect_name_ = false;   // at depth 1 of the top object, where a member name stands
    bool in_name_ = false, after_name_ = false;
};

using TextWalk = MemberWalk<std::u32string>;

/// How much of a block the decoder is given at a time. The colon's byte
/// offset is found by decoding parts of one such piece again, so it bounds
/// that work; a call per piece costs little beside the decoding itself.
constexpr std::size_t text_piece = 1 << 16;

/// Walks the characters of the str `text`, read in place: the caller holds it,
/// and the walk runs no Python code.
std::size_t walk_text(TextWalk& walk, py::handle text) {
    PyObject* s = text.ptr();
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
    switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND: return walk.step(PyUnicode_1BYTE_DATA(s), n);
    case PyUnicode_2BYTE_KIND: return walk.step(PyUnicode_2BYTE_DATA(s), n);
    default: return walk.step(PyUnicode_4BYTE_DATA(s), n);
    }
}

/// The fewest bytes of `piece` after which the decoder, set to `state` before
/// the piece, has given `count` characters or more (the whole piece gives
/// that many). The decoding of a prefix grows with it and is that of a shorter
/// prefix followed by the rest, so the binary search goes on from the state
/// after the longest prefix found too short: it decodes the piece about once
/// more in all. -1 with the error set.
Py_ssize_t bytes_giving(py::handle decoder, py::object state, py::handle piece, std::size_t count) {
    Py_ssize_t low = 0, high = PyBytes_GET_SIZE(piece.ptr());
    std::size_t given = 0;   // the characters of the first `low` bytes
    bool at_low = false;     // the decoder is in `state`, the state after them
    while (high - low > 1) {
        const Py_ssize_t middle = low + (high - low) / 2;
        if (!at_low && !call_method_or_null(decoder, "setstate"_n, {state})) return -1;
        auto part = owned(PyBytes_FromStringAndSize(PyBytes_AS_STRING(piece.ptr()) + low, middle - low));
        if (!part) return -1;
        py::object text = decode_piece(decoder, part, false);
        if (!text) return -1;
        const auto more = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()));
        if (given + more >= count) {
            high = middle;
            at_low = false;
        } else {
            given += more;
            low = middle;
            state = call_method_or_null(decoder, "getstate"_n, {});
            if (!state) return -1;
            at_low = true;
        }
    }
    return high;
}

/// Decodes the next `size` bytes of the reader (no more than it holds) and
/// walks their text. 1: the member's colon was among them, and the reader is
/// left just after its bytes; 0: it was not, and the bytes are consumed; -1:
/// the document ended before it; -2 with the error set.
int walk_decoded(BlockReader& reader, py::handle decoder, TextWalk& walk, std::size_t size) {
    py::object state = call_method_or_null(decoder, "getstate"_n, {});
    if (!state) return -2;
    // The decoder gets bytes of its own: it is Python's, and may keep them.
    auto piece = owned(PyBytes_FromStringAndSize(reader.data(), static_cast<Py_ssize_t>(size)));
    if (!piece) return -2;
    py::object text = decode_piece(decoder, piece, false);
    if (!text) {
        // Bytes that do not decode end the search, but the text before them
        // may hold the member: the halves are walked in turn, down to the
        // byte whose error is raised.
        if (size == 1 || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return -2;
        PyErr_Clear();
        if (!call_method_or_null(decoder, "setstate"_n, {state})) return -2;
        const std::size_t half = size / 2;
        const int first = walk_decoded(reader, decoder, walk, half);
        return first != 0 ? first : walk_decoded(reader, decoder, walk, size - half);
    }
    const std::size_t at = walk_text(walk, text);
    if (at == TextWalk::ended) return -1;
    if (at == TextWalk::go_on) {
        reader.consume(size);
        return 0;
    }
    const Py_ssize_t taken = bytes_giving(decoder, state, piece, at);
    if (taken < 0) return -2;
    reader.consume(static_cast<std::size_t>(taken));
    return 1;
}

}  // namespace

long long find_top_level_member(BlockReader& reader, const std::string& key) {
    if (!reader.seek(0)) return -2;
    MemberWalk<std::string> walk(key);
    for (;;) {
        const Py_ssize_t got = reader.fill();
        if (got < 0) return -2;
        if (got == 0) return -1;
        const auto n = static_cast<std::size_t>(got);
        const std::size_t at = walk.step(reader.data(), n);
        if (at == walk.ended) return -1;
        if (at != walk.go_on) {
            reader.consume(at);
            return reader.position();
        }
        reader.consume(n);
    }
}

long long find_top_level_member_in_text(BlockReader& reader, py::handle decoder, const std::u32string& key) {
    if (!reader.seek(0)) return -2;
    TextWalk walk(key);
    for (;;) {
        const Py_ssize_t got = reader.fill();
        if (got < 0) return -2;
        if (got == 0) {
            // The characters the decoder still holds, or its error for an
            // incomplete end.
            py::object rest = decode_piece(decoder, py::bytes(), true);
            if (!rest) return -2;
            const std::size_t at = walk_text(walk, rest);
            return at == TextWalk::go_on || at == TextWalk::ended ? -1 : reader.position();
        }
        const int found = walk_decoded(reader, decoder, walk, std::min(static_cast<std::size_t>(got), text_piece));
        if (found == 1) return reader.position();
        if (found < 0) return found;
    }
}

long long find_byte(BlockReader& reader, char byte) {
    for (;;) {
        Py_ssize_t got = reader.fill();
        if (got < 0) return -2;
        if (got == 0) return -1;
        const char* p = reader.data();
        if (const char* hit = static_cast<const char*>(std::memchr(p, byte, static_cast<std::size_t>(got)))) {
            reader.consume(static_cast<std::size_t>(hit - p));
            return reader.position();
        }
        reader.consume(static_cast<std::size_t>(got));
    }
}

// ---------------------------------------------------------------------------
// Stages

bool Stage::write_bytes(py::handle bytes) {
    return write(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

namespace {

class WriterStage final : public Stage {
public:
    explicit WriterStage(py::handle writer) : writer_(borrowed(writer)) {}

    bool write(const char* data, std::size_t size) override {
        if (size == 0) return true;
        // The writer may keep what it is given: a bytes object of its own.
        auto piece = owned(PyBytes_FromStringAndSize(data, static_cast<Py_ssize_t>(size)));
        return piece && write_bytes(piece);
    }
    bool write_bytes(py::handle bytes) override {
        if (PyBytes_GET_SIZE(bytes.ptr()) == 0) return true;
        return call_method_or_null(writer_, "write"_n, {bytes}) ? true : false;
    }
    bool finish() override { return true; }

private:
    py::object writer_;
};

/// Writes straight into the descriptor of a plain binary file, through a
/// duplicate of it (so a close of the file object meanwhile cannot make the
/// number name another file): no Python call and no bytes object per piece.
/// The file object's position is set where the writing ended.
class DescriptorStage final : public Stage {
public:
    DescriptorStage(py::handle writer, int fd, long long position)
        : writer_(borrowed(writer)), fd_(fd), position_(position) {}
    ~DescriptorStage() override { ::close(fd_); }
    DescriptorStage(const DescriptorStage&) = delete;
    DescriptorStage& operator=(const DescriptorStage&) = delete;

    bool write(const char* data, std::size_t size) override {
        while (size > 0) {
            ssize_t n;
            int error;
            Py_BEGIN_ALLOW_THREADS
            n = ::write(fd_, data, size);
            error = errno;
            Py_END_ALLOW_THREADS
            if (n < 0) {
                if (error == EINTR) {
                    if (PyErr_CheckSignals() < 0) return false;
                    continue;
                }
                errno = error;
                PyErr_SetFromErrno(PyExc_OSError);
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
            position_ += n;
        }
        return true;
    }
    bool write_bytes(py::handle bytes) override {
        return write(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    }
    bool finish() override { return call_method_or_null(writer_, "seek"_n, {py::int_(position_)}) ? true : false; }

private:
    py::object writer_;
    int fd_;
    long long position_;
};

/// The io classes of a plain binary file, found on first use.
struct PlainFileTypes {
    PyObject* buffered_random = nullptr;
    PyObject* buffered_writer = nullptr;
    PyObject* file_io = nullptr;
};

const PlainFileTypes* plain_file_types() {
    static PlainFileTypes types;
    if (types.file_io == nullptr) {
        auto io = owned(PyImport_ImportModule("io"));
        if (!io) return nullptr;
        PyObject* random = PyObject_GetAttrString(io.ptr(), "BufferedRandom");
        PyObject* writer = random ? PyObject_GetAttrString(io.ptr(), "BufferedWriter") : nullptr;
        PyObject* file_io = writer ? PyObject_GetAttrString(io.ptr(), "FileIO") : nullptr;
        if (file_io == nullptr) {
            Py_XDECREF(random);
            Py_XDECREF(writer);
            return nullptr;
        }
        types = {random, writer, file_io};
    }
    return &types;
}

/// 1 when none of the methods that writing through `obj` (an io object of an exact class) calls is set on the
/// object itself, where it would hide the class's method; 0 when one is; -1 with the error set.
int keeps_class_methods(py::handle obj) {
    py::object dict = attr_or_null(obj, "__dict__"_n);   // io objects make it when asked
    if (!dict) return -1;
    if (!PyDict_CheckExact(dict.ptr())) return 0;
    for (const Name* name : {&"write"_n, &"flush"_n, &"tell"_n, &"seek"_n, &"fileno"_n}) {
        if (PyDict_GetItemWithError(dict.ptr(), name->ptr()) != nullptr) return 0;
        if (PyErr_Occurred()) return -1;
    }
    return 1;
}

/// For a writer that is an exact io.BufferedRandom or io.BufferedWriter over
/// an exact io.FileIO open on a regular file, not appending, with no method of
/// either set on the object itself: the writer flushed, a duplicate of its
/// descriptor and its position. -1 for any other writer (it is written through
/// its write()); -2 with the error set.
int plain_file_descriptor(py::handle writer, long long& position) {
    const PlainFileTypes* types = plain_file_types();
    if (types == nullptr) return -2;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(writer.ptr()));
    if (type != types->buffered_random && type != types->buffered_writer) return -1;
    py::object raw = attr_or_null(writer, "raw"_n);
    if (!raw) return -2;
    if (reinterpret_cast<PyObject*>(Py_TYPE(raw.ptr())) != types->file_io) return -1;
    int kept = keeps_class_methods(writer);
    if (kept > 0) kept = keeps_class_methods(raw);
    if (kept <= 0) return kept < 0 ? -2 : -1;
    // A closed file is left to its write(), which says so.
    py::object number = call_method_or_null(raw, "fileno"_n, {});
    if (!number) {
        PyErr_Clear();
        return -1;
    }
    long descriptor = PyLong_AsLong(number.ptr());
    if (descriptor == -1 && PyErr_Occurred()) return -2;
    if (descriptor < 0 || descriptor > INT_MAX) return -1;
    int fd = static_cast<int>(descriptor);
    // A pipe, a socket or a device has no position to write at: its writer writes it.
    struct stat status;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) || ::fstat(fd, &status) < 0 || !S_ISREG(status.st_mode)) return -1;
    if (!call_method_or_null(writer, "flush"_n, {})) return -2;
    py::object at = call_method_or_null(writer, "tell"_n, {});
    if (!at) return -2;
    position = PyLong_AsLongLong(at.ptr());
    if (position == -1 && PyErr_Occurred()) return -2;
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return own < 0 ? -1 : own;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hex_value(char c) {
    return c <= '9' ? unsigned(c - '0') : (c <= 'F' ? unsigned(c - 'A' + 10) : unsigned(c - 'a' + 10));
}

class JsonUnescapeStage final : public Stage {
public:
    explicit JsonUnescapeStage(std::unique_ptr<Stage> next) : next_(std::move(next)) {}

    bool write(const char* data, std::size_t size) override {
        const char* p = data;
        const char* end = data + size;
        out_.clear();
        // Finish an escape that the previous write split.
        while (!pending_.empty() && p < end) {
            pending_.push_back(*p++);
            int state = escape(pending_.data(), pending_.size());
            if (state < 0) return false;
            if (state > 0) pending_.clear();
        }
        const char* slash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
        if (slash == nullptr && out_.empty()) return next_->write(p, static_cast<std::size_t>(end - p));
        while (p < end) {
            if (slash == nullptr) slash = end;
            out_.insert(out_.end(), p, slash);
            p = slash;
            if (p == end) break;
            std::size_t whole = std::min<std::size_t>(static_cast<std::size_t>(end - p), 6);
            int state = escape(p, whole);
            if (state < 0) return false;
            if (state == 0) {   // split: the rest comes with the next write
                pending_.assign(p, end);
                break;
            }
            p += state;
            slash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
        }
        return next_->write(out_.data(), out_.size());
    }

    bool finish() override {
        if (!pending_.empty()) return fail(PyExc_ValueError, "Value ends inside an escape sequence"), false;
        return next_->finish();
    }

private:
    /// The escape at `p` (starting with the backslash, `n` bytes available):
    /// its length once decoded into out_, 0 when more bytes are needed, -1
    /// with the error set when it is invalid.
    int escape(const char* p, std::size_t n) {
        if (n < 2) return 0;
        char decoded;
        switch (p[1]) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'u': {
            unsigned code = 0;
            for (std::size_t k = 2; k < 6; ++k) {
                if (k >= n) return 0;
                if (!is_hex(p[k])) return fail(PyExc_ValueError, "Invalid \\uXXXX escape in value"), -1;
                code = code * 16 + hex_value(p[k]);
            }
            if (code >= 0x80) return fail(PyExc_ValueError, "Value holds a character outside ASCII"), -1;
            out_.push_back(static_cast<char>(code));
            return 6;
        }
        default: return fail(PyExc_ValueError, "Invalid escape in value"), -1;
        }
        out_.push_back(decoded);
        return 2;
    }

    std::unique_ptr<Stage> next_;
    std::vector<char> out_;
    std::string pending_;
};

/// Characters decoded per call of the accelerated decoder (a multiple of 4).
constexpr std::size_t base64_slice = 128 << 10;

class Base64Stage final : public Stage {
public:
    explicit Base64Stage(std::unique_ptr<Stage> next) : next_(std::move(next)) {}

    bool write(const char* data, std::size_t size) override {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
        const unsigned char* end = p + size;
        out_.clear();
        // Complete a group that the previous write left open.
        while (p < end && !done_ && quad_ != 0) step(*p++);
        if (!done_) {
            std::size_t whole = static_cast<std::size_t>(end - p) & ~std::size_t(3);
            if (whole > 0) {
                Py_ssize_t used = decode_whole(p, whole);
                if (used < 0) return false;
                p += used;
            }
            while (p < end && !done_) step(*p++);
        }
        // Nothing after the padding is decoded, but a text with a character
        // outside ASCII anywhere is no base64 at all.
        if (done_ && !outside_ascii_)
            outside_ascii_ = std::any_of(data, data + size, [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
        return settle();
    }

    bool finish() override {
        if (!done_ && quad_ != 0) return fail(PyExc_ValueError, "Value could not be decoded with base64 properly"), false;
        return next_->finish();
    }

private:
    /// Decodes `n` characters (a multiple of 4) starting in a clean state, as
    /// far as they are all of the alphabet (padding only at their end): the
    /// count decoded (the careful path takes the rest), or -1 with the error set.
    Py_ssize_t decode_whole(const unsigned char* p, std::size_t n) {
        const Accelerators* fast = accelerated();
        if (fast == nullptr) return -1;
        if (fast->b64decode != nullptr) {
            if (!flush()) return -1;
            // In slices: each decoded slice comes from the heap's free memory.
            std::size_t done = 0;
            while (done < n && !done_) {
                std::size_t m = std::min(n - done, base64_slice);
                LentView view(reinterpret_cast<const char*>(p + done), m);
                if (!view) return -1;
                py::object decoded = call_or_null(fast->b64decode, {view.get(), py::handle(Py_True)}, &kw_validate);
                if (!release_view(view.get())) return -1;
                if (!decoded) {
                    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return -1;
                    PyErr_Clear();
                    break;
                }
                if (!PyBytes_Check(decoded.ptr())) break;
                // Validated: a "=" can only be the padding that ends the value.
                if (p[done + m - 1] == '=') done_ = true;
                if (!next_->write_bytes(decoded)) return -1;
                done += m;
            }
            return static_cast<Py_ssize_t>(done);
        }
        // The plain table path: stop at the first group that is not four
        // characters of the alphabet and let the careful path take it.
        std::size_t i = 0;
        std::size_t start = out_.size();
        out_.resize(start + n / 4 * 3);
        char* o = out_.data() + start;
        for (; i < n; i += 4) {
            std::uint32_t a = decode_table[p[i]], b = decode_table[p[i + 1]], c = decode_table[p[i + 2]],
                          d = decode_table[p[i + 3]];
            if ((a | b | c | d) >= 64) break;
            std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
            o[0] = static_cast<char>(v >> 16);
            o[1] = static_cast<char>(v >> 8);
            o[2] = static_cast<char>(v);
            o += 3;
        }
        out_.resize(static_cast<std::size_t>(o - out_.data()));
        if (i == n) return static_cast<Py_ssize_t>(n);
        // Decode the rest one character at a time from the group that stopped.
        for (; i < n && !done_; ++i) step(p[i]);
        return static_cast<Py_ssize_t>(n);
    }

    /// One character, as the standard library's non-validating decoder reads
    /// a text: outside the alphabet it is skipped, outside ASCII it fails.
    void step(unsigned char ch) {
        if (ch >= 0x80) outside_ascii_ = true;
        std::uint8_t v = ch >= 0x80 ? not_base64 : decode_table[ch];
        if (v == base64_pad) {
            if (quad_ >= 2 && quad_ + ++pads_ >= 4) done_ = true;
            return;
        }
        if (v == not_base64) return;
        pads_ = 0;
        switch (quad_) {
        case 0: left_ = v; quad_ = 1; break;
        case 1: out_.push_back(static_cast<char>((left_ << 2) | (v >> 4))); left_ = v & 0x0F; quad_ = 2; break;
        case 2: out_.push_back(static_cast<char>((left_ << 4) | (v >> 2))); left_ = v & 0x03; quad_ = 3; break;
        default: out_.push_back(static_cast<char>((left_ << 6) | v)); quad_ = 0; break;
        }
    }

    /// The end of one write: pass on what was decoded, unless a character
    /// was not ASCII (a text with one cannot be base64).
    bool settle() {
        if (outside_ascii_) return fail(PyExc_ValueError, "Value holds a character outside ASCII"), false;
        return flush();
    }

    bool flush() {
        bool ok = next_->write(out_.data(), out_.size());
        out_.clear();
        return ok;
    }

    std::unique_ptr<Stage> next_;
    std::vector<char> out_;
    unsigned quad_ = 0, pads_ = 0, left_ = 0;
    bool done_ = false, outside_ascii_ = false;
};

/// Output handed on per inflate call: bounds the memory of a stream that
/// inflates a lot (zeros, for instance) from a little input.
constexpr Py_ssize_t inflate_output_limit = 1 << 20;
/// The same for a decompressor that keeps its input: small enough that each
/// output comes from the heap's free memory rather than from pages mapped
/// (and faulted in) anew for every piece.
constexpr Py_ssize_t buffered_output_limit = 96 << 10;
/// The first piece of input a new member is fed.
constexpr std::size_t first_feed = 512;

/// Inflates the value's bytes as they come. Whether the value is whole (its
/// closing quote, its base64 groups, its escapes) is known only at its end, and
/// a value that is not whole is no gzip error but an unreadable value: an error
/// of the inflater waits for finish(), and the bytes after it are dropped. An
/// error of the next stage (the file) is raised at once.
class GunzipStage final : public Stage {
public:
    explicit GunzipStage(std::unique_ptr<Stage> next) : next_(std::move(next)) {}

    bool write(const char* data, std::size_t size) override {
        if (deferred_) return true;
        if (inflate_into_next(data, size)) return true;
        return defer();
    }

    bool finish() override {
        if (deferred_) {
            restore_error(deferred_.release().ptr());
            return false;
        }
        if (!finish_members()) return defer() && finish();
        return next_->finish();
    }

private:
    /// The inflater's error kept for finish(); false when it was the next stage's.
    bool defer() {
        if (next_failed_) return false;
        deferred_ = owned(take_error());
        member_ = py::object();
        head_.clear();
        return true;
    }

    bool inflate_into_next(const char* data, std::size_t size) {
        std::string after;   // the bytes that followed a member that ended, when they are not a tail of `data`
        while (size > 0) {
            if (!member_) {
                // Zero bytes may pad the stream after a member, as gzip allows.
                if (members_ > 0 && head_.empty()) {
                    while (size > 0 && *data == 0) ++data, --size;
                    if (size == 0) return true;
                }
                // A member starts with the gzip magic; anything else is not gzip.
                if (head_.size() + size < 2) {
                    head_.append(data, size);
                    return true;
                }
                std::string magic = head_ + std::string(data, std::min<std::size_t>(size, 2));
                if (static_cast<unsigned char>(magic[0]) != 0x1F || static_cast<unsigned char>(magic[1]) != 0x8B)
                    return not_gzip();
                const Accelerators* fast = accelerated();
                if (fast == nullptr) return false;
                buffered_ = fast->gzip_decompressor != nullptr && fast_paths_on();
                member_ = buffered_ ? call_or_null(fast->gzip_decompressor, {fast->gzip_flag})
                                    : call_or_null(fast->decompressobj, {py::int_(31)});
                if (!member_) return false;
                trusted_ = (buffered_ || fast->trusted_inflater) && compiled_decompress(member_);
                ++members_;
                feed_size_ = first_feed;
                if (!head_.empty()) {
                    std::string head = std::move(head_);
                    head_.clear();
                    py::object rest = inflate(py::bytes(head.data(), head.size()));
                    if (!rest) return false;
                    if (!rest.is_none()) return fail(PyExc_ValueError, "invalid gzip member"), false;
                }
            }
            // A decompressor hands back a copy of all the input after the end
            // of its member: fed a whole write at once, a write of many small
            // members would be copied again at every member. A member is fed
            // pieces that double from a small first one, so what comes back
            // is never more than twice what the member itself took.
            std::size_t take = std::min(size, feed_size_);
            py::object rest;
            if (trusted_) {
                LentView view(data, take);
                if (!view) return false;
                rest = inflate(view.get());
                if (!release_view(view.get())) return false;
            } else {
                rest = inflate(py::bytes(data, take));
            }
            if (!rest) return false;
            if (rest.is_none()) {
                data += take;
                size -= take;
                feed_size_ = feed_size_ > std::numeric_limits<std::size_t>::max() / 2 ? feed_size_ : feed_size_ * 2;
                continue;
            }
            const char* unused = PyBytes_AS_STRING(rest.ptr());
            auto unused_size = static_cast<std::size_t>(PyBytes_GET_SIZE(rest.ptr()));
            if (unused_size <= take && std::memcmp(unused, data + take - unused_size, unused_size) == 0) {
                // The usual case: what follows the member is the end of the piece fed.
                data += take - unused_size;
                size -= take - unused_size;
            } else {
                std::string next(unused, unused_size);
                next.append(data + take, size - take);
                after.swap(next);
                data = after.data();
                size = after.size();
            }
        }
        return true;
    }

    bool finish_members() {
        if (!head_.empty()) return not_gzip();
        if (member_) {
            py::object rest = inflate(py::bytes());
            if (!rest) return false;
            // What follows a member that ended here may start another one.
            if (!rest.is_none() &&
                !inflate_into_next(PyBytes_AS_STRING(rest.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(rest.ptr()))))
                return false;
            if (member_) return fail(PyExc_ValueError, "Compressed value ended before the end-of-stream marker was reached"), false;
        }
        return true;
    }

    /// Feeds `input` to the member's decompressor and passes the output on.
    /// None while the member goes on; the bytes after it once it has ended
    /// (the member is then closed); null with the error set.
    py::object inflate(py::handle input) { return buffered_ ? inflate_buffered(input) : inflate_with_tail(input); }

    /// The same through a decompressor that keeps unused input itself.
    py::object inflate_buffered(py::handle input) {
        py::object limit = py::int_(buffered_output_limit);
        py::object feed = borrowed(input);
        for (;;) {
            py::object out = decompress_piece(feed, limit);
            if (!out) return {};
            int ended = flag(member_, "eof"_n);
            if (ended < 0) return {};
            if (ended) {
                py::object unused = attr_or_null(member_, "unused_data"_n);
                if (!unused) return {};
                if (!PyBytes_Check(unused.ptr())) return not_bytes(unused);
                member_ = py::object();
                return unused;
            }
            int more = flag(member_, "needs_input"_n);
            if (more < 0) return {};
            if (more) return py::none();
            feed = py::bytes();
        }
    }

    /// The decompressor's decompress is a method of compiled code, reached as its class holds it: what a
    /// compiled function returned may still be an object written in Python.
    static bool compiled_decompress(py::handle member) {
        PyTypeObject* type = Py_TYPE(member.ptr());
        if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_dictoffset != 0 ||
            PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT))
            return false;
        PyObject* method = class_attr(reinterpret_cast<PyObject*>(type), "decompress"_n);
        return method != nullptr && Py_IS_TYPE(method, &PyMethodDescr_Type);
    }

    /// One call of the member's decompress, its output passed on: the output, or null with the error set.
    py::object decompress_piece(py::handle feed, py::handle limit) {
        py::object out = call_method_or_null(member_, "decompress"_n, {feed, limit});
        if (!out) return as_zlib_error();
        if (!PyBytes_Check(out.ptr())) return not_bytes(out);
        if (!next_->write_bytes(out)) return next_failed_ = true, py::object();
        return out;
    }

    static int flag(py::handle obj, const Name& name) {
        py::object value = attr_or_null(obj, name);
        return value ? PyObject_IsTrue(value.ptr()) : -1;
    }

    /// The same through a zlib decompressor, which hands back the input that
    /// its output limit left unused.
    py::object inflate_with_tail(py::handle input) {
        py::object limit = py::int_(inflate_output_limit);
        py::object feed = borrowed(input);
        for (;;) {
            py::object out = decompress_piece(feed, limit);
            if (!out) return {};
            int ended = flag(member_, "eof"_n);
            if (ended < 0) return {};
            if (ended) {
                py::object unused = attr_or_null(member_, "unused_data"_n);
                if (!unused) return {};
                py::object tail = attr_or_null(member_, "unconsumed_tail"_n);
                if (!tail) return {};
                if (!PyBytes_Check(unused.ptr())) return not_bytes(unused);
                if (!PyBytes_Check(tail.ptr())) return not_bytes(tail);
                member_ = py::object();
                return owned(PyNumber_Add(unused.ptr(), tail.ptr()));
            }
            feed = attr_or_null(member_, "unconsumed_tail"_n);
            if (!feed) return {};
            if (!PyBytes_Check(feed.ptr())) return not_bytes(feed);
            if (PyBytes_GET_SIZE(feed.ptr()) == 0 && PyBytes_GET_SIZE(out.ptr()) < inflate_output_limit)
                return py::none();
        }
    }

    static py::object not_bytes(py::handle got) {
        PyErr_Format(PyExc_TypeError, "the decompressor gave '%.200s', not bytes", Py_TYPE(got.ptr())->tp_name);
        return {};
    }

    /// The inflater's error as zlib's, whichever library raised it.
    static py::object as_zlib_error() {
        const Accelerators* fast = accelerated();
        if (fast == nullptr || fast->isal_error == nullptr || !PyErr_ExceptionMatches(fast->isal_error)) return {};
        auto error = owned(take_error());
        auto text = owned(PyObject_Str(error.ptr()));
        if (!text) return {};
        Handling handling(error);
        return fail_with(fast->zlib_error, text);
    }

    /// zlib's error for data that does not start a gzip member.
    static bool not_gzip() {
        const Accelerators* fast = accelerated();
        if (fast != nullptr) fail_with(fast->zlib_error, py::str("Error -3 while decompressing data: incorrect header check"));
        return false;
    }

    std::unique_ptr<Stage> next_;
    py::object member_;     // the decompressor of the member being read
    py::object deferred_;   // the inflater's error, raised by finish()
    std::string head_;      // the first byte of a member, when a write ended after it
    int members_ = 0;
    std::size_t feed_size_ = 0;   // how much of the input the member is fed next
    bool trusted_ = false, buffered_ = false, next_failed_ = false;
};

class TextStage final : public Stage {
public:
    TextStage(py::handle encoding, bool utf8, std::unique_ptr<Stage> next)
        : encoding_(borrowed(encoding)), utf8_(utf8), next_(std::move(next)) {}

    bool write(const char* data, std::size_t size) override {
        if (!utf8_) {
            if (!decoder_ && !(decoder_ = incremental_decoder(encoding_))) return false;
            py::object text = decode_piece(decoder_, py::bytes(data, size), false);
            return text && pass_encoded(text);
        }
        const char* p = data;
        std::size_t n = size;
        if (!carry_.empty()) {
            carry_.append(data, size);
            p = carry_.data();
            n = carry_.size();
        }
        std::size_t consumed = 0;
        if (!decode_utf8_prefix(p, n, consumed)) return false;
        if (!next_->write(p, consumed)) return false;
        std::string rest(p + consumed, n - consumed);
        carry_.swap(rest);
        return true;
    }

    bool finish() override {
        if (!utf8_) {
            if (decoder_) {
                py::object text = decode_piece(decoder_, py::bytes(), true);
                if (!text || !pass_encoded(text)) return false;
            }
        } else if (!carry_.empty()) {
            // Incomplete at the end: the decoder names the bytes.
            if (!PyUnicode_DecodeUTF8(carry_.data(), static_cast<Py_ssize_t>(carry_.size()), "strict")) return false;
        }
        return next_->finish();
    }

private:
    bool pass_encoded(const py::object& text) {
        py::object bytes = call_method_or_null(text, "encode"_n, {encoding_});
        return bytes && PyBytes_Check(bytes.ptr()) && next_->write_bytes(bytes);
    }

    py::object encoding_;
    bool utf8_;
    std::unique_ptr<Stage> next_;
    py::object decoder_;
    std::string carry_;
};

}  // namespace

std::unique_ptr<Stage> writer_stage(py::handle writer) {
    if (fast_paths_on()) {
        long long position = 0;
        int fd = plain_file_descriptor(writer, position);
        if (fd == -2) throw py::error_already_set();
        if (fd >= 0) return std::make_unique<DescriptorStage>(writer, fd, position);
    }
    return std::make_unique<WriterStage>(writer);
}
std::unique_ptr<Stage> json_unescape_stage(std::unique_ptr<Stage> next) {
    return std::make_unique<JsonUnescapeStage>(std::move(next));
}
std::unique_ptr<Stage> base64_stage(std::unique_ptr<Stage> next) { return std::make_unique<Base64Stage>(std::move(next)); }
std::unique_ptr<Stage> gunzip_stage(std::unique_ptr<Stage> next) { return std::make_unique<GunzipStage>(std::move(next)); }
std::unique_ptr<Stage> text_stage(py::handle encoding, std::unique_ptr<Stage> next) {
    int utf8 = is_utf8(encoding);
    if (utf8 < 0) throw py::error_already_set();
    return std::make_unique<TextStage>(encoding, utf8 != 0, std::move(next));
}

}  // namespace ztb
