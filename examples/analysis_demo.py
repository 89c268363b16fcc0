"""A short tour of zelvan.external.taskbridge: two remote analyses run end to end
against the local job service of the test suite (real HTTP on 127.0.0.1)."""

import logging
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))

from support.services import JobService  # noqa: E402

import zelvan.core  # noqa: E402
from zelvan.external.taskbridge import TaskBridge, _JobContent  # noqa: E402


class BeamCheck(TaskBridge):
    """A simply supported beam checked by the worker of the queue "beamcheck" (JSON job content)."""

    def __init__(self, span, load, stiffness):
        super().__init__(queue_name="beamcheck", version=1)
        self.span, self.load, self.stiffness = span, load, stiffness

    def _generate_job_content(self):
        return _JobContent(span=self.span, load=self.load, EI=self.stiffness)

    def get_output(self):
        result = self._get_result_content()
        return result["max_moment"], result["max_deflection"], self._get_result("report", as_file=False)


class StructuralModel(TaskBridge):
    """An analysis of the queue "scia": its content is streamed, its large result read piece by piece."""

    _multipart_job_content = True

    def __init__(self, rows):
        super().__init__("scia", 1)
        self.rows = rows

    def _write_job_content(self, w):
        w.write(f'"rows": {self.rows}')

    def get_model(self):
        return self._get_result_content().get_value_as_file("model", decompress=True)


def main():
    logging.basicConfig(level=logging.INFO, format="  log: %(message)s", stream=sys.stdout)
    with JobService() as service:
        os.environ["ZELVAN_API_ENDPOINT"] = service.api_endpoint
        zelvan.core._Context.job_token = "demo-token"
        print(f"Local job service at {service.base_url}")

        beam = BeamCheck(span=6.0, load=12.5, stiffness=40_000.0)
        beam.execute(timeout=30)
        moment, deflection, report = beam.get_output()
        print(f"Beam check: M = {moment:.2f} kNm, w = {1000 * deflection:.1f} mm")
        print("Report file:", report.read().decode().strip())

        model = StructuralModel(rows=200_000)
        model.execute(timeout=30)
        result = model._get_result_content()
        print(f"Streamed result: keys {sorted(result.keys())}, {result['nodes']} nodes")
        file = model.get_model()
        size = os.path.getsize(file.source)
        with open(file.source, encoding="utf-8") as stream:
            first = stream.readline().strip()
        print(f"Model file inflated straight from the result: {size:,} bytes, first line {first!r}")
        head = "".join(piece for _, piece in zip(range(1), result.stream_dict_value("model", buffer_size=24)))
        print("The compressed member as streamed text begins:", head, "...")
        print("Requests the service received:")
        for request in service.requests:
            token = "with job token" if request.header("Authorization") else "no job token"
            print(f"  {request.method:4} {request.path:28} {token}")


if __name__ == "__main__":
    main()
