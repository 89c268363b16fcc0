// job_runner.cpp: TaskBridge, the base of every remote analysis: its class
// table, and the exchange with the job service (create, upload, start, poll,
// map error statuses, fetch the result).
#include "taskbridge.h"

namespace ztb {

using namespace zk;

namespace {

// Names the trailing arguments of a call: with four values the first stays positional, so the
// create call sends url, then json, headers and timeout.
const Keywords kw_create{"json", "headers", "timeout"};
const Keywords kw_headers_timeout{"headers", "timeout"};
const Keywords kw_timeout{"timeout"};
// Covers all three values of the upload call, so an override of `_upload_job_content` must keep
// these parameter names.
const Keywords kw_upload{"upload_url", "upload_data", "job_content"};
const Keywords kw_minimum_interval{"minimum_interval"};

/// `_multipart_job_content: bool = False`, annotated as the class body writes it.
void annotate_multipart(Scope& scope) {
    py::dict annotations;
    annotations["_multipart_job_content"] = py::str("bool");
    // The dict is built whole and bound once; a further annotated attribute would go in as another
    // entry of it.
    scope.set_local("__annotations__", annotations);
}

// Declared ahead because the class table below refers to these functions before their definitions
// at the end.
extern const Fn init, handle_execution_error, handle_generic_error, execute;

}  // namespace

namespace classes {

// Instances carry three attributes between calls: `_queue_name` and `_version` from the
// constructor, and `_result_content`, which starts as None and is replaced at the end of a
// successful `execute`. The steps that `execute` delegates (building the content, uploading it,
// mapping errors) are looked up by name on `self`, so a subclass override takes effect without
// changes here. The bodies under `members::` are defined elsewhere, those of the result readers in
// results.cpp.
const ClassDef TaskBridge{
    .name = "TaskBridge",
    .bases = {"ABC"},
    .doc = R"doc(Base class of an analysis that runs on an outside worker through the platform's job service.

Applications do not use this class directly: they use its subclasses (such as ``GrasshopperAnalysis``), which
name the worker queue and the version of their job content, supply the job content and read the result.
``execute`` runs the whole exchange with the job service and keeps the result in the object.)doc",
    .members =
        {
            statement(annotate_multipart),
            attr("_multipart_job_content", false),
            method(init),
            method(members::job_content, {as_property}),
            method(members::generate_job_content),
            method(members::write_job_content),
            method(members::get_job_content),
            method(members::upload_job_content, {as_static}),
            method(handle_execution_error),
            method(handle_generic_error),
            method(execute),
            method(members::get_result_content),
            method(members::get_result),
            method(members::write_file_content_to_file, {as_static}),
        },
};

}  // namespace classes

namespace {

constexpr auto init_signature = params(arg("self"), arg("queue_name").ann("str"), arg("version").ann("int"));

// `_result_content` must exist and be None from the start: `_get_result_content` takes None as the
// sign that no run has completed.
const Fn init{
    .name = "__init__",
    .params = init_signature,
    .body = [](Call& c) -> py::object {
        Args<init_signature> a(c);
        py::handle self = a.self();
        // The chain stops at the first store that fails, and the empty return passes on the error
        // that is already set.
        if (!store_attr(self, "_queue_name"_n, a["queue_name"]) || !store_attr(self, "_result_content"_n, py::none()) ||
            !store_attr(self, "_version"_n, a["version"]))
            return {};
        return py::none();
    },
};

// The base hook does nothing. `execute` ignores what an override returns and tests only whether
// the call failed, so an override takes effect by raising.
const Fn handle_execution_error{
    .name = "_handle_execution_error",
    .params = {arg("self"), arg("message").ann("str")},
    .returns = "None",
    .doc = R"doc(Subclass hook: raise the exception that fits the worker's error ``message``, or return to let
:meth:`execute` raise its generic :class:`ExecutionError`. Called after the mappings that hold for every worker.)doc",
    .body = returns_none,
};

/// Raises `table[key][1](table[key][0])` when the table maps `key` to a class;
/// true when it does not.
bool raise_mapped(py::handle table, py::handle key) {
    // A missing key yields this pair too, so the code below can index the result in both cases and
    // recognise "not mapped" by the None in second place.
    py::object fallback = py::make_tuple(py::str(""), py::none());
    py::object pair = call_method_or_null(table, "get"_n, {key, fallback});
    if (!pair) return false;
    py::object text = item_or_null(pair, py::int_(0));
    py::object cls = text ? item_or_null(pair, py::int_(1)) : py::object();
    // False covers a failed lookup as well as a mapped error raised below. Callers need not tell
    // them apart: in both cases an error is set and they must return null.
    if (!cls) return false;
    if (cls.is_none()) return true;
    fail_with(cls.ptr(), text);
    return false;
}

constexpr auto handle_generic_error_signature =
    params(arg("self"), arg("message").ann("str"), arg("status").ann("str"));

// Two lookups in a fixed order: the message table first, then the status table, so a mapped
// message wins when both would match. For example, "Remove files error 2" raises the text about
// removing files whatever the status is. When neither matches it returns None, and `execute` goes
// on to the subclass hook.
const Fn handle_generic_error{
    .name = "_handle_generic_error",
    .params = handle_generic_error_signature,
    .returns = "None",
    .doc = "Raise the ExecutionError that every worker's error ``message`` or job ``status`` maps to, if any.",
    .body = [](Call& c) -> py::object {
        Args<handle_generic_error_signature> a(c);
        py::object execution_error = c.global("ExecutionError"_n);
        py::dict message_map;
        py::str permissions("Error removing files, please check worker permissions");
        message_map["Error creating directory"] =
            py::make_tuple(py::str("Error creating directory, please check worker permissions"), execution_error);
        for (const char* key : {"Remove files error 1", "Remove files error 2", "Remove files error 3"})
            message_map[key] = py::make_tuple(permissions, execution_error);
        if (!raise_mapped(message_map, a["message"])) return {};

        // The text names the class of the object itself, so a subclass appears under its own name.
        // It is built before the status is looked up, so a failure here is reported even for a
        // status that is not in the table.
        py::object cls = attr_or_null(a.self(), "__class__"_n);
        py::object name = cls ? attr_or_null(cls, "__name__"_n) : py::object();
        py::object shown = name ? format_or_null(name) : py::object();
        if (!shown) return {};
        auto text = owned(PyUnicode_FromFormat(
            "Current worker version does not support the feature you are requesting on '%U'. Please contact ZELVAN "
            "to receive the latest worker.",
            shown.ptr()));
        if (!text) return {};
        py::dict status_map;
        status_map["CONTENT_VERSION_NOT_SUPPORTED_ERROR"] = py::make_tuple(text, execution_error);
        if (!raise_mapped(status_map, a["status"])) return {};
        return py::none();
    },
};

/// `left + right` for texts (and whatever else adds).
py::object concat(py::handle left, py::handle right) {
    // The sum is a new reference that the returned object takes over; on failure it is null with
    // the error set. Both operands must be non-null, as neither is tested here.
    return owned(PyNumber_Add(left.ptr(), right.ptr()));
}

/// endpoint + "jobs/" + queue + "/" [+ id + tail], the endpoint asked for anew.
py::object job_url(Call& c, py::handle queue, py::handle id = {}, const char* tail = "") {
    // For queue "scia", id 7 and tail "/start/" the path is "jobs/scia/7/start/"; without a tail
    // it is "jobs/scia/7", and without an id "jobs/scia/". Nothing puts a separator between
    // endpoint and path, so the endpoint has to bring its own closing slash.
    py::object endpoint = call_or_null(c.global("_get_api_endpoint"_n), {});
    if (!endpoint) return {};
    // `%U` accepts nothing but a Python str, so the queue, and the id below, are turned into text
    // first. This lets the id be a number.
    py::object queue_text = format_or_null(queue);
    if (!queue_text) return {};
    py::object path;
    // Tests whether a handle was passed, not its Python truth value, so an id of 0 still counts as
    // an id. The tail is used in this branch alone.
    if (id) {
        py::object id_text = format_or_null(id);
        if (!id_text) return {};
        path = owned(
            PyUnicode_FromFormat("jobs/%U/%U%s", queue_text.ptr(), id_text.ptr(), tail));
    } else {
        path = owned(PyUnicode_FromFormat("jobs/%U/", queue_text.ptr()));
    }
    if (!path) return {};
    return concat(endpoint, path);
}

/// `status == code`: 1, 0, or -1 with the error set.
int status_is(py::handle response, long code) {
    // Callers must test for a negative value before using the answer as a condition, because -1
    // counts as true in C++.
    py::object status = attr_or_null(response, "status_code"_n);
    if (!status) return -1;
    return equal(status, py::int_(code));
}

/// `response.json()[key]`.
py::object json_member(py::handle body, const Name& key) { return item_or_null(body, key); }

/// Whether the queue's result is read streamed ("scia", "idearcs").
int streamed_queue(py::handle queue) {
    for (const Name* name : {&"scia"_n, &"idearcs"_n}) {
        // A match (1) and a failed comparison (-1) both end the loop at once; 0 moves on to the
        // next name. The comparison is exact, so "SCIA" is not a streamed queue.
        int same = equal(queue, *name);
        if (same != 0) return same;
    }
    return 0;
}

/// The result of a job that the worker reported done; null with the error set.
py::object fetch_result(Call& c, py::handle self, py::handle result_url) {
    // Takes one of two routes by queue name. A streamed queue gives a `_StreamedDict` made from
    // the address; other queues have the whole document downloaded and parsed here.
    py::object queue = attr_or_null(self, "_queue_name"_n);
    if (!queue) return {};
    int streamed = streamed_queue(queue);
    if (streamed < 0) return {};
    // Returns before the status and None checks below, which therefore apply to the downloaded
    // route alone.
    if (streamed) return call_method_or_null(c.global("_StreamedDict"_n), "from_url"_n, {result_url});

    // This request carries the user agent header alone, not the authorization header that
    // `execute` sends to the job service.
    py::object headers = call_or_null(c.global("_get_requests_user_agent_header"_n), {});
    if (!headers) return {};
    py::object session = attr_or_null(c.global("_Context"_n), "session_with_retries_no_read"_n);
    if (!session) return {};
    // The pair follows the convention of requests: 10 seconds to connect and 300 seconds for a
    // read, so a slow download is not cut off by the 10 seconds used for the job calls.
    py::object response =
        call_method_or_null(session, "get"_n, {result_url, headers, py::make_tuple(10, 300)}, &kw_headers_timeout);
    if (!response) return {};
    int ok = status_is(response, 200);
    if (ok < 0) return {};
    // The code must be exactly 200; another success code such as 204 is refused too.
    if (!ok) return fail(PyExc_ValueError, "Result can not be obtained");
    py::object content = attr_or_null(response, "content"_n);
    // Bytes that are not valid UTF-8 raise UnicodeDecodeError, and text that is not JSON raises
    // JSONDecodeError below. Both are subclasses of ValueError, which fits what `execute`
    // documents for a failed download.
    py::object text = content ? call_method_or_null(content, "decode"_n, {"utf-8"_n}) : py::object();
    if (!text) return {};
    py::object result = call_method_or_null(c.global("json"_n), "loads"_n, {text});
    // A document that is JSON null is no result either.
    if (result && result.is_none()) return fail(PyExc_ValueError, "Result can not be obtained");
    // May be null here, with the parse error set. None was refused above and must stay so: once
    // stored, it would read as "not run yet" in `_get_result_content`. An empty dict or list
    // passes.
    return result;
}

constexpr auto execute_signature = params(arg("self"), arg("timeout").ann("int").def(25));

// Runs as one blocking sequence in which a null from a step ends the run with that step's error.
// Queue, headers and the 10-second request limit are prepared once and shared by create, start and
// poll. `_result_content` is written in the last step alone, so a run that fails leaves the result
// of an earlier run in place.
const Fn execute{
    .name = "execute",
    .params = execute_signature,
    .returns = "None",
    .doc = R"doc(Run the analysis on a worker and keep its result; blocks until the worker reports or the time is up.

A job is created on the job service for the analysis's queue, its content is uploaded, the job is started and
polled until the worker reports a status. The polls slow down step by step; the time counts from just after
the job was started and is tested before each poll.

:param timeout: Seconds to wait for the worker; the worker also receives it as the job's execution timeout.

:raises EnvironmentError: when no job token is available (the code does not run in an app of the platform).
:raises ConnectionError: when the job cannot be created, which means that no worker is installed or connected
    for the queue.
:raises ExecutionError: when the worker reports that the analysis failed.
:raises ValueError: when the upload, a poll or the download of the result fails.
:raises TimeoutError: when the worker has not reported within ``timeout`` seconds.)doc",
    .body = [](Call& c) -> py::object {
        Args<execute_signature> a(c);
        py::handle self = a.self(), timeout = a["timeout"];
        py::object context = c.global("_Context"_n);
        py::object token = attr_or_null(context, "job_token"_n);
        if (!token) return {};
        // OSError and the documented EnvironmentError are the same class in Python 3.
        if (token.is_none()) return fail(PyExc_OSError, "Job token is not initialized");

        py::object queue = attr_or_null(self, "_queue_name"_n);
        if (!queue) return {};
        token = attr_or_null(context, "job_token"_n);
        if (!token) return {};
        py::dict headers;
        py::object authorization = call_or_null(c.global("_get_requests_authorization_header"_n), {token});
        if (!authorization || PyDict_Merge(headers.ptr(), authorization.ptr(), 1) < 0) return {};
        py::object user_agent = call_or_null(c.global("_get_requests_user_agent_header"_n), {});
        // Merged second and with override, so the user agent dict wins if both hold the same
        // header.
        if (!user_agent || PyDict_Merge(headers.ptr(), user_agent.ptr(), 1) < 0) return {};
        // Limit in seconds for the create, start and poll requests, independent of `timeout`,
        // which limits the whole wait.
        py::object ten = py::int_(10);

        // Create the job.
        py::object url = job_url(c, queue);
        py::object session = url ? attr_or_null(context, "session"_n) : py::object();
        if (!session) return {};
        py::object created = call_method_or_null(session, "post"_n, {url, py::dict(), headers, ten}, &kw_create);
        if (!created) return {};
        int ok = status_is(created, 200);
        if (ok < 0) return {};
        // A 404 carries the service's own explanation in "detail", which becomes the error text;
        // other codes get the fixed text. Both end as ConnectionError.
        if (!ok) {
            int missing = status_is(created, 404);
            if (missing < 0) return {};
            if (!missing) return fail(PyExc_ConnectionError, "External program is not accessible");
            py::object body = call_method_or_null(created, "json"_n, {});
            py::object detail = body ? json_member(body, "detail"_n) : py::object();
            if (!detail) return {};
            return fail_from_none(PyExc_ConnectionError, detail);
        }
        py::object job = call_method_or_null(created, "json"_n, {});
        py::object id = job ? json_member(job, "id"_n) : py::object();
        // The id addresses the job in the start and poll URLs, so nothing can go on without it.
        if (!id) return {};

        // Build and upload its content, then start it.
        py::object content = call_method_or_null(self, "_get_job_content"_n, {timeout}, &kw_timeout);
        if (!content) return {};
        py::object upload_url = json_member(job, "upload_url"_n);
        py::object upload_data = upload_url ? json_member(job, "upload_data"_n) : py::object();
        if (!upload_data) return {};
        // The return value is dropped, so an upload that fails has to raise in order to prevent
        // the start below.
        if (!call_method_or_null(self, "_upload_job_content"_n, {upload_url, upload_data, content}, &kw_upload))
            return {};
        // The job is started after the upload has returned, so that its content is in place. The
        // same `url` variable now holds the start address.
        url = job_url(c, queue, id, "/start/");
        session = url ? attr_or_null(context, "session_with_retries"_n) : py::object();
        if (!session || !call_method_or_null(session, "post"_n, {url, headers, ten}, &kw_headers_timeout)) return {};

        py::object time = c.global("time"_n);
        // This half second lies before the clock is read, so it does not count towards `timeout`.
        if (!call_method_or_null(time, "sleep"_n, {py::float_(0.5)})) return {};
        // An iterator that gives one pause per unfinished poll. `next` is called on it without a
        // default, so it must go on yielding for as long as the polling lasts; running out would
        // raise StopIteration.
        py::object waits =
            call_or_null(c.global("_get_wait_times_for_stepwise_polling"_n), {py::float_(1.0)}, &kw_minimum_interval);
        if (!waits) return {};
        py::object started = call_method_or_null(time, "time"_n, {});
        if (!started) return {};
        py::object result;
        // Built once, outside the loop, because `job_url` asks for the endpoint at each call.
        py::object poll_url = job_url(c, queue, id);
        if (!poll_url) return {};

        // Poll until the worker reports, testing the time before each poll.
        while (!result) {
            py::object now = call_method_or_null(time, "time"_n, {});
            auto elapsed = now ? owned(PyNumber_Subtract(now.ptr(), started.ptr()))
                               : py::object();
            if (!elapsed) return {};
            // Strictly less: with a timeout of 25, a poll at 24.9 seconds still goes out and at
            // 25.0 the loop ends. A timeout of 0 ends it without a poll. Pauses are not shortened
            // to fit: after 20 seconds a pause of 10 brings the next test at about 30, so the call
            // can last longer than `timeout`.
            int in_time = PyObject_RichCompareBool(elapsed.ptr(), timeout.ptr(), Py_LT);
            if (in_time < 0) return {};
            if (!in_time) break;

            session = attr_or_null(context, "session_with_retries"_n);
            py::object poll = session ? call_method_or_null(session, "get"_n, {poll_url, headers, ten}, &kw_headers_timeout)
                                      : py::object();
            if (!poll) return {};
            // Three outcomes: 200 means that the worker has reported, 404 below that it has not
            // yet, and another code ends the run with ValueError.
            int done = status_is(poll, 200);
            if (done < 0) return {};
            if (done) {
                py::object answer = call_method_or_null(poll, "json"_n, {});
                if (!answer) return {};
                // All three members are required whatever the status is. A failure report without
                // "result_url" would end in the lookup error here, before its message is mapped.
                py::object status = json_member(answer, "status"_n);
                py::object message = status ? json_member(answer, "message"_n) : py::object();
                py::object result_url = message ? json_member(answer, "result_url"_n) : py::object();
                if (!result_url) return {};
                int success = equal(status, "SUCCESS"_n);
                if (success < 0) return {};
                if (!success) {
                    // The order matters: when the general mapping raises, the subclass hook is not
                    // called. The generic error below is reached if both return normally.
                    if (!call_method_or_null(self, "_handle_generic_error"_n, {message, status}) ||
                        !call_method_or_null(self, "_handle_execution_error"_n, {message}))
                        return {};
                    return fail_with(c.global("ExecutionError"_n).ptr(), py::str("Something went wrong during the execution."));
                }
                // The download is not measured against `timeout`; a job reported in time may take
                // longer to fetch.
                result = fetch_result(c, self, result_url);
                if (!result) return {};
                break;
            }
            int pending = status_is(poll, 404);
            if (pending < 0) return {};
            if (!pending) return fail(PyExc_ValueError, "Unexpected error");
            // The text made from the pause serves the log line; the value itself goes to `sleep`.
            py::object wait = call_or_null(c.global("next"_n), {waits});
            py::object wait_text = wait ? format_or_null(wait) : py::object();
            if (!wait_text) return {};
            auto line = owned(PyUnicode_FromFormat(
                "External analysis not yet finished, waiting %U seconds to retry...", wait_text.ptr()));
            if (!line || !call_method_or_null(c.global("logger"_n), "info"_n, {line}) ||
                !call_method_or_null(time, "sleep"_n, {wait}))
                return {};
        }
        // Still null here means that the loop ended on the time test, since the other failures
        // have already returned.
        if (!result) {
            py::object shown = format_or_null(timeout);
            if (!shown) return {};
            PyErr_Format(PyExc_TimeoutError, "Timeout: external analysis has taken longer than %U seconds", shown.ptr());
            return {};
        }
        // Logging comes before the store, so an error raised by the logger would leave the new
        // result unsaved.
        if (!call_method_or_null(c.global("logger"_n), "info"_n,
                                 {py::str("External analysis completed successfully, returning results")}) ||
            !store_attr(self, "_result_content"_n, result))
            return {};
        return py::none();
    },
};

}  // namespace

}  // namespace ztb
