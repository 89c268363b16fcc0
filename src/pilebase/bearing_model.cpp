// bearing_model.cpp: BearingPilesModel, the input model of the Bearing Piles (EC7-NL) model.
#include "classes.h"
#include "helpers.h"
#include "models.h"

#include <array>

namespace zpb::classes {

using namespace zk;

namespace {

extern const Fn bearing_init;
extern const Fn bearing_create_material;
extern const Fn bearing_create_profile;
extern const Fn bearing_import_profile;
extern const Fn bearing_register_pile_type;
extern const Fn bearing_create_pile_type;
extern const Fn bearing_create_pile;
extern const Fn bearing_default_materials;
extern const Fn bearing_serialize;

}  // namespace

// The table is also the order in which the class is built. The two statements that set `cpt_rule`
// to `CPTRule.NEN` follow the method they change, because the default is placed on a function that
// must already exist. The signatures are compile-time constants and cannot hold a Python enum
// member, so they carry None until then. `bearing_register_pile_type` appears in Python as
// `_create_pile_type` and overrides the base method of that name.
const ClassDef BearingPilesModel{
    .name = "BearingPilesModel",
    .bases = {"_Model"},
    .members =
        {
            method(bearing_init),
            method(bearing_create_material),
            method(bearing_create_profile),
            statement([](Scope& s) { set_default(s, bearing_create_profile, "cpt_rule", s.global("CPTRule").attr("NEN")); }),
            method(bearing_import_profile),
            statement([](Scope& s) { set_default(s, bearing_import_profile, "cpt_rule", s.global("CPTRule").attr("NEN")); }),
            method(bearing_register_pile_type),
            method(bearing_create_pile_type),
            method(bearing_create_pile),
            method(bearing_default_materials, {as_property}),
            method(bearing_serialize),
        },
};

namespace {

// Only `create_default_materials` must be given by name; the reduction may also be passed by
// position and stays None when left out.
constexpr auto init_signature = params(arg("self"),
                                       arg("construction_sequence").ann("ConstructionSequence"),
                                       arg("calculation_options").ann("BearingPilesCalculationOptions"),
                                       arg("excavation_level").ann("float"),
                                       arg("reduction_cone_resistance").ann("float").def(None),
                                       kwonly("create_default_materials").ann("bool").def(true));

// The body is a shared template that gets this signature as its argument, so a change to a
// parameter name here has to agree with what `models::init_body` reads.
const Fn bearing_init{
    .name = "__init__",
    .params = init_signature,
    .doc = R"doc(Input model of the D-Foundations Bearing Piles (EC7-NL) model.

:param construction_sequence: Order of CPT, excavation and pile installation.
:param calculation_options: Calculation settings of the model.
:param excavation_level: Level of the excavation [m].
:param reduction_cone_resistance: Reduction of the cone resistance: None (default) for the safe approach, or
    a number for the Begemann method.
:param create_default_materials: Start the model with the 56 default soil materials (default), which
    profile layers can name without creating them.

Example::

    options = BearingPilesCalculationOptions(CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, rigid=True)
    model = BearingPilesModel(ConstructionSequence.CPT_EXCAVATION_INSTALL, options, excavation_level=0.0)
    model.create_profile('CPT 1', [ProfileLayer(0.5, 'BSand, clean, moderate')], 0.0, 0.0,
                         measurements=[(0.5, 2.1), (-0.5, 5.4), (-1.5, 9.8)], phreatic_level=-1.0,
                         pile_tip_level=-1.0, overconsolidation_ratio=1.0, top_positive_skin_friction=0.5,
                         bottom_negative_skin_friction=0.5, expected_ground_level_settlement=0.1)
    model.create_pile_type('Round 40', RoundPile(0.4), PileType.BORED_DRILLING, PileSlipLayer.NONE)
    model.create_pile('P1', 0.0, 0.0, pile_head_level=0.5, surcharge=0.0, limit_state_str_geo=500.0,
                      serviceability_limit_state=400.0)
    input_file = model.generate_input_file()
)doc",
    .body = models::init_body<init_signature>,
    .uses_super = true,
};

constexpr auto create_material_signature = params(arg("self"),
                                                  arg("name").ann("str"),
                                                  arg("soil_type").ann("SoilType"),
                                                  arg("gamma_unsat").ann("float"),
                                                  arg("gamma_sat").ann("float"),
                                                  arg("friction_angle").ann("float"),
                                                  arg("diameter_d50").ann("float").def(0.2),
                                                  arg("color").ann("Color").def(None));

// These names cover the last two of the six values passed to `_Material`; the first four go by
// position.
const Keywords kw_material{"phi", "diameter_d50"};

const Fn bearing_create_material{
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
:param color: Colour of the material; white when none is given.
)doc",
    .body = [](Call& c) -> py::object {
        Args<create_material_signature> a(c);
        // The order differs from that of the signature: the colour moves up to fourth place and
        // the friction angle is passed as `phi`. For example, `create_material('A', soil, 17.0,
        // 18.0, 22.5)` becomes `_Material(soil, 17.0, 18.0, None, phi=22.5, diameter_d50=0.2)`.
        // Passing the values in signature order would put the friction angle where the colour
        // belongs.
        py::object material = call_or_null(
            c.global("_Material"_n),
            {a["soil_type"], a["gamma_unsat"], a["gamma_sat"], a["color"], a["friction_angle"], a["diameter_d50"]},
            &kw_material);
        if (!material) return {};
        // The name is not part of the material object; it travels beside it to `_create_material`.
        // The limits on the name that the docstring gives are not checked in this body.
        return call_method_or_null(a.self(), "_create_material"_n, {a["name"], material});
    },
};

// The None for `cpt_rule` is a placeholder that the class table replaces with `CPTRule.NEN`, so a
// caller who leaves the argument out gets NEN.
constexpr auto create_profile_signature = params(arg("self"),
                                                 arg("name").ann("str"),
                                                 arg("layers").ann("List[ProfileLayer]"),
                                                 arg("x").ann("float"),
                                                 arg("y").ann("float"),
                                                 arg("measurements").ann("List[Tuple[float, float]]"),
                                                 arg("phreatic_level").ann("float"),
                                                 arg("pile_tip_level").ann("float"),
                                                 arg("overconsolidation_ratio").ann("float"),
                                                 arg("top_positive_skin_friction").ann("float"),
                                                 arg("bottom_negative_skin_friction").ann("float"),
                                                 arg("expected_ground_level_settlement").ann("float"),
                                                 kwonly("cpt_rule").ann("CPTRule").def(None),
                                                 kwonly("min_layer_thickness").ann("float").def(0.1));

// The five strings name the parameters that this model hands to the shared profile body. They must
// match the names in the signature exactly, so renaming one of these parameters means changing it
// in both places, and in `import_profile` too.
const Fn bearing_create_profile{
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
:param overconsolidation_ratio: Overconsolidation ratio of the profile.
:param top_positive_skin_friction: Level of the top of positive skin friction [m].
:param bottom_negative_skin_friction: Level of the bottom of negative skin friction [m].
:param expected_ground_level_settlement: Expected settlement of the ground level [m].
:param cpt_rule: Rule by which the CPT is interpreted.
:param min_layer_thickness: Minimum layer thickness in the interpretation of the CPT [m].
)doc",
    .body = models::create_profile_body<create_profile_signature, "pile_tip_level", "overconsolidation_ratio",
                                        "top_positive_skin_friction", "bottom_negative_skin_friction",
                                        "expected_ground_level_settlement">,
};

// The positions differ from `create_profile`: the CPT comes first, there is no measurements
// argument, and the name moves behind the required values because it may be left out. Arguments
// given by position can therefore not be carried over from one method to the other. The inner
// quotes make the annotation of `cpt` a forward reference, a string instead of the class itself.
constexpr auto import_profile_signature = params(arg("self"),
                                                 arg("cpt").ann("'GEFData'"),
                                                 arg("layers").ann("List[ProfileLayer]"),
                                                 arg("x").ann("float"),
                                                 arg("y").ann("float"),
                                                 arg("phreatic_level").ann("float"),
                                                 arg("pile_tip_level").ann("float"),
                                                 arg("overconsolidation_ratio").ann("float"),
                                                 arg("top_positive_skin_friction").ann("float"),
                                                 arg("bottom_negative_skin_friction").ann("float"),
                                                 arg("expected_ground_level_settlement").ann("float"),
                                                 arg("name").ann("str").def(None),
                                                 arg("manual_ground_level").ann("float").def(None),
                                                 kwonly("cpt_rule").ann("CPTRule").def(None),
                                                 kwonly("min_layer_thickness").ann("float").def(0.1));

// The same five names as for `create_profile` are passed on, in the same order. Keep the two lists
// equal, so that a profile made from a GEF file gets the same level and settlement values as one
// made from measurements.
const Fn bearing_import_profile{
    .name = "import_profile",
    .params = import_profile_signature,
    .returns = "None",
    .doc = R"doc(Create a soil profile from the data of a GEF file of a CPT. The arguments that it shares with
:meth:`create_profile` mean the same here.

:param cpt: The CPT as read from its GEF file.
:param name: Name of the profile; the name of the CPT when none is given.
:param manual_ground_level: Ground level [m]; when None, the ground level of the GEF data is used.
)doc",
    .body = models::import_profile_body<import_profile_signature, "pile_tip_level", "overconsolidation_ratio",
                                        "top_positive_skin_friction", "bottom_negative_skin_friction",
                                        "expected_ground_level_settlement">,
};

// The pile type arrives here as a finished `_PileType`; its shape and settings have been put
// together by `create_pile_type`.
constexpr auto register_pile_type_signature =
    params(arg("self"), arg("name").ann("str"), arg("pile_type").ann("_PileType"));

// This override holds the limit of one pile type in a verification calculation and leaves the
// storing to the base class. In such a calculation the first pile type finds `_pile_types` empty
// and is passed on, while the second finds one entry and raises. With another main calculation
// type the count is not looked at.
const Fn bearing_register_pile_type{
    .name = "_create_pile_type",
    .params = register_pile_type_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<register_pile_type_signature> a(c);
        py::handle self = a.self();
        py::object options = attr_or_null(self, "_calculation_options"_n);
        // When the options cannot be read, `main_type` stays empty too, so the single test that
        // follows covers both reads and the first error remains the one reported.
        py::object main_type = options ? attr_or_null(options, "_main_calculation_type"_n) : py::object();
        if (!main_type) return {};
        py::object verification = attr_or_null(c.global("_MainCalculationType"_n), "VERIFICATION"_n);
        if (!verification) return {};
        // The comparison can run Python code and fail, so a negative result is handled before the
        // value is used as a yes or no.
        int verifying = equal(main_type, verification);
        if (verifying < 0) return {};
        if (verifying) {
            py::object pile_types = attr_or_null(self, "_pile_types"_n);
            if (!pile_types) return {};
            // The truth value of the collection stands for "not empty", so no count is needed to
            // enforce a maximum of one.
            int any = PyObject_IsTrue(pile_types.ptr());
            if (any < 0) return {};
            // The error is raised before the base method is called, so the refused pile type is
            // not added and the existing one stays as it was.
            if (any)
                return model_error(
                    c, "Cannot create more than 1 pile type in combination with calculation of type 'Verification'");
        }
        // The call must go through `super`: calling `_create_pile_type` on `self` would enter this
        // same override again without end. That is also why the descriptor sets `uses_super`.
        return call_method_or_null(c.super(), "_create_pile_type"_n, {a["name"], a["pile_type"]});
    },
    .uses_super = true,
};

// Only the name, shape, installation type and slip layer are required. The optional settings
// default to None, which is passed on as it is, so "not given" stays distinct from a factor of 0.
// The last five parameters are keyword-only, which keeps the flags and overrules from being filled
// by a stray positional value.
constexpr auto create_pile_type_signature =
    params(arg("self"),
           arg("name").ann("str"),
           arg("shape").ann("_PileShape"),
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
           arg("e_modulus").ann("float").def(None),
           arg("slip_layer_adhesion").ann("float").def(None),
           kwonly("use_pre_2016").ann("bool").def(false),
           kwonly("as_prefab").ann("bool").def(false),
           kwonly("qciii_reduction").ann("float").def(None),
           kwonly("overrule_tip_section_factor").ann("float").def(None),
           kwonly("overrule_tip_shape_factor").ann("float").def(None));

// The arguments are packed in two steps: everything about installation and material goes into a
// `_BearingPileTypeConfig`, which is then joined with the shape in a `_PileType`. The name stays
// outside both and serves for the registration. The ranges in the docstring are not tested in this
// body.
const Fn bearing_create_pile_type{
    .name = "create_pile_type",
    .params = create_pile_type_signature,
    .returns = "None",
    .doc = R"doc(Create a pile type: a pile shape with its installation and material settings.

In a verification calculation (calculation type DESIGN_CALCULATION or COMPLETE_CALCULATION) the model holds at
most one pile type.

:param name: Name of the pile type, unique within the model.
:param shape: Shape of the pile, e.g. :class:`RoundPile`.
:param pile_type: Installation type; it must suit the shape.
:param slip_layer: Slip layer of the pile.
:param type_sand_gravel: Installation type for the sand/gravel factor.
:param type_clay_loam_peat: How the clay/loam/peat factor is found.
:param type_p: Installation type for the pile-class factor.
:param load_settlement_curve: Load-settlement curve of the pile.
:param material: Pile material.
:param factor_sand_gravel: Sand/gravel factor, between 0 and 9.
:param factor_clay_loam_peat: Clay/loam/peat factor, between 0 and 9.
:param factor_pile_class: Pile-class factor, between 0 and 9.
:param e_modulus: E-modulus of a user-defined pile material.
:param slip_layer_adhesion: Adhesion of a user-defined slip layer.
:param use_pre_2016: Use the rules from before 2016.
:param as_prefab: Treat the pile as prefabricated.
:param qciii_reduction: Reduction of qc;III.
:param overrule_tip_section_factor: Tip section factor, between 0 and 10.
:param overrule_tip_shape_factor: Tip shape factor, between 0 and 10.
)doc",
    .body = [](Call& c) -> py::object {
        Args<create_pile_type_signature> a(c);
        // All 17 values go by position, including those that are keyword-only for the caller, so
        // their order here is what gives them their meaning. They are the signature's 20
        // parameters without `self`, `name` and `shape`. The pointers are borrowed from the bound
        // arguments and need no release. When a parameter is added, the array size and the list
        // must grow together: an array larger than its list ends in null pointers, which a
        // vectorcall must not receive.
        std::array<PyObject*, 17> values{
            a["pile_type"].ptr(),          a["slip_layer"].ptr(),          a["type_sand_gravel"].ptr(),
            a["type_clay_loam_peat"].ptr(), a["type_p"].ptr(),              a["load_settlement_curve"].ptr(),
            a["material"].ptr(),           a["factor_sand_gravel"].ptr(),  a["factor_clay_loam_peat"].ptr(),
            a["factor_pile_class"].ptr(),  a["e_modulus"].ptr(),           a["slip_layer_adhesion"].ptr(),
            a["use_pre_2016"].ptr(),       a["as_prefab"].ptr(),           a["qciii_reduction"].ptr(),
            a["overrule_tip_section_factor"].ptr(), a["overrule_tip_shape_factor"].ptr()};
        // The null last argument means that there are no keyword names, so the array size is the
        // number of positional arguments. The call returns a new reference, which `owned` takes
        // over, or null when the constructor raised.
        auto config = owned(
            PyObject_Vectorcall(c.global("_BearingPileTypeConfig"_n).ptr(), values.data(), values.size(), nullptr));
        if (!config) return {};
        // The shape is joined only after the config has been built, so an error from the config is
        // reported before one that comes from `_PileType`.
        py::object pile_type = call_or_null(c.global("_PileType"_n), {a["shape"], config});
        if (!pile_type) return {};
        // The registration goes through `self`, so it reaches the override that guards the
        // verification limit; calling the base method directly would get round it. Because both
        // objects are built first, a failure in either constructor is reported before the error
        // about a second pile type.
        return call_method_or_null(a.self(), "_create_pile_type"_n, {a["name"], pile_type});
    },
};

// Everything is required, and all seven values after `self` may be given by position. Six of them
// are plain floats, so a swapped pair is not caught by its type.
constexpr auto create_pile_signature = params(arg("self"),
                                              arg("name").ann("str"),
                                              arg("x").ann("float"),
                                              arg("y").ann("float"),
                                              arg("pile_head_level").ann("float"),
                                              arg("surcharge").ann("float"),
                                              arg("limit_state_str_geo").ann("float"),
                                              arg("serviceability_limit_state").ann("float"));

// The names belong to the last four of the six values passed to `_Pile`; `x` and `y` go by
// position. The order of this list must stay equal to the order of those values, or a load would
// end up under another load's name.
const Keywords kw_pile{"pile_head_level", "surcharge", "limit_state_str_geo", "serviceability_limit_state"};

const Fn bearing_create_pile{
    .name = "create_pile",
    .params = create_pile_signature,
    .returns = "None",
    .doc = R"doc(Create a pile at a location, with its loads.

:param name: Name of the pile, at most 10 characters, unique within the model.
:param x: X coordinate of the pile [m].
:param y: Y coordinate of the pile [m].
:param pile_head_level: Level of the pile head [m].
:param surcharge: Surcharge [kPa].
:param limit_state_str_geo: Load in the ultimate limit state (STR/GEO) [kN].
:param serviceability_limit_state: Load in the serviceability limit state [kN].
)doc",
    .body = [](Call& c) -> py::object {
        Args<create_pile_signature> a(c);
        // For example, `create_pile('P1', 0.0, 0.0, 0.5, 0.0, 500.0, 400.0)` gives `_Pile(0.0,
        // 0.0, pile_head_level=0.5, surcharge=0.0, limit_state_str_geo=500.0,
        // serviceability_limit_state=400.0)`, and 'P1' is kept aside for the registration.
        py::object pile = call_or_null(c.global("_Pile"_n),
                                       {a["x"], a["y"], a["pile_head_level"], a["surcharge"], a["limit_state_str_geo"],
                                        a["serviceability_limit_state"]},
                                       &kw_pile);
        if (!pile) return {};
        // As with materials, the name goes separately to the registering method, and it is reached
        // only when the pile itself could be built.
        return call_method_or_null(a.self(), "_create_pile"_n, {a["name"], pile});
    },
};

// The class table registers this as a property, so Python code reads `_default_materials` without
// calling it. The rows come from a shared function, where the kind selects the set for this model;
// another kind would give this model the materials of a different one.
const Fn bearing_default_materials{
    .name = "_default_materials",
    .params = {arg("self")},
    .returns = "List[tuple]",
    .body = [](Call& c) -> py::object { return models::default_material_rows(c, models::Kind::bearing); },
};

// The call object is handed on whole, so `model_document` works with the same `self` and the same
// access to `super`. The descriptor sets `uses_super` although its own body makes no such call, so
// look at `model_document` before removing the flag.
const Fn bearing_serialize{
    .name = "_serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object { return models::model_document(c, 0); },
    .uses_super = true,
};

}  // namespace

}  // namespace zpb::classes
