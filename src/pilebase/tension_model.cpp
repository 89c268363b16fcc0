// tension_model.cpp: TensionPilesModel, the input model of the Tension Piles (EC7-NL) model.
#include "classes.h"

namespace zpb::classes {

using namespace zk;

const ClassDef TensionPilesModel{
    .name = "TensionPilesModel",
    .bases = {"_Model"},
    .members = {},
};

}  // namespace zpb::classes
