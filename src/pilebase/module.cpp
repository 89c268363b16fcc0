// module.cpp: the load sequence of zelvan.external.pilebase: imports, exported names, and the enumerations,
// naming tables and classes in their fixed order (each may rely on every earlier one).
#include "classes.h"
#include "kit.h"
#include "metaclass_calls.h"

namespace zpb {

namespace {

using namespace zk;
namespace c = classes;

// The number after some name lists is the level of a relative import, as in Python's own import
// statement: from zelvan.external.pilebase, level 1 reaches modules beside this one in
// zelvan.external, and level 2 reaches those in zelvan. Without a number the import is absolute.
void bind_imports(ModuleBuilder& m) {
    for (const char* name : {"json", "re", "shlex", "warnings"}) m.import_module(name);
    m.from_import("abc", {"ABCMeta", "abstractmethod"});
    m.from_import("datetime", {"datetime"});
    m.from_import("enum", {"Enum"});
    m.from_import("io", {"BytesIO", "StringIO"});
    m.from_import("typing",
                  {"Dict", "Any", "List", "Tuple", "Union", "Type", "Optional", "cast", "TextIO", "TYPE_CHECKING"});
    m.from_import("taskbridge", {"TaskBridge", "_dseries_exception_map", "_get_dseries_file_body"}, 1);
    m.from_import("core", {"_post_on_addon_endpoint", "File", "Color"}, 2);
    m.from_import("api_v1", {"API"}, 2);
    m.from_import("errors", {"ModelError", "ParsingError", "InternalError"}, 2);
    // GEFData (zelvan.geo) is imported for type checkers only: annotations name it as text.
    {
        // pandas may warn while it loads; that is not ours to report.
        WarningsSilenced quiet;
        // The braces around this import bound the life of the guard, so that warnings are silenced
        // for pandas alone and later imports or calls report theirs as usual.
        m.import_module("pandas", "pd");
    }
}

// The names are plain text, so the list can be set before any class exists. A star import looks up
// each of them on the finished module, so a name listed here must also be bound by bind_classes.
void bind_all(ModuleBuilder& m) {
    py::list all;
    for (const char* name :
         {"BearingPilesCalculationOptions", "BearingPilesModel", "CPTRule", "CalculationType", "ConstructionSequence",
          "PilebaseAnalysis", "DrivenBasePile", "HShapedPile", "HollowOpenPile", "HollowPile", "LostTipPile",
          "MaxConeResistType", "Metadata", "OutputFileParser", "PileLoadSettlementCurve", "PileMaterial",
          "PileSlipLayer", "PileType", "PileTypeClayLoamPeat", "ProfileLayer", "RectEnlPile", "RectPile",
          "RoundEnlPile", "RoundPile", "SectionPile", "SoilType", "TaperPile", "TensionPilesCalculationOptions",
          "TensionPilesModel", "UserPile"})
        all.append(py::str(name));
    m.set("__all__", all);
}

// The order carries dependencies: a class names its bases as text, so _CalculationOptions has to
// come before the two option classes built on it, and the enumerations before the classes whose
// attributes read them, such as the accepted calculation types of the tension options.
void bind_classes(ModuleBuilder& m) {
    m.add_class(c::PilebaseAnalysis);

    for (const ClassDef* e :
         {&c::SoilType, &c::MaxConeResistType, &c::CPTRule, &c::ConstructionSequence, &c::private_MainCalculationType,
          &c::CalculationType, &c::private_ReductionConeResistance, &c::PileType, &c::PileTypeClayLoamPeat,
          &c::PileLoadSettlementCurve, &c::PileMaterial, &c::PileSlipLayer})
        m.add_class(*e);
    c::bind_naming_tables(m);

    for (const ClassDef* part :
         {&c::Metadata, &c::private_CalculationOptions, &c::BearingPilesCalculationOptions,
          &c::TensionPilesCalculationOptions, &c::private_Material, &c::private_CPT, &c::ProfileLayer,
          &c::private_Profile, &c::private_PileShape, &c::RectPile, &c::RectEnlPile, &c::SectionPile, &c::UserPile,
          &c::RoundPile, &c::TaperPile, &c::HollowPile, &c::HollowOpenPile, &c::LostTipPile, &c::RoundEnlPile,
          &c::DrivenBasePile, &c::HShapedPile, &c::private_PileTypeConfig, &c::private_BearingPileTypeConfig,
          &c::private_TensionPileTypeConfig, &c::private_PileType, &c::private_Pile, &c::private_Model,
          &c::BearingPilesModel, &c::TensionPilesModel, &c::OutputFileParser})
        zk::adopt_metaclass_call(m.add_class(*part));   // the shapes, the configs and the models are ABCs
    m.add_function(c::to_numeric);
    for (const ClassDef* parser :
         {&c::private_ParserV19, &c::private_PreliminaryBearingParserV17, &c::private_PreliminaryTensionParserV17,
          &c::private_VerificationParserV17, &c::private_PreliminaryBearingParserV19,
          &c::private_PreliminaryTensionParserV19, &c::private_VerificationParserV19})
        m.add_class(*parser);
}

void body(ModuleBuilder& m) {
    bind_imports(m);
    bind_all(m);
    bind_classes(m);
}

ModuleRecord record{"pilebase", "zelvan.external.pilebase", body};

}  // namespace

}  // namespace zpb

// This stands outside all namespaces, hence the qualified name; the record's unnamed namespace is
// still reachable through zpb within the same source file.
ZK_MODULE_INIT(pilebase, zpb::record)
