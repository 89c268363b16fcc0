// static_fields.cpp: the multi-line text input and the static elements (TextAreaField, Text, Image).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

const Name n_description_attr("_description");
const Name n_ui_name_attr("_ui_name");
const Name n_default_attr("_default");
const Name n_flex_attr("_flex");
const Name n_type_attr("_type");
const Name n_value_attr("_value");
const Name n_path_attr("_path");
const Name n_align_attr("_align");
const Name n_caption_attr("_caption");
const Name n_max_width_attr("_max_width");
const Name n_ellipsis("...");

// Keys of the element dicts.
const Name k_name("name");
const Name k_description("description");
const Name k_path("parametrization_path");
const Name k_type("type");
const Name k_ui_name("ui_name");
const Name k_default("default");
const Name k_flex("flex");
const Name k_visible("visible");
const Name k_callback_exceptions("callback_exceptions");
const Name k_value("value");
const Name k_image_path("path");
const Name k_align("align");
const Name k_caption("caption");
const Name k_max_width("max_width");

const Keywords text_area_keywords{"ui_name", "name", "prefix", "suffix", "default", "flex", "visible", "description"};
const Keywords static_keywords{"ui_name", "flex", "visible"};

py::object borrowed(py::handle h) { return py::reinterpret_borrow<py::object>(h); }

/// The ValueError of a text that is too long: "The '<what>' in field '<label>' exceeds the maximum number of
/// characters (<length> / <limit>)". Returns a null object.
py::object too_long(const char* what, py::handle label, Py_ssize_t length, Py_ssize_t limit) {
    py::object text = format_or_null(label);
    if (!text) return {};
    py::object message = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
        "The '%s' in field '%U' exceeds the maximum number of characters (%zd / %zd)", what, text.ptr(), length,
        limit));
    if (!message) return {};
    return fail_with(PyExc_ValueError, message);
}

// The standard evaluation of all three: visibility only.
const Fn generate_by_default{
    .name = "_generate",
    .params = generate_params,
    .returns = "dict[str, Any]",
    .body = default_generate,
};

// ---------------------------------------------------------------------------
// TextAreaField

const Fn text_area_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            arg("name").ann("str").def(None),
            arg("default").ann("str").def(None),
            arg("visible").ann("VisibleType").def(true),
            arg("flex").ann("int").def(100),
            kwonly("description").ann("str").def(None),
        },
    .doc = R"doc(:param ui_name: Name which is visible in the editor.
:param name: The position of the parameter in the database can be specified in this argument. The names 'name'
    and 'filename' are reserved and cannot be used.
:param default: Optional default text.
:param visible: Can be used when the visibility depends on other input fields.
:param flex: Width of the field, as a percentage of the width of the editor (default: 100).
:param description: More extensive explanation of the field, shown as a tooltip; at most 200 characters.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        remarks = zln.TextAreaField('Remarks', default='None so far.')

Data:

- str
- empty string when empty)doc",
    .body = [](Call& c) -> py::object {
        // c[1..6]: ui_name, name, default, visible, flex, description
        py::handle dflt = c[3], visible = c[4];
        py::object empty;
        if (visible.is_none()) visible = Py_True;
        if (dflt.is_none()) {
            empty = py::str("");
            dflt = empty;
        }
        return init_field(c, {c[1], c[2], Py_None, Py_None, dflt, c[5], visible, c[6]}, text_area_keywords);
    },
    .uses_super = true,
};

const Fn text_area_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), path = c[1];
        py::object stored_as = storage_name(self, path);
        if (!stored_as) return {};
        py::dict d;
        if (!put(d, k_name, stored_as) || !put(d, k_description, attr_or_null(self, n_description_attr)) ||
            !put(d, k_path, borrowed(path)) || !put(d, k_type, attr_or_null(self, n_type_attr)) ||
            !put(d, k_ui_name, attr_or_null(self, n_ui_name_attr)) || !put(d, k_default, attr_or_null(self, n_default_attr)) ||
            !put(d, k_flex, attr_or_null(self, n_flex_attr)) || !put(d, k_visible, py::none()) ||
            !put(d, k_callback_exceptions, py::list()))
            return {};
        return d;
    },
};

// ---------------------------------------------------------------------------
// Text

const Fn text_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("value").ann("str"),
            kwonly("visible").ann("VisibleType").def(true),
            kwonly("flex").ann("int").def(100),
        },
    .doc = R"doc(Static text in the editor. It has no value: nothing of it enters the parameter set.

:param value: Text to show, at most 1800 characters.
:param visible: Can be used when the visibility depends on input fields.
:param flex: Width of the text, as a percentage of the width of the editor (default: 100).

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        intro = zln.Text('Enter the dimensions of the beam below.')
        length = zln.NumberField('Length', suffix='m'))doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), value = c[1];
        // The label names the element in messages: the text itself, cut to 20 characters.
        Py_ssize_t length = PyObject_Size(value.ptr());
        if (length < 0) return {};
        py::object summary = borrowed(value);
        if (length > 20) {
            // value[:20], with the slice a subscript expression makes.
            py::object upto = py::reinterpret_steal<py::object>(PyLong_FromLong(20));
            py::object cut = upto ? py::reinterpret_steal<py::object>(PySlice_New(Py_None, upto.ptr(), Py_None))
                                  : py::object();
            if (!cut) return {};
            py::object head = py::reinterpret_steal<py::object>(PyObject_GetItem(value.ptr(), cut.ptr()));
            if (!head) return {};
            summary = py::reinterpret_steal<py::object>(PyNumber_Add(head.ptr(), n_ellipsis.ptr()));
            if (!summary) return {};
        }
        py::object label = quoting("Text ('", summary, "')");
        if (!label || !init_field(c, {label, c[3], c[2]}, static_keywords)) return {};
        length = PyObject_Size(value.ptr());
        if (length < 0) return {};
        if (length > 1800) return too_long("value", label, length, 1800);
        if (!store_attr(self, n_value_attr, value)) return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn text_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), path = c[1];
        py::dict d;
        if (!put(d, k_type, attr_or_null(self, n_type_attr)) || !put(d, k_flex, attr_or_null(self, n_flex_attr)) ||
            !put(d, k_visible, py::none()) || !put(d, k_path, borrowed(path)) ||
            !put(d, k_value, attr_or_null(self, n_value_attr)) || !put(d, k_callback_exceptions, py::list()))
            return {};
        return d;
    },
};

// ---------------------------------------------------------------------------
// Image

const Fn image_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("path").ann("str"),
            kwonly("align").ann("Literal['left', 'center', 'right']").def("center"),
            kwonly("caption").ann("str").def(None),
            kwonly("flex").ann("int").def(100),
            kwonly("max_width").ann("int").def(None),
            kwonly("visible").ann("VisibleType").def(true),
        },
    .doc = R"doc(Static image in the editor. It has no value: nothing of it enters the parameter set.

:param path: Path of the image, relative to the assets directory of the app; it may not leave that
    directory.
:param align: Horizontal alignment of the image: 'left', 'center' or 'right' (default: 'center').
:param caption: Text shown below the image, at most 200 characters.
:param flex: Width of the image, as a percentage of the width of the editor (default: 100).
:param max_width: Maximum width of the image, in pixels.
:param visible: Can be used when the visibility depends on input fields.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        sketch = zln.Image('sketch.png', caption='Cross-section of the beam', max_width=400))doc",
    .body = [](Call& c) -> py::object {
        // c[1..6]: path, align, caption, flex, max_width, visible
        py::handle self = c.self(), caption = c[3];
        py::object label = quoting("Image ('", c[1], "')");
        if (!label || !init_field(c, {label, c[4], c[6]}, static_keywords)) return {};
        if (!caption.is_none()) {
            Py_ssize_t length = PyObject_Size(caption.ptr());
            if (length < 0) return {};
            if (length > 200) return too_long("caption", label, length, 200);
        }
        if (!store_attr(self, n_path_attr, c[1]) || !store_attr(self, n_align_attr, c[2]) ||
            !store_attr(self, n_caption_attr, caption) || !store_attr(self, n_max_width_attr, c[5]))
            return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn image_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), path = c[1];
        py::dict d;
        if (!put(d, k_type, attr_or_null(self, n_type_attr)) || !put(d, k_flex, attr_or_null(self, n_flex_attr)) ||
            !put(d, k_visible, py::none()) || !put(d, k_path, borrowed(path)) ||
            !put(d, k_callback_exceptions, py::list()) || !put(d, k_image_path, attr_or_null(self, n_path_attr)) ||
            !put(d, k_align, attr_or_null(self, n_align_attr)) ||
            !put(d, k_caption, attr_or_null(self, n_caption_attr)) ||
            !put(d, k_max_width, attr_or_null(self, n_max_width_attr)))
            return {};
        return d;
    },
};

}  // namespace

const ClassDef TextAreaField{
    .name = "TextAreaField",
    .bases = {"Field"},
    .doc = "Multi-line text input. For a single line of text, use :class:`TextField`.",
    .members =
        {
            attr("_type", "textarea"),
            method(text_area_init),
            method(text_area_generate_entity_type),
            method(generate_by_default),
        },
};

const ClassDef Text{
    .name = "Text",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "text_output"),
            method(text_init),
            method(text_generate_entity_type),
            method(generate_by_default),
        },
};

const ClassDef Image{
    .name = "Image",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "image_output"),
            method(image_init),
            method(image_generate_entity_type),
            method(generate_by_default),
        },
};

}  // namespace zp::classes
