// parsers_v17.cpp: the parsers of D-Foundations output files of version 17 (Preliminary Design bearing and
// tension, Verification).
#include "classes.h"
#include "helpers.h"
#include "parsing.h"

#include <string>
#include <string_view>
#include <vector>

namespace zpb::classes {

using namespace zk;

namespace {

// Describes three Python parser classes for version 17 output as member tables, then defines the
// functions those tables point to, which is why the functions are declared here first. Most of the
// work is in the tension results: parameter blocks are cut from the raw text, result blocks are
// found in what remains, and each block's tables are read into one shared list of pile groups and
// a dictionary per block. Blocks and tables are searched natively while the class patterns are the
// module's own, and through Python's `finditer` when a subclass replaces them, so a change to one
// route needs its match in the other. Failures travel up as a null object or false with the Python
// error set.
extern const Fn bearing_calculation_parameters;
extern const Fn bearing_results;
extern const Fn tension_calculation_parameters;
extern const Fn tension_results;
extern const Fn verification_init;
extern const Fn verification_calculation_parameters;
extern const Fn verification_results;

}  // namespace

// Only the calculation parameters can be read for this model; `results` raises a ParsingError, so
// an instance is still useful for its property.
const ClassDef private_PreliminaryBearingParserV17{
    .name = "_PreliminaryBearingParserV17",
    .bases = {"OutputFileParser"},
    .members =
        {
            attr("_CALCULATION_PARAMETERS_PATTERN",
                 [](Scope& s) {
                     // The opening line has a space before its "]" and the closing line has none,
                     // so the two texts must not be made alike. DOTALL lets `data` run over
                     // several lines, and the lazy repeat ends it at the first closing line. The
                     // line breaks next to the two marker lines stay outside `data`.
                     return compile_own(
                         s, Own::bearing_parameters_v17,
                         R"re(\[CALCULATION PARAMETERS BEARING PILES EC 7 \](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[END OF CALCULATION PARAMETERS BEARING PILES EC 7\])re",
                         "DOTALL");
                 }),
            method(bearing_calculation_parameters, {as_property}),
            method(bearing_results),
        },
};

// The order of the members matters: `_RESULTS_PATTERN` is built from `_DATA_PATTERN`, which must
// already be in the class scope. The version 19 tension parser derives from this class, inherits
// `calculation_parameters` and replaces `results`, so changes to the parameters reach both
// versions.
const ClassDef private_PreliminaryTensionParserV17{
    .name = "_PreliminaryTensionParserV17",
    .bases = {"OutputFileParser"},
    .doc = R"doc(Parser for the Tension Piles (EC7-NL) model. Only Eurocode 7 design results are supported.)doc",
    .members =
        {
            attr("_CALCULATION_PARAMETERS_PATTERN",
                 [](Scope& s) {
                     // The text between the markers is taken without its outer line breaks, so
                     // splitting it into lines gives no empty first or last entry from the markers
                     // themselves.
                     return compile_own(
                         s, Own::tension_parameters,
                         R"re(\[CALCULATION PARAMETERS TENSION PILES\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[END OF CALCULATION PARAMETERS TENSION PILES\])re",
                         "DOTALL");
                 }),
            // One pile-group table.
            attr("_DATA_PATTERN",
                 [](Scope& s) {
                     // With two lines above "PILE GROUP" the first is the CPT name and the second
                     // the pile type; with one line it is the pile type and `cpt_name` is None.
                     // The counts of piles and of data rows are matched but not captured, so
                     // nothing compares them with the lines that follow. The optional `extra_data`
                     // line is consumed so that the next table can follow directly, as the repeat
                     // in `_RESULTS_PATTERN` requires.
                     return compile_own(
                         s, Own::v17_tables,
                         R"re((^(?P<cpt_name>(.+))(?:\r\n|\n|\r))?^(?P<pile_type>(.+))(?:\r\n|\n|\r)^\s+PILE GROUP (?P<pile_group>\d+)(?:\r\n|\n|\r)^\s+\d+ : Number of piles in group(?:\r\n|\n|\r)^(?P<piles>(^\s+\d+(?:\r\n|\n|\r))*)^\s+\d+ : Number of data rows(?:\r\n|\n|\r)^(?P<columns>(.+))(?:\r\n|\n|\r)(?P<frame>(^(.+)(?:\r\n|\n|\r))+)^(?:\r\n|\n|\r)(^(?P<extra_data>(.+))(?:\r\n|\n|\r)(?:\r\n|\n|\r))?)re",
                         "MULTILINE");
                 }),
            // One result block: its name line, one or more pile-group tables, its end line.
            attr("_RESULTS_PATTERN",
                 [](Scope& s) {
                     // The closing line must repeat the block's own name: a block opened by "[A]"
                     // ends at "[END OF A]" and not at "[END OF B]". The reference is by name, so
                     // the groups of the embedded table pattern cannot shift it.
                     std::string text = R"re(^\[(?P<name>.+)\](?:\r\n|\n|\r)(?P<data>()re";
                     // The table pattern is repeated inside `data`, and a repeated group keeps
                     // only its last match. That is why the block's text is searched again with
                     // `_DATA_PATTERN` to get at every table.
                     text += s.local("_DATA_PATTERN").attr("pattern").cast<std::string>();
                     text += R"re()+)^\[END OF (?P=name)\])re";
                     return compile_own(s, Own::v17_results, text.c_str(), "MULTILINE");
                 }),
            method(tension_calculation_parameters, {as_property}),
            method(tension_results),
        },
};

// Construction raises, so the property and `results`, which return empty dictionaries, are reached
// only where `__init__` has been bypassed or overridden.
const ClassDef private_VerificationParserV17{
    .name = "_VerificationParserV17",
    .bases = {"OutputFileParser"},
    .members =
        {
            method(verification_init),
            method(verification_calculation_parameters, {as_property}),
            method(verification_results),
        },
};

namespace {

constexpr auto self_signature = params(arg("self"));
// This is a constant expression because `Args<results_signature>` takes it as a template argument.
// Callers that leave out `as_pandas` get True.
constexpr auto results_signature = params(arg("self"), arg("as_pandas").ann("bool").def(true));
constexpr auto fod_file_signature = params(arg("self"), arg("fod_file").ann("StringIO"));

/// `float(text)`; null with the error set.
py::object to_float(py::handle text) { return owned(PyFloat_FromString(text.ptr())); }

// --- _PreliminaryBearingParserV17 -------------------------------------------------------------------------------

const Fn bearing_calculation_parameters{
    .name = "calculation_parameters",
    .params = self_signature,
    .returns = "Dict[str, Union[float, bool]]",
    .body = [](Call& c) -> py::object {
        // The heading named in the message has the same space before "]" as the pattern, so a user
        // can search the output file for it literally.
        py::object lines = calculation_parameter_lines(c, Own::bearing_parameters_v17,
                                                      "Could not extract calculation parameters ([CALCULATION "
                                                      "PARAMETERS BEARING PILES EC 7 ]) from the output file.");
        if (!lines) return {};
        py::object value[5];   // ksi3, ksi4, gamma_b, gamma_s, is_ksi3
        if (!unpack(lines, value, 5)) return {};
        py::dict parameters;
        // The lines hold bare values without names, so position alone decides the key. This order
        // must stay that of the lines in the file.
        const Name* keys[4] = {&"Ksi3Used"_n, &"Ksi4Used"_n, &"GammaBUsed"_n, &"GammaSUsed"_n};
        for (int i = 0; i < 4; ++i) {
            // The conversion ignores blanks around the number, so an indented line such as "
            // 1.39" gives 1.39. Text that is no number ends the property with the ValueError of
            // `float`.
            py::object number = to_float(value[i]);
            if (!number || !store_item(parameters, *keys[i], number)) return {};
        }
        // The fifth line is compared as it stands, not stripped.
        if (!store_item(parameters, "IsKsi3Used"_n, py::bool_(equals(value[4], "1"_n)))) return {};
        return parameters;
    },
};

// Raises whatever the file holds, and without looking at `as_pandas`.
const Fn bearing_results{
    .name = "results",
    .params = results_signature,
    .returns = "Dict[str, Union[pd.DataFrame, Dict[str, Any]]]",
    .body = [](Call& c) -> py::object {
        return parsing_error(c, "'results' for parser of model type 'Bearing Piles', calculation type 'Preliminary "
                                "Design'is not (yet) implemented for version v17.");
    },
};

// --- _PreliminaryTensionParserV17 -------------------------------------------------------------------------------

const Fn tension_calculation_parameters{
    .name = "calculation_parameters",
    .params = self_signature,
    .returns = "Dict[str, Union[float, bool]]",
    .body = [](Call& c) -> py::object {
        py::object lines = calculation_parameter_lines(c, Own::tension_parameters,
                                                      "Could not extract calculation parameters ([CALCULATION "
                                                      "PARAMETERS TENSION PILES]) from the output file.");
        if (!lines) return {};
        py::dict parameters;
        // Unlike the bearing block, each line names its own parameter, with the value first: "1.25
        // : abc" is stored as {"abc": 1.25}. The number of lines is therefore free.
        for (py::handle line : lines) {
            // The limit of -1 splits at every " : ", so a line with two separators gives three
            // parts where two are wanted. The blanks belong to the separator; a bare ":" does not
            // split.
            auto parts = owned(PyUnicode_Split(line.ptr(), " : "_n.ptr(), -1));
            if (!parts) return {};
            py::object value_key[2];
            if (!unpack(parts, value_key, 2)) return {};
            // Blanks around the value are ignored by the conversion, but the key is stored exactly
            // as split, including any trailing blanks.
            py::object number = to_float(value_key[0]);
            if (!number || !store_item(parameters, value_key[1], number)) return {};
        }
        return parameters;
    },
};

/// Put the pile numbers of pile group `number` at index number - 1 of `pile_groups`, the groups not (yet) seen
/// standing as None. A number beyond `limit` (the length of the text read) cannot be a real group: it is refused
/// rather than grow the list to that length.
bool place_pile_group(const Call& c, py::handle pile_groups, py::handle number, py::handle piles,
                      Py_ssize_t limit) {
    int overflow = 0;
    // A result of -1 is ambiguous: it stands for a real -1, for an overflow, which sets `overflow`
    // and no Python error, or for a failure, which sets the error. Hence both checks.
    const long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) return false;
    // Zero would lead to index -1 below, so it gets a message of its own instead of an IndexError.
    if (n == 0 && overflow == 0) {
        parsing_error(c, "Could not extract pile group 0 from the output file: pile groups are numbered from 1.");
        return false;
    }
    // On overflow `n` is -1, so comparing it with `limit` alone would let a huge number through.
    if (overflow != 0 || n > limit) {
        // Raised as every other ParsingError of the parsers is.
        auto shown = owned(PyObject_Str(number.ptr()));
        // The characters belong to `shown`, which must stay alive until they have been copied into
        // `message`.
        const char* digits = shown ? PyUnicode_AsUTF8(shown.ptr()) : nullptr;
        if (digits == nullptr) return false;
        const std::string message = std::string("Could not extract pile group ") + digits +
                                    " from the output file: the output is too short to hold that many pile groups.";
        parsing_error(c, message.c_str());
        return false;
    }
    // For group 3 with one group in the list, None is appended twice to reach length 3, and index
    // 2 is then filled. When groups arrive out of order, the list is already long enough and a
    // None is replaced.
    while (PyList_GET_SIZE(pile_groups.ptr()) < static_cast<Py_ssize_t>(n))
        if (PyList_Append(pile_groups.ptr(), Py_None) < 0) return false;
    // `PyList_SetItem` takes over a reference, so a new one is made for it. A group number seen
    // before, also in an earlier block, has its pile numbers replaced by the latest ones.
    return PyList_SetItem(pile_groups.ptr(), static_cast<Py_ssize_t>(n - 1), Py_NewRef(piles.ptr())) == 0;
}

/// Read one table into `table_results` and its pile group into `pile_groups`; `group(name)` gives the table's
/// groups (asked for in this order: "piles", "pile_group", "frame", "columns", "cpt_name", "pile_type").
template <class Group>
bool read_one_table(const Call& c, Group&& group, py::handle pile_groups, py::handle table_results,
                    py::handle as_pandas, Py_ssize_t group_limit) {
    // The pile numbers of the group.
    py::object pile_lines_text = group("piles"_n);
    if (!pile_lines_text) return false;
    // A group without pile lines gives empty text, hence no lines and an empty list of piles.
    auto pile_lines = owned(PyUnicode_Splitlines(pile_lines_text.ptr(), 0));
    if (!pile_lines) return false;
    // Grown by appending: a failed int() makes its error while the list has no empty places.
    py::list piles;
    for (py::handle line : pile_lines) {
        // The leading blanks of a pile line are accepted by the conversion: "    12" becomes 12.
        auto pile = owned(PyLong_FromUnicodeObject(line.ptr(), 10));
        if (!pile || PyList_Append(piles.ptr(), pile.ptr()) < 0) return false;
    }
    py::object group_text = group("pile_group"_n);
    if (!group_text) return false;
    auto group_number = owned(PyNumber_Long(group_text.ptr()));
    // The list position comes from the number printed in the table, not from the order in which
    // tables are found.
    if (!group_number || !place_pile_group(c, pile_groups, group_number, piles, group_limit)) return false;

    // The table itself.
    py::object frame_text = group("frame"_n);
    if (!frame_text) return false;
    auto lines = owned(PyUnicode_Splitlines(frame_text.ptr(), 0));
    if (!lines) return false;
    py::object column_text = group("columns"_n);
    if (!column_text) return false;
    // Without a separator the split is at runs of whitespace, and blanks at the ends are dropped:
    // "  Level   Force " gives two columns. A column name can therefore hold no blank.
    auto columns = owned(PyUnicode_Split(column_text.ptr(), nullptr, -1));
    if (!columns) return false;
    py::object frame = read_table(c, lines, columns, Cells::whitespace, as_pandas);
    if (!frame) return false;

    // Under its CPT name, when the table has one, and its pile type.
    py::object cpt_name = group("cpt_name"_n);
    if (!cpt_name) return false;
    // None, from a table without the optional name line, and an empty string both count as no
    // name.
    int named = PyObject_IsTrue(cpt_name.ptr());
    if (named < 0) return false;
    // Without a CPT name the pile type is a key of the block's dictionary itself. The result is
    // {pile type: [frames]} in that case and {CPT name: {pile type: [frames]}} otherwise.
    py::object cpt_results = borrowed(table_results);
    if (named) {
        // Tables of the same CPT share one inner dictionary: `setdefault` returns the one already
        // stored and uses the new empty one only the first time.
        cpt_results = owned(PyObject_CallMethodObjArgs(table_results.ptr(), "setdefault"_n.ptr(), cpt_name.ptr(),
                                                       py::dict().ptr(), nullptr));
        if (!cpt_results) return false;
    }
    py::object pile_type = group("pile_type"_n);
    if (!pile_type) return false;
    // A list is kept per pile type because several tables can share CPT and pile type; their
    // frames stay in the order of the text.
    auto frames = owned(PyObject_CallMethodObjArgs(cpt_results.ptr(), "setdefault"_n.ptr(), pile_type.ptr(),
                                                   py::list().ptr(), nullptr));
    return frames && call_method_or_null(frames, "append"_n, {frame});
}

/// `text[span[0]:span[1]]`, None for a group that took no part.
py::object span_text(py::handle text, const Py_ssize_t (&span)[2]) {
    // A negative start marks an optional group that was absent. None matches what a Python match
    // object gives, so `read_one_table` needs no case for either route.
    if (span[0] < 0) return py::none();
    return owned(PyUnicode_Substring(text.ptr(), span[0], span[1]));
}

/// The tables of one result block into `table_results`, their pile groups into `pile_groups`. The block is
/// `text[begin:end]` when `block` is null (a block found natively), else `block`. While `_DATA_PATTERN` is the
/// module's own, the block's tables are found natively, in the text they lie in (`search`, null to make one for
/// the block), else by the pattern's `finditer`.
bool read_result_block(const Call& c, py::handle self, py::handle text, const V17Search* search, Py_ssize_t begin,
                       Py_ssize_t end, py::object block, py::handle pile_groups, py::handle table_results,
                       py::handle as_pandas, Py_ssize_t group_limit) {
    // Looked up through the instance, so a pattern set by a subclass is the one used.
    py::object data_pattern = attr_or_null(self, "_DATA_PATTERN"_n);
    if (!data_pattern) return false;
    const int own = is_own(data_pattern.ptr(), Own::v17_tables);
    if (own < 0) return false;
    if (own == 1 && !block) {
        // Found before any Python code runs: only positions are kept.
        const std::vector<V17Table> tables = search->tables(begin, end);
        for (const V17Table& table : tables) {
            auto group = [&](const Name& name) -> py::object {
                const std::string_view wanted = name.c_str();
                // The last branch takes every name not listed, so a further group asked for by
                // `read_one_table` must be added here or it would silently receive the pile type.
                const Py_ssize_t(&span)[2] = wanted == "piles"        ? table.piles
                                             : wanted == "pile_group" ? table.pile_group
                                             : wanted == "frame"      ? table.frame
                                             : wanted == "columns"    ? table.columns
                                             : wanted == "cpt_name"   ? table.cpt_name
                                                                      : table.pile_type;
                return span_text(text, span);
            };
            if (!read_one_table(c, group, pile_groups, table_results, as_pandas, group_limit)) return false;
        }
        return true;
    }
    // The block is known by position but the table pattern is not the module's own, so its text is
    // cut out for `finditer`.
    if (!block) {
        block = owned(PyUnicode_Substring(text.ptr(), begin, end));
        if (!block) return false;
    }
    if (own == 1 && PyUnicode_Check(block.ptr()) && v17_searchable(block.ptr())) {
        const V17Search block_search(block.ptr());
        // Handles a replaced results pattern combined with the module's own table pattern. The
        // call passes the block as the text, from 0 to its length, and no block, which leads to
        // the native branch above. `group_limit` is passed on unchanged and still refers to the
        // whole text.
        return read_result_block(c, self, block, &block_search, 0, PyUnicode_GET_LENGTH(block.ptr()), {},
                                 pile_groups, table_results, as_pandas, group_limit);
    }
    py::object tables = call_method_or_null(data_pattern, "finditer"_n, {block});
    if (!tables) return false;
    return for_each_item(tables, [&](py::handle table) {
        auto group_of = [&](const Name& name) { return group(table, name); };
        return read_one_table(c, group_of, pile_groups, table_results, as_pandas, group_limit);
    });
}

const Fn tension_results{
    .name = "results",
    .params = results_signature,
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        Args<results_signature> a(c);
        py::list pile_groups;
        py::dict data;
        py::dict results;
        // `results` refers to the same list and dictionary objects that are filled below, so
        // nothing has to be stored in it again at the end.
        results["pile_groups"_n] = pile_groups;
        results["data"_n] = data;

        // The calculation parameters are cut out before the tables are searched, and the line breaks made
        // LF: with CR LF an empty line would pass for a table row.
        py::object raw_results = attr_or_null(a.self(), "_raw_results"_n);
        if (!raw_results) return {};
        py::object parameters_pattern = attr_or_null(a.self(), "_CALCULATION_PARAMETERS_PATTERN"_n);
        if (!parameters_pattern) return {};
        py::object data_string = cut_blocks(parameters_pattern, raw_results);
        if (!data_string) return {};
        // In the table pattern "." excludes only LF, so the CR of an empty CR LF line would
        // satisfy a row's `.+`.
        data_string = with_lf_line_breaks(data_string);

        py::object results_pattern = attr_or_null(a.self(), "_RESULTS_PATTERN"_n);
        if (!results_pattern) return {};
        // Text that is no str, or that the native search cannot take, counts as 0 and goes to
        // `finditer`, even when the pattern is the module's own.
        const int own = PyUnicode_Check(data_string.ptr()) && v17_searchable(data_string.ptr())
                            ? is_own(results_pattern.ptr(), Own::v17_results)
                            : 0;
        if (own < 0) return {};
        if (own == 1) {
            // The blocks are found before any Python code runs: only positions are kept.
            const V17Search search(data_string.ptr());
            const std::vector<V17Block> blocks = search.blocks();
            // For a text of 5000 characters, group 5000 is still accepted and group 5001 refused.
            const Py_ssize_t group_limit = PyUnicode_GET_LENGTH(data_string.ptr());
            for (const V17Block& block : blocks) {
                // Each block starts with a fresh dictionary, while `pile_groups` is shared by all
                // blocks.
                py::dict table_results;
                if (!read_result_block(c, a.self(), data_string, &search, block.data[0], block.data[1], {},
                                       pile_groups, table_results, a["as_pandas"], group_limit))
                    return {};
                // A block in which no table was found leaves no key in "data".
                if (table_results.empty()) continue;
                py::object name = span_text(data_string, block.name);
                if (!name || !store_item(data, name, table_results)) return {};
            }
            return results;
        }
        py::object blocks = call_method_or_null(results_pattern, "finditer"_n, {data_string});
        if (!blocks) return {};
        auto iterator = owned(PyObject_GetIter(blocks.ptr()));
        if (!iterator) return {};
        // The text searched may be no str when a subclass's patterns make it so: its len() then.
        const Py_ssize_t group_limit = length(data_string);
        if (group_limit < 0) return {};
        bool read = for_each_next(iterator, [&](py::handle block) {
            py::dict table_results;
            py::object block_data = group(block, "data"_n);
            // The text, search and positions are left empty because a given block takes their
            // place.
            if (!block_data || !read_result_block(c, a.self(), {}, nullptr, 0, 0, block_data, pile_groups,
                                                  table_results, a["as_pandas"], group_limit))
                return false;
            // Returning true goes on to the next block, like `continue` in the native loop; false
            // is kept for errors.
            if (table_results.empty()) return true;
            py::object name = group(block, "name"_n);
            return name && store_item(data, name, table_results);
        });
        if (!read) return {};
        return results;
    },
};

// --- _VerificationParserV17 -------------------------------------------------------------------------------------

const Fn verification_init{
    .name = "__init__",
    .params = fod_file_signature,
    .body = [](Call& c) -> py::object {
        return parsing_error(c, "Parser for calculation type 'Verification' is not (yet) implemented for version v17.");
    },
};

// Reads nothing from the instance, so it does not depend on `__init__` having run.
const Fn verification_calculation_parameters{
    .name = "calculation_parameters",
    .params = self_signature,
    .returns = "Dict[str, Union[float, bool]]",
    .body = [](Call&) -> py::object { return py::dict(); },
};

// `as_pandas` is accepted to keep the signature shared with the other parsers and has no effect on
// the empty result.
const Fn verification_results{
    .name = "results",
    .params = results_signature,
    .returns = "Dict[str, Union[pd.DataFrame, Dict[str, Any]]]",
    .body = [](Call&) -> py::object { return py::dict(); },
};

}  // namespace

}  // namespace zpb::classes
