#!/usr/bin/env bash
# Sets up a virtual environment per interpreter with the package and its test
# extra, then runs every test on each stage: the newest CPython 3.11 in .venv,
# Debian's own /usr/bin/python3.11 (an older patch release, 3.11.2 on Debian 12)
# in .venv-3.11-system, 3.12 and 3.13 in .venv-3.12 and .venv-3.13. A stage
# whose interpreter is not found is named and skipped; under CI=true it fails
# the run. The system python3.11 stage installs the wheel the newest 3.11's
# stage built in the same run (one ABI for every 3.11 patch release, as a
# wheel from an index would be), else builds its own. The tests run in as many
# pytest-xdist workers as there are cores. Arguments go to pytest.
#
#   ZELVAN_PYTHONS="3.11 3.13"    only these stages ("3.11-system": the system
#                                 python3.11)
#   ZELVAN_VENV=<dir>             only python3, in that environment
#   ZELVAN_WERROR=ON              compiler warnings fail the build (the default
#                                 when CI=true)
#   ZELVAN_TEST_WORKERS=0         the tests in one process (default: auto)
set -euo pipefail
cd "$(dirname "$0")/.."

# CI holds the release build to a clean compile; a user's install does not.
if [ -z "${ZELVAN_WERROR:-}" ]; then
    if [ "${CI:-}" = true ]; then ZELVAN_WERROR=ON; else ZELVAN_WERROR=OFF; fi
fi
export ZELVAN_WERROR

# The interpreter of a version: the newest one under pyenv, else python<version>
# on PATH.
find_python() {
    local version=$1 candidate candidates=()
    mapfile -t candidates < <(printf '%s\n' "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$version".*/bin/"python$version" | sort -rV)
    for candidate in "${candidates[@]}" "python$version"; do
        if command -v "$candidate" >/dev/null 2>&1 && is_version "$candidate" "$version"; then
            command -v "$candidate"
            return 0
        fi
    done
    return 1
}

is_version() {
    "$1" -c "import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$2'.split('.'))))" >/dev/null 2>&1
}

# True when the interpreter can build the package in a virtual environment:
# venv with pip, and the C headers (Debian ships them apart).
can_build() {
    "$1" -c "import ensurepip, os, sysconfig, venv
raise SystemExit(not os.path.exists(os.path.join(sysconfig.get_paths()['include'], 'Python.h')))" >/dev/null 2>&1
}

# The distribution's own interpreter of a version, where it can build the
# package. Under CI, run as root, what is missing is installed with apt-get.
system_python() {
    local version=$1 python=/usr/bin/python$1
    if ! { is_version "$python" "$version" && can_build "$python"; } &&
        [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        { apt-get update -q >/dev/null && apt-get install -y -q "python$version" "python$version-venv" \
            "python$version-dev" >/dev/null; } || echo "tools/test.sh: apt-get could not install python$version" >&2
    fi
    is_version "$python" "$version" && can_build "$python" && echo "$python"
}

# Builds the stage's wheel (with the test probe) into build/wheels/<stage>,
# unless the variable wheel already names one, and installs it with the test
# extra. Chained: a failed build or install must not leave pytest running an
# older build. Further pip options go in the array pip_options.
run_suite() {
    local python=$1 venv=$2 stage=$3
    shift 3
    { [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"; } &&
        "$venv/bin/python" -m pip install -q --upgrade pip &&
        { [ -n "$wheel" ] || build_wheel "$venv" "build/wheels/$stage"; } &&
        { "$venv/bin/python" -m pip uninstall -q -y zelvan >/dev/null 2>&1 || true; } &&
        "$venv/bin/python" -m pip install -q "$wheel[test]" &&
        "$venv/bin/python" -m pytest -q -n "${ZELVAN_TEST_WORKERS:-auto}" "$@"
}

# Sets wheel to the one file pip builds into the (emptied) folder $2.
build_wheel() {
    local venv=$1 folder=$2 built
    rm -rf "$folder" &&
        "$venv/bin/python" -m pip wheel -q --no-deps -w "$folder" . -Ccmake.define.ZELVAN_KIT_PROBE=ON \
            "${pip_options[@]}" &&
        built=$(printf '%s\n' "$folder"/zelvan-*.whl) && [ -f "$built" ] && wheel=$built
}

pip_options=() wheel=
if [ -n "${ZELVAN_VENV:-}" ]; then
    run_suite python3 "$ZELVAN_VENV" venv "$@"
    exit
fi

failed=() skipped=() ran=0 built_311=
for stage in ${ZELVAN_PYTHONS:-3.11 3.11-system 3.12 3.13}; do
    pip_options=() wheel=
    case $stage in
        *-system)
            python=$(system_python "${stage%-system}") || python=
            # The newest 3.11's wheel of this run, where there is one; else a build in a
            # directory of its own (the wheel tag is the one of the newer 3.11).
            if [ "$stage" = 3.11-system ] && [ -n "$built_311" ]; then
                wheel=$built_311
            fi
            pip_options=("-Cbuild-dir=build/system-{wheel_tag}")
            ;;
        *) python=$(find_python "$stage") || python= ;;
    esac
    if [ -z "$python" ]; then
        if [ "${CI:-}" = true ]; then
            echo "tools/test.sh: no Python $stage found (or it cannot build the package): failed"
            failed+=("$stage")
        else
            echo "tools/test.sh: no Python $stage found (or it cannot build the package): skipped"
            skipped+=("$stage")
        fi
        continue
    fi
    venv=.venv-$stage
    [ "$stage" = 3.11 ] && venv=.venv
    echo "tools/test.sh: Python $stage ($python, $("$python" -c 'import platform; print(platform.python_version())')) in $venv"
    ran=$((ran + 1))
    run_suite "$python" "$venv" "$stage" "$@" || failed+=("$stage")
    # Its wheel, once built, serves the system 3.11 even where the tests failed.
    [ "$stage" != 3.11 ] || built_311=$wheel
done

if [ "$ran" -eq 0 ] && [ ${#failed[@]} -eq 0 ]; then
    echo "tools/test.sh: none of the interpreters was found"
    exit 1
fi
[ ${#skipped[@]} -eq 0 ] || echo "tools/test.sh: skipped (not installed): ${skipped[*]}"
if [ ${#failed[@]} -ne 0 ]; then
    echo "tools/test.sh: failed on Python ${failed[*]}"
    exit 1
fi
