"""Reading a D-Foundations output file (.fod) with zelvan.external.pilebase: a real tension-piles calculation
(one of the output files of the tests), its calculation parameters and the design tension capacity of each
pile type, as an engineer would look at them."""

import io
import pathlib
import re

import pandas as pd

from demo_support import heading, say
from zelvan.external.pilebase import OutputFileParser

OUTPUT_FILE = pathlib.Path(__file__).resolve().parent.parent / "tests" / "pilebase" / "data" / "dfoundations" / "v19_bm3-4.fod"
CALCULATION_TYPES = {"0": "preliminary design", "1": "verification"}


def main():
    heading("zelvan.external.pilebase: a real D-Foundations output file read",
            "OutputFileParser reads an output file (.fod) of D-Foundations 17 or 19: it picks the reading for the "
            "file's version, model and calculation type, and gives the calculation parameters and the result "
            "tables (pandas DataFrames). The file is a real one, from the tests' data (tests/pilebase/data/"
            "dfoundations, MIT licence).")
    # The app decodes the file and hands the parser a text stream (line breaks kept as written).
    with open(OUTPUT_FILE, encoding="utf-8", newline="") as file:
        text = file.read()
    parser = OutputFileParser(io.StringIO(text))
    version = re.search(r"DGSFoundationCalc\.dll=(\S+)", text).group(1)
    model = re.search(r"\d+ : Model = (.*?) \(", text).group(1)
    calculation = CALCULATION_TYPES[re.search(r"(\d) : Main calculationtype", text).group(1)]
    say(f"{OUTPUT_FILE.name}: D-Foundations {version}, {model}, {calculation}; read by the parser for such files "
        f"({type(parser).__name__}).")

    print("\nCalculation parameters (the correlation factors ksi3 and ksi4, and the partial factor gamma_st):")
    for name, value in parser.calculation_parameters.items():
        print(f"  {name:<10} {value:>6.2f}")

    results = parser.results()
    print(f"\nResult tables: {', '.join(results)}")

    # One row per pile type: its name from the overall result info, its capacity from the overall results.
    info = results["RESULT INFO OVERALL"].set_index("ResultIndex")
    overall = results["OVERALL RESULTS"].set_index("ResultIndex")
    table = pd.DataFrame({
        "Pile type": info["PileTypeName"].str.strip("'"),
        "Depth [m]": overall["Depth"],
        "RtD min [kN]": overall["RtDMin"],
        "RtD avg [kN]": overall["RtDAverage"],
        "RtD [kN]": overall["RtD"],
        "Ksi used": overall["KsiUsed"],
    })
    print("\nDesign tension capacity per pile type:")
    print(table.to_string(index=False, float_format=lambda x: f"{x:,.1f}"))

    governing = table.loc[table["RtD [kN]"].idxmin()]
    print(f"\nLowest design capacity: {governing['RtD [kN]']:,.1f} kN ({governing['Pile type']}, "
          f"{governing['Ksi used']})")


if __name__ == "__main__":
    main()
