"""A 200 MB D-Foundations input file streamed to the job service by PilebaseAnalysis: time and peak memory,
against the same job content written by a plain-Python analysis (plain/pilebase_analysis.py).

Run by hand in an environment where the package is installed:

    python bench/bench_pilebase_stream.py [size in MB, default 200]

The input is a File on disk (and, once more, a BytesIO made before the measurement starts). The local job
service runs in a process of its own and keeps only the size and CRC-32 of what it receives, so its memory is
not counted. Each run happens in a fresh interpreter: its peak memory is the high-water mark of
the resident set during `execute`, less the resident set just before (the target is below 32 MB). The CRC-32 of
the content the service received is checked against the expected job content.
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap

ROOT = pathlib.Path(__file__).resolve().parents[1]

RUN = textwrap.dedent("""
    import io, json, os, sys
    import timing
    import zelvan.core
    import zelvan.external.taskbridge as tb
    from plain.pilebase_analysis import PyPilebaseAnalysis
    from zelvan.external.pilebase import PilebaseAnalysis

    timing.pin()
    endpoint, path, kind = sys.argv[1:4]
    os.environ["ZELVAN_API_ENDPOINT"] = endpoint
    zelvan.core._Context.job_token = "bench"
    cls = PyPilebaseAnalysis if kind == "python" else PilebaseAnalysis
    if kind == "native, BytesIO":
        with open(path, "rb") as stream:
            source = io.BytesIO(stream.read())
    else:
        source = zelvan.core.File.from_path(path)
    analysis = cls(source)
    with timing.measured() as measurement:
        analysis.execute(timeout=600)
    fod = tb._get_dseries_file_body(analysis._get_result_content(), ".fod").getvalue().decode()
    print("RESULT", json.dumps({"seconds": measurement.seconds, "peak": measurement.peak, "fod": fod}))
""")


def expected_content_crc(path, timeout=600):
    """CRC-32 and size of the job content for the file at `path`, computed piece by piece."""
    import base64
    import zlib

    crc, size = 0, 0

    def add(data):
        nonlocal crc, size
        crc, size = zlib.crc32(data, crc), size + len(data)

    add(b'{"body": "')
    with open(path, "rb") as stream:
        while piece := stream.read(59049):
            add(base64.b64encode(piece))
    add(f'", "version": 1, "execution_timeout": {timeout}}}'.encode())
    return crc, size


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    env = dict(os.environ, PYTHONPATH=str(ROOT / "tests"))
    bench_env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(ROOT / "bench"),
                                                                         os.environ.get("PYTHONPATH")])))
    service = subprocess.Popen([sys.executable, str(ROOT / "tests" / "support" / "services.py"), "--no-bodies"],
                               stdout=subprocess.PIPE, text=True, env=env)
    try:
        endpoint = service.stdout.readline().strip()
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "model.foi"
            block = bytes(range(256)) * 4096   # 1 MB
            with open(path, "wb") as stream:
                for _ in range(megabytes):
                    stream.write(block)
            crc, size = expected_content_crc(path)
            print(f"{megabytes} MB input file, {size / 1e6:.0f} MB of job content")
            times = {}
            for kind in ("native", "python", "native, BytesIO"):
                done = subprocess.run([sys.executable, "-c", RUN, endpoint, str(path), kind],
                                      capture_output=True, text=True, timeout=1200, env=bench_env)
                if done.returncode != 0:
                    raise SystemExit(done.stderr)
                result = json.loads(done.stdout.splitlines()[-1][len("RESULT "):])
                received = dict(line.split(" : ") for line in result["fod"].splitlines() if " : " in line)
                assert int(received["content size"]) == size and received["content crc32"] == f"{crc:08x}", received
                times[kind] = result["seconds"]
                print(f"{kind:15} execute {result['seconds']:6.2f} s, peak memory {result['peak'] / 2**20:5.1f} MB "
                      f"above baseline (target < 32 MB); content received intact")
            print(f"native / python: {times['native'] / times['python']:.2f}")
    finally:
        service.terminate()
        service.wait()


if __name__ == "__main__":
    main()
