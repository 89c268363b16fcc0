// soil.cpp: the soil side of a pile model: materials, CPTs, profile layers and profiles.
#include "classes.h"

namespace zpb::classes {

using namespace zk;

const ClassDef private_Material{
    .name = "_Material",
    .members = {},
};

const ClassDef private_CPT{
    .name = "_CPT",
    .members = {},
};

const ClassDef ProfileLayer{
    .name = "ProfileLayer",
    .members = {},
};

const ClassDef private_Profile{
    .name = "_Profile",
    .members = {},
};

}  // namespace zpb::classes
