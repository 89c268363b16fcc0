// pile_types.cpp: pile-type configurations (_PileTypeConfig and its bearing and tension forms), pile types and piles.
//
// A configuration checks its own values when it is built (the first failing rule raises ModelError) and is checked
// against a shape class when a pile type pairs the two; a pile takes its values as they are. Enumeration members
// with a naming text are written as (value, text) pairs.
#include "classes.h"
#include "fast_paths.h"
#include "enum_keys.h"
#include "helpers.h"

namespace zpb::classes {

using namespace zk;

namespace {

/// `_VALID_TYPES`: each shape class to the installation types allowed for it.
py::object valid_types(Scope& s) {
    // The table is made when the class attribute `_VALID_TYPES` is, so `PileType` and the shape
    // classes named below must already be found in the scope by then.
    py::object type = s.global("PileType");
    py::dict table;
    // Members are named as text and read from the enumeration by attribute, so a name that
    // `PileType` does not have raises here, while the table is made, instead of leaving a gap in
    // it. The order within a row is the order in which a refused type's error message lists them.
    auto row = [&](const char* shape, std::initializer_list<const char*> members) {
        py::list allowed;
        for (const char* member : members) allowed.append(type.attr(member));
        // The key is the shape class itself, not its name. A subclass of a listed shape is a
        // different key, so it does not find its parent's row.
        table[s.global(shape)] = allowed;
    };
    row("RectPile", {"PREFAB_CONCRETE", "BORED_DRILLING"});
    row("RectEnlPile", {"PREFAB_CONCRETE"});
    // The bearing form refuses `UserPile` before it reads the table, so of the two forms in this
    // file this row serves the tension one.
    row("UserPile", {"STEEL", "MV"});
    // The counterpart of the `UserPile` row: the tension form refuses `SectionPile` outright, so
    // this row serves the bearing form.
    row("SectionPile", {"STEEL"});
    row("RoundPile", {"DRIVEN_TUBE_BACK_DRIVING", "DRIVEN_TUBE_BACK_VIBRATION", "STRAIGHT_TIMBER", "SCREW_WITH_GROUT",
                      "CONTINUOUS_FLIGHT_AUGER", "BORED_DRILLING", "BORED_SHELLING", "MICRO_DOUBLE_EXTORTED",
                      "MICRO_DOUBLE_NOT_EXTORTED", "MICRO_SINGLE_EXTORTED", "MICRO_SINGLE_NOT_EXTORTED",
                      "MICRO_ANCHOR_BORED", "MICRO_ANCHOR_SCREWED", "MICRO_VIBRATED"});
    row("TaperPile", {"TAPERED_TIMBER"});
    row("HollowPile", {"CLOSED_STEEL", "PREFAB_WITH_GROUT", "PREFAB_WITHOUT_GROUT", "GROUTED_STEEL_PROFILE",
                       "GROUTED_STEEL_PIPE"});
    row("HollowOpenPile", {"OPEN_STEEL"});
    row("RoundEnlPile", {"PREFAB_CONCRETE"});
    row("LostTipPile", {"SCREW_LOST_TIP"});
    row("DrivenBasePile", {"DRIVEN_TUBE_BACK_DRIVING", "DRIVEN_TUBE_BACK_VIBRATION"});
    row("HShapedPile", {"STEEL"});
    return table;
}

// ---------------------------------------------------------------------------
// Rules shared by the configurations

/// `<enumeration>.<member>`, looked up when the call runs.
py::object member(const Call& c, const Name& enumeration, const Name& name) {
    // A failed lookup leaves as a C++ exception here, unlike the helpers that return null with the
    // error set. Callers can therefore use the result without testing it.
    py::object member = class_attr_or_null(c.global(enumeration), name);
    if (!member) throw_current();
    return member;
}

/// The user-defined installation types: (USER_DEFINED_VIBRATING, USER_DEFINED_LOW_VIBRATING), and USER_DEFINED
/// after them when `all` is set.
/// The members are all looked up before the tuple is made: a lookup may run Python code (a metaclass's
/// attribute), which must never meet a tuple with empty places in it.
py::tuple user_defined_types(const Call& c, bool all) {
    py::object vibrating = member(c, "PileType"_n, "USER_DEFINED_VIBRATING"_n);
    py::object low_vibrating = member(c, "PileType"_n, "USER_DEFINED_LOW_VIBRATING"_n);
    // `validate_shape` and the bearing constructor ask for this short form: plain `USER_DEFINED`
    // gets different treatment from the two vibrating types there.
    if (!all) return py::make_tuple(vibrating, low_vibrating);
    // The third lookup is an argument, so it has finished before `make_tuple` begins to fill the
    // tuple.
    return py::make_tuple(vibrating, low_vibrating, member(c, "PileType"_n, "USER_DEFINED"_n));
}

/// `if not low <= value <= high: raise ModelError(message)`, the message showing the value; false with the error
/// set when the rule is broken (or a comparison fails).
bool in_range(const Call& c, py::handle value, long low, long high, const char* message) {
    // Three outcomes: negative when a comparison raised, zero when outside, positive when inside.
    // Both limits belong to the range, so with 0 and 9 the values 0 and 9 pass and 9.5 is refused.
    int inside = within(value, low, high);
    if (inside < 0) return false;
    if (!inside) {
        // `model_error` sets the error; its null result is dropped because this function reports
        // through a bool. The caller must return a null object straight away on false.
        model_error(c, message, {value});
        return false;
    }
    return true;
}

/// A factor that a chosen type asks for: it must be set, and lie between 0 and 9.
bool factor_given(const Call& c, py::handle factor, const char* unset, const char* outside,
                  std::initializer_list<py::handle> shown = {}) {
    // None has to be caught before the range rule: comparing it with a number would raise a
    // TypeError instead of the ModelError meant for an unset factor. `shown` fills the
    // placeholders of the `unset` message only; the range message shows the factor itself.
    if (factor.is_none()) {
        model_error(c, unset, shown);
        return false;
    }
    return in_range(c, factor, 0, 9, outside);
}

// ---------------------------------------------------------------------------
// _PileTypeConfig

extern const Fn config_init;
// Declared ahead of their definitions because the class definition below refers to them, while it
// has to stand outside the unnamed namespace that holds them.
extern const Fn config_type_clay_naming;
extern const Fn config_validate;
extern const Fn config_serialize;

}  // namespace

// The common base of the bearing and tension forms. Being abstract under ABCMeta, it cannot be
// instantiated until a subclass supplies both `_type_clay_naming` and `validate`. The constructor
// and `serialize` are complete, and they rely on the subclass for the clay texts; the table of
// allowed types is read through the instance by `validate_shape`.
const ClassDef private_PileTypeConfig{
    .name = "_PileTypeConfig",
    .metaclass = "ABCMeta",
    .members =
        {
            attr("_VALID_TYPES", valid_types),
            method(config_init),
            method(config_type_clay_naming, {abstract, as_property}),
            method(config_validate, {abstract}),
            method(config_serialize),
        },
};

namespace {

// `shape` is a class, not an instance: `pile_type_init` passes the type of its shape, and the rows
// of `_VALID_TYPES` are keyed by class.
constexpr auto validate_signature = params(arg("self"), arg("shape").ann("Type[_PileShape]"));

// The order is part of the contract with the subclasses, which call this constructor by position.
// The last place takes the modulus of elasticity from the bearing form and the unit weight from
// the tension form.
constexpr auto config_init_signature = params(arg("self"),
                                              arg("type_sand_gravel").ann("PileType").def(None),
                                              arg("type_clay_loam_peat").ann("PileTypeClayLoamPeat").def(None),
                                              arg("material").ann("PileMaterial").def(None),
                                              arg("factor_sand_gravel").ann("float").def(None),
                                              arg("factor_clay_loam_peat").ann("float").def(None),
                                              arg("material_property").ann("float").def(None));

// Runs its rules in a fixed order (sand and gravel, clay/loam/peat, material) and stores nothing
// until they have passed, so the first broken rule decides the error. With no arguments given no
// rule applies, and six None values are stored.
const Fn config_init{
    .name = "__init__",
    .params = config_init_signature,
    .body = [](Call& c) -> py::object {
        Args<config_init_signature> a(c);
        py::handle type_sand_gravel = a["type_sand_gravel"], type_clay_loam_peat = a["type_clay_loam_peat"],
                   material = a["material"];

        // Kept in a variable because it serves twice: for the membership test and as the list of
        // types shown in the error message.
        py::tuple user_defined = user_defined_types(c, true);
        int chosen = contains(user_defined, type_sand_gravel);
        if (chosen < 0) return {};
        // For example, `USER_DEFINED` with no factor fails with the "must be set" message, with 12
        // it fails with the range message showing 12, and with 1.5 it passes. When another type is
        // chosen the factor is not looked at and is stored as given.
        if (chosen && !factor_given(c, a["factor_sand_gravel"],
                                    "'factor_sand_gravel' must be set if 'type_sand_gravel' is one of {}",
                                    "'factor_sand_gravel' must be between 0 and 9 (currently {})", {user_defined}))
            return {};

        // Compared with `==` as Python would do it, so the comparison can itself raise; a negative
        // result means that the error is already set. None is simply unequal, which leaves an
        // unset type without a factor rule.
        chosen = test(type_clay_loam_peat, member(c, "PileTypeClayLoamPeat"_n, "USER_DEFINED"_n), Py_EQ);
        if (chosen < 0) return {};
        if (chosen &&
            !factor_given(c, a["factor_clay_loam_peat"],
                          "'factor_clay_loam_peat' must be set if 'type_clay_loam_peat' is "
                          "PileTypeClayLoamPeat.USER_DEFINED",
                          "'factor_clay_loam_peat' must be between 0 and 9 (currently {})"))
            return {};

        chosen = test(material, member(c, "PileMaterial"_n, "USER_DEFINED"_n), Py_EQ);
        if (chosen < 0) return {};
        // Just the presence of the property is required; it has no range rule. The message names
        // both public arguments because this class does not know which of its subclasses passed
        // the value on.
        if (chosen && a["material_property"].is_none())
            return model_error(
                c, "'unit_weight_material/e_modulus_material' must be set if 'material' is PileMaterial.USER_DEFINED");

        // These attribute names are read again by `config_serialize`, and `_type_sand_gravel` by
        // the tension form's `validate` as well, so a rename has to be made in those places too.
        if (!store_all(a.self(), {{"_type_sand_gravel"_n, type_sand_gravel},
                                  {"_type_clay_loam_peat"_n, type_clay_loam_peat},
                                  {"_material"_n, material},
                                  {"_factor_sand_gravel"_n, a["factor_sand_gravel"]},
                                  {"_factor_clay_loam_peat"_n, a["factor_clay_loam_peat"]},
                                  {"_material_property"_n, a["material_property"]}}))
            return {};
        return py::none();
    },
};

/// The `_type_clay_naming` property of a configuration (abstract in the base).
Fn clay_naming_property(Body body) {
    // The base and both subclasses get their property from here, so name, parameter and return
    // annotation agree and the body alone differs. Being a property, and being abstract, is marked
    // in the class definitions, not here.
    return {.name = "_type_clay_naming", .params = {arg("self")}, .returns = "Dict[PileTypeClayLoamPeat, str]",
            .body = body};
}

/// The `validate(shape)` method of a configuration (abstract in the base).
Fn validate_method(Body body) {
    return {.name = "validate", .params = validate_signature, .returns = "None", .body = body};
}

// The base versions merely return None. They exist to be overridden, and the `abstract` mark in
// the class definition is what enforces that.
const Fn config_type_clay_naming = clay_naming_property(returns_none);

const Fn config_validate = validate_method(returns_none);

/// Where the naming text of a stored member is read: a module table, or the configuration's own property.
using Texts = py::object (*)(const Call&, py::handle self);

/// (member.value, texts[member]): an enumeration member with its naming text, read in that order.
py::object pair(const Call& c, py::handle self, py::handle member, Texts texts) {
    // The value is read before the naming table is fetched, so an object that has no value fails
    // before the table is looked up.
    py::object value = member_value_or_null(member);
    if (!value) return {};
    py::object table = texts(c, self);
    if (!table) return {};
    py::object text = member_item_or_null(table, member);
    if (!text) return {};
    return py::make_tuple(value, text);
}

/// The pair of a stored member, or None when it is not set.
py::object optional_pair(const Call& c, py::handle self, const Name& attr, Texts texts) {
    // Null and None mean different things here: null is a failed read with the error set, None is
    // a type that was not chosen. Both are handed back unchanged, and callers test for null alone.
    py::object member = stored(self, attr);
    if (!member || member.is_none()) return member;
    return pair(c, self, member, texts);
}

// These readers share the signature of `Texts` so that `pair` can take any of them; the unnamed
// parameter is unused by the module tables. The name is looked up on each call, so a table rebound
// in the module takes effect at once.
py::object type_naming(const Call& c, py::handle) { return c.global("_TYPE_NAMING"_n); }
py::object material_naming(const Call& c, py::handle) { return c.global("_MATERIAL_NAMING"_n); }
py::object slip_layer_naming(const Call& c, py::handle) { return c.global("_SLIP_LAYER_NAMING"_n); }
// Goes through ordinary attribute access, so a subclass that overrides the property is honoured.
py::object own_clay_naming(const Call&, py::handle self) { return attr_or_null(self, "_type_clay_naming"_n); }

// The configurations' own `_type_clay_naming` properties (defined with their classes below).
extern const Fn bearing_type_clay_naming;
// `own_clay_property` compares against the addresses of these two objects, which is why they are
// declared before their definitions.
extern const Fn tension_type_clay_naming;

// Each text is shared by the property that puts it in a dict and by the shortcut in `clay_pair`,
// which keeps the two routes from giving different wording.
constexpr const char* bearing_standard_text =
    "alpha_s clay/loam/peat according to table 7.f, art. 7.6.2.3 NEN 9997-1:2016 (i)";
constexpr const char* tension_standard_text = "According to standard";

/// The `_type_clay_naming` table made of its two members: a new dict.
py::object clay_table(py::handle standard, py::handle user_defined, const char* standard_text) {
    py::dict naming;
    // The order of the two assignments matters when both names stand for the same member: the dict
    // then has one entry and the second text, "User defined", wins. `clay_pair` copies this by
    // testing the user-defined member first.
    naming[standard] = py::str(standard_text);
    naming[user_defined] = "User defined"_n.handle();
    return naming;
}

/// The standard text of the property that `self._type_clay_naming` runs when it is one of the configurations' own:
/// the exact property, read from the class by the generic lookup (a data descriptor, which the instance dict
/// cannot hide), whose getter is one of theirs. Null (no error set) otherwise, and always with the fast paths off.
const char* own_clay_property(py::handle self) {
    if (!fast_paths_on()) return nullptr;
    PyTypeObject* type = Py_TYPE(self.ptr());
    // A Python class that defines `__getattribute__` or `__getattr__` has another function in this
    // slot. Reading the property could then run that code, so the shortcut must not be taken.
    if (type->tp_getattro != PyObject_GenericGetAttr) return nullptr;
    PyObject* found = class_attr(reinterpret_cast<PyObject*>(type), "_type_clay_naming"_n);
    // The type must be exactly `property`, since a subclass of it may define its own `__get__` and
    // return something other than what the getter gives.
    if (found == nullptr || !Py_IS_TYPE(found, &PyProperty_Type)) return nullptr;
    // The lookup gives a borrowed reference; holding it keeps the property alive while its getter
    // is read.
    auto held = py::reinterpret_borrow<py::object>(found);
    // An exact property's own member: no code runs. Read at each use, as its __init__ may be called again.
    py::object getter = attr_or_null(found, "fget"_n);
    // The error is cleared because null promises that none is set; the caller then goes through
    // normal attribute access, which reports whatever is wrong.
    if (!getter) {
        PyErr_Clear();
        return nullptr;
    }
    // A getter counts as one of the configurations' own when it was made from one of the two
    // declarations, judged by address. A subclass that overrides the property with a Python
    // function gives neither address and falls through to null.
    const Fn* fn = native_declaration(getter);
    if (fn == &bearing_type_clay_naming) return bearing_standard_text;
    if (fn == &tension_type_clay_naming) return tension_standard_text;
    return nullptr;
}

/// (member.value, self._type_clay_naming[member]) for the stored clay/loam/peat type, or None when it is not set.
/// When the property is the configuration's own, its two members are looked up as it looks them up, and when
/// they and the stored member hash by their names without running code, the table it would make finds the
/// member by identity: its text is taken without making the table.
py::object clay_pair(const Call& c, py::handle self) {
    py::object chosen = stored(self, "_type_clay_loam_peat"_n);
    // As in `optional_pair`, a failed read stays null and an unset type stays None, so the caller
    // can write the result as it is.
    if (!chosen || chosen.is_none()) return chosen;
    py::object value = member_value_or_null(chosen);
    if (!value) return {};
    const char* standard_text = own_clay_property(self);
    // The general route: fetch the table through the attribute and index it, so that an overriding
    // property or a changed class behaves as Python code would see it.
    if (standard_text == nullptr) {
        py::object table = own_clay_naming(c, self);
        if (!table) return {};
        py::object text = item_or_null(table, chosen);
        if (!text) return {};
        return py::make_tuple(value, text);
    }
    // Both members are looked up even though one text is needed, standard first, because the
    // property does the same: a lookup that fails or runs code must do so here too, in the same
    // order.
    py::object standard = member(c, "PileTypeClayLoamPeat"_n, "ACCORDING_TO_STANDARD"_n);
    py::object user_defined = member(c, "PileTypeClayLoamPeat"_n, "USER_DEFINED"_n);
    py::object text;
    // All three are checked because building and searching the dict would hash each of them. If
    // one has a hash of its own that runs code, skipping the dict would skip that code, so the
    // real table is used instead.
    if (hashes_by_name(standard) && hashes_by_name(user_defined) && hashes_by_name(chosen)) {
        // The later key of one object keeps the later text.
        if (chosen.is(user_defined)) text = py::reinterpret_borrow<py::object>("User defined"_n.handle());
        else if (chosen.is(standard)) text = py::str(standard_text);
    }
    // Reached with no text when a hash may run code, or when the chosen object is neither of the
    // two members. The dict lookup then decides, equality included, and sets the error if there is
    // no such key. For a tension configuration with `ACCORDING_TO_STANDARD` the identity test has
    // already given "According to standard", and this step is skipped.
    if (!text) {
        text = item_or_null(clay_table(standard, user_defined, standard_text), chosen);
        if (!text) return {};
    }
    return py::make_tuple(value, text);
}

// Listed in the order in which `config_serialize` writes them; a key added in one place has to be
// added in the other.
const RecordKeys config_record{"type_sand_gravel"_n, "factor_sand_gravel"_n, "type_clay_loam_peat"_n,
                               "factor_clay_loam_peat"_n, "material"_n, "material_property"_n};

// Each type is written next to its factor or property, and the reads follow that order, so the
// first one that fails decides the error and no partial record is returned. A configuration with
// nothing set gives six keys that hold None.
const Fn config_serialize{
    .name = "serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::dict record = config_record.make();
        py::object type_sand_gravel = optional_pair(c, self, "_type_sand_gravel"_n, type_naming);
        if (!type_sand_gravel) return {};
        put(record, "type_sand_gravel"_n, type_sand_gravel);
        if (!write_all(record, self, {{"factor_sand_gravel"_n, "_factor_sand_gravel"_n}})) return {};
        // The clay texts come from the instance's own property and not from a module table, which
        // is why this field does not go through `optional_pair` like the other two.
        py::object type_clay_loam_peat = clay_pair(c, self);
        if (!type_clay_loam_peat) return {};
        put(record, "type_clay_loam_peat"_n, type_clay_loam_peat);
        if (!write_all(record, self, {{"factor_clay_loam_peat"_n, "_factor_clay_loam_peat"_n}})) return {};
        py::object material = optional_pair(c, self, "_material"_n, material_naming);
        if (!material) return {};
        put(record, "material"_n, material);
        if (!write_all(record, self, {{"material_property"_n, "_material_property"_n}})) return {};
        return record;
    },
};

/// `validate(shape)` of a configuration: `refused` (a shape class that the model does not take) fails outright;
/// otherwise the installation type kept in `kept` must be in the shape's row of `_VALID_TYPES` or be one of the
/// vibrating user-defined types.
py::object validate_shape(const Call& c, const Name& refused, const char* refused_message, const Name& kept,
                          const char* invalid_message) {
    Args<validate_signature> a(c);
    py::handle self = a.self(), shape = a["shape"];
    // An identity test: only the refused class itself is stopped here. A subclass of it goes on to
    // the table lookup.
    if (shape.is(c.global(refused))) {
        py::object name = attr_or_null(shape, "__name__"_n);
        if (!name) return {};
        return model_error(c, refused_message, {name});
    }
    py::object table = stored(self, "_VALID_TYPES"_n);
    if (!table) return {};
    // A shape class without a row is not turned into a ModelError: the error of the lookup is
    // passed on as it is.
    py::object row = item_or_null(table, shape);
    if (!row) return {};
    py::tuple vibrating = user_defined_types(c, false);
    // A list, because the row is a list and Python does not add a tuple to a list. It starts with
    // two empty places, and both are filled before anything else can see it.
    py::list extra(2);
    extra[0] = vibrating[0];
    extra[1] = vibrating[1];
    // The sum is a new list, so the row kept in the class is not changed. For `RectEnlPile` it is
    // `PREFAB_CONCRETE` followed by the two vibrating types, three entries in all.
    auto allowed = py::reinterpret_steal<py::object>(PyNumber_Add(row.ptr(), extra.ptr()));
    if (!allowed) return {};
    py::object type = stored(self, kept);
    if (!type) return {};
    // Plain `USER_DEFINED` is in no row and not among the two added types, so it is refused here
    // for every shape, although the constructor accepts it.
    int valid = contains(allowed, type);
    if (valid < 0) return {};
    if (!valid) return model_error(c, invalid_message, {allowed, type});
    return py::none();
}

/// The `_type_clay_naming` of a configuration: a new dict on every read.
py::object clay_naming(const Call& c, const char* standard_text) {
    // Held in a variable first to fix the order of the two lookups: C++ leaves the order in which
    // arguments are evaluated open.
    py::object standard = member(c, "PileTypeClayLoamPeat"_n, "ACCORDING_TO_STANDARD"_n);
    return clay_table(standard, member(c, "PileTypeClayLoamPeat"_n, "USER_DEFINED"_n), standard_text);
}

// ---------------------------------------------------------------------------
// _BearingPileTypeConfig

extern const Fn bearing_init;
extern const Fn bearing_type_clay_naming;
extern const Fn bearing_validate;
extern const Fn bearing_serialize;

}  // namespace

// Builds on the base constructor and `serialize` through super, adding its own values before the
// common ones in the record. Its `validate` judges the shape by the separate `pile_type`, so
// `type_sand_gravel` can differ from the installation type here.
const ClassDef private_BearingPileTypeConfig{
    .name = "_BearingPileTypeConfig",
    .bases = {"_PileTypeConfig"},
    .members =
        {
            method(bearing_init),
            method(bearing_type_clay_naming, {as_property}),
            method(bearing_validate),
            method(bearing_serialize),
        },
};

namespace {

// Just `pile_type` and `slip_layer` have to be given. That is why `bearing_serialize` has a None
// case for the other enumeration values and none for these two.
constexpr auto bearing_init_signature = params(arg("self"),
                                               arg("pile_type").ann("PileType"),
                                               arg("slip_layer").ann("PileSlipLayer"),
                                               arg("type_sand_gravel").ann("PileType").def(None),
                                               arg("type_clay_loam_peat").ann("PileTypeClayLoamPeat").def(None),
                                               arg("type_p").ann("PileType").def(None),
                                               arg("load_settlement_curve").ann("PileLoadSettlementCurve").def(None),
                                               arg("material").ann("PileMaterial").def(None),
                                               arg("factor_sand_gravel").ann("float").def(None),
                                               arg("factor_clay_loam_peat").ann("float").def(None),
                                               arg("factor_pile_class").ann("float").def(None),
                                               arg("e_modulus_material").ann("float").def(None),
                                               arg("slip_layer_adhesion").ann("float").def(None),
                                               arg("use_pre_2016").ann("bool").def(false),
                                               arg("as_prefab").ann("bool").def(false),
                                               arg("qciii_reduction").ann("float").def(None),
                                               arg("overrule_tip_section_factor").ann("float").def(None),
                                               arg("overrule_tip_shape_factor").ann("float").def(None));

// The base constructor runs first, so its rules are reported before the ones below and its six
// attributes are already stored when a later rule fails. The values of this class are stored last,
// after its own rules have passed.
const Fn bearing_init{
    .name = "__init__",
    .params = bearing_init_signature,
    .body = [](Call& c) -> py::object {
        Args<bearing_init_signature> a(c);
        py::handle type_sand_gravel = a["type_sand_gravel"], type_p = a["type_p"], pile_type = a["pile_type"];
        py::object base_init = c.super().attr("__init__"_n);
        // Passed by position in the order of the base signature; `e_modulus_material` lands in the
        // place called `material_property` and is stored and serialized under that name.
        if (!call_or_null(base_init, {type_sand_gravel, a["type_clay_loam_peat"], a["material"],
                                      a["factor_sand_gravel"], a["factor_clay_loam_peat"], a["e_modulus_material"]}))
            return {};

        // The vibrating user-defined types are not a soil-factor choice of this model.
        py::tuple vibrating = user_defined_types(c, false);
        // The base accepts these two types, so they must be refused here. `USER_DEFINED_VIBRATING`
        // with no factor therefore fails in the base on the unset factor, and with a factor of 2
        // it passes the base and fails here. Plain `USER_DEFINED` passes both.
        int refused = contains(vibrating, type_sand_gravel);
        if (refused < 0) return {};
        if (refused)
            return model_error(c, "'{}' is not a valid 'type_sand_gravel' option for Bearing Piles (EC7-NL) model",
                               {type_sand_gravel});
        // An unset `type_p` is None, which is not in the tuple, and so passes.
        refused = contains(vibrating, type_p);
        if (refused < 0) return {};
        if (refused)
            return model_error(c, "'{}' is not a valid 'type_p' option for Bearing Piles (EC7-NL) model", {type_p});

        // A vibrating user-defined pile type needs every choice that the standard would otherwise make.
        int user_defined = contains(vibrating, pile_type);
        if (user_defined < 0) return {};
        if (user_defined) {
            struct Needed {
                py::handle value;
                const char* message;
            };
            // Checked in the order written, and the first unset value is the one reported. The
            // handles merely borrow the call's arguments, which outlive the loop. A `pile_type` of
            // plain `USER_DEFINED` does not come this way, as the tuple holds just the two
            // vibrating types.
            for (const Needed& needed :
                 {Needed{type_sand_gravel, "'type_sand_gravel' must be set if 'pile_type' is one of {}"},
                  Needed{a["type_clay_loam_peat"], "'type_clay_loam_peat' must be set if 'pile_type' is one of {}"},
                  Needed{a["material"], "'material' must be set if 'pile_type' is one of {}"},
                  Needed{type_p, "'type_p' must be set if 'pile_type' is one of {}"},
                  Needed{a["load_settlement_curve"],
                         "'load_settlement_curve' must be set if 'pile_type' is one of {}"}})
                if (needed.value.is_none()) return model_error(c, needed.message, {vibrating});
        }

        // The vibrating types were refused above, so plain `USER_DEFINED` is the one user-defined
        // choice left that asks for a class factor.
        int chosen = test(type_p, member(c, "PileType"_n, "USER_DEFINED"_n), Py_EQ);
        if (chosen < 0) return {};
        if (chosen && !factor_given(c, a["factor_pile_class"],
                                    "'factor_pile_class' must be set if 'type_p' is PileType.USER_DEFINED",
                                    "'factor_pile_class' must be between 0 and 9 (currently {})"))
            return {};

        // The adhesion must be present for a user-defined slip layer, but its size is not checked.
        // An adhesion given with another slip layer is stored without complaint.
        chosen = test(a["slip_layer"], member(c, "PileSlipLayer"_n, "USER_DEFINED"_n), Py_EQ);
        if (chosen < 0) return {};
        if (chosen && a["slip_layer_adhesion"].is_none())
            return model_error(c, "'slip_layer_adhesion' must be set if 'slip_layer' is PileSlipLayer.USER_DEFINED");

        // None means that nothing is overruled, so it must skip the comparison. The upper limit
        // for both overrule factors is 10, not the 9 used for the soil and class factors: 9.5
        // passes here.
        if (!a["overrule_tip_section_factor"].is_none() &&
            !in_range(c, a["overrule_tip_section_factor"], 0, 10,
                      "'overrule_tip_section_factor' must be between 0 and 10 (currently {})"))
            return {};
        if (!a["overrule_tip_shape_factor"].is_none() &&
            !in_range(c, a["overrule_tip_shape_factor"], 0, 10,
                      "'overrule_tip_shape_factor' must be between 0 and 10 (currently {})"))
            return {};

        // The soil types, material and their factors are absent because the base constructor has
        // stored them already.
        if (!store_all(a.self(), {{"_pile_type"_n, pile_type},
                                  {"_slip_layer"_n, a["slip_layer"]},
                                  {"_slip_layer_adhesion"_n, a["slip_layer_adhesion"]},
                                  {"_type_p"_n, type_p},
                                  {"_factor_pile_class"_n, a["factor_pile_class"]},
                                  {"_load_settlement_curve"_n, a["load_settlement_curve"]},
                                  {"_use_pre_2016"_n, a["use_pre_2016"]},
                                  {"_as_prefab"_n, a["as_prefab"]},
                                  {"_qciii_reduction"_n, a["qciii_reduction"]},
                                  {"_overrule_tip_section_factor"_n, a["overrule_tip_section_factor"]},
                                  {"_overrule_tip_shape_factor"_n, a["overrule_tip_shape_factor"]}}))
            return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn bearing_type_clay_naming = clay_naming_property([](Call& c) {
    return clay_naming(c, bearing_standard_text);
});

// The shape is judged against `_pile_type`, the installation type, and not against the soil factor
// choice as in the tension form.
const Fn bearing_validate = validate_method([](Call& c) {
    return validate_shape(c, "UserPile"_n, "Shape '{}' is not a valid option for Bearing Piles (EC7-NL) model",
                          "_pile_type"_n,
                          "'pile_type' for Bearing Piles (EC7-NL) model must be one of {} (currently: {})");
});

// Used twice, for the key list of the record and for the copying in `bearing_serialize`, so an
// option added here reaches both. The constructor's list of stored attributes is separate and must
// be extended by hand.
const Copy choices{{"use_pre_2016"_n, "_use_pre_2016"_n},
                   {"as_prefab"_n, "_as_prefab"_n},
                   {"qciii_reduction"_n, "_qciii_reduction"_n},
                   {"overrule_tip_section_factor"_n, "_overrule_tip_section_factor"_n},
                   {"overrule_tip_shape_factor"_n, "_overrule_tip_shape_factor"_n}};

// Holds the eleven keys of this class; the six common ones are added at the end of
// `bearing_serialize`, which makes seventeen.
const RecordKeys bearing_record{"pile_type"_n, "slip_layer"_n, "slip_layer_adhesion"_n, "type_p"_n, "factor_pile_class"_n, "load_settlement_curve"_n, choices};

const Fn bearing_serialize{
    .name = "serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::dict record = bearing_record.make();
        // The tuples carry pointers to the names and to the reader functions, so one loop body
        // handles both fields, each with its own naming table. `pair` is called directly, without
        // a None case, because both values are required arguments.
        for (auto [key, attr, table] : {std::tuple{&"pile_type"_n, &"_pile_type"_n, &type_naming},
                                        std::tuple{&"slip_layer"_n, &"_slip_layer"_n, &slip_layer_naming}}) {
            py::object member = stored(self, *attr);
            if (!member) return {};
            py::object written = pair(c, self, member, *table);
            if (!written) return {};
            put(record, *key, written);
        }
        if (!write_all(record, self, {{"slip_layer_adhesion"_n, "_slip_layer_adhesion"_n}})) return {};
        py::object type_p = optional_pair(c, self, "_type_p"_n, type_naming);
        if (!type_p) return {};
        put(record, "type_p"_n, type_p);
        if (!write_all(record, self, {{"factor_pile_class"_n, "_factor_pile_class"_n}})) return {};
        py::object curve = stored(self, "_load_settlement_curve"_n);
        // The curve is written as its bare value, with no naming text, and None stays None. The
        // assignment inside the condition replaces the member by its value; a null result ends the
        // call with the error set.
        if (!curve || (!curve.is_none() && !(curve = member_value_or_null(curve)))) return {};
        put(record, "load_settlement_curve"_n, curve);
        if (!write_all(record, self, choices))
            return {};

        // then the six keys that every configuration writes
        py::object common = call_method_or_null(c.super(), "serialize"_n, {});
        if (!common) return {};
        // The two sets of keys do not overlap, so the update adds to the record and replaces
        // nothing that this class wrote.
        if (PyDict_Update(record.ptr(), common.ptr()) < 0) return {};
        return record;
    },
    .uses_super = true,
};

// ---------------------------------------------------------------------------
// _TensionPileTypeConfig

extern const Fn tension_init;
extern const Fn tension_type_clay_naming;
extern const Fn tension_validate;

}  // namespace

// Has no `serialize` of its own: the base's record of six keys is the whole record, and just the
// clay texts in it come from this class.
const ClassDef private_TensionPileTypeConfig{
    .name = "_TensionPileTypeConfig",
    .bases = {"_PileTypeConfig"},
    .members =
        {
            method(tension_init),
            method(tension_type_clay_naming, {as_property}),
            method(tension_validate),
        },
};

namespace {

// The three types have no default, yet None can still be passed for them, and the base then treats
// it as not set.
constexpr auto tension_init_signature = params(arg("self"),
                                               arg("type_sand_gravel").ann("PileType"),
                                               arg("type_clay_loam_peat").ann("PileTypeClayLoamPeat"),
                                               arg("material").ann("PileMaterial"),
                                               arg("factor_sand_gravel").ann("float").def(None),
                                               arg("factor_clay_loam_peat").ann("float").def(None),
                                               arg("unit_weight_material").ann("float").def(None));

// Adds no rules and no attributes; the constructor gives the base arguments the names that suit
// this model. The unit weight goes into the place called `material_property`, and appears under
// that key in the record.
const Fn tension_init{
    .name = "__init__",
    .params = tension_init_signature,
    .body = [](Call& c) -> py::object {
        Args<tension_init_signature> a(c);
        py::object base_init = c.super().attr("__init__"_n);
        if (!call_or_null(base_init, {a["type_sand_gravel"], a["type_clay_loam_peat"], a["material"],
                                      a["factor_sand_gravel"], a["factor_clay_loam_peat"], a["unit_weight_material"]}))
            return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn tension_type_clay_naming =
    clay_naming_property([](Call& c) { return clay_naming(c, tension_standard_text); });

// `type_sand_gravel` does double duty here, as soil factor choice and as installation type. A
// `UserPile` with `MV` passes and an `HShapedPile` with `MV` is refused, since that shape's row
// holds `STEEL` alone. A type of plain `USER_DEFINED` is accepted by the constructor but refused
// once it is paired with a shape.
const Fn tension_validate = validate_method([](Call& c) {
    return validate_shape(c, "SectionPile"_n, "Shape '{}' is not a valid option for Tension Piles (EC7-NL) model",
                          "_type_sand_gravel"_n,
                          "'type_sand_gravel' for Tension Piles (EC7-NL) model must be one of {} (currently: {})");
});

// ---------------------------------------------------------------------------
// _PileType

extern const Fn pile_type_init;
extern const Fn pile_type_serialize;

}  // namespace

// Joins one shape with one configuration. The pair is checked when it is built and not again in
// `serialize`, so a later change to either object goes unchecked.
const ClassDef private_PileType{
    .name = "_PileType",
    .members = {method(pile_type_init), method(pile_type_serialize)},
};

namespace {

constexpr auto pile_type_init_signature =
    params(arg("self"), arg("shape").ann("_PileShape"), arg("config").ann("_PileTypeConfig"));

const Fn pile_type_init{
    .name = "__init__",
    .params = pile_type_init_signature,
    .body = [](Call& c) -> py::object {
        Args<pile_type_init_signature> a(c);
        py::handle shape = a["shape"], config = a["config"];
        // The object's real type, the kind of key that `_VALID_TYPES` has. The handle is borrowed
        // and stays valid because the shape keeps its class alive.
        py::handle shape_class(reinterpret_cast<PyObject*>(Py_TYPE(shape.ptr())));
        // Must come before the store, so that a refused pair leaves no attributes behind. The None
        // it returns is dropped; a null result means that the check raised.
        if (!call_method_or_null(config, "validate"_n, {shape_class})) return {};
        if (!store_all(a.self(), {{"_shape"_n, shape}, {"_config"_n, config}})) return {};
        return py::none();
    },
};

// Shared by pile types and piles. Neither keeps a name: the caller supplies it when the record is
// written.
constexpr auto named_serialize_signature = params(arg("self"), arg("name").ann("str"));

const RecordKeys pile_type_record{"name"_n, "shape"_n, "config"_n};

const Fn pile_type_serialize{
    .name = "serialize",
    .params = named_serialize_signature,
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        Args<named_serialize_signature> a(c);
        py::dict record = pile_type_record.make();
        put(record, "name"_n, a["name"]);
        // The two parts are asked through differently named methods, `_serialize` for the shape
        // and `serialize` for the configuration. Both are ordinary method calls, so the bearing or
        // tension form decides what its part of the record holds.
        for (auto [key, attr, writer] : {std::tuple{&"shape"_n, &"_shape"_n, &"_serialize"_n},
                                         std::tuple{&"config"_n, &"_config"_n, &"serialize"_n}}) {
            py::object part = stored(a.self(), *attr);
            if (!part) return {};
            py::object written = call_method_or_null(part, *writer, {});
            if (!written) return {};
            put(record, *key, written);
        }
        return record;
    },
};

// ---------------------------------------------------------------------------
// _Pile

extern const Fn pile_init;
extern const Fn pile_serialize;

}  // namespace

// A plain holder of values: the constructor stores what it is given and `serialize` writes it out
// again under public keys, with no rule in between.
const ClassDef private_Pile{
    .name = "_Pile",
    .members = {method(pile_init), method(pile_serialize)},
};

namespace {

// Everything after `x` and `y` must be passed by keyword, which keeps the several float values
// from being swapped by position. The levels and loads default to 0.0, whereas `load_max_min`
// defaults to None.
constexpr auto pile_init_signature = params(arg("self"),
                                            arg("x").ann("float"),
                                            arg("y").ann("float"),
                                            kwonly("pile_head_level").ann("float").def(0.0),
                                            kwonly("surcharge").ann("float").def(0.0),
                                            kwonly("limit_state_str_geo").ann("float").def(0.0),
                                            kwonly("serviceability_limit_state").ann("float").def(0.0),
                                            kwonly("load_max_min").ann("Tuple[float, float]").def(None));

const Fn pile_init{
    .name = "__init__",
    .params = pile_init_signature,
    .body = [](Call& c) -> py::object {
        Args<pile_init_signature> a(c);
        // No type or range is checked, so an unsuitable value is not noticed here. Each attribute
        // name must match its entry in `pile_values`, from which `pile_serialize` reads.
        if (!store_all(a.self(), {{"_x"_n, a["x"]},
                                  {"_y"_n, a["y"]},
                                  {"_pile_head_level"_n, a["pile_head_level"]},
                                  {"_surcharge"_n, a["surcharge"]},
                                  {"_limit_state_str_geo"_n, a["limit_state_str_geo"]},
                                  {"_serviceability_limit_state"_n, a["serviceability_limit_state"]},
                                  {"_load_max_min"_n, a["load_max_min"]}}))
            return {};
        return py::none();
    },
};

// Pairs each record key with the attribute behind it, and supplies both the keys of `pile_record`
// and the copying in `pile_serialize`, so the two cannot drift apart.
const Copy pile_values{{"x"_n, "_x"_n},
                       {"y"_n, "_y"_n},
                       {"pile_head_level"_n, "_pile_head_level"_n},
                       {"surcharge"_n, "_surcharge"_n},
                       {"limit_state_str_geo"_n, "_limit_state_str_geo"_n},
                       {"serviceability_limit_state"_n, "_serviceability_limit_state"_n},
                       {"load_max_min"_n, "_load_max_min"_n}};

// The name comes first and the seven values follow, eight keys in all.
const RecordKeys pile_record{"name"_n, pile_values};

const Fn pile_serialize{
    .name = "serialize",
    .params = named_serialize_signature,
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        Args<named_serialize_signature> a(c);
        py::dict record = pile_record.make();
        put(record, "name"_n, a["name"]);
        // False means that a value could not be read or written and the error is set; the
        // unfinished record is dropped with the return.
        if (!write_all(record, a.self(), pile_values))
            return {};
        return record;
    },
};

}  // namespace

}  // namespace zpb::classes
