"""Loading of zelvan.parametrization: the namespace it leaves and what an import refuses."""

import abc
import builtins
import collections
import copy
import importlib
import importlib.util
import inspect
import json
import logging
import os
import pickle
import subprocess
import sys
import textwrap
import types
import typing

import pytest

import zelvan.parametrization as zp

MODULE_NAME = "zelvan.parametrization"

PUBLIC_NAMES = [
    "ActionButton", "And", "AutocompleteField", "AutodeskFileField", "BooleanField",
    "BoolOperator", "Chat", "ChildEntityManager", "ChildEntityMultiSelectField",
    "ChildEntityOptionField", "ColorField", "DateField", "DownloadButton", "DynamicArray",
    "DynamicArrayConstraint", "EntityMultiSelectField", "EntityOptionField", "FileField",
    "FunctionLookup", "GeometryMultiSelectField", "GeometrySelectField", "GeoPointField",
    "GeoPolygonField", "GeoPolylineField", "HiddenField", "Image", "IntegerField",
    "Interaction", "IsEqual", "IsFalse", "IsNotEqual", "IsNotNone", "IsTrue", "LineBreak",
    "Lookup", "MapSelectInteraction", "MultiFileField", "MultiSelectField", "Not",
    "NumberField", "OptimizationButton", "OptionField", "OptionListElement", "Or",
    "OutputField", "Page", "Parametrization", "ZelvanParametrization", "RowLookup",
    "Section", "SetParamsButton", "SiblingEntityOptionField", "SiblingEntityMultiSelectField",
    "Step", "Tab", "Table", "Text", "TextAreaField", "TextField",
]

# Marks a `_type` declared as an abstract read-only property.
ABSTRACT = "<abstract>"

# name, base names, `_type` (text, ABSTRACT, or None for none), metaclass kind;
# in the order in which the import creates the classes.
CLASSES = [
    ("_AttrGroup", (), None, "type"),
    ("Interaction", ("ABC",), ABSTRACT, "abc"),
    ("MapSelectInteraction", ("Interaction",), "map_select", "abc"),
    ("_Field", ("ABC",), ABSTRACT, "abc"),
    ("_ActionButton", ("_Field",), ABSTRACT, "abc"),
    ("DownloadButton", ("_ActionButton",), "download-button", "abc"),
    ("ActionButton", ("_ActionButton",), "analyse-button", "abc"),
    ("OptimizationButton", ("_ActionButton",), "optimise-button", "abc"),
    ("SetParamsButton", ("_ActionButton",), "set-params-button", "abc"),
    ("Lookup", (), None, "type"),
    ("FunctionLookup", (), None, "type"),
    ("RowLookup", (), None, "type"),
    ("BoolOperator", ("ABC",), None, "abc"),
    ("And", ("BoolOperator",), None, "abc"),
    ("Or", ("BoolOperator",), None, "abc"),
    ("Not", ("BoolOperator",), None, "abc"),
    ("IsEqual", ("BoolOperator",), None, "abc"),
    ("IsNotEqual", ("IsEqual",), None, "abc"),
    ("IsTrue", ("IsEqual",), None, "abc"),
    ("IsFalse", ("IsEqual",), None, "abc"),
    ("IsNotNone", ("IsNotEqual",), None, "abc"),
    ("DynamicArrayConstraint", (), None, "type"),
    ("DynamicArray", ("_AttrGroup",), "DynamicArray", "type"),
    ("Field", ("_Field",), ABSTRACT, "abc"),
    ("ColorField", ("Field",), "color", "abc"),
    ("DateField", ("Field",), "date", "abc"),
    ("NumberField", ("Field",), "number", "abc"),
    ("IntegerField", ("NumberField",), "integer", "abc"),
    ("TextField", ("Field",), "text", "abc"),
    ("OutputField", (), "output", "type"),
    ("LineBreak", (), "lineBreak", "type"),
    ("BooleanField", ("Field",), "toggle", "abc"),
    ("_SelectField", ("Field", "ABC"), ABSTRACT, "abc"),
    ("OptionField", ("_SelectField",), "select", "abc"),
    ("MultiSelectField", ("_SelectField",), "select", "abc"),
    ("AutocompleteField", ("_SelectField",), "autocomplete", "abc"),
    ("_EntityField", ("Field", "ABC"), ABSTRACT, "abc"),
    ("_EntitySelectField", ("_EntityField", "ABC"), ABSTRACT, "abc"),
    ("EntityOptionField", ("_EntitySelectField",), "generic_entity", "abc"),
    ("_EntityOptionField", ("_EntitySelectField", "ABC"), ABSTRACT, "abc"),
    ("ChildEntityOptionField", ("_EntityOptionField",), "child_entity", "abc"),
    ("SiblingEntityOptionField", ("_EntityOptionField",), "sibling_entity", "abc"),
    ("_EntityMultiField", ("_EntityField", "ABC"), ABSTRACT, "abc"),
    ("_EntityMultiSelectField", ("_EntityMultiField", "ABC"), ABSTRACT, "abc"),
    ("EntityMultiSelectField", ("_EntityMultiField",), "multi_generic_entity", "abc"),
    ("ChildEntityMultiSelectField", ("_EntityMultiSelectField",), "multi_child_entity", "abc"),
    ("ChildEntityManager", ("Field",), "child_entity_manager", "abc"),
    ("SiblingEntityMultiSelectField", ("_EntityMultiSelectField",), "multi_sibling_entity", "abc"),
    ("_FileField", ("Field", "ABC"), ABSTRACT, "abc"),
    ("FileField", ("_FileField",), "file", "abc"),
    ("MultiFileField", ("_FileField",), "multi_file", "abc"),
    ("_GeometryField", ("Field", "ABC"), ABSTRACT, "abc"),
    ("GeometrySelectField", ("_GeometryField",), "geometry_select", "abc"),
    ("GeometryMultiSelectField", ("_GeometryField",), "geometry_multi_select", "abc"),
    ("Table", ("Field", "_AttrGroup"), "table", "abc"),
    ("_GeoField", ("Field",), ABSTRACT, "abc"),
    ("GeoPointField", ("_GeoField",), "geo_point", "abc"),
    ("GeoPolylineField", ("_GeoField",), "geo_polyline", "abc"),
    ("GeoPolygonField", ("_GeoField",), "geo_polygon", "abc"),
    ("_GeoMultiField", ("_GeoField",), ABSTRACT, "abc"),
    ("_GeoMultiPointField", ("_GeoMultiField",), "geo_multi_point", "abc"),
    ("_GeoMultiPolylineField", ("_GeoMultiField",), "geo_multi_polyline", "abc"),
    ("_GeoMultiPolygonField", ("_GeoMultiField",), "geo_multi_polygon", "abc"),
    ("TextAreaField", ("Field",), "textarea", "abc"),
    ("Text", ("Field",), "text_output", "abc"),
    ("Image", ("Field",), "image_output", "abc"),
    ("Chat", ("_ActionButton",), "chat-button", "abc"),
    ("AutodeskFileField", ("Field",), "autodesk_file", "abc"),
    ("HiddenField", (), "hidden", "type"),
    ("OptionListElement", (), None, "type"),
    ("Parametrization", (), None, "ordered"),
    ("_Group", ("_AttrGroup",), ABSTRACT, "type"),
    ("Page", ("_Group",), "page", "type"),
    ("Step", ("Page",), "step", "type"),
    ("Tab", ("_Group",), "tab", "type"),
    ("Section", ("_Group",), "section", "type"),
]
CLASS_NAMES = [row[0] for row in CLASSES]

ALIASES = {
    "AnalyseButton": "ActionButton",
    "OptimiseButton": "OptimizationButton",
    "ToggleButton": "BooleanField",
    "MultipleSelectField": "MultiSelectField",
    "TableInput": "Table",
    "TextAreaInput": "TextAreaField",
    "ZelvanParametrization": "Parametrization",
}

FIELD_TYPE_MAPPING = [
    ("geo_point", "GeoPointField"),
    ("geo_polyline", "GeoPolylineField"),
    ("geo_polygon", "GeoPolygonField"),
    ("geo_multi_point", "_GeoMultiPointField"),
    ("geo_multi_polyline", "_GeoMultiPolylineField"),
    ("geo_multi_polygon", "_GeoMultiPolygonField"),
    ("color", "ColorField"),
    ("date", "DateField"),
    ("generic_entity", "EntityOptionField"),
    ("child_entity", "ChildEntityOptionField"),
    ("sibling_entity", "SiblingEntityOptionField"),
    ("multi_generic_entity", "EntityMultiSelectField"),
    ("multi_child_entity", "ChildEntityMultiSelectField"),
    ("multi_sibling_entity", "SiblingEntityMultiSelectField"),
    ("file", "FileField"),
    ("multi_file", "MultiFileField"),
    ("chat-button", "Chat"),
    ("autodesk_file", "AutodeskFileField"),
]

# module attribute -> (module it comes from, attribute there; None for the module itself)
IMPORTED_NAMES = {
    "copy": ("copy", None),
    "datetime": ("datetime", None),
    "json": ("json", None),
    "logging": ("logging", None),
    "math": ("math", None),
    "numbers": ("numbers", None),
    "warnings": ("warnings", None),
    "ABC": ("abc", "ABC"),
    "abstractmethod": ("abc", "abstractmethod"),
    "OrderedDict": ("collections", "OrderedDict"),
    "getfullargspec": ("inspect", "getfullargspec"),
    "signature": ("inspect", "signature"),
    "Any": ("typing", "Any"),
    "Callable": ("typing", "Callable"),
    "cast": ("typing", "cast"),
    "Optional": ("typing", "Optional"),
    "Union": ("typing", "Union"),
    "Type": ("typing", "Type"),
    "Sequence": ("typing", "Sequence"),
    "Literal": ("typing", "Literal"),
    "Entity": ("zelvan.api_v1", "Entity"),
    "_API": ("zelvan.api_v1", "_API"),
    "API": ("zelvan.api_v1", "API"),
    "FileResource": ("zelvan.api_v1", "FileResource"),
    "ChatConversation": ("zelvan.api_v1", "ChatConversation"),
    "ISCLOSE_ATOL": ("zelvan.core", "ISCLOSE_ATOL"),
    "_OrderedClass": ("zelvan.core", "_OrderedClass"),
    "Color": ("zelvan.core", "Color"),
    "_removed_argument_deprecation": ("zelvan.core", "_removed_argument_deprecation"),
    "_EntityTypeSettings": ("zelvan.core", "_EntityTypeSettings"),
    "_ParamNotFoundError": ("zelvan.errors", "_ParamNotFoundError"),
    "UserError": ("zelvan.errors", "UserError"),
    "AutodeskFile": ("zelvan.external.autodesk", "AutodeskFile"),
    "GeoPoint": ("zelvan.geometry", "GeoPoint"),
    "GeoPolyline": ("zelvan.geometry", "GeoPolyline"),
    "GeoPolygon": ("zelvan.geometry", "GeoPolygon"),
    "np": ("numpy", None),
    "Munch": ("munch", "Munch"),
    "munchify": ("munch", "munchify"),
}

CONSTANT_NAMES = {
    "__all__", "logger", "MinMaxType", "ValueType", "VisibleType",
    "_DATE_FORMAT", "_PARAMS_BLACKLIST", "_FIELD_TYPE_MAPPING",
}
DOTTED_KEY_FUNCTIONS = ["_get_key_recursive", "_set_key_recursive", "_add_key_recursive"]
# Module functions that a later stage of the module adds; they may or may not be there yet.
LATER_FUNCTIONS = {"_check_string_in_params", "_serialize_params", "_deserialize_params", "_deserialize_summary"}

ZELVAN_OUTSIDE_MODULES = ["zelvan.api_v1", "zelvan.core", "zelvan.errors", "zelvan.external.autodesk", "zelvan.geometry"]


def _is_dunder(name):
    return name.startswith("__") and name.endswith("__")


def _metaclass(kind):
    return {"type": type, "abc": abc.ABCMeta, "ordered": importlib.import_module("zelvan.core")._OrderedClass}[kind]


def _base(name):
    return abc.ABC if name == "ABC" else getattr(zp, name)


def _mirror_hierarchy():
    """Plain Python classes with the same names and bases, for what Python itself derives."""
    mirror = {"ABC": abc.ABC}
    for name, bases, _, _ in CLASSES:
        mirror[name] = types.new_class(name, tuple(mirror[base] for base in bases))
    return mirror


# --- namespace -----------------------------------------------------------------------------------


def test_all_lists_the_public_interface_in_order():
    assert type(zp.__all__) is list
    assert zp.__all__ == PUBLIC_NAMES


def test_wildcard_import_binds_exactly_the_public_names():
    namespace = {}
    exec(f"from {MODULE_NAME} import *", namespace)
    namespace.pop("__builtins__")
    assert set(namespace) == set(PUBLIC_NAMES)
    assert all(namespace[name] is getattr(zp, name) for name in PUBLIC_NAMES)
    assert namespace["ZelvanParametrization"] is zp.Parametrization
    for hidden in ("AnalyseButton", "OptimiseButton", "ToggleButton", "MultipleSelectField", "TableInput",
                   "TextAreaInput", "logger", "MinMaxType", "ValueType", "VisibleType"):
        assert hidden not in namespace


@pytest.mark.parametrize("alias, target", sorted(ALIASES.items()))
def test_alias_is_the_class_itself(alias, target):
    cls = getattr(zp, target)
    assert getattr(zp, alias) is cls
    assert cls.__name__ == target
    assert cls.__qualname__ == target


def test_module_constants():
    assert zp.logger is logging.getLogger(MODULE_NAME)
    assert zp.logger.name == "zelvan.parametrization"
    assert zp._DATE_FORMAT == "%Y-%m-%d"
    assert type(zp._PARAMS_BLACKLIST) is set
    assert zp._PARAMS_BLACKLIST == {"name", "filename"}


def test_module_attributes():
    assert zp.__doc__ is None
    assert zp.__name__ == MODULE_NAME
    assert zp.__package__ == "zelvan"
    assert zp.__file__ == zp.__spec__.origin
    assert zp.__loader__ is zp.__spec__.loader
    assert not hasattr(zp, "__path__")
    assert vars(zp)["__builtins__"] is builtins


@pytest.mark.parametrize("name, members", [
    ("MinMaxType", (float, "Lookup", "FunctionLookup", "RowLookup", typing.Callable)),
    ("ValueType", (float, str, bool, "BoolOperator", "Lookup", "FunctionLookup", "RowLookup", typing.Callable)),
    ("VisibleType", (bool, "BoolOperator", "Lookup", "FunctionLookup", "DynamicArrayConstraint", "RowLookup",
                     typing.Callable)),
])
def test_type_aliases(name, members):
    alias = getattr(zp, name)
    assert typing.get_origin(alias) is typing.Union
    # Union equality ignores order: compare the member tuples as well.
    assert alias.__args__ == typing.Union[members].__args__


@pytest.mark.parametrize("name", sorted(IMPORTED_NAMES))
def test_imported_names_are_bound_as_module_attributes(name):
    module_name, attribute = IMPORTED_NAMES[name]
    module = importlib.import_module(module_name)
    expected = module if attribute is None else getattr(module, attribute)
    assert getattr(zp, name) is expected


def test_namespace_holds_nothing_but_its_names():
    names = {name for name in vars(zp) if not _is_dunder(name)}
    required = (set(CLASS_NAMES) | set(ALIASES) | set(IMPORTED_NAMES) | (CONSTANT_NAMES - {"__all__"})
                | set(DOTTED_KEY_FUNCTIONS))
    assert required <= names
    # No helper of the import (such as the variable that walks the mapping's classes) is left behind.
    assert names - required <= LATER_FUNCTIONS


def test_field_type_mapping():
    mapping = zp._FIELD_TYPE_MAPPING
    assert type(mapping) is dict
    assert list(mapping) == [key for key, _ in FIELD_TYPE_MAPPING]
    for key, class_name in FIELD_TYPE_MAPPING:
        assert mapping[key] is getattr(zp, class_name)
        assert mapping[key]._type == key


# --- classes -------------------------------------------------------------------------------------


def test_class_table_names_are_distinct():
    assert len(CLASS_NAMES) == len(set(CLASS_NAMES)) == 76


@pytest.mark.parametrize("name, bases, kind, meta", CLASSES, ids=CLASS_NAMES)
def test_class(name, bases, kind, meta):
    cls = getattr(zp, name)
    assert isinstance(cls, type)
    assert cls.__name__ == name
    assert cls.__qualname__ == name
    assert cls.__module__ == MODULE_NAME
    assert cls.__bases__ == (tuple(_base(base) for base in bases) or (object,))
    assert type(cls) is _metaclass(meta)
    own = vars(cls).get("_type", None)
    if kind is None:
        assert "_type" not in vars(cls)
    elif kind is ABSTRACT:
        assert type(own) is property
        assert own.__isabstractmethod__ is True
        assert own.fget.__isabstractmethod__ is True
        assert own.fset is None and own.fdel is None
        assert own.fget.__qualname__ == f"{name}._type"
        assert own.fget.__module__ == MODULE_NAME
    else:
        assert type(own) is str
        assert own == kind
        assert cls._type == kind


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_method_resolution_order_is_what_python_derives(name):
    expected = [cls.__name__ for cls in _mirror_hierarchy()[name].__mro__]
    assert [cls.__name__ for cls in getattr(zp, name).__mro__] == expected


def test_table_method_resolution_order():
    assert zp.Table.__mro__ == (zp.Table, zp.Field, zp._Field, abc.ABC, zp._AttrGroup, object)


@pytest.mark.parametrize("base", ["ABC", "object"] + CLASS_NAMES)
def test_classes_are_created_in_order(base):
    base_class = {"ABC": abc.ABC, "object": object}.get(base) or getattr(zp, base)
    created = [cls.__name__ for cls in base_class.__subclasses__() if cls.__module__ == MODULE_NAME]
    expected = [name for name, bases, _, _ in CLASSES if bases == () and base == "object" or base in bases]
    assert created == expected


def test_table_supported_fields():
    supported = vars(zp.Table)["_SUPPORTED_FIELDS"]
    assert type(supported) is set
    assert supported == {zp.TextField, zp.NumberField, zp.IntegerField, zp.BooleanField, zp.OptionField,
                         zp.AutocompleteField}


# Abstract members per class; True where they are the class's whole abstract set.
ABSTRACT_SETS = [
    ("Interaction", {"__init__", "_type", "_serialize"}, True),
    ("_Field", {"_type"}, True),
    ("_ActionButton", {"_type"}, True),
    ("BoolOperator", {"_evaluate"}, True),
    ("Field", {"_type", "_generate_entity_type", "_generate"}, True),
    ("_SelectField", {"_type"}, False),
    ("_EntityField", {"_type"}, False),
    ("_EntitySelectField", {"_type"}, False),
    ("_EntityOptionField", {"_type"}, False),
    ("_EntityMultiField", {"_type"}, False),
    ("_EntityMultiSelectField", {"_type"}, False),
    ("_FileField", {"_type"}, False),
    ("_GeometryField", {"_type"}, False),
    ("_GeoField", {"__init__", "_type"}, False),
    ("_GeoMultiField", {"__init__", "_type"}, False),
]


def _abstract_refusal(name, abstract_names):
    """The interpreter's own refusal of an abstract class with these names."""
    namespace = {member: abc.abstractmethod(lambda self: None) for member in abstract_names}
    mirror = abc.ABCMeta(name, (abc.ABC,), namespace)
    with pytest.raises(TypeError) as info:
        mirror()
    return str(info.value)


@pytest.mark.parametrize("name, declared, whole", ABSTRACT_SETS, ids=[row[0] for row in ABSTRACT_SETS])
def test_abstract_class_refuses_instantiation(name, declared, whole):
    cls = getattr(zp, name)
    abstract = cls.__abstractmethods__
    assert declared <= abstract
    if whole:
        assert abstract == declared
    with pytest.raises(TypeError) as info:
        cls()
    assert type(info.value) is TypeError
    assert str(info.value) == _abstract_refusal(name, abstract)


@pytest.mark.parametrize("owner, name", [
    ("Interaction", "__init__"),
    ("Interaction", "_serialize"),
    ("BoolOperator", "_evaluate"),
    ("Field", "_generate_entity_type"),
    ("Field", "_generate"),
    ("_GeoField", "__init__"),
    ("_GeoMultiField", "__init__"),
    ("_Group", "_validate"),
])
def test_abstract_methods(owner, name):
    function = vars(getattr(zp, owner))[name]
    assert callable(function)
    assert function.__isabstractmethod__ is True
    assert function.__name__ == name
    assert function.__qualname__ == f"{owner}.{name}"
    assert function.__module__ == MODULE_NAME


def test_interaction_init_defaults():
    assert zp.Interaction.__init__.__defaults__ == (None,)


def test_group_abstract_marks_do_not_keep_it_from_instances():
    # `_Group` rests on `_AttrGroup`, not on ABC: its marks have no effect on instantiation.
    assert type(zp._Group) is type
    assert not hasattr(zp._Group, "__abstractmethods__")
    assert vars(zp._Group)["_type"].__isabstractmethod__ is True
    group = zp._Group.__new__(zp._Group)
    assert type(group) is zp._Group
    zp._AttrGroup.__init__(group)
    group.child = 1
    assert group._attrs == {"child": 1}


# --- function objects ----------------------------------------------------------------------------

ATTR_GROUP_METHOD_SOURCES = {
    "__init__": 'def __init__(self) -> "None": pass',
    "__getattr__": 'def __getattr__(self, name: "str") -> "Any": pass',
    "__setattr__": 'def __setattr__(self, name: "str", value: "Any") -> "None": pass',
}


def _def(source):
    namespace = {}
    exec(source, namespace)
    return next(value for key, value in namespace.items() if key != "__builtins__")


@pytest.mark.parametrize("name", sorted(ATTR_GROUP_METHOD_SOURCES))
def test_attr_group_methods_introspect_like_defs(name):
    function = vars(zp._AttrGroup)[name]
    mirror = _def(ATTR_GROUP_METHOD_SOURCES[name])
    assert function.__name__ == name
    assert function.__qualname__ == f"_AttrGroup.{name}"
    assert function.__module__ == MODULE_NAME
    assert function.__defaults__ is None
    assert function.__kwdefaults__ is None
    assert function.__annotations__ == mirror.__annotations__
    assert inspect.signature(function) == inspect.signature(mirror)


def test_getattr_annotations_are_texts():
    assert zp._AttrGroup.__getattr__.__annotations__ == {"name": "str", "return": "Any"}
    # The texts resolve against the module namespace, as those of a def do.
    assert typing.get_type_hints(zp._AttrGroup.__getattr__) == {"name": str, "return": typing.Any}


@pytest.mark.parametrize("name, parameters", [
    ("_get_key_recursive", ["params", "key"]),
    ("_set_key_recursive", ["params", "key", "value"]),
    ("_add_key_recursive", ["dictionary", "keys", "value"]),
])
def test_dotted_key_functions_introspect_like_defs(name, parameters):
    function = vars(zp)[name]
    assert function.__name__ == name
    assert function.__qualname__ == name
    assert function.__module__ == MODULE_NAME
    assert function.__defaults__ is None
    assert function.__kwdefaults__ is None
    signature = inspect.signature(function)
    assert list(signature.parameters) == parameters
    for parameter in signature.parameters.values():
        assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert parameter.default is inspect.Parameter.empty


def test_methods_bind_like_python_functions():
    group = zp._AttrGroup()
    function = vars(zp._AttrGroup)["__setattr__"]
    assert zp._AttrGroup.__setattr__ is function
    bound = group.__setattr__
    assert type(bound) is types.MethodType
    assert bound.__func__ is function
    assert bound.__self__ is group
    bound("child", 1)
    assert group._attrs == {"child": 1}


@pytest.mark.parametrize("function", [zp._get_key_recursive, zp._AttrGroup.__getattr__, zp.Field._generate],
                         ids=["module function", "method", "abstract method"])
def test_functions_pickle_and_copy_by_reference(function):
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(function, protocol)) is function
    assert copy.copy(function) is function
    assert copy.deepcopy(function) is function


# --- zero-argument super() -----------------------------------------------------------------------


def _recording_base(names):
    """A class to sit after `_AttrGroup` in an MRO; it notes the assignments handed on to it."""

    class Recorder:
        def __setattr__(self, name, value):
            names.append(name)
            object.__setattr__(self, name, value)

    return Recorder


def test_python_subclass_calls_super_setattr():
    seen = []

    class Recording(zp._AttrGroup):
        def __setattr__(self, name, value):
            seen.append(name)
            super().__setattr__(name, value)

    group = Recording()
    group.a = 1
    assert seen == ["_attrs", "a"]
    assert vars(group) == {"_attrs": collections.OrderedDict(a=1)}


def test_python_subclass_init_calls_super_init():
    class Declared(zp._AttrGroup):
        def __init__(self):
            super().__init__()
            self.first = 1

    assert Declared()._attrs == {"first": 1}


def test_attrs_assignment_goes_to_the_next_class_in_the_mro():
    handed_on = []
    group_class = types.new_class("Group", (zp._AttrGroup, _recording_base(handed_on)))
    group = group_class()
    group.a = 1
    assert handed_on == ["_attrs"]
    assert vars(group) == {"_attrs": collections.OrderedDict(a=1)}


def test_super_resolves_along_the_table_mro():
    handed_on = []
    mixin = _recording_base(handed_on)
    overrides = {name: (lambda self, *args, **kwargs: None) for name in zp.Table.__abstractmethods__}
    table_class = types.new_class("Columns", (zp.Table, mixin), exec_body=lambda ns: ns.update(overrides))
    assert table_class.__mro__ == (table_class, zp.Table, zp.Field, zp._Field, abc.ABC, zp._AttrGroup, mixin,
                                   object)
    table = table_class.__new__(table_class)
    zp._AttrGroup.__init__(table)
    table.column = 1
    table._type = "renamed"
    assert handed_on == ["_attrs"]
    assert list(vars(table)) == ["_attrs"]
    assert table._attrs == {"column": 1, "_type": "renamed"}
    assert table._type == "table"


# --- repeated imports in this interpreter --------------------------------------------------------


def test_import_after_removal_from_sys_modules_gives_the_same_module(monkeypatch):
    field = zp.Field
    monkeypatch.delitem(sys.modules, MODULE_NAME)
    again = importlib.import_module(MODULE_NAME)
    assert again is zp
    assert again.Field is field
    assert sys.modules[MODULE_NAME] is zp


def test_reload_runs_nothing_again():
    before = {name: value for name, value in vars(zp).items() if not _is_dunder(name)}
    assert importlib.reload(zp) is zp
    after = {name: value for name, value in vars(zp).items() if not _is_dunder(name)}
    assert after.keys() == before.keys()
    assert all(after[name] is before[name] for name in before)


# --- imports in a fresh process ------------------------------------------------------------------


def _run(tmp_path, script, **constants):
    """Runs `script` in a new interpreter that sees this one's sys.path; returns its RESULT."""
    preamble = "".join(f"{name} = {value!r}\n" for name, value in constants.items())
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path for path in sys.path if path))
    # The timeout only guards against a hang; it is no speed check.
    done = subprocess.run([sys.executable, "-c", preamble + textwrap.dedent(script)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    assert lines, done.stdout + done.stderr
    return json.loads(lines[-1][len("RESULT "):])


SECOND_INTERPRETER = """
import ast, json, sys
import zelvan.parametrization as zp
try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters

def create():
    # A legacy interpreter leaves the refusal to the module itself.
    for args, kwargs in ((("legacy",), {}), ((), {"isolated": False}), ((), {})):
        try:
            return interpreters.create(*args, **kwargs)
        except (TypeError, ValueError):
            continue

code = f'''
import sys
sys.path[:0] = {PATHS!r}
try:
    import zelvan.parametrization
except BaseException as exc:
    outcome = [type(exc).__name__, str(exc)]
else:
    outcome = ["no error", ""]
outcome.append("zelvan.parametrization" in sys.modules)
with open({OUT!r}, "w") as stream:
    stream.write(repr(outcome))
'''
interpreter = create()
try:
    interpreters.run_string(interpreter, code)
finally:
    interpreters.destroy(interpreter)
with open(OUT) as stream:
    outcome = ast.literal_eval(stream.read())
main_unchanged = sys.modules["zelvan.parametrization"] is zp and zp._FIELD_TYPE_MAPPING["color"] is zp.ColorField
print("RESULT " + json.dumps([outcome, main_unchanged]))
"""


def test_import_in_a_second_interpreter_is_refused(tmp_path):
    if not (importlib.util.find_spec("_interpreters") or importlib.util.find_spec("_xxsubinterpreters")):
        pytest.skip("this interpreter offers no subinterpreters")
    (kind, message, left_in_sys_modules), main_unchanged = _run(
        tmp_path, SECOND_INTERPRETER, PATHS=[path for path in sys.path if path], OUT=str(tmp_path / "outcome"))
    assert (kind, message) == (
        "ImportError", "Interpreter change detected - this module can only be loaded into one interpreter per process.")
    assert left_in_sys_modules is False
    assert main_unchanged is True


MISSING_NAME = """
import json, sys
import zelvan.geometry as geometry
polygon = geometry.GeoPolygon
del geometry.GeoPolygon
try:
    import zelvan.parametrization
except BaseException as exc:
    first = [type(exc).__name__, str(exc)]
else:
    first = ["no error", ""]
left_behind = "zelvan.parametrization" in sys.modules
try:
    from zelvan.geometry import GeoPoint, GeoPolyline, GeoPolygon
except ImportError as exc:
    python_text = str(exc)
geometry.GeoPolygon = polygon
import zelvan.parametrization as zp
print("RESULT " + json.dumps({
    "first": first,
    "python_text": python_text,
    "left_behind": left_behind,
    "second_binds_name": zp.GeoPolygon is polygon,
    "mapping": list(zp._FIELD_TYPE_MAPPING),
    "last_class": zp.Section.__qualname__,
}))
"""


def test_missing_outside_name_fails_the_import_and_a_later_import_succeeds(tmp_path):
    result = _run(tmp_path, MISSING_NAME)
    assert result["first"] == ["ImportError", result["python_text"]]
    assert result["left_behind"] is False
    assert result["second_binds_name"] is True
    assert result["mapping"] == [key for key, _ in FIELD_TYPE_MAPPING]
    assert result["last_class"] == "Section"


FAKE_THIRD_PARTY = """
import json, sys, warnings
# The package's own modules come first, so that only the import below meets the stand-in.
for name in OUTSIDE:
    __import__(name)
for name in [name for name in sys.modules if name == FAKE or name.startswith(FAKE + ".")]:
    del sys.modules[name]
sys.path.insert(0, FAKE_DIR)
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter(ACTION)
    before = [repr(entry) for entry in warnings.filters]
    try:
        import zelvan.parametrization as zp
    except BaseException as exc:
        outcome = [type(exc).__name__, str(exc)]
    else:
        outcome = ["no error", ""]
    after = [repr(entry) for entry in warnings.filters]
stand_in = sys.modules.get(FAKE)
result = {
    "outcome": outcome,
    "filters_kept": before == after,
    "stand_in_imported": stand_in is not None and stand_in.__file__.startswith(FAKE_DIR),
    "stand_in_finished": getattr(stand_in, "finished", False),
    "left_behind": "zelvan.parametrization" in sys.modules,
    "seen": [str(warning.message) for warning in seen],
}
if outcome[0] == "no error":
    result["bound"] = zp.np is stand_in if FAKE == "numpy" else zp.Munch is stand_in.Munch
else:
    try:
        exec(PYTHON_EQUIVALENT)
    except BaseException as exc:
        result["python"] = [type(exc).__name__, str(exc)]
print("RESULT " + json.dumps(result))
"""

WARNING_STAND_INS = {
    "munch": (
        "import warnings\n"
        "warnings.warn('stand-in munch warns while it is imported')\n"
        "class Munch(dict):\n"
        "    pass\n"
        "def munchify(value):\n"
        "    return value\n"
        "finished = True\n"
    ),
    "numpy": (
        "import warnings\n"
        "warnings.warn('stand-in numpy warns while it is imported')\n"
        "def allclose(a, b, **kwargs):\n"
        "    return a == b\n"
        "finished = True\n"
    ),
}


def _stand_in(tmp_path, name, source):
    package = tmp_path / "stand_ins" / name
    package.mkdir(parents=True)
    (package / "__init__.py").write_text(source)
    return str(tmp_path / "stand_ins")


@pytest.mark.parametrize("action", ["error", "always"])
@pytest.mark.parametrize("fake", sorted(WARNING_STAND_INS))
def test_warnings_of_numpy_and_munch_are_discarded(tmp_path, fake, action):
    result = _run(tmp_path, FAKE_THIRD_PARTY, OUTSIDE=ZELVAN_OUTSIDE_MODULES, FAKE=fake, ACTION=action,
                  FAKE_DIR=_stand_in(tmp_path, fake, WARNING_STAND_INS[fake]), PYTHON_EQUIVALENT="")
    assert result["outcome"] == ["no error", ""]
    assert result["stand_in_imported"] is True
    assert result["stand_in_finished"] is True
    assert result["bound"] is True
    assert not [message for message in result["seen"] if message.startswith("stand-in")]
    assert result["filters_kept"] is True


FAILING_MUNCH = {
    "missing name": (
        "import warnings\n"
        "warnings.warn('stand-in munch warns while it is imported')\n"
        "class Munch(dict):\n"
        "    pass\n",
        "from munch import Munch, munchify",
    ),
    "raising body": (
        "raise RuntimeError('stand-in munch is broken')\n",
        "import munch",
    ),
}


@pytest.mark.parametrize("case", sorted(FAILING_MUNCH))
def test_failure_while_warnings_are_silenced_restores_the_filters(tmp_path, case):
    source, python_equivalent = FAILING_MUNCH[case]
    result = _run(tmp_path, FAKE_THIRD_PARTY, OUTSIDE=ZELVAN_OUTSIDE_MODULES, FAKE="munch", ACTION="error",
                  FAKE_DIR=_stand_in(tmp_path, "munch", source), PYTHON_EQUIVALENT=python_equivalent)
    assert result["outcome"] == result["python"]
    assert result["outcome"][0] in ("ImportError", "RuntimeError")
    assert result["filters_kept"] is True
    assert result["left_behind"] is False


WARNING_PACKAGE_MODULE = """
import importlib.abc, importlib.util, json, sys, warnings
# The other outside modules come first: what they do to the filters when imported is theirs.
for name in OUTSIDE:
    __import__(name)
real = sys.modules["zelvan.geometry"]
names = {name: value for name, value in vars(real).items() if not name.startswith("__")}
del sys.modules["zelvan.geometry"]

class Loader(importlib.abc.Loader):
    def create_module(self, spec):
        return None
    def exec_module(self, module):
        warnings.warn("stand-in geometry warns while it is imported")
        vars(module).update(names)

class Finder(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name == "zelvan.geometry":
            return importlib.util.spec_from_loader(name, Loader())
        return None

sys.meta_path.insert(0, Finder())
warnings.simplefilter("error")
before = [repr(entry) for entry in warnings.filters]
try:
    import zelvan.parametrization
except BaseException as exc:
    first = [type(exc).__name__, str(exc)]
else:
    first = ["no error", ""]
filters_kept = before == [repr(entry) for entry in warnings.filters]
left_behind = "zelvan.parametrization" in sys.modules
warnings.simplefilter("ignore")
import zelvan.parametrization as zp
print("RESULT " + json.dumps({
    "first": first,
    "filters_kept": filters_kept,
    "left_behind": left_behind,
    "second_binds_stand_in": zp.GeoPoint is names["GeoPoint"] and zp.GeoPolygon is names["GeoPolygon"],
    "last_class": zp.Section.__qualname__,
}))
"""


def test_warning_of_a_package_module_fails_the_import(tmp_path):
    result = _run(tmp_path, WARNING_PACKAGE_MODULE, OUTSIDE=ZELVAN_OUTSIDE_MODULES)
    assert result["first"] == ["UserWarning", "stand-in geometry warns while it is imported"]
    assert result["filters_kept"] is True
    assert result["left_behind"] is False
    assert result["second_binds_stand_in"] is True
    assert result["last_class"] == "Section"
