#!/usr/bin/env bash
# Builds the modules with AddressSanitizer and UndefinedBehaviorSanitizer in a
# virtual environment of their own and runs every test against them.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${ZELVAN_SANITIZE_VENV:-.venv-sanitize}
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
"$venv/bin/python" -m pip install -q '.[test]' \
    -Ccmake.define.ZELVAN_SANITIZE=ON -Ccmake.build-type=Debug -Cbuild-dir=build/sanitize
# The interpreter itself is not instrumented: the runtimes are preloaded, and
# leak reports (the interpreter keeps much alive at exit by design) are off.
preload="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so):$(g++ -print-file-name=libstdc++.so)"
LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
