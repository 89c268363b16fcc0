// model.cpp: _Model, the abstract base of the pile models: registration of named parts, the model
// document and input-file generation, CPT import from GEF data and the default materials.
#include "classes.h"
#include "helpers.h"
#include "json_text.h"
#include "models.h"

#include "collector.h"

#include <array>

namespace zpb::models {

#include "default_materials.inc"

}  // namespace zpb::models

namespace zpb::classes {

using namespace zk;
using models::DefaultMaterial;

namespace {

/// An attribute of the model that holds one of its collections (`self._materials` and the like).
py::object collection(py::handle self, const Name& name) { return attr_or_null(self, name); }

/// The duplicate test of a registration: true when `name` is not yet a key of `parts`; else false with
/// `ModelError(message)` set, the name in the place of the message's "{}" (or false with the error of the
/// test itself).
bool name_is_free(const Call& c, py::handle parts, py::handle name, const char* message) {
    // `contains` has three outcomes: 0 means free and gives true, 1 means taken and goes on to set
    // the ModelError, and a negative value means the test itself failed, for example on an
    // unhashable name, and gives false with that error left pending. A caller that gets false
    // therefore returns null without setting an error of its own.
    int present = contains(parts, name);
    if (present <= 0) return present == 0;
    model_error(c, message, {name});
    return false;
}

/// The length test of a name: true when `len(name)` is at most `longest`; else false with
/// `ModelError(message)` set (or the error of `len` itself).
bool name_fits(const Call& c, py::handle name, Py_ssize_t longest, const char* message) {
    // The limit is inclusive: with `longest` 25, a name of 25 characters passes and one of 26 is
    // refused. A negative length means `len` raised, as it does for a number given as the name,
    // and that error is passed on unchanged.
    Py_ssize_t n = length(name);
    if (n < 0) return false;
    if (n <= longest) return true;
    model_error(c, message);
    return false;
}

// ---------------------------------------------------------------------------
// Construction and the four public views

extern const Fn model_init;
// The class table below refers to these functions before they are defined. A namespace-scope const
// needs `extern` to be declared without an initializer, so a method added to the table needs a
// line here as well as its definition further down.
extern const Fn model_materials;
extern const Fn model_profiles;
extern const Fn model_pile_types;
extern const Fn model_piles;
extern const Fn model_default_materials;
extern const Fn model_cone_resistance_reduction_type;
extern const Fn model_generate_input_file;
extern const Fn model_generate_input;
extern const Fn model_validate;
extern const Fn model_create_material;
extern const Fn model_create_default_materials;
extern const Fn model_create_profile;
extern const Fn model_cpt_from_gef_data;
extern const Fn model_create_pile_type;
extern const Fn model_create_pile;
extern const Fn model_serialize;
extern const Fn model_serialize_materials;
extern const Fn model_serialize_profiles;
extern const Fn model_serialize_pile_types;
extern const Fn model_serialize_piles;

}  // namespace

// With `ABCMeta` and two abstract members, `_default_materials` and `_serialize`, the class cannot
// be instantiated until a subclass overrides both. The members are listed in class-body order, and
// the statement after `_cpt_from_gef_data` depends on it: it replaces the None that the signature
// gives `cpt_rule` with `CPTRule.NEN`, so the method has to be there already.
const ClassDef private_Model{
    .name = "_Model",
    .metaclass = "ABCMeta",
    .members =
        {
            method(model_init),
            method(model_materials, {as_property}),
            method(model_profiles, {as_property}),
            method(model_pile_types, {as_property}),
            method(model_piles, {as_property}),
            method(model_default_materials, {abstract, as_property}),
            method(model_cone_resistance_reduction_type, {as_property}),
            method(model_generate_input_file),
            method(model_generate_input),
            method(model_validate),
            method(model_create_material),
            method(model_create_default_materials),
            method(model_create_profile),
            method(model_cpt_from_gef_data, {as_static}),
            statement([](Scope& s) { set_default(s, model_cpt_from_gef_data, "cpt_rule", s.global("CPTRule").attr("NEN")); }),
            method(model_create_pile_type),
            method(model_create_pile),
            method(model_serialize, {abstract}),
            method(model_serialize_materials),
            method(model_serialize_profiles),
            method(model_serialize_pile_types),
            method(model_serialize_piles),
        },
};

namespace {

// `create_default_materials` is keyword-only, so a caller has to pass it by name; `init_model`
// does so through its own keyword tuple.
constexpr auto model_init_signature = params(arg("self"),
                                             arg("construction_sequence").ann("ConstructionSequence"),
                                             arg("calculation_options").ann("_CalculationOptions"),
                                             arg("excavation_level").ann("float"),
                                             arg("reduction_cone_resistance").ann("float").def(None),
                                             kwonly("create_default_materials").ann("bool").def(true));

// Stores the arguments unchanged and gives each instance its own four empty dicts, which the
// `_create_...` methods fill and the writers read. The numbers are not checked here, so a wrong
// type shows up later, when the value is used.
const Fn model_init{
    .name = "__init__",
    .params = model_init_signature,
    .body = [](Call& c) -> py::object {
        Args<model_init_signature> a(c);
        py::handle self = a.self();
        // The dicts must be in place before the default materials are made, because
        // `_create_default_materials` ends in `_create_material`, which looks up `_materials` on
        // the instance.
        if (!store_all(self, {{"_construction_sequence"_n, a["construction_sequence"]},
                              {"_calculation_options"_n, a["calculation_options"]},
                              {"_excavation_level"_n, a["excavation_level"]},
                              {"_reduction_cone_resistance"_n, a["reduction_cone_resistance"]},
                              {"_materials"_n, py::dict()},
                              {"_profiles"_n, py::dict()},
                              {"_pile_types"_n, py::dict()},
                              {"_piles"_n, py::dict()}}))
            return {};
        // The flag is taken by Python truth, so 0 or None also switches the defaults off, and a
        // truth test that raises ends the construction. The method is looked up on the instance,
        // so a subclass can replace it.
        int defaults = PyObject_IsTrue(a["create_default_materials"].ptr());
        if (defaults < 0) return {};
        if (defaults && !call_method_or_null(self, "_create_default_materials"_n, {})) return {};
        return py::none();
    },
};

/// A public view: the result of the collection writer of the same collection.
template <detail::Text Writer>
py::object view_of(Call& c) {
    // The writer runs again at each read of the property, so the dict or list returned is a new
    // one: adding or removing entries in it does not register or remove a part of the model. The
    // lookup on the instance lets an override of the writer change the view too.
    return call_method_or_null(c.self(), detail::interned<Writer>, {});
}

const Fn model_materials{
    .name = "materials",
    .params = {arg("self")},
    .returns = "Dict[str, Dict[str, Any]]",
    .doc = "Lists all materials currently in de model.",
    .body = view_of<"_serialize_materials">,
};

const Fn model_profiles{
    .name = "profiles",
    .params = {arg("self")},
    .returns = "List[Dict[str, Any]]",
    .doc = "Lists all profiles currently in de model.",
    .body = view_of<"_serialize_profiles">,
};

const Fn model_pile_types{
    .name = "pile_types",
    .params = {arg("self")},
    .returns = "List[Dict[str, Any]]",
    .doc = "Lists all pile types currently in de model.",
    .body = view_of<"_serialize_pile_types">,
};

const Fn model_piles{
    .name = "piles",
    .params = {arg("self")},
    .returns = "List[Dict[str, Any]]",
    .doc = "Lists all piles currently in de model.",
    .body = view_of<"_serialize_piles">,
};

// The body only fills the abstract slot. An override has to return rows of exactly eleven values
// in the order that `_create_default_materials` unpacks, as `default_material_rows` builds them.
const Fn model_default_materials{
    .name = "_default_materials",
    .params = {arg("self")},
    .returns = "List[tuple]",
    .body = returns_none,
};

// Derives the kind of reduction from the type of the stored value, not from its size: None gives
// `SAFE`, a number such as 0.5 or 0 gives `BEGEMANN`, and an object of another type gives
// `MANUAL`. It is worked out at each read, so it follows a later change of
// `_reduction_cone_resistance`.
const Fn model_cone_resistance_reduction_type{
    .name = "_cone_resistance_reduction_type",
    .params = {arg("self")},
    .returns = "_ReductionConeResistance",
    .body = [](Call& c) -> py::object {
        py::object reduction = attr_or_null(c.self(), "_reduction_cone_resistance"_n);
        if (!reduction) return {};
        // `MANUAL` is the starting choice and stays when neither test below matches. The None test
        // comes first so that a missing reduction is not taken for a manual one.
        const Name* member = &"MANUAL"_n;
        if (reduction.is_none())
            member = &"SAFE"_n;
        else if (PyFloat_Check(reduction.ptr()) || PyLong_Check(reduction.ptr()))   // a bool counts as an int
            member = &"BEGEMANN"_n;
        return attr_or_null(c.global("_ReductionConeResistance"_n), *member);
    },
};

// ---------------------------------------------------------------------------
// Input-file generation

constexpr auto generate_input_file_signature =
    params(arg("self"), arg("metadata").ann("Metadata").def(None), kwonly("as_file").ann("bool").def(false));

// A keyword tuple names the last values of a call: with one name and three values, the first two
// are positional and 60 becomes `timeout`. The count and order of the names must therefore follow
// the end of the value list.
const Keywords kw_timeout{"timeout"};

/// `_post_on_addon_endpoint(path, body, timeout=60)`; a failure of the service (`InternalError`) becomes
/// `Exception("Input file could not be generated, please check your model")` raised from it.
bool fill_template(const Call& c, py::handle body) {
    // Returns true once the service has accepted the request. On false an error is set: the
    // general message for an `InternalError`, or the first error itself for anything else, such as
    // a `KeyboardInterrupt`.
    py::object post = c.global("_post_on_addon_endpoint"_n);
    if (call_or_null(post, {py::str("fillpilebasetemplate/v2/jobs/"), body, py::int_(60)}, &kw_timeout)) return true;
    // The error is taken out of the interpreter before anything else runs, since the global lookup
    // and the construction of the new exception should not run with an error pending. From here
    // `error` owns it, and each path below has to hand it on.
    auto error = owned(take_error());
    py::object internal_error = c.global("InternalError"_n);
    // Another kind of failure is put back as it was, with its own type and message, so that only
    // the service's own error is reworded.
    if (!PyErr_GivenExceptionMatches(error.ptr(), internal_error.ptr())) {
        restore_error(error.release().ptr());
        return false;
    }
    Handling handling(error);   // the new exception gets the service's failure as its context
    auto raised = owned(
        PyObject_CallOneArg(PyExc_Exception, py::str("Input file could not be generated, please check your model").ptr()));
    if (!raised) return false;
    // `PyException_SetCause` steals a reference, hence the `release`: the new exception now keeps
    // the service's failure alive. `PyErr_SetObject` takes its own reference, so `raised` can let
    // go of its one at the end of the scope.
    PyException_SetCause(raised.ptr(), error.release().ptr());   // `from error`
    PyErr_SetObject(PyExc_Exception, raised.ptr());
    return false;
}

// Runs in a fixed order: validate, build the document, upload it as JSON, ask for temporary
// locations, have the template filled, then download the result. Each step needs the output of an
// earlier one, and a failure ends the call with its error set and no later step started.
const Fn model_generate_input_file{
    .name = "generate_input_file",
    .params = generate_input_file_signature,
    .returns = "Union[File, BytesIO]",
    .doc = R"doc(Generate a D-Foundations input file.

:param metadata: Metadata to be written into the input file. When no metadata is given, the defaults of
    :class:`Metadata` are used.
:param as_file: Return the input file as :class:`~zelvan.core.File` (True) or as BytesIO (False, default).

:returns: the input file, as BytesIO (default) or as File.

Example::

    model = BearingPilesModel(...)
    ...  # create materials, profiles, pile types and piles
    input_file = model.generate_input_file(Metadata(title_1='Quay wall', current_date=True))
    analysis = PilebaseAnalysis(input_file)
)doc",
    .body = [](Call& c) -> py::object {
        Args<generate_input_file_signature> a(c);
        py::handle self = a.self();
        // Validation comes first so that a model without profiles, pile types or piles is refused
        // before a document is built or a request is sent.
        if (!call_method_or_null(self, "_validate"_n, {})) return {};
        py::object document = call_method_or_null(self, "_generate_input"_n, {a["metadata"]});
        if (!document) return {};

        py::object api = call_or_null(c.global("API"_n), {});
        if (!api) return {};
        // The stream comes back at position 0, ready to be read by the upload, so nothing may read
        // from it in between without rewinding it.
        py::object upload = json_document_stream(c, document);
        document = py::object();   // the text is all that is needed of it now
        if (!upload) return {};
        py::object input_url = call_method_or_null(api, "_upload_temporary_file"_n, {upload});
        if (!input_url) return {};
        // Drops this function's hold on the JSON text before the slow requests that follow; from
        // here on just its URL is needed.
        upload = py::object();

        // The reply has to hold exactly three values, in the order given at `location`; another
        // number makes `unpack` fail. The null test on `urls` stands first, so a failed request is
        // not unpacked.
        py::object urls = call_method_or_null(api, "_generate_temporary_file_urls"_n, {});
        std::array<py::object, 3> location;   // upload URL, upload data, download URL
        if (!urls || !unpack(urls, location.data(), location.size())) return {};
        // The request carries locations and upload data, not the document: the model's text is
        // reached through `input_url`. The third location stays out of the body, since this
        // function uses it itself for the download below.
        py::dict body;
        body["input_url"_n] = input_url;
        body["upload_url"_n] = location[0];
        body["upload_data"_n] = location[1];
        if (!fill_template(c, body)) return {};

        // The download URL is read after `fill_template` has returned true, because the file is
        // not expected there before the request has been handled.
        py::object file = call_method_or_null(c.global("File"_n), "from_url"_n, {location[2]});
        if (!file) return {};
        // Both forms come from the same downloaded file: a true flag returns the File as it is, a
        // false one copies its binary content into a new BytesIO positioned at its start.
        int as_file = PyObject_IsTrue(a["as_file"].ptr());
        if (as_file < 0) return {};
        if (as_file) return file;
        py::object content = call_method_or_null(file, "getvalue_binary"_n, {});
        if (!content) return {};
        return call_or_null(c.global("BytesIO"_n), {content});
    },
};

constexpr auto generate_input_signature = params(arg("self"), arg("metadata").ann("Metadata").def(None));

const Fn model_generate_input{
    .name = "_generate_input",
    .params = generate_input_signature,
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        Args<generate_input_signature> a(c);
        // Held as an owned object because the variable may be replaced by a new `Metadata` below.
        // The test is by truth, so another false value than None also gets the defaults.
        py::object metadata = borrowed(a["metadata"]);
        int given = PyObject_IsTrue(metadata.ptr());
        if (given < 0) return {};
        if (!given) {
            metadata = call_or_null(c.global("Metadata"_n), {});
            if (!metadata) return {};
        }
        py::object body = call_method_or_null(a.self(), "_serialize"_n, {});
        if (!body) return {};
        // The model's own dict is copied into a new one, so adding the metadata does not change
        // what `_serialize` returned. The copy keeps the key order and `metadata` comes last,
        // unless the model's dict already holds that key; the JSON text follows this order.
        py::dict document;
        if (PyDict_Update(document.ptr(), body.ptr()) < 0) return {};
        py::object record = call_method_or_null(metadata, "_serialize"_n, {});
        if (!record || !store_item(document, "metadata"_n, record)) return {};
        return document;
    },
};

const Fn model_validate{
    .name = "_validate",
    .params = {arg("self")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        // The order of the rows decides which message a user sees: a model that lacks all three
        // parts reports the profiles first, and the others on later attempts. A new requirement is
        // one more row, as long as the attribute has a truth value.
        std::pair<const Name*, const char*> required[] = {
            {&"_profiles"_n, "Invalid model: create or import at least 1 profile."},
            {&"_pile_types"_n, "Invalid model: create at least 1 pile type."},
            {&"_piles"_n, "Invalid model: create at least 1 pile."},
        };
        for (auto [name, message] : required) {
            py::object parts = collection(c.self(), *name);
            if (!parts) return {};
            int any = PyObject_IsTrue(parts.ptr());
            if (any < 0) return {};
            // The first empty collection ends the check.
            if (!any) return model_error(c, message);
        }
        return py::none();
    },
};

// ---------------------------------------------------------------------------
// Registration of named parts

constexpr auto create_material_signature =
    params(arg("self"), arg("name").ann("str"), arg("material").ann("_Material"));

// The tests run from left to right and the store comes last, so a refused name leaves `_materials`
// as it was. A name of exactly 25 characters is accepted.
const Fn model_create_material{
    .name = "_create_material",
    .params = create_material_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<create_material_signature> a(c);
        py::handle name = a["name"];
        py::object materials = collection(a.self(), "_materials"_n);
        if (!materials || !name_is_free(c, materials, name, "Material with name '{}' already exists") ||
            !name_fits(c, name, 25, "Name of material can be max. 25 characters long") ||
            !store_item(materials, name, a["material"]))
            return {};
        return py::none();
    },
};

// Names the last seven of the ten values passed to `_Material`; soil type and the two `gam_`
// values before them stay positional. `e0` stands here after `cohesion`, while a row holds it
// after `ca`, so the call has to reorder the values to match.
const Keywords kw_material_values{"phi", "cohesion", "e0", "cu", "cc", "ca", "color"};

// Turns the rows of the subclass's `_default_materials` into materials. The work stops at the
// first row that fails; the materials registered before it stay in the model.
const Fn model_create_default_materials{
    .name = "_create_default_materials",
    .params = {arg("self")},
    .returns = "None",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        py::object rows = attr_or_null(self, "_default_materials"_n);
        if (!rows) return {};
        py::object material_class = c.global("_Material"_n);
        bool created = for_each_item(rows, [&](py::handle row) {
            std::array<py::object, 11> values;
            // A row with more or fewer than eleven values fails here, before a material is made of
            // it. The names bound below are tied to position alone, so a changed row layout must
            // be changed here and in `default_material_rows` together.
            if (!unpack(row, values.data(), values.size())) return false;
            auto& [name, soil_type, gam_dry, gam_wet, phi, cohesion, cu, cc, ca, e0, colour] = values;
            py::object material = call_or_null(
                material_class, {soil_type, gam_dry, gam_wet, phi, cohesion, e0, cu, cc, ca, colour}, &kw_material_values);
            // Registration goes through `_create_material`, so default materials meet the same
            // tests on duplicates and name length as those a user adds, and a later material
            // cannot take the name of a default one.
            return material && call_method_or_null(self, "_create_material"_n, {name, material});
        });
        if (!created) return {};
        return py::none();
    },
};

constexpr auto create_profile_signature = params(arg("self"), arg("name").ann("str"), arg("profile").ann("_Profile"));

// The materials named by the layers must already be registered, so materials come before profiles.
// The profile is stored after all tests have passed, and a refused one leaves the model unchanged.
const Fn model_create_profile{
    .name = "_create_profile",
    .params = create_profile_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<create_profile_signature> a(c);
        py::handle self = a.self(), name = a["name"];
        py::object profiles = collection(self, "_profiles"_n);
        if (!profiles) return {};
        Py_ssize_t count = length(profiles);
        if (count < 0) return {};
        // The count is taken before the new profile is added: with 349 present it becomes number
        // 350, and with 350 present it is refused with "currently: 350".
        if (count >= 350) return model_error(c, "Maximum number of profiles is 350 (currently: {})", {py::int_(count)});
        if (!name_is_free(c, profiles, name, "Profile with name '{}' already exists")) return {};

        py::object materials = collection(self, "_materials"_n);
        // The layers are read only when the materials were found; otherwise `layers` stays null,
        // and the one test below covers both failures.
        py::object layers = materials ? attr_or_null(a["profile"], "layers"_n) : py::object();
        if (!layers) return {};
        // Raised before each layer is tested, so the message counts from 1: an unknown material in
        // the first layer is reported as "(layer 1)".
        Py_ssize_t i = 0;
        bool known_materials = for_each_item(layers, [&](py::handle layer) {
            ++i;
            py::object material = attr_or_null(layer, "_material"_n);
            if (!material) return false;
            // A layer's `_material` is looked up among the keys of `_materials`, so it has to be
            // the registered name, matched by equality; a different spelling or case counts as
            // unknown.
            int known = contains(materials, material);
            if (known < 0) return false;
            if (!known) model_error(c, "Material with name '{}' does not exist (layer {}).", {material, py::int_(i)});
            return known == 1;
        });
        if (!known_materials || !store_item(profiles, name, a["profile"])) return {};
        return py::none();
    },
};

constexpr auto create_pile_type_signature =
    params(arg("self"), arg("name").ann("str"), arg("pile_type").ann("_PileType"));

// A duplicate name is the one thing refused here: unlike materials, profiles and piles, pile types
// have no limit on name length or number in this method.
const Fn model_create_pile_type{
    .name = "_create_pile_type",
    .params = create_pile_type_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<create_pile_type_signature> a(c);
        py::handle name = a["name"];
        py::object pile_types = collection(a.self(), "_pile_types"_n);
        if (!pile_types || !name_is_free(c, pile_types, name, "Pile type with name '{}' already exists") ||
            !store_item(pile_types, name, a["pile_type"]))
            return {};
        return py::none();
    },
};

constexpr auto create_pile_signature = params(arg("self"), arg("name").ann("str"), arg("pile").ann("_Pile"));

// The tests run as duplicate, name length, then count, so a full model still reports a repeated
// name as a duplicate. The pile's reference to a pile type or profile is not looked up here.
const Fn model_create_pile{
    .name = "_create_pile",
    .params = create_pile_signature,
    .returns = "None",
    .body = [](Call& c) -> py::object {
        Args<create_pile_signature> a(c);
        py::handle name = a["name"];
        py::object piles = collection(a.self(), "_piles"_n);
        if (!piles || !name_is_free(c, piles, name, "Pile with name '{}' already exists") ||
            !name_fits(c, name, 10, "Name of pile can be max. 10 characters long"))
            return {};
        Py_ssize_t count = length(piles);
        if (count < 0) return {};
        // With 199 piles present, one more is stored as the 200th; the next one is refused.
        if (count >= 200) return model_error(c, "Maximum number of piles reached (200)");
        if (!store_item(piles, name, a["pile"])) return {};
        return py::none();
    },
};

// ---------------------------------------------------------------------------
// CPT import from GEF data

constexpr auto cpt_from_gef_data_signature = params(arg("gef_data").ann("'GEFData'"),
                                                    arg("manual_ground_level").ann("float").def(None),
                                                    kwonly("cpt_rule").ann("CPTRule").def(None),
                                                    kwonly("min_layer_thickness").ann("float").def(0.1));

/// The value that the GEF data write where a row has no sleeve friction but a friction ratio, and that a
/// CPT without coordinates holds.
constexpr double no_value = 987000000.0;

/// `getattr(gef_data, name, default)`: only an AttributeError falls back on the default.
py::object optional_attr(py::handle gef_data, const Name& name, py::handle fallback) {
    // The result has three forms: the attribute, the fallback after a cleared AttributeError, or
    // null with another error still pending, as when a property of the GEF data raises ValueError.
    // The fallback is returned with a reference of its own.
    py::object value = attr_or_null(gef_data, name);
    if (value || !PyErr_ExceptionMatches(PyExc_AttributeError)) return value;
    PyErr_Clear();
    return borrowed(fallback);
}

/// The measurement rows of the GEF data: level / 1000, qc, then fs and (987000000.0, Rf * 100) where those
/// columns hold data; a row holding None is dropped, its index still counted.
py::object gef_rows(py::handle gef_data) {
    // A missing column falls back on an empty list, which is false in the tests per row, so it
    // adds no values and is not indexed.
    py::object fs = optional_attr(gef_data, "fs"_n, py::list());
    if (!fs) return {};
    py::object rf = optional_attr(gef_data, "Rf"_n, py::list());
    if (!rf) return {};
    py::object elevation = attr_or_null(gef_data, "elevation"_n);
    if (!elevation) return {};
    py::object qc = attr_or_null(gef_data, "qc"_n);
    if (!qc) return {};

    // Measurement rows are made by the thousand: new lists of numbers, which form no cycle, while a
    // collection every few hundred of them would walk every row made before, again and again. The rows
    // themselves are left out of later collections too (a model holds millions of them).
    CollectorPaused paused;
    auto levels = owned(PyObject_GetIter(elevation.ptr()));
    if (!levels) return {};
    auto resistances = owned(PyObject_GetIter(qc.ptr()));
    if (!resistances) return {};
    py::list rows;
    py::object thousand = py::int_(1000), hundred = py::int_(100), marker = py::float_(no_value);
    // The index counts every row read, kept or not, so that `fs` and `Rf` stay in step with the
    // levels. With qc 5.0, None, 6.0 and fs 0.1, 0.2, 0.3, the second row is dropped and the third
    // still gets 0.3.
    for (Py_ssize_t i = 0;; ++i) {
        // zip(elevation, qc): stops at the end of the shorter, reading elevation first
        auto level = owned(PyIter_Next(levels.ptr()));
        if (!level) break;
        auto resistance = owned(PyIter_Next(resistances.ptr()));
        if (!resistance) break;

        // True division gives a float for whole numbers too: a level of 1500 becomes 1.5. The
        // ground level in `_cpt_from_gef_data` is divided in the same way, so both stay on one
        // scale.
        auto depth = owned(PyNumber_TrueDivide(level.ptr(), thousand.ptr()));
        if (!depth) return {};
        py::list row;
        row.append(depth);
        row.append(resistance);
        bool complete = !depth.is_none() && !resistance.is_none();
        // fs and Rf are tested for data at every row, as they stand then.
        int has_fs = PyObject_IsTrue(fs.ptr());
        if (has_fs < 0) return {};
        if (has_fs) {
            // The column is read by index, so one that is shorter than the zipped rows makes the
            // lookup fail and ends the import with that error; it is not filled up with None.
            py::object friction = item_or_null(fs, py::int_(i));
            if (!friction) return {};
            complete = complete && !friction.is_none();
            row.append(friction);
        }
        int has_rf = PyObject_IsTrue(rf.ptr());
        if (has_rf < 0) return {};
        // A level of 1500, qc 8.0, fs 0.05 and Rf 0.02 give the row [1.5, 8.0, 0.05, 987000000.0,
        // 2.0]. Without an fs column the row is [1.5, 8.0, 987000000.0, 2.0], so the place of the
        // ratio depends on which columns hold data.
        if (has_rf) {
            py::object ratio = item_or_null(rf, py::int_(i));
            if (!ratio) return {};
            row.append(marker);
            // None is caught before the multiplication, which would raise a TypeError and end the
            // import; this way the row is merely dropped.
            if (ratio.is_none()) {
                complete = false;
                row.append(ratio);
            } else {
                auto percent = owned(PyNumber_Multiply(ratio.ptr(), hundred.ptr()));
                if (!percent) return {};
                complete = complete && !percent.is_none();
                row.append(percent);
            }
        }
        if (complete) {
            // Called once the row has its final content and before it joins `rows`, so that the
            // number of rows the collector tracks does not grow with the length of the CPT.
            leave_number_rows_uncollected(row);
            rows.append(row);
        }
    }
    // `PyIter_Next` returns null both at the end and on an error, and the loop breaks on either.
    // This test tells them apart, so an iterator that raises halfway does not pass for a shorter
    // CPT.
    if (PyErr_Occurred()) return {};
    leave_number_rows_uncollected(rows);
    return rows;
}

/// The CPT header keywords of the GEF data, each only when its value is true, in `_CPT`'s order.
bool gef_header(const Call& c, py::handle gef_data, py::dict& header) {
    py::handle none = Py_None;
    // Returns false just for a failure: a false value is skipped and counts as success, so its
    // keyword is left out of the call to `_CPT`.
    auto add_if_true = [&](const Name& key, py::handle value) -> bool {
        int truth = PyObject_IsTrue(value.ptr());
        if (truth < 0) return false;
        return !truth || store_item(header, key, value);
    };
    // Each pair holds the attribute read and the keyword written; `client` is the one here whose
    // name changes, to `client_name`. The dict keeps this order.
    for (auto [attribute, key] : {std::pair{&"project_name"_n, &"project_name"_n},
                                  std::pair{&"project_id"_n, &"project_id"_n}, std::pair{&"client"_n, &"client_name"_n}}) {
        py::object value = optional_attr(gef_data, *attribute, none);
        if (!value || !add_if_true(*key, value)) return false;
    }

    py::object coordinates = optional_attr(gef_data, "x_y_coordinates"_n, none);
    if (!coordinates) return false;
    int located = PyObject_IsTrue(coordinates.ptr());
    if (located < 0) return false;
    // The truth test is on the pair as a whole, and x and y are stored without one, so a
    // coordinate of 0.0 is kept. A pair that holds fewer than two values fails at the lookup.
    if (located) {
        py::object x = item_or_null(coordinates, py::int_(0));
        if (!x || !store_item(header, "x"_n, x)) return false;
        py::object y = item_or_null(coordinates, py::int_(1));
        if (!y || !store_item(header, "y"_n, y)) return false;
    }

    // The same truth test applies to numbers: an `excavation_depth` of 0 is left out, as if the
    // GEF data held none.
    for (auto [attribute, key] : {std::pair{&"excavation_depth"_n, &"excavation_depth"_n},
                                  std::pair{&"gef_version_number"_n, &"gef_version"_n}}) {
        py::object value = optional_attr(gef_data, *attribute, none);
        if (!value || !add_if_true(*key, value)) return false;
    }

    py::object file_date = optional_attr(gef_data, "gef_file_date"_n, none);
    if (!file_date) return false;
    int dated = PyObject_IsTrue(file_date.ptr());
    if (dated < 0) return false;
    if (dated) {
        // "2021-03-05" becomes a datetime at midnight, while "05-03-2021" raises ValueError and
        // leaves `file_date` out. A value that is not a string raises TypeError, which does end
        // the import.
        py::object date = call_method_or_null(c.global("datetime"_n), "strptime"_n, {file_date, py::str("%Y-%m-%d")});
        if (date) return store_item(header, "file_date"_n, date);
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) return false;
        PyErr_Clear();   // a date in another form is left out
    }
    return true;
}

// Builds the `_CPT` from the converted rows and returns it with the name from the GEF data,
// without registering anything. Being static it uses no model state; `cpt_from_gef` takes the pair
// apart for its caller.
const Fn model_cpt_from_gef_data{
    .name = "_cpt_from_gef_data",
    .params = cpt_from_gef_data_signature,
    .returns = "Tuple[str, _CPT]",
    .body = [](Call& c) -> py::object {
        Args<cpt_from_gef_data_signature> a(c);
        py::handle gef_data = a["gef_data"], manual = a["manual_ground_level"];
        py::object rows = gef_rows(gef_data);
        if (!rows) return {};

        // A manual ground level of 0 is a level like any other: only None leaves the level to the GEF data.
        py::object ground_level = borrowed(manual);
        // With a manual level the GEF data's own level is not read at all, so a file whose level
        // is missing or unreadable can still be imported. The manual value is used as given,
        // without the division by 1000.
        if (manual.is_none()) {
            py::object level = attr_or_null(gef_data, "ground_level_wrt_reference"_n);
            if (!level) return {};
            // A GEF level of -1250 becomes -1.25. None or text is turned into a ModelError that
            // tells the user what to supply instead; a missing attribute keeps its AttributeError.
            if (!PyFloat_Check(level.ptr()) && !PyLong_Check(level.ptr()))
                return model_error(c, "Could not read ground level from cpt. Please provide a manual ground level.");
            ground_level = steal(PyNumber_TrueDivide(level.ptr(), py::int_(1000).ptr()));
        }

        py::dict keywords;
        // Marks the CPT as coming from GEF data; `cpt_from_measurements` passes false for the same
        // keyword.
        keywords["imported"_n] = py::handle(Py_True);
        if (!gef_header(c, gef_data, keywords)) return {};
        py::object name = attr_or_null(gef_data, "name"_n);
        if (!name) return {};

        // Rows, ground level, rule and thickness go by position and the header by keyword, so the
        // order of these four must follow the constructor of `_CPT`. The keys that `gef_header`
        // writes must be parameter names there.
        py::tuple args = py::make_tuple(rows, ground_level, a["cpt_rule"], a["min_layer_thickness"]);
        auto cpt = owned(
            PyObject_Call(c.global("_CPT"_n).ptr(), args.ptr(), keywords.ptr()));
        if (!cpt) return {};
        return py::make_tuple(name, cpt);
    },
};

// ---------------------------------------------------------------------------
// The model document

const Fn model_serialize{
    .name = "_serialize",
    .params = {arg("self")},
    .returns = "Dict[str, Any]",
    .body = [](Call& c) -> py::object {
        // Abstract but with a working body: `model_document` calls it through `super` and puts the
        // model type in front. Keys are written in the order of these statements, and the JSON
        // text keeps that order.
        py::handle self = c.self();
        py::dict document;

        py::object sequence = attr_or_null(self, "_construction_sequence"_n);
        if (!sequence || !zk::put(document, "construction_sequence"_n, member_value_or_null(sequence))) return {};
        py::object options = attr_or_null(self, "_calculation_options"_n);
        if (!options || !zk::put(document, "calculation_options"_n, call_method_or_null(options, "_serialize"_n, {}))) return {};
        if (!zk::put(document, "excavation_level"_n, attr_or_null(self, "_excavation_level"_n))) return {};
        py::object reduction_type = attr_or_null(self, "_cone_resistance_reduction_type"_n);
        if (!reduction_type || !zk::put(document, "cone_resistance_reduction_type"_n, member_value_or_null(reduction_type)))
            return {};
        py::object reduction = attr_or_null(self, "_reduction_cone_resistance"_n);
        if (!reduction) return {};
        // None is written as the number 0. The reduction type written just before keeps the cases
        // apart: no reduction gives `SAFE` with 0, while a given reduction of 0 gives `BEGEMANN`
        // with 0.
        if (reduction.is_none()) reduction = py::int_(0);
        if (!zk::put(document, "reduction_cone_resistance"_n, reduction)) return {};

        py::object materials = collection(self, "_materials"_n);
        if (!materials) return {};
        // A list made from a dict holds its keys. The copy is sorted, so the dict keeps its
        // registration order: registering "Sand" and then "Clay" gives `soil_names` as ["Clay",
        // "Sand"], while `soils` still starts with "Sand".
        auto names = owned(PySequence_List(materials.ptr()));
        if (!names || PyList_Sort(names.ptr()) < 0 || !zk::put(document, "soil_names"_n, names)) return {};

        if (!zk::put(document, "soils"_n, call_method_or_null(self, "_serialize_materials"_n, {})) ||
            !zk::put(document, "profiles"_n, call_method_or_null(self, "_serialize_profiles"_n, {})) ||
            !zk::put(document, "pile_types"_n, call_method_or_null(self, "_serialize_pile_types"_n, {})) ||
            !zk::put(document, "piles"_n, call_method_or_null(self, "_serialize_piles"_n, {})))
            return {};
        return document;
    },
};

// Unlike the other three writers it returns a dict keyed by name, and `serialize` is called
// without the name, so the key is what ties a record to its material.
const Fn model_serialize_materials{
    .name = "_serialize_materials",
    .params = {arg("self")},
    .body = [](Call& c) -> py::object {
        py::object materials = collection(c.self(), "_materials"_n);
        if (!materials) return {};
        py::dict records;
        // The items are a new list, so the loop is not disturbed if a `serialize` call changes the
        // dict meanwhile.
        auto items = owned(PyMapping_Items(materials.ptr()));
        if (!items) return {};
        for (py::handle item : items) {
            py::object name, material;
            if (!unpack_pair(item, name, material)) return {};
            py::object record = call_method_or_null(material, "serialize"_n, {});
            if (!record || !store_item(records, name, record)) return {};
        }
        return records;
    },
};

/// A collection writer of the named parts that write themselves with `serialize(name)`.
template <detail::Text Collection>
py::object named_records(Call& c) {
    // The records follow the order in which the parts were registered, since a dict keeps
    // insertion order. The name is passed in because it lives in the key; an empty collection
    // gives an empty list, and one failing part drops the whole result.
    py::object parts = collection(c.self(), detail::interned<Collection>);
    if (!parts) return {};
    auto items = owned(PyMapping_Items(parts.ptr()));
    if (!items) return {};
    py::list records;
    for (py::handle item : items) {
        py::object name, part;
        if (!unpack_pair(item, name, part)) return {};
        py::object record = call_method_or_null(part, "serialize"_n, {name});
        if (!record) return {};
        records.append(record);
    }
    return records;
}

const Fn model_serialize_profiles{
    .name = "_serialize_profiles",
    .params = {arg("self")},
    .body = named_records<"_profiles">,
};

const Fn model_serialize_pile_types{
    .name = "_serialize_pile_types",
    .params = {arg("self")},
    .body = named_records<"_pile_types">,
};

const Fn model_serialize_piles{
    .name = "_serialize_piles",
    .params = {arg("self")},
    .body = named_records<"_piles">,
};

}  // namespace

}  // namespace zpb::classes

// ---------------------------------------------------------------------------
// What the two models share

namespace zpb::models {

using namespace zk;

const Keywords kw_create_default_materials{"create_default_materials"};

// Runs the base constructor on behalf of a model class. It has to come before parts are added, as
// it creates the collections, and it can already register default materials through the subclass's
// `_default_materials`.
py::object init_model(Call& c, py::handle construction_sequence, py::handle calculation_options,
                      py::handle excavation_level, py::handle reduction_cone_resistance,
                      py::handle create_default_materials) {
    py::object base_init = attr_or_null(c.super(), "__init__"_n);
    if (!base_init || !call_or_null(base_init,
                                    {construction_sequence, calculation_options, excavation_level,
                                     reduction_cone_resistance, create_default_materials},
                                    &kw_create_default_materials))
        return {};
    return py::none();
}

// Makes new rows at each call from the table for the kind: `Kind::bearing` picks the first table
// and any other kind the second. Names of soil types become enum members and colour numbers become
// `Color` objects, the forms `_Material` is given.
py::object default_material_rows(const Call& c, Kind kind) {
    const auto& table = kind == Kind::bearing ? bearing_default_materials : tension_default_materials;
    py::object soil_type = c.global("SoilType"_n);
    py::object color = c.global("Color"_n);
    py::list rows;
    for (const DefaultMaterial& m : table) {
        py::object colour = call_method_or_null(color, "from_deltares"_n, {py::int_(m.colour)});
        if (!colour) return {};
        py::object member = soil_type.attr(m.soil_type);
        // The order is the contract with `_create_default_materials`: `cu`, `cc` and `ca` come
        // before `e0`, and the colour is last, eleven values in all.
        rows.append(py::make_tuple(py::str(m.name), member, m.gam_dry, m.gam_wet, m.phi, m.cohesion, m.cu, m.cc, m.ca,
                                   m.e0, colour));
    }
    return rows;
}

const Keywords kw_imported{"imported"};

// Takes the ground level from the first value of the first row: rows starting with [1.2, 5.0] give
// 1.2, with no change of scale. Empty measurements fail at that first lookup, before a CPT is
// made.
py::object cpt_from_measurements(const Call& c, py::handle measurements, py::handle cpt_rule,
                                 py::handle min_layer_thickness) {
    py::object first = item_or_null(measurements, py::int_(0));
    py::object ground_level = first ? item_or_null(first, py::int_(0)) : py::object();
    if (!ground_level) return {};
    py::list rows;
    CollectorPaused paused;
    bool copied = for_each_item(measurements, [&](py::handle row) {
        // Each row is copied into a new list, so tuples are accepted too, and a later change to
        // the caller's rows does not reach the CPT. The values themselves are neither checked nor
        // converted here.
        auto copy = owned(PySequence_List(row.ptr()));
        if (!copy || PyList_Append(rows.ptr(), copy.ptr()) < 0) return false;
        leave_number_rows_uncollected(copy);
        return true;
    });
    if (!copied) return {};
    leave_number_rows_uncollected(rows);
    return call_or_null(c.global("_CPT"_n), {rows, ground_level, cpt_rule, min_layer_thickness, py::handle(Py_False)},
                        &kw_imported);
}

// Names the last two of the four values below; both are keyword-only in the signature of
// `_cpt_from_gef_data`, so they cannot be passed by position.
const Keywords kw_gef_import{"cpt_rule", "min_layer_thickness"};

py::object cpt_from_gef(const Call& c, py::handle gef_data, py::handle manual_ground_level, py::handle cpt_rule,
                        py::handle min_layer_thickness, py::object& name) {
    // The static method is reached through the instance, so a subclass can override it. An
    // override has to return a pair too: its first value goes out through `name`, which a caller
    // may use only when the returned CPT is not null.
    py::object result = call_method_or_null(c.self(), "_cpt_from_gef_data"_n,
                                            {gef_data, manual_ground_level, cpt_rule, min_layer_thickness},
                                            &kw_gef_import);
    py::object cpt;
    if (!result || !unpack_pair(result, name, cpt)) return {};
    return cpt;
}

py::object make_profile(const Call& c, py::handle cpt, py::handle layers, py::handle x, py::handle y,
                        py::handle phreatic_level, const Keywords& keyword_names,
                        std::initializer_list<py::handle> keyword_values) {
    // The vector holds borrowed pointers, so the caller must keep every argument alive until the
    // call is over. Keyword values have to come after all positional ones.
    std::vector<PyObject*> args{cpt.ptr(), layers.ptr(), x.ptr(), y.ptr(), phreatic_level.ptr()};
    for (py::handle value : keyword_values) args.push_back(value.ptr());
    // Vectorcall counts positional arguments alone: with two keyword values the vector holds seven
    // pointers and 7 - 2 gives the five fixed ones. `keyword_names` must hold as many names as
    // there are values, in the same order, or the call would read past the vector or mix values
    // up.
    return owned(PyObject_Vectorcall(
        c.global("_Profile"_n).ptr(), args.data(), args.size() - keyword_values.size(), keyword_names.tuple()));
}

// Goes through the model's own method, so the limit of 350, the duplicate test and the material
// check all apply. The result is None on success and null with the error set otherwise.
py::object register_profile(const Call& c, py::handle name, py::handle profile) {
    return call_method_or_null(c.self(), "_create_profile"_n, {name, profile});
}

// A name given by the user wins; None or an empty one falls back on the name of the CPT. The
// choice is not tested for duplicates here, as that happens at registration.
py::object profile_name(py::handle name, py::handle cpt_name) {
    int given = PyObject_IsTrue(name.ptr());
    if (given < 0) return {};
    return borrowed(given ? name : cpt_name);
}

py::object model_document(Call& c, int model_type) {
    py::object base = call_method_or_null(c.super(), "_serialize"_n, {});
    if (!base) return {};
    py::dict document;
    // Set before the update so that `model_type` is the first key of the document; the base's keys
    // follow, and `_generate_input` adds the metadata at the end. The update would overwrite this
    // value if the base ever wrote a key of the same name.
    document["model_type"_n] = py::int_(model_type);
    if (PyDict_Update(document.ptr(), base.ptr()) < 0) return {};
    return document;
}

}  // namespace zpb::models
