"""The reading of D-Foundations output files in plain Python, with the module's own table patterns
(bench_output_parser.py)."""

import re
import shlex

import pandas as pd

import zelvan.external.pilebase as pb

def _to_numeric(x):
    try:
        return pd.to_numeric(x)
    except Exception:
        return x


VERSION = re.compile(r"\[VERSION EXTERNALS\](?:\r\n|\n|\r)DGSFoundationCalc.dll=(?P<version>.*)(?:\r\n|\n|\r)"
                     r"\[END OF VERSION EXTERNALS\]")
MODEL = re.compile(r"\[MODEL\](?:\r\n|\n|\r)(?P<model_type>\d) : Model = (?P<model_type_name>.*)(?:\r\n|\n|\r)"
                   r"\[END OF MODEL\]")
CALCULATION = re.compile(r"\[CALCULATIONTYPE\](?:\r\n|\n|\r)\s+(?P<main_calculation_type>\d) : Main calculationtype"
                         r"( = )?(?:\r\n|\n|\r)\s+(?P<sub_calculation_type>\d) : Sub calculationtype( = )?"
                         r"(?:\r\n|\n|\r)\[END OF CALCULATIONTYPE\]")
OUTPUT = re.compile(r"\[END OF INPUT DATA\](?:\r\n|\n|\r)\[DUMPFILE( OUTPUT)?\](?:\r\n|\n|\r)(?P<data>.*?)"
                    r"(?:\r\n|\n|\r)\[END OF DUMPFILE( OUTPUT)?\]", re.DOTALL)
V19_PARAMETERS = re.compile(r"\[CALCULATION PARAMETERS BEARING PILES EC 7\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)"
                            r"\[END OF CALCULATION PARAMETERS BEARING PILES EC 7\]", re.DOTALL)
TENSION_PARAMETERS = re.compile(r"\[CALCULATION PARAMETERS TENSION PILES\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)"
                                r"\[END OF CALCULATION PARAMETERS TENSION PILES\]", re.DOTALL)
# The table patterns are the module's own: the same parsing.
TABLE = pb._ParserV19._DATAFRAME_PATTERN
DATA = pb._PreliminaryTensionParserV17._DATA_PATTERN
RESULTS = pb._PreliminaryTensionParserV17._RESULTS_PATTERN

class PyParser:
    def __init__(self, fod_file):
        # The selection reads the stream, and the constructor reads it again, as the module does.
        fod_string = fod_file.getvalue()
        self.version = VERSION.search(fod_string)["version"].split(".")[0]
        self.model_type = MODEL.search(fod_string)["model_type"]
        self.main_type = CALCULATION.search(fod_string)["main_calculation_type"]
        self.raw = OUTPUT.search(fod_file.getvalue())["data"]

    def calculation_parameters(self):
        if self.version == "19" and self.main_type == "1":
            block = V19_PARAMETERS.search(self.raw)
            if not block:
                raise pb.ParsingError("no parameters")
            pairs = [line.split(" = ") for line in block["data"].splitlines()]
            (k1, v1), (k2, v2), (k3, v3), (k4, v4), (k5, v5) = pairs
            return {k1: float(v1), k2: float(v2), k3: float(v3), k4: float(v4), k5: v5 == "1"}
        parameters = {}
        block = TENSION_PARAMETERS.search(self.raw)
        if not block:
            raise pb.ParsingError("no parameters")
        for line in block["data"].splitlines():
            value, key = line.split(" : ")
            parameters[key] = float(value)
        return parameters

    def results(self, as_pandas=True):
        if self.version == "19":
            return py_parse_tables(self.raw, as_pandas)
        return py_tension_results(self.raw, as_pandas)


def py_parse_tables(string, as_pandas=True):
    tables = {}
    for table in TABLE.finditer(string):
        data = [shlex.split(line, posix=False) for line in table["data"].splitlines()]
        frame = pd.DataFrame(data, columns=table["columns"].splitlines()).apply(_to_numeric)
        tables[table["name"]] = frame if as_pandas else frame.to_dict()
    return tables


def py_tension_results(raw, as_pandas=True):
    results = {"pile_groups": [], "data": {}}
    data_string = TENSION_PARAMETERS.sub("", raw).replace("\r\n", "\n").replace("\r", "\n")
    for result in RESULTS.finditer(data_string):
        table_results = {}
        for table in DATA.finditer(result["data"]):
            piles = [int(line) for line in table["piles"].splitlines()]
            n = int(table["pile_group"])
            groups = results["pile_groups"]
            groups.extend([None] * (n - len(groups)))
            groups[n - 1] = piles
            data = [line.split() for line in table["frame"].splitlines()]
            frame = pd.DataFrame(data, columns=table["columns"].split()).apply(_to_numeric)
            cpt_results = table_results.setdefault(table["cpt_name"], {}) if table["cpt_name"] else table_results
            cpt_results.setdefault(table["pile_type"], []).append(frame if as_pandas else frame.to_dict())
        if table_results:
            results["data"][result["name"]] = table_results
    return results
