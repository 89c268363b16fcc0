"""Analyses that several test files run."""

import zelvan.external.taskbridge as tb


class Streamed(tb.TaskBridge):
    """An analysis of the multipart form whose job content `write(w)` writes."""

    _multipart_job_content = True

    def __init__(self, write):
        super().__init__("echo", 1)
        self.write = write

    def _write_job_content(self, w):
        self.write(w)
