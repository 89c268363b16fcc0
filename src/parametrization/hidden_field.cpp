// hidden_field.cpp: the field that keeps data in the parameter set without showing it (HiddenField).
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef HiddenField{
    .name = "HiddenField",
    .bases = {},
    .doc = R"doc(Keeps data in the parameter set of an entity without showing it in the editor.

The value is stored under the key of the field like that of any other input field; it has no default,
no visibility and no constraints.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        model_id = zln.HiddenField('Model id'))doc",
    .members =
        {
            attr("_type", "hidden"),
        },
};

}  // namespace zp::classes
