#!/usr/bin/env bash
# Builds the modules with AddressSanitizer and UndefinedBehaviorSanitizer in a
# virtual environment of their own and runs the steps named in
# ZELVAN_SANITIZE_STEPS (default "suite dbg"), in this order:
#
#   suite    every test against the build, under the environment's interpreter
#   hostile  the hostile-input run (tests/hostile) against the build, bounded
#            by ZELVAN_HOSTILE_ARGS (default: every family, seed 0, at most
#            2000 cases or 12 seconds a family; the family big_inputs also
#            holds each call to ZELVAN_HOSTILE_BOUND seconds, default 5, which
#            it scales by 6 under the sanitizer runtime and by 3 under the
#            debug interpreter)
#   dbg      every test under Debian's debug interpreter (python3.11-dbg), the
#            reference-leak check (tests/leaks) among them, against a second
#            sanitizer build made for that interpreter with Py_DEBUG
#            (ZELVAN_PY_DEBUG=ON, in .venv-sanitize-dbg, build dir
#            build/sanitize-dbg): its assertions stop any C-API call made
#            while an exception is pending, and the modules' own reference
#            counts go into sys.gettotalrefcount()
#   dbg-hostile  the hostile-input run under python3.11-dbg against that
#            build, bounded by ZELVAN_HOSTILE_ARGS as above (by default
#            without the collector callbacks, which the hostile step runs)
#
# python3.11-dbg (and python3.11-venv) are installed with apt-get when missing
# and the script runs as root. Where they cannot be had, the debug steps are
# skipped with a message, or fail the run under CI=true.
#
# The tests run in as many pytest-xdist workers as there are cores
# (ZELVAN_TEST_WORKERS=0: in one process). Arguments go to pytest. CI runs
# all four steps (.ci/run); a developer runs the default before large merges,
# or e.g.
#   ZELVAN_SANITIZE_STEPS=hostile ZELVAN_HOSTILE_ARGS="--family grasshopper_trees --seeds 0-3" bash tools/sanitize.sh
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${ZELVAN_SANITIZE_VENV:-.venv-sanitize}
steps=" ${ZELVAN_SANITIZE_STEPS:-suite dbg} "
python=$(command -v python3.11 || command -v python3)
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
"$venv/bin/python" -m pip install -q '.[test]' \
    -Ccmake.define.ZELVAN_SANITIZE=ON -Ccmake.define.ZELVAN_KIT_PROBE=ON -Ccmake.build-type=Debug -Cbuild-dir=build/sanitize
# The interpreter itself is not instrumented: the runtimes are preloaded, and
# leak reports (the interpreter keeps much alive at exit by design) are off.
preload="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so):$(g++ -print-file-name=libstdc++.so)"
# Python's own allocator hides freed objects from AddressSanitizer: under the
# release interpreter objects are allocated with malloc, so that a use after
# free of one is reported. The debug interpreter keeps its own allocator, whose
# debug hooks overwrite freed memory.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
if [[ $steps == *" suite "* ]]; then
    echo "tools/sanitize.sh: the suite against the sanitizer build"
    PYTHONMALLOC=malloc LD_PRELOAD="$preload" "$venv/bin/python" -m pytest -q -p no:cacheprovider -n "${ZELVAN_TEST_WORKERS:-auto}" "$@" || failed+=(suite)
fi
if [[ $steps == *" hostile "* ]]; then
    echo "tools/sanitize.sh: the hostile-input run against the sanitizer build"
    # shellcheck disable=SC2086 # the arguments are words on purpose
    PYTHONMALLOC=malloc LD_PRELOAD="$preload" "$venv/bin/python" tests/hostile \
        ${ZELVAN_HOSTILE_ARGS:---seeds 0 --cases 2000 --seconds 12} || failed+=(hostile)
fi
if [[ $steps == *" dbg "* || $steps == *" dbg-hostile "* ]]; then
    has_dbg() { command -v python3.11-dbg >/dev/null 2>&1 && python3.11-dbg -c "import ensurepip" >/dev/null 2>&1; }
    if ! has_dbg && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        { apt-get update -q >/dev/null && apt-get install -y -q python3.11-dbg python3.11-venv >/dev/null; } ||
            echo "tools/sanitize.sh: apt-get could not install python3.11-dbg"
    fi
    if has_dbg; then
        dbg_venv=${ZELVAN_SANITIZE_DBG_VENV:-.venv-sanitize-dbg}
        # The debug interpreter shows every warning by default; pip's own are of no use here.
        echo "tools/sanitize.sh: building for python3.11-dbg with Py_DEBUG (in $dbg_venv)"
        if { [ -x "$dbg_venv/bin/python" ] || python3.11-dbg -m venv "$dbg_venv"; } &&
            PYTHONWARNINGS=ignore "$dbg_venv/bin/python" -m pip install -q --upgrade pip &&
            PYTHONWARNINGS=ignore "$dbg_venv/bin/python" -m pip install -q '.[test]' \
                -Ccmake.define.ZELVAN_SANITIZE=ON -Ccmake.define.ZELVAN_KIT_PROBE=ON -Ccmake.define.ZELVAN_PY_DEBUG=ON \
                -Ccmake.build-type=Debug -Cbuild-dir=build/sanitize-dbg; then
            if [[ $steps == *" dbg "* ]]; then
                echo "tools/sanitize.sh: the suite and the reference-leak check under python3.11-dbg"
                # The leak check must not skip here: it is what this build is for.
                ZELVAN_LEAK_CHECK=required LD_PRELOAD="$preload" "$dbg_venv/bin/python" -m pytest -q -p no:cacheprovider -n "${ZELVAN_TEST_WORKERS:-auto}" "$@" ||
                    failed+=(dbg)
            fi
            if [[ $steps == *" dbg-hostile "* ]]; then
                echo "tools/sanitize.sh: the hostile-input run under python3.11-dbg"
                # Collections at every allocation are left to the sanitizer step: under
                # the debug interpreter a single such case can take minutes.
                # shellcheck disable=SC2086
                LD_PRELOAD="$preload" "$dbg_venv/bin/python" tests/hostile \
                    ${ZELVAN_HOSTILE_ARGS:---seeds 0 --cases 2000 --seconds 12 --without collector} ||
                    failed+=(dbg-hostile)
            fi
        else
            echo "tools/sanitize.sh: the build for python3.11-dbg failed"
            failed+=(dbg-build)
        fi
    elif [ "${CI:-}" = true ]; then
        echo "tools/sanitize.sh: python3.11-dbg (with python3.11-venv) could not be installed: the debug steps fail under CI"
        failed+=(dbg)
    else
        echo "tools/sanitize.sh: python3.11-dbg is not installed (apt-get install python3.11-dbg python3.11-venv): skipped"
    fi
fi
if [ ${#failed[@]} -ne 0 ]; then
    echo "tools/sanitize.sh: failed: ${failed[*]}"
    exit 1
fi
