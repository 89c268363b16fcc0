// static_fields.cpp: the multi-line text input and the static elements (TextAreaField, Text, Image).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

/// The ValueError of a text that is too long: "The '<what>' in field '<label>' exceeds the maximum number of
/// characters (<length> / <limit>)". Returns a null object.
py::object too_long(const char* what, py::handle label, Py_ssize_t length, Py_ssize_t limit) {
    // `%U` in `PyUnicode_FromFormat` needs a real str object, so the label is turned into text
    // first. If that fails, the error already set is the one the caller passes on.
    py::object text = format_or_null(label);
    if (!text) return {};
    // A caption of 201 characters on the label "Image ('a.png')" gives "The 'caption' in field
    // 'Image ('a.png')' exceeds the maximum number of characters (201 / 200)".
    py::object message = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
        "The '%s' in field '%U' exceeds the maximum number of characters (%zd / %zd)", what, text.ptr(), length,
        limit));
    if (!message) return {};
    return fail_with(PyExc_ValueError, message);
}

// The standard evaluation of all three: visibility only.
const Fn generate_by_default{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Any]",
    .body = default_generate,
};

// ---------------------------------------------------------------------------
// TextAreaField

extern const Fn text_area_init, text_area_generate_entity_type;

}  // namespace

// The member list refers to functions defined further down, which is why they are declared extern
// above it. The definition step is specific to this class, while the evaluation step is the shared
// `generate_by_default`.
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

namespace {

// These names pair by position with the eight values that `text_area_init` hands to `init_field`.
// The order differs from the Python signature (flex comes before visible here), so a change to one
// list has to be made in the other as well.
const Keywords text_area_keywords{"ui_name", "name", "prefix", "suffix", "default", "flex", "visible", "description"};

// Only `description` is keyword-only. The other arguments can be passed by position, so reordering
// them would silently change the meaning of existing calls.
constexpr auto text_area_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("name").ann("str").def(None),
    arg("default").ann("str").def(None),
    arg("visible").ann("VisibleType").def(true),
    arg("flex").ann("int").def(100),
    kwonly("description").ann("str").def(None));

// Stores nothing on the field itself: it replaces None for two arguments and leaves the rest to
// `init_field`.
const Fn text_area_init{
    .name = "__init__",
    .params = text_area_init_signature,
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
        Args<text_area_init_signature> a(c);
        py::handle dflt = a["default"], visible = a["visible"];
        // `dflt` is a handle and owns no reference. This object is declared outside the `if` so
        // that the replacement string stays owned until `init_field` has used it.
        py::object empty;
        // An explicit None counts as the omitted argument, so the field is visible.
        if (visible.is_none()) visible = Py_True;
        // An absent default is passed on as "" and not as None, in line with the documented value
        // of an empty field.
        if (dflt.is_none()) {
            empty = py::str("");
            dflt = empty;
        }
        // The two `Py_None` values fill the prefix and suffix slots, which this input does not
        // offer as arguments.
        return init_field(c, {a["ui_name"], a["name"], Py_None, Py_None, dflt, a["flex"], visible, a["description"]},
                          text_area_keywords);
    },
    .uses_super = true,
};

// Builds the definition from the attributes stored at construction. "visible" is None here
// whatever the field's own visibility setting is, and "callback_exceptions" is a new empty list
// for each call.
const Fn text_area_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self(), path = a["name"];
        // Two names leave this function: the result of `storage_name` goes under "name", while the
        // path as received goes under "parametrization_path".
        py::object stored_as = storage_name(self, path);
        if (!stored_as) return {};
        py::dict d;
        // The chain stops at the first entry that fails, and the half-filled dict is then dropped.
        // The order of the calls is also the key order of the resulting dict.
        if (!put(d, "name"_n, stored_as) || !put(d, "description"_n, attr_or_null(self, "_description"_n)) ||
            !put(d, "parametrization_path"_n, borrowed(path)) || !put(d, "type"_n, attr_or_null(self, "_type"_n)) ||
            !put(d, "ui_name"_n, attr_or_null(self, "_ui_name"_n)) ||
            !put(d, "default"_n, attr_or_null(self, "_default"_n)) ||
            !put(d, "flex"_n, attr_or_null(self, "_flex"_n)) || !put(d, "visible"_n, py::none()) ||
            !put(d, "callback_exceptions"_n, py::list()))
            return {};
        return d;
    },
};

// ---------------------------------------------------------------------------
// Text

extern const Fn text_init, text_generate_entity_type;

}  // namespace

// Differs from TextAreaField in what it reports: its definition has a "value" with the text, but
// no name, label, description or default.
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

namespace {

// Shared by Text and Image. The values passed with it must come as label, flex, visible, even
// though the signature of Text lists visible before flex.
const Keywords static_keywords{"ui_name", "flex", "visible"};

// Everything after `value` is keyword-only, so the order of `visible` and `flex` here does not
// matter to callers.
constexpr auto text_init_signature = params(
    arg("self"),
    arg("value").ann("str"),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("flex").ann("int").def(100));

// Works in a fixed order: build the label, initialise the field under that label, check the
// length, then store the text. A text that is too long therefore raises before `_value` is set.
const Fn text_init{
    .name = "__init__",
    .params = text_init_signature,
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
        Args<text_init_signature> a(c);
        py::handle self = a.self(), value = a["value"];
        // The label names the element in messages: the text itself, cut to 20 characters.
        Py_ssize_t length = PyObject_Size(value.ptr());
        // A value without a length, such as None or a number, ends here with the TypeError that
        // `PyObject_Size` has set.
        if (length < 0) return {};
        // A text of up to 20 characters goes into the label whole. At 21 characters it becomes the
        // first 20 plus "...".
        py::object summary = borrowed(value);
        if (length > 20) {
            // value[:20], with the slice a subscript expression makes.
            py::object upto = py::reinterpret_steal<py::object>(PyLong_FromLong(20));
            // `PySlice_New` reads a null bound as None, which would select the whole text with an
            // error still pending. Hence the test on `upto` before the call.
            py::object cut = upto ? py::reinterpret_steal<py::object>(PySlice_New(Py_None, upto.ptr(), Py_None))
                                  : py::object();
            if (!cut) return {};
            py::object head = py::reinterpret_steal<py::object>(PyObject_GetItem(value.ptr(), cut.ptr()));
            if (!head) return {};
            // For a str this appends the dots. A list of more than 20 items can be sliced, but
            // adding a str to it raises a TypeError, which is passed on.
            summary = py::reinterpret_steal<py::object>(PyNumber_Add(head.ptr(), "..."_n.ptr()));
            if (!summary) return {};
        }
        // The text "Enter the dimensions of the beam below." gives the label "Text ('Enter the
        // dimensions...')". The same label serves as `ui_name` and in the length error below.
        py::object label = quoting("Text ('", summary, "')");
        if (!label || !init_field(c, {label, a["flex"], a["visible"]}, static_keywords)) return {};
        // Measures the full value again, not the shortened summary.
        length = PyObject_Size(value.ptr());
        if (length < 0) return {};
        // The limit is inclusive: 1800 characters pass, while 1801 raise with "(1801 / 1800)" in
        // the message.
        if (length > 1800) return too_long("value", label, length, 1800);
        if (!store_attr(self, "_value"_n, value)) return {};
        return py::none();
    },
    .uses_super = true,
};

// Reads `_value`, `_flex` and `_type` back from the element. The attribute name is used only as
// "parametrization_path"; no storage name is computed, as the element holds no parameter.
const Fn text_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict[str, Any]",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self(), path = a["name"];
        py::dict d;
        if (!put(d, "type"_n, attr_or_null(self, "_type"_n)) || !put(d, "flex"_n, attr_or_null(self, "_flex"_n)) ||
            !put(d, "visible"_n, py::none()) || !put(d, "parametrization_path"_n, borrowed(path)) ||
            !put(d, "value"_n, attr_or_null(self, "_value"_n)) || !put(d, "callback_exceptions"_n, py::list()))
            return {};
        return d;
    },
};

// ---------------------------------------------------------------------------
// Image

extern const Fn image_init, image_generate_entity_type;

}  // namespace

// Follows the same pattern as Text, with the path and layout settings of the image in place of the
// text.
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

namespace {

// Only `path` can be given by position. The annotation of `align` documents the accepted values;
// this signature gives 'center' when it is omitted.
constexpr auto image_init_signature = params(
    arg("self"),
    arg("path").ann("str"),
    kwonly("align").ann("Literal['left', 'center', 'right']").def("center"),
    kwonly("caption").ann("str").def(None),
    kwonly("flex").ann("int").def(100),
    kwonly("max_width").ann("int").def(None),
    kwonly("visible").ann("VisibleType").def(true));

// Initialises the field first, so that the caption check can name the element by its label, and
// stores the image settings only once that check has passed.
const Fn image_init{
    .name = "__init__",
    .params = image_init_signature,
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
        Args<image_init_signature> a(c);
        py::handle self = a.self(), caption = a["caption"];
        // The path is used uncut, unlike the text in Text: 'sketch.png' gives "Image
        // ('sketch.png')".
        py::object label = quoting("Image ('", a["path"], "')");
        if (!label || !init_field(c, {label, a["flex"], a["visible"]}, static_keywords)) return {};
        // None means no caption and has no length, so it must skip the check: `PyObject_Size`
        // would fail on it.
        if (!caption.is_none()) {
            Py_ssize_t length = PyObject_Size(caption.ptr());
            if (length < 0) return {};
            // Exactly 200 characters are still accepted.
            if (length > 200) return too_long("caption", label, length, 200);
        }
        // `_caption` and `_max_width` are stored even when they are None, because the definition
        // step reads both without a fallback.
        if (!store_attr(self, "_path"_n, a["path"]) || !store_attr(self, "_align"_n, a["align"]) ||
            !store_attr(self, "_caption"_n, caption) || !store_attr(self, "_max_width"_n, a["max_width"]))
            return {};
        return py::none();
    },
    .uses_super = true,
};

// Copies the stored settings into a new dict. An omitted caption or maximum width appears as None
// under its key; the key itself is not left out.
const Fn image_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict[str, Any]",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self(), path = a["name"];
        py::dict d;
        if (!put(d, "type"_n, attr_or_null(self, "_type"_n)) || !put(d, "flex"_n, attr_or_null(self, "_flex"_n)) ||
            !put(d, "visible"_n, py::none()) || !put(d, "parametrization_path"_n, borrowed(path)) ||
            !put(d, "callback_exceptions"_n, py::list()) || !put(d, "path"_n, attr_or_null(self, "_path"_n)) ||
            !put(d, "align"_n, attr_or_null(self, "_align"_n)) ||
            !put(d, "caption"_n, attr_or_null(self, "_caption"_n)) ||
            !put(d, "max_width"_n, attr_or_null(self, "_max_width"_n)))
            return {};
        return d;
    },
};

}  // namespace

}  // namespace zp::classes
