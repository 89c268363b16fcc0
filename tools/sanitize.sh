#!/usr/bin/env bash
# Builds the modules with AddressSanitizer and UndefinedBehaviorSanitizer in a
# virtual environment of their own and runs every test against them: first
# under the environment's interpreter, then under Debian's debug interpreter
# (python3.11-dbg, installed with apt-get when missing and run as root), which
# loads the same build and whose assertions stop any C-API call made while an
# exception is pending. Arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${ZELVAN_SANITIZE_VENV:-.venv-sanitize}
python=$(command -v python3.11 || command -v python3)
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
"$venv/bin/python" -m pip install -q '.[test]' \
    -Ccmake.define.ZELVAN_SANITIZE=ON -Ccmake.build-type=Debug -Cbuild-dir=build/sanitize
# The interpreter itself is not instrumented: the runtimes are preloaded, and
# leak reports (the interpreter keeps much alive at exit by design) are off.
preload="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so):$(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
LD_PRELOAD="$preload" "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@"

if ! command -v python3.11-dbg >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        apt-get update -q >/dev/null && apt-get install -y -q python3.11-dbg >/dev/null
    else
        echo "tools/sanitize.sh: python3.11-dbg is not installed (apt-get install python3.11-dbg): skipped"
        exit 0
    fi
fi
site=$("$venv/bin/python" -c "import sysconfig; print(sysconfig.get_paths()['purelib'])")
PYTHONPATH="$site" LD_PRELOAD="$preload" python3.11-dbg -m pytest -q -p no:cacheprovider "$@"
