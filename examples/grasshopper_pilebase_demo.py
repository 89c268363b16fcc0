"""A short tour of zelvan.external.grasshopper and the D-Foundations run of zelvan.external.pilebase: a
Grasshopper definition and a D-Foundations input file run end to end against the local job service of the test
suite (real HTTP on 127.0.0.1), with the Grasshopper and D-Foundations workers that come with it."""

import io
import json
import logging
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))

from support.services import JobService, Outcome  # noqa: E402

import zelvan.core  # noqa: E402
from zelvan.errors import ExecutionError  # noqa: E402
from zelvan.external.grasshopper import GrasshopperAnalysis, _convert_dict_to_gh_trees  # noqa: E402
from zelvan.external.pilebase import PilebaseAnalysis  # noqa: E402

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
    # The worker of the local service runs definitions of a scripted kind: a JSON text naming its outputs.
    script = zelvan.core.File.from_data(json.dumps({"outputs": [
        {"name": "Total load", "op": "sum", "input": "loads"},
        {"name": "Points", "op": "count", "input": "grid"},
    ]}))
    parameters = {"loads": [12.5, 7.25, 3.0], "grid": {"{0;0}": [1, 2, 3], "{0;1}": [4, 5], "{0;2}": []},
                  "label": "Bay A"}
    print("Input parameters as data trees:")
    for tree in _convert_dict_to_gh_trees(parameters):
        print("  ", json.dumps(tree.data))
    analysis = GrasshopperAnalysis(script=script, input_parameters=parameters)
    analysis.execute(timeout=30)
    for value in analysis.get_output()["values"]:
        print(f"Grasshopper output {value['ParamName']!r}: {value['InnerTree']['{0}'][0]['data']}")
    [job] = [job for job in service.jobs.values() if job.queue == "grasshopper"]
    print(f"Job content sent ({job.file_size} bytes): {job.file[:60].decode()}...")


def dfoundations(service):
    input_file = io.BytesIO(INPUT_FILE.encode())
    input_file.seek(0, io.SEEK_END)   # just written: the run reads it from its start and leaves it here
    analysis = PilebaseAnalysis(input_file)
    analysis.execute(timeout=30)
    print(f"Input stream after the run: position {input_file.tell()}, closed: {input_file.closed}")
    output = analysis.get_output_file()
    print("D-Foundations output file (.fod):")
    for line in output.getvalue().decode().splitlines():
        print("  ", line)
    summary = analysis.get_output_file(".fos", as_file=True)
    print("Summary (.fos) as a File:", summary.getvalue().splitlines()[0])
    print("Error file (.err), empty:", analysis.get_output_file(".err"))

    service.workers["pilebase"] = lambda job: Outcome(status="ERROR", message="D-Series application is stuck")
    try:
        PilebaseAnalysis(io.BytesIO(INPUT_FILE.encode())).execute(timeout=30)
    except ExecutionError as error:
        print("A stuck D-Series worker is reported as:", error)


def main():
    logging.basicConfig(level=logging.INFO, format="  log: %(message)s", stream=sys.stdout)
    with JobService() as service:
        os.environ["ZELVAN_API_ENDPOINT"] = service.api_endpoint
        zelvan.core._Context.job_token = "demo-token"
        print(f"Local job service at {service.base_url}")
        grasshopper(service)
        dfoundations(service)


if __name__ == "__main__":
    main()
