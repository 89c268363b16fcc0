"""The README's "Use" section: every Python block in it runs as written, in an empty folder of its own against the
installed package, and prints what its `# -> ` comments say. A block that reads a D-Foundations output file of the
user's own is given the real ones the parser reads."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
REAL_FILES = ROOT / "tests" / "pilebase" / "data" / "dfoundations"
# The user's output file of the block, and the real files put in its place: a bearing-piles verification and a
# tension-piles preliminary design of version 19.
USER_FILE = "calculation.fod"
REAL_OUTPUT_FILES = ["v19_bm1-1a.fod", "v19_bm3-4.fod"]


def use_blocks():
    """The ```python blocks between the heading "## Use" and the next heading of its level."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = re.search(r"^## Use\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    return re.findall(r"^```python\n(.*?)^```$", section.group(1), re.S | re.M) if section else []


def cases():
    for number, block in enumerate(use_blocks(), 1):
        if USER_FILE in block:
            for name in REAL_OUTPUT_FILES:
                yield pytest.param(block, name, id=f"block{number}-{name}")
        else:
            yield pytest.param(block, None, id=f"block{number}")


def test_the_section_shows_each_job():
    blocks = use_blocks()
    assert blocks, 'README.md has no ```python blocks under "## Use"'
    for needed in ("zelvan.parametrization", "BearingPilesModel", "OutputFileParser", "get_value_as_file"):
        assert any(needed in block for block in blocks), needed


@pytest.mark.parametrize("block, output_file", list(cases()))
def test_block_runs_as_written(tmp_path, block, output_file):
    if output_file:
        shutil.copyfile(REAL_FILES / output_file, tmp_path / USER_FILE)
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    # Every warning is shown, as a debug interpreter shows them (a file left open, say). The timeout only guards
    # against a hang; it is no speed check.
    done = subprocess.run([sys.executable, "-W", "default", "-c", block], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    # Each `# -> text` is a line the block prints, in this order (lines without a comment may come between).
    expected = re.findall(r"^# -> (.*)$", block, re.M)
    printed = iter(done.stdout.splitlines())
    for line in expected:
        assert line in printed, f"{line!r} not printed (in order) in:\n{done.stdout}"
