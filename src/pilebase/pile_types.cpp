// pile_types.cpp: pile-type configurations (_PileTypeConfig and its bearing and tension forms), pile types and piles.
#include "classes.h"

namespace zpb::classes {

using namespace zk;

namespace {

/// `_VALID_TYPES`: each shape class to the installation types allowed for it.
py::object valid_types(Scope& s) {
    py::object type = s.global("PileType");
    py::dict table;
    auto row = [&](const char* shape, std::initializer_list<const char*> members) {
        py::list allowed;
        for (const char* member : members) allowed.append(type.attr(member));
        table[s.global(shape)] = allowed;
    };
    row("RectPile", {"PREFAB_CONCRETE", "BORED_DRILLING"});
    row("RectEnlPile", {"PREFAB_CONCRETE"});
    row("UserPile", {"STEEL", "MV"});
    row("SectionPile", {"STEEL"});
    row("RoundPile", {"DRIVEN_TUBE_BACK_DRIVING", "DRIVEN_TUBE_BACK_VIBRATION", "STRAIGHT_TIMBER", "SCREW_WITH_GROUT",
                      "CONTINUOUS_FLIGHT_AUGER", "BORED_DRILLING", "BORED_SHELLING", "MICRO_DOUBLE_EXTORTED",
                      "MICRO_DOUBLE_NOT_EXTORTED", "MICRO_SINGLE_EXTORTED", "MICRO_SINGLE_NOT_EXTORTED",
                      "MICRO_ANCHOR_BORED", "MICRO_ANCHOR_SCREWED", "MICRO_VIBRATED"});
    row("TaperPile", {"TAPERED_TIMBER"});
    row("HollowPile", {"CLOSED_STEEL", "PREFAB_WITH_GROUT", "PREFAB_WITHOUT_GROUT", "GROUTED_STEEL_PROFILE",
                       "GROUTED_STEEL_PIPE"});
    row("HollowOpenPile", {"OPEN_STEEL"});
    row("RoundEnlPile", {"PREFAB_CONCRETE"});
    row("LostTipPile", {"SCREW_LOST_TIP"});
    row("DrivenBasePile", {"DRIVEN_TUBE_BACK_DRIVING", "DRIVEN_TUBE_BACK_VIBRATION"});
    row("HShapedPile", {"STEEL"});
    return table;
}

const Fn config_type_clay_naming{
    .name = "_type_clay_naming",
    .params = {arg("self")},
    .returns = "Dict[PileTypeClayLoamPeat, str]",
    .body = returns_none,
};

const Fn config_validate{
    .name = "validate",
    .params = {arg("self"), arg("shape").ann("Type[_PileShape]")},
    .returns = "None",
    .body = returns_none,
};

}  // namespace

const ClassDef private_PileTypeConfig{
    .name = "_PileTypeConfig",
    .metaclass = "ABCMeta",
    .members =
        {
            attr("_VALID_TYPES", valid_types),
            method(config_type_clay_naming, {abstract, as_property}),
            method(config_validate, {abstract}),
        },
};

const ClassDef private_BearingPileTypeConfig{
    .name = "_BearingPileTypeConfig",
    .bases = {"_PileTypeConfig"},
    .members = {},
};

const ClassDef private_TensionPileTypeConfig{
    .name = "_TensionPileTypeConfig",
    .bases = {"_PileTypeConfig"},
    .members = {},
};

const ClassDef private_PileType{
    .name = "_PileType",
    .members = {},
};

const ClassDef private_Pile{
    .name = "_Pile",
    .members = {},
};

}  // namespace zpb::classes
