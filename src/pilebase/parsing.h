// parsing.h: what the output parsers of zelvan.external.pilebase share: their error, group access, line breaks,
// the calculation-parameter lines, and the result tables (cells of the data lines, the DataFrame they make).
#pragma once

#include "kit.h"
#include "output_search.h"

namespace zpb {

/// `raise ParsingError(message)`, the module's error class looked up now. Returns a null object.
zk::py::object parsing_error(const zk::Call& c, const char* message);

/// The lines (`str.splitlines`) of group "data" of `self._CALCULATION_PARAMETERS_PATTERN` searched in
/// `self._raw_results` (natively while that is the module's own pattern `which`, or another of its block
/// patterns); null with the error set, `ParsingError(missing)` when the block is not there.
zk::py::object calculation_parameter_lines(const zk::Call& c, Own which, const char* missing);

/// How a data line of a result table is cut into cells.
enum class Cells : unsigned char {
    /// `str.split()`: at runs of white space (the version 17 tables).
    whitespace,
    /// `shlex.split(line, posix=False)`: at runs of blanks and tabs, a cell that begins with a quote running to
    /// the matching quote (the version 19 tables).
    shell_words,
};

/// One result table: `pd.DataFrame(<each of lines cut into cells>, columns=columns).apply(_to_numeric)`, or its
/// `to_dict()` form when `as_pandas` is false (its truth asked once the frame is built, as a conditional
/// expression after the frame's statement asks it). `lines` and `columns` are lists of str. `pd` and
/// `_to_numeric` (and `shlex` for shell words) are the module's names, looked up now. Null with the error set on
/// failure: pandas' own ValueError when the column names and the cells do not fit, shlex's for an unclosed quote.
/// With the fast paths on, and while those names are their own, quoted cells are cut natively and each column is
/// converted by `pd.to_numeric` before one frame is built of them: the same frame.
zk::py::object read_table(const zk::Call& c, zk::py::handle lines, zk::py::handle columns, Cells cells,
                          zk::py::handle as_pandas);

/// `text` with every CR LF and every lone CR made a LF; `text` itself when it holds no CR or is no str.
zk::py::object with_lf_line_breaks(zk::py::handle text);

/// `match.group(name)`, through the match's item access; null with the error set.
zk::py::object group(zk::py::handle match, const zk::Name& name);

}  // namespace zpb
