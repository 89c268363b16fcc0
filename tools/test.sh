#!/usr/bin/env bash
# Sets up a virtual environment with the package and its test extra, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${ZELVAN_VENV:-.venv}
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
"$venv/bin/python" -m pip install -q '.[test]'
"$venv/bin/python" -m pytest -q "$@"
