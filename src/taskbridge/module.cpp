// module.cpp: the load sequence of zelvan.external.taskbridge: imports, logger,
// constants, the D-Series error table, classes and module functions.
#include "taskbridge.h"

namespace ztb {

namespace {

using namespace zk;
namespace c = classes;

// Must run before the rest of the load: `ExecutionError` and `logging` are read back from the
// module while it loads. The other names serve function bodies, which look them up as globals when
// called, so dropping one would show up at the first use and not at import.
void bind_imports(ModuleBuilder& m) {
    for (const char* name : {"base64", "logging", "json", "time", "warnings", "zlib"}) m.import_module(name);
    m.from_import("abc", {"ABC"});
    m.from_import("io", {"BytesIO", "SEEK_END"});
    m.from_import("typing", {"Any", "Optional", "Union", "Iterator", "IO", "cast", "AnyStr", "ItemsView", "KeysView",
                             "TextIO", "BinaryIO"});
    // Two levels up: the package of zelvan.external.
    m.from_import("api_v1", {"API"}, 2);
    m.from_import("core", {"_Context", "_SerializableObject", "File", "_MultipartEncoder",
                           "_get_requests_authorization_header", "_get_requests_user_agent_header",
                           "_get_api_endpoint", "_get_wait_times_for_stepwise_polling"}, 2);
    m.from_import("errors", {"ExecutionError"}, 2);
}

/// The D-Series worker messages that the pile-foundation analysis turns into
/// exceptions: message -> (text to raise, exception class).
void bind_dseries_exception_map(ModuleBuilder& m) {
    // Shared by four of the six rows; the other two have a text of their own.
    const char* const cannot_complete =
        "Cannot complete D-series analysis, please check program on external calculation server";
    // The left texts become dict keys and match character for character, so correcting the
    // spelling of "occured" here would change which message is recognised.
    const std::pair<const char*, const char*> rows[] = {
        {"Something went wrong in killing D-series after it got stuck", cannot_complete},
        {"An error occured when running D-series", cannot_complete},
        {"Dseries got stuck after access violation error", cannot_complete},
        {"D-Series did not start properly. Check correctness of input file and installation",
         "Cannot start program, please check external calculation server and input file"},
        {"D-Series output file was removed unexpectedly",
         "Unable to read output file, please check external program and worker installation"},
        {"D-Series application is stuck", cannot_complete},
    };
    py::object execution_error = m.get("ExecutionError");
    py::dict table;
    // The pair holds text first and class second, the same layout as the tables in
    // `_handle_generic_error`.
    for (auto [message, text] : rows) table[py::str(message)] = py::make_tuple(py::str(text), execution_error);
    m.set("_dseries_exception_map", table);
}

// Order matters where a step reads an earlier one: the logger needs the `logging` import, the
// D-Series table needs `ExecutionError`, and `TaskBridge` names `ABC` as its base. The module
// functions can follow the classes because their callers fetch them by name at run time.
void body(ModuleBuilder& m) {
    bind_imports(m);
    m.set("logger", m.get("logging").attr("getLogger")(m.get("__name__")));
    m.set("RESULT_CONTENT_NOT_PRESENT",
          py::str("result_content is None, first call .execute() before calling get_output()"));
    bind_dseries_exception_map(m);
    // Base64 turns four characters into three bytes, so four is the smallest full group that can
    // be decoded by itself.
    m.set("_BASE64_MIN_DECODE_CHUNK", py::int_(4));
    m.add_class(c::private_JobContent);
    m.add_class(c::private_StreamedDict);
    m.add_class(c::TaskBridge);
    m.add_function(functions::get_file_body);
    m.add_function(functions::get_dseries_file_body);
    m.add_class(c::OAuth2Integration);
}

ModuleRecord record{"taskbridge", "zelvan.external.taskbridge", body};

}  // namespace

}  // namespace ztb

ZK_MODULE_INIT(taskbridge, ztb::record)
