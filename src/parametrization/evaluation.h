// evaluation.h: what the element families share when they evaluate constraints and callbacks.
//
// These helpers know this module's names, classes and record shapes, so they
// live here and not in the kit. Evaluation runs for every element at every
// editor request: a helper that can fail on an expected path returns a null
// object, false or -1 with the Python error set, and throws only where its
// comment says so.
#pragma once

#include "kit.h"

#include <functional>
#include <initializer_list>

namespace zp {

namespace py = pybind11;

/// The keyword names ("entity_id", "entity_name", "workspace_id") with which
/// evaluators and handlers pass the entity on, as the last three arguments.
extern const zk::Keywords entity_keywords;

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

/// `first, second = pair`: true with both set (new references). False with the
/// interpreter's own error set ("cannot unpack non-iterable ... object", "not
/// enough values to unpack ...", "too many values to unpack ...") or the
/// iteration's error; `first` and `second` are left as they were then.
bool unpack_pair(py::handle pair, py::object& first, py::object& second);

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
/// each evaluator record of `records` (any iterable), in order, a new dict
/// {"label": element._ui_name, "parametrization_path": name, "message":
/// record["message"]}. A new list, or null with the error set.
py::object callback_exception_records(py::handle element, py::handle name, py::handle records);

/// {"parametrization": entity, "callback_exceptions": reported}: the evaluated
/// element that `_generate` returns. A new dict; throws only when out of memory.
py::object evaluated_element(py::handle entity, py::handle reported);

}  // namespace zp
