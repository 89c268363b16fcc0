// parsers_v19.cpp: the parsers of D-Foundations output files of version 19, and their table reader _ParserV19.
#include "classes.h"
#include "helpers.h"

namespace zpb::classes {

using namespace zk;

const ClassDef private_ParserV19{
    .name = "_ParserV19",
    .doc = " Automatic parsing of pandas data frames for v19. ",
    .members =
        {
            // One result table.
            attr("_DATAFRAME_PATTERN",
                 [](Scope& s) {
                     return compile_pattern(
                         s,
                         R"re(\[(?P<name>.*?)\](?:\r\n|\n|\r)\[TABLE\](?:\r\n|\n|\r)\[COLUMN INDICATION\](?:\r\n|\n|\r)(?P<columns>.*?)(?:\r\n|\n|\r)\[END OF COLUMN INDICATION\](?:\r\n|\n|\r)\[DATA\](?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)\[END OF DATA\](?:\r\n|\n|\r)\[END OF TABLE\](?:\r\n|\n|\r)\[END OF (?P=name)\](?:\r\n|\n|\r))re",
                         "DOTALL");
                 }),
        },
};

const ClassDef private_PreliminaryBearingParserV19{
    .name = "_PreliminaryBearingParserV19",
    .bases = {"OutputFileParser", "_ParserV19"},
    .members = {},
};

const ClassDef private_PreliminaryTensionParserV19{
    .name = "_PreliminaryTensionParserV19",
    .bases = {"_PreliminaryTensionParserV17", "_ParserV19"},
    .members = {},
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
        },
};

}  // namespace zpb::classes
