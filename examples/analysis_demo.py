"""A short tour of zelvan.external.taskbridge: two remote analyses run end to end
against the local job service (real HTTP on 127.0.0.1)."""

import os

from demo_support import heading, local_job_service, say

from zelvan.external.taskbridge import TaskBridge, _JobContent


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
    with local_job_service() as service:
        heading("zelvan.external.taskbridge: remote analyses through the job service",
                "An analysis is a subclass of TaskBridge: it names its queue and gives its job content; execute() "
                "creates the job, uploads the content, starts the job, polls until the worker is done and fetches "
                "the result. Two run here, on stand-in workers: a beam check (queue \"beamcheck\"), and a "
                "structural model (queue \"scia\") whose large result is read from disk piece by piece.",
                service=service)
        beam = BeamCheck(span=6.0, load=12.5, stiffness=40_000.0)
        beam.execute(timeout=30)
        moment, deflection, report = beam.get_output()
        print(f"Beam check: M = {moment:.2f} kNm, w = {1000 * deflection:.1f} mm")
        print("Its report file:", report.read().decode().strip())

        model = StructuralModel(rows=200_000)
        model.execute(timeout=30)
        result = model._get_result_content()
        print(f"The \"scia\" result, kept on disk: keys {sorted(result.keys())}, {result['nodes']} nodes")
        file = model.get_model()
        size = os.path.getsize(file.source)
        with open(file.source, encoding="utf-8") as stream:
            first = stream.readline().strip()
        say(f"Its member \"model\" decoded and inflated straight into a file: {size:,} bytes, first line {first!r}")
        head = "".join(piece for _, piece in zip(range(1), result.stream_dict_value("model", buffer_size=24)))
        say("The same member as the result holds it, read as text 24 characters at a time: base64 of gzip data "
            f"(gzip data begin with the bytes 1f 8b 08, \"H4sI\" in base64): {head} ...")
        print("Requests the local job service received (uploads and result downloads go to presigned addresses, without the job token):")
        for request in service.requests:
            token = "with job token" if request.header("Authorization") else "no job token"
            print(f"  {request.method:4} {request.path:28} {token}")

if __name__ == "__main__":
    main()
