"""The module entry of zelvan.external.taskbridge: its names, tables, constants and declared interfaces."""

import abc
import inspect

import pytest

import zelvan.errors
import zelvan.external.taskbridge as tb
from support.helpers import run_script

MODULE_NAMES = [
    "base64", "logging", "json", "time", "warnings", "zlib", "ABC", "BytesIO", "SEEK_END",
    "Any", "Optional", "Union", "Iterator", "IO", "cast", "AnyStr", "ItemsView", "KeysView", "TextIO", "BinaryIO",
    "API", "_Context", "_SerializableObject", "File", "_MultipartEncoder", "_get_requests_authorization_header",
    "_get_requests_user_agent_header", "_get_api_endpoint", "_get_wait_times_for_stepwise_polling",
    "ExecutionError", "logger", "RESULT_CONTENT_NOT_PRESENT", "_dseries_exception_map", "_BASE64_MIN_DECODE_CHUNK",
    "_JobContent", "_StreamedDict", "TaskBridge", "_get_file_body", "_get_dseries_file_body", "OAuth2Integration",
]


def test_module_binds_its_names_in_order():
    names = [name for name in vars(tb) if not name.startswith("__")]
    assert names == MODULE_NAMES
    assert not hasattr(tb, "__all__")
    assert tb.logger.name == "zelvan.external.taskbridge"
    assert tb.File is zelvan.core.File and tb.ExecutionError is zelvan.errors.ExecutionError


def test_constants():
    assert tb.RESULT_CONTENT_NOT_PRESENT == "result_content is None, first call .execute() before calling get_output()"
    assert type(tb._BASE64_MIN_DECODE_CHUNK) is int and tb._BASE64_MIN_DECODE_CHUNK == 4


def test_dseries_exception_map_rows_in_order():
    complete = "Cannot complete D-series analysis, please check program on external calculation server"
    assert list(tb._dseries_exception_map.items()) == [
        ("Something went wrong in killing D-series after it got stuck", (complete, zelvan.errors.ExecutionError)),
        ("An error occured when running D-series", (complete, zelvan.errors.ExecutionError)),
        ("Dseries got stuck after access violation error", (complete, zelvan.errors.ExecutionError)),
        ("D-Series did not start properly. Check correctness of input file and installation",
         ("Cannot start program, please check external calculation server and input file",
          zelvan.errors.ExecutionError)),
        ("D-Series output file was removed unexpectedly",
         ("Unable to read output file, please check external program and worker installation",
          zelvan.errors.ExecutionError)),
        ("D-Series application is stuck", (complete, zelvan.errors.ExecutionError)),
    ]
    assert all(value[1] is zelvan.errors.ExecutionError for value in tb._dseries_exception_map.values())
    assert tb._dseries_exception_map.get("unknown message", ("", None)) == ("", None)


SIGNATURES = [
    (tb._JobContent.__init__, "(self, _dict: 'dict' = None, **kwargs: 'Any')"),
    (tb._JobContent._serialize, "(self) -> 'dict'"),
    (tb._StreamedDict.__init__, "(self, file: 'File', encoding: 'str' = 'utf-8')"),
    (tb._StreamedDict.from_url, "(url: 'str', encoding: 'str' = 'utf-8') -> \"'_StreamedDict'\""),
    (tb._StreamedDict.from_dict, "(d: 'dict', encoding: 'str' = 'utf-8') -> \"'_StreamedDict'\""),
    (tb._StreamedDict.encoding.fget, "(self) -> 'str'"),
    (tb._StreamedDict.keys, "(self) -> 'KeysView[str]'"),
    (tb._StreamedDict.__contains__, "(self, item: 'Any') -> 'bool'"),
    (tb._StreamedDict.__getitem__, "(self, item: 'str') -> 'Any'"),
    (tb._StreamedDict.get, "(self, key: 'str', default: 'Any' = None) -> 'Any'"),
    (tb._StreamedDict.items, "(self) -> 'ItemsView[str, Any]'"),
    (tb._StreamedDict.to_dict, "(self) -> 'dict'"),
    (tb._StreamedDict.stream_dict_value, "(self, key: 'str', *, buffer_size: 'int' = 65536) -> 'Iterator[str]'"),
    (tb._StreamedDict.get_value_as_file,
     "(self, key: 'str', *, base64_decode: 'bool' = True, decompress: 'bool' = False) -> 'Optional[File]'"),
    (tb._StreamedDict._stream_between_strings,
     "(file: 'IO', string_from: 'AnyStr', string_to: 'AnyStr' = None, *, start: 'int' = 0, "
     "buffer_size: 'int' = 65536) -> 'Iterator[AnyStr]'"),
    (tb._StreamedDict._find_word_position,
     "(file: 'IO', word: 'AnyStr', *, start: 'int' = 0, buffer_size: 'int' = 65536) -> 'int'"),
    (tb.TaskBridge.__init__, "(self, queue_name: 'str', version: 'int')"),
    (tb.TaskBridge._job_content.fget, "(self) -> 'dict'"),
    (tb.TaskBridge._generate_job_content, "(self) -> '_JobContent'"),
    (tb.TaskBridge._write_job_content, "(self, w: 'TextIO') -> 'None'"),
    (tb.TaskBridge._get_job_content, "(self, timeout: 'int') -> 'Union[File, dict]'"),
    (tb.TaskBridge._upload_job_content,
     "(upload_url: 'str', upload_data: 'dict', job_content: 'Union[File, dict]') -> 'None'"),
    (tb.TaskBridge._handle_execution_error, "(self, message: 'str') -> 'None'"),
    (tb.TaskBridge._handle_generic_error, "(self, message: 'str', status: 'str') -> 'None'"),
    (tb.TaskBridge.execute, "(self, timeout: 'int' = 25) -> 'None'"),
    (tb.TaskBridge._get_result_content, "(self) -> 'Union[dict, _StreamedDict]'"),
    (tb.TaskBridge._get_result,
     "(self, key: 'str', *, as_file: 'bool', base64_decode: 'bool' = True) -> 'Optional[Union[BytesIO, File]]'"),
    (tb.TaskBridge._write_file_content_to_file,
     "(file_to: 'TextIO', file_from: 'BinaryIO', *, encoding: 'str' = 'utf-8', base64_encoding: 'bool' = False) "
     "-> 'None'"),
    (tb._get_file_body, "(file_content: 'str', encoding: 'str' = 'utf-8') -> 'Optional[BytesIO]'"),
    (tb._get_dseries_file_body, "(result_content: 'dict', extension: 'str') -> 'Optional[BytesIO]'"),
    (tb.OAuth2Integration.__init__, "(self, name: 'str')"),
    (tb.OAuth2Integration.get_access_token, "(self) -> 'str'"),
]


@pytest.mark.parametrize("function, expected", SIGNATURES, ids=[s[0].__qualname__ for s in SIGNATURES])
def test_declared_signatures(function, expected):
    assert str(inspect.signature(function)) == expected


def test_member_order_and_kinds():
    streamed = [name for name in vars(tb._StreamedDict) if not name.startswith("__") or name in
                ("__init__", "__contains__", "__getitem__")]
    assert streamed == ["__init__", "from_url", "from_dict", "encoding", "keys", "__contains__", "__getitem__", "get",
                        "items", "to_dict", "stream_dict_value", "get_value_as_file", "_stream_between_strings",
                        "_find_word_position"]
    bridge = [name for name in vars(tb.TaskBridge) if not name.startswith("__") or name == "__init__"]
    assert bridge == ["_multipart_job_content", "__init__", "_job_content", "_generate_job_content",
                      "_write_job_content", "_get_job_content", "_upload_job_content", "_handle_execution_error",
                      "_handle_generic_error", "execute", "_get_result_content", "_get_result",
                      "_write_file_content_to_file", "_abc_impl"]
    kinds = {name: type(tb._StreamedDict.__dict__[name]) for name in
             ("from_url", "from_dict", "_stream_between_strings", "_find_word_position", "encoding")}
    assert kinds == {"from_url": classmethod, "from_dict": classmethod, "_stream_between_strings": classmethod,
                     "_find_word_position": staticmethod, "encoding": property}
    assert type(tb.TaskBridge.__dict__["_upload_job_content"]) is staticmethod
    assert type(tb.TaskBridge.__dict__["_write_file_content_to_file"]) is staticmethod
    assert type(tb.TaskBridge.__dict__["_job_content"]) is property


def test_classes_bases_metaclasses_and_docs():
    assert tb.TaskBridge.__bases__ == (abc.ABC,) and type(tb.TaskBridge) is abc.ABCMeta
    assert tb._JobContent.__bases__ == (zelvan.core._SerializableObject,)
    assert tb._StreamedDict.__bases__ == (object,) and tb.OAuth2Integration.__bases__ == (object,)
    assert tb.TaskBridge._multipart_job_content is False
    assert tb.TaskBridge.__annotations__ == {"_multipart_job_content": "bool"}
    for cls in (tb._JobContent, tb._StreamedDict, tb.TaskBridge, tb.OAuth2Integration):
        assert cls.__doc__ and cls.__module__ == "zelvan.external.taskbridge"
    # No member is abstract: the base itself can be instantiated.
    bridge = tb.TaskBridge("queue", 1)
    assert (bridge._queue_name, bridge._result_content, bridge._version) == ("queue", None, 1)
    assert list(vars(bridge)) == ["_queue_name", "_result_content", "_version"]


def test_read_only_properties():
    streamed = tb._StreamedDict.from_dict({"a": "x"}, encoding="latin-1")
    assert streamed.encoding == "latin-1"
    with pytest.raises(AttributeError):
        streamed.encoding = "utf-8"
    with pytest.raises(AttributeError):
        tb.TaskBridge("queue", 1)._job_content = {}


def test_keyword_only_arguments():
    bridge = tb.TaskBridge("queue", 1)
    bridge._result_content = {"a": ""}
    with pytest.raises(TypeError):
        bridge._get_result("a", True)
    with pytest.raises(TypeError):
        tb._StreamedDict.from_dict({"a": "x"}).get_value_as_file("a", False)


def test_missing_core_name_fails_the_import(tmp_path):
    result = run_script(tmp_path, """
        import json
        import zelvan.core
        del zelvan.core._get_wait_times_for_stepwise_polling
        try:
            import zelvan.external.taskbridge
        except ImportError as error:
            outcome = [type(error).__name__, "_get_wait_times_for_stepwise_polling" in str(error)]
        else:
            outcome = ["imported"]
        import sys
        outcome.append("zelvan.external.taskbridge" in sys.modules)
        print("RESULT", json.dumps(outcome))
    """)
    assert result == ["ImportError", True, False]


def test_second_interpreter_is_refused(tmp_path):
    result = run_script(tmp_path, """
        import json
        import zelvan.external.taskbridge
        try:
            import _interpreters as interpreters
        except ImportError:
            import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        script = "import zelvan.external.taskbridge"
        try:
            # From 3.13 a failure comes back as a description instead of being raised.
            failure = interpreters.run_string(interp, script)
            outcome = "imported" if failure is None else failure.formatted
        except Exception as error:
            outcome = str(error)
        print("RESULT", json.dumps(outcome))
    """)
    assert "ImportError" in result
