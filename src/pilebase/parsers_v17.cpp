// parsers_v17.cpp: the parsers of D-Foundations output files of version 17 (Preliminary Design bearing and
// tension, Verification).
#include "classes.h"
#include "helpers.h"

namespace zpb::classes {

using namespace zk;

const ClassDef private_PreliminaryBearingParserV17{
    .name = "_PreliminaryBearingParserV17",
    .bases = {"OutputFileParser"},
    .members =
        {
            attr("_CALCULATION_PARAMETERS_PATTERN",
                 [](Scope& s) {
                     return compile_pattern(
                         s,
                         R"re(\[CALCULATION PARAMETERS BEARING PILES EC 7 \](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[END OF CALCULATION PARAMETERS BEARING PILES EC 7\])re",
                         "DOTALL");
                 }),
        },
};

const ClassDef private_PreliminaryTensionParserV17{
    .name = "_PreliminaryTensionParserV17",
    .bases = {"OutputFileParser"},
    .doc = R"doc(Parser for the Tension Piles (EC7-NL) model. Only Eurocode 7 design results are supported.)doc",
    .members =
        {
            attr("_CALCULATION_PARAMETERS_PATTERN",
                 [](Scope& s) {
                     return compile_pattern(
                         s,
                         R"re(\[CALCULATION PARAMETERS TENSION PILES\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[END OF CALCULATION PARAMETERS TENSION PILES\])re",
                         "DOTALL");
                 }),
            // One pile-group table.
            attr("_DATA_PATTERN",
                 [](Scope& s) {
                     return compile_pattern(
                         s,
                         R"re((^(?P<cpt_name>(.+))(?:\r\n|\n|\r))?^(?P<pile_type>(.+))(?:\r\n|\n|\r)^\s+PILE GROUP (?P<pile_group>\d+)(?:\r\n|\n|\r)^\s+\d+ : Number of piles in group(?:\r\n|\n|\r)^(?P<piles>(^\s+\d+(?:\r\n|\n|\r))*)^\s+\d+ : Number of data rows(?:\r\n|\n|\r)^(?P<columns>(.+))(?:\r\n|\n|\r)(?P<frame>(^(.+)(?:\r\n|\n|\r))+)^(?:\r\n|\n|\r)(^(?P<extra_data>(.+))(?:\r\n|\n|\r)(?:\r\n|\n|\r))?)re",
                         "MULTILINE");
                 }),
            // One result block: its name line, one or more pile-group tables, its end line.
            attr("_RESULTS_PATTERN",
                 [](Scope& s) {
                     std::string text = R"re(^\[(?P<name>.+)\](?:\r\n|\n|\r)(?P<data>()re";
                     text += s.local("_DATA_PATTERN").attr("pattern").cast<std::string>();
                     text += R"re()+)^\[END OF (?P=name)\])re";
                     return compile_pattern(s, text.c_str(), "MULTILINE");
                 }),
        },
};

const ClassDef private_VerificationParserV17{
    .name = "_VerificationParserV17",
    .bases = {"OutputFileParser"},
    .members = {},
};

}  // namespace zpb::classes
