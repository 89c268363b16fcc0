#!/usr/bin/env bash
# Sets up a virtual environment with the package and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${ZELVAN_VENV:-.venv}
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
"$venv/bin/python" -m pip install -q .
"$venv/bin/python" examples/demo.py
"$venv/bin/python" examples/analysis_demo.py
"$venv/bin/python" examples/grasshopper_pilebase_demo.py
"$venv/bin/python" examples/pile_models_demo.py
"$venv/bin/python" examples/output_file_demo.py
