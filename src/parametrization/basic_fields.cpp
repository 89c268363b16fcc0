// basic_fields.cpp: the plain input elements (colour, date, text, line break, toggle).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

// These classes carry no docstring of their own: each is documented in its constructor.

namespace {

const Name n_description("_description");
const Name n_ui_name("_ui_name");
const Name n_prefix("_prefix");
const Name n_suffix("_suffix");
const Name n_default("_default");
const Name n_flex("_flex");
const Name n_type("_type");
const Name n_generate_entity_type("_generate_entity_type");
const Name n_serialize_param("_serialize_param");
const Name n_r("r");
const Name n_g("g");
const Name n_b("b");
const Name n_isoformat("isoformat");
const Name n_strptime("strptime");
const Name n_date("date");
const Name n_datetime("datetime");
const Name n_Color("Color");
const Name n_DATE_FORMAT("_DATE_FORMAT");

// Keys of the element dicts and of the evaluated element.
const Name k_name("name");
const Name k_description("description");
const Name k_path("parametrization_path");
const Name k_type("type");
const Name k_ui_name("ui_name");
const Name k_prefix("prefix");
const Name k_suffix("suffix");
const Name k_options("options");
const Name k_default("default");
const Name k_flex("flex");
const Name k_always_available("alwaysAvailable");
const Name k_visible("visible");
const Name k_callback_exceptions("callback_exceptions");
const Name k_parametrization("parametrization");

// The element dicts are rebuilt at every editor request: the helpers below
// fail by returning false (or a null object) with the Python error set.

py::object new_list() { return py::reinterpret_steal<py::object>(PyList_New(0)); }

/// The "default" of the colour and date dicts: None for no default, else the
/// default in its wire form, made by the class's own `_serialize_param`.
py::object wire_default(py::handle self) {
    py::object value = attr_or_null(self, n_default);
    if (!value || value.is_none()) return value;
    return call_method_or_null(self, n_serialize_param, {value});
}

/// The first five keys that every field dict of this family opens with.
bool put_head(py::handle d, py::handle self, py::handle path) {
    return put(d, k_name, storage_name(self, path)) && put(d, k_description, attr_or_null(self, n_description)) &&
           put(d, k_path, py::reinterpret_borrow<py::object>(path)) && put(d, k_type, attr_or_null(self, n_type)) &&
           put(d, k_ui_name, attr_or_null(self, n_ui_name));
}

/// The two placeholders that the evaluation fills in, which close every field dict.
bool put_tail(py::handle d) { return put(d, k_visible, py::none()) && put(d, k_callback_exceptions, new_list()); }

// What the colour, date and toggle constructors pass on to Field.__init__, and what the text one does.
const Keywords field_keywords{"ui_name", "name", "default", "flex", "visible", "description"};
const Keywords text_keywords{"ui_name", "name", "prefix", "suffix", "default", "flex", "visible", "description"};

// ---------------------------------------------------------------------------
// Members shared by the fields of this family

// The standard evaluation: visibility only.
const Fn generate_by_default{
    .name = "_generate",
    .params = generate_params,
    .returns = "dict[str, Any]",
    .body = default_generate,
};

// ColorField and DateField: one constructor, passing everything on to Field.
py::object colour_date_init_body(Call& c) {
    // c[1..6]: ui_name, name, default, flex, visible, description
    return init_field(c, {c[1], c[2], c[3], c[4], c[5], c[6]}, field_keywords);
}

// ---------------------------------------------------------------------------
// ColorField

const Fn color_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            arg("name").ann("str").def(None),
            kwonly("default").ann("Color").def(None),
            kwonly("flex").ann("int").def(None),
            kwonly("visible").ann("VisibleType").def(true),
            kwonly("description").ann("str").def(None),
        },
    .doc = R"doc(::version(v14.0.0)

Colour picker. See :class:`Field` for the parameters; this field has no parameters of its own.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        colour = zln.ColorField('Colour')

Data:

- :class:`~zelvan.core.Color`
- None when empty)doc",
    .body = colour_date_init_body,
    .uses_super = true,
};

const Fn color_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), path = c[1];
        py::dict d;
        if (!put_head(d, self, path) || !put(d, k_default, wire_default(self)) ||
            !put(d, k_flex, attr_or_null(self, n_flex)) || !put_tail(d))
            return {};
        return d;
    },
};

const Fn color_serialize_param{
    .name = "_serialize_param",
    .params = {arg("value").ann("Color")},
    .returns = "dict[str, int]",
    .body = [](Call& c) -> py::object {
        py::handle value = c[0];
        py::dict d;
        if (!put(d, n_r, attr_or_null(value, n_r)) || !put(d, n_g, attr_or_null(value, n_g)) ||
            !put(d, n_b, attr_or_null(value, n_b)))
            return {};
        return d;
    },
};

const Fn color_deserialize_param{
    .name = "_deserialize_param",
    .params = {arg("value").ann("Any"), starstar("__").ann("Any")},
    .returns = "Optional[Color]",
    .body = [](Call& c) -> py::object {
        PyObject* value = c[0].ptr();
        // Exactly a dict: an attribute-accessible dict subclass is no wire colour.
        if (!Py_IS_TYPE(value, &PyDict_Type)) return py::none();
        // The keys, taken as a set, must be exactly r, g and b.
        if (PyDict_GET_SIZE(value) != 3) return py::none();
        for (const Name* key : {&n_r, &n_g, &n_b}) {
            int found = PyDict_Contains(value, key->ptr());
            if (found < 0) return {};
            if (!found) return py::none();
        }
        // Color(value["r"], value["g"], value["b"])
        py::object colour = c.global(n_Color);
        py::object r = item_or_null(value, n_r);
        py::object g = r ? item_or_null(value, n_g) : py::object();
        py::object b = g ? item_or_null(value, n_b) : py::object();
        py::object made = b ? call_or_null(colour, {r, g, b}) : py::object();
        if (made) return made;
        // Components the colour refuses give no colour; nothing is reported.
        if (!error_matches(PyExc_Exception)) return {};
        PyErr_Clear();
        return py::none();
    },
};

// ---------------------------------------------------------------------------
// DateField

const Fn date_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            arg("name").ann("str").def(None),
            kwonly("default").ann("datetime.date").def(None),
            kwonly("flex").ann("int").def(None),
            kwonly("visible").ann("VisibleType").def(true),
            kwonly("description").ann("str").def(None),
        },
    .doc = R"doc(Date picker. See :class:`Field` for the parameters; this field has no parameters of its own.

Example::

    import datetime

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        start = zln.DateField('Start date', default=datetime.date(2024, 2, 5))

Data:

- :class:`datetime.date`
- None when empty)doc",
    .body = colour_date_init_body,
    .uses_super = true,
};

const Fn date_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), path = c[1];
        py::dict d;
        // "prefix" and "suffix" are always None here, whatever the field stores.
        if (!put_head(d, self, path) || !put(d, k_prefix, py::none()) || !put(d, k_suffix, py::none()) ||
            !put(d, k_options, new_list()) || !put(d, k_default, wire_default(self)) ||
            !put(d, k_flex, attr_or_null(self, n_flex)) || !put_tail(d))
            return {};
        return d;
    },
};

const Fn date_serialize_param{
    .name = "_serialize_param",
    .params = {arg("value").ann("datetime.date")},
    .returns = "str",
    .body = [](Call& c) -> py::object { return call_method_or_null(c[0], n_isoformat, {}); },
};

const Fn date_deserialize_param{
    .name = "_deserialize_param",
    .params = {arg("value").ann("Any"), starstar("__").ann("Any")},
    .returns = "Optional[datetime.date]",
    .body = [](Call& c) -> py::object {
        py::handle value = c[0];
        if (value.is_none()) return py::none();
        // datetime.datetime.strptime(value, _DATE_FORMAT).date()
        py::object datetime_type = attr_or_null(c.global(n_datetime), n_datetime);
        if (!datetime_type) return {};
        py::object parsed = call_method_or_null(datetime_type, n_strptime, {value, c.global(n_DATE_FORMAT)});
        if (!parsed) {
            // Text that is no date gives no date; any other failure (a value that is no text) propagates.
            if (!error_matches(PyExc_ValueError)) return {};
            PyErr_Clear();
            return py::none();
        }
        return call_method_or_null(parsed, n_date, {});
    },
};

// ---------------------------------------------------------------------------
// TextField

const Fn text_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            arg("name").ann("str").def(None),
            arg("prefix").ann("str").def(None),
            kwonly("suffix").ann("str").def(None),
            kwonly("default").ann("str").def(None),
            kwonly("visible").ann("VisibleType").def(true),
            kwonly("flex").ann("int").def(None),
            kwonly("description").ann("str").def(None),
        },
    .doc = R"doc(Single-line text input. See :class:`Field` for the parameters; this field has no parameters of its
own.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        project = zln.TextField('Project name', default='Bridge')

Data:

- str
- empty string when empty)doc",
    .body = [](Call& c) -> py::object {
        // c[1..8]: ui_name, name, prefix, suffix, default, visible, flex, description
        py::handle dflt = c[5];
        py::object empty;
        if (dflt.is_none()) {
            empty = py::str("");
            dflt = empty;
        }
        return init_field(c, {c[1], c[2], c[3], c[4], dflt, c[7], c[6], c[8]}, text_keywords);
    },
    .uses_super = true,
};

const Fn text_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), path = c[1];
        py::dict d;
        if (!put_head(d, self, path) || !put(d, k_prefix, attr_or_null(self, n_prefix)) ||
            !put(d, k_suffix, attr_or_null(self, n_suffix)) || !put(d, k_options, new_list()) ||
            !put(d, k_default, attr_or_null(self, n_default)) || !put(d, k_flex, attr_or_null(self, n_flex)) ||
            !put_tail(d))
            return {};
        return d;
    },
};

// ---------------------------------------------------------------------------
// LineBreak

const Fn line_break_init{
    .name = "__init__",
    .params = {arg("self")},
    .returns = "None",
    .doc = R"doc(Places the input fields that follow it on the next row of the editor. A line break has no name,
label or value of its own.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        width = zln.NumberField('Width')
        new_line = zln.LineBreak()
        length = zln.NumberField('Length')  # shown below 'Width')doc",
    .body = returns_none,
};

const Fn line_break_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), star("_").ann("Any"), starstar("__").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::dict d;
        if (!put(d, k_type, attr_or_null(c.self(), n_type))) return {};
        return d;
    },
};

const Fn line_break_generate{
    .name = "_generate",
    .params = generate_params,
    .returns = "dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::dict evaluated;
        if (!put(evaluated, k_parametrization, call_method_or_null(c.self(), n_generate_entity_type, {})) ||
            !put(evaluated, k_callback_exceptions, new_list()))
            return {};
        return evaluated;
    },
};

// ---------------------------------------------------------------------------
// BooleanField

const Fn boolean_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            arg("name").ann("str").def(None),
            kwonly("default").ann("bool").def(None),
            kwonly("visible").ann("VisibleType").def(true),
            kwonly("flex").ann("int").def(None),
            kwonly("always_available").ann("bool").def(false),
            kwonly("description").ann("str").def(None),
        },
    .doc = R"doc(On/off toggle. See :class:`Field` for the parameters.

:param always_available: Deprecated: the argument is no longer used.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        include_loads = zln.BooleanField('Include loads', default=True)

Data:

- False or True)doc",
    .body = [](Call& c) -> py::object {
        // c[1..7]: ui_name, name, default, visible, flex, always_available, description.
        // always_available is accepted for old callers and goes nowhere.
        py::handle dflt = c[3];
        if (dflt.is_none()) dflt = Py_False;
        return init_field(c, {c[1], c[2], dflt, c[5], c[4], c[7]}, field_keywords);
    },
    .uses_super = true,
};

const Fn boolean_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self(), path = c[1];
        py::dict d;
        if (!put_head(d, self, path) || !put(d, k_options, new_list()) ||
            !put(d, k_default, attr_or_null(self, n_default)) || !put(d, k_flex, attr_or_null(self, n_flex)) ||
            !put(d, k_always_available, py::bool_(false)) || !put_tail(d))
            return {};
        return d;
    },
};

}  // namespace

const ClassDef ColorField{
    .name = "ColorField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "color"),
            method(color_init),
            method(color_generate_entity_type),
            method(generate_by_default),
            method(color_serialize_param, {as_static}),
            method(color_deserialize_param, {as_static}),
        },
};

const ClassDef DateField{
    .name = "DateField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "date"),
            method(date_init),
            method(date_generate_entity_type),
            method(generate_by_default),
            method(date_serialize_param, {as_static}),
            method(date_deserialize_param, {as_static}),
        },
};

const ClassDef TextField{
    .name = "TextField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "text"),
            method(text_init),
            method(text_generate_entity_type),
            method(generate_by_default),
        },
};

const ClassDef LineBreak{
    .name = "LineBreak",
    .bases = {},
    .doc = nullptr,
    .members =
        {
            attr("_type", "lineBreak"),
            method(line_break_init),
            method(line_break_generate_entity_type),
            method(line_break_generate),
        },
};

const ClassDef BooleanField{
    .name = "BooleanField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            attr("_type", "toggle"),
            method(boolean_init, {decorator(deprecate_always_available<6>)}),
            method(boolean_generate_entity_type),
            method(generate_by_default),
        },
};

}  // namespace zp::classes
