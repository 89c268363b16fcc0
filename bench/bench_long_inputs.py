"""Growth of the streamed key search, of compressed values and of data-tree path keys with the size of their input.

Run by hand in an environment where the package is installed:

    python bench/bench_long_inputs.py [--quick]

For each workload, sizes n, 4n and 16n: the best time of the module's call, the time of what the same data costs
the standard library (`json.load` of the document, `";".join(map(str, path))`), and the growth exponent
log(t16n / tn) / log 16 (1 is linear, 2 quadratic).
"""

import base64
import gzip
import json
import math
import os
import sys
import tempfile
import time

import timing
import zelvan.external.grasshopper as gh
import zelvan.external.taskbridge as tb
from zelvan.core import File


ROUNDS = 1 if "--quick" in sys.argv else 3


def best(f, rounds=None):
    rounds = rounds or ROUNDS
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def documents():
    """Name, and a function of a count giving (document text, key)."""
    yield "Windows paths before the key", lambda n: (
        '{"log": "' + "C:\\\\Users\\\\x\\\\" * n + '", "value": "QUJD"}', "value")
    yield "escaped quotes before the key", lambda n: ('{"log": "' + '\\"' * n + '", "value": "QUJD"}', "value")
    yield "escapes in a nested member", lambda n: (
        '{"a": {"b": ["' + "\\\\" * n + '"]}, "value": "QUJD"}', "value")
    yield "escapes, key missing", lambda n: ('{"log": "' + "\\n" * n + '"}', "value")
    yield "brackets before the key", lambda n: ('{"a": ' + "[" * 50 + '"x"' + "]" * 50 + ", " + '"b": [{}],' * n
                                                 + ' "value": "QUJD"}', "value")


def stream_case(text, key):
    path = os.path.join(tempfile.mkdtemp(), "doc.json")
    with open(path, "w") as f:
        f.write(text)
    result = tb._StreamedDict(File.from_path(path))

    def native():
        try:
            list(result.stream_dict_value(key))
        except ValueError:
            pass

    def load():
        with open(path, "rb") as f:
            json.load(f)

    return native, load, len(text)


def gzip_members_case(n):
    """A value of `n` small gzip members, inflated into a file."""
    member = gzip.compress(b"ab", mtime=0)
    text = json.dumps({"v": base64.b64encode(member * n).decode()})
    _, load, size = stream_case(text, "v")
    result = tb._StreamedDict(File.from_data(text.encode()))
    return (lambda: result.get_value_as_file("v", decompress=True)), load, size


def wide_case(n):
    """A key of 32,700 characters after `n` characters of a UTF-16 document."""
    key = "k" * 32_700
    data = json.dumps({"p": "x" * n, key: "v"}).encode("utf-16-le")
    result = tb._StreamedDict(File.from_data(data), encoding="utf-16-le")
    return (lambda: list(result.stream_dict_value(key))), (lambda: json.loads(data.decode("utf-16-le"))), len(data)


def str_path_case(n):
    path = "x" * n
    tree = gh._DataTree("p")
    return (lambda: tree.append(path, [1])), (lambda: ";".join(map(str, path))), n


def path_case(n):
    path = list(range(n))
    tree = gh._DataTree("p")
    return (lambda: tree.append(path, [1])), (lambda: ";".join(map(str, path))), n


def report(name, sizes, make):
    rows = []
    for n in sizes:
        native, reference, size = make(n)
        rows.append((size, best(native), best(reference)))
    exponent = math.log(rows[-1][1] / rows[0][1]) / math.log(rows[-1][0] / rows[0][0])
    print(f"{name}")
    for size, t, r in rows:
        print(f"    {size:>12,} : {t * 1e3:9.2f} ms   (reference {r * 1e3:8.2f} ms)")
    print(f"    growth exponent {exponent:.2f}")


def main():
    timing.pin()
    quick = "--quick" in sys.argv
    base = 50_000 if quick else 200_000
    for name, make in documents():
        report(name, [base, 4 * base, 16 * base], lambda n, make=make: stream_case(*make(n)))
    base = 10_000 if quick else 40_000
    report("gzip members of 22 bytes", [base, 4 * base, 16 * base], gzip_members_case)
    base = 100_000 if quick else 250_000
    report("UTF-16 key of 32,700 characters", [base, 4 * base, 16 * base], wide_case)
    base = 10_000 if quick else 160_000
    report("data-tree path of ints", [base, 4 * base, 16 * base], path_case)
    report("data-tree path of a str's characters", [base, 4 * base, 16 * base], str_path_case)


if __name__ == "__main__":
    main()
