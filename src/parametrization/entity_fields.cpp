// entity_fields.cpp: the entity pickers, their abstract bases and the child entity manager.
#include "classes.h"

namespace zp::classes {

using namespace zk;

namespace {

// The abstract `_type` of the entity picker bases.
const Fn entity_field_type{
    .name = "_type",
    .params = {arg("self")},
    .returns = "str",
    .doc = "The type of the field required by the frontend.",
    .body = returns_none,
};

}  // namespace

const ClassDef private_EntityField{
    .name = "_EntityField",
    .bases = {"Field", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(entity_field_type, {abstract, as_property}),
        },
};

const ClassDef private_EntitySelectField{
    .name = "_EntitySelectField",
    .bases = {"_EntityField", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(entity_field_type, {abstract, as_property}),
        },
};

const ClassDef EntityOptionField{
    .name = "EntityOptionField",
    .bases = {"_EntitySelectField"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "generic_entity"),
        },
};

const ClassDef private_EntityOptionField{
    .name = "_EntityOptionField",
    .bases = {"_EntitySelectField", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(entity_field_type, {abstract, as_property}),
        },
};

const ClassDef ChildEntityOptionField{
    .name = "ChildEntityOptionField",
    .bases = {"_EntityOptionField"},
    .doc = R"doc(Field to select a child entity of the given entity type(s). When there is only one option, it is
not selected automatically.

The value is the selected :class:`Entity`, or None when nothing is selected.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        soil_profile = zln.ChildEntityOptionField('Soil profile', entity_type_names=['SoilProfile']))doc",
    .members =
        {
            attr("_type", "child_entity"),
        },
};

const ClassDef SiblingEntityOptionField{
    .name = "SiblingEntityOptionField",
    .bases = {"_EntityOptionField"},
    .doc = R"doc(Field to select a sibling entity of the given entity type(s). When there is only one option, it
is not selected automatically.

The value is the selected :class:`Entity`, or None when nothing is selected.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        design = zln.SiblingEntityOptionField('Design', entity_type_names=['Design']))doc",
    .members =
        {
            attr("_type", "sibling_entity"),
        },
};

const ClassDef private_EntityMultiField{
    .name = "_EntityMultiField",
    .bases = {"_EntityField", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(entity_field_type, {abstract, as_property}),
        },
};

const ClassDef private_EntityMultiSelectField{
    .name = "_EntityMultiSelectField",
    .bases = {"_EntityMultiField", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(abstract_type, {abstract, as_property}),
        },
};

const ClassDef EntityMultiSelectField{
    .name = "EntityMultiSelectField",
    .bases = {"_EntityMultiField"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "multi_generic_entity"),
        },
};

const ClassDef ChildEntityMultiSelectField{
    .name = "ChildEntityMultiSelectField",
    .bases = {"_EntityMultiSelectField"},
    .doc = R"doc(Field to select any number of child entities of the given entity type(s).

The value is the list of the selected :class:`Entity` objects, an empty list when nothing is selected.

.. note:: The editor shows at most 5000 entities in the dropdown.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        piles = zln.ChildEntityMultiSelectField('Piles', entity_type_names=['Pile']))doc",
    .members =
        {
            attr("_type", "multi_child_entity"),
        },
};

const ClassDef ChildEntityManager{
    .name = "ChildEntityManager",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "child_entity_manager"),
        },
};

const ClassDef SiblingEntityMultiSelectField{
    .name = "SiblingEntityMultiSelectField",
    .bases = {"_EntityMultiSelectField"},
    .doc = R"doc(Field to select any number of sibling entities of the given entity type(s).

The value is the list of the selected :class:`Entity` objects, an empty list when nothing is selected.

.. note:: The editor shows at most 5000 entities in the dropdown.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        designs = zln.SiblingEntityMultiSelectField('Designs', entity_type_names=['Design']))doc",
    .members =
        {
            attr("_type", "multi_sibling_entity"),
        },
};

}  // namespace zp::classes
