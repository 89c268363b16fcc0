// options.cpp: project metadata and the calculation options of the two pile models.
#include "classes.h"

namespace zpb::classes {

using namespace zk;

namespace {

/// The calculation types that the Tension Piles model accepts.
py::object valid_tension_calculation_types(Scope& s) {
    py::object type = s.global("CalculationType");
    return py::make_tuple(type.attr("INDICATION_BEARING_CAPACITY"), type.attr("BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL"),
                          type.attr("PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"));
}

}  // namespace

const ClassDef Metadata{
    .name = "Metadata",
    .members = {},
};

const ClassDef private_CalculationOptions{
    .name = "_CalculationOptions",
    .members = {},
};

const ClassDef BearingPilesCalculationOptions{
    .name = "BearingPilesCalculationOptions",
    .bases = {"_CalculationOptions"},
    .members = {},
};

const ClassDef TensionPilesCalculationOptions{
    .name = "TensionPilesCalculationOptions",
    .bases = {"_CalculationOptions"},
    .members =
        {
            attr("_VALID_CALCULATION_TYPES", valid_tension_calculation_types),
        },
};

}  // namespace zpb::classes
