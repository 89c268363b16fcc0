// shapes.cpp: the pile shapes: the abstract base _PileShape with its kinds (_Shape), and the twelve shape classes.
//
// A shape keeps its dimensions as public attributes, unchanged (millimetres stay millimetres), checks at
// construction only the dimensions that bound one another, and lists them in metres as (value, label) rows.
#include "classes.h"
#include "helpers.h"
#include "properties.h"

namespace zpb::classes {

using namespace zk;

namespace {

// The middle number and the text form the member's value, which `_serialize` unpacks into the
// record's "num" and "name": RECT gives num 1 and name "Rectangular pile". Renumbering or
// rewording a row therefore changes the serialized output. The first string is what the `_shape`
// properties pass to `kind`, so renaming a member here means renaming it there too. The table is
// constexpr with static storage because it serves as a template argument of `enum_body` below.
constexpr EnumTable<12> shape_kinds{"_PileShape._Shape",
                                    {{{"ROUND", 0, "Round pile"},
                                      {"RECT", 1, "Rectangular pile"},
                                      {"ROUND_ENL", 2, "Round pile with enlarged base"},
                                      {"RECT_ENL", 3, "Rectangular pile with enlarged base"},
                                      {"TAPER", 4, "Round tapered pile"},
                                      {"HOLLOW", 5, "Round hollow pile with closed base"},
                                      {"LOST_TIP", 6, "Round pile with lost tip"},
                                      {"DRIVEN", 7, "Round pile with in situ formed base"},
                                      {"SECTION", 8, "Section"},
                                      {"HOL_OPEN", 9, "Round open-ended hollow pile"},
                                      {"H", 10, "H-shaped profile"},
                                      {"USER_DEFINED", 11, "User defined"}}},
                                    true};

const ClassDef private_Shape{"_Shape", {"Enum"}, nullptr, nullptr, {statement(enum_body<shape_kinds>)}};

/// `class _Shape(Enum): ...` in the body of _PileShape.
py::object nested_shape_enum(Scope& s) {
    // `Enum` is looked up in the module's globals when the class body of `_PileShape` runs, so
    // that global must exist before `_PileShape` is built.
    return build_class(private_Shape, py::make_tuple(s.global("Enum")), py::object(), s.module_namespace());
}

// ---------------------------------------------------------------------------
// _PileShape

extern const Fn pile_shape_shape;
extern const Fn pile_shape_data;
extern const Fn pile_shape_serialize;

}  // namespace

// Under ABCMeta the two abstract properties keep `_PileShape` itself, and a subclass that leaves
// either one out, from being instantiated. `_serialize` is concrete and is written against those
// two properties, so a new shape gets its record by supplying `_shape` and `_data`. `_Shape` lives
// on this class so that `kind` can reach it through an instance of a subclass.
const ClassDef private_PileShape{
    .name = "_PileShape",
    .metaclass = "ABCMeta",
    .members =
        {
            attr("_Shape", nested_shape_enum),
            method(pile_shape_shape, {abstract, as_property}),
            method(pile_shape_data, {abstract, as_property}),
            method(pile_shape_serialize),
        },
};

namespace {

// The extern declaration above lets the class table name this function before its definition;
// without `extern`, a const object would need its initializer there. The body returns None because
// the subclasses supply the real answer.
const Fn pile_shape_shape{
    .name = "_shape",
    .params = {arg("self")},
    .returns = "_Shape",
    .body = returns_none,
};

/// The `_data` property of a shape class.
Fn data_property(Body body, bool uses_super = false) {
    // `uses_super` has to be true for a body that calls `c.super()`, as the one of RoundEnlPile
    // does; the other `_data` bodies leave it at its default.
    return {.name = "_data",
            .params = {arg("self")},
            .returns = "List[Tuple[float, str]]",
            .body = body,
            .uses_super = uses_super};
}

const Fn pile_shape_data = data_property(returns_none);

// These are the same three keys that the body of `_serialize` fills by name, so the two have to be
// kept in step.
const RecordKeys shape_record{"num"_n, "name"_n, "data"_n};

// Builds the record from the two properties of the instance: the kind gives "num" and "name", the
// rows give "data". Both are read through self, so the overrides of the actual class answer. A
// SectionPile of 0.3 by 0.4 yields num 8, name "Section" and the two rows inherited from RectPile.
// Every failing step returns a null object, which hands the Python error on to the caller, and a
// partly filled record is dropped.
const Fn pile_shape_serialize{
    .name = "_serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::object kind = property_or_null(self, "_shape"_n);
        if (!kind) return {};
        py::object value = member_value_or_null(kind);
        if (!value) return {};
        py::object number, name;
        // The enum member's value has to be a pair, number first and name second. The order of the
        // two outputs decides which one lands under "num".
        if (!unpack_pair(value, number, name)) return {};
        py::dict record = shape_record.make();
        put(record, "num"_n, number);
        put(record, "name"_n, name);
        // The rows are read last, so a failure while computing a dimension surfaces after the kind
        // has been resolved.
        py::object data = property_or_null(self, "_data"_n);
        if (!data) return {};
        put(record, "data"_n, data);
        return record;
    },
};

// ---------------------------------------------------------------------------
// What every shape class has

/// The `_shape` property of a shape class, whose body names its kind:
/// `kind_property([](Call& c) { return kind(c, "RECT"_n); })`.
Fn kind_property(Body body) {
    return {.name = "_shape", .params = {arg("self")}, .returns = "_PileShape._Shape", .body = body};
}

/// `self._Shape.<member>`.
py::object kind(const Call& c, const Name& member) {
    // The enum is reached through the instance, which finds it on `_PileShape` by inheritance, so
    // a subclass that defined its own `_Shape` would have its members used instead.
    py::object kinds = stored(c.self(), "_Shape"_n);
    if (!kinds) return {};
    return class_attr_or_null(kinds, member);
}

/// One row of `_data`: the attribute holding a dimension (a stored one, or a property computing it), whether it
/// is held in millimetres (the row shows it divided by 1000), and the row's label.
struct Row {
    // The struct holds references, not copies, so a Row must not outlive the names it was made
    // from. The lists in this file are written directly in the call to `rows`, which uses them up
    // before it returns.
    const Name& attr;
    const Name& label;
    bool millimetres = false;
};

/// `value / 1000`: a thickness in millimetres, in metres.
py::object metres(py::handle millimetres) {
    // The divisor is a Python int and the division is Python's own, so 12 gives 0.012 and a number
    // type that refuses to mix with floats can still be divided. The result is a new reference,
    // hence the steal; when the division raises, it is null with the error set.
    return py::reinterpret_steal<py::object>(PyNumber_TrueDivide(millimetres.ptr(), py::int_(1000).ptr()));
}

/// The rows of `_data`, a new list, each value read (and computed) in row order as the list display does; null
/// with the error set at the first that fails. The list grows row by row: a value's read may run Python code
/// (a property, a collection's callbacks), which must never meet a list with empty places in it.
py::object rows(py::handle self, std::initializer_list<Row> rows) {
    py::list data;
    for (const Row& row : rows) {
        // `stored` also reaches properties, which is how the internal diameter of a hollow pile
        // gets into its rows although `__init__` does not store it.
        py::object value = stored(self, row.attr);
        // The conversion is skipped when the read failed, so no further Python call is made while
        // an error is pending. The null test that follows then covers both a failed read and a
        // failed division.
        if (value && row.millimetres) value = metres(value);
        if (!value) return {};
        data.append(py::make_tuple(value, row.label.handle()));
    }
    return data;
}

/// `0.5 * value`.
py::object half(py::handle value) {
    // The factor is a float, so an int dimension comes out as a float: a height of 1 gives 0.5.
    return py::reinterpret_steal<py::object>(PyNumber_Multiply(py::float_(0.5).ptr(), value.ptr()));
}

/// `if left >= right: raise ModelError(message)`, the message showing left and right; false with the error set
/// when the check fails (or the comparison itself does).
bool smaller(const Call& c, py::handle left, py::handle right, const char* message) {
    // A null operand means that computing it has already failed and set an error. Returning at
    // once keeps that error, which is why callers may pass the result of `metres` or `half`
    // unchecked.
    if (!left || !right) return false;
    // The test is `>=`, so equal dimensions are refused. A NaN on either side compares false in
    // Python floats and is therefore let through. `test` has three outcomes: negative for an
    // error, zero for false and positive for true.
    int refused = test(left, right, Py_GE);
    if (refused < 0) return false;
    if (refused) {
        // Left and right fill the two placeholders in that order, as the values that were
        // compared. For a thickness this means metres, not the millimetres the user typed.
        model_error(c, message, {left, right});
        return false;
    }
    return true;
}

/// The number an exact float or an exact int holds, as the interpreter's float arithmetic and comparisons take
/// it: false (and nothing known) for any other object, and for an int that a double does not hold exactly.
bool plain_number(py::handle value, double& number) noexcept {
    PyObject* v = value.ptr();
    // The exact type checks leave out subclasses, whose operators may be overridden. A bool is a
    // subclass of int, so it too goes the general way.
    if (PyFloat_CheckExact(v)) {
        number = PyFloat_AS_DOUBLE(v);
        return true;
    }
    if (!PyLong_CheckExact(v)) return false;
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    // Up to 2^53 every integer has an exact double. The next one, 9007199254740993, would round to
    // 9007199254740992, and a comparison on the rounded value could differ from Python's exact
    // one.
    constexpr long long exact = 1LL << 53;
    // On overflow the call returns -1 and reports it through the flag alone, so the flag has to be
    // tested; -1 by itself is a valid number here.
    if (overflow || n > exact || n < -exact) return false;
    number = static_cast<double>(n);
    return true;
}

/// How a dimension enters a check: as given, in metres from millimetres (`value / 1000`), or halved
/// (`0.5 * value`).
enum class Scaled { as_given, metres, half };

// Mirrors `metres` and `half` on doubles, with the same operations: dividing by 1000.0 rather than
// multiplying by 0.001 matters, because the two can round differently.
double scaled(double value, Scaled how) {
    switch (how) {
    case Scaled::metres: return value / 1000.0;
    case Scaled::half: return 0.5 * value;
    default: return value;
    }
}

/// With the fast paths on and both dimensions plain numbers: whether the check `left >= right` (each scaled as
/// said) lets the dimensions pass, computed as the interpreter computes it, with no object made. True only when
/// they pass; a refusal (whose message shows the values) and anything not plain go the general way.
bool passes_plainly(py::handle left, Scaled left_how, py::handle right, Scaled right_how) noexcept {
    double l = 0.0, r = 0.0;
    // False here means "not decided", not "refused". The caller then runs the check through Python
    // objects, which either accepts the values or raises the error.
    if (!fast_paths_on() || !plain_number(left, l) || !plain_number(right, r)) return false;
    // Written as a negated `>=` rather than as `<` so that NaN passes, just as it does in
    // `smaller`. For a wall of 10 mm and a diameter of 0.5 m the test is 0.01 >= 0.25, which is
    // false, so the dimensions pass.
    return !(scaled(l, left_how) >= scaled(r, right_how));
}

// ---------------------------------------------------------------------------
// RectPile, SectionPile

extern const Fn rect_init;
extern const Fn rect_shape;
extern const Fn rect_data;
extern const Fn section_shape;

}  // namespace

const ClassDef RectPile{
    .name = "RectPile",
    .bases = {"_PileShape"},
    .members = {method(rect_init), method(rect_shape, {as_property}), method(rect_data, {as_property})},
};

// Inherits `__init__` and `_data` from RectPile and replaces the kind alone, so it has the same
// two dimensions and rows but another number and name in its record. It also counts as a RectPile
// in an isinstance test.
const ClassDef SectionPile{
    .name = "SectionPile",
    .bases = {"RectPile"},
    .doc = " Section pile. ",
    .members = {method(section_shape, {as_property})},
};

namespace {

// One constexpr object serves both as the function's parameter list and as the template argument
// of `Args`, so the names read in the body come from the same declaration that callers see.
constexpr auto rect_init_signature = params(arg("self"), arg("width").ann("float"), arg("length").ann("float"));

const Fn rect_init{
    .name = "__init__",
    .params = rect_init_signature,
    .doc = R"doc(Rectangular pile.

:param width: Width of the pile [m].
:param length: Length of the pile [m].
)doc",
    .body = [](Call& c) -> py::object {
        Args<rect_init_signature> a(c);
        // An empty return is a null object and signals that a Python error is set, whereas
        // `py::none()` is the normal None result of `__init__`. Mixing the two up would lose an
        // error or report one that does not exist. Width and length do not bound each other, so
        // neither is compared.
        if (!store_all(a.self(), {{"width"_n, a["width"]}, {"length"_n, a["length"]}})) return {};
        return py::none();
    },
};

const Fn rect_shape = kind_property([](Call& c) { return kind(c, "RECT"_n); });

const Fn rect_data = data_property(
    [](Call& c) { return rows(c.self(), {{"width"_n, "Width [m)"_n}, {"length"_n, "Length [m)"_n}}); });

const Fn section_shape = kind_property([](Call& c) { return kind(c, "SECTION"_n); });

// ---------------------------------------------------------------------------
// RectEnlPile

extern const Fn rect_enl_init;
extern const Fn rect_enl_shape;
extern const Fn rect_enl_data;

}  // namespace

const ClassDef RectEnlPile{
    .name = "RectEnlPile",
    .bases = {"_PileShape"},
    .members = {method(rect_enl_init), method(rect_enl_shape, {as_property}), method(rect_enl_data, {as_property})},
};

namespace {

constexpr auto rect_enl_init_signature = params(arg("self"), arg("base_width").ann("float"),
                                                arg("base_length").ann("float"), arg("base_height").ann("float"),
                                                arg("shaft_width").ann("float"), arg("shaft_length").ann("float"));

const Fn rect_enl_init{
    .name = "__init__",
    .params = rect_enl_init_signature,
    .doc = R"doc(Rectangular pile with an enlarged base.

:param base_width: Width of the base [m].
:param base_length: Length of the base [m].
:param base_height: Height of the base [m].
:param shaft_width: Width of the shaft [m]; must be smaller than ``base_width``.
:param shaft_length: Length of the shaft [m]; must be smaller than ``base_length``.

:raises ModelError: when the shaft is not smaller than the base.
)doc",
    .body = [](Call& c) -> py::object {
        Args<rect_enl_init_signature> a(c);
        // Both checks come before anything is stored, so a refused call sets none of the
        // attributes. The fast test comes first and `smaller` runs when it does not settle the
        // matter. A shaft as wide as the base, 0.4 against 0.4, is refused.
        if (!passes_plainly(a["shaft_width"], Scaled::as_given, a["base_width"], Scaled::as_given) &&
            !smaller(c, a["shaft_width"], a["base_width"],
                     "'shaft_width' must be smaller than 'base_width' (currently {} >= {})"))
            return {};
        // Reached when the width has passed, so if both shaft dimensions are too large the message
        // speaks of the width. The height of the base has no counterpart to be compared with and
        // is stored as given.
        if (!passes_plainly(a["shaft_length"], Scaled::as_given, a["base_length"], Scaled::as_given) &&
            !smaller(c, a["shaft_length"], a["base_length"],
                     "'shaft_length' must be smaller than 'base_length' (currently {} >= {})"))
            return {};
        if (!store_all(a.self(), {{"base_width"_n, a["base_width"]},
                                  {"base_length"_n, a["base_length"]},
                                  {"base_height"_n, a["base_height"]},
                                  {"shaft_width"_n, a["shaft_width"]},
                                  {"shaft_length"_n, a["shaft_length"]}}))
            return {};
        return py::none();
    },
};

const Fn rect_enl_shape = kind_property([](Call& c) { return kind(c, "RECT_ENL"_n); });

// The row order is base first, then shaft, as in the parameters. Every dimension of this shape is
// held in metres, so no row asks for a conversion.
const Fn rect_enl_data = data_property([](Call& c) {
    return rows(c.self(), {{"base_width"_n, "Base width [m)"_n},
                           {"base_length"_n, "Base length [m)"_n},
                           {"base_height"_n, "Base height [m)"_n},
                           {"shaft_width"_n, "Shaft width [m)"_n},
                           {"shaft_length"_n, "Shaft length [m)"_n}});
});

// ---------------------------------------------------------------------------
// UserPile

extern const Fn user_init;
extern const Fn user_shape;
extern const Fn user_data;

}  // namespace

const ClassDef UserPile{
    .name = "UserPile",
    .bases = {"_PileShape"},
    .members = {method(user_init), method(user_shape, {as_property}), method(user_data, {as_property})},
};

namespace {

constexpr auto user_init_signature =
    params(arg("self"), arg("circumference").ann("float"), arg("cross_section").ann("float"));

const Fn user_init{
    .name = "__init__",
    .params = user_init_signature,
    .doc = R"doc(User-defined pile.

:param circumference: Circumference of the pile [m].
:param cross_section: Area of the cross section of the pile [m²].
)doc",
    .body = [](Call& c) -> py::object {
        Args<user_init_signature> a(c);
        // The two values are stored independently: no check ties the circumference to the area,
        // although the area of a real section is limited by its outline.
        if (!store_all(a.self(), {{"circumference"_n, a["circumference"]}, {"cross_section"_n, a["cross_section"]}}))
            return {};
        return py::none();
    },
};

const Fn user_shape = kind_property([](Call& c) { return kind(c, "USER_DEFINED"_n); });

const Fn user_data = data_property([](Call& c) {
    return rows(c.self(),
                {{"circumference"_n, "Circumference of pile [m)"_n}, {"cross_section"_n, "Pile area [m)"_n}});
});

// ---------------------------------------------------------------------------
// RoundPile, TaperPile

extern const Fn round_init;
extern const Fn round_shape;
extern const Fn round_data;
extern const Fn taper_init;
extern const Fn taper_shape;
extern const Fn taper_data;

}  // namespace

const ClassDef RoundPile{
    .name = "RoundPile",
    .bases = {"_PileShape"},
    .members = {method(round_init), method(round_shape, {as_property}), method(round_data, {as_property})},
};

const ClassDef TaperPile{
    .name = "TaperPile",
    .bases = {"_PileShape"},
    .members = {method(taper_init), method(taper_shape, {as_property}), method(taper_data, {as_property})},
};

namespace {

constexpr auto round_init_signature = params(arg("self"), arg("diameter").ann("float"));

const Fn round_init{
    .name = "__init__",
    .params = round_init_signature,
    .doc = R"doc(Round pile.

:param diameter: Diameter of the pile [m].
)doc",
    .body = [](Call& c) -> py::object {
        Args<round_init_signature> a(c);
        if (!store_all(a.self(), {{"diameter"_n, a["diameter"]}})) return {};
        return py::none();
    },
};

const Fn round_shape = kind_property([](Call& c) { return kind(c, "ROUND"_n); });

const Fn round_data = data_property([](Call& c) { return rows(c.self(), {{"diameter"_n, "Diameter [m)"_n}}); });

constexpr auto taper_init_signature = params(arg("self"), arg("diameter_tip").ann("float"), arg("increase").ann("float"));

const Fn taper_init{
    .name = "__init__",
    .params = taper_init_signature,
    .doc = R"doc(Round tapered pile.

:param diameter_tip: Diameter at the tip of the pile [m].
:param increase: Increase in diameter along the pile [m per m].
)doc",
    .body = [](Call& c) -> py::object {
        Args<taper_init_signature> a(c);
        // The increase is a ratio of metres to metres, so it is stored and listed without scaling,
        // and its sign is not checked.
        if (!store_all(a.self(), {{"diameter_tip"_n, a["diameter_tip"]}, {"increase"_n, a["increase"]}})) return {};
        return py::none();
    },
};

const Fn taper_shape = kind_property([](Call& c) { return kind(c, "TAPER"_n); });

const Fn taper_data = data_property([](Call& c) {
    return rows(c.self(), {{"diameter_tip"_n, "Diameter [m)"_n}, {"increase"_n, "Increase in diameter [m/m)"_n}});
});

// ---------------------------------------------------------------------------
// HollowPile, HollowOpenPile

extern const Fn hollow_init;
extern const Fn hollow_shape;
extern const Fn hollow_internal_diameter;
extern const Fn hollow_data;
extern const Fn hollow_open_shape;

}  // namespace

const ClassDef HollowPile{
    .name = "HollowPile",
    .bases = {"_PileShape"},
    .members = {method(hollow_init), method(hollow_shape, {as_property}),
                method(hollow_internal_diameter, {as_property}), method(hollow_data, {as_property})},
};

// Shares its constructor, internal diameter and rows with HollowPile by listing the same
// functions, and differs in its kind. It derives from `_PileShape`, so it is not an instance of
// HollowPile. The sharing works because none of these functions calls `super()`; a change to one
// of them affects both classes.
const ClassDef HollowOpenPile{
    .name = "HollowOpenPile",
    .bases = {"_PileShape"},
    .members = {method(hollow_init), method(hollow_open_shape, {as_property}),
                method(hollow_internal_diameter, {as_property}), method(hollow_data, {as_property})},
};

namespace {

constexpr auto hollow_init_signature =
    params(arg("self"), arg("external_diameter").ann("float"), arg("wall_thickness").ann("float"));

const Fn hollow_init{
    .name = "__init__",
    .params = hollow_init_signature,
    .doc = R"doc(Round hollow pile.

:param external_diameter: External diameter of the pile [m].
:param wall_thickness: Thickness of the wall [mm]; must be smaller than half of ``external_diameter``.

:raises ModelError: when the wall is not thinner than half of the external diameter.
)doc",
    .body = [](Call& c) -> py::object {
        Args<hollow_init_signature> a(c);
        py::handle external_diameter = a["external_diameter"], wall_thickness = a["wall_thickness"];
        // The wall is in millimetres and the diameter in metres, so both sides are brought to
        // metres first. With a diameter of 0.5 the limit is 0.25: a wall of 249 gives 0.249 and
        // passes, while 250 gives 0.25 and is refused. This check is what leaves a hollow space
        // inside the pile.
        if (!passes_plainly(wall_thickness, Scaled::metres, external_diameter, Scaled::half)) {
            py::object thickness = metres(wall_thickness);
            // The half is computed only if the thickness succeeded, so Python is not called again
            // with an error pending. In the failed case a null goes into `smaller`, which returns
            // false and keeps the first error.
            py::object half_diameter = thickness ? half(external_diameter) : py::object();
            if (!smaller(c, thickness, half_diameter,
                         "'wall_thickness' must be smaller than half of 'external_diameter' (currently {} >= {})"))
                return {};
        }
        // The wall thickness is stored in the caller's millimetres, not as the metres computed for
        // the check. `internal_diameter` relies on this and divides by 1000 itself.
        if (!store_all(a.self(), {{"external_diameter"_n, external_diameter}, {"wall_thickness"_n, wall_thickness}}))
            return {};
        return py::none();
    },
};

const Fn hollow_shape = kind_property([](Call& c) { return kind(c, "HOLLOW"_n); });

const Fn hollow_open_shape = kind_property([](Call& c) { return kind(c, "HOL_OPEN"_n); });

const Fn hollow_internal_diameter{
    .name = "internal_diameter",
    .params = {arg("self")},
    .returns = "float",
    .body = [](Call& c) -> py::object {
        // external_diameter - 2 * wall_thickness / 1000, in metres
        py::object external = stored(c.self(), "external_diameter"_n);
        if (!external) return {};
        py::object wall = stored(c.self(), "wall_thickness"_n);
        if (!wall) return {};
        // The doubling comes before the division, and both go through Python's operators so that
        // number types other than float work as well. Regrouping the steps could change the last
        // digit of a float result.
        auto twice = py::reinterpret_steal<py::object>(PyNumber_Multiply(py::int_(2).ptr(), wall.ptr()));
        if (!twice) return {};
        py::object both_walls = metres(twice);
        if (!both_walls) return {};
        return py::reinterpret_steal<py::object>(PyNumber_Subtract(external.ptr(), both_walls.ptr()));
    },
};

// The wall itself has no row; it shows through the difference between the two diameters. The
// internal diameter is already in metres when the property returns it, so marking its row as
// millimetres would divide it a second time.
const Fn hollow_data = data_property([](Call& c) {
    return rows(c.self(),
                {{"external_diameter"_n, "External diameter [m)"_n}, {"internal_diameter"_n, "Internal diameter [m)"_n}});
});

// ---------------------------------------------------------------------------
// LostTipPile, RoundEnlPile, DrivenBasePile

extern const Fn lost_tip_init;
extern const Fn lost_tip_shape;
extern const Fn lost_tip_data;
extern const Fn round_enl_init;
extern const Fn round_enl_shape;
extern const Fn round_enl_data;
extern const Fn driven_base_shape;

}  // namespace

const ClassDef LostTipPile{
    .name = "LostTipPile",
    .bases = {"_PileShape"},
    .members = {method(lost_tip_init), method(lost_tip_shape, {as_property}), method(lost_tip_data, {as_property})},
};

const ClassDef RoundEnlPile{
    .name = "RoundEnlPile",
    .bases = {"LostTipPile"},
    .members = {method(round_enl_init), method(round_enl_shape, {as_property}),
                method(round_enl_data, {as_property})},
};

// Takes its constructor and rows from RoundEnlPile and changes the kind alone. Through the chain
// of bases it is also a LostTipPile, so an isinstance test for either base accepts it.
const ClassDef DrivenBasePile{
    .name = "DrivenBasePile",
    .bases = {"RoundEnlPile"},
    .doc = " Round pile with in situ formed base. ",
    .members = {method(driven_base_shape, {as_property})},
};

namespace {

constexpr auto lost_tip_init_signature =
    params(arg("self"), arg("base_diameter").ann("float"), arg("pile_diameter").ann("float"));

const Fn lost_tip_init{
    .name = "__init__",
    .params = lost_tip_init_signature,
    .doc = R"doc(Round pile with a lost tip.

:param base_diameter: Diameter of the base [m].
:param pile_diameter: Diameter of the pile [m]; must be smaller than ``base_diameter``.

:raises ModelError: when the pile is not narrower than its base.
)doc",
    .body = [](Call& c) -> py::object {
        Args<lost_tip_init_signature> a(c);
        // The pile is the left operand and the base the right one, the reverse of the parameter
        // order. Equal diameters are refused. RoundEnlPile and DrivenBasePile rely on this same
        // check, because their construction passes through here.
        if (!passes_plainly(a["pile_diameter"], Scaled::as_given, a["base_diameter"], Scaled::as_given) &&
            !smaller(c, a["pile_diameter"], a["base_diameter"],
                     "'pile_diameter' must be smaller than 'base_diameter' (currently {} >= {})"))
            return {};
        if (!store_all(a.self(), {{"base_diameter"_n, a["base_diameter"]}, {"pile_diameter"_n, a["pile_diameter"]}}))
            return {};
        return py::none();
    },
};

const Fn lost_tip_shape = kind_property([](Call& c) { return kind(c, "LOST_TIP"_n); });

const Fn lost_tip_data = data_property([](Call& c) {
    return rows(c.self(),
                {{"base_diameter"_n, "Base diameter [m)"_n}, {"pile_diameter"_n, "Pile diameter [m)"_n}});
});

constexpr auto round_enl_init_signature = params(arg("self"), arg("base_diameter").ann("float"),
                                                 arg("pile_diameter").ann("float"), arg("base_height").ann("float"));

const Fn round_enl_init{
    .name = "__init__",
    .params = round_enl_init_signature,
    .doc = R"doc(Round pile with an enlarged base.

:param base_diameter: Diameter of the base [m].
:param pile_diameter: Diameter of the pile [m]; must be smaller than ``base_diameter``.
:param base_height: Height of the base [m].

:raises ModelError: when the pile is not narrower than its base.
)doc",
    .body = [](Call& c) -> py::object {
        Args<round_enl_init_signature> a(c);
        py::object base_init = c.super().attr("__init__"_n);
        // The arguments are positional, so their order must match the parameters of the
        // LostTipPile constructor: base first, then pile. That call does the check and stores both
        // diameters. If it fails, `base_height` is not stored.
        if (!call_or_null(base_init, {a["base_diameter"], a["pile_diameter"]})) return {};
        if (!store_all(a.self(), {{"base_height"_n, a["base_height"]}})) return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn round_enl_shape = kind_property([](Call& c) { return kind(c, "ROUND_ENL"_n); });

const Fn round_enl_data = data_property(
    [](Call& c) -> py::object {
        // the rows of the lost-tip pile, then the height of the base
        py::object base_rows = attr_or_null(c.super(), "_data"_n);
        if (!base_rows) return {};
        py::object height = rows(c.self(), {{"base_height"_n, "Base height [m)"_n}});
        if (!height) return {};
        // Adding two lists makes a new one, so neither operand is altered. The result has three
        // rows: base diameter, pile diameter, base height.
        return py::reinterpret_steal<py::object>(PyNumber_Add(base_rows.ptr(), height.ptr()));
    },
    true);

const Fn driven_base_shape = kind_property([](Call& c) { return kind(c, "DRIVEN"_n); });

// ---------------------------------------------------------------------------
// HShapedPile

extern const Fn h_init;
extern const Fn h_shape;
extern const Fn h_data;

}  // namespace

const ClassDef HShapedPile{
    .name = "HShapedPile",
    .bases = {"_PileShape"},
    .members = {method(h_init), method(h_shape, {as_property}), method(h_data, {as_property})},
};

namespace {

constexpr auto h_init_signature = params(arg("self"), arg("height").ann("float"), arg("width").ann("float"),
                                         arg("thickness_web").ann("float"), arg("thickness_flange").ann("float"));

const Fn h_init{
    .name = "__init__",
    .params = h_init_signature,
    .doc = R"doc(H-shaped pile.

:param height: Height of the H-shape [m].
:param width: Width of the H-shape [m].
:param thickness_web: Thickness of the web [mm]; must be smaller than ``width``.
:param thickness_flange: Thickness of the flanges [mm]; must be smaller than half of ``height``.

:raises ModelError: when the web is not thinner than the width, or a flange not thinner than half of the height.
)doc",
    .body = [](Call& c) -> py::object {
        Args<h_init_signature> a(c);
        // The web is converted to metres while the width is taken as given: a web of 12 and a
        // width of 0.3 compare as 0.012 >= 0.3 and pass. If the conversion fails, `smaller`
        // receives a null and passes the error on.
        if (!passes_plainly(a["thickness_web"], Scaled::metres, a["width"], Scaled::as_given) &&
            !smaller(c, metres(a["thickness_web"]), a["width"],
                     "'thickness_web' must be smaller than 'width' (currently {} >= {})"))
            return {};
        // The limit is half of the height because there are two flanges, one at either end of it.
        // With a height of 0.2, a flange of 100 gives 0.1 against 0.1 and is refused; the message
        // shows these scaled values.
        if (!passes_plainly(a["thickness_flange"], Scaled::metres, a["height"], Scaled::half)) {
            py::object flange = metres(a["thickness_flange"]);
            py::object half_height = flange ? half(a["height"]) : py::object();
            if (!smaller(c, flange, half_height,
                         "'thickness_flange' must be smaller than half of 'height' (currently {} >= {})"))
                return {};
        }
        // Both thicknesses are kept in millimetres, as given. The rows below depend on that for
        // their conversion.
        if (!store_all(a.self(), {{"height"_n, a["height"]},
                                  {"width"_n, a["width"]},
                                  {"thickness_web"_n, a["thickness_web"]},
                                  {"thickness_flange"_n, a["thickness_flange"]}}))
            return {};
        return py::none();
    },
};

const Fn h_shape = kind_property([](Call& c) { return kind(c, "H"_n); });

// The two thickness rows are marked as millimetres, so a stored 12 is listed as 0.012 while the
// attribute stays 12. Without the mark the list would mix units.
const Fn h_data = data_property([](Call& c) {
    return rows(c.self(), {{"height"_n, "Height H-shape [m)"_n},
                           {"width"_n, "Width H-shape [m)"_n},
                           {"thickness_web"_n, "Thickness web [m)"_n, true},
                           {"thickness_flange"_n, "Thickness flange [m)"_n, true}});
});

}  // namespace

}  // namespace zpb::classes
