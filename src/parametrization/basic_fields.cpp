// basic_fields.cpp: the plain input elements (colour, date, text, line break, toggle).
#include "classes.h"

namespace zp::classes {

using namespace zk;

// These classes carry no docstring of their own: each is documented in its constructor.

const ClassDef ColorField{
    .name = "ColorField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "color"),
        },
};

const ClassDef DateField{
    .name = "DateField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "date"),
        },
};

const ClassDef TextField{
    .name = "TextField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "text"),
        },
};

const ClassDef LineBreak{
    .name = "LineBreak",
    .bases = {},
    .doc = nullptr,
    .members =
        {
            attr("_type", "lineBreak"),
        },
};

const ClassDef BooleanField{
    .name = "BooleanField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "toggle"),
        },
};

}  // namespace zp::classes
