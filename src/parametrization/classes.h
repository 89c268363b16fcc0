// classes.h: the class declarations of zelvan.parametrization, one per class,
// defined in the file of their family and created in this order by module.cpp.
// A private class `_Name` is declared here as `private_Name`.
#pragma once

#include "kit.h"

namespace zp::classes {

/// The abstract read-only `_type` of element bases: one whose body returns
/// None, and one whose body raises NotImplementedError.
extern const zk::Fn abstract_type;
extern const zk::Fn unimplemented_type;

// A const object at namespace scope is private to its file unless it was first declared extern.
// Files that define these objects therefore include this header; without it their definitions
// would not link with the code that uses them. Bases are given by name, and a Python class can
// only be created once its base exists, so a base must stand above the classes derived from it.
// This one is the base of `DynamicArray`.
extern const zk::ClassDef private_AttrGroup;
extern const zk::ClassDef Interaction;
extern const zk::ClassDef MapSelectInteraction;
extern const zk::ClassDef private_Field;
// Base of `Chat`, so it has to stay above it. A dynamic array refuses row fields of this kind, and
// through the inheritance it refuses a chat as well.
extern const zk::ClassDef private_ActionButton;
extern const zk::ClassDef DownloadButton;
extern const zk::ClassDef ActionButton;
extern const zk::ClassDef OptimizationButton;
extern const zk::ClassDef SetParamsButton;
extern const zk::ClassDef Lookup;
extern const zk::ClassDef FunctionLookup;
extern const zk::ClassDef RowLookup;
extern const zk::ClassDef BoolOperator;
extern const zk::ClassDef And;
extern const zk::ClassDef Or;
extern const zk::ClassDef Not;
extern const zk::ClassDef IsEqual;
extern const zk::ClassDef IsNotEqual;
extern const zk::ClassDef IsTrue;
extern const zk::ClassDef IsFalse;
extern const zk::ClassDef IsNotNone;
// Has no base and is thus no `BoolOperator`, which means that one such constraint is not accepted
// as the operand of another.
extern const zk::ClassDef DynamicArrayConstraint;
extern const zk::ClassDef DynamicArray;
// Stands below `DynamicArray` although the array uses its bound and visibility handlers. That
// works because the array looks the name up when it is evaluated, not when its class is created.
extern const zk::ClassDef Field;
extern const zk::ClassDef ColorField;
extern const zk::ClassDef DateField;
extern const zk::ClassDef NumberField;
extern const zk::ClassDef IntegerField;
extern const zk::ClassDef TextField;
extern const zk::ClassDef OutputField;
extern const zk::ClassDef LineBreak;
extern const zk::ClassDef BooleanField;
extern const zk::ClassDef private_SelectField;
extern const zk::ClassDef OptionField;
extern const zk::ClassDef MultiSelectField;
extern const zk::ClassDef AutocompleteField;
extern const zk::ClassDef private_EntityField;
extern const zk::ClassDef private_EntitySelectField;
extern const zk::ClassDef EntityOptionField;
extern const zk::ClassDef private_EntityOptionField;
extern const zk::ClassDef ChildEntityOptionField;
extern const zk::ClassDef SiblingEntityOptionField;
extern const zk::ClassDef private_EntityMultiField;
extern const zk::ClassDef private_EntityMultiSelectField;
extern const zk::ClassDef EntityMultiSelectField;
extern const zk::ClassDef ChildEntityMultiSelectField;
extern const zk::ClassDef ChildEntityManager;
extern const zk::ClassDef SiblingEntityMultiSelectField;
extern const zk::ClassDef private_FileField;
extern const zk::ClassDef FileField;
extern const zk::ClassDef MultiFileField;
extern const zk::ClassDef private_GeometryField;
extern const zk::ClassDef GeometrySelectField;
extern const zk::ClassDef GeometryMultiSelectField;
extern const zk::ClassDef Table;
extern const zk::ClassDef private_GeoField;
extern const zk::ClassDef GeoPointField;
extern const zk::ClassDef GeoPolylineField;
extern const zk::ClassDef GeoPolygonField;
extern const zk::ClassDef private_GeoMultiField;
extern const zk::ClassDef private_GeoMultiPointField;
extern const zk::ClassDef private_GeoMultiPolylineField;
extern const zk::ClassDef private_GeoMultiPolygonField;
extern const zk::ClassDef TextAreaField;
// `Text`, `Image`, `ChildEntityManager` and `HiddenField` are looked for by these names when a
// dynamic array checks its row fields, so a rename here has to be followed in that table.
extern const zk::ClassDef Text;
extern const zk::ClassDef Image;
extern const zk::ClassDef Chat;
extern const zk::ClassDef AutodeskFileField;
extern const zk::ClassDef HiddenField;
extern const zk::ClassDef OptionListElement;
extern const zk::ClassDef Parametrization;
extern const zk::ClassDef private_Group;
extern const zk::ClassDef Page;
extern const zk::ClassDef Step;
extern const zk::ClassDef Tab;
extern const zk::ClassDef Section;

}  // namespace zp::classes
