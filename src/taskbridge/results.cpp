// results.cpp: reading the result that TaskBridge.execute kept: the whole
// result, one member as file contents, and the output file of a D-Series run.
#include "taskbridge.h"

namespace ztb {

using namespace zk;

namespace {

// Names the last of the two values passed to `get_value_as_file`; the key before it stays
// positional.
const Keywords kw_base64_decode{"base64_decode"};

/// `logger.error(text)`.
bool log_error(Call& c, py::handle text) {
    return call_method_or_null(c.global("logger"_n), "error"_n, {text}) ? true : false;
}

}  // namespace

namespace members {

// The gate for reading a kept result: `_get_result` comes through here, so it gives the same error
// before a completed run. The caller receives the stored object and not a copy, so changes to it
// show in later reads.
const Fn get_result_content{
    .name = "_get_result_content",
    .params = {arg("self")},
    .returns = "Union[dict, _StreamedDict]",
    .doc = "The result that :meth:`execute` kept (the object itself); ValueError before a completed run.",
    .body = [](Call& c) -> py::object {
        py::object result = attr_or_null(c.self(), "_result_content"_n);
        // One test serves two cases: a null from a failed attribute read is passed on with its
        // error, and a result other than None is returned.
        if (!result || !result.is_none()) return result;
        py::object text = c.global("RESULT_CONTENT_NOT_PRESENT"_n);
        if (!log_error(c, text)) return {};
        return fail_with(PyExc_ValueError, text);
    },
};

constexpr auto get_result_signature = params(arg("self"), arg("key").ann("str"), kwonly("as_file").ann("bool"),
                                          kwonly("base64_decode").ann("bool").def(true));

// Chooses between two readers. A streamed result with `as_file` set is left to
// `get_value_as_file`; the rest is fetched by key and decoded by `_get_file_body`.
const Fn get_result{
    .name = "_get_result",
    .params = get_result_signature,
    .returns = "Optional[Union[BytesIO, File]]",
    .doc = R"doc(The member ``key`` of the result as file contents: the bytes of its base64 text in a BytesIO, or,
for a streamed result with ``as_file`` set, a File written straight from the result file (None when the value
cannot be read).)doc",
    .body = [](Call& c) -> py::object {
        Args<get_result_signature> a(c);
        py::object result = call_method_or_null(a.self(), "_get_result_content"_n, {});
        if (!result) return {};
        int as_file = PyObject_IsTrue(a["as_file"].ptr());
        if (as_file < 0) return {};
        if (as_file) {
            // `as_file` on a result that is not streamed is no error: the code falls through and
            // returns a BytesIO. `base64_decode` has no effect on that route.
            int streamed = instance_of(result, c.global("_StreamedDict"_n));
            if (streamed < 0) return {};
            if (streamed)
                return call_method_or_null(result, "get_value_as_file"_n, {a["key"], a["base64_decode"]},
                                           &kw_base64_decode);
        }
        py::object value = item_or_null(result, a["key"]);
        if (!value) return {};
        return call_or_null(c.global("_get_file_body"_n), {value});
    },
};

}  // namespace members

namespace functions {

constexpr auto get_file_body_signature =
    params(arg("file_content").ann("str"), arg("encoding").ann("str").def("utf-8"));

// For example, "SGk=" gives a BytesIO holding the two bytes of "Hi", positioned at its start.
const Fn get_file_body{
    .name = "_get_file_body",
    .params = get_file_body_signature,
    .returns = "Optional[BytesIO]",
    .doc = "The bytes of the base64 text ``file_content`` in a new BytesIO; None (logged) for an empty text.",
    .body = [](Call& c) -> py::object {
        Args<get_file_body_signature> a(c);
        py::handle content = a["file_content"];
        // Compares with the empty text and does not test truth, so None is not treated as empty;
        // it fails at `encode` below.
        int empty = equal(content, py::str(""));
        if (empty < 0) return {};
        if (empty) return log_error(c, c.global("RESULT_CONTENT_NOT_PRESENT"_n)) ? py::none() : py::object();
        py::object data = call_method_or_null(content, "encode"_n, {a["encoding"]});
        if (!data) return {};
        // Called without validation, so characters outside the base64 alphabet, such as line
        // breaks, are skipped, while wrong padding raises an error.
        py::object decoded = call_method_or_null(c.global("base64"_n), "b64decode"_n, {data});
        if (!decoded) return {};
        return call_or_null(c.global("BytesIO"_n), {decoded});
    },
};

constexpr auto get_dseries_file_body_signature =
    params(arg("result_content").ann("dict"), arg("extension").ann("str"));

// Handles two result shapes. "files" takes precedence: if it is present but has no matching entry,
// "body" is not tried.
const Fn get_dseries_file_body{
    .name = "_get_dseries_file_body",
    .params = get_dseries_file_body_signature,
    .returns = "Optional[BytesIO]",
    .doc = R"doc(The output file of a D-Series result with the given extension: the first entry of "files" whose
"extension" equals it, or the one "body" of a result without "files". None (logged) when there is none.)doc",
    .body = [](Call& c) -> py::object {
        Args<get_dseries_file_body_signature> a(c);
        py::handle result = a["result_content"], extension = a["extension"];
        py::object file_body = c.global("_get_file_body"_n);
        int has_files = contains(result, "files"_n);
        if (has_files < 0) return {};
        if (has_files) {
            py::object files = item_or_null(result, "files"_n);
            py::object found;
            // With extensions "a", "b", "b" and a request for "b", the second entry is decoded and
            // the third is not looked at. A failure inside the callback makes the whole call fail,
            // while `Flow::stop` is a normal end.
            if (!files || !for_each_item(files, [&](py::handle entry) -> Flow {
                    py::object own = item_or_null(entry, "extension"_n);
                    // Entries before the match need an "extension" as well; one without it ends
                    // the search with an error.
                    if (!own) return Flow::failed;
                    int same = equal(own, extension);
                    if (same <= 0) return same < 0 ? Flow::failed : Flow::go_on;
                    py::object body = item_or_null(entry, "body"_n);
                    if (!body) return Flow::failed;
                    found = call_or_null(file_body, {body});
                    return found ? Flow::stop : Flow::failed;
                }))
                return {};
            // Tests for an object, not for its Python value: a matching entry with an empty body
            // gives None from `_get_file_body`, and that None is returned without the "No file"
            // message.
            if (found) return found;
            py::object shown = format_or_null(extension);
            if (!shown) return {};
            auto text = owned(
                PyUnicode_FromFormat("No file with extension '%U' returned by analysis", shown.ptr()));
            if (!text || !log_error(c, text)) return {};
            return py::none();
        }
        int has_body = contains(result, "body"_n);
        if (has_body < 0) return {};
        // A single "body" carries no extension, so the requested one is not checked on this route.
        if (has_body) {
            py::object body = item_or_null(result, "body"_n);
            if (!body) return {};
            return call_or_null(file_body, {body});
        }
        // Neither key is present, for example in an empty dict: this is logged and answered with
        // None, not raised.
        if (!log_error(c, c.global("RESULT_CONTENT_NOT_PRESENT"_n))) return {};
        return py::none();
    },
};

}  // namespace functions

}  // namespace ztb
