// helpers.cpp: enumeration bodies and compiled output patterns (see helpers.h).
#include "helpers.h"
#include "fast_paths.h"

#include "properties.h"
#include "records.h"
#include "stores.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace zpb {

using namespace zk;

// Gives class bodies their enumeration members and patterns, and gives model parts their checks,
// errors and records. For records, `RecordKeys` fixes the key order and tells each `Copy` where
// its keys begin, `make` hands out a dict, and `write_all` reads the attributes into a `Copied`
// and moves them into that dict, in one step if possible and otherwise key by key. Python failures
// in attribute reads and comparisons come back as null, false or -1 with the error set, while
// misuse by the calling code throws `std::logic_error`.
void fill_enum_body(Scope& scope, const char* qualname, const EnumMember* members, std::size_t count,
                    bool pair_values) {
    const char* dot = std::strrchr(qualname, '.');
    if (dot != nullptr) scope.set_local("__qualname__", py::str(qualname));
    py::dict annotations;
    scope.set_local("__annotations__", annotations);
    py::object annotation = steal(PyUnicode_FromFormat("'%s'", qualname));
    for (std::size_t i = 0; i < count; ++i) {
        const EnumMember& m = members[i];
        py::object value = py::int_(m.number);
        if (pair_values) value = py::make_tuple(value, py::str(m.text));
        // The value is stored before its annotation, the order in which Python runs `NAME: T =
        // value`.
        scope.set_local(m.name, value);
        annotations[m.name] = annotation;
    }
}

py::object compile_pattern(Scope& scope, const char* text, const char* flag) {
    py::object re = scope.global("re");
    if (flag == nullptr) return re.attr("compile")(py::str(text));
    return re.attr("compile")(py::str(text), re.attr(flag));
}

// Cuts the message at each "{}" and joins the pieces: "{} > {}" with 3 and 2 becomes "", "3", " >
// ", "2", "". Only the message is searched, so braces inside a shown value stay as they are.
// Surplus values are ignored.
py::object model_error(const Call& c, const char* message, std::initializer_list<py::handle> values) {
    py::list pieces;
    const py::handle* value = values.begin();
    std::string_view rest(message);
    for (std::size_t at = rest.find("{}"); at != std::string_view::npos; at = rest.find("{}")) {
        pieces.append(py::str(rest.data(), at));
        if (value == values.end()) throw std::logic_error("model_error: fewer values than places");
        py::object shown = format_or_null(*value++);
        if (!shown) return {};
        pieces.append(shown);
        rest.remove_prefix(at + 2);
    }
    pieces.append(py::str(rest.data(), rest.size()));
    py::object text = steal(PyUnicode_Join(py::str("").ptr(), pieces.ptr()));
    return fail_with(c.global("ModelError"_n).ptr(), text);
}

// `PyObject_RichCompareBool` would treat an object as equal to itself without comparing, so a NaN
// would equal itself; here it does not. The result's own truth test can fail too, which also gives
// -1.
int test(py::handle a, py::handle b, int op) {
    PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (result == nullptr) return -1;
    int truth = PyObject_IsTrue(result);
    Py_DECREF(result);
    return truth;
}

int within(py::handle value, long low, long high) {
    int above = test(py::int_(low), value, Py_LE);
    // Both 0 and -1 end the test here, so a value below `low` is never compared with `high`.
    if (above <= 0) return above;
    return test(value, py::int_(high), Py_LE);
}

py::object stored(py::handle self, const Name& name) {
    if (PyObject* value = read_instance_attr(self, name)) return py::reinterpret_steal<py::object>(value);
    // The generic lookup reads an instance's values where they are; the kit's shortcut would make a dict of them.
    // What is not among them is usually a property computing it.
    if (holds_values_in_place(self)) return property_or_null(self, name);
    return attr_or_null(self, name);
}

bool store_all(py::handle self, std::initializer_list<Named> values) {
    constexpr std::size_t kMost = 32;
    // The arrays are on the stack with room for 32; a longer list goes straight to the loop. If
    // the bulk store declines, the loop stores every value from the first.
    if (values.size() <= kMost) {
        const Name* names[kMost];
        const PyObject* given[kMost];
        std::size_t i = 0;
        for (const Named& v : values) {
            names[i] = &v.name;
            given[i++] = v.value.ptr();
        }
        if (store_new_instance_attrs(self, names, given, i)) return true;
    }
    for (const Named& v : values)
        if (!store_instance_attr(self, v.name, v.value)) return false;
    return true;
}

bool write_all(py::handle record, py::handle self, std::initializer_list<Written> keys) {
    for (const Written& k : keys) {
        py::object value = stored(self, k.attr);
        if (!value) return false;
        put(record, k.key, value);
    }
    return true;
}

namespace {

// Keeps pointers to the names, so the names must outlive the `Copy` built from them.
std::vector<const Name*> attributes_of(std::initializer_list<Written> keys) {
    std::vector<const Name*> attrs;
    for (const Written& k : keys) attrs.push_back(&k.attr);
    return attrs;
}

}  // namespace

Copy::Copy(std::initializer_list<Written> keys) : keys_(keys), run_(attributes_of(keys)) {
    // This limit is what keeps the fixed arrays in `Copied` and `write_all` from overflowing.
    if (keys.size() > kMostCopied) throw std::logic_error("Copy: too many keys");
}

bool Copied::read(py::handle self, const Copy& keys) {
    if (read_instance_attrs(self, keys.run(), values_) || read_run(self, keys.run(), values_)) {
        count_ = keys.size();
        return true;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        PyObject* value = PyObject_GetAttr(self.ptr(), keys[i].attr.ptr());
        if (value == nullptr) return false;
        // Counting each value as it arrives keeps the destructor right: if the third read fails,
        // `count_` is 2 and just those two are released. It also means `read` needs a fresh
        // `Copied`.
        values_[count_++] = value;
    }
    return true;
}

PyObject* const* Copy::key_objects() const {
    if (key_objects_.empty())
        for (const Written& k : keys_) key_objects_.push_back(k.key.ptr());
    return key_objects_.data();
}

bool Copied::give_to(py::handle record, const Copy& keys) {
    if (keys.at() == Copy::npos || count_ != keys.size() ||
        !take_record_entries(record, keys.at(), keys.key_objects(), values_, count_))
        return false;
    // The record now owns the references, so the count drops to zero to stop the destructor from
    // releasing them again.
    count_ = 0;
    return true;
}

bool write_all(py::handle record, py::handle self, const Copy& keys) {
    Copied values;
    if (!values.read(self, keys)) return false;
    if (values.give_to(record, keys)) return true;
    const Name* names[kMostCopied];
    PyObject* given[kMostCopied];
    for (std::size_t i = 0; i < keys.size(); ++i) {
        names[i] = &keys[i].key;
        given[i] = values[i].ptr();
    }
    // The loop resumes where the bulk fill stopped: a return of 3 for five keys leaves indexes 3
    // and 4 to `put`.
    for (std::size_t i = fill_record_entries(record, names, given, keys.size()); i < keys.size(); ++i)
        put(record, keys[i].key, values[i]);
    return true;
}

py::dict new_record(std::size_t keys) {
    PyObject* record = _PyDict_NewPresized(static_cast<Py_ssize_t>(keys));
    if (record == nullptr) throw_current();
    return py::reinterpret_steal<py::dict>(record);
}

RecordKeys::RecordKeys(std::initializer_list<Part> parts) {
    for (const Part& part : parts) {
        if (part.key != nullptr) names_.push_back(part.key);
        if (part.copy != nullptr) {
            // With one single key before a `Copy` of three, its position is 1 and the next key
            // lands at 4. A `Copy` holds one position, set by the last `RecordKeys` that lists it.
            part.copy->at_ = names_.size();
            for (std::size_t i = 0; i < part.copy->size(); ++i) names_.push_back(&(*part.copy)[i].key);
        }
    }
}

py::dict RecordKeys::make() const {
    if (!fast_paths_on()) return new_record(names_.size());
    if (model_ == nullptr) {
        py::dict model = new_record(names_.size());
        // The None values reserve each key's place in writing order.
        for (const Name* name : names_) put(model, *name, py::none());
        model_ = model.release().ptr();
    }
    // A copy of a dict that has never lost a key copies its table whole.
    return py::reinterpret_steal<py::dict>(steal(PyDict_Copy(model_)).release());
}

void put(py::handle record, const Name& key, py::handle value) {
    if (fill_record_entry(record, key, value)) return;
    if (PyDict_SetItem(record.ptr(), key.ptr(), value.ptr()) < 0) throw_current();
}

void set_default(Scope& scope, const Fn& fn, const char* param, py::handle value) {
    py::object function = scope.local(fn.name);
    if (PyObject_TypeCheck(function.ptr(), &PyStaticMethod_Type)) function = function.attr("__func__");
    // Counts the defaults before `param`, because `__defaults__` has entries only for parameters
    // that have one: in `f(a, b=1, c=None)`, `c` is at index 1. So `param` must itself be declared
    // with a default.
    std::size_t defaulted = 0;
    for (const Param& p : fn.params) {
        bool named = std::string_view(p.name) == param;
        if (p.kind == Kind::keyword_only && named) {
            function.attr("__kwdefaults__")[param] = value;
            return;
        }
        if (p.kind != Kind::positional_only && p.kind != Kind::positional_or_keyword) continue;
        if (named) {
            py::list defaults(function.attr("__defaults__"));
            defaults[defaulted] = value;
            function.attr("__defaults__") = py::tuple(defaults);
            return;
        }
        if (p.has_default) ++defaulted;
    }
    throw std::logic_error("set_default: no such parameter");
}

}  // namespace zpb
