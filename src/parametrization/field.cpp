// field.cpp: the abstract bases of every labelled element (_Field) and of every input field (Field).
#include "classes.h"

namespace zp::classes {

using namespace zk;

// The abstract `_type` of element bases that say nothing more about it.
const Fn abstract_type{
    .name = "_type",
    .params = {arg("self")},
    .returns = "str",
    .body = returns_none,
};

// The abstract `_type` whose body refuses to run: concrete classes replace it
// with their kind's text.
const Fn unimplemented_type{
    .name = "_type",
    .params = {arg("self")},
    .returns = "str",
    .body = raises_not_implemented,
};

namespace {

// _Field

const Fn base_field_type{
    .name = "_type",
    .params = {arg("self")},
    .returns = "str",
    .doc = "Type definition of the element, as needed by the front end.",
    .body = returns_none,
};

// Field

const Fn field_generate_entity_type{
    .name = "_generate_entity_type",
    .params =
        {
            arg("self"),
            arg("name").ann("str"),
            kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
            kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None),
        },
    .returns = "dict",
    .doc = R"doc(Returns the field specification that is needed to set up the entity type.

:param name: name of the attribute to which the field is allocated.)doc",
    .body = returns_none,
};

const Fn field_generate{
    .name = "_generate",
    .params =
        {
            arg("self"),
            arg("name").ann("str"),
            arg("params").ann("Munch"),
            kwonly("entity_id").ann("int"),
            kwonly("entity_name").ann("str"),
            kwonly("workspace_id").ann("int"),
            kwonly("dynamic_array_name").ann("str").def(None),
        },
    .returns = "dict[str, Union[dict, list]]",
    .doc = "Generate the field",
    .body = returns_none,
};

}  // namespace

const ClassDef private_Field{
    .name = "_Field",
    .bases = {"ABC"},
    .doc = "Abstract base class of a field or a button.",
    .members =
        {
            method(base_field_type, {abstract, as_property}),
        },
};

const ClassDef Field{
    .name = "Field",
    .bases = {"_Field"},
    .doc = nullptr,
    .members =
        {
            method(unimplemented_type, {abstract, as_property}),
            method(field_generate_entity_type, {abstract}),
            method(field_generate, {abstract}),
        },
};

}  // namespace zp::classes
