// models.h: what the pile-model core (model.cpp) gives the two models (bearing_model.cpp,
// tension_model.cpp): the default-material rows, the profile builders they share and the model document.
#pragma once

#include "kit.h"

#include <initializer_list>

namespace zpb::models {

/// One default soil material: the row of a model's `_default_materials`, with the soil type by member name
/// and the colour as the number that `Color.from_deltares` takes. The tables are made by the build from
/// src/pilebase/data/default_soil_materials.txt.
struct DefaultMaterial {
    const char* name;
    const char* soil_type;
    double gam_dry, gam_wet, phi, cohesion, cu, cc, ca, e0;
    long colour;
};

enum class Kind { bearing, tension };

/// `super().__init__(construction_sequence, calculation_options, excavation_level, reduction_cone_resistance,
/// create_default_materials=create_default_materials)`: None, or null with the error set.
zk::py::object init_model(zk::Call& c, zk::py::handle construction_sequence, zk::py::handle calculation_options,
                          zk::py::handle excavation_level, zk::py::handle reduction_cone_resistance,
                          zk::py::handle create_default_materials);

/// The body of a model's `__init__`, declared with the parameters `P` (the same names in both models).
template <const auto& P>
zk::py::object init_body(zk::Call& c) {
    zk::Args<P> a(c);
    return init_model(c, a["construction_sequence"], a["calculation_options"], a["excavation_level"],
                      a["reduction_cone_resistance"], a["create_default_materials"]);
}

/// A new list of the default-material rows of a model kind: 11-item tuples (name, soil type, gam_dry,
/// gam_wet, phi, cohesion, cu, cc, ca, e0, colour), a new `Color` per row, in table order.
zk::py::object default_material_rows(const zk::Call& c, Kind kind);

/// The profile's `_CPT` built from measurement rows given by app code: the ground level is the first
/// value of the first row, the rows are copied into new lists, `imported` is False.
zk::py::object cpt_from_measurements(const zk::Call& c, zk::py::handle measurements, zk::py::handle cpt_rule,
                                     zk::py::handle min_layer_thickness);

/// `name, cpt = self._cpt_from_gef_data(gef_data, manual_ground_level, cpt_rule=..., min_layer_thickness=...)`;
/// the `_CPT`, with `name` set, or null with the error set.
zk::py::object cpt_from_gef(const zk::Call& c, zk::py::handle gef_data, zk::py::handle manual_ground_level,
                            zk::py::handle cpt_rule, zk::py::handle min_layer_thickness, zk::py::object& name);

/// `_Profile(cpt, layers, x, y, phreatic_level, **keywords)`, the keywords of the model kind given by
/// `keyword_names` and `keyword_values`; null with the error set.
zk::py::object make_profile(const zk::Call& c, zk::py::handle cpt, zk::py::handle layers, zk::py::handle x,
                            zk::py::handle y, zk::py::handle phreatic_level, const zk::Keywords& keyword_names,
                            std::initializer_list<zk::py::handle> keyword_values);

/// `self._create_profile(name, profile)`: None, or null with the error set.
zk::py::object register_profile(const zk::Call& c, zk::py::handle name, zk::py::handle profile);

/// The profile name of `import_profile`: `name` when it is true, else the CPT's own name.
zk::py::object profile_name(zk::py::handle name, zk::py::handle cpt_name);

/// The body of a model's `create_profile`, declared with the parameters `P`: the `_CPT` of the measurement
/// rows, and the `_Profile` on it with the model's own keywords `Keyword...` (named as the parameters).
template <const auto& P, zk::detail::Text... Keyword>
zk::py::object create_profile_body(zk::Call& c) {
    static const zk::Keywords keywords{Keyword.chars...};
    zk::Args<P> a(c);
    zk::py::object cpt = cpt_from_measurements(c, a["measurements"], a["cpt_rule"], a["min_layer_thickness"]);
    if (!cpt) return {};
    zk::py::object profile =
        make_profile(c, cpt, a["layers"], a["x"], a["y"], a["phreatic_level"], keywords, {a[Keyword.chars]...});
    if (!profile) return {};
    return register_profile(c, a["name"], profile);
}

/// The body of a model's `import_profile`: as `create_profile_body`, with the `_CPT` of the GEF data and the
/// profile named by `name` or else by the CPT (`name` is tested once the profile is built).
template <const auto& P, zk::detail::Text... Keyword>
zk::py::object import_profile_body(zk::Call& c) {
    static const zk::Keywords keywords{Keyword.chars...};
    zk::Args<P> a(c);
    zk::py::object cpt_name;
    zk::py::object cpt =
        cpt_from_gef(c, a["cpt"], a["manual_ground_level"], a["cpt_rule"], a["min_layer_thickness"], cpt_name);
    if (!cpt) return {};
    zk::py::object profile =
        make_profile(c, cpt, a["layers"], a["x"], a["y"], a["phreatic_level"], keywords, {a[Keyword.chars]...});
    if (!profile) return {};
    zk::py::object name = profile_name(a["name"], cpt_name);
    if (!name) return {};
    return register_profile(c, name, profile);
}

/// A model's document body: {"model_type": model_type} followed by the entries of `_Model._serialize`
/// reached through `super()`.
zk::py::object model_document(zk::Call& c, int model_type);

}  // namespace zpb::models
