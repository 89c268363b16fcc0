// file_fields.cpp: the upload fields and their abstract base (_FileField, FileField, MultiFileField).
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef private_FileField{
    .name = "_FileField",
    .bases = {"Field", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(abstract_type, {abstract, as_property}),
        },
};

const ClassDef FileField{
    .name = "FileField",
    .bases = {"_FileField"},
    .doc = R"doc(Field with which the user uploads one file.

The value is a :class:`FileResource`, or None when no file is uploaded.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        drawing = zln.FileField('Drawing', file_types=['.png', '.jpg', '.jpeg'], max_size=10_000_000))doc",
    .members =
        {
            attr("_type", "file"),
        },
};

const ClassDef MultiFileField{
    .name = "MultiFileField",
    .bases = {"_FileField"},
    .doc = R"doc(Field with which the user uploads any number of files.

The value is a list of :class:`FileResource` objects, an empty list when no file is uploaded.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        drawings = zln.MultiFileField('Drawings', file_types=['.png', '.jpg', '.jpeg']))doc",
    .members =
        {
            attr("_type", "multi_file"),
        },
};

}  // namespace zp::classes
