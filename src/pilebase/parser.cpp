// parser.cpp: OutputFileParser, which reads the header blocks of a D-Foundations output file, picks the
// version-specific parser and keeps the dump block; and _to_numeric, the column converter of the table readers.
#include "classes.h"
#include "helpers.h"
#include "output_search.h"
#include "parsing.h"

namespace zpb::classes {

using namespace zk;

namespace {

/// `pattern.search(text)`: the match, None, or null with the error set.
py::object search(py::handle owner, const Name& pattern, py::handle text) {
    // Three outcomes reach the caller: null when the look-up or the call raised, None when nothing
    // matched, else the match. Test for null first, then for None.
    py::object compiled = attr_or_null(owner, pattern);
    if (!compiled) return {};
    return call_method_or_null(compiled, "search"_n, {text});
}

/// `found = getattr(owner, pattern).search(text)`, natively while the pattern is the module's own `which`; false
/// with the error set on failure.
bool search(py::handle owner, const Name& pattern, Own which, py::handle text, Found& found) {
    // A failed look-up short-circuits to false with its error still set. "No match" is not a
    // failure: it gives true, and the caller has to ask `found.none()`.
    py::object compiled = attr_or_null(owner, pattern);
    return compiled && found.search(compiled, which, text);
}

/// The parser class for a file's major version, model type and main calculation type (all text); None when
/// there is none.
py::object parser_class(const Call& c, py::handle major_version, py::handle model_type, py::handle main_type) {
    // Holds names of module globals, not classes. Only the one chosen name is looked up, at the
    // time of the call.
    struct Choice {
        const Name& verification;
        const Name& preliminary_bearing;
        const Name& preliminary_tension;
    };
    static const Choice v17{"_VerificationParserV17"_n, "_PreliminaryBearingParserV17"_n,
                            "_PreliminaryTensionParserV17"_n};
    static const Choice v19{"_VerificationParserV19"_n, "_PreliminaryBearingParserV19"_n,
                            "_PreliminaryTensionParserV19"_n};
    // The comparison is of whole text, not of numbers: "17" picks v17, while "18" or "017" picks
    // nothing and ends in None.
    const Choice* version = equals(major_version, "17"_n)   ? &v17
                            : equals(major_version, "19"_n) ? &v19
                                                            : nullptr;
    if (version == nullptr) return py::none();
    // The main type is tested first and outranks the model type: version "19", model "1", main
    // type "1" gives the verification parser, not the tension one. The model type counts only for
    // the other main types.
    if (equals(main_type, "1"_n)) return c.global(version->verification);
    if (equals(model_type, "0"_n)) return c.global(version->preliminary_bearing);
    if (equals(model_type, "1"_n)) return c.global(version->preliminary_tension);
    return py::none();
}

// Declared ahead because the class definition below refers to these constants before they are
// defined; `extern` keeps these lines from being definitions themselves.
extern const Fn parser_new, parser_init, parser_raw_results, parser_calculation_parameters, parser_results;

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
                     // Without DOTALL, `.*` stays on one line, so "version" is the rest of the
                     // line after the equals sign. The end marker must follow on the very next
                     // line.
                     return compile_own(
                         s, Own::version,
                         R"re(\[VERSION EXTERNALS\](?:\r\n|\n|\r)DGSFoundationCalc.dll=(?P<version>.*)(?:\r\n|\n|\r)\[END OF VERSION EXTERNALS\])re");
                 }),
            attr("_MODEL_PATTERN",
                 [](Scope& s) {
                     return compile_own(
                         s, Own::model,
                         R"re(\[MODEL\](?:\r\n|\n|\r)(?P<model_type>\d) : Model = (?P<model_type_name>.*)(?:\r\n|\n|\r)\[END OF MODEL\])re");
                 }),
            attr("_CALCULATION_TYPE_PATTERN",
                 [](Scope& s) {
                     // Compiled with `compile_pattern`, as `Own` has no value for it: this block
                     // is searched by the pattern's own `search`. Both type lines must be
                     // indented, and each type is a single digit.
                     return compile_pattern(
                         s,
                         R"re(\[CALCULATIONTYPE\](?:\r\n|\n|\r)\s+(?P<main_calculation_type>\d) : Main calculationtype( = )?(?:\r\n|\n|\r)\s+(?P<sub_calculation_type>\d) : Sub calculationtype( = )?(?:\r\n|\n|\r)\[END OF CALCULATIONTYPE\])re");
                 }),
            attr("_OUTPUT_PATTERN",
                 [](Scope& s) {
                     // DOTALL lets "data" run over line breaks, and the lazy `.*?` stops it at the
                     // first end marker that starts a line. The breaks next to the markers stay
                     // outside the group: lines A and B between the markers give "A\nB".
                     return compile_own(
                         s, Own::output,
                         R"re(\[END OF INPUT DATA\](?:\r\n|\n|\r)\[DUMPFILE( OUTPUT)?\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[END OF DUMPFILE( OUTPUT)?\])re",
                         "DOTALL");
                 }),
            method(parser_new, {as_static}),
            method(parser_init),
            method(parser_raw_results, {as_property}),
            method(parser_calculation_parameters, {abstract, as_property}),
            method(parser_results, {abstract}),
        },
};

namespace {

constexpr auto parser_new_signature = params(arg("cls"), arg("fod_file").ann("StringIO"));

// Calling `OutputFileParser(fod_file)` ends here with an instance of the chosen parser class.
// Python then runs `__init__` by itself, provided the result is an instance of the class called,
// so this method stores nothing on the object.
const Fn parser_new{
    .name = "__new__",
    .params = parser_new_signature,
    .returns = "Any",
    .body = [](Call& c) -> py::object {
        Args<parser_new_signature> a(c);
        py::handle cls = a["cls"];
        py::object base_new = c.super().attr("__new__"_n);
        // A parser class named by the caller is only created: its constructor reads the file.
        if (!cls.is(c.global("OutputFileParser"_n))) return call_or_null(base_new, {cls});

        // `getvalue` returns the whole buffer wherever the stream stands and does not move it,
        // which is what lets the constructor read the same text again.
        py::object fod_string = call_method_or_null(a["fod_file"], "getvalue"_n, {});
        if (!fod_string) return {};
        Found version, model;
        if (!search(cls, "_VERSION_PATTERN"_n, Own::version, fod_string, version)) return {};
        if (version.none())
            return parsing_error(c, "Could not extract version number ([VERSION EXTERNALS]) from the output file.");
        if (!search(cls, "_MODEL_PATTERN"_n, Own::model, fod_string, model)) return {};
        if (model.none()) return parsing_error(c, "Could not extract model-type ([MODEL]) from the output file.");
        py::object calculation = search(cls, "_CALCULATION_TYPE_PATTERN"_n, fod_string);
        if (!calculation) return {};
        if (calculation.is_none())
            return parsing_error(c, "Could not extract calculation-type ([CALCULATIONTYPE]) from the output file.");

        // The major version is the text before the first point.
        py::object version_text = version.group("version"_n);
        if (!version_text) return {};
        // Splitting on a separator always gives at least one piece, so item 0 exists even without
        // a point: "19.1.2" and "19" both yield "19".
        auto pieces = owned(PyUnicode_Split(version_text.ptr(), "."_n.ptr(), -1));
        if (!pieces) return {};
        // `PyList_GET_ITEM` hands out a borrowed reference, unlike the new one from
        // `PyUnicode_Split`; hence `borrowed` here and `owned` above.
        auto major_version = borrowed(PyList_GET_ITEM(pieces.ptr(), 0));
        py::object model_type = model.group("model_type"_n);
        if (!model_type) return {};
        py::object main_type = group(calculation, "main_calculation_type"_n);
        if (!main_type) return {};

        py::object chosen = parser_class(c, major_version, model_type, main_type);
        if (chosen.is_none()) {
            // The model's name plays no part in the choice and is read only for the message.
            py::object model_type_name = model.group("model_type_name"_n);
            if (!model_type_name) return {};
            // `%S` inserts the `str()` of each object. Model type "1" named "X" in version "18"
            // gives "Parser for model type '1: X' is not (yet) implemented for version 18."
            py::object message = steal(PyUnicode_FromFormat(
                "Parser for model type '%S: %S' is not (yet) implemented for version %S.", model_type.ptr(),
                model_type_name.ptr(), major_version.ptr()));
            return fail_from_none(c, "ParsingError"_n, message);
        }
        return call_or_null(base_new, {chosen});
    },
    .uses_super = true,
};

constexpr auto parser_init_signature = params(arg("self"), arg("fod_file").ann("StringIO"));

// Runs on the instance of the version-specific class and keeps only the dump block, in
// `_raw_results`, not the whole file text.
const Fn parser_init{
    .name = "__init__",
    .params = parser_init_signature,
    .body = [](Call& c) -> py::object {
        Args<parser_init_signature> a(c);
        // The stream is read again: the selection read it first.
        py::object fod_string = call_method_or_null(a["fod_file"], "getvalue"_n, {});
        if (!fod_string) return {};
        Found output;
        // The pattern is looked up through the instance, so a subclass that defines its own is
        // searched with that one.
        if (!search(a.self(), "_OUTPUT_PATTERN"_n, Own::output, fod_string, output)) return {};
        if (output.none())
            return parsing_error(c, "Could not extract output ([DUMPFILE OUTPUT]) from the output file.");
        py::object dump_block = output.group("data"_n);
        // The group is tested before it is stored, so a null never reaches `store_attr`; either
        // failure leaves its error set.
        if (!dump_block || !store_attr(a.self(), "_raw_results"_n, dump_block)) return {};
        return py::none();
    },
};

constexpr auto self_signature = params(arg("self"));

// Reads what the constructor stored; on an object whose constructor has not stored it, the
// attribute look-up fails and its error is passed on.
const Fn parser_raw_results{
    .name = "raw_results",
    .params = self_signature,
    .returns = "str",
    .doc = "The output section (dump block) of the output file, as read.",
    .body = [](Call& c) -> py::object { return attr_or_null(c.self(), "_raw_results"_n); },
};

// Abstract: the body reads nothing from the dump block and just returns None, so real values have
// to come from an overriding class.
const Fn parser_calculation_parameters{
    .name = "calculation_parameters",
    .params = self_signature,
    .returns = "Dict[str, Union[float, bool]]",
    .doc = "The calculation parameters of the output file, by their names.",
    .body = returns_none,
};

// Abstract as well, and `as_pandas` is not looked at here; an override has to honour it.
const Fn parser_results{
    .name = "results",
    .params = {arg("self"), arg("as_pandas").ann("bool").def(true)},
    .returns = "Dict[str, Union[pd.DataFrame, Dict[str, Any]]]",
    .doc = R"doc(The result tables of the output file.

:param as_pandas: give each table as a pandas DataFrame; when false, as its ``to_dict()`` form.
)doc",
    .body = returns_none,
};

}  // namespace

// pd.to_numeric(x), or x itself when pandas cannot convert it (any Exception).
constexpr auto to_numeric_signature = params(arg("x").ann("Any"));

// Conversion is all or nothing: for a column holding "1" and "abc", `pd.to_numeric` raises by
// default, and the column comes back whole, with "1" still text.
const Fn to_numeric{
    .name = "_to_numeric",
    .params = to_numeric_signature,
    .returns = "Any",
    .body = [](Call& c) -> py::object {
        Args<to_numeric_signature> a(c);
        py::object pd = c.global("pd"_n);
        py::object converted = call_method_or_null(pd, "to_numeric"_n, {a["x"]});
        if (converted) return converted;
        // Exceptions outside `Exception`, such as KeyboardInterrupt, are not swallowed: null is
        // returned with the error still set.
        if (!error_matches(PyExc_Exception)) return {};
        // The error must be cleared before a value is returned, since Python treats a result with
        // a pending error as a SystemError.
        PyErr_Clear();
        return borrowed(a["x"]);
    },
};

}  // namespace zpb::classes
