// bearing_model.cpp: BearingPilesModel, the input model of the Bearing Piles (EC7-NL) model.
#include "classes.h"

namespace zpb::classes {

using namespace zk;

const ClassDef BearingPilesModel{
    .name = "BearingPilesModel",
    .bases = {"_Model"},
    .members = {},
};

}  // namespace zpb::classes
