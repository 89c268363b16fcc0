"""Every extension module of the package lives in the main interpreter only: a subinterpreter that imports one
gets a plain ImportError and takes nothing with it, whether it tries before or after the main interpreter, so the
main interpreter can always import the module and use it.

Module state is per process, so each case runs in a fresh one.
"""

import importlib.util
import os
import sys

import pytest

from support.helpers import run_script

REFUSED = "Interpreter change detected - this module can only be loaded into one interpreter per process."
PILEBASE_FILE = os.path.join(os.path.dirname(os.path.dirname(__file__)), "pilebase", "data", "dfoundations",
                             "v19_bm1-1a.fod")

# What the main interpreter does with each module to show that it works: each touches state the module keeps for
# the process (class tables, compiled patterns, interned names, the fast-path switch).
USES = {
    "zelvan.parametrization": (
        'm._FIELD_TYPE_MAPPING["color"] is m.ColorField and m.IsEqual(m.Lookup("x"), 0.3)._evaluate({"x": 0.1 + 0.2})'),
    "zelvan.external.taskbridge": 'dict(m._StreamedDict.from_dict({"a": [1, 2]}).items()) == {"a": [1, 2]}',
    "zelvan.external.grasshopper": 'm._index_of_branch("{1000;2000;3000}") == [1000, 2000, 3000]',
    "zelvan.external.pilebase": (
        'list(m.OutputFileParser(io.StringIO(open(PILEBASE_FILE, encoding="utf-8", newline="").read())).results())'
        ' == ["CPTS", "MAX SHAFT AND POINT", "NEN AVERAGE PILE FACTORS"]'),
    "zelvan._fast_paths": "(lambda was: m.fast_paths(not was) is was and m.fast_paths(was) is not was)(m.fast_paths())",
    "zelvan._kit_probe": 'm.getattr_(3, "real") == 3 and m.pybind11_internals_created() is False',
}

SCENARIO = """
import ast, importlib, io, json, sys
try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters

def create():
    # 3.13 takes the name of a configuration, 3.11 and 3.12 a keyword.
    try:
        return interpreters.create("isolated" if ISOLATED else "legacy")
    except TypeError:
        return interpreters.create(isolated=ISOLATED)

SUB = f'''
import sys
sys.path[:0] = {PATHS!r}
try:
    import {NAME}
except BaseException as exc:
    outcome = [type(exc).__name__, str(exc), isinstance(exc, ImportError)]
else:
    outcome = ["imported", "", False]
outcome.append({NAME!r} in sys.modules)
with open({OUT!r}, "w") as stream:
    stream.write(repr(outcome))
'''

def in_subinterpreter():
    interpreter = create()
    try:
        # Failures are caught in there; anything that escapes is a fault of its own.
        failure = interpreters.run_string(interpreter, SUB)
        assert failure is None, failure
    finally:
        interpreters.destroy(interpreter)
    with open(OUT) as stream:
        return ast.literal_eval(stream.read())

def used(m):
    return eval(USE, {"m": m, "io": io, "PILEBASE_FILE": PILEBASE_FILE}) is True and sys.modules[NAME] is m

steps = []
module = None
for step in ORDER:
    if step == "sub":
        steps.append(in_subinterpreter())
    elif step == "main":
        module = importlib.import_module(NAME)
        steps.append(used(module))
    else:
        # Both at once: from 3.12 an isolated interpreter runs under a lock of its own.
        import threading
        outcomes = []
        thread = threading.Thread(target=lambda: outcomes.append(in_subinterpreter()))
        thread.start()
        module = importlib.import_module(NAME)
        thread.join()
        steps.append([outcomes[0], used(module)])
# The main interpreter's module is untouched by what came after its import.
steps.append(used(importlib.import_module(NAME)) and sys.modules[NAME] is module)
print("RESULT " + json.dumps(steps))
"""


def subinterpreters_offered():
    return importlib.util.find_spec("_interpreters") or importlib.util.find_spec("_xxsubinterpreters")


@pytest.mark.skipif(not subinterpreters_offered(), reason="this interpreter offers no subinterpreters")
@pytest.mark.parametrize("isolated", [False, True], ids=["legacy", "isolated"])
@pytest.mark.parametrize("order", [("sub", "main", "sub"), ("main", "sub"), ("sub and main",)],
                         ids=["sub-first", "main-first", "together"])
@pytest.mark.parametrize("name", list(USES))
def test_only_the_main_interpreter_imports_the_module(tmp_path, name, order, isolated):
    if importlib.util.find_spec(name) is None:
        pytest.skip(f"{name} is not built here (the kit probe needs -Ccmake.define.ZELVAN_KIT_PROBE=ON)")
    constants = {
        "NAME": name, "ORDER": order, "ISOLATED": isolated, "PATHS": [path for path in sys.path if path],
        "OUT": str(tmp_path / "outcome"), "PILEBASE_FILE": PILEBASE_FILE, "USE": USES[name],
    }
    preamble = "".join(f"{key} = {value!r}\n" for key, value in constants.items())
    steps = run_script(tmp_path, preamble + SCENARIO)

    # From 3.12 the interpreter itself turns an isolated one away before the module is asked.
    if isolated and sys.version_info >= (3, 12):
        expected = f"module {name} does not support loading in subinterpreters"
    else:
        expected = REFUSED

    def assert_refused(outcome):
        assert outcome == ["ImportError", expected, True, False]   # kind, text, an ImportError, left in sys.modules

    for step, outcome in zip(order, steps):
        if step == "sub":
            assert_refused(outcome)
        elif step == "main":
            assert outcome is True
        else:
            assert_refused(outcome[0])
            assert outcome[1] is True
    assert steps[-1] is True
