// module.cpp: the load sequence of zelvan.parametrization: imports, constants, classes, tables.
#include "classes.h"
#include "fast_paths.h"
#include "functions.h"

namespace zp {

namespace {

using namespace zk;
namespace c = classes;

// Has to run before the other steps: `bind_constants` reads `logging`, `Union` and `Callable` back
// from the module.
void bind_imports(ModuleBuilder& m) {
    for (const char* name : {"copy", "datetime", "json", "logging", "math", "numbers", "warnings"})
        m.import_module(name);
    m.from_import("abc", {"ABC", "abstractmethod"});
    m.from_import("collections", {"OrderedDict"});
    m.from_import("inspect", {"getfullargspec", "signature"});
    m.from_import("typing", {"Any", "Callable", "cast", "Optional", "Union", "Type", "Sequence", "Literal"});
    m.from_import("api_v1", {"Entity", "_API", "API", "FileResource", "ChatConversation"}, 1);
    m.from_import("core", {"ISCLOSE_ATOL", "_OrderedClass", "Color", "_removed_argument_deprecation",
                           "_EntityTypeSettings"}, 1);
    m.from_import("errors", {"_ParamNotFoundError", "UserError"}, 1);
    m.from_import("external.autodesk", {"AutodeskFile"}, 1);
    m.from_import("geometry", {"GeoPoint", "GeoPolyline", "GeoPolygon"}, 1);
    {
        // numpy and munch may warn while they load; that is not ours to report.
        WarningsSilenced quiet;
        // The guard lasts until the closing brace, so just these two imports run under it. An
        // import moved into the block would have its warnings hidden too.
        m.import_module("numpy", "np");
        m.from_import("munch", {"Munch", "munchify"});
    }
}

// Equivalent to `Union[a, b, ...]` in Python, where several members reach the subscript as one
// tuple. `typing` turns text members into forward references, so a class can be named before it
// exists.
py::object union_of(ModuleBuilder& m, std::initializer_list<py::handle> members) {
    // The tuple starts with empty slots, and the loop has to fill every one before Python code
    // sees it. Sizing it from `members` guarantees that.
    py::tuple args(members.size());
    std::size_t i = 0;
    for (py::handle h : members) args[i++] = h;
    return m.get("Union")[args];
}

// Runs after the imports and before the classes, so it may use imported names but can refer to
// this module's classes by text only.
void bind_constants(ModuleBuilder& m) {
    // These are plain names, not checked here against the module. A name that is never bound would
    // make `from ... import *` fail. Of the aliases made in `bind_classes`, only
    // `ZelvanParametrization` is listed, so a star import leaves out the others.
    py::list all;
    for (const char* name :
         {"ActionButton", "And", "AutocompleteField", "AutodeskFileField", "BooleanField", "BoolOperator", "Chat",
          "ChildEntityManager", "ChildEntityMultiSelectField", "ChildEntityOptionField", "ColorField", "DateField",
          "DownloadButton", "DynamicArray", "DynamicArrayConstraint", "EntityMultiSelectField", "EntityOptionField",
          "FileField", "FunctionLookup", "GeometryMultiSelectField", "GeometrySelectField", "GeoPointField",
          "GeoPolygonField", "GeoPolylineField", "HiddenField", "Image", "IntegerField", "Interaction", "IsEqual",
          "IsFalse", "IsNotEqual", "IsNotNone", "IsTrue", "LineBreak", "Lookup", "MapSelectInteraction",
          "MultiFileField", "MultiSelectField", "Not", "NumberField", "OptimizationButton", "OptionField",
          "OptionListElement", "Or", "OutputField", "Page", "Parametrization", "ZelvanParametrization", "RowLookup",
          "Section", "SetParamsButton", "SiblingEntityOptionField", "SiblingEntityMultiSelectField", "Step", "Tab",
          "Table", "Text", "TextAreaField", "TextField"})
        all.append(py::str(name));
    m.set("__all__", all);
    m.set("logger", m.get("logging").attr("getLogger")(m.get("__name__")));

    // These handles point at Python's built-in type objects and own no reference. The tuple built
    // in `union_of` takes its own.
    py::handle float_ = reinterpret_cast<PyObject*>(&PyFloat_Type);
    py::handle bool_ = reinterpret_cast<PyObject*>(&PyBool_Type);
    py::handle str_ = reinterpret_cast<PyObject*>(&PyUnicode_Type);
    py::object callable = m.get("Callable");
    // Text stands in for the classes because `bind_classes` has not run yet.
    py::str lookup("Lookup"), function_lookup("FunctionLookup"), row_lookup("RowLookup"),
        bool_operator("BoolOperator"), array_constraint("DynamicArrayConstraint");
    // Limits are numeric, so neither bool nor BoolOperator is a member here, unlike in the two
    // unions below.
    m.set("MinMaxType", union_of(m, {float_, lookup, function_lookup, row_lookup, callable}));
    m.set("ValueType", union_of(m, {float_, str_, bool_, bool_operator, lookup, function_lookup, row_lookup, callable}));
    // The only one of the three unions that accepts DynamicArrayConstraint. It leaves out plain
    // numbers and text.
    m.set("VisibleType",
          union_of(m, {bool_, bool_operator, lookup, function_lookup, array_constraint, row_lookup, callable}));
    m.set("_DATE_FORMAT", py::str("%Y-%m-%d"));
    py::set blacklist;
    blacklist.add(py::str("name"));
    blacklist.add(py::str("filename"));
    m.set("_PARAMS_BLACKLIST", blacklist);
}

/// The kinds whose values have a wire form of their own, keyed by `_type`.
void bind_field_type_mapping(ModuleBuilder& m) {
    // Needs the classes to be bound already, because `m.get` fetches the class objects themselves
    // and not their names.
    py::dict mapping;
    for (const char* name :
         {"GeoPointField", "GeoPolylineField", "GeoPolygonField", "_GeoMultiPointField", "_GeoMultiPolylineField",
          "_GeoMultiPolygonField", "ColorField", "DateField", "EntityOptionField", "ChildEntityOptionField",
          "SiblingEntityOptionField", "EntityMultiSelectField", "ChildEntityMultiSelectField",
          "SiblingEntityMultiSelectField", "FileField", "MultiFileField", "Chat", "AutodeskFileField"}) {
        py::object cls = m.get(name);
        // The key is the `_type` value of the class, which need not equal its name. Two classes
        // with the same `_type` would leave only the later one in the mapping.
        mapping[cls.attr("_type")] = cls;
    }
    m.set("_FIELD_TYPE_MAPPING", mapping);
}

// The order matters. Python needs a base class to exist when a derived class is created, and each
// alias comes after the class it refers to. Put a new class after its bases and before its
// aliases.
void bind_classes(ModuleBuilder& m) {
    m.add_class(c::private_AttrGroup);
    m.add_class(c::Interaction);
    m.add_class(c::MapSelectInteraction);
    m.add_class(c::private_Field);
    m.add_class(c::private_ActionButton);
    m.add_class(c::DownloadButton);
    m.add_class(c::ActionButton);
    m.alias("AnalyseButton", "ActionButton");
    m.add_class(c::OptimizationButton);
    m.alias("OptimiseButton", "OptimizationButton");
    m.add_class(c::SetParamsButton);
    // `FunctionLookup` refers to `BoolOperator`, added further down, by name inside `_evaluate`.
    // That name is needed only when a constraint is evaluated, so this order works.
    m.add_class(c::Lookup);
    m.add_class(c::FunctionLookup);
    m.add_class(c::RowLookup);
    m.add_class(c::BoolOperator);
    m.add_class(c::And);
    m.add_class(c::Or);
    m.add_class(c::Not);
    m.add_class(c::IsEqual);
    // A function among the classes: the module needs it by the time a FunctionLookup with a text
    // argument is evaluated, not when that class is added.
    m.add_function(functions::check_string_in_params);
    m.add_class(c::IsNotEqual);
    m.add_class(c::IsTrue);
    m.add_class(c::IsFalse);
    m.add_class(c::IsNotNone);
    m.add_class(c::DynamicArrayConstraint);
    m.add_class(c::DynamicArray);
    m.add_class(c::Field);
    m.add_class(c::ColorField);
    m.add_class(c::DateField);
    m.add_class(c::NumberField);
    m.add_class(c::IntegerField);
    m.add_class(c::TextField);
    m.add_class(c::OutputField);
    m.add_class(c::LineBreak);
    m.add_class(c::BooleanField);
    m.alias("ToggleButton", "BooleanField");
    m.add_class(c::private_SelectField);
    m.add_class(c::OptionField);
    m.add_class(c::MultiSelectField);
    m.alias("MultipleSelectField", "MultiSelectField");
    m.add_class(c::AutocompleteField);
    m.add_class(c::private_EntityField);
    m.add_class(c::private_EntitySelectField);
    m.add_class(c::EntityOptionField);
    m.add_class(c::private_EntityOptionField);
    m.add_class(c::ChildEntityOptionField);
    m.add_class(c::SiblingEntityOptionField);
    m.add_class(c::private_EntityMultiField);
    m.add_class(c::private_EntityMultiSelectField);
    m.add_class(c::EntityMultiSelectField);
    m.add_class(c::ChildEntityMultiSelectField);
    m.add_class(c::ChildEntityManager);
    m.add_class(c::SiblingEntityMultiSelectField);
    m.add_class(c::private_FileField);
    m.add_class(c::FileField);
    m.add_class(c::MultiFileField);
    m.add_class(c::private_GeometryField);
    m.add_class(c::GeometrySelectField);
    m.add_class(c::GeometryMultiSelectField);
    m.add_class(c::Table);
    m.alias("TableInput", "Table");
    m.add_class(c::private_GeoField);
    m.add_class(c::GeoPointField);
    m.add_class(c::GeoPolylineField);
    m.add_class(c::GeoPolygonField);
    m.add_class(c::private_GeoMultiField);
    m.add_class(c::private_GeoMultiPointField);
    m.add_class(c::private_GeoMultiPolylineField);
    m.add_class(c::private_GeoMultiPolygonField);
    m.add_class(c::TextAreaField);
    m.alias("TextAreaInput", "TextAreaField");
    m.add_class(c::Text);
    m.add_class(c::Image);
    m.add_class(c::Chat);
    m.add_class(c::AutodeskFileField);
    m.add_class(c::HiddenField);
    m.add_class(c::OptionListElement);
    m.add_class(c::Parametrization);
    // This alias is listed in `__all__`, so removing it here means removing it there too.
    m.alias("ZelvanParametrization", "Parametrization");
    m.add_class(c::private_Group);
    m.add_class(c::Page);
    m.add_class(c::Step);
    m.add_class(c::Tab);
    m.add_class(c::Section);
}

// The steps depend on each other: imports feed the constants, and the classes must exist before
// the field type mapping collects them. Functions that are looked up by name at call time can come
// later.
void body(ModuleBuilder& m) {
    bind_imports(m);
    bind_constants(m);
    bind_classes(m);
    m.add_function(functions::get_key_recursive);
    m.add_function(functions::set_key_recursive);
    m.add_function(functions::add_key_recursive);
    bind_field_type_mapping(m);
    m.add_function(functions::serialize_params);
    m.add_function(functions::deserialize_params);
    m.add_function(functions::deserialize_summary);
    // Runs last, so it receives the module with every class, function and table above already
    // bound.
    fast::remember_originals(m);
}

// Ties the short name and the full dotted name of the module to `body`, the function that fills
// it.
ModuleRecord record{"parametrization", "zelvan.parametrization", body};

}  // namespace

}  // namespace zp

// Stands outside the namespaces, hence the qualified `zp::record`. The record sits in an unnamed
// namespace, so it can be reached only from this source file, and the macro has to stay here with
// it.
ZK_MODULE_INIT(parametrization, zp::record)
