// value_codec.h: the native reading of large JSON string values: a block
// reader over a Python binary stream, the search for a top-level member, and
// the stages a value passes through on its way into a file (JSON escapes,
// base64, gzip, text validation).
#pragma once

#include "kit.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ztb {

namespace py = pybind11;

// ---------------------------------------------------------------------------
// Text helpers

/// `codecs.getincrementaldecoder(encoding)()`, strict.
py::object incremental_decoder(py::handle encoding);
/// `decoder.decode(data, final)`, checked to be a str; null with the error set.
py::object decode_piece(py::handle decoder, py::handle data, bool final);
/// True when `encoding` names UTF-8 (by the codec registry); -1 on error.
int is_utf8(py::handle encoding);

/// What the codec registry's name for a document's encoding tells the reader.
struct DocumentCodec {
    bool utf8 = false;
    /// Every byte below 0x80 stands for its ASCII character wherever it
    /// occurs and no other byte decodes to one: the document's structure can
    /// be read on its bytes.
    bool ascii_transparent = false;
    /// `json.load` finds the encoding of such a document itself (the UTF
    /// forms, ASCII as a part of UTF-8).
    bool read_by_json = false;
};
/// `encoding` looked up once in the codec registry; false with the error set.
bool classify_codec(py::handle encoding, DocumentCodec& codec);

/// The base64 text of the bytes-like `chunk`, as `base64.b64encode(chunk).decode(encoding)`.
py::object base64_text(py::handle chunk, py::handle encoding);

// ---------------------------------------------------------------------------
// Reading

/// Reads a Python binary stream in blocks into a buffer of its own
/// (`readinto` a view of a bytearray, so no block is copied twice). The stream
/// is the reader's alone while it is used: it tracks the position itself.
///
/// The reader holds a buffer export of its bytearray for as long as it lives:
/// whatever the stream does with the block (keep it, clear it, extend it), the
/// storage cannot move or be freed, so data() stays valid across the calls
/// into Python that the bytes are handed on through.
class BlockReader {
public:
    BlockReader(py::handle stream, std::size_t block_size);
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    /// Move to the absolute offset `offset`; false with the error set.
    bool seek(long long offset);
    /// Bytes available at the current position, reading the next block when
    /// none are left: their count (0 at the end of the stream), or -1 with
    /// the error set.
    Py_ssize_t fill();
    const char* data() const { return static_cast<const char*>(pin_.buf) + begin_; }
    std::size_t available() const { return end_ - begin_; }
    void consume(std::size_t n) { begin_ += n; }
    /// Absolute offset of data().
    long long position() const { return offset_ + static_cast<long long>(begin_); }

private:
    py::object stream_;
    py::object block_;   // bytearray
    py::object readinto_;
    Py_buffer pin_{};    // the reader's own export of block_; its buf is the storage
    std::size_t size_;
    std::size_t begin_ = 0, end_ = 0;
    long long offset_ = 0;   // absolute offset of buffer_[0]
};

/// The offset just after the colon of the member `key` (raw bytes of the name
/// as the document writes them) of the top-level object, the colon following
/// the closing quote at once; -1 when there is none, -2 with the error set.
/// Strings, nested objects and arrays are stepped over, so a nested member of
/// the same name is never taken for it. Reads from offset 0.
long long find_top_level_member(BlockReader& reader, const std::string& key);

/// The same on the document's text, for an encoding whose bytes do not show
/// its structure (a byte below 0x80 may be part of a character, or the
/// encoding has state): the stream is decoded as it is read by `decoder`, a
/// fresh incremental decoder of the encoding, and the member's raw name is
/// compared with `key` as text. The offset is that of the first byte after
/// the colon's bytes, the reader left there. The decoder's error on bytes
/// before the member is raised (-2).
long long find_top_level_member_in_text(BlockReader& reader, py::handle decoder, const std::u32string& key);

/// The offset of the first `byte` at or after the reader's position; -1 when
/// there is none, -2 with the error set. The reader is left on that byte.
long long find_byte(BlockReader& reader, char byte);

// ---------------------------------------------------------------------------
// Stages of a value on its way into a file

/// One stage: takes bytes, passes what it makes to the next stage. Every call
/// returns false with the Python error set when it fails.
class Stage {
public:
    virtual ~Stage() = default;
    virtual bool write(const char* data, std::size_t size) = 0;
    /// Bytes held by a Python bytes object (the stage may keep a reference).
    virtual bool write_bytes(py::handle bytes);
    /// The value has ended: flush, and fail on an incomplete ending.
    virtual bool finish() = 0;
};

/// Writes into a Python binary writer.
std::unique_ptr<Stage> writer_stage(py::handle writer);
/// Undoes the JSON escapes of a string value (`\/`, `\n`, `\u002B`, ...),
/// also when an escape is split between two writes. A character outside
/// ASCII, raw or escaped, cannot be base64 and fails with ValueError, as do
/// an invalid or unfinished escape.
std::unique_ptr<Stage> json_unescape_stage(std::unique_ptr<Stage> next);
/// Decodes standard base64 as `base64.b64decode` does for the whole value:
/// characters outside the alphabet are skipped, decoding stops after
/// complete padding, an incomplete last group fails with ValueError.
std::unique_ptr<Stage> base64_stage(std::unique_ptr<Stage> next);
/// Inflates a gzip stream of one or more members, as `gzip` reads it (zero
/// bytes may pad between and after members); data that is not gzip fails
/// with zlib's error, a stream that ends inside a member with ValueError.
std::unique_ptr<Stage> gunzip_stage(std::unique_ptr<Stage> next);
/// Passes the bytes on unchanged once they decode with `encoding` (read
/// incrementally, so a character split between two writes is whole); for an
/// encoding other than UTF-8 the bytes pass as decoded and encoded again.
/// Bytes that do not decode fail with UnicodeDecodeError.
std::unique_ptr<Stage> text_stage(py::handle encoding, std::unique_ptr<Stage> next);

}  // namespace ztb
