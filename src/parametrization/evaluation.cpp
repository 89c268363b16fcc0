// evaluation.cpp: the shared steps of element evaluation (records, unpacking, module class tests),
// and the constructor checks that the element families share.
#include "evaluation.h"
#include "fast_internals.h"

namespace zp {

using namespace zk;

// Carries out the shared steps of evaluating an element, builds the dicts that describe elements,
// and checks callbacks and descriptions. A handler's outcome is a value plus a failure record;
// take_outcome and evaluate_visibility pass the value on and append a truthy record to the
// element's list. evaluated_with_records then stores that list on the element and can report
// relabelled entries beside it, while relabel_child_records does the like for a child's list. The
// field dict builders are a separate path that starts from the storage name. Failures travel as
// null, false or -1 with the Python error set, except where a name lookup or a pybind11 call
// throws.
const Keywords entity_keywords{"entity_id", "entity_name", "workspace_id"};

int is_instance(const Call& c, py::handle obj, const Name& class_name) {
    return instance_of(obj, c.global(class_name));
}

int is_instance(const Call& c, py::handle obj, std::initializer_list<std::reference_wrapper<const Name>> class_names) {
    for (const Name& class_name : class_names) {
        int found = is_instance(c, obj, class_name);
        // Stops on -1 as well as on 1, so no further class is looked up while an error is set.
        if (found != 0) return found;
    }
    return 0;
}

bool take_outcome(py::handle outcome, py::object& value, py::handle records) {
    Outcome out;
    if (!unpack_pair(outcome, out.value, out.record)) return false;
    // The value is handed over before the record is kept: when keep_record fails, the caller's
    // value has already been replaced, whereas a failed unpacking leaves it alone.
    value = out.value;
    return keep_record(out, records);
}

bool keep_record(const Outcome& out, py::handle records) {
    // Three-way result: 0 means there is no record and counts as success, 1 means the append
    // decides, and -1 skips the append and returns false with the truth test's error still set.
    int failed = PyObject_IsTrue(out.record.ptr());
    return failed == 0 || (failed > 0 && PyList_Append(records.ptr(), out.record.ptr()) == 0);
}

py::object evaluator_record(const Call& c, py::handle origin, py::handle exc) {
    // Must be constructed before the steps below and live to the end of the function, so that the
    // class test, str(exc) and the log call all run with exc as the handled exception.
    Handling handling(exc);
    py::object message = py::none();
    int is_user_error = is_instance(c, exc, "UserError"_n);
    if (is_user_error < 0) return {};
    if (is_user_error) message = py::reinterpret_steal<py::object>(PyObject_Str(exc.ptr()));
    if (!message) return {};
    py::dict record;
    record["origin"_n.handle()] = origin;
    record["message"_n.handle()] = message;
    // Logging comes last, so a failing class test or str(exc) returns null without anything having
    // been logged.
    log_exception(c.global("logger"_n), ""_n.handle(), exc);
    return record;
}

py::object callback_exception_records(py::handle element, py::handle name, const py::list& records) {
    py::list reported;
    // The records are the evaluation's own list: walked by index, as its iterator would, without making one.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.ptr()); ++i) {
        // Takes a reference of its own, because the attribute read below can run Python code that
        // drops the record from the list. The loop condition rereads the size for the same reason.
        py::object record = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(records.ptr(), i));
        // Read anew for each record, so an empty list never touches _ui_name and cannot fail on
        // it.
        py::object label = attr_or_null(element, "_ui_name"_n);
        if (!label) return {};
        py::object message = item_or_null(record, "message"_n);
        if (!message) return {};
        py::dict entry;
        entry["label"_n.handle()] = label;
        entry["parametrization_path"_n.handle()] = name;
        entry["message"_n.handle()] = message;
        reported.append(entry);
    }
    return reported;
}

py::object evaluated_element(py::handle entity, py::handle reported) {
    py::dict evaluated;
    evaluated["parametrization"_n.handle()] = entity;
    evaluated["callback_exceptions"_n.handle()] = reported;
    return evaluated;
}

py::object evaluate_visibility(const Args<generate_signature>& a, const Method& handler, py::handle records) {
    // An empty handler means the caller's lookup failed; returning before any other Python call
    // keeps that error intact.
    if (!handler) return {};
    py::object declaration = attr_or_null(a.self(), "_visible"_n);
    if (!declaration) return {};
    Outcome out;
    if (!visibility_outcome(a.call(), handler, declaration, a["params"], a["dynamic_array_name"], entity_of(a), out) ||
        !keep_record(out, records))
        return {};
    return out.value;
}

py::object evaluated_with_records(py::handle self, py::handle name, py::handle element, const py::list& records,
                                  bool report) {
    // The element gets the raw evaluator records (origin, message), while the outer dict gets the
    // relabelled ones. With two records and report true both lists have two entries; with report
    // false the outer list is empty.
    if (!store_item(element, "callback_exceptions"_n, records)) return {};
    py::object reported = report ? callback_exception_records(self, name, records) : py::list();
    if (!reported) return {};
    return evaluated_element(element, reported);
}

int truthy(py::handle obj) { return PyObject_IsTrue(obj.ptr()); }

py::object repeated(py::handle item, Py_ssize_t count) {
    PyObject* list = PyList_New(count);
    if (list == nullptr) return {};
    // PyList_SET_ITEM steals a reference, hence one new reference per slot. All slots hold the
    // same object, so a change to a mutable item shows in each of them. Nothing in the loop can
    // run Python code, so the half-filled list is never seen.
    for (Py_ssize_t i = 0; i < count; ++i) PyList_SET_ITEM(list, i, Py_NewRef(item.ptr()));
    return py::reinterpret_steal<py::object>(list);
}

py::object quoting(const char* prefix, py::handle value, const char* suffix) {
    py::object text = format_or_null(value);
    if (!text) return {};
    return py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%s%U%s", prefix, text.ptr(), suffix));
}

bool warn_quoting(const Call& c, const char* prefix, py::handle value, const char* suffix) {
    py::object message = quoting(prefix, value, suffix);
    // When formatting fails the warning is not attempted, and the formatting error is the one that
    // remains set.
    return message && warn_or_fail(c, message);
}

// Reports a failed allocation as null, where a default-constructed py::list would throw.
py::object new_list() { return py::reinterpret_steal<py::object>(PyList_New(0)); }

py::object fail_from_none_text(PyObject* type, const char* message) {
    // From here on this function owns the pending error: it must either release it, as the failure
    // branch does, or put it back.
    PyObject* handled = take_error();
    auto text = py::reinterpret_steal<py::object>(PyUnicode_FromString(message));
    if (!text) {
        Py_XDECREF(handled);   // the failure to make the text is the one raised
        return {};
    }
    // The original error has to be set again before fail_from_none, which raises the new exception
    // in its context.
    restore_error(handled);
    return fail_from_none(type, text);
}

py::object storage_name(py::handle self, py::handle path) {
    py::object own = attr_or_null(self, "_name"_n);
    if (!own) return {};
    int truthy = PyObject_IsTrue(own.ptr());
    if (truthy < 0) return {};
    // Returns the name itself, not its truth. With path "size.w", a _name of "width" gives
    // "width", while None or an empty string gives "size.w".
    return truthy ? own : py::reinterpret_borrow<py::object>(path);
}

bool put_head(py::handle d, py::handle self, py::handle path) {
    // Built on the first call and reused by later ones. The overload below also asks the reader
    // for _type, which is not part of this run.
    static const AttrRun head{&"_name"_n, &"_description"_n, &"_ui_name"_n};
    RunReader reader(self, head);
    return put_head(d, reader, path);
}

bool put_head(py::handle d, RunReader& self, py::handle path) {
    py::object own = self("_name"_n);
    if (!own) return false;
    // The truth of a str or None runs no code; of anything else it may.
    if (!own.is_none() && !PyUnicode_CheckExact(own.ptr())) self.forget();
    int truthy = PyObject_IsTrue(own.ptr());
    if (truthy < 0) return false;
    // The chain stores one key at a time and stops at the first failure, leaving d partly filled.
    // An attribute that could not be read arrives as null, and put is relied on to return false
    // for it.
    return put(d, "name"_n, truthy ? own : py::reinterpret_borrow<py::object>(path)) &&
           put(d, "description"_n, self("_description"_n)) &&
           put(d, "parametrization_path"_n, py::reinterpret_borrow<py::object>(path)) &&
           put(d, "type"_n, self("_type"_n)) && put(d, "ui_name"_n, self("_ui_name"_n));
}

namespace {

/// Stores each of `entries` into `d`, read from `self` or made as its entry says. False with the error set.
bool put_entries(py::handle d, py::handle self, py::handle path, std::initializer_list<FieldEntry> entries) {
    for (const FieldEntry& entry : entries) {
        py::object value;
        switch (entry.from) {
            // The pointer is set only by the FieldEntry constructor that takes two names. An entry
            // made with an explicit From::attribute would have none, so that form must not be
            // used.
            case FieldEntry::From::attribute: value = attr_or_null(self, *entry.attribute); break;
            case FieldEntry::From::path: value = py::reinterpret_borrow<py::object>(path); break;
            case FieldEntry::From::none: value = py::none(); break;
            // A new list for each entry, so that no two field dicts share one.
            case FieldEntry::From::empty_list: value = py::list(); break;
        }
        if (!put(d, entry.key, value)) return false;
    }
    return true;
}

/// "name" (`storage_name`, read first), then the entries of each of `parts` in turn, into a new dict; null with
/// the error set.
py::object field_dict_of(py::handle self, py::handle path,
                         std::initializer_list<std::initializer_list<FieldEntry>> parts) {
    py::object stored_as = storage_name(self, path);
    if (!stored_as) return {};
    py::dict d;
    if (!put(d, "name"_n, stored_as)) return {};
    // The order of the parts, and of the entries within them, is the order in which attributes are
    // read and keys are added.
    for (const auto& entries : parts)
        if (!put_entries(d, self, path, entries)) return {};
    return d;
}

}  // namespace

py::object field_dict(py::handle self, py::handle path, std::initializer_list<FieldEntry> entries) {
    return field_dict_of(self, path, {entries});
}

py::object picker_dict(py::handle self, py::handle path, std::initializer_list<FieldEntry> own) {
    using From = FieldEntry::From;
    // Here ui_name and flex come before type, whereas put_head puts type before ui_name. The
    // braced entries are temporaries that live until this statement ends, which is enough because
    // the dict is complete by then.
    return field_dict_of(self, path,
                         {{{"description"_n, "_description"_n},
                           {"parametrization_path"_n, From::path},
                           {"ui_name"_n, "_ui_name"_n},
                           {"flex"_n, "_flex"_n},
                           {"type"_n, "_type"_n}},
                          own,
                          {{"visible"_n, From::none}, {"callback_exceptions"_n, From::empty_list}}});
}

bool relabel_child_records(py::handle child, py::handle parent, py::handle path, py::handle records) {
    py::object child_records = item_or_null(child, "callback_exceptions"_n);
    if (!child_records) {
        // Only a missing key means that there is nothing to report; any other error is left set
        // and passed on.
        if (!error_matches(PyExc_KeyError)) return false;
        PyErr_Clear();
        return true;
    }
    return for_each_item(child_records, [&](py::handle record) {
        py::dict relabelled;
        // The parent's ui_name is looked up per record, so a parent without one fails only when
        // the child has records. Records appended before a failure stay: if the third of three has
        // no message, two have been added.
        return put(relabelled, "label"_n, item_or_null(parent, "ui_name"_n)) &&
               put(relabelled, "parametrization_path"_n, borrowed(path)) &&
               put(relabelled, "message"_n, item_or_null(record, "message"_n)) &&
               PyList_Append(records.ptr(), relabelled.ptr()) == 0;
    });
}

int is_private_name(py::handle name) {
    // Strings, subclasses included, are tested directly without calling startswith. "_attrs" gives
    // 1 and "width" gives 0; the length test makes an empty name give 0 and keeps index 0 in
    // range.
    if (PyUnicode_Check(name.ptr()))
        return PyUnicode_GET_LENGTH(name.ptr()) > 0 && PyUnicode_READ_CHAR(name.ptr(), 0) == '_';
    py::object starts = call_method_or_null(name, "startswith"_n, {"_"_n.handle()});
    return starts ? PyObject_IsTrue(starts.ptr()) : -1;
}

py::object children_iterator(py::handle container) {
    py::object attrs = attr_or_null(container, "_attrs"_n);
    if (!attrs) return {};
    py::object items = call_method_or_null(attrs, "items"_n, {});
    if (!items) return {};
    return py::reinterpret_steal<py::object>(PyObject_GetIter(items.ptr()));
}

bool next_child(py::handle it, py::object& key, py::object& child) {
    // PyIter_Next returns null both at the end and on failure, so after false the caller must
    // check whether an error is set.
    while (PyObject* entry = PyIter_Next(it.ptr())) {
        py::object pair = py::reinterpret_steal<py::object>(entry);
        if (!unpack_pair(pair, key, child)) return false;
        int hidden = is_private_name(key);
        if (hidden < 0) return false;
        // Skipped entries have already been written to key and child. With the keys "_a", "x",
        // "_b", the first call returns "x"; the second returns false and leaves "_b" in key.
        if (!hidden) return true;
    }
    return false;
}

py::object serialize_each(py::handle values, py::handle converter) {
    py::list wire;
    if (!for_each_item(values, [&](py::handle item) {
            // The method is looked up again for each item, and the first failing item ends the
            // walk and discards the list built so far.
            py::object one = call_method_or_null(converter, "_serialize_param"_n, {item});
            return one && PyList_Append(wire.ptr(), one.ptr()) == 0;
        }))
        return {};
    return wire;
}

py::object init_field(Call& c, std::initializer_list<py::handle> args, const Keywords& keywords) {
    py::object init = attr_or_null(c.super(), "__init__"_n);
    // Arguments and keywords are matched by position, so both must have the same length and order.
    // The result of the parent's __init__ is dropped.
    if (!init || !call_or_null(init, args, &keywords)) return {};
    return py::none();
}

py::object shown_text(py::handle value, Shown how) {
    if (how == Shown::format) return format_or_null(value);
    return py::reinterpret_steal<py::object>(PyObject_Str(value.ptr()));
}

bool check_callback_signature(const Call& c, py::handle callback, py::handle ui_name, Shown name_shown,
                              Shown label_shown) {
    if (!PyCallable_Check(callback.ptr())) return true;
    py::object signature = call_or_null(c.global("signature"_n), {callback});
    if (!signature) return false;
    py::object text = py::reinterpret_steal<py::object>(PyObject_Str(signature.ptr()));
    if (!text) return false;
    int found = PyUnicode_Contains(text.ptr(), "**kwargs"_n.ptr());
    // Covers both 1, which passes, and -1, which returns false with the error set. The test is on
    // text: "(params, **kwargs)" passes, while "(params, **options)" goes on to the TypeError.
    if (found != 0) return found > 0;
    // Needed only for the message. A callable without __name__, such as a functools.partial
    // object, therefore ends in an AttributeError instead of the TypeError.
    py::object callback_name = attr_or_null(callback, "__name__"_n);
    if (!callback_name) return false;
    py::object name_text = shown_text(callback_name, name_shown);
    if (!name_text) return false;
    py::object label = shown_text(ui_name, label_shown);
    if (!label) return false;
    PyErr_Format(PyExc_TypeError,
                 "Signature of callback function '%U' in field '%U' should be of format func(..., **kwargs)",
                 name_text.ptr(), label.ptr());
    return false;
}

bool check_description(py::handle description, const char* kind, py::handle ui_name, Shown label_shown) {
    if (description.is_none()) return true;
    Py_ssize_t length = PyObject_Size(description.ptr());
    if (length < 0) return false;
    // The limit is inclusive: 200 characters pass, and 201 fail with "(201 / 200)" in the message.
    // The label is made only in the failing case.
    if (length <= 200) return true;
    py::object label = shown_text(ui_name, label_shown);
    if (!label) return false;
    PyErr_Format(PyExc_ValueError,
                 "The 'description' in %s '%U' exceeds the maximum number of characters (%zd / 200)", kind,
                 label.ptr(), length);
    return false;
}

py::object deprecate_argument_always_available(Scope& scope, py::object init, int argument_index) {
    py::object factory = scope.global("_removed_argument_deprecation");
    // Two calls in turn: the factory makes the decorator, which is then applied to init. Errors
    // here are thrown as C++ exceptions by pybind11, not returned as null.
    py::object decorator = factory(py::str("always_available"), py::arg("argument_index") = argument_index,
                                   py::arg("upgrade_id") = 88);
    return decorator(std::move(init));
}

}  // namespace zp
