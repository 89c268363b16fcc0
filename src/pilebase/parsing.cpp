// parsing.cpp: what the output parsers share (see parsing.h): data lines cut into cells (by the interpreter's
// str.split, or as shlex cuts them: natively while the module's shlex is shlex's own, else shlex itself reading
// from the first quoted cell on), and the DataFrame they make, built column by column when every line has one
// cell per column name (the columns converted first while `_to_numeric` and pandas are their own).
#include "parsing.h"

#include "classes.h"
#include "fast_internals.h"
#include "output_search.h"

#include <vector>

namespace zpb {

using namespace zk;

namespace {

/// The cells of a table's data lines, in line order: new references, released with the store unless they were
/// handed on (a handed-on slot is null).
struct CellStore {
    std::vector<PyObject*> cells;
    std::vector<Py_ssize_t> row_sizes;

    CellStore() = default;
    CellStore(const CellStore&) = delete;
    CellStore& operator=(const CellStore&) = delete;
    ~CellStore() {
        for (PyObject* cell : cells) Py_XDECREF(cell);
    }

    /// Add the items of `list` to the current line's cells.
    void add_cells(PyObject* list) {
        const Py_ssize_t n = PyList_GET_SIZE(list);
        for (Py_ssize_t i = 0; i < n; ++i) cells.push_back(Py_NewRef(PyList_GET_ITEM(list, i)));
    }
};

/// shlex's white space (its default, which `shlex.split` keeps).
bool shlex_blank(Py_UCS4 ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

/// Add the cells of `line` from `i` on as shlex in its non-POSIX mode cuts them, and return the line's length, or
/// where a cell that begins with a quote begins when `quoted` is false (shlex reads from there), or -1 with the
/// error set. The line is cut at runs of shlex's white space and nothing else: a quote inside a cell is an
/// ordinary character, and no character is an escape or starts a comment. A cell that begins with a quote runs to
/// the next of the same quote, keeps both, and ends there (the next cell begins right after it); with no such
/// quote, the error is shlex's ValueError("No closing quotation").
Py_ssize_t add_words(PyObject* line, Py_ssize_t i, bool quoted, CellStore& store, Py_ssize_t& count) {
    const int kind = PyUnicode_KIND(line);
    const void* data = PyUnicode_DATA(line);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(line);
    while (true) {
        while (i < length && shlex_blank(PyUnicode_READ(kind, data, i))) ++i;
        if (i == length) return length;
        const Py_UCS4 first = PyUnicode_READ(kind, data, i);
        const Py_ssize_t start = i;
        if (first == '\'' || first == '"') {
            if (!quoted) return i;
            do ++i;
            while (i < length && PyUnicode_READ(kind, data, i) != first);
            if (i == length) {
                PyErr_SetString(PyExc_ValueError, "No closing quotation");
                return -1;
            }
            ++i;
        } else {
            while (i < length && !shlex_blank(PyUnicode_READ(kind, data, i))) ++i;
        }
        PyObject* cell = PyUnicode_Substring(line, start, i);
        if (cell == nullptr) return -1;
        store.cells.push_back(cell);
        ++count;
    }
}

/// `shlex.split` as the shlex module defines it: taken once.
PyObject* own_shlex_split() {
    static PyObject* split = nullptr;
    static bool taken = false;
    if (!taken) {
        taken = true;
        auto module = owned(PyImport_ImportModule("shlex"));
        py::object found = module ? attr_or_null(module, "split"_n) : py::object();
        if (found)
            split = found.release().ptr();   // kept for the life of the process
        else
            PyErr_Clear();
    }
    return split;
}

const Keywords kw_posix{"posix"};
const Keywords kw_columns{"columns"};

/// The items of the list `list`, each held: code that runs later (a collection's callback, shlex) may change the
/// list, not what is read from it.
std::vector<py::object> held_items(PyObject* list) {
    std::vector<py::object> items;
    items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
        items.push_back(borrowed(PyList_GET_ITEM(list, i)));
    return items;
}

/// Cut every line of `lines` into cells.
bool read_cells(const Call& c, const std::vector<py::object>& lines, Cells how, CellStore& store) {
    store.row_sizes.reserve(lines.size());
    py::object shlex_split;   // looked up when a line first needs it
    bool native_quotes = false;
    for (const py::object& held : lines) {
        PyObject* line = held.ptr();
        if (how == Cells::whitespace) {
            auto row = owned(PyUnicode_Split(line, nullptr, -1));
            if (!row) return false;
            store.add_cells(row.ptr());
            store.row_sizes.push_back(PyList_GET_SIZE(row.ptr()));
            continue;
        }
        Py_ssize_t count = 0;
        const Py_ssize_t quoted = add_words(line, 0, native_quotes, store, count);
        if (quoted < 0) return false;
        if (quoted < PyUnicode_GET_LENGTH(line)) {
            if (!shlex_split) {
                shlex_split = attr_or_null(c.global("shlex"_n), "split"_n);
                if (!shlex_split) return false;
                // shlex's own split is read here from then on, its rule cut natively.
                native_quotes = fast_paths_on() && shlex_split.ptr() == own_shlex_split();
            }
            if (native_quotes) {
                if (add_words(line, quoted, true, store, count) < 0) return false;
            } else {
                // shlex starts afresh at the beginning of a cell, so it reads the rest as it would the whole line.
                auto rest = owned(PyUnicode_Substring(line, quoted, PY_SSIZE_T_MAX));
                if (!rest) return false;
                py::object cells = call_or_null(shlex_split, {rest, Py_False}, &kw_posix);
                if (!cells) return false;
                auto as_list = owned(PySequence_List(cells.ptr()));
                if (!as_list) return false;
                store.add_cells(as_list.ptr());
                count += PyList_GET_SIZE(as_list.ptr());
            }
        }
        store.row_sizes.push_back(count);
    }
    return true;
}

/// `convert(column)`, or the column itself when that raises an Exception (as `_to_numeric` does).
py::object converted(py::handle convert, py::handle column) {
    py::object numbers = call_or_null(convert, {column});
    if (numbers) return numbers;
    if (!error_matches(PyExc_Exception)) return {};
    PyErr_Clear();
    return borrowed(column);
}

/// The pandas members a frame is built with, as pandas defines them: taken once, from pandas' own modules.
struct PandasOwn {
    PyObject* pandas = nullptr;
    PyObject* data_frame = nullptr;
    PyObject* init = nullptr;
    PyObject* apply = nullptr;
    PyObject* to_numeric = nullptr;
};

const PandasOwn* pandas_own() {
    static PandasOwn own;
    static int state = 0;   // 1: taken, -1: not to be had
    if (state == 0) {
        state = -1;
        auto pandas = owned(PyImport_ImportModule("pandas"));
        auto frame_module =
            pandas ? owned(PyImport_ImportModule("pandas.core.frame")) : py::object();
        auto numeric_module =
            frame_module ? owned(PyImport_ImportModule("pandas.core.tools.numeric"))
                         : py::object();
        py::object data_frame = numeric_module ? attr_or_null(frame_module, "DataFrame"_n) : py::object();
        py::object to_numeric = data_frame ? attr_or_null(numeric_module, "to_numeric"_n) : py::object();
        if (!to_numeric) {
            PyErr_Clear();
            return nullptr;
        }
        own.init = class_attr(data_frame, "__init__"_n);
        own.apply = class_attr(data_frame, "apply"_n);
        if (own.init == nullptr || own.apply == nullptr) return nullptr;
        // Kept for the life of the process.
        Py_INCREF(own.init);
        Py_INCREF(own.apply);
        own.pandas = pandas.release().ptr();
        own.data_frame = data_frame.release().ptr();
        own.to_numeric = to_numeric.release().ptr();
        state = 1;
    }
    return state == 1 ? &own : nullptr;
}

/// `pd.to_numeric` when a table's frame may be built from its columns converted first, in place of
/// `pd.DataFrame(...).apply(_to_numeric)`: the module's `_to_numeric` is its own, `pd` is pandas, and its
/// DataFrame (with `__init__` and `apply`) and `to_numeric` are pandas' own, so that both give the same frame.
/// Null, no error set, otherwise. Reads no Python code: `pd`'s members are read from the module's dict.
py::object numeric_first(const Call& c, py::handle pd, py::handle data_frame) {
    if (!fast_paths_on()) return {};
    py::object converter;
    try {
        converter = c.global("_to_numeric"_n);
    } catch (py::error_already_set&) {
        return {};   // the general path reports it, where it looks the name up
    }
    if (native_declaration(converter) != &classes::to_numeric) return {};
    const PandasOwn* own = pandas_own();
    if (own == nullptr || pd.ptr() != own->pandas || data_frame.ptr() != own->data_frame) return {};
    if (class_attr(data_frame, "__init__"_n) != own->init || class_attr(data_frame, "apply"_n) != own->apply)
        return {};
    PyObject* namespace_ = PyModule_GetDict(pd.ptr());   // borrowed; a module always has one
    PyObject* to_numeric = namespace_ ? PyDict_GetItemWithError(namespace_, "to_numeric"_n.ptr()) : nullptr;
    if (to_numeric != own->to_numeric) {
        PyErr_Clear();   // a failed look-up of a str key in a dict: nothing of the caller's ran
        return {};
    }
    return borrowed(to_numeric);
}

/// True when there are rows and every line has one cell per column name, so that the frame can be made from
/// whole columns when the names also differ (`frame_by_columns` tells): `pd.DataFrame({name: column, ...})`
/// equals `pd.DataFrame(rows, columns=names)` then.
bool fits_by_columns(const CellStore& store, const std::vector<py::object>& columns) {
    const auto width = static_cast<Py_ssize_t>(columns.size());
    if (store.row_sizes.empty() || width == 0) return false;
    for (Py_ssize_t size : store.row_sizes)
        if (size != width) return false;
    return true;
}

/// `pd.DataFrame({name: column, ...})`, the cells handed on to the columns, each column first passed through
/// `convert` when it is given; null with no error set when two names are equal (the caller builds the frame from
/// rows then), with the error set on failure.
py::object frame_by_columns(py::handle data_frame, CellStore& store, const std::vector<py::object>& columns,
                            py::handle convert = {}) {
    const auto width = static_cast<Py_ssize_t>(columns.size());
    const auto height = static_cast<Py_ssize_t>(store.row_sizes.size());
    auto by_name = owned(PyDict_New());
    if (!by_name) return {};
    for (Py_ssize_t j = 0; j < width; ++j)
        if (PyDict_SetItem(by_name.ptr(), columns[static_cast<std::size_t>(j)].ptr(), Py_None) < 0) return {};
    if (PyDict_GET_SIZE(by_name.ptr()) != width) return {};
    for (Py_ssize_t j = 0; j < width; ++j) {
        auto column = owned(PyList_New(height));
        if (!column) return {};
        for (Py_ssize_t i = 0; i < height; ++i) {
            PyObject*& cell = store.cells[static_cast<std::size_t>(i * width + j)];
            PyList_SET_ITEM(column.ptr(), i, cell);   // steals
            cell = nullptr;
        }
        if (convert && !(column = converted(convert, column))) return {};
        if (PyDict_SetItem(by_name.ptr(), columns[static_cast<std::size_t>(j)].ptr(), column.ptr()) < 0) return {};
    }
    return call_or_null(data_frame, {by_name});
}

/// `pd.DataFrame(rows, columns=columns)`, each row a list of its line's cells. Every row is made before the list
/// of rows, so that no list with empty places is there while a collection can run.
py::object frame_by_rows(py::handle data_frame, CellStore& store, py::handle columns) {
    std::vector<py::object> made;
    made.reserve(store.row_sizes.size());
    std::size_t next = 0;
    for (Py_ssize_t size : store.row_sizes) {
        auto row = owned(PyList_New(size));
        if (!row) return {};
        for (Py_ssize_t k = 0; k < size; ++k, ++next) {
            PyList_SET_ITEM(row.ptr(), k, store.cells[next]);   // steals
            store.cells[next] = nullptr;
        }
        made.push_back(std::move(row));
    }
    auto rows = owned(PyList_New(static_cast<Py_ssize_t>(made.size())));
    if (!rows) return {};
    for (std::size_t i = 0; i < made.size(); ++i)
        PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(i), made[i].release().ptr());
    return call_or_null(data_frame, {rows, columns}, &kw_columns);
}

}  // namespace

py::object parsing_error(const Call& c, const char* message) {
    return fail_with(c.global("ParsingError"_n).ptr(), py::str(message));
}

py::object calculation_parameter_lines(const Call& c, Own which, const char* missing) {
    py::object pattern = attr_or_null(c.self(), "_CALCULATION_PARAMETERS_PATTERN"_n);
    if (!pattern) return {};
    py::object raw_results = attr_or_null(c.self(), "_raw_results"_n);
    if (!raw_results) return {};
    Found block;
    if (!block.search(pattern, which, raw_results)) return {};
    if (block.none()) return parsing_error(c, missing);
    py::object data = block.group("data"_n);
    if (!data) return {};
    return owned(PyUnicode_Splitlines(data.ptr(), 0));
}

py::object read_table(const Call& c, py::handle lines, py::handle columns, Cells cells, py::handle as_pandas) {
    CellStore store;
    if (!read_cells(c, held_items(lines.ptr()), cells, store)) return {};

    py::object pd = c.global("pd"_n);
    py::object data_frame = attr_or_null(pd, "DataFrame"_n);
    if (!data_frame) return {};
    py::object frame, numeric;
    if (const auto names = held_items(columns.ptr()); fits_by_columns(store, names)) {
        // Each column converted before the frame is built, when that gives the frame apply would.
        py::object to_numeric = numeric_first(c, pd, data_frame);
        if (!to_numeric && PyErr_Occurred()) return {};
        frame = frame_by_columns(data_frame, store, names, to_numeric);
        if (!frame && PyErr_Occurred()) return {};
        if (frame && to_numeric) numeric = frame;
    }
    if (!frame) frame = frame_by_rows(data_frame, store, columns);
    if (!frame) return {};
    if (!numeric) numeric = call_method_or_null(frame, "apply"_n, {c.global("_to_numeric"_n)});
    if (!numeric) return {};
    const int keep = PyObject_IsTrue(as_pandas.ptr());
    if (keep < 0) return {};
    if (keep) return numeric;
    return call_method_or_null(numeric, "to_dict"_n, {});
}

py::object with_lf_line_breaks(py::handle text) {
    // Only a str has line breaks to make LF; anything else goes on as it is, to fail where it is searched.
    if (!PyUnicode_Check(text.ptr())) return borrowed(text);
    if (PyUnicode_FindChar(text.ptr(), '\r', 0, PyUnicode_GET_LENGTH(text.ptr()), 1) == -1)
        return borrowed(text);
    auto lf = steal(PyUnicode_Replace(text.ptr(), py::str("\r\n").ptr(), py::str("\n").ptr(), -1));
    return steal(PyUnicode_Replace(lf.ptr(), py::str("\r").ptr(), py::str("\n").ptr(), -1));
}

py::object group(py::handle match, const Name& name) { return item_or_null(match, name); }

}  // namespace zpb
