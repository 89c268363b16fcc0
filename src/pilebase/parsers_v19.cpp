// parsers_v19.cpp: the parsers of D-Foundations output files of version 19, and their table reader _ParserV19.
#include "classes.h"
#include "helpers.h"
#include "parsing.h"

namespace zpb::classes {

using namespace zk;

namespace {

constexpr auto self_params = params(arg("self"));
constexpr auto results_params = params(arg("self"), arg("as_pandas").ann("bool").def(true));

// --- _ParserV19 -------------------------------------------------------------------------------------------------

constexpr auto parse_tables_params =
    params(arg("cls"), arg("string").ann("str"), arg("as_pandas").ann("bool").def(true));

const Fn parse_tables{
    .name = "_parse_tables",
    .params = parse_tables_params,
    .returns = "Dict[str, Union[pd.DataFrame, Dict[str, Any]]]",
    .body = [](Call& c) -> py::object {
        Args<parse_tables_params> a(c);
        py::object pattern = attr_or_null(a["cls"], "_DATAFRAME_PATTERN"_n);
        if (!pattern) return {};
        py::object matches = call_method_or_null(pattern, "finditer"_n, {a["string"]});
        if (!matches) return {};
        auto iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(matches.ptr()));
        if (!iterator) return {};
        py::dict tables;
        while (auto table = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()))) {
            py::object data = group(table, "data"_n);
            if (!data) return {};
            auto lines = py::reinterpret_steal<py::object>(PyUnicode_Splitlines(data.ptr(), 0));
            if (!lines) return {};
            py::object column_lines = group(table, "columns"_n);
            if (!column_lines) return {};
            auto columns = py::reinterpret_steal<py::object>(PyUnicode_Splitlines(column_lines.ptr(), 0));
            if (!columns) return {};
            py::object frame = read_table(c, lines, columns, Cells::shell_words, a["as_pandas"]);
            if (!frame) return {};
            py::object name = group(table, "name"_n);
            if (!name || !store_item(tables, name, frame)) return {};
        }
        if (PyErr_Occurred()) return {};
        return tables;
    },
};

/// `self._parse_tables(self._raw_results, as_pandas)`: the results of every version 19 parser.
const Fn tables_results{
    .name = "results",
    .params = results_params,
    .returns = "Dict[str, Union[pd.DataFrame, Dict[str, Any]]]",
    .body = [](Call& c) -> py::object {
        Args<results_params> a(c);
        py::object raw_results = attr_or_null(a.self(), "_raw_results"_n);
        if (!raw_results) return {};
        return call_method_or_null(a.self(), "_parse_tables"_n, {raw_results, a["as_pandas"]});
    },
};

// --- _PreliminaryBearingParserV19 -------------------------------------------------------------------------------

const Fn bearing_init{
    .name = "__init__",
    .params = params(arg("self"), arg("fod_file").ann("StringIO")),
    .body = [](Call& c) -> py::object {
        return parsing_error(c, "Parser for model type 'Bearing Piles', calculation type 'Preliminary Design' is not "
                                "(yet)implemented for version v19.");
    },
};

const Fn bearing_calculation_parameters{
    .name = "calculation_parameters",
    .params = self_params,
    .returns = "Dict[str, Union[float, bool]]",
    .body = [](Call& c) -> py::object {
        return parsing_error(c, "'calculation_parameters' for parser of model type 'Bearing Piles', calculation type "
                                "'Preliminary Design' is not (yet) implemented for version v19.");
    },
};

// --- _VerificationParserV19 -------------------------------------------------------------------------------------

const Fn verification_calculation_parameters{
    .name = "calculation_parameters",
    .params = self_params,
    .returns = "Dict[str, Union[float, bool]]",
    .body = [](Call& c) -> py::object {
        py::object lines = calculation_parameter_lines(c, "Could not extract calculation parameters ([CALCULATION "
                                                          "PARAMETERS BEARING PILES EC 7]) from the output file.");
        if (!lines) return {};
        py::object line[5];   // ksi3, ksi4, gamma_b, gamma_s, is_ksi
        if (!unpack(lines, line, 5)) return {};
        // Every line is split before any value is converted.
        py::object key_value[5][2];
        for (int i = 0; i < 5; ++i) {
            auto parts = py::reinterpret_steal<py::object>(PyUnicode_Split(line[i].ptr(), " = "_n.ptr(), -1));
            if (!parts || !unpack(parts, key_value[i], 2)) return {};
        }
        py::dict parameters;
        for (int i = 0; i < 4; ++i) {
            auto number = py::reinterpret_steal<py::object>(PyFloat_FromString(key_value[i][1].ptr()));
            if (!number || !store_item(parameters, key_value[i][0], number)) return {};
        }
        if (!store_item(parameters, key_value[4][0], py::bool_(equals(key_value[4][1], "1"_n)))) return {};
        return parameters;
    },
};

}  // namespace

const ClassDef private_ParserV19{
    .name = "_ParserV19",
    .doc = " Automatic parsing of pandas data frames for v19. ",
    .members =
        {
            // One result table. The name stands on one line and holds at most eight "[" (tried from the
            // leftmost one on, each try bounded, so that a line full of brackets costs time linear in its
            // length); the column names and the data rows run up to their own closing line and never past it, so
            // that a table with a wrong or missing closing line is passed over in time linear in its length (the
            // tables after it are still read); a table may close on the last line of the text. The CR of a CR LF before the column names or the
            // rows is a line break of its own only where that gives an empty group (as a CR LF file's empty
            // table has it): elsewhere the group would only be tried again one LF longer.
            attr("_DATAFRAME_PATTERN",
                 [](Scope& s) {
                     return compile_pattern(
                         s,
                         R"re(\[(?P<name>(?:[^\[\r\n]*+\[){0,8}+[^\[\r\n]*?)\](?:\r\n|\n|\r)\[TABLE\](?:\r\n|\n|\r)\[COLUMN INDICATION\](?:\r\n|\n|\r(?!\n)|\r(?=\n\[END OF COLUMN INDICATION\]))(?P<columns>(?!\[END OF COLUMN INDICATION\](?:\r\n|\n|\r))[^\r\n]*+(?:(?>\r\n|\n|\r)(?!\[END OF COLUMN INDICATION\](?:\r\n|\n|\r))[^\r\n]*+)*+)(?:\r\n|\n|\r)\[END OF COLUMN INDICATION\](?:\r\n|\n|\r)\[DATA\](?:\r\n|\n|\r(?!\n)|\r(?=\n\[END OF DATA\]))(?P<data>(?!\[END OF DATA\](?:\r\n|\n|\r))[^\r\n]*+(?:(?>\r\n|\n|\r)(?!\[END OF DATA\](?:\r\n|\n|\r))[^\r\n]*+)*+)(?:\r\n|\n|\r)\[END OF DATA\](?:\r\n|\n|\r)\[END OF TABLE\](?:\r\n|\n|\r)\[END OF (?P=name)\](?:\r\n|\n|\r|\Z))re",
                         "DOTALL");
                 }),
            method(parse_tables, {as_classmethod}),
        },
};

const ClassDef private_PreliminaryBearingParserV19{
    .name = "_PreliminaryBearingParserV19",
    .bases = {"OutputFileParser", "_ParserV19"},
    .members =
        {
            method(bearing_init),
            method(bearing_calculation_parameters, {as_property}),
            method(tables_results),
        },
};

const ClassDef private_PreliminaryTensionParserV19{
    .name = "_PreliminaryTensionParserV19",
    .bases = {"_PreliminaryTensionParserV17", "_ParserV19"},
    .members = {method(tables_results)},
};

const ClassDef private_VerificationParserV19{
    .name = "_VerificationParserV19",
    .bases = {"OutputFileParser", "_ParserV19"},
    .members =
        {
            attr("_CALCULATION_PARAMETERS_PATTERN",
                 [](Scope& s) {
                     return compile_pattern(
                         s,
                         R"re(\[CALCULATION PARAMETERS BEARING PILES EC 7\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[END OF CALCULATION PARAMETERS BEARING PILES EC 7\])re",
                         "DOTALL");
                 }),
            method(verification_calculation_parameters, {as_property}),
            method(tables_results),
        },
};

}  // namespace zpb::classes
