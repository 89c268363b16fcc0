#!/usr/bin/env bash
# Sets up a virtual environment with the package and runs the demo.
#
#   ZELVAN_VENV=<dir>   the environment to use (default .venv; created when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${ZELVAN_VENV:-.venv}
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
echo "Building the package's four native modules (C++) and installing it into $venv."
echo "The first build takes about 2 to 3 minutes on 2 cores; later runs reuse build/ and take seconds."
started=$SECONDS
"$venv/bin/python" -m pip install -q .
echo "Installed in $((SECONDS - started)) s."
echo
echo "Six short parts follow, one per module's task. The remote ones run against the local job service: a"
echo "stand-in for the platform's job service, with stand-in workers, on 127.0.0.1 (tests/support/services.py)."
"$venv/bin/python" examples/demo.py
"$venv/bin/python" examples/analysis_demo.py
"$venv/bin/python" examples/grasshopper_pilebase_demo.py
"$venv/bin/python" examples/pile_models_demo.py
"$venv/bin/python" examples/output_file_demo.py
