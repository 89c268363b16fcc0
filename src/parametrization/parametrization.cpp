// parametrization.cpp: the root of an entity's editor (Parametrization).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// Turns the elements declared on a subclass into the description of an input editor and into its
// evaluated state. Both walks go over `__fields__` through `walk_children`, skip private names and
// hand the work to each child's own `_generate_entity_type` or `_generate`. Once the description
// is built, two recursive checks go over it: one refuses reserved names, the other refuses values
// that JSON cannot carry. The state is returned as a pair of lists, the evaluated elements and the
// failure records collected from them.
constexpr long min_width = 20;
constexpr long max_width = 80;

/// `element.get(key)`, or `element.get(key, fallback)` when a fallback is given.
py::object get_or_null(py::handle element, const Name& key, py::handle fallback = {}) {
    // A null handle means that no fallback was given; None is a real object and would be passed
    // on.
    if (fallback) return call_method_or_null(element, "get"_n, {key.handle(), fallback});
    return call_method_or_null(element, "get"_n, {key.handle()});
}

/// The children of the instance in the order its class declares them: calls
/// `visit(name, child)` for each public name of `self.__class__.__fields__`.
/// False with the error set when the walk or a visit fails.
template <typename Visit>
bool walk_children(py::handle self, Visit&& visit) {
    py::object cls = attr_or_null(self, "__class__"_n);
    if (!cls) return false;
    py::object fields = attr_or_null(cls, "__fields__"_n);
    if (!fields) return false;
    // Names come from the class, but the children are read through the instance. A private name is
    // passed over without reading its attribute, and a visitor that returns false ends the walk.
    return for_each_item(fields, [&](py::handle name) {
        int skip = is_private_name(name);
        if (skip < 0) return false;
        if (skip) return true;
        py::object child = owned(PyObject_GetAttr(self.ptr(), name.ptr()));
        return child && visit(name, child);
    });
}

/// A shallow copy of a dict of the definition (a plain dict keeping the key order).
py::object shallow_copy(const Call& c, py::handle item) {
    // This path also takes dict subclasses and gives a plain dict; other mappings go through
    // `copy.copy`. The values are shared with the original, so a caller may replace entries of the
    // copy but must not change the values inside.
    if (PyDict_Check(item.ptr())) return py::reinterpret_steal<py::object>(PyDict_Copy(item.ptr()));
    py::object copy = attr_or_null(c.global("copy"_n), "copy"_n);
    if (!copy) return {};
    return call_or_null(copy, {item});
}

/// `f"{first}{second}{third}"`; null with the error set.
py::object joined(py::handle first, py::handle second, py::handle third) {
    // One after the other: a part is shown only once those before it were.
    py::object parts[3];
    py::handle shown[3] = {first, second, third};
    // `%U` needs str objects, so each part is formatted first. The parts 'loads', '.' and 'x'
    // become 'loads.x'.
    for (int i = 0; i < 3; ++i)
        if (!(parts[i] = format_or_null(shown[i]))) return {};
    return py::reinterpret_steal<py::object>(
        PyUnicode_FromFormat("%U%U%U", parts[0].ptr(), parts[1].ptr(), parts[2].ptr()));
}

// Parametrization

extern const Fn parametrization_init, parametrization_generate_entity_type, parametrization_generate,
    parametrization_validate_field_name, parametrization_validate_field_types;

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

namespace {

constexpr auto parametrization_init_signature = params(arg("self"), kwonly("width").ann("int").def(None));

const Fn parametrization_init{
    .name = "__init__",
    .params = parametrization_init_signature,
    .body = [](Call& c) -> py::object {
        Args<parametrization_init_signature> a(c);
        py::handle width = a["width"];
        if (!width.is_none()) {
            // Tests for int itself, so True is refused although bool derives from it.
            if (!Py_IS_TYPE(width.ptr(), &PyLong_Type))
                return fail(PyExc_TypeError, "Parametrization input argument 'width' should be of type 'int'.");
            int overflow = 0;
            // An int too large for a long gives -1 with `overflow` set and no Python error, so it
            // ends in the range message like any other width out of bounds. A width of -1 has no
            // error pending either and fails the range test.
            long value = PyLong_AsLongAndOverflow(width.ptr(), &overflow);
            if (value == -1 && PyErr_Occurred()) return {};
            // Both bounds are allowed: 20 and 80 pass, 19 and 81 do not.
            if (overflow != 0 || value < min_width || value > max_width) {
                PyErr_Format(PyExc_ValueError, "Parametrization input argument 'width' should be between %ld and %ld.",
                             min_width, max_width);
                return {};
            }
        }
        // None is stored too, so `_width` exists even when no width was given.
        if (!store_attr(a.self(), "_width"_n, width)) return {};
        return py::none();
    },
};

const Keywords definition_keywords{"view_methods", "settings"};

constexpr auto parametrization_generate_entity_type_signature = params(
    arg("self"),
    kwonly("view_methods").ann("Optional[OrderedDict]").def(None),
    kwonly("settings").ann("Optional[_EntityTypeSettings]").def(None));

const Fn parametrization_generate_entity_type{
    .name = "_generate_entity_type",
    .params = parametrization_generate_entity_type_signature,
    .returns = "list[dict]",
    .body = [](Call& c) -> py::object {
        Args<parametrization_generate_entity_type_signature> a(c);
        py::handle self = a.self(), view_methods = a["view_methods"], settings = a["settings"];
        py::list parametrization;
        // `name` goes by position and the other two by keyword, passed on even when None. The list
        // follows the order of declaration, and the first child that fails ends the walk.
        bool walked = walk_children(self, [&](py::handle name, py::handle child) {
            py::object entity = call_method_or_null(child, "_generate_entity_type"_n, {name, view_methods, settings},
                                                    &definition_keywords);
            return entity && PyList_Append(parametrization.ptr(), entity.ptr()) == 0;
        });
        if (!walked) return {};
        // Run on the finished list, names before value types, and through the instance so that a
        // subclass can override them. A check succeeds by returning the None object, which is a
        // non-null `py::object` and so tests true; null alone means failure.
        if (!call_method_or_null(self, "_validate_field_name"_n, {parametrization}) ||
            !call_method_or_null(self, "_validate_field_types"_n, {parametrization}))
            return {};
        return parametrization;
    },
};

constexpr auto parametrization_generate_signature = params(
    arg("self"),
    arg("params").ann("Munch"),
    arg("entity_id").ann("int"),
    arg("entity_name").ann("str"),
    arg("workspace_id").ann("int"));

// Runs at every editor request: failures travel as null returns.
const Fn parametrization_generate{
    .name = "_generate",
    .params = parametrization_generate_signature,
    .returns = "tuple[list, list]",
    .body = [](Call& c) -> py::object {
        Args<parametrization_generate_signature> a(c);
        py::list elements, records;
        // Each child gives back a mapping with its evaluated form under 'parametrization' and its
        // records under 'callback_exceptions'. Both are read without a fallback, so a child that
        // lacks either one fails the whole call.
        bool walked = walk_children(a.self(), [&](py::handle name, py::handle child) {
            py::object evaluated =
                call_method_or_null(child, "_generate"_n,
                                    {name, a["params"], a["entity_id"], a["entity_name"], a["workspace_id"]},
                                    &entity_keywords);
            if (!evaluated) return false;
            py::object element = item_or_null(evaluated, "parametrization"_n);
            if (!element || PyList_Append(elements.ptr(), element.ptr()) != 0) return false;
            py::object reported = item_or_null(evaluated, "callback_exceptions"_n);
            if (!reported) return false;
            return for_each_item(reported, [&](py::handle record) {
                // A new dict leaves the child's record unchanged. The source is set before the
                // record is merged in, so a record with its own 'source' keeps it and the others
                // get 'parametrization'.
                py::dict entry;
                return PyDict_SetItem(entry.ptr(), "source"_n.ptr(), "parametrization"_n.ptr()) == 0 &&
                       PyDict_Update(entry.ptr(), record.ptr()) == 0 && PyList_Append(records.ptr(), entry.ptr()) == 0;
            });
        });
        if (!walked) return {};
        return py::make_tuple(elements, records);
    },
};

/// The reserved names as the message lists them: each member quoted, "name" and then "filename" first, the
/// others after them by their text, joined by ", ". A set's own order changes with the hash seed from run to
/// run; the message does not. A new text, or null with the error set.
py::object reserved_names(py::handle reserved) {
    // `first` grows into the final list. `usual` holds the places of 'name' and 'filename' until
    // the walk ends, since a set may deliver them at any point.
    py::list first, rest;
    py::object usual[2];
    bool listed = for_each_item(reserved, [&](py::handle member) {
        py::object text = format_or_null(member);
        if (!text) return false;
        py::object quoted = owned(PyUnicode_FromFormat("'%U'", text.ptr()));
        if (!quoted) return false;
        int slot = PyUnicode_CompareWithASCIIString(text.ptr(), "name") == 0       ? 0
                   : PyUnicode_CompareWithASCIIString(text.ptr(), "filename") == 0 ? 1
                                                                                    : -1;
        // A second member with the same text finds its place taken and goes to the others.
        if (slot >= 0 && !usual[slot]) {
            usual[slot] = std::move(quoted);
            return true;
        }
        return PyList_Append(rest.ptr(), quoted.ptr()) == 0;
    });
    // With the members 'id', 'filename' and 'name', `rest` holds just 'id', and the finished text
    // reads 'name', 'filename', 'id'. A place in `usual` that was not filled is skipped below.
    if (!listed || PyList_Sort(rest.ptr()) < 0) return {};
    for (py::object& name : usual)
        if (name && PyList_Append(first.ptr(), name.ptr()) < 0) return {};
    // Indices beyond the end are clamped to the length, so this slice assignment appends `rest` to
    // `first`.
    if (PyList_SetSlice(first.ptr(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, rest.ptr()) < 0) return {};
    return py::reinterpret_steal<py::object>(PyUnicode_Join(", "_n.ptr(), first.ptr()));
}

/// The parameters of the two checks of the element dicts (`_validate_field_name`, `_validate_field_types`).
constexpr auto field_check_signature = params(arg("self"), arg("parametrization").ann("list[dict]"));

const Fn parametrization_validate_field_name{
    .name = "_validate_field_name",
    .params = field_check_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<field_check_signature> a(c);
        py::handle self = a.self();
        if (!for_each_item(a["parametrization"], [&](py::handle element) {
                // An element without a name yields None, which is then looked up like any name.
                py::object name = get_or_null(element, "name"_n);
                if (!name) return false;
                py::object blacklist = c.global("_PARAMS_BLACKLIST"_n);
                int reserved = contains(blacklist, name);
                if (reserved < 0) return false;
                if (reserved) {
                    // The list of names is built here, after a hit, and not for the elements that
                    // pass.
                    py::object names = reserved_names(blacklist);
                    if (!names) return false;
                    py::object shown = format_or_null(name);
                    if (!shown) return false;
                    PyErr_Format(PyExc_ValueError,
                                 "Field name '%U' is reserved and cannot be used. Reserved names: %U. Please choose a "
                                 "different name for your field.",
                                 shown.ptr(), names.ptr());
                    return false;
                }
                // The recursion follows `content`, after the element's own name has been checked.
                // An element without it passes an empty list, on which the next call has nothing
                // to visit, and so the recursion ends.
                py::object content = get_or_null(element, "content"_n, py::list());
                return content && call_method_or_null(self, "_validate_field_name"_n, {content});
            }))
            return {};
        return py::none();
    },
};

/// The value check's failure: "Argument '<key>' on field '<path>'<tail>", raised from None. The encoder's
/// exception, when one is pending, is taken out of the way first: formatting the key and path may run their
/// classes' code, which must not start with an exception set. It stays the context of what is raised.
py::object argument_error(py::handle key, py::handle path, const char* tail) {
    // There may be nothing to take: a callable value is reported without a pending error.
    py::object handled = py::reinterpret_steal<py::object>(take_error());
    py::object message;
    {
        Handling handling(handled);
        py::object shown_key = format_or_null(key), shown_path;
        // When the key cannot be formatted, `shown_path` stays null, the path is not tried and no
        // message is made.
        if (shown_key) shown_path = format_or_null(path);
        if (shown_path)
            message = py::reinterpret_steal<py::object>(
                PyUnicode_FromFormat("Argument '%U' on field '%U'%s", shown_key.ptr(), shown_path.ptr(), tail));
    }
    // Here the formatting itself failed; its error is the one to report, and the encoder's is
    // dropped.
    if (!message) return {};
    // `release` gives up the reference held by `handled`, which must not be used afterwards.
    // Restoring comes before raising, since the pending exception is what becomes the context of
    // the new one.
    restore_error(handled.release().ptr());
    return fail_from_none(PyExc_ValueError, message);
}

/// The children of a dynamic array or a table under `key`, renamed by the
/// element's path: a new list, or null with the error set.
py::object joined_children(const Call& c, py::handle element, const Name& key, py::handle path) {
    py::object children = item_or_null(element, key);
    if (!children) return {};
    py::list renamed;
    if (!for_each_item(children, [&](py::handle child) {
            // The answer is 1, 0 or -1: a child without a path is skipped and the walk goes on,
            // while an error ends it.
            int has_path = contains(child, "parametrization_path"_n);
            if (has_path <= 0) return has_path == 0;
            py::object own_path = item_or_null(child, "parametrization_path"_n);
            if (!own_path) return false;
            // The new path is written to a copy, as the child belongs to the definition, which
            // must come out of the check unchanged.
            py::object copy = shallow_copy(c, child);
            if (!copy) return false;
            // An array at 'loads' with a child 'x' gives 'loads.x'. The renamed child is what gets
            // checked next, so an array 'rows' nested there prefixes its own children with the
            // full path, as in 'loads.rows.y'.
            py::object full_path = joined(path, "."_n, own_path);
            return full_path && store_item(copy, "parametrization_path"_n, full_path) &&
                   PyList_Append(renamed.ptr(), copy.ptr()) == 0;
        }))
        return {};
    return renamed;
}

/// `json.dumps(value)` must succeed; any Exception becomes the "incorrect type" error.
bool encodable(const Call& c, py::handle value, py::handle key, py::handle path) {
    py::object dumps = attr_or_null(c.global("json"_n), "dumps"_n);
    if (!dumps) return false;
    // The encoded text is thrown away; success is what counts.
    if (call_or_null(dumps, {value})) return true;
    // KeyboardInterrupt and the like lie outside Exception and stay pending as they are. Either
    // way an error is set when false is returned.
    if (error_matches(PyExc_Exception)) argument_error(key, path, " has incorrect type.");
    return false;
}

const Fn parametrization_validate_field_types{
    .name = "_validate_field_types",
    .params = field_check_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<field_check_signature> a(c);
        py::handle self = a.self();
        // Values of these types (subclasses included) are plain JSON.
        py::tuple safe_types = py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type)),
                                              py::handle(reinterpret_cast<PyObject*>(&PyLong_Type)),
                                              py::handle(reinterpret_cast<PyObject*>(&PyFloat_Type)),
                                              py::handle(reinterpret_cast<PyObject*>(&PyBool_Type)),
                                              py::handle(reinterpret_cast<PyObject*>(Py_TYPE(Py_None))));
        // Goes through the instance again, so nested values are treated as elements are. A None
        // result is a non-null object and converts to true.
        auto check = [&](py::handle elements) {
            return bool(call_method_or_null(self, "_validate_field_types"_n, {elements}));
        };

        // The values of one element's entries: nested dicts and lists are checked as elements of their own.
        auto check_entry = [&](py::handle path, py::handle item) {
            py::object key, value;
            if (!unpack_pair(item, key, value)) return false;
            // A result of 1 ends the check at once, as such a value holds nothing nested; -1 is an
            // error; 0 goes on to the kinds below.
            int safe = instance_of(value, safe_types);
            if (safe != 0) return safe > 0;
            if (PyDict_Check(value.ptr())) {
                // The path of the enclosing field is put into the nested dict so that a failure
                // inside names that field. This is done on a copy, since the value belongs to the
                // definition.
                py::object copy = shallow_copy(c, value);
                if (!copy || !store_item(copy, "parametrization_path"_n, path)) return false;
                py::list nested;
                nested.append(copy);
                if (!check(nested)) return false;
            } else if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
                py::object shown_key = format_or_null(key);
                if (!shown_key) return false;
                py::list nested;
                // Entries are wrapped one by one in a dict under an indexed key: the second item
                // of 'options' becomes 'options[1]', and a list inside it leads to
                // 'options[1][0]'. The error text can then point at the entry.
                Py_ssize_t index = 0;
                if (!for_each_item(value, [&](py::handle entry_value) {
                        py::object indexed_key = owned(PyUnicode_FromFormat("%U[%zd]", shown_key.ptr(), index++));
                        if (!indexed_key) return false;
                        py::dict entry;
                        entry[indexed_key] = entry_value;
                        entry["parametrization_path"_n.handle()] = path;
                        nested.append(entry);
                        return true;
                    }) ||
                    !check(nested))
                    return false;
            } else if (PyCallable_Check(value.ptr())) {
                // Caught before encoding, so that a function gets a message of its own and not the
                // general one about an incorrect type.
                argument_error(key, path, " cannot by of type callable.");
                return false;
            }
            // Containers come here too, after their entries have passed. Encoding them whole still
            // finds what the entries do not show, such as a tuple used as a dict key, which JSON
            // cannot write.
            return encodable(c, value, key, path);
        };

        if (!for_each_item(a["parametrization"], [&](py::handle element) {
                int is_group = contains(element, "content"_n);
                if (is_group < 0) return false;
                // A group is judged by its content alone: its other entries are not looked at, and
                // its children are checked under their own paths.
                if (is_group) {
                    py::object content = item_or_null(element, "content"_n);
                    return content && check(content);
                }
                int has_path = contains(element, "parametrization_path"_n);
                if (has_path <= 0) return has_path == 0;   // none: a line break
                py::object path = item_or_null(element, "parametrization_path"_n);
                if (!path) return false;

                py::object kind = get_or_null(element, "type"_n);
                if (!kind) return false;
                const Name* children_key = nullptr;
                if (equals(kind, "DynamicArray"_n))
                    children_key = &"arrayItems"_n;
                else if (equals(kind, "table"_n))
                    children_key = &"column_fields"_n;
                // Children are checked first, under their joined paths. The walk over the entries
                // below meets them again as a plain list, but there a bad value in 'loads.x' would
                // be reported under 'loads', the path of the array.
                if (children_key) {
                    py::object children = joined_children(c, element, *children_key, path);
                    if (!children || !check(children)) return false;
                }

                py::object items = call_method_or_null(element, "items"_n, {});
                // Covers the entries of the element itself, its path and type included; the first
                // one that fails ends the walk.
                return items && for_each_item(items, [&](py::handle item) { return check_entry(path, item); });
            }))
            return {};
        return py::none();
    },
};

}  // namespace

}  // namespace zp::classes
