// streamed_dict.cpp: _StreamedDict, a JSON result kept in a File and read
// either as a dict or value by value in pieces, straight into a new File.
#include "taskbridge.h"
#include "value_codec.h"

namespace ztb {

using namespace zk;

namespace {

// A Keywords value names the trailing arguments of a call: with one name here, the last value
// passed by from_url and from_dict goes in as encoding= and the one before it stays positional.
const Keywords kw_encoding{"encoding"};
// The two names cover the last two of the values passed, in this order, so each call that uses
// them must end with the start offset and then the buffer size.
const Keywords kw_search{"start", "buffer_size"};

// Besides being the default of the buffer_size parameters, this is the limit that locate_member
// puts on the length of an encoded key pattern, whatever buffer size the caller chose.
constexpr int default_buffer_size = 65536;
/// The block in which the module reads a result file itself: large enough
/// that each call into the stream moves a lot, small enough for the memory
/// bound of the streamed path.
constexpr std::size_t read_block = 1 << 20;

// Shared by the word search, by the module's own search in ValuePieces::start and by
// locate_member, so that all three refuse with the same ValueError text.
const char* const buffer_too_small = "The buffer size must be equal or larger than the string being searched for.";

// Declared ahead of their definitions because the class table and reads_plainly take these
// functions before their bodies appear. A new method needs an entry here as well as in the member
// table.
extern const Fn streamed_init, from_url, from_dict, encoding, keys, contains_fn, getitem, get, items, to_dict,
    stream_dict_value, get_value_as_file, stream_between_strings, find_word_position;

}  // namespace

namespace classes {

// The Python names come from the .name of each Fn, not from the C++ identifiers: contains_fn
// becomes __contains__ and getitem becomes __getitem__. For the members marked as_classmethod,
// self() in the body is the class, which lets the constructors build the subclass they were called
// on.
const ClassDef private_StreamedDict{
    .name = "_StreamedDict",
    .doc = R"doc(The result content of :meth:`TaskBridge.execute` when it may be too large for memory: the JSON
document stays in a File and is read either as a dict (parsed when asked) or streamed, one string value at a
time, in pieces or straight into a new File.

::

    result = _StreamedDict.from_url(result_url)
    "model" in result                      # parses the document once; the keys are kept
    for piece in result.stream_dict_value("log"):
        ...
    model = result.get_value_as_file("model", decompress=True)
)doc",
    .members =
        {
            method(streamed_init),
            method(from_url, {as_classmethod}),
            method(from_dict, {as_classmethod}),
            method(encoding, {as_property}),
            method(keys),
            method(contains_fn),
            method(getitem),
            method(get),
            method(items),
            method(to_dict),
            method(stream_dict_value),
            method(get_value_as_file),
            method(stream_between_strings, {as_classmethod}),
            method(find_word_position, {as_static}),
        },
};

}  // namespace classes

namespace {

/// The reading members as `self` sees them are the module's own: the module
/// may then read the file itself instead of going through them. -1 on error.
int reads_plainly(py::handle self, bool with_stream_dict_value) {
    // The pieces iterator asks with false, since it is itself the work of stream_dict_value and
    // depends on the two searches alone. get_value_as_file asks with true, because there an
    // overridden stream_dict_value must supply the value.
    if (!with_stream_dict_value)
        return runs_own_code(self, {.members = {{&"_find_word_position"_n, &find_word_position},
                                                {&"_stream_between_strings"_n, &stream_between_strings}}});
    return runs_own_code(self, {.members = {{&"_find_word_position"_n, &find_word_position},
                                            {&"_stream_between_strings"_n, &stream_between_strings},
                                            {&"stream_dict_value"_n, &stream_dict_value}}});
}

/// "Could not find " + str(text) + " in file."
py::object could_not_find(py::handle text) {
    // The null object returned means that a Python error is set, either the ValueError or whatever
    // str() raised. A bytes argument is shown in its repr form, so a missing quote reads: Could
    // not find b'"' in file.
    auto shown = owned(PyObject_Str(text.ptr()));
    if (!shown) return {};
    PyErr_Format(PyExc_ValueError, "Could not find %U in file.", shown.ptr());
    return {};
}

py::object key_not_found(py::handle key) {
    // Same contract as could_not_find: the return is null on both paths, with the error left for
    // the caller to pass on.
    auto shown = owned(PyObject_Str(key.ptr()));
    if (!shown) return {};
    PyErr_Format(PyExc_ValueError, "Could not find key %U in file", shown.ptr());
    return {};
}

/// What the search for one member needs: the key's text as the document
/// writes a member name, the whole pattern '"key":' and the quote, encoded,
/// and what the codec registry knows of the encoding.
struct KeyPattern {
    py::object text;      // str(key)
    // These bytes are what find_top_level_member looks for when the document is walked bytewise;
    // the walk over decoded text uses the code points of the key's text instead.
    py::object name;      // str(key) encoded
    // Serves for the length check in locate_member and for the order in which encoding errors
    // appear; the search itself does not compare against it. For the key log in UTF-8 it is "log":
    // and 6 bytes long.
    py::object pattern;   // '"' + str(key) + '":' encoded
    py::object quote;     // '"' encoded
    DocumentCodec codec;

    // Fills every field or returns false with a Python error set. The other fields and bytewise()
    // may be used only after it returned true, because the size macros read the bytes objects
    // without a null check.
    bool make(py::handle key, py::handle encoding) {
        text = owned(PyObject_Str(key.ptr()));
        if (!text) return false;
        auto whole = owned(PyUnicode_FromFormat("\"%U\":", text.ptr()));
        if (!whole) return false;
        // The whole pattern first: a key the encoding cannot hold fails as the
        // pattern does, at the key's place within it.
        pattern = call_method_or_null(whole, "encode"_n, {encoding});
        // Once one encode has failed, the conditionals hand a null down the chain without calling
        // Python again, so the single test of quote below covers all three calls and the first
        // error is the one that stays set.
        name = pattern ? call_method_or_null(text, "encode"_n, {encoding}) : py::object();
        quote = name ? call_method_or_null(py::str("\""), "encode"_n, {encoding}) : py::object();
        if (!quote) return false;
        // PyBytes_GET_SIZE and PyBytes_AS_STRING, used on these objects later, do no type check of
        // their own, so anything but bytes has to be turned away here.
        if (!PyBytes_Check(name.ptr()) || !PyBytes_Check(pattern.ptr()) || !PyBytes_Check(quote.ptr())) {
            PyErr_SetString(PyExc_TypeError, "the encoding must give bytes");
            return false;
        }
        return classify_codec(encoding, codec);
    }
    // False for encodings that need more than one byte for a quote or put a mark before it:
    // utf-16-le gives 2 bytes, and utf-8-sig gives 4, three of them the byte order mark. For
    // those, find_byte on the raw stream cannot be used.
    bool single_quote_byte() const { return PyBytes_GET_SIZE(quote.ptr()) == 1 && PyBytes_AS_STRING(quote.ptr())[0] == '"'; }
    /// The document's structure can be read on its bytes.
    bool bytewise() const { return single_quote_byte() && codec.ascii_transparent; }
};

/// The code points of the str `text`.
std::u32string code_points(py::handle text) {
    // A str stores 1, 2 or 4 bytes per character depending on its widest one, so the characters
    // are read through the kind. Each becomes one element, also those beyond U+FFFF, and the empty
    // string gives an empty result.
    PyObject* s = text.ptr();
    const int kind = PyUnicode_KIND(s);
    const void* data = PyUnicode_DATA(s);
    std::u32string points(static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)), U'\0');
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<char32_t>(PyUnicode_READ(kind, data, static_cast<Py_ssize_t>(i)));
    return points;
}

/// The offset just after the colon of the top-level member of `key`, the
/// reader left there; null with ValueError when the document has none. The
/// document is walked on its bytes where they show its structure, else on its
/// text as `encoding` decodes it, whose errors before the member are raised.
/// A key pattern longer than a read of the word search (65536 bytes) is
/// refused.
py::object locate_member(BlockReader& reader, py::handle key, const KeyPattern& k, py::handle encoding) {
    // The pattern is the key plus two quotes and a colon. In UTF-8 an ASCII key of 65533
    // characters gives 65536 bytes and passes, while one more character gives 65537 and is refused
    // before anything is read.
    if (PyBytes_GET_SIZE(k.pattern.ptr()) > default_buffer_size) return fail(PyExc_ValueError, buffer_too_small);
    long long at;
    if (k.bytewise()) {
        // Built with an explicit length, so a zero byte within the encoded key does not cut the
        // name short.
        std::string name(PyBytes_AS_STRING(k.name.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(k.name.ptr())));
        at = find_top_level_member(reader, name);
    } else {
        // The decoder is made anew for each search because it carries state from one block to the
        // next; one already used for other bytes would start in the middle of something.
        py::object decoder = incremental_decoder(encoding);
        if (!decoder) return {};
        at = find_top_level_member_in_text(reader, decoder, code_points(k.text));
    }
    // Both walks report -2 when a Python error is already set, which must go through unchanged,
    // and another negative number when the document ended without the member, where the error is
    // raised here.
    if (at == -2) return {};
    if (at < 0) return key_not_found(key);
    // Handed back as a Python int so that null can mean failure, and because ValuePieces passes it
    // on unchanged as the start argument of a Python call.
    return py::int_(at);
}

/// Closes a stream the reading opened; a failure of the close is reported as
/// unraisable when an error is already on its way.
bool close_stream(py::object& stream, bool failing) {
    if (!stream) return true;
    // The reference is moved out before close is called, which leaves the caller's variable empty.
    // A second call on the same variable then returns true without touching the stream, and both
    // ValuePieces::finished and ValuePieces::failed rely on this.
    py::object s = std::move(stream);
    // Python code must not be called while an exception is set, so the error in flight is put
    // aside during the close and set again afterwards.
    PyObject* pending = failing ? take_error() : nullptr;
    bool closed = call_method_or_null(s, "close"_n, {}) ? true : false;
    if (failing) {
        // Reporting the close failure also clears it, so the original error can be restored as the
        // one the caller sees. When nothing else has failed, the close error stays set and false
        // is returned.
        if (!closed) PyErr_WriteUnraisable(s.ptr());
        restore_error(pending);
    }
    return closed;
}

// ---------------------------------------------------------------------------
// _StreamedDict

constexpr auto init_signature = params(arg("self"), arg("file").ann("File"), arg("encoding").ann("str").def("utf-8"));

const Fn streamed_init{
    .name = "__init__",
    .params = init_signature,
    .body = [](Call& c) -> py::object {
        Args<init_signature> a(c);
        py::handle self = a.self();
        // None in _keys marks the document as not parsed yet, which keys() tests. The file is only
        // stored: a missing or malformed document shows up at the first read, not here.
        if (!store_attr(self, "_file"_n, a["file"]) || !store_attr(self, "_encoding"_n, a["encoding"]) ||
            !store_attr(self, "_keys"_n, py::none()))
            return {};
        return py::none();
    },
};

constexpr auto from_url_signature = params(arg("cls"), arg("url").ann("str"), arg("encoding").ann("str").def("utf-8"));

const Fn from_url{
    .name = "from_url",
    .params = from_url_signature,
    .returns = "'_StreamedDict'",
    .doc = "The result at ``url``, taken into a local File of its own.",
    .body = [](Call& c) -> py::object {
        Args<from_url_signature> a(c);
        py::object remote = call_method_or_null(c.global("File"_n), "from_url"_n, {a["url"]});
        if (!remote) return {};
        // The copy is made before the object exists, so the later reads, each of which opens the
        // file again, go to the copy and not to the remote file. A failed transfer therefore
        // raises from this call.
        py::object local = call_method_or_null(remote, "copy"_n, {});
        if (!local) return {};
        return call_or_null(a.self(), {local, a["encoding"]}, &kw_encoding);
    },
};

constexpr auto from_dict_signature = params(arg("cls"), arg("d").ann("dict"), arg("encoding").ann("str").def("utf-8"));

const Fn from_dict{
    .name = "from_dict",
    .params = from_dict_signature,
    .returns = "'_StreamedDict'",
    .doc = "The dict ``d`` as a streamed result (its JSON text in a File); meant mainly for tests.",
    .body = [](Call& c) -> py::object {
        Args<from_dict_signature> a(c);
        py::object text = call_method_or_null(c.global("json"_n), "dumps"_n, {a["d"]});
        if (!text) return {};
        py::object data = call_method_or_null(text, "encode"_n, {a["encoding"]});
        if (!data) return {};
        py::object file = call_method_or_null(c.global("File"_n), "from_data"_n, {data});
        if (!file) return {};
        return call_or_null(a.self(), {file, a["encoding"]}, &kw_encoding);
    },
};

const Fn encoding{
    .name = "encoding",
    .params = {arg("self")},
    .returns = "str",
    .doc = "The text encoding of the JSON document.",
    .body = [](Call& c) -> py::object { return attr_or_null(c.self(), "_encoding"_n); },
};

const Fn keys{
    .name = "keys",
    .params = {arg("self")},
    .returns = "KeysView[str]",
    .doc = "The keys of the result; the document is parsed on the first call and the view kept.",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::object kept = attr_or_null(self, "_keys"_n);
        // One test covers two cases: a null from the failed attribute lookup is returned with its
        // error, and a value other than None is the view kept by an earlier call.
        if (!kept || !kept.is_none()) return kept;
        // Called through the object rather than directly, so a subclass that overrides to_dict
        // also decides what the keys are.
        py::object whole = call_method_or_null(self, "to_dict"_n, {});
        if (!whole) return {};
        py::object view = call_method_or_null(whole, "keys"_n, {});
        // A keys view holds a reference to its dict, so storing it keeps the whole parsed document
        // in memory for as long as this object lives. If parsing or storing fails, _keys stays
        // None and the next call tries again.
        if (!view || !store_attr(self, "_keys"_n, view)) return {};
        return view;
    },
};

constexpr auto contains_signature = params(arg("self"), arg("item").ann("Any"));

const Fn contains_fn{
    .name = "__contains__",
    .params = contains_signature,
    .returns = "bool",
    .body = [](Call& c) -> py::object {
        Args<contains_signature> a(c);
        // Going through keys() means the first membership test parses the document and later ones
        // use the kept view.
        py::object view = call_method_or_null(a.self(), "keys"_n, {});
        if (!view) return {};
        int found = contains(view, a["item"]);
        if (found < 0) return {};
        return py::bool_(found != 0);
    },
};

constexpr auto getitem_signature = params(arg("self"), arg("item").ann("str"));

const Fn getitem{
    .name = "__getitem__",
    .params = getitem_signature,
    .returns = "Any",
    .body = [](Call& c) -> py::object {
        Args<getitem_signature> a(c);
        py::handle self = a.self(), item = a["item"];
        // The keys decide whether the item exists before its value is fetched. On a fresh object
        // this parses the document twice, once for the keys and once for the value; afterwards
        // each lookup that succeeds parses once and a missing key costs no parse.
        py::object view = call_method_or_null(self, "keys"_n, {});
        if (!view) return {};
        int found = contains(view, item);
        if (found < 0) return {};
        if (!found) return fail_with(PyExc_KeyError, item);
        py::object whole = call_method_or_null(self, "to_dict"_n, {});
        if (!whole) return {};
        // The value belongs to a dict parsed for this call, so changing a returned list or dict
        // does not affect what the next lookup gives.
        return item_or_null(whole, item);
    },
};

constexpr auto get_signature = params(arg("self"), arg("key").ann("str"), arg("default").ann("Any").def(None));

const Fn get{
    .name = "get",
    .params = get_signature,
    .returns = "Any",
    .doc = "The value of ``key``, or ``default`` when the result has no such key.",
    .body = [](Call& c) -> py::object {
        Args<get_signature> a(c);
        // The lookup uses the object's own __getitem__, overrides included. A KeyError selects the
        // default; other errors, such as malformed JSON or a file that cannot be opened, are
        // returned to the caller as they are.
        py::object value = item_or_null(a.self(), a["key"]);
        if (value || !error_matches(PyExc_KeyError)) return value;
        PyErr_Clear();
        return borrowed(a["default"]);
    },
};

const Fn items{
    .name = "items",
    .params = {arg("self")},
    .returns = "ItemsView[str, Any]",
    .doc = "The items of the result; the document is parsed anew at each call.",
    .body = [](Call& c) -> py::object {
        py::object whole = call_method_or_null(c.self(), "to_dict"_n, {});
        if (!whole) return {};
        return call_method_or_null(whole, "items"_n, {});
    },
};

const Fn to_dict{
    .name = "to_dict",
    .params = {arg("self")},
    .returns = "dict",
    .doc = "The whole result, parsed from the file into a new dict.",
    .body = [](Call& c) -> py::object {
        py::object document_encoding = attr_or_null(c.self(), "_encoding"_n);
        if (!document_encoding) return {};
        DocumentCodec codec;
        // The encoding is classified before the file is opened, so a failure here leaves no stream
        // to close.
        if (!classify_codec(document_encoding, codec)) return {};
        py::object file = attr_or_null(c.self(), "_file"_n);
        if (!file) return {};
        py::object stream = call_method_or_null(file, "open_binary"_n, {});
        if (!stream) return {};
        py::object json = c.global("json"_n);
        return with_block(stream, [&](py::handle f) -> py::object {
            // json.load reads the stream and, given bytes, works out by itself whether they are
            // UTF-8, UTF-16 or UTF-32. This path is for encodings where that gives the same text
            // as the encoding named by the object.
            if (codec.read_by_json) return call_method_or_null(json, "load"_n, {f});
            // json would take the bytes for UTF-8: they are decoded as the
            // document's encoding says.
            py::object data = call_method_or_null(f, "read"_n, {});
            if (!data) return {};
            // A stream that hands out str skips the decoding and goes to loads as it is; bytes and
            // bytearray both have the decode method used here.
            if (PyBytes_Check(data.ptr()) || PyByteArray_Check(data.ptr())) {
                data = call_method_or_null(data, "decode"_n, {document_encoding});
                if (!data) return {};
            }
            return call_method_or_null(json, "loads"_n, {data});
        });
    },
};

// ---------------------------------------------------------------------------
// One value as text, in pieces

/// The pieces of one value, decoded incrementally so that a character split
/// between two pieces comes out whole. Everything happens at the first
/// request: the errors of a missing key or quote come with the first piece.
class ValuePieces final : public Producer {
public:
    // Takes references and does no other work, so an unsuitable key or buffer size is not noticed
    // here but at the first call of next().
    ValuePieces(py::handle self, py::handle key, py::handle buffer_size)
        : self_(borrowed(self)), key_(borrowed(key)),
          buffer_size_(borrowed(buffer_size)) {}

    py::object next() override {
        if (!started_) {
            // Set before start() runs, so a search that failed is not run a second time.
            started_ = true;
            if (!start()) return failed();
        }
        for (;;) {
            py::object raw = next_raw();
            if (!raw) {
                if (PyErr_Occurred()) return failed();
                return finished();
            }
            py::object text = decode(raw, false);
            if (!text) return failed();
            // An empty piece is skipped, not yielded. With a buffer size of 1, the two UTF-8 bytes
            // C3 A9 of é arrive separately: the first decodes to nothing and the loop goes on, the
            // second completes the character.
            if (PyUnicode_GET_LENGTH(text.ptr()) > 0) return text;
        }
    }

    void close() noexcept override {
        // May run while an exception is on its way, which has to survive the Python calls below.
        // Being noexcept, this method has no way to raise, so failures of either close are
        // reported as unraisable.
        PyObject* pending = take_error();
        // The inner iterator goes first because it reads from stream_; closing the stream before
        // it would leave it holding a closed file.
        if (pieces_) {
            if (!call_method_or_null(pieces_, "close"_n, {})) PyErr_WriteUnraisable(pieces_.ptr());
            pieces_ = py::object();
        }
        if (stream_ && !call_method_or_null(stream_, "close"_n, {})) PyErr_WriteUnraisable(stream_.ptr());
        stream_ = py::object();
        reader_.reset();
        restore_error(pending);
    }

    int traverse(visitproc visit, void* arg) override {
        // Lists every Python object the class holds, so that the garbage collector can find
        // reference cycles through this iterator. A new py::object field must be added here too.
        // Py_VISIT skips null handles, so fields not filled yet do no harm.
        for (py::handle h : {py::handle(self_), py::handle(key_), py::handle(buffer_size_), py::handle(stream_),
                             py::handle(pieces_), py::handle(encoding_), py::handle(decoder_)})
            Py_VISIT(h.ptr());
        return 0;
    }

private:
    bool start() {
        encoding_ = attr_or_null(self_, "_encoding"_n);
        KeyPattern k;
        if (!encoding_ || !k.make(key_, encoding_)) return false;
        utf8_ = k.codec.utf8;
        // UTF-8 needs no Python decoder: decode() keeps the undecoded tail in carry_ itself. Every
        // other encoding gets an incremental decoder, which holds that state for it.
        if (!utf8_ && !(decoder_ = incremental_decoder(encoding_))) return false;

        py::object file = attr_or_null(self_, "_file"_n);
        if (!file) return false;
        stream_ = call_method_or_null(file, "open_binary"_n, {});
        if (!stream_) return false;
        reader_ = std::make_unique<BlockReader>(stream_, read_block);
        py::object start = locate_member(*reader_, key_, k, encoding_);
        if (!start) return false;

        // A quote that is not the byte '"' is looked for by the word search
        // of the class's _stream_between_strings.
        int plain = k.single_quote_byte() ? reads_plainly(self_, false) : 0;
        if (plain < 0) return false;
        if (!plain) {
            // The reader may have read ahead, so the stream's position no longer says where the
            // member is. From here the iterator in pieces_ reads the stream, beginning from the
            // offset in start, and the reader is dropped.
            reader_.reset();
            py::object between = attr_or_null(self_, "_stream_between_strings"_n);
            if (!between) return false;
            pieces_ = call_or_null(between, {stream_, k.quote, k.quote, start, buffer_size_}, &kw_search);
            if (!pieces_) return false;
            return true;
        }
        // The module's own search: what _stream_between_strings does with
        // the quote as both ends, reading the file once for each end.
        Py_ssize_t size = PyLong_AsSsize_t(buffer_size_.ptr());
        // PyLong_AsSsize_t returns -1 both for a failed conversion and for a real -1. Only the
        // first is an error here; the second falls to the range check below.
        if (size == -1 && PyErr_Occurred()) return false;
        if (size < 1) return fail(PyExc_ValueError, buffer_too_small), false;
        size_ = static_cast<std::size_t>(size);
        // For {"log": "abc"} the member search stops at offset 7, just after the colon. The
        // opening quote is then at 8 and the closing one at 12, which leaves 12 - 8 - 1 = 3 bytes
        // to give out, starting at offset 9.
        long long open = find_byte(*reader_, '"');
        if (open == -2) return false;
        if (open < 0) return could_not_find(k.quote), false;
        // The search stops on the quote without passing it; without this step the second search
        // would find the same byte again and the value would appear empty.
        reader_->consume(1);
        long long close = find_byte(*reader_, '"');
        if (close == -2) return false;
        if (close < 0) return could_not_find(k.quote), false;
        remaining_ = static_cast<std::size_t>(close - open - 1);
        // Finding the end first means that a missing closing quote raises with the first piece,
        // before any text was given out. The price is this step back to the value's first byte.
        return reader_->seek(open + 1);
    }

    /// The next piece as bytes; null at the end (or with the error set).
    py::object next_raw() {
        // PyIter_Next returns null without an error at the end and null with one on failure, which
        // is the contract next() expects of this method.
        if (pieces_) return owned(PyIter_Next(pieces_.ptr()));
        if (remaining_ == 0) return {};
        // With a size of 65536 and 70000 bytes remaining, the pieces are 65536 and then 4464 bytes
        // long, so the closing quote is never part of one.
        std::size_t want = std::min(size_, remaining_);
        piece_.clear();
        // One fill may offer less than the piece needs or more than it may take. The loop joins
        // short ones and consumes just what it took, so the rest stays in the reader for the next
        // request.
        while (piece_.size() < want) {
            Py_ssize_t got = reader_->fill();
            if (got < 0) return {};
            if (got == 0) break;
            std::size_t take = std::min(static_cast<std::size_t>(got), want - piece_.size());
            piece_.append(reader_->data(), take);
            reader_->consume(take);
        }
        // Reached when the stream ends before the length measured in start(). Setting remaining_
        // to zero keeps later requests from reading again.
        if (piece_.empty()) {
            remaining_ = 0;
            return {};
        }
        remaining_ -= piece_.size();
        return py::bytes(piece_.data(), piece_.size());
    }

    py::object decode(py::handle raw, bool final) {
        if (!utf8_) return decode_piece(decoder_, raw, final);
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(raw.ptr(), &data, &size) < 0) return {};
        // Bytes left over from the previous piece come first, so a character begun there continues
        // with the new data.
        carry_.append(data, static_cast<std::size_t>(size));
        if (final) {
            // At the end nothing more can complete a character, so leftover bytes are decoded
            // strictly and a value that stops in the middle of one raises UnicodeDecodeError
            // instead of losing its tail.
            auto text = owned(PyUnicode_DecodeUTF8(carry_.data(), static_cast<Py_ssize_t>(carry_.size()), "strict"));
            if (text) carry_.clear();
            return text;
        }
        std::size_t consumed = 0;
        py::object text = decode_utf8_prefix(carry_.data(), carry_.size(), consumed);
        // Only the decoded part is removed; what stays is the beginning of an unfinished
        // character.
        if (text) carry_.erase(0, consumed);
        return text;
    }

    py::object finished() {
        // An empty final piece makes the decoder give up what it still holds or raise if that is
        // incomplete. When this yields text, next() comes here once more on the following request,
        // finds the stream already closed and nothing left, and ends the iteration.
        py::object rest = decode(py::bytes(), true);
        if (!rest) return failed();
        // The stream is closed before the last text is handed over; if the close fails, its error
        // is raised in place of that text.
        bool closed = close_stream(stream_, false);
        if (!closed) return {};
        if (PyUnicode_GET_LENGTH(rest.ptr()) > 0) return rest;
        return {};
    }

    py::object failed() {
        close_stream(stream_, true);
        return {};
    }

    py::object self_, key_, buffer_size_;
    py::object encoding_, decoder_, stream_, pieces_;
    std::unique_ptr<BlockReader> reader_;
    bool started_ = false, utf8_ = true;
    // Both count bytes, not characters, and are set when the module searches by itself. When
    // pieces_ supplies the value they stay zero and unread.
    std::size_t size_ = 0, remaining_ = 0;
    // piece_ keeps its storage from one request to the next; carry_ is used by the UTF-8 path
    // alone.
    std::string piece_, carry_;
};

constexpr auto stream_dict_value_signature =
    params(arg("self"), arg("key").ann("str"), kwonly("buffer_size").ann("int").def(default_buffer_size));

const Fn stream_dict_value{
    .name = "stream_dict_value",
    .params = stream_dict_value_signature,
    .returns = "Iterator[str]",
    .doc = R"doc(The string value of the top-level member ``key``, as text in pieces of at most ``buffer_size``
characters, read from the file without parsing the document.

The value runs from the first quote after the key to the next quote; escape sequences come out as written.
Nothing is read until the first piece is asked for, and a missing key or quote raises ValueError then.)doc",
    .body = [](Call& c) -> py::object {
        Args<stream_dict_value_signature> a(c);
        // Only the iterator is made here. It holds references to the object, the key and the
        // buffer size, so the caller may drop its own.
        return make_iterator(std::make_unique<ValuePieces>(a.self(), a["key"], a["buffer_size"]), "stream_dict_value",
                             "_StreamedDict.stream_dict_value");
    },
};

// ---------------------------------------------------------------------------
// One value into a file

/// The stages that turn the value's bytes into the file's content.
std::unique_ptr<Stage> value_stages(py::handle writer, bool base64, bool decompress, py::handle encoding) {
    // The chain is built from its end: each stage takes ownership of the one its output goes to.
    // The bytes travel the other way, through JSON unescaping, base64 decoding, optional inflating
    // and then the writer.
    std::unique_ptr<Stage> stage = writer_stage(writer);
    // Returns before decompress is looked at, so the caller has to set base64 whenever it wants
    // inflating, as get_value_as_file does.
    if (!base64) return text_stage(encoding, std::move(stage));
    if (decompress) stage = gunzip_stage(std::move(stage));
    return json_unescape_stage(base64_stage(std::move(stage)));
}

/// Passes the pieces of `self.stream_dict_value(key)` (overridden) to `stages`.
bool pour_pieces(py::handle self, py::handle key, bool base64, py::handle encoding, Stage& stages) {
    // Only the key is passed, so an override needs no buffer_size parameter and uses its own piece
    // size.
    py::object pieces = call_method_or_null(self, "stream_dict_value"_n, {key});
    if (!pieces) return false;
    // finish() runs only after every piece went through without error, since it is what completes
    // the stages; after a failure the partial output is left for the caller to remove.
    return for_each_item(pieces,
                         [&](py::handle piece) {
                             // Base64 text is ASCII, so any other character raises
                             // UnicodeEncodeError. That is a ValueError, which get_value_as_file
                             // turns into a logged None.
                             py::object data = base64 ? owned(PyUnicode_AsASCIIString(piece.ptr()))
                                                      : call_method_or_null(piece, "encode"_n, {encoding});
                             if (!data) return false;
                             if (!PyBytes_Check(data.ptr()))
                                 return fail(PyExc_TypeError, "a piece must encode to bytes"), false;
                             return stages.write_bytes(data);
                         }) &&
           stages.finish();
}

/// Reads the value of `key` straight from the file into `stages`, in one pass
/// (through the pieces when the quote is not the byte '"').
bool pour_value(py::handle self, py::handle key, bool base64, py::handle encoding, Stage& stages) {
    // The private attribute describes the bytes of the document and is used for searching; the
    // encoding parameter is for the stages that produce the output.
    py::object document_encoding = attr_or_null(self, "_encoding"_n);
    KeyPattern k;
    if (!document_encoding || !k.make(key, document_encoding)) return false;
    // Decided before a stream is opened here, because the pieces open and close one of their own.
    if (!k.single_quote_byte()) return pour_pieces(self, key, base64, encoding, stages);
    py::object file = attr_or_null(self, "_file"_n);
    if (!file) return false;
    py::object stream = call_method_or_null(file, "open_binary"_n, {});
    if (!stream) return false;
    // The stream is closed here however the reading ends, a C++ throw included.
    bool poured = [&] {
        // A C++ exception is turned into a Python error inside the lambda, so control still
        // reaches close_stream below and the failure is reported like any other.
        try {
            BlockReader reader(stream, read_block);
            if (!locate_member(reader, key, k, document_encoding)) return false;
            long long open = find_byte(reader, '"');
            if (open == -2) return false;
            if (open < 0) return could_not_find(k.quote), false;
            reader.consume(1);
            for (;;) {
                Py_ssize_t got = reader.fill();
                if (got < 0) return false;
                // The end of the document without a closing quote is noticed only after the bytes
                // before it went to the stages. Unlike the pieces iterator, which looks for both
                // quotes first, this path can fail with output already written.
                if (got == 0) return could_not_find(k.quote), false;
                const char* p = reader.data();
                auto n = static_cast<std::size_t>(got);
                const char* end = static_cast<const char*>(std::memchr(p, '"', n));
                // If a block holds abc"} then n is 5, the quote is at distance 3 and only abc is
                // passed on. Without a quote the whole block belongs to the value and the next one
                // continues it.
                std::size_t take = end ? static_cast<std::size_t>(end - p) : n;
                if (!stages.write(p, take)) return false;
                reader.consume(take);
                if (end) return stages.finish();
            }
        } catch (...) {
            translate_exception();
            return false;
        }
    }();
    // The close stands on the left so that it runs after a failure too; with the operands swapped,
    // && would skip it and leave the stream open. A failing close after a good read makes the
    // result false.
    return close_stream(stream, !poured) && poured;
}

/// Removes the file a failed read wrote into; the error in flight stays.
void remove_partial(py::handle file) {
    // Taken first because the calls below need a clean error state. Whatever goes wrong in them,
    // such as a file that is already gone, is dropped in favour of this error.
    PyObject* pending = take_error();
    py::object source = attr_or_null(file, "source"_n);
    auto os = owned(PyImport_ImportModule("os"));
    if (!source || !os || !call_method_or_null(os, "remove"_n, {source})) PyErr_Clear();
    restore_error(pending);
}

constexpr auto get_value_as_file_signature = params(arg("self"), arg("key").ann("str"),
                                                 kwonly("base64_decode").ann("bool").def(true),
                                                 kwonly("decompress").ann("bool").def(false));

const Fn get_value_as_file{
    .name = "get_value_as_file",
    .params = get_value_as_file_signature,
    .returns = "Optional[File]",
    .doc = R"doc(The string value of the top-level member ``key`` written into a new File, without the value
ever being held in memory whole.

:param base64_decode: Decode the value as base64 (after undoing its JSON escapes); otherwise the file receives
    the value's text as the document holds it.
:param decompress: Inflate the decoded bytes as a gzip stream (of one or more members); implies
    ``base64_decode``.
:returns: the File, or None (after an error is logged) when the value cannot be read or decoded. Data that
    is not gzip raises zlib's error.)doc",
    .body = [](Call& c) -> py::object {
        Args<get_value_as_file_signature> a(c);
        py::handle self = a.self(), key = a["key"];
        int decompress = PyObject_IsTrue(a["decompress"].ptr());
        if (decompress < 0) return {};
        // With decompress true, base64 is forced on and the truth of base64_decode is not even
        // asked for, so passing False for it has no effect then.
        int base64 = decompress ? 1 : PyObject_IsTrue(a["base64_decode"].ptr());
        if (base64 < 0) return {};
        py::object encoding = attr_or_null(self, "encoding"_n);
        if (!encoding) return {};

        py::object file = call_or_null(c.global("File"_n), {});
        if (!file) return {};
        // The output file is opened before the key is searched for, so a missing key also leaves a
        // file behind, which remove_partial deletes below.
        py::object writer = call_method_or_null(file, "open_binary"_n, {});
        if (!writer) return {};
        py::object result = with_block(writer, [&](py::handle w) -> py::object {
            // The stages write to w and live only inside this block, so they are gone before the
            // writer is closed.
            std::unique_ptr<Stage> stages = value_stages(w, base64 != 0, decompress != 0, encoding);
            // An override of any of the three reading members sends the value through pour_pieces,
            // so a subclass's changes also apply to files. Otherwise pour_value copies the blocks
            // without making a Python object for each piece.
            int plain = reads_plainly(self, true);
            if (plain < 0) return {};
            bool poured = plain ? pour_value(self, key, base64 != 0, encoding, *stages)
                                : pour_pieces(self, key, base64 != 0, encoding, *stages);
            if (!poured) return {};
            py::object source = attr_or_null(file, "source"_n);
            if (!source) return {};
            return call_method_or_null(c.global("File"_n), "from_path"_n, {source});
        });
        if (result) return result;
        // Runs before the error is examined, which works because the removal leaves it in place;
        // the partial file is deleted whether the error is then raised or logged.
        remove_partial(file);
        // ValueError covers the missing key or quote and its subclasses UnicodeError and
        // binascii.Error. zlib.error is not a ValueError, so it reaches the caller, as do I/O
        // errors.
        if (!error_matches(PyExc_ValueError)) return {};
        PyErr_Clear();
        py::object logger = c.global("logger"_n);
        if (!call_method_or_null(logger, "error"_n, {c.global("RESULT_CONTENT_NOT_PRESENT"_n)})) return {};
        return py::none();
    },
};

// ---------------------------------------------------------------------------
// The searches

/// The pieces between two strings of a stream (see stream_between_strings).
class BetweenStrings final : public Producer {
public:
    // The stream belongs to the caller: it is read and moved here but not closed, also when the
    // iteration ends early. ValuePieces closes the one it passes in.
    BetweenStrings(py::handle cls, py::handle file, py::handle from, py::handle to, py::handle start,
                   py::handle buffer_size)
        : cls_(borrowed(cls)), file_(borrowed(file)),
          from_(borrowed(from)), to_(borrowed(to)),
          start_(borrowed(start)), buffer_size_(borrowed(buffer_size)) {}

    py::object next() override {
        if (!started_) {
            started_ = true;
            if (!start()) return {};
        }
        // The position is asked from the stream at each request and not tracked here, so code that
        // moves the stream between two requests changes what the next piece holds.
        py::object here = call_method_or_null(file_, "tell"_n, {});
        if (!here) return {};
        auto left = owned(PyNumber_Subtract(end_.ptr(), here.ptr()));
        if (!left) return {};
        py::object size = buffer_size_;
        // The last piece is cut at the end of the content. With the end at 12, the stream at 9 and
        // a buffer size of 2, the reads are 2 and then 1, and after that the size is 0 and the
        // iteration ends.
        int smaller = PyObject_RichCompareBool(left.ptr(), size.ptr(), Py_LT);
        if (smaller < 0) return {};
        if (smaller) size = left;
        int positive = PyObject_RichCompareBool(size.ptr(), py::int_(0).ptr(), Py_GT);
        // Zero means that the end is reached and -1 that the comparison raised. Both return null,
        // and the error state tells them apart.
        if (positive <= 0) return {};
        py::object piece = call_method_or_null(file_, "read"_n, {size});
        if (!piece) return {};
        // A stream shorter than it said ends the pieces.
        int any = PyObject_IsTrue(piece.ptr());
        if (any <= 0) return {};
        return piece;
    }

    int traverse(visitproc visit, void* arg) override {
        // As in ValuePieces, every Python object held must be listed for the garbage collector,
        // end_ included although it is null until the search has run.
        for (py::handle h : {py::handle(cls_), py::handle(file_), py::handle(from_), py::handle(to_),
                             py::handle(start_), py::handle(buffer_size_), py::handle(end_)})
            Py_VISIT(h.ptr());
        return 0;
    }

private:
    bool start() {
        // Looked up on the class so that a subclass's own search is used for both ends.
        py::object find = attr_or_null(cls_, "_find_word_position"_n);
        if (!find) return false;
        py::object first = call_or_null(find, {file_, from_, start_, buffer_size_}, &kw_search);
        if (!first) return false;
        if (!check_found(first, from_)) return false;
        Py_ssize_t from_length = length(from_);
        if (from_length < 0) return false;
        // The content begins after the whole of string_from: a one-byte quote found at 8 puts it
        // at 9. The length counts in the units of the argument, bytes or characters.
        auto begin = owned(PyNumber_Add(first.ptr(), py::int_(from_length).ptr()));
        if (!begin) return false;

        // None and an empty string are both false and mean that the content runs to the end of the
        // stream.
        int bounded = PyObject_IsTrue(to_.ptr());
        if (bounded < 0) return false;
        if (bounded) {
            // Searching from the start of the content, not from string_from itself, is what allows
            // the same string to serve as both ends, as the quote does for a dict value.
            end_ = call_or_null(find, {file_, to_, begin, buffer_size_}, &kw_search);
            if (!end_ || !check_found(end_, to_)) return false;
        } else {
            if (!call_method_or_null(file_, "seek"_n, {py::int_(0), py::int_(SEEK_END)})) return false;
            end_ = call_method_or_null(file_, "tell"_n, {});
            if (!end_) return false;
        }
        // Both ways of finding the end move the stream, and next() reads from wherever it stands,
        // so it has to be put back at the start of the content.
        return call_method_or_null(file_, "seek"_n, {begin}) ? true : false;
    }

    static bool check_found(py::handle position, py::handle text) {
        // A comparison that raises gives a negative number and must not be taken for a position
        // that was found.
        int missing = equal(position, py::int_(-1));
        if (missing < 0) return false;
        if (missing) return could_not_find(text), false;
        return true;
    }

    // end_ is the offset at which the content stops, as an object because all offsets here are
    // computed with Python arithmetic; start() sets it before next() uses it.
    py::object cls_, file_, from_, to_, start_, buffer_size_, end_;
    bool started_ = false;
};

constexpr auto stream_between_strings_signature =
    params(arg("cls"), arg("file").ann("IO"), arg("string_from").ann("AnyStr"), arg("string_to").ann("AnyStr").def(None),
           kwonly("start").ann("int").def(0), kwonly("buffer_size").ann("int").def(default_buffer_size));

const Fn stream_between_strings{
    .name = "_stream_between_strings",
    .params = stream_between_strings_signature,
    .returns = "Iterator[AnyStr]",
    .doc = R"doc(The content of ``file`` between the first ``string_from`` at or after ``start`` and the next
``string_to`` (or the end of the stream), read in pieces of at most ``buffer_size``. The searches happen at
the first request; a string that is not found raises ValueError then.)doc",
    .body = [](Call& c) -> py::object {
        Args<stream_between_strings_signature> a(c);
        return make_iterator(std::make_unique<BetweenStrings>(a.self(), a["file"], a["string_from"], a["string_to"],
                                                              a["start"], a["buffer_size"]),
                             "_stream_between_strings", "_StreamedDict._stream_between_strings");
    },
};

constexpr auto find_word_position_signature =
    params(arg("file").ann("IO"), arg("word").ann("AnyStr"), kwonly("start").ann("int").def(0),
           kwonly("buffer_size").ann("int").def(default_buffer_size));

const Fn find_word_position{
    .name = "_find_word_position",
    .params = find_word_position_signature,
    .returns = "int",
    .doc = R"doc(The offset in ``file`` of the first ``word`` at or after ``start``, or -1. The stream is read in
pieces of ``buffer_size``, each overlapping the previous one by one byte less than the word, so a word that
straddles two reads is found; no read begins before ``start``.)doc",
    .body = [](Call& c) -> py::object {
        Args<find_word_position_signature> a(c);
        py::handle file = a["file"], word = a["word"], start = a["start"], buffer_size = a["buffer_size"];
        Py_ssize_t word_size = length(word);
        if (word_size < 0) return {};
        auto word_length = py::int_(word_size);
        // A read shorter than the word could not contain it, so the search would run to the end
        // and report -1 for a word that is there; such a size is refused instead.
        int small = PyObject_RichCompareBool(buffer_size.ptr(), word_length.ptr(), Py_LT);
        if (small < 0) return {};
        if (small) return fail(PyExc_ValueError, buffer_too_small);

        if (!call_method_or_null(file, "seek"_n, {py::int_(0), c.global("SEEK_END"_n)})) return {};
        py::object file_size = call_method_or_null(file, "tell"_n, {});
        if (!file_size || !call_method_or_null(file, "seek"_n, {start})) return {};
        py::object begin = call_method_or_null(file, "tell"_n, {});
        if (!begin) return {};
        // For a word of 4 the next read begins 3 before the end of the last one: enough for any
        // split of the word, but too little to hold it whole again. An empty word gets 0 rather
        // than -1.
        auto overlap = py::int_(word_size > 0 ? word_size - 1 : 0);
        py::object last_read;   // where the previous read began
        for (;;) {
            py::object here = call_method_or_null(file, "tell"_n, {});
            if (!here) return {};
            if (last_read) {
                // Step back so that a word straddling two reads is found, but
                // never before `start` and never back to where the last read began.
                int inside = PyObject_RichCompareBool(here.ptr(), file_size.ptr(), Py_LT);
                if (inside < 0) return {};
                if (inside) {
                    auto back = owned(PyNumber_Subtract(here.ptr(), overlap.ptr()));
                    if (!back) return {};
                    auto after_last = owned(PyNumber_Add(last_read.ptr(), py::int_(1).ptr()));
                    if (!after_last) return {};
                    // Raises back to the larger of the two floors. Searching xxabcd for abcd with
                    // a buffer of 4, the reads begin at 0, 1 and 2: each step back by 3 lands just
                    // one past the previous start, and the second floor ensures at least that much
                    // progress.
                    for (py::handle floor : {py::handle(begin), py::handle(after_last)}) {
                        int below = PyObject_RichCompareBool(back.ptr(), floor.ptr(), Py_LT);
                        if (below < 0) return {};
                        if (below) back = borrowed(floor);
                    }
                    if (!call_method_or_null(file, "seek"_n, {back})) return {};
                    // Makes last_read record where the read really begins and not where the stream
                    // stood before the step back.
                    here = back;
                }
            }
            last_read = here;
            py::object buffer = call_method_or_null(file, "read"_n, {buffer_size});
            if (!buffer) return {};
            int any = PyObject_IsTrue(buffer.ptr());
            if (any < 0) return {};
            // An empty read means that the end was reached with no match, which is a normal result
            // here; callers that need the word raise the error themselves.
            if (!any) return py::int_(-1);
            py::object at = call_method_or_null(buffer, "find"_n, {word});
            if (!at) return {};
            long found = PyLong_AsLong(at.ptr());
            // find gives -1 for no match, which is also what a failed conversion returns, so only
            // the error state separates the two.
            if (found == -1 && PyErr_Occurred()) return {};
            if (found >= 0) {
                Py_ssize_t read = length(buffer);
                if (read < 0) return {};
                py::object now = call_method_or_null(file, "tell"_n, {});
                if (!now) return {};
                // The stream now stands at the end of the buffer, so the offset is counted back
                // from there. In the xxabcd example the last read ends at 6 with 4 read and the
                // word at index 0: 6 - (4 - 0) = 2. The stream is left at the end of that read,
                // not at the word, so callers must seek.
                return owned(
                    PyNumber_Subtract(now.ptr(), py::int_(read - found).ptr()));
            }
        }
    },
};

}  // namespace

}  // namespace ztb
