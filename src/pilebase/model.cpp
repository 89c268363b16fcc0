// model.cpp: _Model, the abstract base of the pile models: registration of named parts, the model
// document and input-file generation, CPT import from GEF data and the default materials.
#include "classes.h"

namespace zpb::classes {

using namespace zk;

namespace {

const Fn model_default_materials{
    .name = "_default_materials",
    .params = {arg("self")},
    .returns = "List[tuple]",
    .body = returns_none,
};

const Fn model_serialize{
    .name = "_serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = returns_none,
};

}  // namespace

const ClassDef private_Model{
    .name = "_Model",
    .metaclass = "ABCMeta",
    .members =
        {
            method(model_default_materials, {abstract, as_property}),
            method(model_serialize, {abstract}),
        },
};

}  // namespace zpb::classes
