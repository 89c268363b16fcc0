// enums.cpp: the module-level enumerations of the pile module and the naming
// tables that give pile types, pile materials and slip layers their texts.
#include "classes.h"
#include "helpers.h"

namespace zpb::classes {

using namespace zk;

namespace {

// Declares the module's enumerations as compile-time tables of name, number and optional text, and
// wraps each one in a class definition. Running a class body calls `enum_body` for its table,
// which passes the rows to `fill_enum_body`, so the table is the one place where a member is added
// or renumbered. The pile type, material and slip layer tables also carry texts.
// `bind_naming_tables` turns these into dicts keyed by the finished enumeration members, so it
// depends on those three classes already being in the module.
constexpr EnumTable<5> soil_type{"SoilType", {{{"GRAVEL", 0}, {"SAND", 1}, {"LOAM", 2}, {"CLAY", 3}, {"PEAT", 4}}}};

// The template argument has to equal the number of rows. A row too many does not compile, but a
// row too few leaves a last member with a null name, which `fill_enum_body` would still pass on as
// a name to bind.
constexpr EnumTable<2> max_cone_resist_type{"MaxConeResistType", {{{"STANDARD", 0}, {"MANUAL", 1}}}};

// NEN_STRESS has the value of NEN, so the metaclass makes it an alias of NEN.
constexpr EnumTable<5> cpt_rule{
    "CPTRule", {{{"NEN", 0}, {"NEN_STRESS", 0}, {"CUR", 1}, {"TYPE_3", 2}, {"QC_ONLY", 3}}}};

// Numbering starts at 1 here and at 0 in the other tables, so a value is not a row index: the
// first row has value 1 and the seventh has value 7.
constexpr EnumTable<7> construction_sequence{"ConstructionSequence",
                                             {{{"CPT_EXCAVATION_INSTALL", 1},
                                               {"INSTALL_CPT_EXCAVATION", 2},
                                               {"EXCAVATION_CPT_INSTALL", 3},
                                               {"EXCAVATION_INSTALL_CPT", 4},
                                               {"INSTALL_EXCAVATION_CPT", 5},
                                               {"CPT_INSTALL_EXCAVATION", 6},
                                               {"EXCAVATION_CPT_BOTH_BEFORE_AND_AFTER_INSTALL", 7}}}};

// The qualified name repeats the name in the class definition further down, and it also supplies
// the annotation text of each member. Rename both together.
constexpr EnumTable<2> main_calculation_type{"_MainCalculationType",
                                             {{{"PRELIMINARY_DESIGN", 0}, {"VERIFICATION", 1}}}};

// Rows without a third field keep a null text. That is fine while `pair_values` is false, because
// the body then uses the number alone.
constexpr EnumTable<5> calculation_type{"CalculationType",
                                        {{{"DESIGN_CALCULATION", 0},
                                          {"COMPLETE_CALCULATION", 1},
                                          {"INDICATION_BEARING_CAPACITY", 2},
                                          {"BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL", 3},
                                          {"PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY", 4}}}};

// The numbers are the enumeration values, so a lookup by value such as
// `_ReductionConeResistance(2)` gives MANUAL. Reordering rows changes the iteration order but not
// the values.
constexpr EnumTable<3> reduction_cone_resistance{"_ReductionConeResistance",
                                                 {{{"SAFE", 0}, {"BEGEMANN", 1}, {"MANUAL", 2}}}};

// The installation types, in value order, with the texts under which
// D-Foundations knows them (the `_TYPE_NAMING` table).
constexpr EnumTable<28> pile_type{"PileType",
                                  {{{"PREFAB_CONCRETE", 0, "Prefabricated concrete pile"},
                                    {"CLOSED_STEEL", 1, "Closed-ended steel pipe pile"},
                                    {"DRIVEN_TUBE_BACK_DRIVING", 2, "Driven cast-in-place pile, tube back by driving"},
                                    {"DRIVEN_TUBE_BACK_VIBRATION", 3,
                                     "Driven cast-in-place pile, tube back by vibration"},
                                    {"TAPERED_TIMBER", 4, "Tapered timber pile"},
                                    {"STRAIGHT_TIMBER", 5, "Straight timber pile"},
                                    {"SCREW_LOST_TIP", 6, "Screw pile, cast in place, lost tip"},
                                    {"SCREW_WITH_GROUT", 7, "Screw pile, cast in place, with grout"},
                                    {"PREFAB_WITH_GROUT", 8, "Prefabricated screw pile with grout*"},
                                    {"PREFAB_WITHOUT_GROUT", 9, "Prefabricated screw pile without grout"},
                                    {"STEEL", 10, "Steel section"},
                                    {"CONTINUOUS_FLIGHT_AUGER", 11, "Continuous flight auger pile"},
                                    {"BORED_DRILLING", 12, "Bored pile (drilling mud, uncased borehole)"},
                                    {"BORED_SHELLING", 13, "Bored pile (shelling tech., permanent casting)"},
                                    {"OPEN_STEEL", 14, "Open-ended steel pipe pile"},
                                    {"MV", 15, "MV pile"},
                                    {"MICRO_DOUBLE_EXTORTED", 16, "Micro pile, double pipe, extorted"},
                                    {"MICRO_DOUBLE_NOT_EXTORTED", 17, "Micro pile, double pipe, not extorted"},
                                    {"MICRO_SINGLE_EXTORTED", 18, "Micro pile, single pipe, extorted"},
                                    {"MICRO_SINGLE_NOT_EXTORTED", 19, "Micro pile, single pipe, not extorted"},
                                    {"MICRO_ANCHOR_BORED", 20, "Micro pile, anchor, bored"},
                                    {"MICRO_ANCHOR_SCREWED", 21, "Micro pile, anchor, screwed"},
                                    {"MICRO_VIBRATED", 22, "Micro pile, vibrated"},
                                    {"GROUTED_STEEL_PROFILE", 23, "Grouted steel profile (with footplate)"},
                                    {"GROUTED_STEEL_PIPE", 24, "Grouted steel pipe pile (screwed)"},
                                    {"USER_DEFINED_VIBRATING", 25, "User defined (vibrating)"},
                                    {"USER_DEFINED_LOW_VIBRATING", 26, "User defined (low vibrating)"},
                                    {"USER_DEFINED", 27, "User defined"}}}};

// USER_DEFINED is 1 here, but 27 in `PileType`, 3 in `PileMaterial` and 4 in `PileSlipLayer`, so
// the number means nothing without its enumeration.
constexpr EnumTable<2> pile_type_clay_loam_peat{"PileTypeClayLoamPeat",
                                                {{{"ACCORDING_TO_STANDARD", 0}, {"USER_DEFINED", 1}}}};

// Each value is one less than its name says: ONE is 0 and THREE is 2.
constexpr EnumTable<3> pile_load_settlement_curve{"PileLoadSettlementCurve",
                                                  {{{"ONE", 0}, {"TWO", 1}, {"THREE", 2}}}};

// WOOD has the value of TIMBER, so the metaclass makes it an alias of TIMBER.
constexpr EnumTable<5> pile_material{"PileMaterial",
                                     {{{"CONCRETE", 0, "Concrete"},
                                       {"STEEL", 1, "Steel"},
                                       {"TIMBER", 2, "Timber"},
                                       {"WOOD", 2, "Timber"},
                                       {"USER_DEFINED", 3, "User defined material type"}}}};

// NONE is an ordinary member with value 0 and the text "None", not Python's None. Every row needs
// a text, since `bind_naming` builds a str from it without testing for null.
constexpr EnumTable<5> pile_slip_layer{"PileSlipLayer",
                                       {{{"NONE", 0, "None"},
                                         {"SYNTHETIC", 1, "Synthetic"},
                                         {"BENTONITE", 2, "Bentonite"},
                                         {"BITUMEN", 3, "Bitumen"},
                                         {"USER_DEFINED", 4, "User defined"}}}};

/// A naming table: enumeration member to text, written in declaration order
/// (an alias writes again under the member it stands for).
template <const auto& table>
void bind_naming(ModuleBuilder& m, const char* name) {
    // The class is fetched from the module by its qualified name, which works for a top-level
    // enumeration whose name has no dot.
    py::object enumeration = m.get(table.qualname);
    py::dict naming;
    // The key is the member object itself, not its name or number. For `pile_material`, five rows
    // give four entries: WOOD resolves to TIMBER and writes "Timber" a second time, so an alias
    // must carry the same text as its member or it would replace it.
    for (const EnumMember& member : table.members) naming[enumeration.attr(member.name)] = py::str(member.text);
    // The dict is bound only once it is full, so an exception in the loop leaves the name unset.
    m.set(name, naming);
}

}  // namespace

// The table is a template argument, so each enumeration gets its own instance of `enum_body`, a
// plain function that needs no captured state to know its rows.
const ClassDef SoilType{"SoilType", {"Enum"}, nullptr, nullptr, {statement(enum_body<soil_type>)}};
const ClassDef MaxConeResistType{
    "MaxConeResistType", {"Enum"}, nullptr, nullptr, {statement(enum_body<max_cone_resist_type>)}};
// Five names give four members: `CPTRule(0)` is NEN, and iterating over the class does not show
// NEN_STRESS separately.
const ClassDef CPTRule{"CPTRule", {"Enum"}, nullptr, nullptr, {statement(enum_body<cpt_rule>)}};
const ClassDef ConstructionSequence{
    "ConstructionSequence", {"Enum"}, nullptr, nullptr, {statement(enum_body<construction_sequence>)}};
// C++ reserves identifiers that begin with an underscore and a capital letter, so only the string
// carries the Python name.
const ClassDef private_MainCalculationType{
    "_MainCalculationType", {"Enum"}, nullptr, nullptr, {statement(enum_body<main_calculation_type>)}};
const ClassDef CalculationType{
    "CalculationType", {"Enum"}, nullptr, nullptr, {statement(enum_body<calculation_type>)}};
const ClassDef private_ReductionConeResistance{
    "_ReductionConeResistance", {"Enum"}, nullptr, nullptr, {statement(enum_body<reduction_cone_resistance>)}};
// The members' values are the bare numbers 0 to 27. The texts in the table do not enter the class
// and reach Python through `_TYPE_NAMING`.
const ClassDef PileType{"PileType", {"Enum"}, nullptr, nullptr, {statement(enum_body<pile_type>)}};
const ClassDef PileTypeClayLoamPeat{
    "PileTypeClayLoamPeat", {"Enum"}, nullptr, nullptr, {statement(enum_body<pile_type_clay_loam_peat>)}};
const ClassDef PileLoadSettlementCurve{
    "PileLoadSettlementCurve", {"Enum"}, nullptr, nullptr, {statement(enum_body<pile_load_settlement_curve>)}};
const ClassDef PileMaterial{"PileMaterial", {"Enum"}, nullptr, nullptr, {statement(enum_body<pile_material>)}};
const ClassDef PileSlipLayer{
    "PileSlipLayer", {"Enum"}, nullptr, nullptr, {statement(enum_body<pile_slip_layer>)}};

// Only these three tables have texts for all their rows. Another enumeration needs a text in each
// row before it can be added here.
void bind_naming_tables(ModuleBuilder& m) {
    bind_naming<pile_type>(m, "_TYPE_NAMING");
    bind_naming<pile_material>(m, "_MATERIAL_NAMING");
    bind_naming<pile_slip_layer>(m, "_SLIP_LAYER_NAMING");
}

}  // namespace zpb::classes
