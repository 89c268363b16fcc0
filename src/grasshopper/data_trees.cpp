// data_trees.cpp: Grasshopper data trees (_DataTree), the path of a branch written as text (_index_of_branch) and
// the conversion of input parameters into data trees (_convert_dict_to_gh_trees).
#include "classes.h"

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace zgh::classes {

using namespace zk;

namespace {

/// Whether str() of `value` runs nothing of the caller's: an exact str, int or
/// float, a bool or None.
bool shown_by_builtin_str(PyObject* value) {
    return PyUnicode_CheckExact(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
           PyBool_Check(value) || value == Py_None;
}

/// The decimal digits of an exact int that fits in 64 bits, as int's own str
/// gives them, written to `digits`: their count, or 0 for any other item.
std::size_t int_digits(PyObject* item, char (&digits)[24]) {
    if (!PyLong_CheckExact(item)) return 0;
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (overflow != 0) return 0;
    return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
}

/// str(item). The text of an exact int that fits in 64 bits is written here
/// rather than through the interpreter's conversion of ints of any size. A new
/// reference, or null.
PyObject* text_of(PyObject* item) {
    char digits[24];
    if (const std::size_t length = int_digits(item, digits)) {
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
        if (text != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(text), digits, length);
        return text;
    }
    return PyObject_Str(item);
}

/// The characters of a text being put together: one byte each while every
/// character so far is below 256, four from the first one that is not.
class TextBuffer {
public:
    void add(const char* latin1, std::size_t length) {
        if (wide_.empty()) {
            narrow_.append(latin1, length);
        } else {
            for (std::size_t i = 0; i < length; ++i) wide_.push_back(static_cast<unsigned char>(latin1[i]));
        }
    }

    /// The characters of `text`, a str; nothing that runs code is called.
    void add(PyObject* text) {
        const int kind = PyUnicode_KIND(text);
        const void* data = PyUnicode_DATA(text);
        const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
        if (kind == PyUnicode_1BYTE_KIND) return add(static_cast<const char*>(data), static_cast<std::size_t>(length));
        if (wide_.empty()) {
            wide_.reserve(narrow_.size() + static_cast<std::size_t>(length));
            for (unsigned char c : narrow_) wide_.push_back(c);
            narrow_.clear();
            narrow_.shrink_to_fit();
        }
        for (Py_ssize_t i = 0; i < length; ++i) wide_.push_back(PyUnicode_READ(kind, data, i));
    }

    /// The text as a str: a new reference, or null with the error set.
    PyObject* make() const {
        if (!wide_.empty()) return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, wide_.data(),
                                                             static_cast<Py_ssize_t>(wide_.size()));
        return PyUnicode_FromKindAndData(PyUnicode_1BYTE_KIND, narrow_.data(), static_cast<Py_ssize_t>(narrow_.size()));
    }

private:
    std::string narrow_;
    std::vector<Py_UCS4> wide_;   // in use once not empty
};

/// The path key: the text form of each element of `path`, joined by ";";
/// elements whose text comes while the key is still empty only start it, so
/// [0, 1, 1] gives "0;1;1", [{0}] gives "{0}" and [] the empty key. A new
/// reference, or null with the error set.
///
/// While the key is empty it is the last text taken (that object itself, as a
/// plain assignment would keep it); once it is not, every later text is
/// written after it into one buffer, so a long path costs its length and not
/// its length squared, and an int's digits go there without a str of their
/// own. str() is called on each element as the walk reaches it, as a `for`
/// over the path does.
PyObject* path_key(PyObject* path) {
    py::object first = py::str("");
    TextBuffer key;   // the key, from the second text on
    bool empty = true, joined = false;
    bool read = for_each_item(path, [&](py::handle element) {
        if (empty) {
            auto text = owned(text_of(element.ptr()));
            if (!text) return false;
            first = std::move(text);
            empty = PyUnicode_GET_LENGTH(first.ptr()) == 0;
            return true;
        }
        char digits[24];
        const std::size_t length = int_digits(element.ptr(), digits);
        py::object text;
        if (length == 0 && !(text = owned(PyObject_Str(element.ptr())))) return false;
        if (!joined) {
            key.add(first.ptr());
            joined = true;
        }
        key.add(";", 1);
        if (length != 0) {
            key.add(digits, length);
        } else {
            key.add(text.ptr());
        }
        return true;
    });
    if (!read) return nullptr;
    if (!joined) return first.release().ptr();
    return key.make();
}

/// {"data": item}, a new reference or null.
PyObject* item_dict(PyObject* item) {
    PyObject* d = PyDict_New();
    if (d != nullptr && PyDict_SetItem(d, "data"_n.ptr(), item) < 0) Py_CLEAR(d);
    return d;
}

/// How a branch's items become data: as they are, as the text str() gives, or
/// as the value under "data" of each (an item dict of the worker's form).
enum class Form { as_is, text, data_of };

/// [f(item) for item in items], with f of `form`, each wrapped as {"data": ...}
/// when `wrap` is set (the tree's item list). Lists and tuples are walked by
/// index, anything else by iteration; so is a subclass of either, which may
/// walk its items its own way. A new reference, or null with the error set.
PyObject* map_items(PyObject* items, Form form, bool wrap) {
    // An item taken as it is, an exact dict read for "data", or an item whose
    // str() is the interpreter's own, runs nothing of the caller's: while the
    // items are such, the result is filled in place, in a list made at the
    // items' size. Even so each step allocates, and a collection it starts may
    // run finalisers and callbacks that change the list: the size is read anew
    // and the item held at each step. From the first other item on, or once
    // the size has changed, the walk goes step by step, and the result's size
    // is cut to what was filled.
    Py_ssize_t filled = 0;
    py::object out;
    if (PyList_CheckExact(items) || PyTuple_CheckExact(items)) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
        out = owned(PyList_New(n));
        if (!out) return nullptr;
        for (; filled < n; ++filled) {
            if (PySequence_Fast_GET_SIZE(items) != n) break;
            auto item = borrowed(PySequence_Fast_ITEMS(items)[filled]);
            PyObject* value;
            if (form == Form::as_is) {
                value = Py_NewRef(item.ptr());
            } else if (form == Form::data_of && PyDict_CheckExact(item.ptr())) {
                value = PyDict_GetItemWithError(item.ptr(), "data"_n.ptr());
                if (value == nullptr) break;   // a missing key: the step-by-step walk raises it
                Py_INCREF(value);
            } else if (form == Form::text && shown_by_builtin_str(item.ptr())) {
                value = text_of(item.ptr());
                if (value == nullptr) return nullptr;
            } else {
                break;
            }
            PyObject* entry = wrap ? item_dict(value) : Py_NewRef(value);
            Py_DECREF(value);
            if (entry == nullptr) return nullptr;
            PyList_SET_ITEM(out.ptr(), filled, entry);
        }
        if (PyErr_Occurred()) return nullptr;
        if (filled == n) return out.release().ptr();
        Py_SET_SIZE(out.ptr(), filled);
    } else {
        out = owned(PyList_New(0));
        if (!out) return nullptr;
    }
    auto add = [&](PyObject* item) -> bool {
        py::object value;
        switch (form) {
        case Form::as_is: value = borrowed(item); break;
        case Form::text: value = owned(text_of(item)); break;
        case Form::data_of: value = owned(PyObject_GetItem(item, "data"_n.ptr())); break;
        }
        if (value && wrap) value = owned(item_dict(value.ptr()));
        return value && PyList_Append(out.ptr(), value.ptr()) == 0;
    };
    if (PyList_CheckExact(items)) {
        // The length is read anew at each step, as a list iterator does: a
        // str() that changes the list is seen.
        for (Py_ssize_t i = filled; i < PyList_GET_SIZE(items); ++i) {
            auto item = borrowed(PyList_GET_ITEM(items, i));
            if (!add(item.ptr())) return nullptr;
        }
    } else if (PyTuple_CheckExact(items)) {
        for (Py_ssize_t i = filled; i < PyTuple_GET_SIZE(items); ++i)
            if (!add(PyTuple_GET_ITEM(items, i))) return nullptr;
    } else {
        if (!for_each_item(items, [&](py::handle item) { return add(item.ptr()); })) return nullptr;
    }
    return out.release().ptr();
}

/// Whether `ch` is a decimal digit as \d sees it in a str (any script's).
inline bool decimal_digit(Py_UCS4 ch) {
    return ch < 128 ? ch >= '0' && ch <= '9' : Py_UNICODE_ISDECIMAL(ch) != 0;
}

/// The path of a branch written as text: every run of decimal digits (what the
/// pattern \d+ finds in a str) as an int. A new reference or null.
PyObject* branch_path(PyObject* text) {
    auto path = owned(PyList_New(0));
    if (!path) return nullptr;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t i = 0;
    while (i < n) {
        if (!decimal_digit(PyUnicode_READ(kind, data, i))) {
            ++i;
            continue;
        }
        const Py_ssize_t start = i;
        bool ascii = true;
        unsigned long long number = 0;
        for (; i < n; ++i) {
            Py_UCS4 ch = PyUnicode_READ(kind, data, i);
            if (!decimal_digit(ch)) break;
            if (ch < '0' || ch > '9') ascii = false;
            else number = number * 10 + (ch - '0');
        }
        py::object value;
        if (ascii && i - start <= 18) {
            value = owned(PyLong_FromUnsignedLongLong(number));
        } else {
            // Other decimal digits, or a long run: int() of the text reads them.
            auto run = owned(PyUnicode_Substring(text, start, i));
            if (run) value = owned(PyLong_FromUnicodeObject(run.ptr(), 10));
        }
        if (!value || PyList_Append(path.ptr(), value.ptr()) < 0) return nullptr;
    }
    return path.release().ptr();
}

// ---------------------------------------------------------------------------
// _DataTree

extern const Fn tree_init, tree_append;

}  // namespace

const ClassDef private_DataTree{
    .name = "_DataTree",
    .members =
        {
            method(tree_init),
            method(tree_append),
        },
};

namespace {

constexpr auto tree_init_signature = params(arg("self"), arg("name").ann("str"));

const Fn tree_init{
    .name = "__init__",
    .params = tree_init_signature,
    .body = [](Call& c) -> py::object {
        Args<tree_init_signature> a(c);
        py::dict data;
        data["ParamName"_n] = a["name"];
        data["InnerTree"_n] = py::dict();
        if (!store_attr(a.self(), "data"_n, data)) return {};
        return py::none();
    },
};

constexpr auto tree_append_signature = params(arg("self"), arg("path").ann("list"), arg("items").ann("list"));

const Fn tree_append{
    .name = "append",
    .params = tree_append_signature,
    .doc = R"doc(Append a path to this tree

:param path: list of integers defining a path
:param items: list of data to add to the tree
)doc",
    .body = [](Call& c) -> py::object {
        Args<tree_append_signature> a(c);
        auto key = owned(path_key(a["path"].ptr()));
        if (!key) return {};
        // The list is made before anything is stored: items that cannot be
        // walked leave the tree as it was.
        auto items = owned(map_items(a["items"].ptr(), Form::as_is, true));
        if (!items) return {};
        py::object data = attr_or_null(a.self(), "data"_n);
        if (!data) return {};
        py::object inner = item_or_null(data, "InnerTree"_n);
        if (!inner || !store_item(inner, key, items)) return {};
        return py::none();
    },
};

// ---------------------------------------------------------------------------
// Module functions

constexpr auto index_of_branch_signature = params(arg("branch_input").ann("str"));

/// `re.findall(r"\d+", text)` through the module's `re`, for what is not a str:
/// it raises the error a search of such a value raises.
PyObject* find_digit_runs(const Call& c, PyObject* text) {
    py::object re = c.global("re"_n);
    py::object runs = call_method_or_null(re, "findall"_n, {py::str("\\d+"), text});
    if (!runs) return nullptr;
    auto path = owned(PyList_New(0));
    if (!path) return nullptr;
    bool read = for_each_item(runs, [&](py::handle run) {
        auto number = owned(PyNumber_Long(run.ptr()));
        return number && PyList_Append(path.ptr(), number.ptr()) == 0;
    });
    return read ? path.release().ptr() : nullptr;
}

PyObject* index_of(const Call& c, PyObject* branch) {
    return PyUnicode_Check(branch) ? branch_path(branch) : find_digit_runs(c, branch);
}

/// One parameter's tree being filled. While the tree's `append` is the
/// module's own, item lists go straight into its "InnerTree"; otherwise each
/// branch is handed to `tree.append(path, items)`. The tree is looked into at
/// its first branch, as `append` would be: a parameter without branches never
/// touches it.
class TreeFiller {
public:
    explicit TreeFiller(py::object tree) : tree_(std::move(tree)) {}

    /// One branch under `path`; its items are those of `items` taken in `form`.
    bool append(PyObject* path, PyObject* items, Form form) {
        if (!prepared_ && !prepare()) return false;
        if (own_) {
            auto list = owned(map_items(items, form, true));
            if (!list) return false;
            auto key = owned(path_key(path));
            return key && store_item(inner_, key, list);
        }
        py::object converted = borrowed(items);
        if (form != Form::as_is) converted = owned(map_items(items, form, false));
        return converted && call_method_or_null(tree_, "append"_n, {path, converted});
    }

    /// A parameter that is not a dict: one item list under the path [{0}]
    /// (the one-element list of the set {0}), whose key is "{0}".
    bool append_single(PyObject* items, Form form) {
        if (!prepared_ && !prepare()) return false;
        if (own_) {
            auto list = owned(map_items(items, form, true));
            return list && store_item(inner_, "{0}"_n, list);
        }
        auto zero = owned(PySet_New(nullptr));
        if (!zero || PySet_Add(zero.ptr(), py::int_(0).ptr()) < 0) return false;
        py::list path;
        path.append(zero);
        return append(path.ptr(), items, form);
    }

private:
    bool prepare() {
        py::object append = attr_or_null(tree_, "append"_n);
        if (!append) return false;
        own_ = made_from(append, tree_append);
        if (own_) {
            py::object data = attr_or_null(tree_, "data"_n);
            if (!data) return false;
            inner_ = item_or_null(data, "InnerTree"_n);
            if (!inner_) return false;
        }
        prepared_ = true;
        return true;
    }

    py::object tree_;
    bool prepared_ = false;
    bool own_ = false;
    py::object inner_;
};

/// Convert one parameter's value into `filler`'s tree; the first test that
/// holds decides: a dict holds branches, a bool stays a bool, a list gives its
/// elements as they are, anything else its text.
bool fill_tree(const Call& c, TreeFiller& filler, PyObject* value) {
    if (PyDict_Check(value)) {
        py::object branches = call_method_or_null(value, "items"_n, {});
        if (!branches) return false;
        auto it = owned(PyObject_GetIter(branches.ptr()));
        if (!it) return false;
        py::object index = c.global("_index_of_branch"_n);
        const bool own_index = made_from(index, index_of_branch);
        py::int_ zero(0);
        return for_each_next(it, [&](py::handle pair) {
            py::object branch, values;
            if (!unpack_pair(pair, branch, values)) return false;
            py::object path = own_index ? owned(index_of(c, branch.ptr())) : call_or_null(index, {branch});
            if (!path) return false;
            // The first value decides the form of the whole branch. A branch
            // without values is an ordinary state: an empty item list.
            Form form = Form::text;
            auto first = owned(PyObject_GetItem(values.ptr(), zero.ptr()));
            if (first) {
                if (PyDict_Check(first.ptr())) form = Form::data_of;
            } else if (PyErr_ExceptionMatches(PyExc_IndexError)) {
                PyErr_Clear();
            } else {
                return false;
            }
            return filler.append(path.ptr(), values.ptr(), form);
        });
    }
    py::list one;
    one.append(py::handle(value));
    if (PyBool_Check(value)) return filler.append_single(one.ptr(), Form::as_is);
    if (PyList_Check(value)) return filler.append_single(value, Form::as_is);
    return filler.append_single(one.ptr(), Form::text);
}

// ---------------------------------------------------------------------------
// Collections during a conversion
//
// A conversion makes containers by the hundred thousand, and the cyclic
// collector, started every few hundred allocations (from 3.12 on, at the next
// check for signals, which turning an int into text makes), would walk all
// that was made so far again and again, while nothing the conversion makes can
// be freed: all of it stays reachable. When the conversion can tell beforehand
// that no code but its own will run, it holds the collector off until it ends;
// whenever the caller's code may run, the collector runs as usual.

/// Whether the items of a branch are taken without the caller's code: an exact
/// list or tuple, whose items are exact dicts when the first is a dict, and
/// otherwise values that `shown_by_builtin_str`.
bool plain_branch(PyObject* values) {
    if (!PyList_CheckExact(values) && !PyTuple_CheckExact(values)) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(values);
    PyObject** items = PySequence_Fast_ITEMS(values);
    const bool data_of = n > 0 && PyDict_Check(items[0]);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (data_of ? !PyDict_CheckExact(items[i]) : !shown_by_builtin_str(items[i])) return false;
    return true;
}

/// Whether `cls` makes and fills its trees with the module's code alone: a
/// class made by `type`, whose instances `object` makes, with plain attribute
/// access, no finaliser, the module's own `__init__` and `append` and no `data`
/// of the class's that would take the instances' attribute over.
bool own_tree_class(py::handle cls) {
    int own = runs_own_code(cls, {.plain_class = true,
                                  .members = {{&"__init__"_n, &tree_init}, {&"append"_n, &tree_append}},
                                  .absent = {&"data"_n}});
    if (own < 0) PyErr_Clear();
    return own > 0;
}

/// Whether converting `d` will run no code but the module's own: `d` is an
/// exact dict whose values are exact lists, values that `shown_by_builtin_str`,
/// or exact dicts of branches with str keys and `plain_branch` values; and
/// `_DataTree` (with `_index_of_branch`, when there are branches) is the
/// module's own.
bool runs_only_own_code(const Call& c, PyObject* d) {
    if (!PyDict_CheckExact(d) || PyDict_GET_SIZE(d) == 0) return false;
    bool branches = false;
    Py_ssize_t at = 0;
    PyObject *key, *value;
    while (PyDict_Next(d, &at, &key, &value)) {
        if (PyList_CheckExact(value) || shown_by_builtin_str(value)) continue;
        if (!PyDict_CheckExact(value)) return false;
        branches = true;
        Py_ssize_t branch_at = 0;
        PyObject *branch, *values;
        while (PyDict_Next(value, &branch_at, &branch, &values))
            if (!PyUnicode_CheckExact(branch) || !plain_branch(values)) return false;
    }
    try {
        if (!own_tree_class(c.global("_DataTree"_n))) return false;
        return !branches || made_from(c.global("_index_of_branch"_n), index_of_branch);
    } catch (const py::error_already_set&) {
        return false;   // a missing name: the conversion meets it in its own time
    }
}

}  // namespace

const Fn index_of_branch{
    .name = "_index_of_branch",
    .params = index_of_branch_signature,
    .returns = "List[int]",
    .doc = "Translate a branch index to a list of integers",
    .body = [](Call& c) -> py::object {
        Args<index_of_branch_signature> a(c);
        return owned(index_of(c, a["branch_input"].ptr()));
    },
};

constexpr auto convert_signature = params(arg("d").ann("dict"));

const Fn convert_dict_to_gh_trees{
    .name = "_convert_dict_to_gh_trees",
    .params = convert_signature,
    .returns = "List[_DataTree]",
    .doc = R"doc(Converts a dict into a list of Grasshopper data trees.

:param d: dict whose keys match the Hops parameter names in Grasshopper
)doc",
    .body = [](Call& c) -> py::object {
        Args<convert_signature> a(c);
        py::list trees;
        // Declared after the result list: on a failure the finished trees are
        // dropped with the collector back on.
        CollectorPaused held(runs_only_own_code(c, a["d"].ptr()));
        py::object entries = call_method_or_null(a["d"], "items"_n, {});
        if (!entries) return {};
        bool converted = for_each_item(entries, [&](py::handle pair) {
            py::object key, value;
            if (!unpack_pair(pair, key, value)) return false;
            py::object tree = call_or_null(c.global("_DataTree"_n), {key});
            if (!tree) return false;
            TreeFiller filler(tree);
            if (!fill_tree(c, filler, value.ptr())) return false;
            trees.append(tree);
            return true;
        });
        if (!converted) return {};
        return trees;
    },
};

}  // namespace zgh::classes
