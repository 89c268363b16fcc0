// enum_keys.cpp: see enum_keys.h.
//
// A dict looked up with an enumeration member hashes it through Enum.__hash__, a Python frame that returns
// `hash(self._name_)`, then compares it with the keys of that hash. While the member's class reaches that very
// function (its code unchanged, `hash` the builtin), has no `_name_` of its own and compares by identity, and the
// member holds the same str as its name, the hash is the one the dict was asked with before; while the dict is
// also unchanged, the probe meets the same keys, and when none of them compares with code of its own the answer
// is the one given before.
#include "enum_keys.h"

#include "internal.h"

namespace zk {

namespace {

/// What enum.py made of `Enum.__hash__`, taken on first use.
struct EnumHash {
    bool tried = false;
    PyObject* function = nullptr;   // Enum.__hash__ (held)
    PyObject* code = nullptr;       // its code (held)
    PyObject* builtins = nullptr;   // the builtins dict its `hash` is looked up in (held)
    PyObject* hash = nullptr;       // the builtin `hash` (held)
    hashfunc slot = nullptr;        // Enum's tp_hash, the slot that runs __hash__
    // The stamps of its globals and builtins when `hash` was last seen to be the builtin (0: not seen).
    std::uint64_t globals_stamp = 0, builtins_stamp = 0;
};
EnumHash enum_hash;

void learn_enum_hash() {
    EnumHash& e = enum_hash;
    e.tried = true;
    PyObject* error = take_error();   // none expected; kept out of the way regardless
    PyObject* base = nullptr;
    PyObject* function = enum_base_attr("__hash__"_n, &base);
    if (enum_function(function, {"hash", "_name_"})) {
        PyObject* builtins = reinterpret_cast<PyFunctionObject*>(function)->func_builtins;
        PyObject* hash = builtins != nullptr && PyDict_CheckExact(builtins) ? dict_item(builtins, "hash"_n.ptr()) : nullptr;
        if (hash != nullptr && PyCFunction_Check(hash)) {
            e.function = Py_NewRef(function);
            e.code = Py_NewRef(PyFunction_GetCode(function));
            e.builtins = Py_NewRef(builtins);
            e.hash = Py_NewRef(hash);
            e.slot = reinterpret_cast<PyTypeObject*>(base)->tp_hash;
        }
        Py_XDECREF(hash);
    }
    Py_XDECREF(base);
    PyErr_Clear();
    restore_error(error);
}

/// True while Enum.__hash__ runs its own code and its `hash` is the builtin (its module defines none).
bool hash_unchanged() {
    EnumHash& e = enum_hash;
    if (PyFunction_GetCode(e.function) != e.code) return false;
    PyObject* globals = PyFunction_GetGlobals(e.function);
    if (!PyDict_CheckExact(globals) || !watch(globals) || !watch(e.builtins)) return false;
    if (e.globals_stamp != 0 && e.globals_stamp == stamp_of(globals) && e.builtins_stamp == stamp_of(e.builtins))
        return true;
    e.globals_stamp = 0;
    const std::uint64_t globals_stamp = stamp_of(globals), builtins_stamp = stamp_of(e.builtins);
    PyObject* own = nullptr;
    PyObject* hash = nullptr;
    // Read without comparing any key by code of its own (a key in the way: not known).
    bool ok = str_keyed_item(globals, "hash"_n.ptr(), &own) == 0 &&
              str_keyed_item(e.builtins, "hash"_n.ptr(), &hash) == 1 && hash == e.hash;
    Py_XDECREF(own);
    Py_XDECREF(hash);
    if (!ok || stamp_of(globals) != globals_stamp || stamp_of(e.builtins) != builtins_stamp) return false;
    e.globals_stamp = globals_stamp;
    e.builtins_stamp = builtins_stamp;
    return true;
}

/// Per class version tag: the class hashes by Enum.__hash__, compares by identity, reads attributes generically
/// and has no `_name_` of its own.
unsigned int hashed_tags[64];

bool hashed_by_name(PyTypeObject* type) {
    if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_hash != enum_hash.slot ||
        type->tp_richcompare != PyBaseObject_Type.tp_richcompare)
        return false;
    unsigned int tag = current_tag(type);
    unsigned int& known = hashed_tags[tag % 64];
    if (tag != 0 && known == tag) return true;
    unsigned int found = 0, again = 0;
    if (lookup_on_type(type, "__hash__"_n.ptr(), found) != enum_hash.function || found == 0) return false;
    if (lookup_on_type(type, "_name_"_n.ptr(), again) != nullptr || again != found) return false;
    if (current_tag(type) != found) return false;
    known = found;
    return true;
}

/// The name the member holds (a new reference) when hashing it is `hash` of that exact str, with nothing else
/// run; null (no error set) otherwise.
PyObject* hashed_name(PyObject* member) {
    if (!enum_hash.tried) learn_enum_hash();
    if (enum_hash.function == nullptr || !hashed_by_name(Py_TYPE(member)) || !hash_unchanged()) return nullptr;
    PyObject** dict = _PyObject_GetDictPtr(member);
    if (dict == nullptr) {
        PyErr_Clear();   // a dict that could not be made: the normal path meets the same failure
        return nullptr;
    }
    PyObject* name = nullptr;
    if (*dict == nullptr || str_keyed_item(*dict, "_name_"_n.ptr(), &name) != 1) return nullptr;
    if (!PyUnicode_CheckExact(name)) {
        Py_DECREF(name);
        return nullptr;
    }
    return name;
}

/// True when looking `member` up in `table` compares it with no key by code of its own: every key is the member,
/// None, or of a class that compares as object, int, float or str do (the member's class compares as object does).
bool compared_without_code(PyObject* table, PyObject* member) {
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(table, &position, &key, &value)) {
        richcmpfunc compare = Py_TYPE(key)->tp_richcompare;
        if (key == member || key == Py_None || compare == PyBaseObject_Type.tp_richcompare ||
            compare == PyLong_Type.tp_richcompare || compare == PyFloat_Type.tp_richcompare ||
            compare == PyUnicode_Type.tp_richcompare)
            continue;
        return false;
    }
    return true;
}

/// One answer: `table[member]` was `value`, borrowed (the table holds it while its stamp holds).
struct Answer {
    PyObject* object = nullptr;   // the table
    const void* key = nullptr;    // the member
    int in_use = 0;
    std::uint64_t stamp = 0;
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;
    PyObject* name = nullptr;     // held
    PyObject* value = nullptr;
};
ObjectMemo<Answer, 256, 2> answers;

}  // namespace

bool hashes_by_name(py::handle member) noexcept {
    if (!fast_paths_on()) return false;
    PyObject* name = hashed_name(member.ptr());
    Py_XDECREF(name);   // an exact str: no code runs
    return name != nullptr;
}

py::object member_item_or_null(py::handle table, py::handle member) {
    PyObject *t = table.ptr(), *m = member.ptr();
    if (!fast_paths_on() || !PyDict_CheckExact(t) || !watch(t)) return item_or_null(table, member);
    auto name = py::reinterpret_steal<py::object>(hashed_name(m));
    if (!name) return item_or_null(table, member);
    PyTypeObject* type = Py_TYPE(m);
    if (Answer* a = answers.find(t, m)) {
        if (a->stamp == stamp_of(t) && a->type == type && a->tag == current_tag(type) && a->name == name.ptr()) {
            ++fast_path_counts.member_items;
            return py::reinterpret_borrow<py::object>(a->value);
        }
    }
    const std::uint64_t stamp = stamp_of(t);
    const unsigned int tag = current_tag(type);
    bool keep = tag != 0 && compared_without_code(t, m);
    py::object found = item_or_null(table, member);
    // A table that no one else holds (made for this lookup) is never asked again: nothing to keep.
    if (!found || !keep || Py_REFCNT(t) <= 1) return found;
    // Kept only when what it rests on is as it was before the lookup, which ran Enum.__hash__.
    auto again = py::reinterpret_steal<py::object>(hashed_name(m));
    if (stamp_of(t) != stamp || Py_TYPE(m) != type || current_tag(type) != tag || again.ptr() != name.ptr())
        return found;
    Answer* a = answers.find(t, m);
    if (a == nullptr) a = answers.place(t, m);
    if (a == nullptr) return found;
    PyObject* old = a->name;
    a->object = nullptr;   // filled whole before it can match
    a->stamp = stamp;
    a->type = type;
    a->tag = tag;
    a->name = name.release().ptr();
    a->value = found.ptr();
    a->key = m;
    a->object = t;
    Py_XDECREF(old);   // an exact str: no code runs
    return found;
}

}  // namespace zk
