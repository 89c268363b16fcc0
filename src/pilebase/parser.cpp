// parser.cpp: OutputFileParser, which reads the header blocks of a D-Foundations output file, picks the
// version-specific parser and keeps the dump block; and _to_numeric, the column converter of the table readers.
#include "classes.h"
#include "helpers.h"

namespace zpb::classes {

using namespace zk;

namespace {

const Fn parser_calculation_parameters{
    .name = "calculation_parameters",
    .params = {arg("self")},
    .returns = "Dict[str, Union[float, bool]]",
    .body = returns_none,
};

const Fn parser_results{
    .name = "results",
    .params = {arg("self"), arg("as_pandas").ann("bool").def(true)},
    .returns = "Dict[str, Union[pd.DataFrame, Dict[str, Any]]]",
    .body = returns_none,
};

}  // namespace

const ClassDef OutputFileParser{
    .name = "OutputFileParser",
    .doc = R"doc(Parser of the output file (.fod) of a D-Foundations calculation.

Supported are:

- version 17: the Tension Piles model; the Bearing Piles model, Preliminary Design (calculation options only);
- version 19: the Tension Piles model; the Bearing Piles model, Verification.

Example::

    parser = OutputFileParser(fod_file)
    calculation_parameters = parser.calculation_parameters
    results = parser.results(False)
)doc",
    .members =
        {
            attr("_VERSION_PATTERN",
                 [](Scope& s) {
                     return compile_pattern(
                         s,
                         R"re(\[VERSION EXTERNALS\](?:\r\n|\n|\r)DGSFoundationCalc.dll=(?P<version>.*)(?:\r\n|\n|\r)\[END OF VERSION EXTERNALS\])re");
                 }),
            attr("_MODEL_PATTERN",
                 [](Scope& s) {
                     return compile_pattern(
                         s,
                         R"re(\[MODEL\](?:\r\n|\n|\r)(?P<model_type>\d) : Model = (?P<model_type_name>.*)(?:\r\n|\n|\r)\[END OF MODEL\])re");
                 }),
            attr("_CALCULATION_TYPE_PATTERN",
                 [](Scope& s) {
                     return compile_pattern(
                         s,
                         R"re(\[CALCULATIONTYPE\](?:\r\n|\n|\r)\s+(?P<main_calculation_type>\d) : Main calculationtype( = )?(?:\r\n|\n|\r)\s+(?P<sub_calculation_type>\d) : Sub calculationtype( = )?(?:\r\n|\n|\r)\[END OF CALCULATIONTYPE\])re");
                 }),
            attr("_OUTPUT_PATTERN",
                 [](Scope& s) {
                     return compile_pattern(
                         s,
                         R"re(\[END OF INPUT DATA\](?:\r\n|\n|\r)\[DUMPFILE( OUTPUT)?\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[END OF DUMPFILE( OUTPUT)?\])re",
                         "DOTALL");
                 }),
            method(parser_calculation_parameters, {abstract, as_property}),
            method(parser_results, {abstract}),
        },
};

// pd.to_numeric(x), or x itself when pandas cannot convert it (any Exception).
constexpr auto to_numeric_params = params(arg("x").ann("Any"));

const Fn to_numeric{
    .name = "_to_numeric",
    .params = to_numeric_params,
    .returns = "Any",
    .body = [](Call& c) -> py::object {
        Args<to_numeric_params> a(c);
        py::object pd = c.global("pd"_n);
        py::object converted = call_method_or_null(pd, "to_numeric"_n, {a["x"]});
        if (converted) return converted;
        if (!error_matches(PyExc_Exception)) return {};
        PyErr_Clear();
        return py::reinterpret_borrow<py::object>(a["x"]);
    },
};

}  // namespace zpb::classes
