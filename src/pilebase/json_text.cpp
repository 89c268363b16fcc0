// json_text.cpp: the model document as the JSON text of the standard encoder (see json_text.h).
#include "json_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

namespace zpb {

using namespace zk;

namespace {

/// What the encoder says when the nesting is too deep for the recursion limit or for the stack.
constexpr const char* encoding_level = " while encoding a JSON object";

enum class Step { written, unsupported, failed };

/// Text is handed to the stream in blocks of about this size, so that it is held once, not twice.
constexpr std::size_t block = std::size_t{1} << 20;

/// Writes one value after the other, as the C encoder of the json module does for its exact types, into a
/// binary stream (block by block). `path` holds the containers being written, for the encoder's
/// circular-reference test. Each container is one level of nesting, as the encoder counts it: a document too
/// deep for the recursion limit, or for the thread's stack, fails with the encoder's RecursionError.
class Writer {
public:
    explicit Writer(py::handle stream) : stream_(stream) { out_.reserve(block + 4096); }

    /// Hand the text written so far to the stream; false with the error set when its `write` fails.
    bool flush() {
        if (out_.empty()) return true;
        py::object bytes = steal(PyBytes_FromStringAndSize(out_.data(), static_cast<Py_ssize_t>(out_.size())));
        out_.clear();
        return bool(call_method_or_null(stream_, "write"_n, {bytes}));
    }

    Step value(PyObject* v) {
        PyTypeObject* type = Py_TYPE(v);
        if (type == &PyUnicode_Type) return string(v);
        if (v == Py_None) return literal("null");
        if (v == Py_True) return literal("true");
        if (v == Py_False) return literal("false");
        if (type == &PyLong_Type) return integer(v);
        if (type == &PyFloat_Type) return real(PyFloat_AS_DOUBLE(v));
        if (type == &PyList_Type || type == &PyTuple_Type) return array(v);
        if (type == &PyDict_Type) return object(v);
        return Step::unsupported;
    }

private:
    Step literal(const char* text) {
        out_ += text;
        return Step::written;
    }

    Step string(PyObject* s) {
        out_ += '"';
        Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        if (PyUnicode_IS_ASCII(s)) {
            const char* p = reinterpret_cast<const char*>(PyUnicode_DATA(s));
            Py_ssize_t start = 0;
            for (Py_ssize_t i = 0; i < n; ++i) {
                auto ch = static_cast<unsigned char>(p[i]);
                if (ch >= 0x20 && ch < 0x7f && ch != '"' && ch != '\\') continue;
                out_.append(p + start, static_cast<std::size_t>(i - start));
                escape(ch);
                start = i + 1;
            }
            out_.append(p + start, static_cast<std::size_t>(n - start));
        } else {
            int kind = PyUnicode_KIND(s);
            const void* data = PyUnicode_DATA(s);
            for (Py_ssize_t i = 0; i < n; ++i) {
                Py_UCS4 ch = PyUnicode_READ(kind, data, i);
                if (ch >= 0x20 && ch < 0x7f && ch != '"' && ch != '\\')
                    out_ += static_cast<char>(ch);
                else
                    escape(ch);
            }
        }
        out_ += '"';
        return Step::written;
    }

    /// The encoder's escapes: the short ones, else \uXXXX in lower-case hexadecimal, characters beyond the
    /// basic plane as a surrogate pair.
    void escape(Py_UCS4 ch) {
        switch (ch) {
        case '"': out_ += "\\\""; return;
        case '\\': out_ += "\\\\"; return;
        case '\n': out_ += "\\n"; return;
        case '\r': out_ += "\\r"; return;
        case '\t': out_ += "\\t"; return;
        case '\b': out_ += "\\b"; return;
        case '\f': out_ += "\\f"; return;
        default: break;
        }
        if (ch >= 0x10000) {
            Py_UCS4 v = ch - 0x10000;
            unit(0xd800 | ((v >> 10) & 0x3ff));
            unit(0xdc00 | (v & 0x3ff));
        } else {
            unit(ch);
        }
    }

    void unit(Py_UCS4 u) {
        static constexpr char hex[] = "0123456789abcdef";
        char text[6] = {'\\', 'u', hex[(u >> 12) & 0xf], hex[(u >> 8) & 0xf], hex[(u >> 4) & 0xf], hex[u & 0xf]};
        out_.append(text, 6);
    }

    Step integer(PyObject* v) {
        int overflow = 0;
        long long small = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (!overflow) {
            char text[24];
            auto end = std::to_chars(text, text + sizeof text, small).ptr;
            out_.append(text, static_cast<std::size_t>(end - text));
            return Step::written;
        }
        // int.__repr__, as the encoder writes an int (with the interpreter's limit on digits).
        auto text = owned(PyObject_Repr(v));
        if (!text) return Step::failed;
        Py_ssize_t size = 0;
        const char* chars = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
        if (chars == nullptr) return Step::failed;
        out_.append(chars, static_cast<std::size_t>(size));
        return Step::written;
    }

    /// float.__repr__: the shortest digits that read back as the same number, in fixed notation when the
    /// decimal point falls within 16 places to the left and 4 to the right of them, else with an exponent
    /// of at least two digits ("1e+16", "1.5e-05").
    Step real(double d) {
        if (!std::isfinite(d)) return literal(std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity");
        char text[32];
        char* end = std::to_chars(text, text + sizeof text, d, std::chars_format::scientific).ptr;
        // text: [-]d[.ddd]e(+|-)x...
        const char* p = text;
        if (*p == '-') out_ += *p++;
        char digits[20];
        int count = 0;
        for (; *p != 'e'; ++p)
            if (*p != '.') digits[count++] = *p;
        int exponent = 0;
        std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
        int point = exponent + 1;   // digits before the decimal point
        if (point > -4 && point <= 16) {
            if (point <= 0) {
                out_ += "0.";
                out_.append(static_cast<std::size_t>(-point), '0');
                out_.append(digits, static_cast<std::size_t>(count));
            } else if (point >= count) {
                out_.append(digits, static_cast<std::size_t>(count));
                out_.append(static_cast<std::size_t>(point - count), '0');
                out_ += ".0";
            } else {
                out_.append(digits, static_cast<std::size_t>(point));
                out_ += '.';
                out_.append(digits + point, static_cast<std::size_t>(count - point));
            }
        } else {
            out_ += digits[0];
            if (count > 1) {
                out_ += '.';
                out_.append(digits + 1, static_cast<std::size_t>(count - 1));
            }
            char tail[8];
            int shown = exponent < 0 ? -exponent : exponent;
            char* t = tail;
            *t++ = 'e';
            *t++ = exponent < 0 ? '-' : '+';
            if (shown < 10) *t++ = '0';
            t = std::to_chars(t, tail + sizeof tail, shown).ptr;
            out_.append(tail, static_cast<std::size_t>(t - tail));
        }
        return Step::written;
    }

    /// Enter a container: false when it is already being written on this path (unsupported). The path holds
    /// its containers, so that none goes away while it is written (the stream's `write` may be Python code).
    bool enter(PyObject* container) {
        if (!open_.insert(container).second) return false;
        path_.push_back(borrowed(container));
        return true;
    }
    void leave() {
        open_.erase(path_.back().ptr());
        path_.pop_back();
    }

    Step array(PyObject* v) {
        bool is_list = PyList_CheckExact(v);
        Level level(encoding_level);
        if (!level) return Step::failed;
        if (!enter(v)) return Step::unsupported;
        out_ += '[';
        // A list may change under a value's own writing only through Python code, which these types never run;
        // the size is read anew each time all the same.
        for (Py_ssize_t i = 0; i < (is_list ? PyList_GET_SIZE(v) : PyTuple_GET_SIZE(v)); ++i) {
            if (i) out_ += ", ";
            PyObject* item = is_list ? PyList_GET_ITEM(v, i) : PyTuple_GET_ITEM(v, i);
            Step step = value(item);
            if (step != Step::written) return step;
            if (out_.size() >= block && !flush()) return Step::failed;
        }
        out_ += ']';
        leave();
        return Step::written;
    }

    Step object(PyObject* v) {
        Level level(encoding_level);
        if (!level) return Step::failed;
        if (!enter(v)) return Step::unsupported;
        out_ += '{';
        Py_ssize_t pos = 0;
        PyObject *key, *item;
        bool first = true;
        while (PyDict_Next(v, &pos, &key, &item)) {
            if (!PyUnicode_CheckExact(key)) return Step::unsupported;   // the encoder converts other keys
            if (!first) out_ += ", ";
            first = false;
            string(key);
            out_ += ": ";
            Step step = value(item);
            if (step != Step::written) return step;
            if (out_.size() >= block && !flush()) return Step::failed;
        }
        out_ += '}';
        leave();
        return Step::written;
    }

    py::handle stream_;
    std::string out_;
    std::vector<py::object> path_;
    std::unordered_set<PyObject*> open_;   // the containers of path_
};

}  // namespace

py::object json_document_stream(const Call& c, py::handle document) {
    py::object json = c.global("json"_n);
    py::object dumps = attr_or_null(json, "dumps"_n);
    if (!dumps) return {};
    py::object bytes_io = c.global("BytesIO"_n);

    // The json module's own dumps: the native text is then what it would write.
    if (runs_own_code(json, {.library_name = "dumps", .library_function = dumps}) > 0) {
        py::object stream = call_or_null(bytes_io, {});
        if (!stream) return {};
        Writer writer(stream);
        Step step = writer.value(document.ptr());
        if (step == Step::failed) return {};
        if (step == Step::written) {
            if (!writer.flush() || !call_method_or_null(stream, "seek"_n, {py::int_(0)})) return {};
            return stream;
        }
    }
    py::object text = call_or_null(dumps, {document});
    if (!text) return {};
    py::object bytes = call_method_or_null(text, "encode"_n, {py::str("utf-8")});
    if (!bytes) return {};
    text = py::object();
    return call_or_null(bytes_io, {bytes});
}

}  // namespace zpb
