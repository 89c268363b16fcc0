"""Streamed results and streamed uploads of zelvan.external.taskbridge against their in-memory forms.

Reading: a result file holds a few small members and one value of 256 MB once
decoded (plain base64, and base64 of a gzip stream). The streamed reads
(`get_value_as_file`, `stream_dict_value`) are measured side by side with the
in-memory path of the same file, each case in a process of its own, and
printed as time ratios with the peak memory above the process's baseline.

Uploading: a job content with a 300 MB file member is written and uploaded in
its streamed form to the local job service (run in a process of its own, keeping
only sizes and checksums of what it receives), against `base64.b64encode` of the
same bytes in memory.

Compressed results: `get_value_as_file(decompress=True)` of a gzip base64 value
of 64 MiB and 256 MiB (decoded) against the in-memory path (`json.load`,
`base64.b64decode`, `gzip.decompress`), each the median of three runs in fresh
processes pinned to two CPUs when the machine allows it, with the speed-up and
the peak memory above the start printed side by side (goal: at least 4x, at
most 32 MB).

Key search in a double-byte encoding: `stream_dict_value` of the last member
of a document of about 50 MB in Shift_JIS (records whose Japanese text holds
characters with a backslash, bracket or brace byte), found by the walk on the
decoded text, against `json.loads` of the decoded document and against the walk
on the bytes of the same document in UTF-8 (each the median of three runs in
fresh processes, as above).

Run by hand in an environment with the package installed:
    python bench/bench_taskbridge.py [--size-mb 256] [--upload-mb 300] [--gzip-mb 64,256] [--only-gzip]
                                     [--key-search-mb 50] [--only-key-search]
"""

import argparse
import base64
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import zlib

import timing

HERE = pathlib.Path(__file__).resolve()
KEY = "value"


# --------------------------------------------------------------------------- #
# Cases, each run in a child process                                          #
# --------------------------------------------------------------------------- #


def case(name, path):
    import zelvan.external.taskbridge as tb
    from zelvan.core import File

    with timing.measured() as measurement:
        if name == "memory-plain":
            with open(path, "rb") as f:
                size = len(base64.b64decode(json.load(f)[KEY]))
        elif name == "memory-gzip":
            with open(path, "rb") as f:
                size = len(zlib.decompress(base64.b64decode(json.load(f)[KEY]), 16 + zlib.MAX_WBITS))
        elif name == "memory-text":
            with open(path, "rb") as f:
                size = len(json.load(f)[KEY])
        elif name in ("file-plain", "file-gzip"):
            file = tb._StreamedDict(File.from_path(path)).get_value_as_file(KEY, decompress=name == "file-gzip")
            size = os.path.getsize(file.source)
        elif name == "stream-text":
            size = sum(len(piece) for piece in tb._StreamedDict(File.from_path(path)).stream_dict_value(KEY))
        elif name in ("search-shift_jis", "search-utf-8"):
            encoding = name.split("-", 1)[1]
            result = tb._StreamedDict(File.from_path(path), encoding=encoding)
            size = len("".join(result.stream_dict_value(KEY)))
        elif name == "memory-shift_jis":
            with open(path, "rb") as f:
                size = len(json.loads(f.read().decode("shift_jis"))[KEY])
        else:
            raise ValueError(name)
    print(json.dumps({"seconds": measurement.seconds, "peak_mb": measurement.peak / 2**20, "size": size}))


def upload_case(endpoint, source):
    import requests

    import zelvan.external.taskbridge as tb

    class Upload(tb.TaskBridge):
        _multipart_job_content = True

        def _write_job_content(self, w):
            w.write('"name": "input", "body": "')
            with open(source, "rb") as stream:
                self._write_file_content_to_file(w, stream, base64_encoding=True)
            w.write('"')

    job = requests.post(endpoint + "jobs/echo/", json={}, timeout=10).json()
    with timing.measured() as measurement:
        content = Upload("echo", 1)._get_job_content(timeout=25)
        written = measurement.elapsed()
        tb.TaskBridge._upload_job_content(job["upload_url"], job["upload_data"], content)
    print(json.dumps({"seconds": measurement.seconds, "written": written, "peak_mb": measurement.peak / 2**20,
                      "size": os.path.getsize(content.source)}))


def encode_case(source):
    with timing.measured() as measurement:
        with open(source, "rb") as stream:
            size = len(base64.b64encode(stream.read()))
    print(json.dumps({"seconds": measurement.seconds, "peak_mb": measurement.peak / 2**20, "size": size}))


def run_child(*args, cpus=None):
    """This script with `args` in a child process (on `cpus` CPUs, where the platform lets a process choose them);
    what it prints last."""
    done = subprocess.run([sys.executable, str(HERE), *args], capture_output=True, text=True, check=True,
                          preexec_fn=(lambda: timing.pin(cpus)) if cpus else None)
    return json.loads(done.stdout.strip().splitlines()[-1])


def pinned_child(*args):
    return run_child(*args, cpus=2)


def median_of(runs, *args):
    results = sorted((pinned_child(*args) for _ in range(runs)), key=lambda r: r["seconds"])
    middle = results[len(results) // 2]
    return {"seconds": middle["seconds"], "peak_mb": max(r["peak_mb"] for r in results), "size": middle["size"]}


def compressed_results(folder, sizes_mb, runs=3):
    """The compressed-results row: the streamed inflate against the in-memory path, side by side."""
    print(f"Compressed results, get_value_as_file(decompress=True) against json.load + b64decode + gzip.decompress "
          f"(median of {runs}):")
    print(f"  {'value':>8} {'in memory s':>12} {'peak MB':>8} {'streamed s':>11} {'peak MB':>8} {'speed-up':>9}  goal")
    for mb in sizes_mb:
        path = folder / f"gzip-{mb}.json"
        write_result(path, mb << 20, compress=True)
        memory = median_of(runs, "--case", "memory-gzip", str(path))
        stream = median_of(runs, "--case", "file-gzip", str(path))
        assert memory["size"] == stream["size"] == mb << 20
        ratio = memory["seconds"] / stream["seconds"]
        met = "met" if ratio >= 4 and stream["peak_mb"] <= 32 else "NOT met"
        print(f"  {str(mb) + ' MiB':>8} {memory['seconds']:12.3f} {memory['peak_mb']:8.0f} {stream['seconds']:11.3f} "
              f"{stream['peak_mb']:8.1f} {ratio:8.1f}x  {met} (>= 4x, <= 32 MB)")
        path.unlink()


def key_search(folder, mb, runs=3):
    """The key-search rows: the last member of a Shift_JIS document, found on its decoded text."""
    paths = {encoding: folder / f"keyed-{encoding}.json" for encoding in ("shift_jis", "utf-8")}
    for encoding, path in paths.items():
        write_keyed_document(path, mb << 20, encoding)
    sizes = {encoding: path.stat().st_size / 2**20 for encoding, path in paths.items()}
    print(f"Key search, the last member of a document of {sizes['shift_jis']:.0f} MB in Shift_JIS "
          f"({sizes['utf-8']:.0f} MB in UTF-8), median of {runs}:")
    print(f"  {'read':52} {'seconds':>8} {'MB/s':>6} {'peak MB':>8}")
    for label, name, encoding in (("json.loads(data.decode('shift_jis'))[key]", "memory-shift_jis", "shift_jis"),
                                  ("stream_dict_value, Shift_JIS (walk on the text)", "search-shift_jis", "shift_jis"),
                                  ("stream_dict_value, UTF-8 (walk on the bytes)", "search-utf-8", "utf-8")):
        got = median_of(runs, "--case", name, str(paths[encoding]))
        assert got["size"] == len(KEYED_VALUE)
        print(f"  {label:52} {got['seconds']:8.3f} {sizes[encoding] / got['seconds']:6.0f} {got['peak_mb']:8.1f}")
    for path in paths.values():
        path.unlink()


# --------------------------------------------------------------------------- #
# Data                                                                        #
# --------------------------------------------------------------------------- #


KEYED_VALUE = "QUJDRA=="
RECORD = '{{"id": {n}, "text": "節点 {n}: 表ソ能 {load:.2f} kN ゼ{{ボ}}マ[ゾ]", "path": "C:\\\\解析\\\\{n}"}}'


def write_keyed_document(path, total, encoding):
    """A result of records of Japanese text (characters whose second byte in Shift_JIS is a backslash, a bracket or
    a brace among them), as many as make about `total` bytes in Shift_JIS, written in `encoding`; a nested member
    named KEY, and KEY last."""
    with open(path, "wb") as out:
        out.write('{"status": "done", "nested": {"value": "no"}, "records": ['.encode(encoding))
        written, i = 0, 0
        while written < total:
            text = ", ".join(RECORD.format(n=n, load=n * 0.25) for n in range(i, i + 2000))
            out.write((b", " if i else b"") + text.encode(encoding))
            written += len(text.encode("shift_jis"))
            i += 2000
        out.write(f'], "{KEY}": "{KEYED_VALUE}"}}'.encode(encoding))


def payload_blocks(total, block=3 * (1 << 20)):
    """`total` bytes in blocks: a quarter random, the rest text that compresses like a model file."""
    text = "".join(f"node {i}: {i * 0.5:.1f} {i * 0.25:.2f}\n" for i in range(200_000)).encode()
    made = 0
    while made < total:
        n = min(block, total - made)
        chunk = os.urandom(n // 4) + (text * (n // len(text) + 1))[: n - n // 4]
        made += n
        yield chunk


def write_result(path, total, compress):
    """A result document whose member KEY decodes to `total` bytes, beside small members."""
    with open(path, "wb") as out:
        out.write(b'{"status": "done", "nodes": 12, "log": "small", "' + KEY.encode() + b'": "')
        pending = b""
        squeeze = zlib.compressobj(6, zlib.DEFLATED, 31) if compress else None
        for chunk in payload_blocks(total):
            data = squeeze.compress(chunk) if squeeze else chunk
            pending += data
            cut = len(pending) // 3 * 3
            out.write(base64.b64encode(pending[:cut]))
            pending = pending[cut:]
        if squeeze:
            pending += squeeze.flush()
        out.write(base64.b64encode(pending))
        out.write(b'", "tail": [1, 2, 3]}')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=256)
    parser.add_argument("--upload-mb", type=int, default=300)
    parser.add_argument("--gzip-mb", default="64,256")
    parser.add_argument("--only-gzip", action="store_true")
    parser.add_argument("--key-search-mb", type=int, default=50)
    parser.add_argument("--only-key-search", action="store_true")
    options = parser.parse_args()
    size = options.size_mb << 20

    with tempfile.TemporaryDirectory(prefix="bench-taskbridge-") as folder:
        folder = pathlib.Path(folder)
        if not options.only_gzip:
            key_search(folder, options.key_search_mb)
        if options.only_key_search:
            return
        compressed_results(folder, [int(mb) for mb in options.gzip_mb.split(",")])
        if options.only_gzip:
            return
        plain, packed = folder / "plain.json", folder / "gzip.json"
        write_result(plain, size, compress=False)
        write_result(packed, size, compress=True)
        print(f"Result files: plain {plain.stat().st_size / 2**20:.0f} MB, gzip {packed.stat().st_size / 2**20:.0f} MB, "
              f"value {options.size_mb} MB decoded")
        print(f"{'read':42} {'seconds':>8} {'peak MB':>8} {'speed-up':>9}")
        for label, streamed_case, memory_case, path in (
            ("get_value_as_file, plain base64", "file-plain", "memory-plain", plain),
            ("get_value_as_file(decompress=True), gzip", "file-gzip", "memory-gzip", packed),
            ("stream_dict_value, plain base64", "stream-text", "memory-plain", plain),
            ("stream_dict_value vs json.load only", "stream-text", "memory-text", plain),
        ):
            memory = run_child("--case", memory_case, str(path))
            stream = run_child("--case", streamed_case, str(path))
            print(f"{'  in memory (' + memory_case + ')':42} {memory['seconds']:8.3f} {memory['peak_mb']:8.0f}")
            print(f"{'  ' + label:42} {stream['seconds']:8.3f} {stream['peak_mb']:8.0f} "
                  f"{memory['seconds'] / stream['seconds']:8.1f}x")

        source = folder / "upload.bin"
        with open(source, "wb") as out:
            for chunk in payload_blocks(options.upload_mb << 20):
                out.write(chunk)
        service = subprocess.Popen([sys.executable, str(HERE.parents[1] / "tests" / "support" / "services.py"),
                                    "--no-bodies"], stdout=subprocess.PIPE, text=True)
        try:
            endpoint = service.stdout.readline().strip()
            upload = run_child("--upload", endpoint, str(source))
        finally:
            service.terminate()
            service.wait()
        encode = run_child("--encode", str(source))
        mb = options.upload_mb
        print(f"Upload of a {mb} MB file member ({upload['size'] / 2**20:.0f} MB of job content):")
        print(f"  streamed write and upload: {upload['seconds']:.3f} s ({mb / upload['seconds']:.0f} MB/s; "
              f"writing {upload['written']:.3f} s), peak {upload['peak_mb']:.0f} MB")
        print(f"  base64.b64encode in memory: {encode['seconds']:.3f} s ({mb / encode['seconds']:.0f} MB/s), "
              f"peak {encode['peak_mb']:.0f} MB")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--case":
        case(sys.argv[2], sys.argv[3])
    elif len(sys.argv) > 1 and sys.argv[1] == "--upload":
        upload_case(sys.argv[2], sys.argv[3])
    elif len(sys.argv) > 1 and sys.argv[1] == "--encode":
        encode_case(sys.argv[2])
    else:
        main()
