// shapes.cpp: the pile shapes: the abstract base _PileShape with its kinds (_Shape), and the twelve shape classes.
#include "classes.h"
#include "helpers.h"

namespace zpb::classes {

using namespace zk;

namespace {

constexpr EnumTable<12> shape_kinds{"_PileShape._Shape",
                                    {{{"ROUND", 0, "Round pile"},
                                      {"RECT", 1, "Rectangular pile"},
                                      {"ROUND_ENL", 2, "Round pile with enlarged base"},
                                      {"RECT_ENL", 3, "Rectangular pile with enlarged base"},
                                      {"TAPER", 4, "Round tapered pile"},
                                      {"HOLLOW", 5, "Round hollow pile with closed base"},
                                      {"LOST_TIP", 6, "Round pile with lost tip"},
                                      {"DRIVEN", 7, "Round pile with in situ formed base"},
                                      {"SECTION", 8, "Section"},
                                      {"HOL_OPEN", 9, "Round open-ended hollow pile"},
                                      {"H", 10, "H-shaped profile"},
                                      {"USER_DEFINED", 11, "User defined"}}},
                                    true};

const ClassDef private_Shape{"_Shape", {"Enum"}, nullptr, nullptr, {statement(enum_body<shape_kinds>)}};

/// `class _Shape(Enum): ...` in the body of _PileShape.
py::object nested_shape_enum(Scope& s) {
    return build_class(private_Shape, py::make_tuple(s.global("Enum")), py::object(), s.module_namespace());
}

const Fn pile_shape_shape{
    .name = "_shape",
    .params = {arg("self")},
    .returns = "_Shape",
    .body = returns_none,
};

const Fn pile_shape_data{
    .name = "_data",
    .params = {arg("self")},
    .returns = "List[Tuple[float, str]]",
    .body = returns_none,
};

}  // namespace

const ClassDef private_PileShape{
    .name = "_PileShape",
    .metaclass = "ABCMeta",
    .members =
        {
            attr("_Shape", nested_shape_enum),
            method(pile_shape_shape, {abstract, as_property}),
            method(pile_shape_data, {abstract, as_property}),
        },
};

const ClassDef RectPile{
    .name = "RectPile",
    .bases = {"_PileShape"},
    .members = {},
};

const ClassDef RectEnlPile{
    .name = "RectEnlPile",
    .bases = {"_PileShape"},
    .members = {},
};

const ClassDef SectionPile{
    .name = "SectionPile",
    .bases = {"RectPile"},
    .doc = " Section pile. ",
    .members = {},
};

const ClassDef UserPile{
    .name = "UserPile",
    .bases = {"_PileShape"},
    .members = {},
};

const ClassDef RoundPile{
    .name = "RoundPile",
    .bases = {"_PileShape"},
    .members = {},
};

const ClassDef TaperPile{
    .name = "TaperPile",
    .bases = {"_PileShape"},
    .members = {},
};

const ClassDef HollowPile{
    .name = "HollowPile",
    .bases = {"_PileShape"},
    .members = {},
};

const ClassDef HollowOpenPile{
    .name = "HollowOpenPile",
    .bases = {"_PileShape"},
    .members = {},
};

const ClassDef LostTipPile{
    .name = "LostTipPile",
    .bases = {"_PileShape"},
    .members = {},
};

const ClassDef RoundEnlPile{
    .name = "RoundEnlPile",
    .bases = {"LostTipPile"},
    .members = {},
};

const ClassDef DrivenBasePile{
    .name = "DrivenBasePile",
    .bases = {"RoundEnlPile"},
    .doc = " Round pile with in situ formed base. ",
    .members = {},
};

const ClassDef HShapedPile{
    .name = "HShapedPile",
    .bases = {"_PileShape"},
    .members = {},
};

}  // namespace zpb::classes
