// parsers_v19.cpp: the parsers of D-Foundations output files of version 19, and their table reader _ParserV19.
#include "classes.h"
#include "helpers.h"
#include "parsing.h"

#include <string_view>

namespace zpb::classes {

using namespace zk;

namespace {

constexpr auto self_signature = params(arg("self"));
constexpr auto results_signature = params(arg("self"), arg("as_pandas").ann("bool").def(true));

// --- the table search -------------------------------------------------------------------------------------------

// The text of `_DATAFRAME_PATTERN`. A table is found at the leftmost "[" from which the pattern matches: the name
// runs to the "]" that ends its line, the column names and the data rows run up to their own closing lines and
// never past them, and a table may close on the last line of the text. The CR of a CR LF before the column names
// or the rows is a line break of its own only where that gives an empty group (as a CR LF file's empty table has
// it): elsewhere the group would only be tried again one LF longer. The run of "[" in a name and each group are
// taken whole, never given back a piece at a time when what follows fails: each is captured by a lookahead and
// matched again by a backreference to the capture, as an atomic group or a possessive repeat would take it (`re`
// before 3.11.5 mismatches those). Inside a group a CR is a line break of its own only where no LF follows.
constexpr const char* table_pattern_text =
    R"re(\[(?P<name>(?=((?:[^\[\r\n]*\[)*))\2[^\[\r\n]*?)\](?:\r\n|\n|\r)\[TABLE\](?:\r\n|\n|\r)\[COLUMN INDICATION\](?:\r\n|\n|\r(?!\n)|\r(?=\n\[END OF COLUMN INDICATION\]))(?P<columns>(?=((?!\[END OF COLUMN INDICATION\](?:\r\n|\n|\r))[^\r\n]*(?:(?:\r\n|\n|\r(?!\n))(?!\[END OF COLUMN INDICATION\](?:\r\n|\n|\r))[^\r\n]*)*))\4)(?:\r\n|\n|\r)\[END OF COLUMN INDICATION\](?:\r\n|\n|\r)\[DATA\](?:\r\n|\n|\r(?!\n)|\r(?=\n\[END OF DATA\]))(?P<data>(?=((?!\[END OF DATA\](?:\r\n|\n|\r))[^\r\n]*(?:(?:\r\n|\n|\r(?!\n))(?!\[END OF DATA\](?:\r\n|\n|\r))[^\r\n]*)*))\6)(?:\r\n|\n|\r)\[END OF DATA\](?:\r\n|\n|\r)\[END OF TABLE\](?:\r\n|\n|\r)\[END OF (?P=name)\](?:\r\n|\n|\r|\Z))re";

/// Where one table lies in the text: its name, column lines and data rows as [begin, end), and the end of its text.
struct TableSpan {
    Py_ssize_t name[2];
    Py_ssize_t columns[2];
    Py_ssize_t data[2];
    Py_ssize_t end;
};

/// The search of `_DATAFRAME_PATTERN` over a text of characters `Ch`, in time linear in the text's length on any
/// text. A backtracking search retries each "[" of a name line and reads a group to its closing line again from
/// every table that fails after it; here each line is read once as a possible name line, the end of a group is
/// looked up from where the previous search for that closing line stopped (the groups' starts only move on), and
/// of the "[" of a name line only the one whose name equals the table's closing line is tried.
template <class Ch>
class TableScan {
public:
    TableScan(const Ch* text, Py_ssize_t length) : s_(text), n_(length) {}

    /// The first table at or after `from` (the start of a line); false when there is none.
    bool next(Py_ssize_t from, TableSpan& table) {
        for (Py_ssize_t line = from; line < n_;) {
            const Py_ssize_t end = line_end(line);
            if (end - line >= 2 && s_[end - 1] == ']' && table_at(line, end, table)) return true;
            if (end == n_) break;
            line = end + line_break(end);
        }
        return false;
    }

private:
    /// A closing line and what the last search for it found: the first line break at or after `from` that is
    /// followed by the closing line (and a line break), -1 for none up to the end.
    struct Closing {
        std::string_view line;
        Py_ssize_t from = -1;
        Py_ssize_t at = -1;
    };

    const Ch* s_;
    Py_ssize_t n_;
    Closing columns_end_{"[END OF COLUMN INDICATION]"};
    Closing data_end_{"[END OF DATA]"};
    // The last closing name line looked at: where it starts, and its name as [begin, end) (begin -1: no name).
    Py_ssize_t name_line_ = -1;
    Py_ssize_t closing_name_[2] = {-1, -1};

    /// The length of the line break at `i` (CR LF, LF or CR), 0 when none starts there.
    Py_ssize_t line_break(Py_ssize_t i) const {
        if (i >= n_) return 0;
        if (s_[i] == '\n') return 1;
        if (s_[i] != '\r') return 0;
        return i + 1 < n_ && s_[i + 1] == '\n' ? 2 : 1;
    }
    Py_ssize_t line_end(Py_ssize_t i) const {
        while (i < n_ && s_[i] != '\n' && s_[i] != '\r') ++i;
        return i;
    }
    bool starts(Py_ssize_t i, std::string_view text) const { return text_at(s_, n_, i, text); }
    /// A line break at `i`, then `text`; `i` moved past both.
    bool line_then(Py_ssize_t& i, std::string_view text) const {
        const Py_ssize_t lb = line_break(i);
        if (lb == 0 || !starts(i + lb, text)) return false;
        i += lb + static_cast<Py_ssize_t>(text.size());
        return true;
    }
    /// The closing line at `i`, followed by a line break.
    bool closes(Py_ssize_t i, const Closing& closing) const {
        const auto after = i + static_cast<Py_ssize_t>(closing.line.size());
        return starts(i, closing.line) && line_break(after) != 0;
    }
    /// The first line break at or after `from` (a line start) that the closing line follows; -1 for none.
    Py_ssize_t next_closing(Py_ssize_t from, Closing& closing) const {
        if (closing.from >= 0 && closing.from <= from && (closing.at < 0 || closing.at >= from)) return closing.at;
        closing.from = from;
        for (Py_ssize_t i = from; i < n_;) {
            const Py_ssize_t lb = line_break(i);
            if (lb == 0) {
                ++i;
                continue;
            }
            if (closes(i + lb, closing)) return closing.at = i;
            i += lb;
        }
        return closing.at = -1;
    }
    /// The group after the opening line that ends at `i`, up to its closing line: its [begin, end) into `group`,
    /// `i` moved past the closing line.
    bool group_at(Py_ssize_t& i, Closing& closing, Py_ssize_t (&group)[2]) {
        const Py_ssize_t lb = line_break(i);
        if (lb == 0) return false;
        Py_ssize_t end;
        if (lb == 2 && closes(i + 2, closing)) {
            // An empty group between the CR and the LF of a CR LF.
            group[0] = end = i + 1;
        } else {
            group[0] = i + lb;
            if (closes(group[0], closing)) return false;
            end = next_closing(group[0], closing);
            if (end < 0) return false;
        }
        group[1] = end;
        i = end + line_break(end) + static_cast<Py_ssize_t>(closing.line.size());
        return true;
    }
    /// The name of the closing name line ("[END OF ", the name, "]" ending the line) at `i`; false for none.
    bool closing_name_at(Py_ssize_t i, Py_ssize_t (&name)[2]) {
        if (i != name_line_) {
            name_line_ = i;
            closing_name_[0] = closing_name_[1] = -1;
            constexpr std::string_view opening = "[END OF ";
            if (starts(i, opening)) {
                const Py_ssize_t begin = i + static_cast<Py_ssize_t>(opening.size());
                const Py_ssize_t end = line_end(begin);
                if (end > begin && s_[end - 1] == ']') {
                    closing_name_[0] = begin;
                    closing_name_[1] = end - 1;
                }
            }
        }
        name[0] = closing_name_[0];
        name[1] = closing_name_[1];
        return name[0] >= 0;
    }
    /// The table whose name line is [line, end), the line ending with "]".
    bool table_at(Py_ssize_t line, Py_ssize_t end, TableSpan& table) {
        Py_ssize_t i = end;
        if (!line_then(i, "[TABLE]") || !line_then(i, "[COLUMN INDICATION]")) return false;
        if (!group_at(i, columns_end_, table.columns)) return false;
        if (!line_then(i, "[DATA]") || !group_at(i, data_end_, table.data)) return false;
        if (!line_then(i, "[END OF TABLE]")) return false;
        const Py_ssize_t lb = line_break(i);
        if (lb == 0) return false;
        Py_ssize_t closing[2];
        if (!closing_name_at(i + lb, closing)) return false;
        // The one "[" of the name line whose name is the closing line's.
        const Py_ssize_t length = closing[1] - closing[0];
        const Py_ssize_t start = end - 2 - length;
        if (start < line || s_[start] != '[') return false;
        for (Py_ssize_t k = 0; k < length; ++k)
            if (s_[start + 1 + k] != s_[closing[0] + k]) return false;
        table.name[0] = start + 1;
        table.name[1] = end - 1;
        table.end = closing[1] + 1 + line_break(closing[1] + 1);
        return true;
    }
};

/// Call `found(table)` for each table of the str `text`, in order, as `finditer` of the module's own pattern
/// finds them; stops at the first false. The text's characters are read in place: the caller holds the str, and
/// a str does not change.
template <class Found>
bool for_each_table(PyObject* text, Found&& found) {
    auto scan = [&](auto* chars) {
        TableScan scanner(chars, PyUnicode_GET_LENGTH(text));
        TableSpan table;
        for (Py_ssize_t from = 0; scanner.next(from, table); from = table.end)
            if (!found(table)) return false;
        return true;
    };
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return scan(PyUnicode_1BYTE_DATA(text));
        case PyUnicode_2BYTE_KIND: return scan(PyUnicode_2BYTE_DATA(text));
        default: return scan(PyUnicode_4BYTE_DATA(text));
    }
}

// --- _ParserV19 -------------------------------------------------------------------------------------------------

constexpr auto parse_tables_signature =
    params(arg("cls"), arg("string").ann("str"), arg("as_pandas").ann("bool").def(true));

py::object lines_of(py::handle text) {
    return owned(PyUnicode_Splitlines(text.ptr(), 0));
}

py::object substring(py::handle text, const Py_ssize_t (&span)[2]) {
    return owned(PyUnicode_Substring(text.ptr(), span[0], span[1]));
}

const Fn parse_tables{
    .name = "_parse_tables",
    .params = parse_tables_signature,
    .returns = "Dict[str, Union[pd.DataFrame, Dict[str, Any]]]",
    .body = [](Call& c) -> py::object {
        Args<parse_tables_signature> a(c);
        py::object pattern = attr_or_null(a["cls"], "_DATAFRAME_PATTERN"_n);
        if (!pattern) return {};
        py::dict tables;
        // Held for the scan, which reads its characters in place.
        auto string = borrowed(a["string"]);
        const int own = PyUnicode_Check(string.ptr()) ? is_own(pattern.ptr(), Own::tables) : 0;
        if (own < 0) return {};
        if (own) {
            const bool read = for_each_table(string.ptr(), [&](const TableSpan& table) {
                py::object data = substring(string, table.data);
                py::object lines = data ? lines_of(data) : py::object();
                if (!lines) return false;
                py::object column_lines = substring(string, table.columns);
                py::object columns = column_lines ? lines_of(column_lines) : py::object();
                if (!columns) return false;
                py::object frame = read_table(c, lines, columns, Cells::shell_words, a["as_pandas"]);
                if (!frame) return false;
                py::object name = substring(string, table.name);
                return name && store_item(tables, name, frame);
            });
            if (!read) return {};
            return tables;
        }
        py::object matches = call_method_or_null(pattern, "finditer"_n, {string});
        if (!matches) return {};
        bool read = for_each_item(matches, [&](py::handle table) {
            py::object data = group(table, "data"_n);
            py::object lines = data ? lines_of(data) : py::object();
            if (!lines) return false;
            py::object column_lines = group(table, "columns"_n);
            py::object columns = column_lines ? lines_of(column_lines) : py::object();
            if (!columns) return false;
            py::object frame = read_table(c, lines, columns, Cells::shell_words, a["as_pandas"]);
            if (!frame) return false;
            py::object name = group(table, "name"_n);
            return name && store_item(tables, name, frame);
        });
        if (!read) return {};
        return tables;
    },
};

/// `self._parse_tables(self._raw_results, as_pandas)`: the results of every version 19 parser.
const Fn tables_results{
    .name = "results",
    .params = results_signature,
    .returns = "Dict[str, Union[pd.DataFrame, Dict[str, Any]]]",
    .body = [](Call& c) -> py::object {
        Args<results_signature> a(c);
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
    .params = self_signature,
    .returns = "Dict[str, Union[float, bool]]",
    .body = [](Call& c) -> py::object {
        return parsing_error(c, "'calculation_parameters' for parser of model type 'Bearing Piles', calculation type "
                                "'Preliminary Design' is not (yet) implemented for version v19.");
    },
};

// --- _VerificationParserV19 -------------------------------------------------------------------------------------

const Fn verification_calculation_parameters{
    .name = "calculation_parameters",
    .params = self_signature,
    .returns = "Dict[str, Union[float, bool]]",
    .body = [](Call& c) -> py::object {
        py::object lines = calculation_parameter_lines(c, Own::bearing_parameters_v19,
                                                      "Could not extract calculation parameters ([CALCULATION "
                                                      "PARAMETERS BEARING PILES EC 7]) from the output file.");
        if (!lines) return {};
        py::object line[5];   // ksi3, ksi4, gamma_b, gamma_s, is_ksi
        if (!unpack(lines, line, 5)) return {};
        // Every line is split before any value is converted.
        py::object key_value[5][2];
        for (int i = 0; i < 5; ++i) {
            auto parts = owned(PyUnicode_Split(line[i].ptr(), " = "_n.ptr(), -1));
            if (!parts || !unpack(parts, key_value[i], 2)) return {};
        }
        py::dict parameters;
        for (int i = 0; i < 4; ++i) {
            auto number = owned(PyFloat_FromString(key_value[i][1].ptr()));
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
            attr("_DATAFRAME_PATTERN",
                 [](Scope& s) {
                     return compile_own(s, Own::tables, table_pattern_text, "DOTALL");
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
                     return compile_own(
                         s, Own::bearing_parameters_v19,
                         R"re(\[CALCULATION PARAMETERS BEARING PILES EC 7\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[END OF CALCULATION PARAMETERS BEARING PILES EC 7\])re",
                         "DOTALL");
                 }),
            method(verification_calculation_parameters, {as_property}),
            method(tables_results),
        },
};

}  // namespace zpb::classes
