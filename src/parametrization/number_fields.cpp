// number_fields.cpp: the numeric input fields (NumberField, IntegerField).
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef NumberField{
    .name = "NumberField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "number"),
        },
};

const ClassDef IntegerField{
    .name = "IntegerField",
    .bases = {"NumberField"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "integer"),
        },
};

}  // namespace zp::classes
