// options.cpp: project metadata and the calculation options of the two pile models.
//
// The options base checks what a calculation type needs (a trajectory, a net bearing capacity, a CPT test level)
// and keeps every option as given; its record puts the fixed replacement of each option left unset in its place.
#include "classes.h"
#include "fast_paths.h"
#include "helpers.h"
#include "stores.h"

#include <datetime.h>

#include <iterator>

namespace zpb::classes {

using namespace zk;

namespace {

/// The calculation types that the Tension Piles model accepts.
py::object valid_tension_calculation_types(Scope& s) {
    // CalculationType must be bound before this runs, which bind_classes ensures by adding the
    // enumerations ahead of the option classes. The tuple serves twice in the tension initializer:
    // a calculation type is looked up in it, and it is printed in the error text, so its order is
    // the order the caller reads.
    py::object type = s.global("CalculationType");
    return py::make_tuple(type.attr("INDICATION_BEARING_CAPACITY"), type.attr("BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL"),
                          type.attr("PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"));
}

// ---------------------------------------------------------------------------
// Metadata

extern const Fn metadata_init;
// Both functions are declared ahead so that the class definition below can name them before their
// bodies appear. A const object needs extern to be declared without an initializer, and the
// definitions must stay in this same unnamed namespace to be the same objects.
extern const Fn metadata_serialize;

}  // namespace

const ClassDef Metadata{
    .name = "Metadata",
    .members = {method(metadata_init), method(metadata_serialize)},
};

namespace {

// Every parameter after self has a default, so a call without arguments is valid: the titles are
// then "-", of length 1, and the project id is empty, all within the limits that the initializer
// tests.
constexpr auto metadata_init_signature = params(arg("self"),
                                                arg("file_name").ann("str").def("-"),
                                                arg("company").ann("str").def("-"),
                                                arg("title_1").ann("str").def("-"),
                                                arg("title_2").ann("str").def("-"),
                                                arg("geotechnical_consultant").ann("str").def(""),
                                                arg("design_engineer").ann("str").def(""),
                                                arg("principal").ann("str").def(""),
                                                arg("project_id").ann("str").def(""),
                                                arg("location").ann("str").def(""),
                                                arg("current_date").ann("bool").def(false),
                                                arg("current_time").ann("bool").def(false));

/// `if len(text) > most: raise ModelError(message)`, the message showing the length; false with the error set
/// when the text is too long (or has no length).
bool at_most(const Call& c, py::handle text, Py_ssize_t most, const char* message) {
    // The length is Python's len(), which for a str counts characters and not encoded bytes. An
    // object without a length, such as None, gives -1 here with Python's own TypeError set, so the
    // caller sees that error and not a ModelError.
    Py_ssize_t length = PyObject_Size(text.ptr());
    if (length < 0) return false;
    // The limit itself is allowed: with most at 50, a title of 50 characters passes and one of 51
    // is refused with 51 filled into the message.
    if (length > most) {
        model_error(c, message, {py::int_(length)});
        return false;
    }
    return true;
}

const Fn metadata_init{
    .name = "__init__",
    .params = metadata_init_signature,
    .doc = R"doc(Project texts of the D-Foundations input file.

:param file_name: Name of the input file.
:param company: Name of the company.
:param title_1: First title line, at most 50 characters.
:param title_2: Second title line, at most 50 characters.
:param geotechnical_consultant: Name of the geotechnical consultant.
:param design_engineer: Name of the design engineer.
:param principal: Name of the principal.
:param project_id: Project id, at most 20 characters.
:param location: Location of the project.
:param current_date: Write the current date into the file (otherwise 01/01/1900).
:param current_time: Write the current time into the file (otherwise 00:00:00).

:raises ModelError: when a title or the project id is too long.
)doc",
    .body = [](Call& c) -> py::object {
        Args<metadata_init_signature> a(c);
        // All three tests run before anything is stored, so a refused call sets none of the
        // attributes. They stop at the first failure: when both titles are too long, the error
        // speaks of the first one only. The returned null object tells the caller that a Python
        // error is pending.
        if (!at_most(c, a["title_1"], 50, "Maximum amount of characters for title is 50 ({}).") ||
            !at_most(c, a["title_2"], 50, "Maximum amount of characters for title is 50 ({}).") ||
            !at_most(c, a["project_id"], 20, "Maximum amount of characters for project_id is 20 ({})."))
            return {};
        // The two switches are stored as given, without conversion to bool; their truth is tested
        // only when the record is written.
        if (!store_all(a.self(), {{"_file_name"_n, a["file_name"]},
                                  {"_company"_n, a["company"]},
                                  {"_title_1"_n, a["title_1"]},
                                  {"_title_2"_n, a["title_2"]},
                                  {"_project_id"_n, a["project_id"]},
                                  {"_geotechnical_consultant"_n, a["geotechnical_consultant"]},
                                  {"_design_engineer"_n, a["design_engineer"]},
                                  {"_principal"_n, a["principal"]},
                                  {"_location"_n, a["location"]},
                                  {"_current_date"_n, a["current_date"]},
                                  {"_current_time"_n, a["current_time"]}}))
            return {};
        return py::none();
    },
};

/// `now.strftime(form)` when the switch `self.<attr>` is on, else `unset`.
py::object stamp(py::handle self, const Name& attr, py::handle now, const Name& form, const Name& unset) {
    // The switch is read anew for each stamp, so a change of the attribute between two calls of
    // _serialize shows in the next record.
    py::object on = stored(self, attr);
    if (!on) return {};
    // The truth test is Python's own, so any true object turns the stamp on, not just True. It can
    // run code of the object and fail, which is why -1 is handled apart from 0.
    int truth = PyObject_IsTrue(on.ptr());
    if (truth < 0) return {};
    // The fixed text belongs to its Name, so a new reference is taken for the result; stealing one
    // here would release a string that the Name still uses. The instant is not touched on this
    // path, which is what lets the caller pass None for it.
    if (!truth) return py::reinterpret_borrow<py::object>(unset.handle());
    return call_method_or_null(now, "strftime"_n, {form.handle()});
}

/// With the fast paths on: true when neither stamp is asked for (each held in place as False itself, read without
/// running code) and `datetime` is the datetime module's own class, whose now() only reads the clock: the instant
/// need not be read then.
bool instant_unused(const Call& c, py::handle self) {
    // Returning false is the general answer in this function: the caller then reads the clock as
    // usual. Each test below may therefore be strict, as a missed shortcut costs one call of now()
    // and changes nothing in the record.
    if (!fast_paths_on()) return false;
    // The lookup runs once per process, since the result is held in a static; a failed import is
    // remembered as null in the same way. The import macro fills the PyDateTimeAPI pointer that
    // datetime.h gives to this source file.
    static PyDateTime_CAPI* api = [] {
        PyDateTime_IMPORT;
        // A failed import leaves a Python exception pending. It has to be cleared, because this
        // function reports no errors and the calls that follow would otherwise run with an
        // unrelated exception set.
        if (PyDateTimeAPI == nullptr) PyErr_Clear();   // no datetime module: the instant is read
        return PyDateTimeAPI;
    }();
    if (api == nullptr || c.global("datetime"_n).ptr() != reinterpret_cast<PyObject*>(api->DateTimeType))
        return false;
    for (const Name* flag : {&"_current_date"_n, &"_current_time"_n}) {
        py::object value = py::reinterpret_steal<py::object>(read_instance_attr(self, *flag));
        // Only the False object itself counts. A null result, or another false value such as 0,
        // ends the shortcut although stamp would also write the fixed text for 0; the clock is
        // then read and its value left unused.
        if (value.ptr() != Py_False) return false;
    }
    return true;
}

// Each pair gives the key in the record and the attribute it is read from. The switches are absent
// because they are not written themselves: they only decide what "date" and "time" hold.
const Copy texts{{"file_name"_n, "_file_name"_n},
                 {"company"_n, "_company"_n},
                 {"title_1"_n, "_title_1"_n},
                 {"title_2"_n, "_title_2"_n},
                 {"project_id"_n, "_project_id"_n},
                 {"geotechnical_consultant"_n, "_geotechnical_consultant"_n},
                 {"design_engineer"_n, "_design_engineer"_n},
                 {"principal"_n, "_principal"_n},
                 {"location"_n, "_location"_n}};

// The keys are listed in the order in which _serialize fills them: the two stamps first, then the
// texts. A key added to the record belongs in both places.
const RecordKeys metadata_record{"date"_n, "time"_n, texts};

const Fn metadata_serialize{
    .name = "_serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        // one instant for both, read on every call that may show it
        py::object now = py::none();
        // When the shortcut applies, now stays None. That is sound only because both switches are
        // then False, so neither call of stamp reaches strftime.
        if (!instant_unused(c, self)) {
            // The clock is read once and shared by both stamps. With two readings around midnight,
            // the date could come from one day and the time from the next.
            now = call_method_or_null(c.global("datetime"_n), "now"_n, {});
            if (!now) return {};
        }
        py::dict record = metadata_record.make();
        // The switches are independent: with only _current_time on, the record holds the fixed
        // date 01/01/1900 next to the real time of day.
        py::object date = stamp(self, "_current_date"_n, now, "%d/%m/%Y"_n, "01/01/1900"_n);
        if (!date) return {};
        put(record, "date"_n, date);
        py::object time = stamp(self, "_current_time"_n, now, "%H:%M:%S"_n, "00:00:00"_n);
        if (!time) return {};
        put(record, "time"_n, time);
        // The texts are written as stored, with no replacement for None, unlike the calculation
        // options further down.
        if (!write_all(record, self, texts))
            return {};
        return record;
    },
};

// ---------------------------------------------------------------------------
// _CalculationOptions

extern const Fn options_init;
extern const Fn options_calculation_type;
extern const Fn options_main_calculation_type;
extern const Fn options_serialize;

}  // namespace

// The two calculation types are properties, so they are read like plain attributes and have no
// setter here. _serialize relies on this when it reads _main_calculation_type by name in the same
// loop as the stored _calculation_type.
const ClassDef private_CalculationOptions{
    .name = "_CalculationOptions",
    .members =
        {
            method(options_init),
            method(options_calculation_type, {as_property}),
            method(options_main_calculation_type, {as_property}),
            method(options_serialize),
        },
};

namespace {

// This is the union of the options of both pile models. Only the calculation type and rigid may be
// given by position; the rest must be named, which is why the subclasses pass keyword lists. An
// option that a model does not offer keeps the default given here, and where that is None the
// record may replace it.
constexpr auto options_init_signature =
    params(arg("self"),
           arg("calculation_type").ann("CalculationType"),
           arg("rigid").ann("bool"),
           kwonly("unit_weight_water").ann("float").def(None),
           kwonly("surcharge").ann("float").def(None),
           kwonly("max_allowed_settlement_str_geo").ann("int").def(None),
           kwonly("max_allowed_relative_rotation_str_geo").ann("int").def(None),
           kwonly("max_allowed_settlement_sls").ann("int").def(None),
           kwonly("max_allowed_relative_rotation_sls").ann("int").def(None),
           kwonly("xi3").ann("float").def(None),
           kwonly("xi4").ann("float").def(None),
           kwonly("gamma_b").ann("float").def(None),
           kwonly("gamma_s").ann("float").def(None),
           kwonly("gamma_fnk").ann("float").def(None),
           kwonly("gamma_m_var_qc").ann("float").def(None),
           kwonly("gamma_st").ann("float").def(None),
           kwonly("gamma_gamma").ann("float").def(None),
           kwonly("area").ann("float").def(None),
           kwonly("e_ea_gem").ann("float").def(None),
           kwonly("write_intermediate_results").ann("bool").def(false),
           kwonly("use_pile_group").ann("bool").def(true),
           kwonly("overrule_excavation").ann("bool").def(false),
           kwonly("suppress_qciii_reduction").ann("bool").def(false),
           kwonly("use_almere_rules").ann("bool").def(false),
           kwonly("use_extra_almere_rules").ann("bool").def(false),
           kwonly("use_compaction").ann("bool").def(false),
           kwonly("overrule_excess_pore_pressure").ann("bool").def(true),
           kwonly("trajectory_begin_end_interval").ann("Tuple[float, float, float]").def(None),
           kwonly("net_bearing_capacity").ann("int").def(None),
           kwonly("cpt_test_level").ann("float").def(None));

/// `calculation_type == CalculationType.<one> or ...`, tested in the order given: 1, 0, or -1 with the error set.
int one_of(const Call& c, py::handle calculation_type, std::initializer_list<const Name*> types) {
    // The enumeration is looked up in the module globals at call time. Members are fetched one at
    // a time, so those after a match are never read.
    py::object type = c.global("CalculationType"_n);
    for (const Name* name : types) {
        py::object member = class_attr_or_null(type, *name);
        if (!member) return -1;
        int equal = test(calculation_type, member, Py_EQ);
        // One test covers two outcomes: 1 is a match and -1 an error, and both end the search,
        // while 0 moves on to the next name. For COMPLETE_CALCULATION against DESIGN_CALCULATION
        // and COMPLETE_CALCULATION, the first comparison gives 0 and the second 1, which is
        // returned.
        if (equal != 0) return equal;
    }
    return 0;
}

/// The trajectory of pile tip levels (begin, end, interval): at most 151 levels. An interval of 0 is refused; a
/// negative one counts as long as its size. False with the error set when the trajectory is refused (or cannot be
/// unpacked or computed, with Python's own error).
bool trajectory_within_limit(const Call& c, py::handle trajectory) {
    py::object parts[3];
    // The value is unpacked into exactly three parts, so any iterable of three items will do, not
    // just a tuple. The references below only give the parts readable names; the array owns them.
    if (!unpack(trajectory, parts, 3)) return false;
    py::object &begin = parts[0], &end = parts[1], &interval = parts[2];
    // Zero is tested before the division so that the caller gets a ModelError naming the option,
    // and not Python's ZeroDivisionError. The comparison is Python's, so 0.0 is refused as well as
    // 0.
    int zero = test(interval, py::int_(0), Py_EQ);
    if (zero < 0) return false;
    if (zero) {
        model_error(c, "'trajectory_begin_end_interval' interval must not be 0 (currently {})", {interval});
        return false;
    }
    // abs(end - begin) / abs(interval)
    auto span = py::reinterpret_steal<py::object>(PyNumber_Subtract(end.ptr(), begin.ptr()));
    // The absolute value makes the direction irrelevant: going down from -10 to -20 gives the same
    // span of 10 as going up. The arithmetic uses Python's number protocol, so the parts may be
    // ints, floats or other number types that work together, and each step can fail with that
    // type's own error.
    if (!span || !(span = py::reinterpret_steal<py::object>(PyNumber_Absolute(span.ptr())))) return false;
    auto step = py::reinterpret_steal<py::object>(PyNumber_Absolute(interval.ptr()));
    if (!step) return false;
    // True division keeps the fraction even for two ints. The quotient counts steps, and the
    // levels are one more: (-10, -20, 0.5) gives 10 / 0.5 = 20 steps, so 21 levels.
    auto iterations = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(span.ptr(), step.ptr()));
    if (!iterations) return false;
    // The limit of 151 levels is therefore tested as 150 steps. (0, -150, 1) gives exactly 150 and
    // passes; (0, -151, 1) gives 151 and is refused, and so is (0, -150.5, 1), because the
    // quotient is not rounded down first.
    int too_many = test(iterations, py::int_(150), Py_GT);
    if (too_many < 0) return false;
    if (too_many) {
        model_error(c, "The number of iterations to be performed with the given trajectory is too large (max. 151). "
                       "Please increase the interval");
        return false;
    }
    return true;
}

const Fn options_init{
    .name = "__init__",
    .params = options_init_signature,
    .body = [](Call& c) -> py::object {
        Args<options_init_signature> a(c);
        // These handles are borrowed from the parsed arguments, so they must not be used after the
        // argument holder goes out of scope.
        py::handle calculation_type = a["calculation_type"], trajectory = a["trajectory_begin_end_interval"];

        if (trajectory.is_none()) {
            // The trajectory is required for these three types only. The tests in this body run in
            // a fixed order, so a call that lacks several options hears of the first:
            // PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY with neither a trajectory nor a capacity
            // reports the trajectory.
            int needed = one_of(c, calculation_type,
                                {&"DESIGN_CALCULATION"_n, &"INDICATION_BEARING_CAPACITY"_n,
                                 &"PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"_n});
            if (needed < 0) return {};
            if (needed)
                return model_error(c, "'trajectory_begin_end_interval' must be set for calculation type {}",
                                   {calculation_type});
        } else if (!trajectory_within_limit(c, trajectory)) {
            // A trajectory that was given is checked for every calculation type, including those
            // that do not need one. The error is already set by the check, so null is returned
            // without a new message.
            return {};
        }

        // Only None counts as missing. A capacity of 0 is accepted, so a truth test here would
        // wrongly refuse it; the same holds for a test level of 0 below.
        if (a["net_bearing_capacity"].is_none()) {
            int needed = one_of(c, calculation_type, {&"PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY"_n});
            if (needed < 0) return {};
            if (needed)
                return model_error(c, "'net_bearing_capacity' must be set for calculation type {}", {calculation_type});
        }

        // The two types tested here are the same two that _main_calculation_type maps to
        // VERIFICATION. The tension options accept neither of them, so for that model this
        // requirement does not arise and the level stays None.
        if (a["cpt_test_level"].is_none()) {
            int needed = one_of(c, calculation_type, {&"DESIGN_CALCULATION"_n, &"COMPLETE_CALCULATION"_n});
            if (needed < 0) return {};
            if (needed)
                return model_error(c, "'cpt_test_level' must be set for calculation type {}", {calculation_type});
        }

        // Storing comes after every check, so a refused call sets none of these attributes. None
        // is kept as None and not replaced at this point: the instance still tells an unset option
        // from one given with the same value, and only the record fills in replacements.
        if (!store_all(a.self(),
                       {{"_calculation_type"_n, calculation_type},
                        {"_rigid"_n, a["rigid"]},
                        {"_unit_weight_water"_n, a["unit_weight_water"]},
                        {"_surcharge"_n, a["surcharge"]},
                        {"_max_allowed_settlement_str_geo"_n, a["max_allowed_settlement_str_geo"]},
                        {"_max_allowed_relative_rotation_str_geo"_n, a["max_allowed_relative_rotation_str_geo"]},
                        {"_max_allowed_settlement_sls"_n, a["max_allowed_settlement_sls"]},
                        {"_max_allowed_relative_rotation_sls"_n, a["max_allowed_relative_rotation_sls"]},
                        {"_xi3"_n, a["xi3"]},
                        {"_xi4"_n, a["xi4"]},
                        {"_gamma_b"_n, a["gamma_b"]},
                        {"_gamma_s"_n, a["gamma_s"]},
                        {"_gamma_fnk"_n, a["gamma_fnk"]},
                        {"_gamma_m_var_qc"_n, a["gamma_m_var_qc"]},
                        {"_gamma_st"_n, a["gamma_st"]},
                        {"_gamma_gamma"_n, a["gamma_gamma"]},
                        {"_area"_n, a["area"]},
                        {"_e_ea_gem"_n, a["e_ea_gem"]},
                        {"_write_intermediate_results"_n, a["write_intermediate_results"]},
                        {"_use_pile_group"_n, a["use_pile_group"]},
                        {"_overrule_excavation"_n, a["overrule_excavation"]},
                        {"_suppress_qciii_reduction"_n, a["suppress_qciii_reduction"]},
                        {"_use_almere_rules"_n, a["use_almere_rules"]},
                        {"_use_extra_almere_rules"_n, a["use_extra_almere_rules"]},
                        {"_use_compaction"_n, a["use_compaction"]},
                        {"_overrule_excess_pore_pressure"_n, a["overrule_excess_pore_pressure"]},
                        {"_trajectory_begin_end_interval"_n, trajectory},
                        {"_net_bearing_capacity"_n, a["net_bearing_capacity"]},
                        {"_cpt_test_level"_n, a["cpt_test_level"]}}))
            return {};
        return py::none();
    },
};

// The property has no check of its own; if the initializer never ran, reading the missing
// attribute fails with Python's error and the null result passes it on.
const Fn options_calculation_type{
    .name = "calculation_type",
    .params = {arg("self")},
    .returns = "CalculationType",
    .body = [](Call& c) -> py::object { return stored(c.self(), "_calculation_type"_n); },
};

const Fn options_main_calculation_type{
    .name = "_main_calculation_type",
    .params = {arg("self")},
    .returns = "_MainCalculationType",
    .body = [](Call& c) -> py::object {
        py::object calculation_type = stored(c.self(), "_calculation_type"_n);
        if (!calculation_type) return {};
        // The main type is derived on each read and not stored, so it cannot drift from the
        // calculation type. Design and complete calculations count as verification, and every
        // other type falls to preliminary design, including a member added to the enumeration
        // later.
        int verification = one_of(c, calculation_type, {&"DESIGN_CALCULATION"_n, &"COMPLETE_CALCULATION"_n});
        if (verification < 0) return {};
        // The enumeration is again found through the module globals, so the returned object is the
        // very member that other code in the module compares with.
        return class_attr_or_null(c.global("_MainCalculationType"_n),
                            verification ? "VERIFICATION"_n : "PRELIMINARY_DESIGN"_n);
    },
};

/// The options as the record writes them, after "main_calculation_type" and "calculation_type": each key with its
/// attribute, and (in `unset`, by position) what is written in place of None.
const Copy option_values{{"rigid"_n, "_rigid"_n},
                         {"unit_weight_water"_n, "_unit_weight_water"_n},
                         {"surcharge"_n, "_surcharge"_n},
                         {"max_allowed_settlement_str_geo"_n, "_max_allowed_settlement_str_geo"_n},
                         {"max_allowed_relative_rotation_str_geo"_n, "_max_allowed_relative_rotation_str_geo"_n},
                         {"max_allowed_settlement_sls"_n, "_max_allowed_settlement_sls"_n},
                         {"max_allowed_relative_rotation_sls"_n, "_max_allowed_relative_rotation_sls"_n},
                         {"xi3"_n, "_xi3"_n},
                         {"xi4"_n, "_xi4"_n},
                         {"gamma_b"_n, "_gamma_b"_n},
                         {"gamma_s"_n, "_gamma_s"_n},
                         {"gamma_fnk"_n, "_gamma_fnk"_n},
                         {"gamma_m_var_qc"_n, "_gamma_m_var_qc"_n},
                         {"gamma_st"_n, "_gamma_st"_n},
                         {"gamma_gamma"_n, "_gamma_gamma"_n},
                         {"area"_n, "_area"_n},
                         {"e_ea_gem"_n, "_e_ea_gem"_n},
                         {"write_intermediate_results"_n, "_write_intermediate_results"_n},
                         {"use_pile_group"_n, "_use_pile_group"_n},
                         {"overrule_excavation"_n, "_overrule_excavation"_n},
                         {"suppress_qciii_reduction"_n, "_suppress_qciii_reduction"_n},
                         {"use_almere_rules"_n, "_use_almere_rules"_n},
                         {"use_extra_almere_rules"_n, "_use_extra_almere_rules"_n},
                         {"use_compaction"_n, "_use_compaction"_n},
                         {"overrule_excess_pore_pressure"_n, "_overrule_excess_pore_pressure"_n},
                         {"trajectory_begin_end_interval"_n, "_trajectory_begin_end_interval"_n},
                         {"net_bearing_capacity"_n, "_net_bearing_capacity"_n},
                         {"cpt_test_level"_n, "_cpt_test_level"_n}};

/// What is written for an option left at None: the fixed replacements (ints and floats as given); None for
/// the options written as stored.
constexpr Value option_unset[] = {None, 9.81, 0.0, 150, 100, 150, 300, None, None, None, None, None, None, None,
                                  None, None, None, None, None, None, None, None, None, None, None, None, 0, None};
// The table is matched to option_values by position, so its 28 entries must follow the 28 rows
// above one for one. A new option needs a row there, an entry at the same place here and a new
// count. The second condition keeps the number within what one Copied can hold.
static_assert(std::size(option_unset) == 28 && 28 <= kMostCopied);

// The two types come first and the options after them, the same order in which _serialize puts the
// values.
const RecordKeys options_record{"main_calculation_type"_n, "calculation_type"_n, option_values};

const Fn options_serialize{
    .name = "_serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::dict record = options_record.make();
        // The types are handled apart from the other options because they are enumeration members:
        // the record gets the member's value and not the member itself.
        for (auto [key, attr] : {std::pair{&"main_calculation_type"_n, &"_main_calculation_type"_n},
                                 std::pair{&"calculation_type"_n, &"_calculation_type"_n}}) {
            py::object member = stored(self, *attr);
            // The short circuit matters: the second part runs only when the attribute was read,
            // and it replaces the member by its value in the same variable. Either failure leaves
            // it null with the error set.
            if (!member || !(member = member_value_or_null(member))) return {};
            put(record, *key, member);
        }
        Copied values;
        // All attributes are read before the first option is written, so a missing attribute ends
        // the call without a partly filled record being returned.
        if (!values.read(self, option_values)) return {};
        for (std::size_t i = 0; i < option_values.size(); ++i) {
            // Only None is replaced, so False, 0 and 0.0 given by the caller are kept. An unset
            // unit_weight_water is at position 1 and becomes 9.81; an unset xi3 is at position 7,
            // where the table holds None, so it stays None in the record. The stored attribute
            // itself is not changed.
            if (values[i].is_none()) values.replace(i, option_unset[i].make());
            put(record, option_values[i].key, values[i]);
        }
        return record;
    },
};

// ---------------------------------------------------------------------------
// BearingPilesCalculationOptions

extern const Fn bearing_options_init;

}  // namespace

// The subclass adds only an initializer. The checks, the properties and the record come from the
// base, which is named as text and must be registered before this class.
const ClassDef BearingPilesCalculationOptions{
    .name = "BearingPilesCalculationOptions",
    .bases = {"_CalculationOptions"},
    .members = {method(bearing_options_init)},
};

namespace {

// The four settlement and rotation limits may be given by position here, in an order that differs
// from the base: both settlements come first, then both rotations. Their defaults 150, 150, 100
// and 300 equal the record's replacements, so passing None explicitly writes the same figures as
// leaving them out.
constexpr auto bearing_options_init_signature =
    params(arg("self"),
           arg("calculation_type").ann("CalculationType"),
           arg("rigid").ann("bool"),
           arg("max_allowed_settlement_str_geo").ann("int").def(150),
           arg("max_allowed_settlement_sls").ann("int").def(150),
           arg("max_allowed_relative_rotation_str_geo").ann("int").def(100),
           arg("max_allowed_relative_rotation_sls").ann("int").def(300),
           kwonly("xi3").ann("float").def(None),
           kwonly("xi4").ann("float").def(None),
           kwonly("gamma_b").ann("float").def(None),
           kwonly("gamma_s").ann("float").def(None),
           kwonly("gamma_fnk").ann("float").def(None),
           kwonly("area").ann("float").def(None),
           kwonly("e_ea_gem").ann("float").def(None),
           kwonly("write_intermediate_results").ann("bool").def(false),
           kwonly("use_pile_group").ann("bool").def(true),
           kwonly("overrule_excavation").ann("bool").def(false),
           kwonly("suppress_qciii_reduction").ann("bool").def(false),
           kwonly("use_almere_rules").ann("bool").def(false),
           kwonly("use_extra_almere_rules").ann("bool").def(false),
           kwonly("trajectory_begin_end_interval").ann("Tuple[float, float, float]").def(None),
           kwonly("net_bearing_capacity").ann("int").def(None),
           kwonly("cpt_test_level").ann("float").def(None));

// These names label the last 20 of the 22 values passed to the base initializer; the first two,
// calculation_type and rigid, go by position. Names and values are paired by order alone, so an
// option inserted in one list must be inserted at the same place in the other, or values land in
// the wrong options.
const Keywords kw_bearing_options{"max_allowed_settlement_str_geo",
                                  "max_allowed_settlement_sls",
                                  "max_allowed_relative_rotation_str_geo",
                                  "max_allowed_relative_rotation_sls",
                                  "xi3",
                                  "xi4",
                                  "gamma_b",
                                  "gamma_s",
                                  "gamma_fnk",
                                  "area",
                                  "e_ea_gem",
                                  "write_intermediate_results",
                                  "use_pile_group",
                                  "overrule_excavation",
                                  "suppress_qciii_reduction",
                                  "use_almere_rules",
                                  "use_extra_almere_rules",
                                  "trajectory_begin_end_interval",
                                  "net_bearing_capacity",
                                  "cpt_test_level"};

const Fn bearing_options_init{
    .name = "__init__",
    .params = bearing_options_init_signature,
    .doc = R"doc(Calculation options of the Bearing Piles (EC7-NL) model.

:param calculation_type: What the calculation determines; the design and complete calculations need
    ``cpt_test_level``, the design calculation, the indication of the bearing capacity and the pile tip level with
    net bearing capacity need ``trajectory_begin_end_interval``, and the last also ``net_bearing_capacity``.
:param rigid: Whether the superstructure is rigid.
:param max_allowed_settlement_str_geo: Maximum allowed settlement, STR/GEO [mm].
:param max_allowed_settlement_sls: Maximum allowed settlement, SLS [mm].
:param max_allowed_relative_rotation_str_geo: Maximum allowed relative rotation, STR/GEO (1/n).
:param max_allowed_relative_rotation_sls: Maximum allowed relative rotation, SLS (1/n).
:param trajectory_begin_end_interval: Pile tip levels to try, as (begin, end, interval) [m]; at most 151 levels,
    and the interval must not be 0.
:param net_bearing_capacity: Net bearing capacity [kN].
:param cpt_test_level: Level of the CPT test [m].

The other options are written into the input file as given; a factor left at None keeps the program's own value.

:raises ModelError: when an option that the calculation type needs is missing, or the trajectory is too long.
)doc",
    .body = [](Call& c) -> py::object {
        Args<bearing_options_init_signature> a(c);
        // The base initializer is reached through super(), so a class placed between the two in a
        // subclass's resolution order still gets its turn. The definition sets uses_super for this
        // call.
        py::object base_init = c.super().attr("__init__"_n);
        // The options of the other model are not passed, so they take the base defaults:
        // unit_weight_water and surcharge stay None and appear in the record as 9.81 and 0.0,
        // use_compaction is False and overrule_excess_pore_pressure is True.
        if (!call_or_null(base_init,
                          {a["calculation_type"], a["rigid"], a["max_allowed_settlement_str_geo"],
                           a["max_allowed_settlement_sls"], a["max_allowed_relative_rotation_str_geo"],
                           a["max_allowed_relative_rotation_sls"], a["xi3"], a["xi4"], a["gamma_b"], a["gamma_s"],
                           a["gamma_fnk"], a["area"], a["e_ea_gem"], a["write_intermediate_results"],
                           a["use_pile_group"], a["overrule_excavation"], a["suppress_qciii_reduction"],
                           a["use_almere_rules"], a["use_extra_almere_rules"], a["trajectory_begin_end_interval"],
                           a["net_bearing_capacity"], a["cpt_test_level"]},
                          &kw_bearing_options))
            return {};
        return py::none();
    },
    .uses_super = true,
};

// ---------------------------------------------------------------------------
// TensionPilesCalculationOptions

extern const Fn tension_options_init;

}  // namespace

// The accepted calculation types are a class attribute made by a function, as the enumeration
// members exist only once the module is being loaded and cannot be written as a constant here.
const ClassDef TensionPilesCalculationOptions{
    .name = "TensionPilesCalculationOptions",
    .bases = {"_CalculationOptions"},
    .members =
        {
            attr("_VALID_CALCULATION_TYPES", valid_tension_calculation_types),
            method(tension_options_init),
        },
};

namespace {

// The settlement and rotation limits are not parameters of this model. They stay None on the
// instance, and the record shows 150, 100, 150 and 300 for them. The defaults 9.81 and 0.0 match
// the replacements that the record uses for the same two options.
constexpr auto tension_options_init_signature =
    params(arg("self"),
           arg("calculation_type").ann("CalculationType"),
           arg("rigid").ann("bool"),
           arg("unit_weight_water").ann("float").def(9.81),
           arg("surcharge").ann("float").def(0.0),
           kwonly("xi3").ann("float").def(None),
           kwonly("xi4").ann("float").def(None),
           kwonly("gamma_m_var_qc").ann("float").def(None),
           kwonly("gamma_st").ann("float").def(None),
           kwonly("gamma_gamma").ann("float").def(None),
           kwonly("use_compaction").ann("bool").def(false),
           kwonly("overrule_excavation").ann("bool").def(false),
           kwonly("overrule_excess_pore_pressure").ann("bool").def(true),
           kwonly("trajectory_begin_end_interval").ann("Tuple[float, float, float]").def(None),
           kwonly("net_bearing_capacity").ann("int").def(None));

// The pairing works as for the bearing options: 12 names for the last 12 of 14 values, after the
// two that go by position. Both lists must keep the same order.
const Keywords kw_tension_options{"unit_weight_water",
                                  "surcharge",
                                  "xi3",
                                  "xi4",
                                  "gamma_m_var_qc",
                                  "gamma_st",
                                  "gamma_gamma",
                                  "use_compaction",
                                  "overrule_excavation",
                                  "overrule_excess_pore_pressure",
                                  "trajectory_begin_end_interval",
                                  "net_bearing_capacity"};

const Fn tension_options_init{
    .name = "__init__",
    .params = tension_options_init_signature,
    .doc = R"doc(Calculation options of the Tension Piles (EC7-NL) model.

:param calculation_type: What the calculation determines: the indication of the bearing capacity, the bearing
    capacity at a fixed pile tip level, or the pile tip level with net bearing capacity. The first and the last need
    ``trajectory_begin_end_interval``, the last also ``net_bearing_capacity``.
:param rigid: Whether the superstructure is rigid.
:param unit_weight_water: Unit weight of water [kN/m³].
:param surcharge: Surcharge [kPa].
:param trajectory_begin_end_interval: Pile tip levels to try, as (begin, end, interval) [m]; at most 151 levels,
    and the interval must not be 0.
:param net_bearing_capacity: Net bearing capacity [kN].

The other options are written into the input file as given; a factor left at None keeps the program's own value.

:raises ModelError: when the calculation type is not one of the three, an option that it needs is missing, or the
    trajectory is too long.
)doc",
    .body = [](Call& c) -> py::object {
        Args<tension_options_init_signature> a(c);
        py::handle calculation_type = a["calculation_type"];
        // The tuple is read through the instance, so a subclass can accept other types by
        // overriding the class attribute, and the message below then lists that subclass's types.
        py::object valid = stored(a.self(), "_VALID_CALCULATION_TYPES"_n);
        if (!valid) return {};
        int accepted = contains(valid, calculation_type);
        if (accepted < 0) return {};
        // This test comes before the base initializer so that an unsupported type is reported as
        // such. DESIGN_CALCULATION without a trajectory would otherwise fail in the base with a
        // request for a trajectory, and supplying one would not help the caller.
        if (!accepted)
            return model_error(c, "Calculation type for Tension Piles (EC7-NL) model must be one of {} (current: {})",
                               {valid, calculation_type});

        py::object base_init = c.super().attr("__init__"_n);
        // The requirements for a trajectory and a net bearing capacity are left to the base. For
        // the bearing capacity at a fixed pile tip level neither is needed, so both may stay None;
        // the capacity is then written as 0 and the trajectory as None.
        if (!call_or_null(base_init,
                          {calculation_type, a["rigid"], a["unit_weight_water"], a["surcharge"], a["xi3"], a["xi4"],
                           a["gamma_m_var_qc"], a["gamma_st"], a["gamma_gamma"], a["use_compaction"],
                           a["overrule_excavation"], a["overrule_excess_pore_pressure"],
                           a["trajectory_begin_end_interval"], a["net_bearing_capacity"]},
                          &kw_tension_options))
            return {};
        return py::none();
    },
    .uses_super = true,
};

}  // namespace

}  // namespace zpb::classes
