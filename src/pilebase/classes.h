// classes.h: the class declarations of zelvan.external.pilebase, one per class,
// defined in the file of their family and created in this order by module.cpp.
// A private class `_Name` is declared here as `private_Name`.
#pragma once

#include "kit.h"

namespace zpb::classes {

// analysis.cpp: the D-Foundations run
extern const zk::ClassDef PilebaseAnalysis;

// enums.cpp: the module-level enumerations
extern const zk::ClassDef SoilType;
extern const zk::ClassDef MaxConeResistType;
extern const zk::ClassDef CPTRule;
extern const zk::ClassDef ConstructionSequence;
extern const zk::ClassDef private_MainCalculationType;
extern const zk::ClassDef CalculationType;
extern const zk::ClassDef private_ReductionConeResistance;
extern const zk::ClassDef PileType;
extern const zk::ClassDef PileTypeClayLoamPeat;
extern const zk::ClassDef PileLoadSettlementCurve;
extern const zk::ClassDef PileMaterial;
extern const zk::ClassDef PileSlipLayer;
/// `_TYPE_NAMING`, `_MATERIAL_NAMING` and `_SLIP_LAYER_NAMING`, bound after the enumerations.
void bind_naming_tables(zk::ModuleBuilder& m);

// options.cpp: metadata and calculation options
extern const zk::ClassDef Metadata;
extern const zk::ClassDef private_CalculationOptions;
extern const zk::ClassDef BearingPilesCalculationOptions;
extern const zk::ClassDef TensionPilesCalculationOptions;

// soil.cpp: materials, CPTs, profile layers and profiles
extern const zk::ClassDef private_Material;
extern const zk::ClassDef private_CPT;
extern const zk::ClassDef ProfileLayer;
extern const zk::ClassDef private_Profile;

// shapes.cpp: the pile shapes
extern const zk::ClassDef private_PileShape;
extern const zk::ClassDef RectPile;
extern const zk::ClassDef RectEnlPile;
extern const zk::ClassDef SectionPile;
extern const zk::ClassDef UserPile;
extern const zk::ClassDef RoundPile;
extern const zk::ClassDef TaperPile;
extern const zk::ClassDef HollowPile;
extern const zk::ClassDef HollowOpenPile;
extern const zk::ClassDef LostTipPile;
extern const zk::ClassDef RoundEnlPile;
extern const zk::ClassDef DrivenBasePile;
extern const zk::ClassDef HShapedPile;

// pile_types.cpp: pile-type configurations, pile types and piles
extern const zk::ClassDef private_PileTypeConfig;
extern const zk::ClassDef private_BearingPileTypeConfig;
extern const zk::ClassDef private_TensionPileTypeConfig;
extern const zk::ClassDef private_PileType;
extern const zk::ClassDef private_Pile;

// model.cpp, bearing_model.cpp, tension_model.cpp: the pile models
extern const zk::ClassDef private_Model;
extern const zk::ClassDef BearingPilesModel;
extern const zk::ClassDef TensionPilesModel;

// parser.cpp: output-file parser selection, and the column converter of the table readers
extern const zk::ClassDef OutputFileParser;
extern const zk::Fn to_numeric;

// parsers_v17.cpp, parsers_v19.cpp: the version-specific output parsers
extern const zk::ClassDef private_ParserV19;
extern const zk::ClassDef private_PreliminaryBearingParserV17;
extern const zk::ClassDef private_PreliminaryTensionParserV17;
extern const zk::ClassDef private_VerificationParserV17;
extern const zk::ClassDef private_PreliminaryBearingParserV19;
extern const zk::ClassDef private_PreliminaryTensionParserV19;
extern const zk::ClassDef private_VerificationParserV19;

}  // namespace zpb::classes
