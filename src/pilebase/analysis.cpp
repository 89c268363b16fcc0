// analysis.cpp: PilebaseAnalysis, the run of a D-Foundations input file on a worker: the streamed job content,
// the D-Series failure messages and the choice of the result file by extension.
#include "classes.h"
#include "helpers.h"

namespace zpb::classes {

using namespace zk;

namespace {

// The four descriptors are declared ahead because the class table names them before their
// definitions. `extern` is needed for that: a const object at namespace scope must otherwise be
// initialised where it is declared.
extern const Fn analysis_init;
extern const Fn analysis_write_job_content;
extern const Fn analysis_handle_execution_error;
extern const Fn analysis_get_output_file;

}  // namespace

// The run itself is inherited from TaskBridge, and this class fills in the parts that differ per
// analysis. `__init__` stores the input file, `_write_job_content` streams it into the job,
// `_handle_execution_error` turns a failure message into an exception, and `get_output_file` picks
// one file out of the result.
const ClassDef PilebaseAnalysis{
    .name = "PilebaseAnalysis",
    .bases = {"TaskBridge"},
    .doc = R"doc(Performs an analysis using D-Foundations on a remote server by means of a worker. To start an analysis
call the method :meth:`TaskBridge.execute`, with an appropriate timeout (in seconds). To retrieve the results
call the method :meth:`get_output_file`, after :meth:`TaskBridge.execute`.

.. note:: The content of a BytesIO input file must be bytes. A str is converted with its ``encode`` method,
    whose default encoding is 'utf-8'.

Example::

    input_file = BytesIO(input_text.encode())
    analysis = PilebaseAnalysis(input_file=input_file)
    analysis.execute(timeout=10)
    output_file = analysis.get_output_file()

Exceptions which can be raised during calculation:

- :class:`zelvan.errors.ExecutionError`: generic error. Error message provides more information.
)doc",
    .members =
        {
            attr("_multipart_job_content", true),
            method(analysis_init),
            method(analysis_write_job_content),
            method(analysis_handle_execution_error),
            method(analysis_get_output_file),
        },
};

namespace {

constexpr auto analysis_init_signature = params(arg("self"), arg("input_file").ann("Union[BytesIO, File]"));

// Keyword names belong to the last values of a call, so here the program name goes by position and
// the number 1 as `version`.
const Keywords kw_version{"version"};

const Fn analysis_init{
    .name = "__init__",
    .params = analysis_init_signature,
    .doc = ":param input_file: .foi input file.",
    .body = [](Call& c) -> py::object {
        Args<analysis_init_signature> a(c);
        py::object base_init = c.super().attr("__init__"_n);
        py::object version = py::int_(1);
        // The base initialiser runs before the input is stored. An empty return value means that a
        // Python error is set, so each failed step just returns `{}` and leaves that error in
        // place.
        if (!call_or_null(base_init, {"pilebase"_n.handle(), version}, &kw_version)) return {};
        // The type of the input is not checked here; an unsupported object is only refused when
        // the job content is written.
        if (!store_attr(a.self(), "input_file"_n, a["input_file"])) return {};
        return py::none();
    },
    .uses_super = true,
};

/// Close a stream that the run opened itself (a BytesIO that the caller gave
/// is never closed, so it can serve another run). The error being raised, if
/// any, goes on after the close; a failing close is raised in its place, with
/// that error as its context, as a `finally` block does.
bool close_opened_stream(py::handle stream, bool is_bytes_io) {
    // The result tells whether the caller may go on: false means an error is pending, even where
    // nothing had to be closed.
    if (is_bytes_io) return !PyErr_Occurred();
    // The pending error is taken out first, because `close` runs Python code and that must not
    // start with an error already set.
    PyObject* pending = take_error();
    py::object closed;
    {
        Handling handling(pending);
        closed = call_method_or_null(stream, "close"_n, {});
    }
    // The error from `close` is now the current one, so the reference held on the earlier error is
    // dropped here. It may be null when the write succeeded, hence the X form.
    if (!closed) {
        Py_XDECREF(pending);
        return false;
    }
    // A close that succeeded still gives false when the write had failed, with the write's error
    // put back as the current one.
    if (pending != nullptr) {
        restore_error(pending);
        return false;
    }
    return true;
}

constexpr auto write_job_content_signature = params(arg("self"), arg("w").ann("TextIO"));

const Keywords kw_base64_encoding{"base64_encoding"};

const Fn analysis_write_job_content{
    .name = "_write_job_content",
    .params = write_job_content_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<write_job_content_signature> a(c);
        py::handle w = a["w"];
        py::object input_file = attr_or_null(a.self(), "input_file"_n);
        if (!input_file) return {};
        py::object bytes_io = c.global("BytesIO"_n);

        // The input as a binary stream: a File is opened anew for every run.
        py::object stream;
        // The type tests have three outcomes: 1 for a match, 0 for none and a negative value when
        // the test itself raised.
        int is_file = instance_of(input_file, c.global("File"_n));
        if (is_file < 0) return {};
        if (is_file) {
            stream = call_method_or_null(input_file, "open_binary"_n, {});
            if (!stream) return {};
        } else {
            int is_bytes_io = instance_of(input_file, bytes_io);
            if (is_bytes_io < 0) return {};
            if (!is_bytes_io) {
                // Anything that is neither a File nor a BytesIO is refused before a character
                // reaches `w`, so no half-written body is left behind.
                PyErr_SetNone(PyExc_NotImplementedError);
                return {};
            }
            stream = input_file;
        }

        // This writes one JSON member, `"body": "<content>"`, without braces, so the text around
        // it has to come from the caller. Base64 text holds no quotes or backslashes and therefore
        // needs no escaping inside the string. The chain stops at the first failing step, but the
        // function does not return there, since an opened stream must still be closed.
        bool ok = call_method_or_null(w, "write"_n, {py::str("\"body\": \"")}) &&
                  call_method_or_null(c.global("TaskBridge"_n), "_write_file_content_to_file"_n,
                                      {w, stream, py::handle(Py_True)}, &kw_base64_encoding) &&
                  call_method_or_null(w, "write"_n, {py::str("\"")});

        int stream_is_bytes_io;
        {
            // A failed write has left its error set, and the type test may run Python code, so the
            // error is set aside during the test and restored afterwards.
            PyObject* pending = take_error();
            // The test looks at the stream, not at the input: if `open_binary` returns a BytesIO,
            // that one stays open as well.
            stream_is_bytes_io = instance_of(stream, bytes_io);
            if (stream_is_bytes_io < 0) {
                Py_XDECREF(pending);
                return {};
            }
            restore_error(pending);
        }
        // The close must stand first in this condition; with `!ok` in front, a failed write would
        // skip it and leave the file open.
        if (!close_opened_stream(stream, stream_is_bytes_io != 0) || !ok) return {};
        return py::none();
    },
};

constexpr auto handle_execution_error_signature = params(arg("self"), arg("message").ann("str"));

const Fn analysis_handle_execution_error{
    .name = "_handle_execution_error",
    .params = handle_execution_error_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<handle_execution_error_signature> a(c);
        // The fallback has the same shape as a map entry, a text and an exception class, so an
        // unknown message passes through the same unpacking as a known one.
        py::object miss = py::make_tuple(py::str(""), py::none());
        py::object entry = call_method_or_null(c.global("_dseries_exception_map"_n), "get"_n, {a["message"], miss});
        if (!entry) return {};
        py::object text, exception;
        if (!unpack_pair(entry, text, exception)) return {};
        // With no exception class the method returns normally. An unknown message thus raises
        // nothing here, and the lookup takes the message as a whole, not parts of it.
        if (exception.is_none()) return py::none();
        return fail_with(exception.ptr(), text);
    },
};

constexpr auto get_output_file_signature =
    params(arg("self"), arg("extension").ann("str").def(".fod"), kwonly("as_file").ann("bool").def(false));

const Fn analysis_get_output_file{
    .name = "get_output_file",
    .params = get_output_file_signature,
    .returns = "Optional[Union[BytesIO, File]]",
    .doc = R"doc(Retrieves the results generated by running an external analysis. Call
:meth:`TaskBridge.execute` first, then ``get_output_file``.

:param extension: Extension of the file to return: one of '.fos', '.fod', '.error.log', '.err'.
:param as_file: Return as BytesIO (default) or File.

:returns: a :class:`~zelvan.core.File` if ``as_file`` is True, a BytesIO if it is False (default).
    None when the analysis returned no file with that extension.
)doc",
    .body = [](Call& c) -> py::object {
        Args<get_output_file_signature> a(c);
        py::object result_content = call_method_or_null(a.self(), "_get_result_content"_n, {});
        if (!result_content) return {};
        py::object file = call_or_null(c.global("_get_dseries_file_body"_n), {result_content, a["extension"]});
        if (!file) return {};
        // A missing file is returned as None before `as_file` is looked at, so `getvalue` is not
        // called on None.
        if (file.is_none()) return file;
        int as_file = PyObject_IsTrue(a["as_file"].ptr());
        if (as_file < 0) return {};
        if (!as_file) return file;
        // `getvalue` gives the full content whatever the read position of the stream, so the File
        // does not depend on earlier reads.
        py::object data = call_method_or_null(file, "getvalue"_n, {});
        if (!data) return {};
        return call_method_or_null(c.global("File"_n), "from_data"_n, {data});
    },
};

}  // namespace

}  // namespace zpb::classes
