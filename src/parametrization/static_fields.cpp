// static_fields.cpp: the multi-line text input and the static elements (TextAreaField, Text, Image).
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef TextAreaField{
    .name = "TextAreaField",
    .bases = {"Field"},
    .doc = "Multi-line text input. For a single line of text, use :class:`TextField`.",
    .members =
        {
            attr("_type", "textarea"),
        },
};

const ClassDef Text{
    .name = "Text",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "text_output"),
        },
};

const ClassDef Image{
    .name = "Image",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "image_output"),
        },
};

}  // namespace zp::classes
