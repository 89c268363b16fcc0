// geometry_fields.cpp: the selection of geometry in a view (_GeometryField, GeometrySelectField, GeometryMultiSelectField).
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef private_GeometryField{
    .name = "_GeometryField",
    .bases = {"Field", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(abstract_type, {abstract, as_property}),
        },
};

const ClassDef GeometrySelectField{
    .name = "GeometrySelectField",
    .bases = {"_GeometryField"},
    .doc = R"doc(Field with which the user selects one geometry object in a view of the app.

The value is a text that identifies the selected object, or None when nothing is selected.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        beam = zln.GeometrySelectField('Beam', view='get_geometry_view'))doc",
    .members =
        {
            attr("_type", "geometry_select"),
        },
};

const ClassDef GeometryMultiSelectField{
    .name = "GeometryMultiSelectField",
    .bases = {"_GeometryField"},
    .doc = R"doc(Field with which the user selects several geometry objects in a view of the app.

The value is a list of texts that identify the selected objects, an empty list when nothing is selected.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        beams = zln.GeometryMultiSelectField('Beams', view='get_geometry_view', min_select=2))doc",
    .members =
        {
            attr("_type", "geometry_multi_select"),
        },
};

}  // namespace zp::classes
