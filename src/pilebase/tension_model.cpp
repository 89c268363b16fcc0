// tension_model.cpp: TensionPilesModel, the input model of the Tension Piles (EC7-NL) model.
#include "classes.h"
#include "helpers.h"
#include "models.h"

namespace zpb::classes {

using namespace zk;

namespace {

// The class definition stands before the functions it lists, so they are declared here first and
// defined further down, in another block of the same unnamed namespace. The extern is needed
// because a const object without an initializer would otherwise be rejected as a definition. A new
// method that follows this pattern needs three entries: a declaration here, a place in the member
// list and a definition below.
extern const Fn tension_init;
extern const Fn tension_create_material;
extern const Fn tension_create_profile;
extern const Fn tension_import_profile;
extern const Fn tension_create_pile_type;
extern const Fn tension_create_pile;
extern const Fn tension_default_materials;
extern const Fn tension_serialize;

}  // namespace

// The members read like the body of a Python class, from top to bottom. Each statement that fills
// in a default stands right after the method it amends, so keep such a pair together when moving a
// method. The create methods build a helper object first and then hand it, with its name, to a
// method of self that registers it.
const ClassDef TensionPilesModel{
    .name = "TensionPilesModel",
    .bases = {"_Model"},
    .members =
        {
            method(tension_init),
            method(tension_create_material),
            statement([](Scope& s) {
                // The signature is a compile-time constant and cannot hold a Python enum member,
                // so it carries None as a placeholder and the real default is looked up here. A
                // caller who leaves the argument out gets MaxConeResistType.STANDARD, while an
                // explicit None is a value of its own. The two cpt_rule statements below do the
                // same with CPTRule.NEN.
                set_default(s, tension_create_material, "max_cone_resist_type",
                            s.global("MaxConeResistType").attr("STANDARD"));
            }),
            method(tension_create_profile),
            statement([](Scope& s) { set_default(s, tension_create_profile, "cpt_rule", s.global("CPTRule").attr("NEN")); }),
            method(tension_import_profile),
            statement([](Scope& s) { set_default(s, tension_import_profile, "cpt_rule", s.global("CPTRule").attr("NEN")); }),
            method(tension_create_pile_type),
            method(tension_create_pile),
            method(tension_default_materials, {as_property}),
            method(tension_serialize),
        },
};

namespace {

// This has to be constexpr because it serves twice: as the parameter list of the method and as the
// template argument of its body. The last argument is keyword-only, so a fifth positional value is
// an error and the default materials can be switched off only by name.
constexpr auto init_signature = params(arg("self"),
                                       arg("construction_sequence").ann("ConstructionSequence"),
                                       arg("calculation_options").ann("TensionPilesCalculationOptions"),
                                       arg("excavation_level").ann("float"),
                                       arg("reduction_cone_resistance").ann("float").def(None),
                                       kwonly("create_default_materials").ann("bool").def(true));

// The body is a shared template instantiated with the signature above, so no argument is handled
// in this file. Check models::init_body before renaming or reordering an argument.
const Fn tension_init{
    .name = "__init__",
    .params = init_signature,
    .doc = R"doc(Input model of the D-Foundations Tension Piles (EC7-NL) model.

Its arguments are those of :class:`BearingPilesModel`, with :class:`TensionPilesCalculationOptions` as the
calculation options.

Example::

    options = TensionPilesCalculationOptions(CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, rigid=True)
    model = TensionPilesModel(ConstructionSequence.CPT_EXCAVATION_INSTALL, options, excavation_level=0.0)
    model.create_profile('CPT 1', [ProfileLayer(0.5, 'Sand, clean, moderate')], 0.0, 0.0,
                         measurements=[(0.5, 2.1), (-0.5, 5.4), (-1.5, 9.8)], phreatic_level=-1.0,
                         pile_tip_level=-1.0, top_tension_zone=0.0)
    model.create_pile_type('Steel', HollowPile(0.3, 0.012), PileType.CLOSED_STEEL,
                           PileTypeClayLoamPeat.ACCORDING_TO_STANDARD, PileMaterial.STEEL)
    model.create_pile('P1', 0.0, 0.0, pile_head_level=0.5, load_max_min=(200.0, -50.0))
    input_file = model.generate_input_file()
)doc",
    .body = models::init_body<init_signature>,
    .uses_super = true,
};

// The order is part of the interface, since every argument can be given by position; a new one
// belongs at the end, with a default. It also differs from the order in which the body passes the
// values on: color is last here but fourth there.
constexpr auto create_material_signature = params(arg("self"),
                                                  arg("name").ann("str"),
                                                  arg("soil_type").ann("SoilType"),
                                                  arg("gamma_unsat").ann("float"),
                                                  arg("gamma_sat").ann("float"),
                                                  arg("friction_angle").ann("float"),
                                                  arg("diameter_d50").ann("float").def(0.2),
                                                  arg("max_cone_resist_type").ann("MaxConeResistType").def(None),
                                                  arg("max_cone_resist").ann("float").def(0.0),
                                                  arg("apply_tension").ann("bool").def(true),
                                                  arg("min_void_ratio").ann("float").def(0.4),
                                                  arg("max_void_ratio").ann("float").def(0.8),
                                                  arg("color").ann("Color").def(None));

// These names belong to the last seven of the eleven values in the call below; the four before
// them, soil type, both unit weights and color, go by position. Two names change on the way:
// friction_angle becomes phi and apply_tension becomes use_tension. Adding a value to the call
// without adding its name here would shift every pairing.
const Keywords kw_material{"phi",           "diameter_d50",   "max_cone_resist_type", "max_cone_resist",
                           "min_void_ratio", "max_void_ratio", "use_tension"};

// The work is done in two steps: _Material is built from the properties, then
// self._create_material receives it together with the name. The body itself tests neither the name
// nor any range; it passes on what it was given.
const Fn tension_create_material{
    .name = "create_material",
    .params = create_material_signature,
    .returns = "None",
    .doc = R"doc(Create a soil material that profile layers can name.

:param name: Name of the material, at most 25 characters, unique within the model.
:param soil_type: Soil type of the material.
:param gamma_unsat: Unsaturated unit weight [kN/m3].
:param gamma_sat: Saturated unit weight [kN/m3].
:param friction_angle: Friction angle [deg].
:param diameter_d50: D50 grain diameter [mm].
:param max_cone_resist_type: How the maximum cone resistance is set: standard, or the manual value below.
:param max_cone_resist: Manual maximum cone resistance [MPa].
:param apply_tension: Whether the material takes tension.
:param min_void_ratio: Minimum void ratio.
:param max_void_ratio: Maximum void ratio.
:param color: Colour of the material; white when none is given.
)doc",
    .body = [](Call& c) -> py::object {
        // This binds the call to the signature, so a value is read by the name it has there and an
        // omitted argument shows up as its default.
        Args<create_material_signature> a(c);
        // The name is left out on purpose of the call, as it is the key under which the model gets
        // the material and not one of its properties.
        py::object material =
            call_or_null(c.global("_Material"_n),
                         {a["soil_type"], a["gamma_unsat"], a["gamma_sat"], a["color"], a["friction_angle"],
                          a["diameter_d50"], a["max_cone_resist_type"], a["max_cone_resist"], a["min_void_ratio"],
                          a["max_void_ratio"], a["apply_tension"]},
                         &kw_material);
        // A null object means that a Python exception is pending, which differs from a returned
        // None. Returning an empty object passes the exception on, and the model has not been
        // asked to register anything yet.
        if (!material) return {};
        // The method is looked up on self, so an override in a subclass takes effect. Its result
        // is returned directly, which also carries a failure through as null.
        return call_method_or_null(a.self(), "_create_material"_n, {a["name"], material});
    },
};

// The None of cpt_rule is a placeholder that the class definition replaces with CPTRule.NEN. Both
// trailing options are keyword-only, so further positional arguments can be added before them
// without changing what existing calls mean by them.
constexpr auto create_profile_signature = params(arg("self"),
                                                 arg("name").ann("str"),
                                                 arg("layers").ann("List[ProfileLayer]"),
                                                 arg("x").ann("float"),
                                                 arg("y").ann("float"),
                                                 arg("measurements").ann("List[Tuple[float, float]]"),
                                                 arg("phreatic_level").ann("float"),
                                                 arg("pile_tip_level").ann("float"),
                                                 arg("top_tension_zone").ann("float"),
                                                 kwonly("cpt_rule").ann("CPTRule").def(None),
                                                 kwonly("min_layer_thickness").ann("float").def(0.1));

// The two strings given to the template are names of arguments in the signature above. If one of
// those arguments is renamed, its string has to change too.
const Fn tension_create_profile{
    .name = "create_profile",
    .params = create_profile_signature,
    .returns = "None",
    .doc = R"doc(Create a soil profile from CPT measurements.

:param name: Name of the profile, unique within the model.
:param layers: Soil layers of the profile, from top to bottom; each names a material of the model.
:param x: X coordinate of the profile [m].
:param y: Y coordinate of the profile [m].
:param measurements: CPT measurement rows (level [m], cone resistance [MPa], ...), at most 5000; the level of
    the first row is the ground level.
:param phreatic_level: Phreatic level [m].
:param pile_tip_level: Pile tip level [m].
:param top_tension_zone: Level of the top of the tension zone [m].
:param cpt_rule: Rule by which the CPT is interpreted.
:param min_layer_thickness: Minimum layer thickness in the interpretation of the CPT [m].
)doc",
    .body = models::create_profile_body<create_profile_signature, "pile_tip_level", "top_tension_zone">,
};

// The positional order is not that of create_profile: the CPT comes first, there is no
// measurements argument, and name moves behind the required levels because it has a default. The
// annotation of cpt has quotes inside the string, which makes it a forward reference in Python, so
// GEFData need not be resolvable when the method is defined.
constexpr auto import_profile_signature = params(arg("self"),
                                                 arg("cpt").ann("'GEFData'"),
                                                 arg("layers").ann("List[ProfileLayer]"),
                                                 arg("x").ann("float"),
                                                 arg("y").ann("float"),
                                                 arg("phreatic_level").ann("float"),
                                                 arg("pile_tip_level").ann("float"),
                                                 arg("top_tension_zone").ann("float"),
                                                 arg("name").ann("str").def(None),
                                                 arg("manual_ground_level").ann("float").def(None),
                                                 kwonly("cpt_rule").ann("CPTRule").def(None),
                                                 kwonly("min_layer_thickness").ann("float").def(0.1));

// The template gets the same two level names as in create_profile, so a renamed level has to be
// changed in both signatures and both instantiations.
const Fn tension_import_profile{
    .name = "import_profile",
    .params = import_profile_signature,
    .returns = "None",
    .doc = R"doc(Create a soil profile from the data of a GEF file of a CPT. The arguments that it shares with
:meth:`create_profile` mean the same here.

:param cpt: The CPT as read from its GEF file.
:param name: Name of the profile; the name of the CPT when none is given.
:param manual_ground_level: Ground level [m]; when None, the ground level of the GEF data is used.
)doc",
    .body = models::import_profile_body<import_profile_signature, "pile_tip_level", "top_tension_zone">,
};

// The three trailing None defaults are not replaced by the class definition, so an omitted factor
// or unit weight reaches the configuration as None.
constexpr auto create_pile_type_signature = params(arg("self"),
                                                   arg("name").ann("str"),
                                                   arg("shape").ann("_PileShape"),
                                                   arg("type_sand_gravel").ann("PileType"),
                                                   arg("type_clay_loam_peat").ann("PileTypeClayLoamPeat"),
                                                   arg("material").ann("PileMaterial"),
                                                   arg("factor_sand_gravel").ann("float").def(None),
                                                   arg("factor_clay_loam_peat").ann("float").def(None),
                                                   arg("unit_weight_material").ann("float").def(None));

// Three calls depend on each other here: the configuration goes into the pile type, and the pile
// type goes to the model under its name. A failure at one step ends the method before the next.
const Fn tension_create_pile_type{
    .name = "create_pile_type",
    .params = create_pile_type_signature,
    .returns = "None",
    .doc = R"doc(Create a pile type: a pile shape with its installation and material settings.

:param name: Name of the pile type, unique within the model.
:param shape: Shape of the pile, e.g. :class:`HollowPile`.
:param type_sand_gravel: Installation type; it must suit the shape.
:param type_clay_loam_peat: How the clay/loam/peat factor is found.
:param material: Pile material.
:param factor_sand_gravel: Sand/gravel factor, between 0 and 9.
:param factor_clay_loam_peat: Clay/loam/peat factor, between 0 and 9.
:param unit_weight_material: Unit weight of a user-defined pile material.
)doc",
    .body = [](Call& c) -> py::object {
        Args<create_pile_type_signature> a(c);
        // All six values go by position, so their order must match the parameters of
        // _TensionPileTypeConfig. The two factors are both floats, and swapping them would not
        // show up as a type error. Shape and name are held back for the next two calls.
        py::object config = call_or_null(c.global("_TensionPileTypeConfig"_n),
                                         {a["type_sand_gravel"], a["type_clay_loam_peat"], a["material"],
                                          a["factor_sand_gravel"], a["factor_clay_loam_peat"], a["unit_weight_material"]});
        if (!config) return {};
        // The shape is combined with a configuration of the tension kind here; the shape object
        // itself is passed on as the caller supplied it.
        py::object pile_type = call_or_null(c.global("_PileType"_n), {a["shape"], config});
        if (!pile_type) return {};
        return call_method_or_null(a.self(), "_create_pile_type"_n, {a["name"], pile_type});
    },
};

// The loads form one tuple with the largest first, such as (200.0, -50.0), and not two arguments.
// Without it None is passed on, which is distinct from a load of (0.0, 0.0).
constexpr auto create_pile_signature = params(arg("self"),
                                              arg("name").ann("str"),
                                              arg("x").ann("float"),
                                              arg("y").ann("float"),
                                              arg("pile_head_level").ann("float"),
                                              arg("load_max_min").ann("Tuple[float, float]").def(None));

// These name the last two of the four values passed to _Pile; x and y stay positional.
const Keywords kw_pile{"pile_head_level", "load_max_min"};

const Fn tension_create_pile{
    .name = "create_pile",
    .params = create_pile_signature,
    .returns = "None",
    .doc = R"doc(Create a pile at a location, with its loads.

:param name: Name of the pile, at most 10 characters, unique within the model.
:param x: X coordinate of the pile [m].
:param y: Y coordinate of the pile [m].
:param pile_head_level: Level of the pile head [m].
:param load_max_min: The largest and the smallest load on the pile [kN].
)doc",
    .body = [](Call& c) -> py::object {
        Args<create_pile_signature> a(c);
        // The name is again kept apart from the object: a pile built for P1 at (0.0, 0.0) knows
        // its location, head level and loads, and the name joins it in the registering call.
        py::object pile =
            call_or_null(c.global("_Pile"_n), {a["x"], a["y"], a["pile_head_level"], a["load_max_min"]}, &kw_pile);
        if (!pile) return {};
        return call_method_or_null(a.self(), "_create_pile"_n, {a["name"], pile});
    },
};

// The class definition lists this as a property, so it is read as self._default_materials without
// a call. The Kind argument selects the tension rows from a function that takes the kind of model
// as a parameter.
const Fn tension_default_materials{
    .name = "_default_materials",
    .params = {arg("self")},
    .returns = "List[tuple]",
    .body = [](Call& c) -> py::object { return models::default_material_rows(c, models::Kind::tension); },
};

// The document is put together by a shared function, to which this model contributes itself and a
// fixed second argument. As with __init__, uses_super is set because the method relies on its
// class context.
const Fn tension_serialize{
    .name = "_serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object { return models::model_document(c, 1); },
    .uses_super = true,
};

}  // namespace

}  // namespace zpb::classes
