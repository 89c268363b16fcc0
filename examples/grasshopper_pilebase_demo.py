"""A short tour of zelvan.external.grasshopper and the D-Foundations run of zelvan.external.pilebase: a
Grasshopper definition and a D-Foundations input file run end to end against the local job service (real HTTP on
127.0.0.1), with its stand-in Grasshopper and D-Foundations workers."""

import io
import json

from demo_support import heading, local_job_service, say
from support.services import Outcome

import zelvan.core
from zelvan.errors import ExecutionError
from zelvan.external.grasshopper import GrasshopperAnalysis, _convert_dict_to_gh_trees
from zelvan.external.pilebase import PilebaseAnalysis

INPUT_FILE = """\
[MODEL]
1 : Model = Tension Piles (EC7-NL)
[END OF MODEL]
[CALCULATIONTYPE]
  0 : Main calculationtype =
  2 : Sub calculationtype =
[END OF CALCULATIONTYPE]
"""


def grasshopper(service):
    heading("zelvan.external.grasshopper: a Grasshopper definition run on a worker",
            "GrasshopperAnalysis sends a definition and its input parameters, turned into Grasshopper data trees, "
            "to the worker of the queue \"grasshopper\" and returns the definition's outputs. The local stand-in "
            "worker runs definitions of a scripted kind: a JSON text naming its outputs, each a sum or a count.",
            service=service)
    script = zelvan.core.File.from_data(json.dumps({"outputs": [
        {"name": "Total load", "op": "sum", "input": "loads"},
        {"name": "Points", "op": "count", "input": "grid"},
    ]}))
    parameters = {"loads": [12.5, 7.25, 3.0], "grid": {"{0;0}": [1, 2, 3], "{0;1}": [4, 5], "{0;2}": []},
                  "label": "Bay A"}
    print("Input parameters:", parameters)
    say("As data trees: a list is one branch {0} of its items; a dict holds branches by path, their items sent as "
        "text; any other value is one item of text:")
    for tree in _convert_dict_to_gh_trees(parameters):
        print("  ", json.dumps(tree.data))
    analysis = GrasshopperAnalysis(script=script, input_parameters=parameters)
    analysis.execute(timeout=30)
    for value in analysis.get_output()["values"]:
        print(f"Grasshopper output {value['ParamName']!r}: {value['InnerTree']['{0}'][0]['data']}")
    [job] = [job for job in service.jobs.values() if job.queue == "grasshopper"]
    print(f"Job content sent ({job.file_size} bytes; the definition goes base64-encoded as \"algo\"): "
          f"{job.file[:60].decode()}...")


def dfoundations(service):
    heading("zelvan.external.pilebase: a D-Foundations input file run on a worker",
            "PilebaseAnalysis sends an input file to the worker of the queue \"pilebase\", which runs D-Foundations "
            "on it, and returns the result file asked for: the output file (.fod) by default, or the summary (.fos) "
            "or the error file (.err). The local stand-in worker runs no calculation: its output file holds the "
            "header blocks and, as its output block, the size and SHA-256 of the input file it received.",
            service=service)
    input_file = io.BytesIO(INPUT_FILE.encode())
    input_file.seek(0, io.SEEK_END)   # just written: the run reads it from its start and leaves it here
    analysis = PilebaseAnalysis(input_file)
    analysis.execute(timeout=30)
    say(f"The input file, a BytesIO of {len(INPUT_FILE)} bytes positioned at its end, is sent whole; after the run "
        f"it is at position {input_file.tell()} and open (closed: {input_file.closed}).")
    output = analysis.get_output_file()
    say("Output file (.fod) from the local stand-in D-Foundations worker (no calculation: its output block "
        "gives the size and SHA-256 of the input file it received):")
    for line in output.getvalue().decode().splitlines():
        print("  ", line)
    summary = analysis.get_output_file(".fos", as_file=True)
    print("Summary (.fos), asked for as a File; its first line:", summary.getvalue().splitlines()[0])
    say("The error file (.err) came back empty, as after a run without errors. For a file without content "
        "get_output_file returns None and logs a message, worded as for a result that is missing altogether:")
    print("Error file (.err):", analysis.get_output_file(".err"))

    service.workers["pilebase"] = lambda job: Outcome(status="ERROR", message="D-Series application is stuck")
    try:
        PilebaseAnalysis(io.BytesIO(INPUT_FILE.encode())).execute(timeout=30)
    except ExecutionError as error:
        say(f"A worker that reports \"D-Series application is stuck\" makes execute() raise ExecutionError: {error}")


def main():
    with local_job_service() as service:
        grasshopper(service)
        dfoundations(service)


if __name__ == "__main__":
    main()
