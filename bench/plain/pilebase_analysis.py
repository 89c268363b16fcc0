"""PilebaseAnalysis's job content written in plain Python (bench_pilebase_stream.py)."""

import io

import zelvan.core
import zelvan.external.taskbridge as tb


class PyPilebaseAnalysis(tb.TaskBridge):
    """The same job content, written in Python."""

    _multipart_job_content = True

    def __init__(self, input_file):
        super().__init__("pilebase", version=1)
        self.input_file = input_file

    def _write_job_content(self, w):
        if isinstance(self.input_file, zelvan.core.File):
            stream = self.input_file.open_binary()
        elif isinstance(self.input_file, io.BytesIO):
            stream = self.input_file
        else:
            raise NotImplementedError
        try:
            w.write('"body": "')
            tb.TaskBridge._write_file_content_to_file(w, stream, base64_encoding=True)
            w.write('"')
        finally:
            if not isinstance(stream, io.BytesIO):
                stream.close()
