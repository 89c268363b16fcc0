// basic_fields.cpp: the plain input elements (colour, date, text, line break, toggle).
#include "classes.h"
#include "evaluation.h"
#include "fast_internals.h"

namespace zp::classes {

using namespace zk;

// These classes carry no docstring of their own: each is documented in its constructor.

namespace {

// The element dicts are rebuilt at every editor request: the helpers below
// fail by returning false (or a null object) with the Python error set.

/// The "default" of the colour and date dicts: None for no default, else the
/// default in its wire form, made by the class's own `_serialize_param`.
py::object wire_default(py::handle self) {
    // The result tells three cases apart: null for a failed read, None for a field without
    // default, and otherwise an object still in its Python form.
    py::object value = attr_or_null(self, "_default"_n);
    // Null and None both leave here unchanged. None must not reach the serialisers, which read
    // attributes such as r or call isoformat on the value.
    if (!value || value.is_none()) return value;
    // The call goes through the instance, so a subclass with its own _serialize_param is
    // respected. For a DateField with default datetime.date(2024, 2, 5) the result is the text
    // "2024-02-05".
    return call_method_or_null(self, "_serialize_param"_n, {value});
}

/// The two placeholders that the evaluation fills in, which close every field dict.
bool put_tail(py::handle d) { return put(d, "visible"_n, py::none()) && put(d, "callback_exceptions"_n, new_list()); }

// ---------------------------------------------------------------------------
// Members shared by the fields of this family

// The standard evaluation: visibility only.
const Fn generate_by_default{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Any]",
    .body = default_generate,
};

// What the colour, date and toggle constructors pass on to Field.__init__.
const Keywords field_keywords{"ui_name", "name", "default", "flex", "visible", "description"};

// ColorField and DateField: one constructor, passing everything on to Field (their parameter lists differ only
// in the annotation of the default).
template <const auto& init_signature>
py::object colour_date_init_body(Call& c) {
    // The signature is a template argument taken by reference, which is why each field keeps its
    // own in a constexpr variable at namespace scope.
    Args<init_signature> a(c);
    // The values follow the order of field_keywords, with the default third and the description
    // last. A default of None is passed on as it is, and wire_default later reports it as no
    // default.
    return init_field(c, {a["ui_name"], a["name"], a["default"], a["flex"], a["visible"], a["description"]},
                      field_keywords);
}

// ---------------------------------------------------------------------------
// ColorField

extern const Fn color_init, color_generate_entity_type, color_serialize_param, color_deserialize_param;

}  // namespace

// The default is kept as a Color object and converted only when the element dict is built:
// _generate_entity_type calls wire_default, which calls _serialize_param. For incoming values
// _deserialize_param goes the other way, from a dict of three components to a Color. Neither
// converter needs an instance, so both are static.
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

namespace {

// The label and the name may be given by position; from default on, the arguments must be named.
constexpr auto color_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("name").ann("str").def(None),
    kwonly("default").ann("Color").def(None),
    kwonly("flex").ann("int").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("description").ann("str").def(None));

const Fn color_init{
    .name = "__init__",
    .params = color_init_signature,
    .doc = R"doc(::version(v14.0.0)

Colour picker. See :class:`Field` for the parameters; this field has no parameters of its own.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        colour = zln.ColorField('Colour')

Data:

- :class:`~zelvan.core.Color`
- None when empty)doc",
    .body = colour_date_init_body<color_init_signature>,
    .uses_super = true,
};

const Fn color_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self(), path = a["name"];
        py::dict d;
        // The chain runs from left to right and stops at the first failure, so no further Python
        // call is made while an error is pending. Its order is also the key order of the dict, as
        // Python dicts keep insertion order. On failure the half-filled dict is dropped and null
        // is returned.
        if (!put_head(d, self, path) || !put(d, "default"_n, wire_default(self)) ||
            !put(d, "flex"_n, attr_or_null(self, "_flex"_n)) || !put_tail(d))
            return {};
        return d;
    },
};

constexpr auto color_serialize_param_signature = params(arg("value").ann("Color"));

const Fn color_serialize_param{
    .name = "_serialize_param",
    .params = color_serialize_param_signature,
    .returns = "dict[str, int]",
    .body = [](Call& c) -> py::object {
        Args<color_serialize_param_signature> a(c);
        py::handle value = a["value"];
        py::dict d;
        // A colour with the components 255, 0 and 10 becomes {"r": 255, "g": 0, "b": 10}. The
        // components are copied as they are, with no range check here, and an object lacking one
        // of the three attributes ends the chain with the error set.
        if (!put(d, "r"_n, attr_or_null(value, "r"_n)) || !put(d, "g"_n, attr_or_null(value, "g"_n)) ||
            !put(d, "b"_n, attr_or_null(value, "b"_n)))
            return {};
        return d;
    },
};

constexpr auto color_deserialize_param_signature = params(arg("value").ann("Any"), starstar("__").ann("Any"));

// A value of the wrong shape, None included, gives None and no error. Only a failing key lookup or
// an exception outside the Exception hierarchy reaches the caller.
const Fn color_deserialize_param{
    .name = "_deserialize_param",
    .params = color_deserialize_param_signature,
    .returns = "Optional[Color]",
    .body = [](Call& c) -> py::object {
        Args<color_deserialize_param_signature> a(c);
        PyObject* value = a["value"].ptr();
        // Exactly a dict: an attribute-accessible dict subclass is no wire colour.
        if (!Py_IS_TYPE(value, &PyDict_Type)) return py::none();
        // The keys, taken as a set, must be exactly r, g and b.
        if (PyDict_GET_SIZE(value) != 3) return py::none();
        // With the size known to be three, finding these three different keys proves that there is
        // no other. {"r": 1, "g": 2, "x": 3} passes the size test and is turned down here because
        // b is missing; a fourth key would already have failed the size test.
        for (const Name* key : {&"r"_n, &"g"_n, &"b"_n}) {
            // The lookup has three outcomes. A negative one means that comparing or hashing a key
            // raised, and that error is passed on, not read as a missing key.
            int found = PyDict_Contains(value, key->ptr());
            if (found < 0) return {};
            if (!found) return py::none();
        }
        // Color(value["r"], value["g"], value["b"])
        py::object colour = c.global("Color"_n);
        // Each read happens only if the one before it succeeded, since Python code must not be
        // entered with an error pending. A null anywhere carries through to made, so the reads and
        // the constructor call share the error handling below.
        py::object r = item_or_null(value, "r"_n);
        py::object g = r ? item_or_null(value, "g"_n) : py::object();
        py::object b = g ? item_or_null(value, "b"_n) : py::object();
        py::object made = b ? call_or_null(colour, {r, g, b}) : py::object();
        if (made) return made;
        // Components the colour refuses give no colour; nothing is reported.
        if (!error_matches(PyExc_Exception)) return {};
        // The error must be cleared before None is returned, because the interpreter treats a
        // result with an exception still set as a SystemError. KeyboardInterrupt and SystemExit
        // don't derive from Exception, so they have left through the line above.
        PyErr_Clear();
        return py::none();
    },
};

// ---------------------------------------------------------------------------
// DateField

extern const Fn date_init, date_generate_entity_type, date_serialize_param, date_deserialize_param;

}  // namespace

// The value is a datetime.date in Python and text on the wire. Writing uses isoformat, while
// reading uses the module's _DATE_FORMAT, so the two must describe the same layout or a date that
// was written could not be read back.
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

namespace {

// The same parameters in the same order as for the colour, which the shared constructor body
// depends on because it fetches them by name.
constexpr auto date_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("name").ann("str").def(None),
    kwonly("default").ann("datetime.date").def(None),
    kwonly("flex").ann("int").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("description").ann("str").def(None));

const Fn date_init{
    .name = "__init__",
    .params = date_init_signature,
    .doc = R"doc(Date picker. See :class:`Field` for the parameters; this field has no parameters of its own.

Example::

    import datetime

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        start = zln.DateField('Start date', default=datetime.date(2024, 2, 5))

Data:

- :class:`datetime.date`
- None when empty)doc",
    .body = colour_date_init_body<date_init_signature>,
    .uses_super = true,
};

const Fn date_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self(), path = a["name"];
        // Built anew at each call together with its empty options list, so a caller may fill in or
        // change the result without touching the field.
        py::dict d;
        // "prefix" and "suffix" are always None here, whatever the field stores.
        if (!put_head(d, self, path) || !put(d, "prefix"_n, py::none()) || !put(d, "suffix"_n, py::none()) ||
            !put(d, "options"_n, new_list()) || !put(d, "default"_n, wire_default(self)) ||
            !put(d, "flex"_n, attr_or_null(self, "_flex"_n)) || !put_tail(d))
            return {};
        return d;
    },
};

constexpr auto date_serialize_param_signature = params(arg("value").ann("datetime.date"));

const Fn date_serialize_param{
    .name = "_serialize_param",
    .params = date_serialize_param_signature,
    .returns = "str",
    .body = [](Call& c) -> py::object {
        Args<date_serialize_param_signature> a(c);
        // datetime.date(2024, 2, 5) gives "2024-02-05". A datetime.datetime is a date too, but its
        // isoformat adds the time of day, so the value should be a plain date.
        return call_method_or_null(a["value"], "isoformat"_n, {});
    },
};

constexpr auto date_deserialize_param_signature = params(arg("value").ann("Any"), starstar("__").ann("Any"));

const Fn date_deserialize_param{
    .name = "_deserialize_param",
    .params = date_deserialize_param_signature,
    .returns = "Optional[datetime.date]",
    .body = [](Call& c) -> py::object {
        Args<date_deserialize_param_signature> a(c);
        py::handle value = a["value"];
        // None means an empty field. It has to be caught before strptime, which raises a TypeError
        // for it, and a TypeError is not swallowed below.
        if (value.is_none()) return py::none();
        // datetime.datetime.strptime(value, _DATE_FORMAT).date()
        py::object datetime_type = attr_or_null(c.global("datetime"_n), "datetime"_n);
        // The global is the datetime module and the attribute is the class of the same name inside
        // it. A failed lookup ends the call here, before the null object could be used.
        if (!datetime_type) return {};
        // A text such as "2024-02-30" names no existing day, so strptime raises a ValueError and
        // the result becomes None. A number raises a TypeError, which the caller gets to see.
        py::object parsed = call_method_or_null(datetime_type, "strptime"_n, {value, c.global("_DATE_FORMAT"_n)});
        if (!parsed) {
            // Text that is no date gives no date; any other failure (a value that is no text) propagates.
            if (!error_matches(PyExc_ValueError)) return {};
            // Without this the None below would be returned with the ValueError still pending.
            PyErr_Clear();
            return py::none();
        }
        // strptime yields a datetime; this drops its time part, so the field's value has the type
        // of its default.
        return call_method_or_null(parsed, "date"_n, {});
    },
};

// ---------------------------------------------------------------------------
// TextField

extern const Fn text_init, text_generate_entity_type;

}  // namespace

// No converters are defined here, unlike for the colour and the date: text needs no separate wire
// form, and the element dict takes the stored default as it is.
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

namespace {

// What the text constructor passes on to Field.__init__.
const Keywords text_keywords{"ui_name", "name", "prefix", "suffix", "default", "flex", "visible", "description"};

// The prefix may still be given by position, as the third argument after the label and the name,
// whereas the suffix and all that follows must be named.
constexpr auto text_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("name").ann("str").def(None),
    arg("prefix").ann("str").def(None),
    kwonly("suffix").ann("str").def(None),
    kwonly("default").ann("str").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("flex").ann("int").def(None),
    kwonly("description").ann("str").def(None));

const Fn text_init{
    .name = "__init__",
    .params = text_init_signature,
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
        Args<text_init_signature> a(c);
        py::handle dflt = a["default"];
        // Owns the replacement string until init_field has returned. The handle dflt holds no
        // reference, so a string created and owned inside the block below would be released before
        // it is used.
        py::object empty;
        // An empty text field has the value "", not None, and its default follows that rule:
        // TextField('Project name') passes "" on to Field, while default='Bridge' goes through
        // unchanged.
        if (dflt.is_none()) {
            empty = py::str("");
            dflt = empty;
        }
        // Eight values in the order of text_keywords. The prefix and suffix sit between the name
        // and the default, so the shorter field_keywords would not fit here.
        return init_field(c,
                          {a["ui_name"], a["name"], a["prefix"], a["suffix"], dflt, a["flex"], a["visible"],
                           a["description"]},
                          text_keywords);
    },
    .uses_super = true,
};

const Fn text_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        // Static, so the list is built at the first call and then reused. It names attributes kept
        // on the instance; _type is not among them because the class table sets it on the class.
        static const AttrRun stored{&"_name"_n,   &"_description"_n, &"_ui_name"_n, &"_prefix"_n,
                                    &"_suffix"_n, &"_default"_n,     &"_flex"_n};
        // The containers are made before the attributes are read: making one may run a collection's finalisers.
        static const KeyOrder keys{&"name"_n,    &"description"_n, &"parametrization_path"_n, &"type"_n,
                                   &"ui_name"_n, &"prefix"_n,      &"suffix"_n,               &"options"_n,
                                   &"default"_n, &"flex"_n,        &"visible"_n,              &"callback_exceptions"_n};
        // The key list has the order in which the puts below write the keys, so a key that is
        // added or moved there must be added or moved here too.
        py::object d = keys.new_dict();
        py::object options = new_list();
        // Either container may be null when memory runs out, so both are tested before the first
        // attribute is read.
        if (!d || !options) return {};
        // Created after both containers and used at once. From here on self is the reader and not
        // the Python object, so the stored attributes are fetched by calling it with their names.
        RunReader self(a.self(), stored);
        py::handle path = a["name"];
        // Takes the stored default directly and not through wire_default, since text is its own
        // wire form. The options list made above is put in here so that no new container is needed
        // between the reads, and the first failure ends the chain.
        if (!put_head(d, self, path) || !put(d, "prefix"_n, self("_prefix"_n)) ||
            !put(d, "suffix"_n, self("_suffix"_n)) || !put(d, "options"_n, options) ||
            !put(d, "default"_n, self("_default"_n)) || !put(d, "flex"_n, self("_flex"_n)) || !put_tail(d))
            return {};
        return d;
    },
};

// ---------------------------------------------------------------------------
// LineBreak

extern const Fn line_break_init, line_break_generate_entity_type, line_break_generate;

}  // namespace

// It has no Field base, so it inherits neither a label, a flex nor a visibility and must supply
// all the methods used on it. Its _generate wraps the result of its _generate_entity_type in a
// dict with the parametrization and a list of exceptions.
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

namespace {

// Nothing is stored on the instance: line breaks are all alike, and the only thing read from one
// later is the class attribute _type.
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

// Any arguments are accepted and ignored, so it can be called with a name like the other elements,
// or with nothing at all, as _generate below does.
const Fn line_break_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), star("_").ann("Any"), starstar("__").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::dict d;
        // The whole dict is {"type": "lineBreak"}. The type is read through the instance, so a
        // subclass can replace it.
        if (!put(d, "type"_n, attr_or_null(c.self(), "_type"_n))) return {};
        return d;
    },
};

const Fn line_break_generate{
    .name = "_generate",
    .params = generate_signature,
    .returns = "dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::dict evaluated;
        // The result is {"parametrization": {"type": "lineBreak"}, "callback_exceptions": []}.
        // There is no visibility to evaluate, so the arguments are not read and the exception list
        // stays empty.
        if (!put(evaluated, "parametrization"_n, call_method_or_null(c.self(), "_generate_entity_type"_n, {})) ||
            !put(evaluated, "callback_exceptions"_n, new_list()))
            return {};
        return evaluated;
    },
};

// ---------------------------------------------------------------------------
// BooleanField

extern const Fn boolean_init, boolean_generate_entity_type;

}  // namespace

// A bool is the same in Python and on the wire, so no converters are defined. The constructor is
// wrapped by a decorator for the deprecated argument, which is why the signature still has to list
// it.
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

namespace {

// always_available keeps its place as a keyword with default False, so that a call naming it still
// matches the signature.
constexpr auto boolean_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("name").ann("str").def(None),
    kwonly("default").ann("bool").def(None),
    kwonly("visible").ann("VisibleType").def(true),
    kwonly("flex").ann("int").def(None),
    kwonly("always_available").ann("bool").def(false),
    kwonly("description").ann("str").def(None));

const Fn boolean_init{
    .name = "__init__",
    .params = boolean_init_signature,
    .doc = R"doc(On/off toggle. See :class:`Field` for the parameters.

:param always_available: Deprecated: the argument is no longer used.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        include_loads = zln.BooleanField('Include loads', default=True)

Data:

- False or True)doc",
    .body = [](Call& c) -> py::object {
        Args<boolean_init_signature> a(c);
        // always_available is accepted for old callers and goes nowhere.
        py::handle dflt = a["default"];
        // Without a default the toggle starts as off, so None is not passed on from here. Py_False
        // is a permanent object of the interpreter, so the handle needs no owner, unlike the new
        // string in the text constructor.
        if (dflt.is_none()) dflt = Py_False;
        return init_field(c, {a["ui_name"], a["name"], dflt, a["flex"], a["visible"], a["description"]},
                          field_keywords);
    },
    .uses_super = true,
};

const Fn boolean_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self(), path = a["name"];
        py::dict d;
        // The stored default goes in directly, as a bool needs no conversion. alwaysAvailable is
        // False whatever the constructor was given, and the options list is empty because a toggle
        // offers no choices.
        if (!put_head(d, self, path) || !put(d, "options"_n, new_list()) ||
            !put(d, "default"_n, attr_or_null(self, "_default"_n)) ||
            !put(d, "flex"_n, attr_or_null(self, "_flex"_n)) ||
            !put(d, "alwaysAvailable"_n, py::bool_(false)) || !put_tail(d))
            return {};
        return d;
    },
};

}  // namespace

}  // namespace zp::classes
