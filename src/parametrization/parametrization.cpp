// parametrization.cpp: the root of an entity's editor (Parametrization).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

const Name n_class("__class__");
const Name n_fields("__fields__");
const Name n_width("_width");
const Name n_generate_entity_type("_generate_entity_type");
const Name n_generate("_generate");
const Name n_validate_field_name("_validate_field_name");
const Name n_validate_field_types("_validate_field_types");
const Name n_get("get");
const Name n_items("items");
const Name n_copy("copy");
const Name n_json("json");
const Name n_dumps("dumps");
const Name n_PARAMS_BLACKLIST("_PARAMS_BLACKLIST");
const Name s_dot(".");
const Name s_parametrization("parametrization");

// Keys of element dicts, evaluated elements and records.
const Name k_name("name");
const Name k_content("content");
const Name k_path("parametrization_path");
const Name k_type("type");
const Name k_array_items("arrayItems");
const Name k_column_fields("column_fields");
const Name k_parametrization("parametrization");
const Name k_callback_exceptions("callback_exceptions");
const Name k_source("source");
const Name t_dynamic_array("DynamicArray");
const Name t_table("table");

const Keywords definition_keywords{"view_methods", "settings"};

constexpr long min_width = 20;
constexpr long max_width = 80;

/// `element.get(key)`, or `element.get(key, fallback)` when a fallback is given.
py::object get_or_null(py::handle element, const Name& key, py::handle fallback = {}) {
    if (fallback) return call_method_or_null(element, n_get, {key.handle(), fallback});
    return call_method_or_null(element, n_get, {key.handle()});
}

/// The children of the instance in the order its class declares them: calls
/// `visit(name, child)` for each public name of `self.__class__.__fields__`.
/// False with the error set when the walk or a visit fails.
template <typename Visit>
bool walk_children(py::handle self, Visit&& visit) {
    py::object cls = attr_or_null(self, n_class);
    if (!cls) return false;
    py::object fields = attr_or_null(cls, n_fields);
    if (!fields) return false;
    auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(fields.ptr()));
    if (!it) return false;
    while (auto name = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()))) {
        int skip = is_private_name(name);
        if (skip < 0) return false;
        if (skip) continue;
        auto child = py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), name.ptr()));
        if (!child || !visit(name, child)) return false;
    }
    return !PyErr_Occurred();
}

/// A shallow copy of a dict of the definition (a plain dict keeping the key order).
py::object shallow_copy(const Call& c, py::handle item) {
    if (PyDict_Check(item.ptr())) return py::reinterpret_steal<py::object>(PyDict_Copy(item.ptr()));
    py::object copy = attr_or_null(c.global(n_copy), n_copy);
    if (!copy) return {};
    return call_or_null(copy, {item});
}

/// `f"{first}{second}{third}"`; null with the error set.
py::object joined(py::handle first, py::handle second, py::handle third) {
    py::object parts[3] = {format_or_null(first), format_or_null(second), format_or_null(third)};
    for (auto& part : parts)
        if (!part) return {};
    return py::reinterpret_steal<py::object>(
        PyUnicode_FromFormat("%U%U%U", parts[0].ptr(), parts[1].ptr(), parts[2].ptr()));
}

// Parametrization

const Fn parametrization_init{
    .name = "__init__",
    .params = {arg("self"), kwonly("width").ann("int").def(None)},
    .body = [](Call& c) -> py::object {
        py::handle width = c[1];
        if (!width.is_none()) {
            if (!Py_IS_TYPE(width.ptr(), &PyLong_Type))
                return fail(PyExc_TypeError, "Parametrization input argument 'width' should be of type 'int'.");
            int overflow = 0;
            long value = PyLong_AsLongAndOverflow(width.ptr(), &overflow);
            if (value == -1 && PyErr_Occurred()) return {};
            if (overflow != 0 || value < min_width || value > max_width) {
                PyErr_Format(PyExc_ValueError, "Parametrization input argument 'width' should be between %ld and %ld.",
                             min_width, max_width);
                return {};
            }
        }
        if (!store_attr(c.self(), n_width, width)) return {};
        return py::none();
    },
};

const Fn parametrization_generate_entity_type{
    .name = "_generate_entity_type",
    .params =
        {
            arg("self"),
            kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
            kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None),
        },
    .returns = "list[dict]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), view_methods = c[1], settings = c[2];
        py::list parametrization;
        bool walked = walk_children(self, [&](py::handle name, py::handle child) {
            py::object entity = call_method_or_null(child, n_generate_entity_type, {name, view_methods, settings},
                                                    &definition_keywords);
            return entity && PyList_Append(parametrization.ptr(), entity.ptr()) == 0;
        });
        if (!walked) return {};
        if (!call_method_or_null(self, n_validate_field_name, {parametrization}) ||
            !call_method_or_null(self, n_validate_field_types, {parametrization}))
            return {};
        return parametrization;
    },
};

// Runs at every editor request: failures travel as null returns.
const Fn parametrization_generate{
    .name = "_generate",
    .params =
        {
            arg("self"),
            arg("params").ann("Munch"),
            arg("entity_id").ann("int"),
            arg("entity_name").ann("str"),
            arg("workspace_id").ann("int"),
        },
    .returns = "tuple[list, list]",
    .body = [](Call& c) -> py::object {
        py::list elements, records;
        bool walked = walk_children(c.self(), [&](py::handle name, py::handle child) {
            py::object evaluated =
                call_method_or_null(child, n_generate, {name, c[1], c[2], c[3], c[4]}, &entity_keywords);
            if (!evaluated) return false;
            py::object element = item_or_null(evaluated, k_parametrization);
            if (!element || PyList_Append(elements.ptr(), element.ptr()) != 0) return false;
            py::object reported = item_or_null(evaluated, k_callback_exceptions);
            if (!reported) return false;
            auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(reported.ptr()));
            if (!it) return false;
            while (auto record = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()))) {
                py::dict entry;
                if (PyDict_SetItem(entry.ptr(), k_source.ptr(), s_parametrization.ptr()) != 0 ||
                    PyDict_Update(entry.ptr(), record.ptr()) != 0 || PyList_Append(records.ptr(), entry.ptr()) != 0)
                    return false;
            }
            return !PyErr_Occurred();
        });
        if (!walked) return {};
        return py::make_tuple(elements, records);
    },
};

const Fn parametrization_validate_field_name{
    .name = "_validate_field_name",
    .params = {arg("self"), arg("parametrization").ann("list[dict]")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(c[1].ptr()));
        if (!it) return {};
        while (auto element = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()))) {
            py::object name = get_or_null(element, k_name);
            if (!name) return {};
            py::object blacklist = c.global(n_PARAMS_BLACKLIST);
            int reserved = contains(blacklist, name);
            if (reserved < 0) return {};
            if (reserved) {
                py::list quoted;
                for (py::handle member : blacklist) {
                    py::object text = format_or_null(member);
                    if (!text) return {};
                    quoted.append(py::reinterpret_steal<py::object>(PyUnicode_FromFormat("'%U'", text.ptr())));
                }
                py::object names = py::str(", ").attr("join")(quoted);
                py::object shown = format_or_null(name);
                if (!shown) return {};
                PyErr_Format(PyExc_ValueError,
                             "Field name '%U' is reserved and cannot be used. Reserved names: %U. Please choose a "
                             "different name for your field.",
                             shown.ptr(), names.ptr());
                return {};
            }
            py::object content = get_or_null(element, k_content, py::list());
            if (!content || !call_method_or_null(self, n_validate_field_name, {content})) return {};
        }
        if (PyErr_Occurred()) return {};
        return py::none();
    },
};

/// The value check's failure: "Argument '<key>' on field '<path>'<tail>", raised from None.
py::object argument_error(py::handle key, py::handle path, const char* tail) {
    py::object shown_key = format_or_null(key), shown_path;
    if (shown_key) shown_path = format_or_null(path);
    if (!shown_path) return {};
    py::object message = py::reinterpret_steal<py::object>(
        PyUnicode_FromFormat("Argument '%U' on field '%U'%s", shown_key.ptr(), shown_path.ptr(), tail));
    if (!message) return {};
    return fail_from_none(PyExc_ValueError, message);
}

/// The children of a dynamic array or a table under `key`, renamed by the
/// element's path: a new list, or null with the error set.
py::object joined_children(const Call& c, py::handle element, const Name& key, py::handle path) {
    py::object children = item_or_null(element, key);
    if (!children) return {};
    py::list renamed;
    auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(children.ptr()));
    if (!it) return {};
    while (auto child = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()))) {
        int has_path = contains(child, k_path);
        if (has_path < 0) return {};
        if (!has_path) continue;
        py::object own_path = item_or_null(child, k_path);
        if (!own_path) return {};
        py::object copy = shallow_copy(c, child);
        if (!copy) return {};
        py::object full_path = joined(path, s_dot, own_path);
        if (!full_path || !store_item(copy, k_path, full_path) || PyList_Append(renamed.ptr(), copy.ptr()) != 0)
            return {};
    }
    if (PyErr_Occurred()) return {};
    return renamed;
}

/// `json.dumps(value)` must succeed; any Exception becomes the "incorrect type" error.
bool encodable(const Call& c, py::handle value, py::handle key, py::handle path) {
    py::object dumps = attr_or_null(c.global(n_json), n_dumps);
    if (!dumps) return false;
    if (call_or_null(dumps, {value})) return true;
    if (error_matches(PyExc_Exception)) argument_error(key, path, " has incorrect type.");
    return false;
}

const Fn parametrization_validate_field_types{
    .name = "_validate_field_types",
    .params = {arg("self"), arg("parametrization").ann("list[dict]")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        // Values of these types (subclasses included) are plain JSON.
        py::tuple safe_types = py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type)),
                                              py::handle(reinterpret_cast<PyObject*>(&PyLong_Type)),
                                              py::handle(reinterpret_cast<PyObject*>(&PyFloat_Type)),
                                              py::handle(reinterpret_cast<PyObject*>(&PyBool_Type)),
                                              py::handle(reinterpret_cast<PyObject*>(Py_TYPE(Py_None))));
        auto check = [&](py::handle elements) { return bool(call_method_or_null(self, n_validate_field_types, {elements})); };

        auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(c[1].ptr()));
        if (!it) return {};
        while (auto element = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()))) {
            int is_group = contains(element, k_content);
            if (is_group < 0) return {};
            if (is_group) {
                py::object content = item_or_null(element, k_content);
                if (!content || !check(content)) return {};
                continue;
            }
            int has_path = contains(element, k_path);
            if (has_path < 0) return {};
            if (!has_path) continue;   // a line break
            py::object path = item_or_null(element, k_path);
            if (!path) return {};

            py::object kind = get_or_null(element, k_type);
            if (!kind) return {};
            const Name* children_key = nullptr;
            if (equals(kind, t_dynamic_array))
                children_key = &k_array_items;
            else if (equals(kind, t_table))
                children_key = &k_column_fields;
            if (children_key) {
                py::object children = joined_children(c, element, *children_key, path);
                if (!children || !check(children)) return {};
            }

            py::object items = call_method_or_null(element, n_items, {});
            if (!items) return {};
            auto items_it = py::reinterpret_steal<py::object>(PyObject_GetIter(items.ptr()));
            if (!items_it) return {};
            while (auto item = py::reinterpret_steal<py::object>(PyIter_Next(items_it.ptr()))) {
                py::object key, value;
                if (!unpack_pair(item, key, value)) return {};
                int safe = instance_of(value, safe_types);
                if (safe < 0) return {};
                if (safe) continue;
                if (PyDict_Check(value.ptr())) {
                    py::object copy = shallow_copy(c, value);
                    if (!copy || !store_item(copy, k_path, path)) return {};
                    py::list nested;
                    nested.append(copy);
                    if (!check(nested)) return {};
                } else if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
                    py::object shown_key = format_or_null(key);
                    if (!shown_key) return {};
                    py::list nested;
                    auto values = py::reinterpret_steal<py::object>(PyObject_GetIter(value.ptr()));
                    if (!values) return {};
                    Py_ssize_t index = 0;
                    while (auto entry_value = py::reinterpret_steal<py::object>(PyIter_Next(values.ptr()))) {
                        auto indexed_key =
                            py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%U[%zd]", shown_key.ptr(), index++));
                        if (!indexed_key) return {};
                        py::dict entry;
                        entry[indexed_key] = entry_value;
                        entry[k_path.handle()] = path;
                        nested.append(entry);
                    }
                    if (PyErr_Occurred()) return {};
                    if (!check(nested)) return {};
                } else if (PyCallable_Check(value.ptr())) {
                    return argument_error(key, path, " cannot by of type callable.");
                }
                if (!encodable(c, value, key, path)) return {};
            }
            if (PyErr_Occurred()) return {};
        }
        if (PyErr_Occurred()) return {};
        return py::none();
    },
};

}  // namespace

const ClassDef Parametrization{
    .name = "Parametrization",
    .bases = {},
    .metaclass = "_OrderedClass",
    .doc = R"doc(Root of the input editor of an entity. Declare the editor as class attributes of a subclass:
input fields, buttons, dynamic arrays, tables, static elements and the layout groups :class:`Page`,
:class:`Step`, :class:`Tab` and :class:`Section`. They are shown in the order of their declaration.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        tab_1 = zln.Tab('Geometry')
        tab_1.section_1 = zln.Section('Dimensions')
        tab_1.section_1.length = zln.NumberField('Length', suffix='m')
        tab_1.section_1.width = zln.NumberField('Width', suffix='m')

        tab_2 = zln.Tab('Loads')
        tab_2.magnitude = zln.NumberField('Magnitude', suffix='kN')

Values of your own, such as a list of options, belong in class attributes whose names start with an
underscore, so that they are not taken as elements of the editor::

    class Parametrization(zln.Parametrization):
        _materials = ['concrete', 'steel']
        material = zln.OptionField('Material', options=_materials)

:param width: share of the width of the editor, in percent, that the input side takes: an int from
    20 to 80. None keeps the default of 40 percent (default: None).

    ::

        parametrization = Parametrization(width=30))doc",
    .members =
        {
            method(parametrization_init),
            method(parametrization_generate_entity_type),
            method(parametrization_generate),
            method(parametrization_validate_field_name),
            method(parametrization_validate_field_types),
        },
};

}  // namespace zp::classes
