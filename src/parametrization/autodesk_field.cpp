// autodesk_field.cpp: the selection of a file from an Autodesk account (AutodeskFileField).
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef AutodeskFileField{
    .name = "AutodeskFileField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "autodesk_file"),
        },
};

}  // namespace zp::classes
