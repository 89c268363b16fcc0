// job_content.cpp: the job content (_JobContent), the two forms in which
// TaskBridge builds it (a JSON dict, or a File written piece by piece), its
// upload to the presigned target, and the copy of a file into streamed content.
#include "taskbridge.h"
#include "value_codec.h"

namespace ztb {

using namespace zk;

namespace {

// In this and the following lists the names apply to the last values of a call, and values before
// them go by position. Here the single value utf-8 becomes encoding="utf-8".
const Keywords kw_encoding{"encoding"};
// With four values in the call, the URL stays positional and the encoder is sent as data.
const Keywords kw_multipart_post{"data", "timeout", "headers"};
// The order differs in meaning from the list above: data holds the form fields here, and the JSON
// text travels separately in files.
const Keywords kw_form_post{"data", "timeout", "headers", "files"};

// ---------------------------------------------------------------------------
// _JobContent

extern const Fn job_content_init, job_content_serialize;

}  // namespace

namespace classes {

// The state is one attribute, _data, which the constructor sets and _serialize hands out again.
const ClassDef private_JobContent{
    .name = "_JobContent",
    .bases = {"_SerializableObject"},
    .doc = R"doc(The input of one job: the members of the JSON object that the worker receives.

It is built like a dict: from one dict (which is kept as it is, not copied), or from keyword arguments::

    _JobContent({"script": script, "input": data})
    _JobContent(script=script, input=data)
)doc",
    .members = {method(job_content_init), method(job_content_serialize)},
};

}  // namespace classes

namespace {

// Because the first parameter is called _dict, a job member of that name cannot be given as a
// keyword; it would be taken as the whole dict.
constexpr auto job_content_init_signature =
    params(arg("self"), arg("_dict").ann("dict").def(None), starstar("kwargs").ann("Any"));

const Fn job_content_init{
    .name = "__init__",
    .params = job_content_init_signature,
    .body = [](Call& c) -> py::object {
        Args<job_content_init_signature> a(c);
        // A given dict is held, not copied: the caller may still fill it.
        py::handle given = a["_dict"];
        // A given dict takes precedence and the keyword arguments are then ignored:
        // _JobContent({"a": 1}, b=2) holds just a. The test is for None and not for emptiness, so
        // an empty dict is kept as well and can be filled later.
        if (!given.is_none()) return store_attr(a.self(), "_data"_n, given) ? py::none() : py::object();
        // The instance gets a dict of its own here. With no arguments at all this is an empty
        // dict, so _data is set in both cases.
        auto data = owned(PyDict_Copy(a["kwargs"].ptr()));
        if (!data) return {};
        return store_attr(a.self(), "_data"_n, data) ? py::none() : py::object();
    },
};

// This returns the held dict itself, so a caller that wants to add keys has to merge it into
// another dict first, as _job_content does.
const Fn job_content_serialize{
    .name = "_serialize",
    .params = {arg("self")},
    .returns = "dict",
    .body = [](Call& c) -> py::object { return attr_or_null(c.self(), "_data"_n); },
};

/// `{**mapping}` into `target`, with the interpreter's error for a non-mapping
/// (`not_mapping`, a format taking the type's name).
bool merge_mapping(py::dict& target, py::handle mapping, const char* not_mapping = "'%.200s' object is not a mapping") {
    // Keys that are already in the target are overwritten. A failure midway can leave part of the
    // mapping merged, so callers discard the target when this returns false.
    if (PyDict_Update(target.ptr(), mapping.ptr()) == 0) return true;
    // An object without a keys method makes PyDict_Update raise AttributeError, which is turned
    // into the TypeError that Python's own unpacking gives: for 5 the default text is 'int' object
    // is not a mapping. Other exceptions stay as they are.
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, not_mapping, Py_TYPE(mapping.ptr())->tp_name);
    }
    return false;
}

/// "{" + a["self"]._write_job_content(w) + version and timeout + "}", into a new File.
py::object write_streamed_content(Call& c, py::handle timeout) {
    py::handle self = c.self();
    // With a hook that writes "a": 1, a version of 3 and a timeout of 60, the file ends up holding
    // {"a": 1, "version": 3, "execution_timeout": 60}.
    py::object file = call_or_null(c.global("File"_n), {});
    if (!file) return {};
    py::object writer = call_method_or_null(file, "open"_n, {"utf-8"_n}, &kw_encoding);
    if (!writer) return {};
    // The writer is closed when this block ends, before the File is returned, so buffered text is
    // on disk by the time the upload opens it for reading.
    py::object written = with_block(writer, [&](py::handle w) -> py::object {
        // The short-circuit keeps the hook from running when the opening brace could not be
        // written.
        if (!call_method_or_null(w, "write"_n, {"{"_n}) || !call_method_or_null(self, "_write_job_content"_n, {w}))
            return {};
        py::object version = attr_or_null(self, "_version"_n);
        if (!version) return {};
        // In the order the texts are written: the version's error is the one raised.
        py::object version_text = format_or_null(version);
        if (!version_text) return {};
        py::object timeout_text = format_or_null(timeout);
        if (!timeout_text) return {};
        // The tail starts with a comma, so the hook has to write at least one member and no
        // trailing comma. Both values are inserted without quotes and must therefore format as
        // valid JSON, as integers do.
        auto tail = owned(PyUnicode_FromFormat(
            ", \"version\": %U, \"execution_timeout\": %U}", version_text.ptr(), timeout_text.ptr()));
        if (!tail || !call_method_or_null(w, "write"_n, {tail})) return {};
        return py::none();
    });
    if (!written) return {};
    return file;
}

}  // namespace

// ---------------------------------------------------------------------------
// TaskBridge: the job content and its upload

namespace members {

// _get_job_content reads this as an attribute and merges the result, so it has to be bound as a
// property.
const Fn job_content{
    .name = "_job_content",
    .params = {arg("self")},
    .returns = "dict",
    .doc = "The job content of the JSON form: the members that the subclass generates, then \"version\".",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::object content = call_method_or_null(self, "_generate_job_content"_n, {});
        if (!content) return {};
        py::object serialized = call_method_or_null(content, "_serialize"_n, {});
        if (!serialized) return {};
        // Merging into a new dict keeps the version out of the dict that the _JobContent holds,
        // which may belong to the caller.
        py::dict result;
        // The text that the analyses built on this class document for content that is no mapping.
        if (!merge_mapping(result, serialized, "argument after ** must be a mapping, not %.200s")) return {};
        // The version is stored after the merge, so it replaces a member of the same name from the
        // subclass.
        py::object version = attr_or_null(self, "_version"_n);
        if (!version || !store_item(result, "version"_n, version)) return {};
        return result;
    },
};

// Reaching this body means that a subclass uses the JSON form without supplying its members. The
// streamed form does not call it.
const Fn generate_job_content{
    .name = "_generate_job_content",
    .params = {arg("self")},
    .returns = "_JobContent",
    .doc = "Subclass hook of the JSON form: the members of the job content, as a :class:`_JobContent`.",
    .body = raises_not_implemented,
};

// Base64 text contains no quotes or backslashes, which is why a file can be copied between two
// quotes without JSON escaping.
const Fn write_job_content{
    .name = "_write_job_content",
    .params = {arg("self"), arg("w").ann("TextIO")},
    .returns = "None",
    .doc = R"doc(Subclass hook of the streamed form (``_multipart_job_content = True``): write the members of the
job content to the text writer ``w`` as JSON text, without the enclosing braces. A file member is written as
its name and an opening quote, then :meth:`_write_file_content_to_file` with ``base64_encoding=True``, then
the closing quote.)doc",
    .body = raises_not_implemented,
};

constexpr auto get_job_content_signature = params(arg("self"), arg("timeout").ann("int"));

// The class attribute _multipart_job_content decides between the two forms, and a subclass has to
// override the hook that belongs to its choice. Both forms end with the version and then the
// timeout.
const Fn get_job_content{
    .name = "_get_job_content",
    .params = get_job_content_signature,
    .returns = "Union[File, dict]",
    .doc = "The content to upload: a File in the streamed form, a dict in the JSON form.",
    .body = [](Call& c) -> py::object {
        Args<get_job_content_signature> a(c);
        py::handle self = a.self(), timeout = a["timeout"];
        py::object multipart = attr_or_null(self, "_multipart_job_content"_n);
        if (!multipart) return {};
        // The result is 1, 0 or -1 for an error. The negative case has to be handled first, since
        // -1 counts as true in C++.
        int streamed = PyObject_IsTrue(multipart.ptr());
        if (streamed < 0) return {};
        if (streamed) return write_streamed_content(c, timeout);

        py::object members = attr_or_null(self, "_job_content"_n);
        if (!members) return {};
        // The timeout goes into a fresh dict, so the one from the property stays unchanged; a
        // member called execution_timeout is overwritten.
        py::dict content;
        if (!merge_mapping(content, members) || !store_item(content, "execution_timeout"_n, timeout)) return {};
        return content;
    },
};

// There is no self, so the upload depends on its three arguments and on module globals, not on an
// analysis object.
constexpr auto upload_job_content_signature = params(arg("upload_url").ann("str"), arg("upload_data").ann("dict"),
                                                  arg("job_content").ann("Union[File, dict]"));

const Fn upload_job_content{
    .name = "_upload_job_content",
    .params = upload_job_content_signature,
    .returns = "None",
    .doc = R"doc(Upload the job content to the presigned target of the job as a multipart form: the form fields of
``upload_data`` and the part "file". A File is streamed from disk; a dict goes as its JSON text.)doc",
    .body = [](Call& c) -> py::object {
        Args<upload_job_content_signature> a(c);
        py::handle url = a["upload_url"], form = a["upload_data"], content = a["job_content"];
        py::object headers = call_or_null(c.global("_get_requests_user_agent_header"_n), {});
        if (!headers) return {};
        // Requests reads such a pair as seconds to connect and seconds to wait for data from the
        // server.
        py::object timeout = py::make_tuple(10, 300);
        py::object context = c.global("_Context"_n);

        int is_file = instance_of(content, c.global("File"_n));
        if (is_file < 0) return {};
        py::object response;
        if (is_file) {
            py::object reader = call_method_or_null(content, "open_binary"_n, {});
            if (!reader) return {};
            // The body is read from the open file while it is sent.
            response = with_block(reader, [&](py::handle r) -> py::object {
                // The encoder pulls its data from the open reader, so it has to be created and
                // sent inside this block.
                py::object encoder = call_or_null(c.global("_MultipartEncoder"_n), {form, r});
                if (!encoder) return {};
                py::object content_type = attr_or_null(encoder, "content_type"_n);
                if (!content_type) return {};
                py::dict body_headers;
                // The content type carries the boundary that this encoder puts between the parts,
                // so it must come from the same object. The other headers are merged afterwards
                // and would win for an equal key.
                body_headers["Content-Type"] = content_type;
                if (!merge_mapping(body_headers, headers)) return {};
                py::object session = attr_or_null(context, "session_with_retries_no_read"_n);
                if (!session) return {};
                return call_method_or_null(session, "post"_n, {url, encoder, timeout, body_headers}, &kw_multipart_post);
            });
        } else {
            // The JSON form is held in memory as a whole, first as text and then as bytes. No
            // content type is set in this branch because requests derives it when files are given.
            py::object text = call_method_or_null(c.global("json"_n), "dumps"_n, {content});
            if (!text) return {};
            py::object body = call_method_or_null(text, "encode"_n, {"utf-8"_n});
            if (!body) return {};
            py::dict files;
            // The key becomes the name of the form part; requests places the fields from data
            // before it.
            files["file"] = body;
            py::object session = attr_or_null(context, "session_with_retries_no_read"_n);
            if (!session) return {};
            response = call_method_or_null(session, "post"_n, {url, form, timeout, headers, files}, &kw_form_post);
        }
        if (!response) return {};
        py::object status = attr_or_null(response, "status_code"_n);
        if (!status) return {};
        // Success means exactly 204, so even a 200 or 201 ends in the ValueError below.
        int accepted = equal(status, py::int_(204));
        if (accepted < 0) return {};
        if (!accepted) return fail(PyExc_ValueError, "Sending job to external program has failed.");
        return py::none();
    },
};

// Both options are keyword-only, and without them the source is copied as UTF-8 text.
constexpr auto write_file_content_to_file_signature =
    params(arg("file_to").ann("TextIO"), arg("file_from").ann("BinaryIO"), kwonly("encoding").ann("str").def("utf-8"),
           kwonly("base64_encoding").ann("bool").def(false));

// 3 ** 10: a multiple of 3, so every full read turns into base64 without
// padding and the written pieces join into the base64 text of the whole file.
constexpr Py_ssize_t file_copy_read_size = 59049;

const Fn write_file_content_to_file{
    .name = "_write_file_content_to_file",
    .params = write_file_content_to_file_signature,
    .returns = "None",
    .doc = R"doc(Copy the bytes of ``file_from`` into the text writer ``file_to``, as base64 text when
``base64_encoding`` is set, else decoded with ``encoding``. The source is read from its start in pieces of
59049 bytes and left at the position it had.)doc",
    .body = [](Call& c) -> py::object {
        Args<write_file_content_to_file_signature> a(c);
        py::handle to = a["file_to"], from = a["file_from"], encoding = a["encoding"];
        int as_base64 = PyObject_IsTrue(a["base64_encoding"].ptr());
        if (as_base64 < 0) return {};
        // The source must be seekable: its position is noted here, and reading then starts at byte
        // 0 wherever the caller had left it.
        py::object position = call_method_or_null(from, "tell"_n, {});
        if (!position || !call_method_or_null(from, "seek"_n, {py::int_(0)})) return {};

        // Without base64 the text is decoded incrementally, so a character
        // that a read boundary splits comes out whole.
        py::object decoder;
        if (!as_base64) {
            decoder = incremental_decoder(encoding);
            if (!decoder) return {};
        }
        py::object size = py::int_(file_copy_read_size);
        for (;;) {
            // For 100000 bytes the first read gives 59049 bytes, or 78732 base64 characters, and
            // the second gives 40951 bytes, or 54604 characters with padding. The sum, 133336, is
            // the length for the whole file. This needs every read but the last to return the full
            // size.
            py::object chunk = call_method_or_null(from, "read"_n, {size});
            if (!chunk) return {};
            int more = PyObject_IsTrue(chunk.ptr());
            if (more < 0) return {};
            if (!more) break;
            // The false says that more may follow. If a read ends on the first byte of a two-byte
            // character, the decoder keeps that byte and gives out the character with the next
            // piece.
            py::object text = as_base64 ? base64_text(chunk, encoding) : decode_piece(decoder, chunk, false);
            if (!text) return {};
            if (PyUnicode_GET_LENGTH(text.ptr()) > 0 && !call_method_or_null(to, "write"_n, {text})) return {};
        }
        if (!as_base64) {
            // An empty final piece tells the decoder that the input is over, so bytes it still
            // holds are dealt with here.
            py::object rest = decode_piece(decoder, py::bytes(), true);
            if (!rest) return {};
            if (PyUnicode_GET_LENGTH(rest.ptr()) > 0 && !call_method_or_null(to, "write"_n, {rest})) return {};
        }
        // Putting the position back lets a caller that was partway through the source carry on
        // from there.
        if (!call_method_or_null(from, "seek"_n, {position})) return {};
        return py::none();
    },
};

}  // namespace members

}  // namespace ztb
