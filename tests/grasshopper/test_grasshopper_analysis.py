"""GrasshopperAnalysis: a Grasshopper definition run on the worker of the local job service, its job content byte
for byte, its output and its failures."""

import base64
import inspect
import json
import logging

import pytest

import zelvan.external.grasshopper as gh
import zelvan.external.taskbridge as tb
from support.helpers import run_script
from support.services import Outcome, sent_content
from zelvan.core import File
from zelvan.errors import ExecutionError

EXAMPLE = {"my_int": 1, "my_bool": True, "my_string": "test", "my_list": [1, 2, 3],
           "my_dict": {"{0;0;0}": [1], "{0;1;1}": [1, 2, 3]}}


def definition(**script):
    """A definition file of the worker's scripted kind."""
    return File.from_data(json.dumps(script).encode("utf-8"))


# --- module and construction --------------------------------------------------------------------


def test_module_interface():
    assert gh.__all__ == ["GrasshopperAnalysis"]
    assert gh.TaskBridge is tb.TaskBridge and gh._JobContent is tb._JobContent and gh.File is File
    assert gh.GrasshopperAnalysis.__bases__ == (tb.TaskBridge,)
    assert gh.GrasshopperAnalysis._multipart_job_content is False
    assert str(inspect.signature(gh.GrasshopperAnalysis.__init__)) == (
        "(self, *, script: 'File', input_parameters: 'Dict[str, Any]' = None)")
    assert str(inspect.signature(gh.GrasshopperAnalysis.get_output)) == "(self) -> 'dict'"
    assert str(inspect.signature(gh.GrasshopperAnalysis._generate_job_content)) == "(self) -> '_JobContent'"
    assert gh.GrasshopperAnalysis.__doc__.startswith(" ::version(v14.8.0)")
    assert ":param script: Grasshopper script (.gh)" in gh.GrasshopperAnalysis.__init__.__doc__


def test_construction():
    script = definition()
    analysis = gh.GrasshopperAnalysis(script=script, input_parameters=EXAMPLE)
    assert (analysis._queue_name, analysis._version, analysis._result_content) == ("grasshopper", 1, None)
    assert analysis.script is script
    assert [tree.data["ParamName"] for tree in analysis._input_trees] == list(EXAMPLE)
    assert all(type(tree) is gh._DataTree for tree in analysis._input_trees)


@pytest.mark.parametrize("call", [
    lambda: gh.GrasshopperAnalysis(),
    lambda: gh.GrasshopperAnalysis(definition()),
    lambda: gh.GrasshopperAnalysis(definition(), {}),
])
def test_construction_takes_keywords_and_needs_a_script(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("parameters", [None, {}, 0, "", [], False])
def test_no_input_parameters_give_no_trees(parameters):
    analysis = gh.GrasshopperAnalysis(script=definition(), input_parameters=parameters)
    assert analysis._input_trees == []
    assert gh.GrasshopperAnalysis(script=definition())._input_trees == []


@pytest.mark.parametrize("parameters, error", [
    ({"d": {"{0}": []}, "e": {0: [1]}}, TypeError),
    ([("a", 1)], AttributeError),
    ({"d": {"{0}": [{"x": 1}]}}, KeyError),
])
def test_a_parameter_that_cannot_be_converted_fails_the_construction(parameters, error):
    with pytest.raises(error):
        gh.GrasshopperAnalysis(script=definition(), input_parameters=parameters)


def test_job_content_holds_the_trees_themselves():
    script = File.from_data(b"\x00definition\xff")
    analysis = gh.GrasshopperAnalysis(script=script, input_parameters=EXAMPLE)
    content = analysis._generate_job_content()
    assert type(content) is tb._JobContent
    members = content._serialize()
    assert list(members) == ["algo", "pointer", "values"]
    assert members["algo"] == base64.b64encode(b"\x00definition\xff").decode()
    assert members["pointer"] is None
    assert all(a is tree.data for a, tree in zip(members["values"], analysis._input_trees))


# --- end to end ---------------------------------------------------------------------------------


def test_class_example_end_to_end(job_service, run):
    script = definition(outputs=[{"name": "Total", "op": "sum", "input": "my_list"},
                                 {"name": "Branch items", "op": "count", "input": "my_dict"},
                                 {"name": "Flag", "op": "echo", "input": "my_bool"}])
    analysis = run(gh.GrasshopperAnalysis(script=script, input_parameters=EXAMPLE), timeout=10)
    expected = {
        "algo": base64.b64encode(script.getvalue_binary()).decode(), "pointer": None,
        "values": [tree.data for tree in gh._convert_dict_to_gh_trees(EXAMPLE)],
        "version": 1, "execution_timeout": 10,
    }
    # The JSON encoder's defaults, byte for byte.
    assert sent_content(job_service) == json.dumps(expected).encode("utf-8")
    output = analysis.get_output()
    assert [value["ParamName"] for value in output["values"]] == ["Total", "Branch items", "Flag"]
    assert output["values"][0]["InnerTree"]["{0}"][0]["data"] == "6.0"
    assert output["values"][1]["InnerTree"]["{0}"][0]["data"] == "4.0"
    assert output["values"][2]["InnerTree"]["{0}"][0]["data"] == "true"
    assert analysis.get_output() is output


@pytest.mark.parametrize("parameters, timeout, text", [
    (None, 25, '{"algo": "e30=", "pointer": null, "values": [], "version": 1, "execution_timeout": 25}'),
    ({"n\u00e4me": "w\u00e9rt"}, 12.5,
     '{"algo": "e30=", "pointer": null, "values": [{"ParamName": "n\\u00e4me", "InnerTree": '
     '{"{0}": [{"data": "w\\u00e9rt"}]}}], "version": 1, "execution_timeout": 12.5}'),
])
def test_job_content_text(job_service, run, parameters, timeout, text):
    run(gh.GrasshopperAnalysis(script=definition(), input_parameters=parameters), timeout=timeout)
    assert sent_content(job_service) == text.encode("ascii")


def test_an_empty_definition_file_is_sent_as_empty_text(job_service, run):
    job_service.workers["grasshopper"] = lambda job: Outcome(result={"output": {"algo": job.content["algo"]}})
    analysis = run(gh.GrasshopperAnalysis(script=File.from_data(b"")))
    assert json.loads(sent_content(job_service))["algo"] == ""
    assert analysis.get_output() == {"algo": ""}


def test_each_execute_reads_the_definition_and_trees_again(job_service, run):
    script, listed = definition(outputs=[{"name": "n", "op": "count", "input": "l"}]), [1, 2]
    analysis = gh.GrasshopperAnalysis(script=script, input_parameters={"l": listed})
    run(analysis)
    first = analysis.get_output()
    listed.append(3)   # the conversion was made at construction
    run(analysis)
    assert analysis.get_output()["values"][0]["InnerTree"]["{0}"][0]["data"] == "2.0"
    assert analysis.get_output() is not first
    assert len(job_service.jobs) == 2


# --- failures -----------------------------------------------------------------------------------


@pytest.mark.parametrize("message, text", [
    ("Definition broke", "Something went wrong during the execution."),
    ("Error creating directory", "Error creating directory, please check worker permissions"),
    ("Remove files error 2", "Error removing files, please check worker permissions"),
    # The D-Series messages mean nothing to a Grasshopper worker's analysis.
    ("D-Series application is stuck", "Something went wrong during the execution."),
])
def test_a_failing_worker_is_reported_as_execution_error(job_service, run, message, text):
    analysis = gh.GrasshopperAnalysis(script=definition(fail=message))
    with pytest.raises(ExecutionError, match=f"^{text}$"):
        run(analysis)
    assert analysis._result_content is None


def test_an_unreadable_definition_fails_on_the_worker(job_service, run):
    with pytest.raises(ExecutionError):
        run(gh.GrasshopperAnalysis(script=File.from_data(b"not a definition")))


def test_a_failed_execute_keeps_the_earlier_result(job_service, run):
    analysis = gh.GrasshopperAnalysis(script=definition(), input_parameters={"a": 1})
    run(analysis)
    output = analysis.get_output()
    analysis.script = definition(fail="broken")
    with pytest.raises(ExecutionError):
        run(analysis)
    assert analysis.get_output() is output


@pytest.mark.parametrize("script, parameters, error", [
    (b"not a File", None, AttributeError),
    (None, {"l": [{1, 2}]}, TypeError),
    (None, {"d": {"{0}": [{"data": {1}}]}}, TypeError),
])
def test_content_failures_come_after_job_creation_and_before_upload(job_service, run, script, parameters, error):
    analysis = gh.GrasshopperAnalysis(script=definition() if script is None else script, input_parameters=parameters)
    with pytest.raises(error):
        run(analysis)
    assert [r.path for r in job_service.requests] == ["/api/jobs/grasshopper/"]


def test_get_output_before_execute(caplog):
    analysis = gh.GrasshopperAnalysis(script=definition())
    with caplog.at_level(logging.ERROR):
        with pytest.raises(ValueError, match=r"^result_content is None, first call \.execute\(\) before calling "
                                             r"get_output\(\)$"):
            analysis.get_output()
    assert "first call .execute()" in caplog.text


def test_a_result_without_output(job_service, run):
    job_service.workers["grasshopper"] = lambda job: Outcome(result={"values": []})
    analysis = run(gh.GrasshopperAnalysis(script=definition()))
    with pytest.raises(KeyError, match="output"):
        analysis.get_output()


@pytest.mark.parametrize("module, name", [("zelvan.external.taskbridge", "_JobContent"), ("zelvan.core", "File")])
def test_a_missing_name_makes_the_import_fail(tmp_path, module, name):
    result = run_script(tmp_path, f"""
        import importlib, json, sys
        delattr(importlib.import_module({module!r}), {name!r})
        try:
            import zelvan.external.grasshopper
        except ImportError as error:
            outcome = [type(error).__name__, {name!r} in str(error)]
        print("RESULT", json.dumps(outcome + ["zelvan.external.grasshopper" in sys.modules]))
    """)
    assert result == ["ImportError", True, False]
