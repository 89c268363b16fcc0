#!/usr/bin/env bash
# Sets up a virtual environment per interpreter with the package and its test
# extra, then runs every test on each stage: the newest CPython 3.11 in .venv,
# Debian's own /usr/bin/python3.11 (an older patch release, 3.11.2 on Debian 12)
# in .venv-3.11-system, 3.12 and 3.13 in .venv-3.12 and .venv-3.13. A stage
# whose interpreter is not found is named and skipped; under CI=true it fails
# the run. Arguments go to pytest.
#
#   ZELVAN_PYTHONS="3.11 3.13"    only these stages ("3.11-system": the system
#                                 python3.11)
#   ZELVAN_VENV=<dir>             only python3, in that environment
#   ZELVAN_WERROR=ON              compiler warnings fail the build (the default
#                                 when CI=true)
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

# Chained: a failed install must not leave pytest running an older build.
# Further pip options go in the array pip_options.
run_suite() {
    local python=$1 venv=$2
    shift 2
    { [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"; } &&
        "$venv/bin/python" -m pip install -q --upgrade pip &&
        "$venv/bin/python" -m pip install -q '.[test]' -Ccmake.define.ZELVAN_KIT_PROBE=ON "${pip_options[@]}" &&
        "$venv/bin/python" -m pytest -q "$@"
}

pip_options=()
if [ -n "${ZELVAN_VENV:-}" ]; then
    run_suite python3 "$ZELVAN_VENV" "$@"
    exit
fi

failed=() skipped=() ran=0
for stage in ${ZELVAN_PYTHONS:-3.11 3.11-system 3.12 3.13}; do
    pip_options=()
    case $stage in
        *-system)
            python=$(system_python "${stage%-system}") || python=
            # Its own build directory: the wheel tag is the one of the newer 3.11.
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
    run_suite "$python" "$venv" "$@" || failed+=("$stage")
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
