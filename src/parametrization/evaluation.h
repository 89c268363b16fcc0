// evaluation.h: what the element families share when they evaluate constraints and callbacks.
//
// These helpers know this module's names, classes and record shapes, so they
// live here and not in the kit. Evaluation runs for every element at every
// editor request: a helper that can fail on an expected path returns a null
// object, false or -1 with the Python error set, and throws only where its
// comment says so.
#pragma once

#include "kit.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

namespace zk {
class RunReader;
}

namespace zp {

namespace py = pybind11;

/// The keyword names ("entity_id", "entity_name", "workspace_id") with which
/// evaluators and handlers pass the entity on, as the last three arguments.
extern const zk::Keywords entity_keywords;

/// The parameters of an element's `_generate`: (self, name: str, params: Munch, *, entity_id: int,
/// entity_name: str, workspace_id: int, dynamic_array_name: str = None). Constant-initialised, so the tables of
/// other files may use it while they are built, whatever the order of static initialisation.
inline constexpr auto generate_signature = zk::params(
    zk::arg("self"),
    zk::arg("name").ann("str"),
    zk::arg("params").ann("Munch"),
    zk::kwonly("entity_id").ann("int"),
    zk::kwonly("entity_name").ann("str"),
    zk::kwonly("workspace_id").ann("int"),
    zk::kwonly("dynamic_array_name").ann("str").def(zk::None));

/// The parameters of the `_generate` of an element that never stands in a dynamic array (a button, a dynamic
/// array, a group): those of `generate_signature` without `dynamic_array_name`, the last of them.
inline constexpr auto generate_signature_without_array = [] {
    zk::Params<generate_signature.list.size() - 1> without{};
    for (std::size_t i = 0; i < without.list.size(); ++i) without.list[i] = generate_signature.list[i];
    return without;
}();

/// The parameters of an element's `_generate_entity_type` in its usual form: (self, name: str, **__: Any).
inline constexpr auto entity_type_signature =
    zk::params(zk::arg("self"), zk::arg("name").ann("str"), zk::starstar("__").ann("Any").never_read());

/// The parameters of an element's constraint handlers (`_handle_value`, `_handle_options_constraint`, ...):
/// (self, params: Munch, dynamic_array_name: str = None, *, entity_id: int, entity_name: str, workspace_id: int).
inline constexpr auto handler_signature = zk::params(
    zk::arg("self"),
    zk::arg("params").ann("Munch"),
    zk::arg("dynamic_array_name").ann("str").def(zk::None),
    zk::kwonly("entity_id").ann("int"),
    zk::kwonly("entity_name").ann("str"),
    zk::kwonly("workspace_id").ann("int"));

/// `isinstance(obj, <class_name>)`, the class looked up now as a module-level
/// name of the call's function, so that a patched module attribute counts.
/// 1, 0, or -1 with the error set; throws NameError when the name is missing.
int is_instance(const zk::Call& c, py::handle obj, const zk::Name& class_name);

/// `isinstance(obj, (A, B, ...))` over module-level class names, each looked up
/// only when its turn comes: the first result that is not 0 (1, or -1 with the
/// error set), else 0. Names after a match are not looked up; throws NameError
/// when a name that is looked up is missing.
int is_instance(const zk::Call& c, py::handle obj,
                std::initializer_list<std::reference_wrapper<const zk::Name>> class_names);

using zk::unpack_pair;

/// The entity an evaluation is made for, which handlers and callbacks get as the keywords of `entity_keywords`.
struct Entity {
    py::handle id, name, workspace;
};

/// What an evaluation handler (`_handle_visible_constraint`, `_handle_min_max_constraint`, ...) gives: the
/// value, and the record of a failure (None when the evaluation succeeded).
struct Outcome {
    py::object value, record;
};

/// `handler(declaration, params, dynamic_array_name, entity_id=..., entity_name=..., workspace_id=...)` for a
/// `_handle_visible_constraint` looked up as `handler`, its pair unpacked into `out`; the module's own body runs
/// in place of the call. False with the error set when the call or the unpacking fails.
bool visibility_outcome(const zk::Call& c, const zk::Method& handler, py::handle declaration, py::handle params,
                        py::handle array_name, const Entity& e, Outcome& out);

/// `receiver._get_min_max(constraint, params, dynamic_array_name, entity_id=..., ...)`, the module's own body
/// run in place of the call. The bound, or null with the error set.
py::object min_max_value(const zk::Call& c, py::handle receiver, py::handle constraint, py::handle params,
                         py::handle array_name, const Entity& e);

/// `if record: records.append(record)` for the record of an outcome. False with the error set when the truth
/// test or the append fails.
bool keep_record(const Outcome& out, py::handle records);

/// `value, record = outcome; if record: records.append(record)`, for the pair
/// an evaluation handler (`_handle_visible_constraint`, say) returns: `records`
/// is the element's own list of evaluator records (a list). False with the
/// error set when unpacking, the truth test or the append fails.
bool take_outcome(py::handle outcome, py::object& value, py::handle records);

/// The evaluator record of a caught failure: {"origin": origin, "message":
/// str(exc) when exc is an instance of the module's `UserError`, else None},
/// after `logger.exception("", exc_info=exc)` on the module's `logger`. While
/// it runs, `exc` is the exception being handled, as in an `except` block.
/// A new dict, or null with the error set; a failing log call throws.
py::object evaluator_record(const zk::Call& c, py::handle origin, py::handle exc);

/// The callback-exception records an element reports to the level above: for
/// each evaluator record of `records`, in order, a new dict
/// {"label": element._ui_name, "parametrization_path": name, "message":
/// record["message"]}. A new list, or null with the error set.
py::object callback_exception_records(py::handle element, py::handle name, const py::list& records);

/// {"parametrization": entity, "callback_exceptions": reported}: the evaluated
/// element that `_generate` returns. A new dict; throws only when out of memory.
py::object evaluated_element(py::handle entity, py::handle reported);

/// The visibility step of `_generate` (its arguments `a`): `visible, record =
/// handler(self._visible, params, dynamic_array_name, entity_id=..., entity_name=..., workspace_id=...)`, the
/// record appended to `records` (a list) when there is one. `handler` is the `_handle_visible_constraint` the
/// element uses (its own, or the module's `Field`'s), as the caller looked it up: empty, with the error set,
/// when that failed. The visibility, or null with the error set.
py::object evaluate_visibility(const zk::Args<generate_signature>& a, const zk::Method& handler, py::handle records);

/// The entity of a call whose parameters name it (`entity_id`, `entity_name`, `workspace_id`).
template <class A>
Entity entity_of(const A& a) {
    return {a["entity_id"], a["entity_name"], a["workspace_id"]};
}

/// The last step of `_generate`: `element["callback_exceptions"] = records`, then the evaluated element, which
/// reports the records one level up when `report` is true (an element inside a dynamic array leaves that to
/// the array). A new dict, or null with the error set.
py::object evaluated_with_records(py::handle self, py::handle name, py::handle element, const py::list& records,
                                  bool report);

/// Truth value of `obj`, as `if obj:` tests it: 1, 0, or -1 with the error set.
int truthy(py::handle obj);

/// A new list holding `item` `count` times; null with the error set.
py::object repeated(py::handle item, Py_ssize_t count);

/// A new text `prefix + format(value, "") + suffix`, what an f-string gives; null with the error set.
py::object quoting(const char* prefix, py::handle value, const char* suffix);

/// `warnings.warn(prefix + format(value, "") + suffix)` through the calling function's module.
/// False with the error set when formatting fails or the warning raises.
bool warn_quoting(const zk::Call& c, const char* prefix, py::handle value, const char* suffix);

/// A new empty list; null with the error set.
py::object new_list();

/// `raise type(message) from None` while handling the error that is set: the message is made with the error
/// taken out of the way. Returns a null object.
py::object fail_from_none_text(PyObject* type, const char* message);

/// `self._name or name`: the field's own storage name when it has one, else its path. Null with the error set.
py::object storage_name(py::handle self, py::handle path);

/// The first five keys that a field dict opens with: "name" (`storage_name`), "description",
/// "parametrization_path", "type" and "ui_name", read from the field in that order. False with the error set.
bool put_head(py::handle d, py::handle self, py::handle path);
/// The same, read through `self`, a reader of the field's attributes whose run holds "_name", "_description" and
/// "_ui_name".
bool put_head(py::handle d, zk::RunReader& self, py::handle path);

/// One entry of a field dict that `field_dict` makes: its key, and where its value comes from.
struct FieldEntry {
    enum class From : std::uint8_t { attribute, path, none, empty_list };
    FieldEntry(const zk::Name& key, const zk::Name& attribute) : key(key), attribute(&attribute) {}
    FieldEntry(const zk::Name& key, From from) : key(key), from(from) {}
    const zk::Name& key;
    const zk::Name* attribute = nullptr;   // From::attribute: the field's attribute read for it
    From from = From::attribute;
};

/// The field dict of an element's `_generate_entity_type`: "name" (`storage_name`, read first), then `entries`
/// in order, each read or made when its turn comes. A new dict, or null with the error set.
py::object field_dict(py::handle self, py::handle path, std::initializer_list<FieldEntry> entries);
/// The field dict of a picker (of entities, files, Autodesk files): "name", "description",
/// "parametrization_path", "ui_name", "flex" and "type", then `own`, then "visible" (None) and
/// "callback_exceptions" (an empty list), as `field_dict` makes them.
py::object picker_dict(py::handle self, py::handle path, std::initializer_list<FieldEntry> own);

/// A child's callback records reported one level up, under the parent's label and path: for each record of
/// `child["callback_exceptions"]` (none when the child has no such key), {"label": parent["ui_name"],
/// "parametrization_path": path, "message": record["message"]} appended to `records` (a list). False with the
/// error set.
bool relabel_child_records(py::handle child, py::handle parent, py::handle path, py::handle records);

/// `name.startswith("_")`: 1, 0, or -1 with the error set.
int is_private_name(py::handle name);

/// The iterator over `container._attrs.items()` (the entries of an `_AttrGroup`); null with the error set.
py::object children_iterator(py::handle container);
/// The next entry of such an iterator whose key does not begin with "_" (the children, not the container's own
/// settings): false when the entries are exhausted or on failure (the error then set).
bool next_child(py::handle it, py::object& key, py::object& child);

/// `[converter._serialize_param(item) for item in values]`: the wire form of a list value, item by item through
/// the single-value converter of `converter`. Null with the error set.
py::object serialize_each(py::handle values, py::handle converter);

/// `super().__init__(<keywords>)` of the calling method (its Fn says `.uses_super = true`): the given
/// arguments go to the parent's `__init__` as keywords, in the order of `keywords`. None, or null with the
/// error set.
py::object init_field(zk::Call& c, std::initializer_list<py::handle> args, const zk::Keywords& keywords);

/// How a value is shown in a message: `str(value)`, or `format(value, "")` as an f-string shows it. The two
/// differ only for a class with its own `__format__`; each message keeps the one it has always used.
enum class Shown : std::uint8_t { str, format };

/// The text of `value` as `how` says; null with the error set.
py::object shown_text(py::handle value, Shown how);

/// A callback gets its arguments as keywords, so the text of its signature (the module's `signature`, looked
/// up now) must contain "**kwargs". True for anything that is not callable and for a callback that passes;
/// else false with the error set: TypeError "Signature of callback function '<callback.__name__>' in field
/// '<ui_name>' should be of format func(..., **kwargs)", name and label shown as `name_shown` and
/// `label_shown` say, or the failure of a step (no `__name__`, a failing signature).
bool check_callback_signature(const zk::Call& c, py::handle callback, py::handle ui_name, Shown name_shown,
                              Shown label_shown);

/// A description is a tooltip of at most 200 characters. True when `description` is None or short enough;
/// else false with the error set: ValueError "The 'description' in <kind> '<ui_name>' exceeds the maximum
/// number of characters (<length> / 200)", the label shown as `label_shown` says, or the failure of len().
bool check_description(py::handle description, const char* kind, py::handle ui_name, Shown label_shown);

/// The `_generate` body of an element that evaluates as its base does: `self._default_generate(name, params,
/// entity_id=..., entity_name=..., workspace_id=..., dynamic_array_name=...)`, for the parameters of
/// `generate_signature`. The evaluated element, or null with the error set.
py::object default_generate(zk::Call& c);

/// `@_removed_argument_deprecation("always_available", argument_index=<argument_index>, upgrade_id=88)`, the
/// factory looked up in the module namespace when the class is built: `always_available` is still accepted,
/// and reported as deprecated by the wrapper. Use as `decorator(deprecate_always_available<5>)`.
py::object deprecate_argument_always_available(zk::Scope& scope, py::object init, int argument_index);
template <int argument_index>
py::object deprecate_always_available(zk::Scope& scope, py::object init) {
    return deprecate_argument_always_available(scope, std::move(init), argument_index);
}

}  // namespace zp
