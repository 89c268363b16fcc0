// entity_fields.cpp: the entity pickers (single and multiple), their abstract bases and the child entity manager.
#include "classes.h"
#include "evaluation.h"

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

/// `super().__init__(<keywords>)` with the call's own arguments, in the order
/// of `keywords`; null with the error set when it fails.
py::object init_parent(Call& c, const Keywords& keywords, std::initializer_list<py::handle> args) {
    // Looking up the bound __init__ on super() and calling it are separate steps, and each can
    // fail. Both leave the Python error set, so a constructor that gets null back has to return an
    // empty object without raising anything else.
    py::object parent_init = attr_or_null(c.super(), "__init__"_n);
    if (!parent_init) return {};
    // Every value travels by keyword and none by position, so args must hold exactly one value per
    // name in keywords. A swapped pair would still run and hand the parent, for example, the flex
    // value as visible.
    return call_or_null(parent_init, args, &keywords);
}

/// `super()._generate_entity_type(name)`, the path alone: the dict that a
/// concrete picker extends with its own last key.
py::object parent_dict(const Call& c, py::handle name) {
    // The lookup starts above the class of the running method, so a picker's override reaches the
    // dict built by _EntityField instead of calling itself.
    return call_method_or_null(c.super(), "_generate_entity_type"_n, {name});
}

// ---------------------------------------------------------------------------
// _EntityField

extern const Fn entity_field_init, entity_field_generate_entity_type, entity_field_generate;

}  // namespace

// Root of the single and multiple pickers. It keeps the type names and builds the shared part of
// the element dict, while the two abstract bases below add the conversion between entities and
// ids. The abstract _type property bars instances until a subclass puts a plain value in its
// place.
const ClassDef private_EntityField{
    .name = "_EntityField",
    .bases = {"Field", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(entity_field_init),
            method(entity_field_type, {abstract, as_property}),
            method(entity_field_generate_entity_type),
            method(entity_field_generate),
        },
};

namespace {

// These names pair by position with the values in entity_field_init, which has flex before visible
// although its signature declares them the other way round. Change this list and that call
// together.
const Keywords field_init_keywords{"ui_name", "name", "flex", "visible", "description"};

// The declaration and the Args reader in the body share this one object, so the names read there
// are the names declared here. All parameters after self are keyword-only, and ui_name has no
// default, so subclasses must pass it.
constexpr auto entity_field_init_signature = params(
    arg("self"),
    kwonly("ui_name").ann("str"),
    kwonly("name").ann("str").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("flex").ann("int").def(None),
    kwonly("entity_type_names").ann("list[str]").def(None),
    kwonly("description").ann("str").def(None));

// The last constructor before Field in the chain of the pickers. It passes the five general
// arguments on and keeps entity_type_names for itself, since Field is not given it.
const Fn entity_field_init{
    .name = "__init__",
    .params = entity_field_init_signature,
    .body = [](Call& c) -> py::object {
        Args<entity_field_init_signature> a(c);
        // Field checks the description and the visibility callback; the type
        // names are the platform's to judge.
        if (!init_parent(c, field_init_keywords, {a["ui_name"], a["name"], a["flex"], a["visible"], a["description"]}))
            return {};
        // The attribute is stored even when the names are None. Both the element dict and the
        // allow_all_types test read it later, and None has a meaning of its own there, so it must
        // exist on every constructed picker.
        if (!store_attr(a.self(), "_entity_type_names"_n, a["entity_type_names"])) return {};
        return py::none();
    },
    .uses_super = true,
};

// Base element dict, which the concrete pickers reach through parent_dict and then extend. The
// pair in the body ties the dict key allowed_types to the attribute _entity_type_names that the
// constructor stored.
const Fn entity_field_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        return picker_dict(a.self(), a["name"], {{"allowed_types"_n, "_entity_type_names"_n}});
    },
};

// The entity and workspace arguments are keyword-only and required, while dynamic_array_name may
// be left out. The body is also used by ChildEntityManager at the end of the file, so replacing it
// here changes that class too.
const Fn entity_field_generate{
    .name = "_generate",
    .params =
        {
            arg("self"),
            arg("name"),
            arg("params").ann("Munch"),
            kwonly("entity_id").ann("int"),
            kwonly("entity_name").ann("str"),
            kwonly("workspace_id").ann("int"),
            kwonly("dynamic_array_name").ann("str").def(None),
        },
    .returns = "dict[str, Any]",
    .body = default_generate,
};

// ---------------------------------------------------------------------------
// _EntitySelectField: the value is one Entity (or None), its wire form the entity's id.

extern const Fn select_serialize_param, select_deserialize_param;

}  // namespace

// Adds the conversion for one entity. Both converters are static because they need nothing from
// the field, which lets the multiple pickers call _deserialize_param on the class itself for each
// of their items.
const ClassDef private_EntitySelectField{
    .name = "_EntitySelectField",
    .bases = {"_EntityField", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(entity_field_type, {abstract, as_property}),
            method(select_serialize_param, {as_static}),
            method(select_deserialize_param, {as_static}),
        },
};

namespace {

constexpr auto select_serialize_param_signature = params(arg("value").ann("Entity"));

// Returns the entity's id attribute as it is, without checking that it is an int. The value has to
// be an entity: None has no id and ends in an AttributeError.
const Fn select_serialize_param{
    .name = "_serialize_param",
    .params = select_serialize_param_signature,
    .returns = "int",
    .body = [](Call& c) -> py::object {
        Args<select_serialize_param_signature> a(c);
        return attr_or_null(a["value"], "id"_n);
    },
};

// Names the last value of the get_entity call below; the value before it goes by position.
const Keywords workspace_keyword{"workspace_id"};

// The trailing catch-all takes keywords that this converter does not read, so a caller can pass
// one common set of keywords to different fields.
constexpr auto select_deserialize_param_signature = params(
    arg("value").ann("Any"),
    kwonly("workspace_id").ann("int").def(None),
    kwonly("api").ann("_API").def(None),
    starstar("__"));

// Turns an id from the frontend into an Entity by asking the API client. With value 7 and
// workspace_id 3 the call becomes client.get_entity(7, workspace_id=3), and its result or its
// error goes back unchanged.
const Fn select_deserialize_param{
    .name = "_deserialize_param",
    .params = select_deserialize_param_signature,
    .returns = "Optional[Entity]",
    .body = [](Call& c) -> py::object {
        Args<select_deserialize_param_signature> a(c);
        py::handle value = a["value"], workspace_id = a["workspace_id"], api = a["api"];
        // An empty selection is settled before the type check, which would reject None, and before
        // any client is created.
        if (value.is_none()) return py::none();
        // Exactly int: True, 3.0, "3" and int subclasses are not entity ids.
        if (!Py_IS_TYPE(value.ptr(), &PyLong_Type))
            return fail(PyExc_TypeError, "Entity cannot be instantiated from a non-integer entity_id.");
        // Follows Python's truth test, as in `api or API()`: a falsy object counts as not given,
        // the same as None. The test can run Python code and raise, which is the negative result.
        int given = PyObject_IsTrue(api.ptr());
        if (given < 0) return {};
        // API is looked up in the module globals at the time of the call, and only when no client
        // was given. Both branches end in an owned reference, so client can be used the same way
        // below.
        py::object client = given ? py::reinterpret_borrow<py::object>(api) : call_or_null(c.global("API"_n), {});
        if (!client) return {};
        // workspace_id is passed on even when it is None, so the choice of a default workspace is
        // left to the client.
        return call_method_or_null(client, "get_entity"_n, {value, workspace_id}, &workspace_keyword);
    },
};

// ---------------------------------------------------------------------------
// _EntityMultiField: the value is a list of Entity, its wire form the list of their ids.

extern const Fn multi_serialize_param, multi_deserialize_param;

}  // namespace

// The list counterpart of _EntitySelectField. It derives from _EntityField and not from the single
// picker, so it shares the constructor and the dict but reaches the single conversion by name
// through the module globals.
const ClassDef private_EntityMultiField{
    .name = "_EntityMultiField",
    .bases = {"_EntityField", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(entity_field_type, {abstract, as_property}),
            method(multi_serialize_param, {as_static}),
            method(multi_deserialize_param, {as_static}),
        },
};

namespace {

constexpr auto multi_serialize_param_signature = params(arg("value").ann("list[Entity]"));

// The per-item conversion stays with _EntitySelectField, whose class is handed to serialize_each.
// Entities with ids 4 and 9 become [4, 9].
const Fn multi_serialize_param{
    .name = "_serialize_param",
    .params = multi_serialize_param_signature,
    .returns = "list[int]",
    .body = [](Call& c) -> py::object {
        Args<multi_serialize_param_signature> a(c);
        return serialize_each(a["value"], c.global("_EntitySelectField"_n));
    },
};

// Names the last two values of each per-item call below, in that order; the item itself goes by
// position.
const Keywords converter_keywords{"workspace_id", "api"};

constexpr auto multi_deserialize_param_signature = params(
    arg("value").ann("Any"),
    kwonly("workspace_id").ann("int").def(None),
    kwonly("api").ann("_API").def(None),
    starstar("__"));

// Converts each id through the single picker's converter and collects the entities in input order.
// An empty list gives an empty list. For [7, None] the entity 7 is fetched first, then the None
// stops the loop with a TypeError and the partial list is dropped.
const Fn multi_deserialize_param{
    .name = "_deserialize_param",
    .params = multi_deserialize_param_signature,
    .returns = "list[Entity]",
    .body = [](Call& c) -> py::object {
        Args<multi_deserialize_param_signature> a(c);
        py::handle value = a["value"], workspace_id = a["workspace_id"], api = a["api"];
        // Only a test: the items are read by a fresh iteration below.
        if (!py::reinterpret_steal<py::object>(PyObject_GetIter(value.ptr()))) {
            // Only a TypeError means that the value cannot be iterated and gets the clearer
            // message. Any other exception raised by the value's own __iter__ goes through
            // untouched.
            if (!error_matches(PyExc_TypeError)) return {};
            return fail_from_none_text(PyExc_TypeError,
                                       "Could not create a list of Entity objects: value is not a sequence.");
        }
        py::list entities;
        if (!for_each_item(value, [&](py::handle item) {
                // Each item on its own: without `api`, every item makes its own API().
                py::object entity = call_method_or_null(c.global("_EntitySelectField"_n), "_deserialize_param"_n,
                                                        {item, workspace_id, api}, &converter_keywords);
                // False ends the loop with the error already set, for instance the TypeError about
                // a non-integer id or whatever the client raised.
                if (!entity) return false;
                // The single converter turns None into None, because an empty choice is valid
                // there. Inside a list it has no meaning, so it is rejected here instead of being
                // added as an empty entry.
                if (entity.is_none()) {
                    fail(PyExc_TypeError, "Could not create a list of Entity objects: array value cannot be None.");
                    return false;
                }
                // PyList_Append takes its own reference and returns 0 on success, so the
                // comparison gives true to go on and false, with the error set, to stop.
                return PyList_Append(entities.ptr(), entity.ptr()) == 0;
            }))
            return {};
        return entities;
    },
};

// ---------------------------------------------------------------------------
// EntityOptionField

extern const Fn entity_option_field_init, entity_option_field_generate_entity_type;

}  // namespace

// A concrete picker: the plain _type string overrides the abstract property, which makes the class
// instantiable. Unlike the child and sibling pickers it demands at least one type name and writes
// common_ancestor_type instead of allow_all_types.
const ClassDef EntityOptionField{
    .name = "EntityOptionField",
    .bases = {"_EntitySelectField"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "generic_entity"),
            method(entity_option_field_init),
            method(entity_option_field_generate_entity_type),
        },
};

namespace {

// Shared by three constructors: those of EntityOptionField, of EntityMultiSelectField and of the
// child and sibling pickers. Each lists its values in this order, with entity_type_names last, so
// a new name here needs a new value in all three calls.
const Keywords picker_init_keywords{"ui_name", "name", "flex", "visible", "description", "entity_type_names"};

/// The parameters of the constructors of EntityOptionField and EntityMultiSelectField.
constexpr auto typed_picker_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("entity_type_names").ann("list[str]"),
    kwonly("name").ann("str").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("flex").ann("int").def(None),
    kwonly("description").ann("str").def(None));

// Runs the parent constructor first, then checks the number of type names, so a bad description or
// visibility is reported before an empty list. The attributes set by the parent are already in
// place when the count check raises.
const Fn entity_option_field_init{
    .name = "__init__",
    .params = typed_picker_init_signature,
    .body = [](Call& c) -> py::object {
        Args<typed_picker_init_signature> a(c);
        py::handle self = a.self(), ui_name = a["ui_name"], entity_type_names = a["entity_type_names"];
        if (!init_parent(c, picker_init_keywords,
                         {ui_name, a["name"], a["flex"], a["visible"], a["description"], entity_type_names}))
            return {};
        // Asks Python for the length, so an object without one, such as None, fails with a
        // TypeError here. The negative result must be handled before the comparison with 1, or the
        // error would be replaced by the ValueError.
        Py_ssize_t count = PyObject_Size(entity_type_names.ptr());
        if (count < 0) return {};
        if (count < 1) {
            // The label is formatted to a string object first because %U accepts nothing else. For
            // the label Design and an empty list the message reads: EntityOptionField 'Design'
            // should specify at least 1 'entity_type_names'.
            py::object label = format_or_null(ui_name);
            if (!label) return {};
            return fail_with(PyExc_ValueError,
                             steal(PyUnicode_FromFormat("EntityOptionField '%U' should specify at least 1 "
                                                        "'entity_type_names'.",
                                                        label.ptr())));
        }
        // ancestor_entity_type_body reads this attribute when the element dict is built, so it has
        // to exist even though its value is None.
        if (!store_attr(self, "_common_ancestor_type"_n, py::none())) return {};
        return py::none();
    },
    .uses_super = true,
};

/// The element dict of EntityOptionField and EntityMultiSelectField, whose parameter lists differ only in the
/// annotations: the parent's, with the common ancestor type.
template <const auto& definition_signature>
py::object ancestor_entity_type_body(Call& c) {
    Args<definition_signature> a(c);
    // The parent's dict already holds allowed_types; the code below adds one key to that same dict
    // and returns it, so no key is copied by hand.
    py::object entity = parent_dict(c, a["name"]);
    if (!entity) return {};
    // A null here means the lookup failed with an error set. A stored None is an ordinary object
    // and goes into the dict as the value of common_ancestor_type.
    py::object ancestor = attr_or_null(a.self(), "_common_ancestor_type"_n);
    if (!ancestor || !store_item(entity, "common_ancestor_type"_n, ancestor)) return {};
    return entity;
}

constexpr auto entity_option_field_generate_entity_type_signature = params(arg("self"), arg("name"), starstar("__"));

const Fn entity_option_field_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_option_field_generate_entity_type_signature,
    .returns = "dict",
    .body = ancestor_entity_type_body<entity_option_field_generate_entity_type_signature>,
    .uses_super = true,
};

// ---------------------------------------------------------------------------
// _EntityOptionField: the child and sibling pickers, where no type names means every type.

extern const Fn option_picker_init, option_picker_generate_entity_type;

}  // namespace

// Holds everything the child and sibling pickers have in common. It stays abstract, and the two
// concrete classes below supply nothing but their _type string.
const ClassDef private_EntityOptionField{
    .name = "_EntityOptionField",
    .bases = {"_EntitySelectField", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(option_picker_init),
            method(entity_field_type, {abstract, as_property}),
            method(option_picker_generate_entity_type),
        },
};

// Constructor, conversion and element dict are all inherited; the _type string is what sets this
// class apart from the sibling picker in the frontend data.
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

namespace {

// Here name, visible and flex can also be given by position, in this order, unlike in
// EntityOptionField where they are keyword-only. Reordering them would change the meaning of
// existing positional calls.
constexpr auto option_picker_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("name").ann("str").def(None),
    arg("visible").ann("VisibleType").def(true),
    arg("flex").ann("int").def(None),
    kwonly("entity_type_names").ann("list[str]").def(None),
    kwonly("description").ann("str").def(None));

// Serves both _EntityOptionField and _EntityMultiSelectField. It finds its parent through
// c.super() and names no class, so the same body fits both hierarchies.
const Fn option_picker_init{
    .name = "__init__",
    .params = option_picker_init_signature,
    .doc = R"doc(See :class:`Field` for the parameters that every field shares.

:param entity_type_names: Names of the entity types whose entities can be selected. With None (the default),
    entities of every type can be selected.)doc",
    .body = [](Call& c) -> py::object {
        Args<option_picker_init_signature> a(c);
        // The names are passed on without a length check, so None and an empty list are both
        // accepted; the element dict tells them apart later. visible and flex swap places against
        // the signature, which is harmless because they travel by keyword.
        if (!init_parent(c, picker_init_keywords,
                         {a["ui_name"], a["name"], a["flex"], a["visible"], a["description"], a["entity_type_names"]}))
            return {};
        return py::none();
    },
    .uses_super = true,
};

/// The element dict of the single and multi pickers of child and sibling entities, whose parameter lists differ
/// only in the annotations: the parent's, with whether every type is allowed.
template <const auto& definition_signature>
py::object allow_all_entity_type_body(Call& c) {
    Args<definition_signature> a(c);
    // The parent has already put the names under allowed_types, so with no names given the dict
    // carries None there next to allow_all_types set to True. With ['Pile'] it carries that list
    // and False.
    py::object entity = parent_dict(c, a["name"]);
    if (!entity) return {};
    // The stored attribute is read again instead of the dict entry, so the test depends on what
    // the constructor kept. Null is a failed lookup, whereas None is a real answer and must not be
    // mistaken for it.
    py::object names = attr_or_null(a.self(), "_entity_type_names"_n);
    // An empty list restricts the choice as much as any list: only None allows all types.
    if (!names || !store_item(entity, "allow_all_types"_n, py::bool_(names.is_none()))) return {};
    return entity;
}

constexpr auto option_picker_generate_entity_type_signature = params(arg("self"), arg("name"), starstar("__"));

const Fn option_picker_generate_entity_type{
    .name = "_generate_entity_type",
    .params = option_picker_generate_entity_type_signature,
    .returns = "dict",
    .body = allow_all_entity_type_body<option_picker_generate_entity_type_signature>,
    .uses_super = true,
};

// ---------------------------------------------------------------------------
// _EntityMultiSelectField: the child and sibling multi pickers, where no type names means every type.
// Its constructor is the option pickers' own (`option_picker_init`); the element dict adds the same key.

extern const Fn multi_picker_generate_entity_type;

}  // namespace

// Mirrors _EntityOptionField on top of the list conversion. The constructor is the very same Fn,
// so a change to its parameters or defaults reaches the single and the multiple pickers at once.
const ClassDef private_EntityMultiSelectField{
    .name = "_EntityMultiSelectField",
    .bases = {"_EntityMultiField", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(option_picker_init),
            method(entity_field_type, {abstract, as_property}),
            method(multi_picker_generate_entity_type),
        },
};

namespace {

// Shares its body with the single pickers and differs in the signature it is instantiated with.
// The template reads its arguments through that signature, so .params and the template argument
// must name the same one.
const Fn multi_picker_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = allow_all_entity_type_body<entity_type_signature>,
    .uses_super = true,
};

// ---------------------------------------------------------------------------
// EntityMultiSelectField: entities of named types, anywhere in the workspace.

extern const Fn entity_multi_select_field_init, entity_multi_select_field_generate_entity_type;

}  // namespace

// The list version of EntityOptionField, with the same rule of at least one type name and the same
// common_ancestor_type key. It derives straight from _EntityMultiField, so allow_all_types is not
// part of its dict.
const ClassDef EntityMultiSelectField{
    .name = "EntityMultiSelectField",
    .bases = {"_EntityMultiField"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "multi_generic_entity"),
            method(entity_multi_select_field_init),
            method(entity_multi_select_field_generate_entity_type),
        },
};

// Only _type is its own; the list conversion comes from _EntityMultiField, and the constructor and
// allow_all_types from _EntityMultiSelectField.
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

namespace {

// Takes the same steps as entity_option_field_init in the same order: parent constructor, count
// check, then the ancestor attribute. Only the class name in the message and the way the text is
// built differ, so keep the two in step.
const Fn entity_multi_select_field_init{
    .name = "__init__",
    .params = typed_picker_init_signature,
    .doc = R"doc(See :class:`Field` for the parameters that every field shares.

:param entity_type_names: Names of the entity types whose entities can be selected; at least one.

:raises ValueError: when ``entity_type_names`` is empty.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        designs = zln.EntityMultiSelectField('Designs', ['Design', 'Variant']))doc",
    .body = [](Call& c) -> py::object {
        Args<typed_picker_init_signature> a(c);
        py::handle self = a.self(), ui_name = a["ui_name"], entity_type_names = a["entity_type_names"];
        if (!init_parent(c, picker_init_keywords,
                         {ui_name, a["name"], a["flex"], a["visible"], a["description"], entity_type_names}))
            return {};
        // As in the single picker, a value without a length fails with its own TypeError, and an
        // empty list leads to the ValueError below.
        Py_ssize_t count = PyObject_Size(entity_type_names.ptr());
        if (count < 0) return {};
        if (count < 1) {
            py::object message =
                quoting("EntityMultiSelectField '", ui_name, "' should specify at least 1 'entity_type_names'.");
            // Building the message formats ui_name, which can itself fail; that error then stands
            // in place of the ValueError.
            if (!message) return {};
            return fail_with(PyExc_ValueError, message);
        }
        // Needed by the element dict, which reads the attribute and would fail on a field that
        // lacks it.
        if (!store_attr(self, "_common_ancestor_type"_n, py::none())) return {};
        return py::none();
    },
    .uses_super = true,
};

// Uses the body of EntityOptionField with this class's signature, so a change to the ancestor key
// affects both classes.
const Fn entity_multi_select_field_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = ancestor_entity_type_body<entity_type_signature>,
    .uses_super = true,
};

// ---------------------------------------------------------------------------
// ChildEntityManager: creates, shows and deletes the child entities of one type; it holds no value.

extern const Fn child_entity_manager_init, child_entity_manager_generate_entity_type, child_entity_manager_generate;

}  // namespace

// Derives from Field directly and not from _EntityField, so it has no list of type names and none
// of the pickers' conversions. It works with a single type name and builds its whole element dict
// itself.
const ClassDef ChildEntityManager{
    .name = "ChildEntityManager",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "child_entity_manager"),
            method(child_entity_manager_init),
            method(child_entity_manager_generate_entity_type),
            method(child_entity_manager_generate),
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

namespace {

// Field gets just these two; name, flex and description cannot be set on a manager and are left to
// Field's own defaults.
const Keywords manager_init_keywords{"ui_name", "visible"};

constexpr auto child_entity_manager_init_signature = params(
    arg("self"),
    arg("entity_type_name").ann("str"),
    kwonly("visible").ann("VisibleType").def(true));

const Fn child_entity_manager_init{
    .name = "__init__",
    .params = child_entity_manager_init_signature,
    .doc = R"doc(Manager in which the user creates, inspects and deletes the child entities of one entity type.
The manager has no value in the parameter set, and its label is made from the entity type name.

:param entity_type_name: Name of the entity type of the child entities that the manager shows.
:param visible: Visibility of the manager; see :class:`Field`.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        piles = zln.ChildEntityManager('Pile'))doc",
    .body = [](Call& c) -> py::object {
        Args<child_entity_manager_init_signature> a(c);
        py::handle self = a.self(), entity_type_name = a["entity_type_name"];
        // Stored before the parent constructor runs, the reverse of the pickers' order, so the
        // attribute is already present while Field sets itself up.
        if (!store_attr(self, "_entity_type_name"_n, entity_type_name)) return {};
        // Field needs a label although the caller gives none, so one is made from the type name:
        // 'Pile' becomes ChildEntityManager ('Pile').
        py::object ui_name = quoting("ChildEntityManager ('", entity_type_name, "')");
        if (!ui_name) return {};
        if (!init_parent(c, manager_init_keywords, {ui_name, a["visible"]})) return {};
        return py::none();
    },
    .uses_super = true,
};

// Builds the dict from nothing, without calling the parent's version, so a key added to the
// pickers' base dict does not appear here by itself.
const Fn child_entity_manager_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict[str, Any]",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self();
        // Read through the instance, so a subclass that overrides _type changes the emitted type
        // without touching this method.
        py::object kind = attr_or_null(self, "_type"_n);
        if (!kind) return {};
        py::object type_name = attr_or_null(self, "_entity_type_name"_n);
        if (!type_name) return {};
        py::dict entity;
        // The stores run left to right and stop at the first failure, which leaves the error set
        // and drops the partial dict. The visible entry starts as None, as the constructor's
        // visibility is not read here, and callback_exceptions gets a new list on each call, so no
        // two dicts share one.
        if (!store_item(entity, "type"_n, kind) || !store_item(entity, "entity_type_name"_n, type_name) ||
            !store_item(entity, "visible"_n, py::none()) || !store_item(entity, "parametrization_path"_n, a["name"]) ||
            !store_item(entity, "callback_exceptions"_n, py::list()))
            return {};
        return entity;
    },
};

// The body is copied while this object is initialised. That relies on entity_field_generate being
// defined earlier in the same file, since dynamic initialisation follows the order of definition;
// moving this above it could copy an empty body.
const Fn child_entity_manager_generate{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Any]",
    // The entity pickers' body (declared above): `_default_generate` with every argument.
    .body = entity_field_generate.body,
};

}  // namespace

}  // namespace zp::classes
