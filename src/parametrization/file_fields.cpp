// file_fields.cpp: the upload fields and their abstract base (_FileField, FileField, MultiFileField).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// ---------------------------------------------------------------------------
// _FileField

extern const Fn file_field_init, file_field_generate_entity_type, file_field_generate;

}  // namespace

// Base of the two upload fields. It supplies the constructor, the entity type and `_generate`,
// while the subclasses add `_type` and their own pair of static converters. The constructor stores
// `_file_types` and `_max_size` on the instance, and the entity type later names those same two
// attributes.
const ClassDef private_FileField{
    .name = "_FileField",
    .bases = {"Field", "ABC"},
    .doc = nullptr,
    .members =
        {
            method(file_field_init),
            method(abstract_type, {abstract, as_property}),
            method(file_field_generate_entity_type),
            method(file_field_generate),
        },
};

namespace {

// These names pair one to one, in this order, with the five values that `file_field_init` passes
// to `init_field`. Changing the order here without changing it there would send a value to the
// wrong parameter.
const Keywords field_init_keywords{"ui_name", "name", "flex", "visible", "description"};

// `ui_name` and `file_types` can be passed by position, everything after them by keyword only. A
// new parameter placed before `file_types` would therefore shift the arguments of existing
// positional callers.
constexpr auto file_field_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("file_types").ann("Sequence[str]").def(None),
    kwonly("max_size").ann("int").def(None),
    kwonly("name").ann("str").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("flex").ann("int").def(None),
    kwonly("description").ann("str").def(None));

// Hands the general arguments to the parent constructor first and stores the file limits
// afterwards, so a refused argument leaves neither `_file_types` nor `_max_size` behind.
const Fn file_field_init{
    .name = "__init__",
    .params = file_field_init_signature,
    .doc = R"doc(:param ui_name: Name which is visible in the user interface.
:param file_types: Extensions of the files that may be uploaded, e.g. ``['.png', '.jpg', '.jpeg']``; the
    comparison ignores case. With None (the default), files of every type are accepted.
:param max_size: Largest accepted file size in bytes, e.g. ``10_000_000`` for 10 MB. With None (the default),
    the size is not limited.
:param name: The position of the parameter in the database can be specified in this argument.
:param visible: Visibility of the field. Use a constraint when the visibility depends on other fields.
:param flex: Width of the field, a value between 0 and 100.
:param description: Text shown as tooltip of the field (at most 200 characters).)doc",
    .body = [](Call& c) -> py::object {
        Args<file_field_init_signature> a(c);
        py::handle self = a.self(), file_types = a["file_types"];
        // Field checks the description and the visibility callback first.
        if (!init_field(c, {a["ui_name"], a["name"], a["flex"], a["visible"], a["description"]}, field_init_keywords))
            return {};
        // A copy of any iterable: a tuple becomes a list, a plain text the list of its characters.
        py::object types = py::none();
        // None has to stay None and must not turn into a list: it stands for files of every type,
        // which an empty list would not express.
        if (!file_types.is_none()) {
            // The call returns a new reference, which `reinterpret_steal` takes over without
            // another increment. Because the field gets its own list, a caller who later changes
            // the list passed in does not change the field. A value that cannot be iterated gives
            // null with the interpreter's error set, and the constructor ends there.
            types = py::reinterpret_steal<py::object>(PySequence_List(file_types.ptr()));
            if (!types) return {};
        }
        // The two stores run from left to right and the second is skipped when the first fails.
        // `max_size` is stored as given, in bytes.
        if (!store_attr(self, "_file_types"_n, types) || !store_attr(self, "_max_size"_n, a["max_size"])) return {};
        // The Python None is the successful result of `__init__`; the empty object returned above
        // stands for a raised error instead, so the two must not be swapped.
        return py::none();
    },
    .uses_super = true,
};

// Describes the field through `picker_dict`, adding the two upload limits to what that helper
// builds from the instance and the name.
const Fn file_field_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        // Each pair couples an output key with the attribute that `file_field_init` stored.
        // Renaming an attribute means changing both places.
        return picker_dict(a.self(), a["name"],
                           {{"allowed_file_extensions"_n, "_file_types"_n}, {"max_size_bytes"_n, "_max_size"_n}});
    },
};

const Fn file_field_generate{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Any]",
    .body = default_generate,
};

// ---------------------------------------------------------------------------
// FileField: the value is one FileResource (or None), its wire form the file's source id.

extern const Fn single_serialize_param, single_deserialize_param;

}  // namespace

// Its plain class attribute `_type` takes the place of the abstract property of the base. The
// converters are static, so they work on the class without a field instance. `MultiFileField`
// looks this class up by name and reads its items with the converter below, so a change to that
// converter changes both fields.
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
            method(single_serialize_param, {as_static}),
            method(single_deserialize_param, {as_static}),
        },
};

namespace {

constexpr auto single_serialize_param_signature = params(arg("value").ann("FileResource"));

const Fn single_serialize_param{
    .name = "_serialize_param",
    .params = single_serialize_param_signature,
    .returns = "int",
    .body = [](Call& c) -> py::object {
        Args<single_serialize_param_signature> a(c);
        // A failed attribute lookup comes back as null and is returned as it is, which leaves the
        // Python error for the caller.
        return attr_or_null(a["value"], "_source_id"_n);
    },
};

// The trailing `**__` accepts further keywords that the body does not read, so a caller can pass
// the same set of keywords to different converters.
constexpr auto single_deserialize_param_signature = params(
    arg("value").ann("Any"),
    kwonly("workspace_id").ann("int").def(None),
    kwonly("api").ann("_API").def(None),
    starstar("__").ann("Any"));

// Turns a stored source id back into a file object. The checks run in a fixed order: None, then
// the type of the id, then the workspace. With value 42 and `workspace_id` 7 the result is
// `FileResource(7, 42, api)`.
const Fn single_deserialize_param{
    .name = "_deserialize_param",
    .params = single_deserialize_param_signature,
    .returns = "Optional[FileResource]",
    .body = [](Call& c) -> py::object {
        Args<single_deserialize_param_signature> a(c);
        py::handle value = a["value"], workspace_id = a["workspace_id"], api = a["api"];
        // This comes before the other checks so that an empty field reads as None even when no
        // `workspace_id` was given.
        if (value.is_none()) return py::none();
        // Exactly int: True, 3.0, "3" and int subclasses are not source ids.
        if (!Py_IS_TYPE(value.ptr(), &PyLong_Type))
            return fail(PyExc_TypeError, "FileResource cannot be instantiated from a non-integer source id.");
        // The test is on truth, not on None, so a `workspace_id` of 0 counts as absent too. A
        // negative result means that the truth test itself raised, and that error is passed on.
        int known = PyObject_IsTrue(workspace_id.ptr());
        if (known < 0) return {};
        if (!known)
            return fail(PyExc_ValueError, "`workspace_id` is required if API is initiated outside of a ZELVAN app.");
        // The workspace comes first and the source id second, the reverse of the order in which
        // this converter takes them. `api` is passed on even when it is None.
        return call_or_null(c.global("FileResource"_n), {workspace_id, value, api});
    },
};

// ---------------------------------------------------------------------------
// MultiFileField: the value is a list of FileResource, its wire form the list of their source ids.

extern const Fn multi_serialize_param, multi_deserialize_param;

}  // namespace

// Shares the constructor and limits of the base with `FileField` and differs in `_type` and in
// converters that work on a list.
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
            method(multi_serialize_param, {as_static}),
            method(multi_deserialize_param, {as_static}),
        },
};

namespace {

constexpr auto multi_serialize_param_signature = params(arg("value").ann("list[FileResource]"));

const Fn multi_serialize_param{
    .name = "_serialize_param",
    .params = multi_serialize_param_signature,
    .returns = "list[int]",
    .body = [](Call& c) -> py::object {
        Args<multi_serialize_param_signature> a(c);
        // The class handed over is `FileField`, so the single field decides how one file is
        // written and the list form follows it.
        return serialize_each(a["value"], c.global("FileField"_n));
    },
};

// Names for the last two values of the call in `multi_deserialize_param`; the item before them has
// no name here and goes by position.
const Keywords converter_keywords{"workspace_id", "api"};

constexpr auto multi_deserialize_param_signature = params(
    arg("value").ann("Any"),
    kwonly("workspace_id").ann("int").def(None),
    kwonly("api").ann("_API").def(None),
    starstar("__").ann("Any"));

// Reads all items or fails as a whole. `[12, 15]` gives two file objects in that order and `[]`
// gives an empty list, while `[12, None]` raises a TypeError and the file already built for 12 is
// dropped.
const Fn multi_deserialize_param{
    .name = "_deserialize_param",
    .params = multi_deserialize_param_signature,
    .returns = "list[FileResource]",
    .body = [](Call& c) -> py::object {
        Args<multi_deserialize_param_signature> a(c);
        py::handle value = a["value"], workspace_id = a["workspace_id"], api = a["api"];
        py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(value.ptr()));
        if (!it) {
            // A TypeError is what `iter()` raises for a value that cannot be iterated, None
            // included, and it is replaced by the clearer text. Any other error, such as one
            // raised inside a custom `__iter__`, is kept.
            if (!error_matches(PyExc_TypeError)) return {};
            return fail_from_none_text(PyExc_TypeError,
                                       "Could not create a list of FileResource objects: value is not a sequence.");
        }
        py::list files;
        // `PyIter_Next` hands out a new reference, owned by `item` from here on, and returns null
        // both at the end and on an error.
        while (PyObject* next = PyIter_Next(it.ptr())) {
            py::object item = py::reinterpret_steal<py::object>(next);
            // Each item through the single converter: its checks and errors apply unchanged.
            py::object file = call_method_or_null(c.global("FileField"_n), "_deserialize_param"_n,
                                                  {item, workspace_id, api}, &converter_keywords);
            if (!file) return {};
            // The single converter passes a None item through as None, because there it means an
            // empty field. Inside a list it has no such meaning and is refused.
            if (file.is_none())
                return fail(PyExc_TypeError,
                            "Could not create a list of FileResource objects: array value cannot be None.");
            // `PyList_Append` takes its own reference, so `file` can safely release its one at the
            // end of the pass.
            if (PyList_Append(files.ptr(), file.ptr()) < 0) return {};
        }
        // Tells an exhausted iterator from one that raised midway. Without this test a partly
        // filled list would be returned while an error is still pending.
        if (PyErr_Occurred()) return {};
        return files;
    },
};

}  // namespace

}  // namespace zp::classes
