// soil.cpp: the soil side of a pile model: materials, CPTs, profile layers and profiles.
//
// Each part keeps its arguments as given (private attributes named after them) and writes them into a new dict of
// fixed keys for the model document; only the counts of CPT rows and profile layers are checked.
#include "classes.h"
#include "fast_paths.h"
#include "helpers.h"

#include <datetime.h>

namespace zpb::classes {

using namespace zk;

namespace {

// ---------------------------------------------------------------------------
// _Material

extern const Fn material_init;
extern const Fn material_color;
extern const Fn material_serialize;

}  // namespace

// The functions are named here before their bodies exist, so each is declared extern above and
// defined in the reopened unnamed namespace below. A new method needs all three: declaration,
// entry in this list and definition.
const ClassDef private_Material{
    .name = "_Material",
    .members =
        {
            method(material_init),
            statement([](Scope& s) {
                // The signature table is constexpr and cannot hold a Python object, so its None is
                // replaced here by the enumeration member, looked up when the class body runs.
                // Only the default changes: the constructor has no fallback of its own for this
                // argument and stores a None passed explicitly.
                set_default(s, material_init, "max_cone_resist_type", s.global("MaxConeResistType").attr("STANDARD"));
            }),
            method(material_color, {as_property}),
            method(material_serialize),
        },
};

namespace {

// Arguments up to color may be given by position; all later ones by keyword only, so their order
// here is not part of the calling convention. The names must match the a["..."] lookups in the
// body.
constexpr auto material_init_signature = params(
    arg("self"),
    arg("soil_type").ann("SoilType"),
    arg("gam_dry").ann("float"),
    arg("gam_wet").ann("float"),
    arg("color").ann("Color").def(None),
    kwonly("e0").ann("float").def(0.001001),
    kwonly("diameter_d50").ann("float").def(0.2),
    kwonly("min_void_ratio").ann("float").def(0.4),
    kwonly("max_void_ratio").ann("float").def(0.8),
    kwonly("cohesion").ann("float").def(0.0),
    kwonly("phi").ann("float").def(20.0),
    kwonly("cu").ann("float").def(0.0),
    kwonly("max_cone_resist_type").ann("MaxConeResistType").def(None),   // MaxConeResistType.STANDARD, set below
    kwonly("max_cone_resist").ann("float").def(0.0),
    kwonly("use_tension").ann("bool").def(true),
    kwonly("ca").ann("float").def(1.0),
    kwonly("cc").ann("float").def(1.0));

const Fn material_init{
    .name = "__init__",
    .params = material_init_signature,
    .body = [](Call& c) -> py::object {
        Args<material_init_signature> a(c);
        py::handle self = a.self();
        // An empty object returned from a body means failure with a Python error pending, so each
        // failed step returns at once. These two attributes are set before the colour is tested;
        // if that test raises, the instance is left with just them.
        if (!store_all(self, {{"_gam_dry"_n, a["gam_dry"]}, {"_gam_wet"_n, a["gam_wet"]}})) return {};

        // A colour that tests false (None by default) means white.
        py::object color = py::reinterpret_borrow<py::object>(a["color"]);
        // The truth test can run Python code of the argument and so can raise, which gives -1.
        // That case must be split off before the plain test for zero, or an error would be taken
        // for true.
        int given = PyObject_IsTrue(color.ptr());
        if (given < 0) return {};
        if (!given) {
            // The class is looked up and its white method called on each construction that needs
            // it, so the module's global Color must exist by then, not when the class is defined.
            color = call_method_or_null(c.global("Color"_n), "white"_n, {});
            if (!color) return {};
        }

        // Stored only once the colour is settled, so _color holds the replacement and not the None
        // that was passed. The attribute names must agree with the copy tables below, which read
        // them back when serializing.
        if (!store_all(self, {{"_color"_n, color},
                              {"_soil_type"_n, a["soil_type"]},
                              {"_e0"_n, a["e0"]},
                              {"_diameter_d50"_n, a["diameter_d50"]},
                              {"_min_void_ratio"_n, a["min_void_ratio"]},
                              {"_max_void_ratio"_n, a["max_void_ratio"]},
                              {"_cohesion"_n, a["cohesion"]},
                              {"_phi"_n, a["phi"]},
                              {"_cu"_n, a["cu"]},
                              {"_max_cone_resist_type"_n, a["max_cone_resist_type"]},
                              {"_max_cone_resist"_n, a["max_cone_resist"]},
                              {"_use_tension"_n, a["use_tension"]},
                              {"_ca"_n, a["ca"]},
                              {"_cc"_n, a["cc"]}}))
            return {};
        // Python demands None from __init__; py::none() is that success value, while an empty
        // object would signal an error.
        return py::none();
    },
};

const Fn material_color{
    .name = "color",
    .params = {arg("self")},
    .returns = "Color",
    .body = [](Call& c) -> py::object { return stored(c.self(), "_color"_n); },
};

/// `self.<attr>.value`: the number of a stored enumeration member.
py::object member_value(py::handle self, const Name& attr) {
    // Either step can fail, through a missing attribute or a member without a value, and both give
    // a null object. Callers therefore test the result once before they put it in a record.
    py::object member = stored(self, attr);
    if (!member) return {};
    return member_value_or_null(member);
}

// Each pair is the record key followed by the attribute it is read from. The table serves twice,
// for the key layout in material_record and for the copying in serialize, so a value added here
// appears in both.
const Copy soil_values{{"gam_dry"_n, "_gam_dry"_n},
                       {"gam_wet"_n, "_gam_wet"_n},
                       {"e0"_n, "_e0"_n},
                       {"diameter_d50"_n, "_diameter_d50"_n},
                       {"min_void_ratio"_n, "_min_void_ratio"_n},
                       {"max_void_ratio"_n, "_max_void_ratio"_n},
                       {"cohesion"_n, "_cohesion"_n},
                       {"phi"_n, "_phi"_n},
                       {"cu"_n, "_cu"_n}};

// Kept apart from soil_values because max_cone_resist_type comes between the two groups in the
// record and needs converting, which a plain copy does not do.
const Copy resistance_values{{"max_cone_resist"_n, "_max_cone_resist"_n},
                             {"use_tension"_n, "_use_tension"_n},
                             {"ca"_n, "_ca"_n},
                             {"cc"_n, "_cc"_n}};

// Sixteen keys in the order serialize fills them: color, soil_type, nine soil values,
// max_cone_resist_type and four resistance values. The tables it uses must stay above it, as
// objects in one file are initialized in the order of their definitions.
const RecordKeys material_record{"color"_n, "soil_type"_n, soil_values, "max_cone_resist_type"_n, resistance_values};

const Fn material_serialize{
    .name = "serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::dict record = material_record.make();
        // Read through the public color property, not from _color directly, so a subclass that
        // overrides the property also changes what is written.
        py::object color = attr_or_null(self, "color"_n);
        if (!color) return {};
        // The record takes the colour's deltares attribute in place of the colour object. The
        // constructor does not look for that attribute, so a colour without it is accepted there
        // and raises only here.
        py::object deltares = attr_or_null(color, "deltares"_n);
        if (!deltares) return {};
        put(record, "color"_n, deltares);
        py::object soil_type = member_value(self, "_soil_type"_n);
        if (!soil_type) return {};
        put(record, "soil_type"_n, soil_type);
        if (!write_all(record, self, soil_values))
            return {};
        // Written between the two plain groups to follow the key order of material_record. As with
        // soil_type, the record gets the member's value and not the enumeration object.
        py::object resist_type = member_value(self, "_max_cone_resist_type"_n);
        if (!resist_type) return {};
        put(record, "max_cone_resist_type"_n, resist_type);
        if (!write_all(record, self, resistance_values))
            return {};
        return record;
    },
};

// ---------------------------------------------------------------------------
// _CPT

extern const Fn cpt_init;
extern const Fn cpt_serialize;

}  // namespace

// As with _Material, the default for rule is an enumeration member and is put in place by a
// statement once the class body runs; the other defaults stand in the signature itself.
const ClassDef private_CPT{
    .name = "_CPT",
    .members =
        {
            method(cpt_init),
            statement([](Scope& s) { set_default(s, cpt_init, "rule", s.global("CPTRule").attr("NEN")); }),
            method(cpt_serialize),
        },
};

namespace {

// imported has no default although it follows arguments that do; being keyword-only it is still
// required, and leaving it out is an error. measurements and ground_level are the other two that
// must be given.
constexpr auto cpt_init_signature = params(
    arg("self"),
    arg("measurements").ann("List[List[float]]"),
    arg("ground_level").ann("float"),
    arg("rule").ann("CPTRule").def(None),   // CPTRule.NEN, set below
    arg("min_layer_thickness").ann("float").def(0.1),
    kwonly("imported").ann("bool"),
    kwonly("project_name").ann("str").def("Unknown"),
    kwonly("project_id").ann("str").def(""),
    kwonly("client_name").ann("str").def("Unknown"),
    kwonly("file_date").ann("datetime").def(None),
    kwonly("gef_version").ann("str").def("Unknown"),
    kwonly("x").ann("float").def(987000000.0),
    kwonly("y").ann("float").def(987000000.0),
    kwonly("excavation_depth").ann("float").def(0.0));

const Fn cpt_init{
    .name = "__init__",
    .params = cpt_init_signature,
    .body = [](Call& c) -> py::object {
        Args<cpt_init_signature> a(c);
        py::handle self = a.self();
        // Needs an object with a length: a generator raises TypeError here and gives -1. Only the
        // outer length is taken, so neither the length nor the content of a row is looked at.
        Py_ssize_t rows = PyObject_Size(a["measurements"].ptr());
        if (rows < 0) return {};
        // Exactly 5000 rows pass and 5001 are refused, with the count in the message; an empty
        // list passes too. The check precedes all storing, so a refused CPT has none of its
        // attributes set.
        if (rows > 5000)
            return model_error(c, "Maximum number of rows in measurement data is 5000 ({})", {py::int_(rows)});

        if (!store_all(self, {{"_measurements"_n, a["measurements"]},
                              {"_ground_level"_n, a["ground_level"]},
                              {"_rule"_n, a["rule"]},
                              {"_min_layer_thickness"_n, a["min_layer_thickness"]},
                              {"_imported"_n, a["imported"]},
                              {"_project_name"_n, a["project_name"]},
                              {"_project_id"_n, a["project_id"]},
                              {"_client_name"_n, a["client_name"]}}))
            return {};

        // A date that tests false (None by default) stands for 1 January 1900.
        py::object file_date = py::reinterpret_borrow<py::object>(a["file_date"]);
        // Same three-way test as for the material colour: negative is a raised error, zero asks
        // for the replacement, anything else is kept unchanged. No type check is made, so an
        // unsuitable date shows up only in serialize.
        int given = PyObject_IsTrue(file_date.ptr());
        if (given < 0) return {};
        if (!given) {
            py::int_ year(1900), month(1), day(1);
            // The replacement is built here rather than in serialize, so _file_date never keeps
            // the None default. It is later written as 1900-01-01.
            file_date = call_or_null(c.global("datetime"_n), {year, month, day});
            if (!file_date) return {};
        }

        if (!store_all(self, {{"_file_date"_n, file_date},
                              {"_gef_version"_n, a["gef_version"]},
                              {"_x"_n, a["x"]},
                              {"_y"_n, a["y"]},
                              {"_excavation_depth"_n, a["excavation_depth"]}}))
            return {};
        return py::none();
    },
};

// The plain values are cut into three tables because rule and file_date, which need converting,
// stand between them in the record.
const Copy cpt_levels{{"measurements"_n, "_measurements"_n},
                      {"ground_level"_n, "_ground_level"_n}};

const Copy cpt_header{{"min_layer_thickness"_n, "_min_layer_thickness"_n},
                      {"imported"_n, "_imported"_n},
                      {"project_name"_n, "_project_name"_n},
                      {"project_id"_n, "_project_id"_n},
                      {"client_name"_n, "_client_name"_n}};

const Copy cpt_source{{"gef_version"_n, "_gef_version"_n},
                      {"x"_n, "_x"_n},
                      {"y"_n, "_y"_n},
                      {"excavation_depth"_n, "_excavation_depth"_n}};

// Thirteen keys: two levels, rule, five header values, file_date and four source values. serialize
// fills them in this same order.
const RecordKeys cpt_record{cpt_levels, "rule"_n, cpt_header, "file_date"_n, cpt_source};

/// `value.strftime("%Y-%m-%d")` for a date or a datetime of the datetime module's own types, with the fast
/// paths on: the text that strftime gives a year of four digits, made without the call. Null (no error set) for
/// anything else, which is then asked.
py::object iso_date(py::handle value) {
    // Returning null without an error is what sends the caller on to strftime, so switching the
    // fast paths off changes the route and not the text.
    if (!fast_paths_on()) return {};
    // The import runs once, on the first call, and its outcome is kept for the life of the
    // process, a failure included. The error must be cleared in that case, because null from this
    // function promises that none is pending.
    static PyDateTime_CAPI* api = [] {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) PyErr_Clear();   // no datetime module: strftime is asked
        return PyDateTimeAPI;
    }();
    if (api == nullptr) return {};
    // The types are compared exactly, so instances of subclasses are turned away: a subclass may
    // define its own strftime, and that has to be called.
    PyTypeObject* type = Py_TYPE(value.ptr());
    if (type != api->DateTimeType && type != api->DateType) return {};
    int year = PyDateTime_GET_YEAR(value.ptr());
    if (year < 1000) return {};   // how strftime shows a shorter year is the platform's
    int month = PyDateTime_GET_MONTH(value.ptr()), day = PyDateTime_GET_DAY(value.ptr());
    // Integer division and remainder pick out the digits. For 7 March 2024: 2024 / 1000 = 2, 20 %
    // 10 = 0, 202 % 10 = 2 and 2024 % 10 = 4, then 0 and 3, then 0 and 7, giving 2024-03-07.
    // Python years end at 9999, so the first digit cannot pass 9.
    char text[] = {static_cast<char>('0' + year / 1000), static_cast<char>('0' + year / 100 % 10),
                   static_cast<char>('0' + year / 10 % 10), static_cast<char>('0' + year % 10), '-',
                   static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10), '-',
                   static_cast<char>('0' + day / 10), static_cast<char>('0' + day % 10)};
    // The array holds ten characters and no terminating zero, so the length must be passed; sizeof
    // counts exactly those ten. steal takes over the new reference.
    return steal(PyUnicode_FromStringAndSize(text, sizeof text));
}

const Fn cpt_serialize{
    .name = "serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::dict record = cpt_record.make();
        if (!write_all(record, self, cpt_levels))
            return {};
        py::object rule = member_value(self, "_rule"_n);
        if (!rule) return {};
        put(record, "rule"_n, rule);
        if (!write_all(record, self, cpt_header))
            return {};
        py::object file_date = stored(self, "_file_date"_n);
        if (!file_date) return {};
        py::object date = iso_date(file_date);
        // Reached for subclasses, years below 1000, other objects with a strftime method, and when
        // the fast paths are off. The format must stay in step with the text iso_date builds.
        if (!date) date = call_method_or_null(file_date, "strftime"_n, {"%Y-%m-%d"_n.handle()});
        if (!date) return {};
        put(record, "file_date"_n, date);
        if (!write_all(record, self, cpt_source))
            return {};
        return record;
    },
};

// ---------------------------------------------------------------------------
// ProfileLayer

extern const Fn layer_init;
extern const Fn layer_material;
extern const Fn layer_serialize;

}  // namespace

// No default-setting statement is needed here, since the defaults of the constructor are all plain
// numbers that the signature can hold.
const ClassDef ProfileLayer{
    .name = "ProfileLayer",
    .members =
        {
            method(layer_init),
            method(layer_material, {as_property}),
            method(layer_serialize),
        },
};

namespace {

constexpr auto layer_init_signature = params(arg("self"),
                                             arg("top_level").ann("float"),
                                             arg("material").ann("str"),
                                             arg("ad_pore_pressure_at_top").ann("float").def(0.0),
                                             arg("ad_pore_pressure_at_bottom").ann("float").def(0.0),
                                             arg("ocr").ann("float").def(1.0));

const Fn layer_init{
    .name = "__init__",
    .params = layer_init_signature,
    .doc = R"doc(One layer of a soil profile.

:param top_level: Level of the top of the layer [m].
:param material: Name of a material of the model.
:param ad_pore_pressure_at_top: Additional pore pressure at the top of the layer [kPa].
:param ad_pore_pressure_at_bottom: Additional pore pressure at the bottom of the layer [kPa].
:param ocr: Overconsolidation ratio of the layer.
)doc",
    .body = [](Call& c) -> py::object {
        Args<layer_init_signature> a(c);
        // The material is kept as the name given and is not looked up among the model's materials
        // at this point.
        if (!store_all(a.self(), {{"_top_level"_n, a["top_level"]},
                                  {"_material"_n, a["material"]},
                                  {"_ad_pore_pressure_at_top"_n, a["ad_pore_pressure_at_top"]},
                                  {"_ad_pore_pressure_at_bottom"_n, a["ad_pore_pressure_at_bottom"]},
                                  {"_ocr"_n, a["ocr"]}}))
            return {};
        return py::none();
    },
};

const Fn layer_material{
    .name = "material",
    .params = {arg("self")},
    .returns = "str",
    .body = [](Call& c) -> py::object { return stored(c.self(), "_material"_n); },
};

const Copy layer_values{{"top_level"_n, "_top_level"_n},
                        {"material"_n, "_material"_n},
                        {"ad_pore_pressure_at_top"_n, "_ad_pore_pressure_at_top"_n},
                        {"ad_pore_pressure_at_bottom"_n, "_ad_pore_pressure_at_bottom"_n},
                        {"ocr"_n, "_ocr"_n}};

// Nothing in a layer needs converting, so one table gives both the whole key layout and the whole
// copy.
const RecordKeys layer_record{layer_values};

// The Python name has a leading underscore, unlike serialize on the other classes. The profile
// calls it by that exact name, so the two must change together.
const Fn layer_serialize{
    .name = "_serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::dict record = layer_record.make();
        if (!write_all(record, c.self(), layer_values))
            return {};
        return record;
    },
};

// ---------------------------------------------------------------------------
// _Profile

extern const Fn profile_init;
extern const Fn profile_layers;
extern const Fn profile_serialize;

}  // namespace

const ClassDef private_Profile{
    .name = "_Profile",
    .members =
        {
            method(profile_init),
            method(profile_layers, {as_property}),
            method(profile_serialize),
        },
};

namespace {

// The last six arguments may be left out. Their None is stored as it is and replaced only when the
// profile is serialized, so a reader of the attributes can still tell an unset value from a given
// one.
constexpr auto profile_init_signature = params(arg("self"),
                                               arg("cpt").ann("_CPT"),
                                               arg("layers").ann("List[ProfileLayer]"),
                                               arg("x").ann("float"),
                                               arg("y").ann("float"),
                                               arg("phreatic_level").ann("float"),
                                               kwonly("pile_tip_level").ann("float").def(None),
                                               kwonly("overconsolidation_ratio").ann("float").def(None),
                                               kwonly("top_positive_skin_friction").ann("float").def(None),
                                               kwonly("bottom_negative_skin_friction").ann("float").def(None),
                                               kwonly("expected_ground_level_settlement").ann("float").def(None),
                                               kwonly("top_tension_zone").ann("float").def(None));

const Fn profile_init{
    .name = "__init__",
    .params = profile_init_signature,
    .body = [](Call& c) -> py::object {
        Args<profile_init_signature> a(c);
        // Same pattern as the CPT rows: a length is required, 100 layers pass, 101 are refused
        // before anything is stored, and an empty list is accepted. The items themselves are not
        // checked to be layers.
        Py_ssize_t layers = PyObject_Size(a["layers"].ptr());
        if (layers < 0) return {};
        if (layers > 100) return model_error(c, "Maximum number of layers in profile is 100 ({})", {py::int_(layers)});

        if (!store_all(a.self(), {{"_cpt"_n, a["cpt"]},
                                  {"_layers"_n, a["layers"]},
                                  {"_x"_n, a["x"]},
                                  {"_y"_n, a["y"]},
                                  {"_phreatic_level"_n, a["phreatic_level"]},
                                  {"_pile_tip_level"_n, a["pile_tip_level"]},
                                  {"_overconsolidation_ratio"_n, a["overconsolidation_ratio"]},
                                  {"_top_positive_skin_friction"_n, a["top_positive_skin_friction"]},
                                  {"_bottom_negative_skin_friction"_n, a["bottom_negative_skin_friction"]},
                                  {"_expected_ground_level_settlement"_n, a["expected_ground_level_settlement"]},
                                  {"_top_tension_zone"_n, a["top_tension_zone"]}}))
            return {};
        return py::none();
    },
};

const Fn profile_layers{
    .name = "layers",
    .params = {arg("self")},
    .returns = "List[ProfileLayer]",
    .body = [](Call& c) -> py::object { return stored(c.self(), "_layers"_n); },
};

// The name is supplied by the caller for each serialization and is not kept on the profile, so one
// profile can be written under different names.
constexpr auto profile_serialize_signature = params(arg("self"), arg("name").ann("str"));

// The order carries meaning: serialize treats indexes 0 to 2 as required values and 3 to 8 as
// optional ones, matched by position with its array of six fallback numbers. Adding, removing or
// moving an entry means adjusting that array and the offset too.
const Copy profile_values{{"x"_n, "_x"_n},
                  {"y"_n, "_y"_n},
                  {"phreatic_level"_n, "_phreatic_level"_n},
                  {"pile_tip_level"_n, "_pile_tip_level"_n},
                  {"overconsolidation_ratio"_n, "_overconsolidation_ratio"_n},
                  {"top_positive_skin_friction"_n, "_top_positive_skin_friction"_n},
                  {"bottom_negative_skin_friction"_n, "_bottom_negative_skin_friction"_n},
                  {"expected_ground_level_settlement"_n, "_expected_ground_level_settlement"_n},
                  {"top_tension_zone"_n, "_top_tension_zone"_n}};

const RecordKeys profile_record{"name"_n, "cpt"_n, "layers"_n, profile_values};

const Fn profile_serialize{
    .name = "serialize",
    .params = profile_serialize_signature,
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        Args<profile_serialize_signature> a(c);
        py::handle self = a.self();
        py::dict record = profile_record.make();
        put(record, "name"_n, a["name"]);

        py::object cpt = stored(self, "_cpt"_n);
        if (!cpt) return {};
        // The call goes through the Python method, so a subclass of _CPT can supply its own
        // record. An error raised inside it ends the profile's serialization as well.
        py::object cpt_record = call_method_or_null(cpt, "serialize"_n, {});
        if (!cpt_record) return {};
        put(record, "cpt"_n, cpt_record);

        py::object layers = stored(self, "_layers"_n);
        if (!layers) return {};
        py::list layer_records;
        // Returning false from the callback stops the walk at the first layer that fails, leaving
        // its error pending for the check below. Records are appended in list order, and an empty
        // list of layers gives an empty list in the record.
        bool serialized = for_each_item(layers, [&](py::handle layer) {
            py::object layer_record = call_method_or_null(layer, "_serialize"_n, {});
            if (!layer_record) return false;
            layer_records.append(layer_record);
            return true;
        });
        if (!serialized) return {};
        put(record, "layers"_n, layer_records);

        // the location, then the optional values, each written as the fixed value of its own when not set
        static constexpr double unset[] = {0.0, 1.0, 0.0, 0.0, 0.11, 0.0};
        // The nine values are read into a local copy before any is written. Replacements are made
        // in that copy, so the profile keeps its None and can be serialized again with the same
        // result.
        Copied read;
        if (!read.read(self, profile_values)) return {};
        for (std::size_t i = 0; i < profile_values.size(); ++i) {
            // Only None is replaced; an explicit 0.0 stays. With i = 4 an unset
            // overconsolidation_ratio takes unset[1], 1.0, and with i = 7
            // expected_ground_level_settlement takes unset[4], 0.11. The test i >= 3 must come
            // first: it leaves x, y and phreatic_level untouched and keeps the unsigned i - 3 from
            // wrapping round.
            if (i >= 3 && read[i].is_none()) read.replace(i, py::float_(unset[i - 3]));
            put(record, profile_values[i].key, read[i]);
        }
        return record;
    },
};

}  // namespace

}  // namespace zpb::classes
