"""Crashes the hostile-input run (tests/hostile) found, each cut down to a small case.

A case that can kill the interpreter runs in a child process: the test asserts that the child ends normally and
prints what it prints last.
"""

import os
import subprocess
import sys
import textwrap


def survives(script):
    """Runs `script` in a fresh interpreter (this one, with its path and environment); returns its output."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path for path in sys.path if path))
    # The timeout only guards against a hang; it is no speed check.
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr[-3000:]}"
    return done.stdout


def test_streamed_job_content_with_a_version_that_cannot_be_formatted():
    # The time-out's __format__ clears the error the version left pending, so a null result reaches the
    # with-block with no exception set.
    out = survives("""
        import zelvan.external.taskbridge as tb

        class Version:
            def __format__(self, spec):
                raise ValueError("bad version")

        class Timeout:
            def __format__(self, spec):
                try:
                    {}["x"]
                except KeyError:
                    pass
                return "25"

        class Streamed(tb.TaskBridge):
            _multipart_job_content = True

            def __init__(self):
                super().__init__("echo", 1)
                self._version = Version()

            def _write_job_content(self, w):
                w.write('"a": 1')

        try:
            Streamed()._get_job_content(timeout=Timeout())
        except Exception as exc:
            print(type(exc).__name__, exc)
    """)
    assert out == "ValueError bad version\n"
