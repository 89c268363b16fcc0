// output_search.h: the searches of the output parsers' block patterns. While a class's pattern is one the module
// compiled itself, the text is scanned natively, in time linear in its length on any text, and the scan finds
// what the pattern's own search finds; any other pattern is searched with its own `search` or `sub`.
#pragma once

#include "kit.h"

#include <vector>

namespace zpb {

/// The patterns the module compiles and can scan for natively.
enum class Own : unsigned char {
    /// `OutputFileParser._OUTPUT_PATTERN`: group "data" is the dump block.
    output,
    /// `OutputFileParser._VERSION_PATTERN`: group "version".
    version,
    /// `OutputFileParser._MODEL_PATTERN`: groups "model_type" and "model_type_name".
    model,
    /// The calculation-parameter blocks of the version 17 tension, version 17 bearing and version 19 verification
    /// parsers: group "data" holds the block's lines.
    tension_parameters,
    bearing_parameters_v17,
    bearing_parameters_v19,
    /// `_ParserV19._DATAFRAME_PATTERN`, whose search is the table reader's own.
    tables,
    /// `_PreliminaryTensionParserV17._DATA_PATTERN` (one pile-group table) and `_RESULTS_PATTERN` (one result
    /// block of such tables), both searched with `finditer` by the tension parser's results.
    v17_tables,
    v17_results,
};

/// `re.compile(text)` or `re.compile(text, re.<flag>)`, as `compile_pattern` does, the first such pattern kept
/// as the module's own `which` (for the life of the process).
zk::py::object compile_own(zk::Scope& scope, Own which, const char* text, const char* flag = nullptr);

/// 1 when `pattern` is the module's own `which`: the same object, or a compiled pattern of the same text and flags
/// (`re` may hand out the same one again, and it finds the same); 0 when it is not, -1 with the error set. Reads no
/// Python code: the type is checked first.
int is_own(PyObject* pattern, Own which);

/// 1 with `which` set when `pattern` is one of the module's own patterns (as `is_own` tells), else as `is_own`.
int which_own(PyObject* pattern, Own& which);

/// What a search of one of the parsers' patterns found: the match of the pattern's own `search`, or the spans of a
/// native scan (with the text they are in). Its groups are read as `match[name]` reads them.
class Found {
public:
    /// `pattern.search(text)`, scanned natively while `pattern` is the module's own `which` and `text` a str; a
    /// pattern of the dump block's or a calculation-parameter block's form is scanned for any of those forms, as all
    /// of them are read by group "data" alone. False with the error set on failure.
    bool search(zk::py::handle pattern, Own which, zk::py::handle text);
    /// No match.
    bool none() const { return match_ ? match_.is_none() : groups_ == 0; }
    /// `match[name]`; null with the error set.
    zk::py::object group(const zk::Name& name) const;

private:
    zk::py::object match_;   // the pattern's own match (or None); null after a native scan
    zk::py::object text_;
    const zk::Name* names_[2] = {nullptr, nullptr};
    Py_ssize_t spans_[2][2] = {};
    int groups_ = 0;
};

/// `pattern.sub("", text)`, natively while `pattern` is the module's own pattern of a calculation-parameter block
/// (or of the dump block) and `text` a str: the same str. Null with the error set on failure.
zk::py::object cut_blocks(zk::py::handle pattern, zk::py::handle text);

/// The groups of a version 17 pile-group table (a match of `_DATA_PATTERN`) as [begin, end) in the text
/// searched; `cpt_name[0]` is -1 when the table has no CPT-name line. Group "extra_data" is not read.
struct V17Table {
    Py_ssize_t cpt_name[2];
    Py_ssize_t pile_type[2];
    Py_ssize_t pile_group[2];
    Py_ssize_t piles[2];
    Py_ssize_t columns[2];
    Py_ssize_t frame[2];
};

/// A version 17 result block (a match of `_RESULTS_PATTERN`): its groups "name" and "data".
struct V17Block {
    Py_ssize_t name[2];
    Py_ssize_t data[2];
};

/// The searches of the version 17 tables and result blocks in one str without CR, which the caller holds (it is
/// read in place by each search, never between them). Each search takes time linear in the text's length, and the
/// look-ups that make it so (built once, in linear time) are shared by the searches of one text.
class V17Search {
public:
    explicit V17Search(PyObject* text);
    ~V17Search();
    V17Search(const V17Search&) = delete;
    V17Search& operator=(const V17Search&) = delete;

    /// What `_RESULTS_PATTERN.finditer(text)` finds, in order.
    std::vector<V17Block> blocks() const;
    /// What `_DATA_PATTERN.finditer(text[begin:end])` finds (spans in the whole text), in order; `begin` is the
    /// start of a line (or of the text).
    std::vector<V17Table> tables(Py_ssize_t begin, Py_ssize_t end) const;

    struct Indexes;

private:
    PyObject* text_;
    Indexes* indexes_;
};

/// True when the str `text` can be searched by `V17Search`: it holds no CR (the tension parser makes every line
/// break a LF before it searches).
bool v17_searchable(PyObject* text);

}  // namespace zpb
