// output_field.cpp: the read-only field that shows a value computed from other parameters (OutputField).
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef OutputField{
    .name = "OutputField",
    .bases = {},
    .doc = nullptr,
    .members =
        {
            attr("_type", "output"),
        },
};

}  // namespace zp::classes
