#!/usr/bin/env bash
# Sets up a virtual environment per interpreter with the package and its test
# extra, then runs every test on each: CPython 3.11 in .venv, 3.12 and 3.13 in
# .venv-3.12 and .venv-3.13, each where it is installed (an interpreter that is
# not found is named and skipped). Arguments go to pytest.
#
#   ZELVAN_PYTHONS="3.11 3.13"   only these versions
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

# The interpreter of a version: python<version> on PATH, else one under pyenv.
find_python() {
    local version=$1 candidate
    for candidate in "python$version" "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$version".*/bin/"python$version"; do
        if command -v "$candidate" >/dev/null 2>&1 &&
            "$candidate" -c "import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$version'.split('.'))))" \
                >/dev/null 2>&1; then
            command -v "$candidate"
            return 0
        fi
    done
    return 1
}

# Chained: a failed install must not leave pytest running an older build.
run_suite() {
    local python=$1 venv=$2
    shift 2
    { [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"; } &&
        "$venv/bin/python" -m pip install -q --upgrade pip &&
        "$venv/bin/python" -m pip install -q '.[test]' -Ccmake.define.ZELVAN_KIT_PROBE=ON &&
        "$venv/bin/python" -m pytest -q "$@"
}

if [ -n "${ZELVAN_VENV:-}" ]; then
    run_suite python3 "$ZELVAN_VENV" "$@"
    exit
fi

failed=() skipped=() ran=0
for version in ${ZELVAN_PYTHONS:-3.11 3.12 3.13}; do
    if ! python=$(find_python "$version"); then
        echo "tools/test.sh: no Python $version found: skipped"
        skipped+=("$version")
        continue
    fi
    venv=.venv-$version
    [ "$version" = 3.11 ] && venv=.venv
    echo "tools/test.sh: Python $version ($python) in $venv"
    ran=$((ran + 1))
    run_suite "$python" "$venv" "$@" || failed+=("$version")
done

if [ "$ran" -eq 0 ]; then
    echo "tools/test.sh: none of the interpreters was found"
    exit 1
fi
[ ${#skipped[@]} -eq 0 ] || echo "tools/test.sh: skipped (not installed): ${skipped[*]}"
if [ ${#failed[@]} -ne 0 ]; then
    echo "tools/test.sh: failed on Python ${failed[*]}"
    exit 1
fi
