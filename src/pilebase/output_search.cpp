// output_search.cpp: the native searches of the output parsers' own patterns (see output_search.h).
//
// A backtracking search of "<opening>(?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)<closing>" under DOTALL reads the
// rest of the text again from every opening line when no closing line follows, and one of
// "<opening>(?:\r\n|\n|\r)<head>(?P<value>.*)(?:\r\n|\n|\r)<closing>" reads the rest of the line again from every
// opening; where the only line breaks are lone CRs, "." runs to the end of the text. Here each part of the text is
// read a bounded number of times, and the groups found are those of the pattern's leftmost match, taken in the
// order in which the pattern tries its alternatives.
#include "output_search.h"

#include "helpers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zpb {

using namespace zk;

namespace {

// --- the module's own patterns ----------------------------------------------------------------------------------

constexpr std::size_t own_count = static_cast<std::size_t>(Own::v17_results) + 1;

/// The compiled patterns the module was made with, by `Own` (kept for the life of the process).
std::array<PyObject*, own_count> own_patterns{};

/// 1 when the compiled pattern `pattern` has the text and flags of `own`, 0 when not, -1 with the error set.
int same_pattern(PyObject* pattern, PyObject* own) {
    for (const Name* member : {&"pattern"_n, &"flags"_n}) {
        py::object theirs = attr_or_null(pattern, *member);
        if (!theirs) return -1;
        py::object ours = attr_or_null(own, *member);
        if (!ours) return -1;
        const int same = equal(theirs, ours);
        if (same <= 0) return same;
    }
    return 1;
}

// --- the scans --------------------------------------------------------------------------------------------------

/// The text of a str, read in place, with the steps the patterns are made of.
template <class Ch>
class Text {
public:
    Text(const Ch* chars, Py_ssize_t length) : s_(chars), n_(length) {}

    Py_ssize_t size() const { return n_; }
    Ch at(Py_ssize_t i) const { return s_[i]; }

    /// The length of the line break at `i` as "(?:\r\n|\n|\r)" takes it first (CR LF, LF or CR), 0 for none.
    Py_ssize_t line_break(Py_ssize_t i) const {
        if (i >= n_) return 0;
        if (s_[i] == '\n') return 1;
        if (s_[i] != '\r') return 0;
        return i + 1 < n_ && s_[i + 1] == '\n' ? 2 : 1;
    }
    /// `text` stands at `i`.
    bool starts(Py_ssize_t i, std::string_view text) const {
        if (n_ - i < static_cast<Py_ssize_t>(text.size())) return false;
        for (char ch : text)
            if (s_[i++] != static_cast<Ch>(ch)) return false;
        return true;
    }
    /// The length of the first of `texts` (non-empty ones) that stands at `i`; 0 for none.
    Py_ssize_t first_of(Py_ssize_t i, const std::array<std::string_view, 2>& texts) const {
        for (std::string_view text : texts)
            if (!text.empty() && starts(i, text)) return static_cast<Py_ssize_t>(text.size());
        return 0;
    }

private:
    const Ch* s_;
    Py_ssize_t n_;
};

/// "<first>(?:\r\n|\n|\r)<second>(?:\r\n|\n|\r)(?P<data>.*?)(?:\r\n|\n|\r)<closing>" under DOTALL, where <second>
/// may be left out and <second> and <closing> are each one of (at most) two literal lines: a pattern's optional
/// part " OUTPUT" before the "]" makes two lines of which at most one can stand at a place.
struct BlockForm {
    std::string_view first;
    std::array<std::string_view, 2> second;
    std::array<std::string_view, 2> closing;
};

constexpr BlockForm output_form{"[END OF INPUT DATA]", {"[DUMPFILE OUTPUT]", "[DUMPFILE]"},
                                {"[END OF DUMPFILE OUTPUT]", "[END OF DUMPFILE]"}};
constexpr BlockForm tension_form{
    "[CALCULATION PARAMETERS TENSION PILES]", {}, {"[END OF CALCULATION PARAMETERS TENSION PILES]", {}}};
constexpr BlockForm bearing_v17_form{"[CALCULATION PARAMETERS BEARING PILES EC 7 ]", {},
                                     {"[END OF CALCULATION PARAMETERS BEARING PILES EC 7]", {}}};
constexpr BlockForm bearing_v19_form{"[CALCULATION PARAMETERS BEARING PILES EC 7]", {},
                                     {"[END OF CALCULATION PARAMETERS BEARING PILES EC 7]", {}}};

const BlockForm* block_form(Own which) {
    switch (which) {
        case Own::output: return &output_form;
        case Own::tension_parameters: return &tension_form;
        case Own::bearing_parameters_v17: return &bearing_v17_form;
        case Own::bearing_parameters_v19: return &bearing_v19_form;
        default: return nullptr;
    }
}

/// A match: where it starts and ends, and its group as [begin, end).
struct Span {
    Py_ssize_t start = 0;
    Py_ssize_t end = 0;
    Py_ssize_t group[2][2] = {};
};

/// The matches of a block form, from left to right as `search` and `finditer` find them.
///
/// At an opening, the lazy group grows until a line break followed by a closing line ends it: the first such line
/// break at or after the group's start (a line break's length is the one the pattern takes first: the other
/// alternatives put a LF or nothing where the closing line's "[" must stand). When there is none and the opening
/// ended in CR LF, the pattern tries the CR alone: the group then starts at the LF, and only an empty group ending
/// there is new. The first line break followed by a closing line at or after a place is looked up from where the
/// previous look-up stopped, as the groups' starts only move on: the text is read once for it.
template <class Ch>
class BlockScan {
public:
    BlockScan(const Text<Ch>& text, const BlockForm& form) : t_(text), form_(form) {}

    /// The first match starting at or after `from`; false when there is none.
    bool next(Py_ssize_t from, Span& found) {
        const Py_ssize_t n = t_.size();
        for (Py_ssize_t p = from; p < n; ++p)
            if (t_.at(p) == '[' && match_at(p, found)) return true;
        return false;
    }

private:
    const Text<Ch>& t_;
    const BlockForm& form_;
    Py_ssize_t closing_from_ = -1;   // the last look-up's start, -1 before the first
    Py_ssize_t closing_at_ = -1;     // what it found, -1 for none up to the end

    /// The first line break at or after `from` that a closing line follows; -1 for none.
    Py_ssize_t next_closing(Py_ssize_t from) {
        if (closing_from_ >= 0 && closing_from_ <= from && (closing_at_ < 0 || closing_at_ >= from))
            return closing_at_;
        closing_from_ = from;
        for (Py_ssize_t i = from; i < t_.size(); ++i) {
            const Py_ssize_t lb = t_.line_break(i);
            if (lb != 0 && t_.first_of(i + lb, form_.closing) != 0) return closing_at_ = i;
        }
        return closing_at_ = -1;
    }

    bool match_at(Py_ssize_t p, Span& found) {
        if (!t_.starts(p, form_.first)) return false;
        Py_ssize_t o = p + static_cast<Py_ssize_t>(form_.first.size());
        if (!form_.second[0].empty()) {
            const Py_ssize_t lb = t_.line_break(o);
            const Py_ssize_t second = lb != 0 ? t_.first_of(o + lb, form_.second) : 0;
            if (second == 0) return false;
            o += lb + second;
        }
        const Py_ssize_t lb = t_.line_break(o);
        if (lb == 0) return false;
        Py_ssize_t begin = o + lb;
        Py_ssize_t end = next_closing(begin);
        if (end < 0) {
            // The CR of a CR LF alone: an empty group between it and the LF.
            if (lb != 2 || t_.first_of(o + 2, form_.closing) == 0) return false;
            begin = end = o + 1;
        }
        const Py_ssize_t after = end + t_.line_break(end);
        found.start = p;
        found.end = after + t_.first_of(after, form_.closing);
        found.group[0][0] = begin;
        found.group[0][1] = end;
        return true;
    }
};

/// "<first>(?:\r\n|\n|\r)<head>(?P<value>.*)(?:\r\n|\n|\r)<closing>" without DOTALL, where <head> is literal but
/// for its wildcards: '\x01' for ".", any character but LF, and '\x02' for "\d", a decimal digit (a group of its
/// own at `digit`, -1 for none).
struct LineForm {
    std::string_view first;
    std::string_view head;
    std::string_view closing;
    Py_ssize_t digit;
};

constexpr LineForm version_form{"[VERSION EXTERNALS]", "DGSFoundationCalc\x01" "dll=", "[END OF VERSION EXTERNALS]", -1};
constexpr LineForm model_form{"[MODEL]", "\x02 : Model = ", "[END OF MODEL]", 0};

/// The search of a line form. The greedy value runs to the end of its line (the next LF) and gives back one
/// character at a time until a line break and the closing line follow: the last place on that line where they do.
/// Every opening of one line has the same such places, so a line on which the first opening finds none is not
/// read again for the next.
template <class Ch>
class LineScan {
public:
    LineScan(const Text<Ch>& text, const LineForm& form) : t_(text), form_(form) {}

    bool first(Span& found) {
        for (Py_ssize_t p = 0; p < t_.size(); ++p)
            if (t_.at(p) == '[' && match_at(p, found)) return true;
        return false;
    }

private:
    const Text<Ch>& t_;
    const LineForm& form_;
    Py_ssize_t line_from_ = -1;         // where the last line end was looked for from
    Py_ssize_t line_end_ = -1;          // and where it was found: the LF or the end of the text
    Py_ssize_t failed_line_end_ = -1;   // the end of a line on which no value can end

    bool head_at(Py_ssize_t i) const {
        if (t_.size() - i < static_cast<Py_ssize_t>(form_.head.size())) return false;
        for (char ch : form_.head) {
            const Py_UCS4 c = t_.at(i++);
            if (ch == '\x01' ? c == '\n' : ch == '\x02' ? !Py_UNICODE_ISDECIMAL(c) : c != static_cast<Py_UCS4>(ch))
                return false;
        }
        return true;
    }
    bool closing_at(Py_ssize_t i) const { return t_.starts(i, form_.closing); }

    bool match_at(Py_ssize_t p, Span& found) {
        if (!t_.starts(p, form_.first)) return false;
        Py_ssize_t o = p + static_cast<Py_ssize_t>(form_.first.size());
        const Py_ssize_t lb = t_.line_break(o);
        if (lb == 0 || !head_at(o + lb)) return false;
        const Py_ssize_t head = o + lb;
        const Py_ssize_t begin = head + static_cast<Py_ssize_t>(form_.head.size());
        // Openings on one line share its end: it is looked for once.
        if (begin < line_from_ || begin > line_end_) {
            line_from_ = line_end_ = begin;
            while (line_end_ < t_.size() && t_.at(line_end_) != '\n') ++line_end_;
        }
        const Py_ssize_t line_end = line_end_;
        if (line_end == failed_line_end_) return false;
        // At the LF that ends the line, the closing line after it; before it, only a CR can be a line break, with
        // the LF after it (CR LF, taken first) or alone.
        Py_ssize_t end = line_end;
        Py_ssize_t after = -1;
        if (end < t_.size() && closing_at(end + 1)) after = end + 1;
        while (after < 0 && end > begin) {
            --end;
            if (t_.at(end) != '\r') continue;
            if (end + 1 < t_.size() && t_.at(end + 1) == '\n' && closing_at(end + 2))
                after = end + 2;
            else if (closing_at(end + 1))
                after = end + 1;
        }
        if (after < 0) {
            failed_line_end_ = line_end;
            return false;
        }
        found.start = p;
        found.end = after + static_cast<Py_ssize_t>(form_.closing.size());
        found.group[0][0] = begin;
        found.group[0][1] = end;
        found.group[1][0] = form_.digit < 0 ? -1 : head + form_.digit;
        found.group[1][1] = found.group[1][0] + 1;
        return true;
    }
};

/// `scan(Text<Ch>)` for the characters of the str `text`, read in place: the caller holds the str, and a str does
/// not change.
template <class Scan>
auto with_text(PyObject* text, Scan&& scan) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return scan(Text<Py_UCS1>(PyUnicode_1BYTE_DATA(text), n));
        case PyUnicode_2BYTE_KIND: return scan(Text<Py_UCS2>(PyUnicode_2BYTE_DATA(text), n));
        default: return scan(Text<Py_UCS4>(PyUnicode_4BYTE_DATA(text), n));
    }
}

bool is_block(Own which) { return block_form(which) != nullptr; }

}  // namespace

py::object compile_own(Scope& scope, Own which, const char* text, const char* flag) {
    py::object pattern = compile_pattern(scope, text, flag);
    PyObject*& own = own_patterns[static_cast<std::size_t>(which)];
    if (own == nullptr) own = py::object(pattern).release().ptr();
    return pattern;
}

int is_own(PyObject* pattern, Own which) {
    PyObject* own = own_patterns[static_cast<std::size_t>(which)];
    if (own == nullptr) return 0;
    if (pattern == own) return 1;
    if (!Py_IS_TYPE(pattern, Py_TYPE(own))) return 0;
    return same_pattern(pattern, own);
}

int which_own(PyObject* pattern, Own& which) {
    for (std::size_t i = 0; i < own_count; ++i)
        if (own_patterns[i] == pattern) {
            which = static_cast<Own>(i);
            return 1;
        }
    for (std::size_t i = 0; i < own_count; ++i) {
        if (own_patterns[i] == nullptr || !Py_IS_TYPE(pattern, Py_TYPE(own_patterns[i]))) continue;
        const int same = same_pattern(pattern, own_patterns[i]);
        if (same != 0) {
            which = static_cast<Own>(i);
            return same;
        }
    }
    return 0;
}

bool Found::search(py::handle pattern, Own which, py::handle text) {
    Own own = which;
    const int known = PyUnicode_Check(text.ptr()) ? which_own(pattern.ptr(), own) : 0;
    if (known < 0) return false;
    const bool native = known == 1 && (own == which || (is_block(own) && is_block(which)));
    if (!native) {
        match_ = call_method_or_null(pattern, "search"_n, {text});
        return static_cast<bool>(match_);
    }
    text_ = borrowed(text);
    Span found;
    groups_ = 0;
    if (const BlockForm* form = block_form(own)) {
        const bool hit = with_text(text.ptr(), [&](const auto& t) { return BlockScan(t, *form).next(0, found); });
        if (hit) {
            names_[0] = &"data"_n;
            groups_ = 1;
        }
    } else if (own == Own::version || own == Own::model) {
        const LineForm& form = own == Own::version ? version_form : model_form;
        const bool hit = with_text(text.ptr(), [&](const auto& t) { return LineScan(t, form).first(found); });
        if (hit) {
            names_[0] = own == Own::version ? &"version"_n : &"model_type_name"_n;
            names_[1] = own == Own::version ? nullptr : &"model_type"_n;
            groups_ = own == Own::version ? 1 : 2;
        }
    }
    for (int i = 0; i < groups_; ++i) {
        spans_[i][0] = found.group[i][0];
        spans_[i][1] = found.group[i][1];
    }
    return true;
}

py::object Found::group(const Name& name) const {
    if (match_) return item_or_null(match_, name);
    for (int i = 0; i < groups_; ++i)
        if (std::strcmp(names_[i]->c_str(), name.c_str()) == 0)
            return owned(PyUnicode_Substring(text_.ptr(), spans_[i][0], spans_[i][1]));
    // Only the groups the parsers read are asked for.
    PyErr_SetString(PyExc_IndexError, "no such group");
    return {};
}

py::object cut_blocks(py::handle pattern, py::handle text) {
    Own own{};
    const int known = PyUnicode_Check(text.ptr()) ? which_own(pattern.ptr(), own) : 0;
    if (known < 0) return {};
    const BlockForm* form = known == 1 ? block_form(own) : nullptr;
    if (form == nullptr) return call_method_or_null(pattern, "sub"_n, {py::str("").ptr(), text});
    // The pieces between the matches, each match looked for where the one before it ended.
    py::list pieces;
    bool matched = false;
    const bool cut = with_text(text.ptr(), [&](const auto& t) {
        BlockScan scan(t, *form);
        Span found;
        Py_ssize_t from = 0;
        for (; scan.next(from, found); from = found.end)
            if (found.start > from) {
                auto piece = owned(PyUnicode_Substring(text.ptr(), from, found.start));
                if (!piece || PyList_Append(pieces.ptr(), piece.ptr()) < 0) return false;
            }
        matched = from > 0;
        if (from == t.size()) return true;
        auto rest = owned(PyUnicode_Substring(text.ptr(), from, t.size()));
        return rest && PyList_Append(pieces.ptr(), rest.ptr()) == 0;
    });
    if (!cut) return {};
    // Without a match, the text itself (as a str).
    if (!matched) return owned(PyUnicode_Substring(text.ptr(), 0, PyUnicode_GET_LENGTH(text.ptr())));
    return owned(PyUnicode_Join(py::str("").ptr(), pieces.ptr()));
}

// --- the version 17 tables and result blocks --------------------------------------------------------------------
//
// In text whose only line break is LF, a table of `_DATA_PATTERN` is read without choice but at two places: the
// optional CPT-name line (tried first) and the optional extra line at its end (tried first). Every "\s+" is followed
// by a character that is no white space and every "\d+" by one that is no digit, the pile lines stop where the
// line of data rows begins and the rows where the empty line is: each is the longest run. So a table starting at a
// line is found with or without its CPT-name line, and the rest of it (from the first character of the "PILE GROUP"
// line, `k`) is the same whichever way it was reached. The runs are looked up in constant time (`NextIndex`), and
// what follows a `k` is read once per search.
//
// `_RESULTS_PATTERN` repeats such tables until its end line: a depth-first search over the places where a table can
// end. From a table ending at `x`, the next try is after one extra line (at `u`), then at `x` itself; when tables
// start at both, they end at the same places (both reach the same "PILE GROUP" line). So the search from an opening
// line walks one chain of such places ("hubs"), and the end line is looked for in a fixed order: at every `u` from
// which no table starts, walking down the chain, then, walking back up, at each hub's `u` (when a table starts
// there) and `x`. The chains of all openings make a forest; which of their nodes hold the end line of which name is
// read once, and each opening's first end line is found by one sweep over the forest in the order of a depth-first
// walk.

/// The first place at or after a given one where a property of the text holds, in constant time: one bit per
/// character, and for each word of 64 of them the first word at or after it with a bit set.
class NextIndex {
public:
    template <class Holds>
    void build(Py_ssize_t n, Holds&& holds) {
        n_ = n;
        bits_.assign(static_cast<std::size_t>(n / 64 + 1), 0);
        for (Py_ssize_t i = 0; i < n; ++i)
            if (holds(i)) bits_[static_cast<std::size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
        next_word_.assign(bits_.size() + 1, bits_.size());
        for (std::size_t w = bits_.size(); w-- > 0;) next_word_[w] = bits_[w] != 0 ? w : next_word_[w + 1];
        before_word_.assign(bits_.size(), 0);
        for (std::size_t w = 1; w < bits_.size(); ++w)
            before_word_[w] = before_word_[w - 1] + std::popcount(bits_[w - 1]);
    }
    /// How many places before `i` (at most the text's length) the property holds at.
    Py_ssize_t count_before(Py_ssize_t i) const {
        const std::size_t w = static_cast<std::size_t>(i / 64);
        const std::uint64_t below = (std::uint64_t{1} << (i % 64)) - 1;
        return before_word_[w] + std::popcount(bits_[w] & below);
    }
    /// The first place at or after `i` where the property holds; the text's length for none.
    Py_ssize_t next(Py_ssize_t i) const {
        if (i >= n_) return n_;
        std::size_t w = static_cast<std::size_t>(i / 64);
        std::uint64_t word = bits_[w] & (~std::uint64_t{0} << (i % 64));
        if (word == 0) {
            w = next_word_[w + 1];
            if (w == bits_.size()) return n_;
            word = bits_[w];
        }
        return static_cast<Py_ssize_t>(w * 64) + std::countr_zero(word);
    }

private:
    Py_ssize_t n_ = 0;
    std::vector<std::uint64_t> bits_;
    std::vector<std::size_t> next_word_;
    std::vector<Py_ssize_t> before_word_;
};

struct V17Search::Indexes {
    Py_ssize_t n = 0;
    NextIndex nonspace;     // a character that "\s" does not match
    NextIndex newline;      // a LF
    NextIndex empty_line;   // a LF at the start of a line
};

namespace {

/// What follows the first character `k` of a table's "PILE GROUP" line, up to its end.
struct TableRest {
    Py_ssize_t pile_group[2];
    Py_ssize_t piles[2];
    Py_ssize_t columns[2];
    Py_ssize_t frame[2];
    Py_ssize_t end;         // after the empty line
    Py_ssize_t extra_end;   // after the extra line and its empty line; -1 for none
    bool found;
};

constexpr std::string_view piles_line = " : Number of piles in group\n";
constexpr std::string_view rows_line = " : Number of data rows\n";

/// The table steps in text[0:end] (the text read in place), where the text has no CR.
template <class Ch>
class TableScan {
public:
    TableScan(const Ch* s, Py_ssize_t end, const V17Search::Indexes& ix) : s_(s), end_(end), ix_(ix) {}

    Py_ssize_t line_end(Py_ssize_t i) const { return std::min(ix_.newline.next(i), end_); }
    /// The end of the run of white space at `i` ("\s+" takes all of it).
    Py_ssize_t space_end(Py_ssize_t i) const { return std::min(ix_.nonspace.next(i), end_); }
    Py_ssize_t digits_end(Py_ssize_t i) const {
        while (i < end_ && Py_UNICODE_ISDECIMAL(s_[i])) ++i;
        return i;
    }
    bool starts(Py_ssize_t i, std::string_view text) const { return text_at(s_, end_, i, text); }
    /// A non-empty line ends with a LF at `line_end` (which is set).
    bool full_line(Py_ssize_t i, Py_ssize_t& line_end_at) const {
        if (i >= end_ || s_[i] == '\n') return false;
        line_end_at = line_end(i);
        return line_end_at < end_;
    }
    Ch at(Py_ssize_t i) const { return s_[i]; }

    /// The table from the "PILE GROUP" at `k` on.
    TableRest rest(Py_ssize_t k) const {
        TableRest r{};
        r.found = false;
        if (!starts(k, "PILE GROUP ")) return r;
        r.pile_group[0] = k + 11;
        r.pile_group[1] = digits_end(r.pile_group[0]);
        if (r.pile_group[1] == r.pile_group[0] || r.pile_group[1] >= end_ || s_[r.pile_group[1]] != '\n') return r;
        // The count of piles.
        Py_ssize_t q = r.pile_group[1] + 1;
        Py_ssize_t w = space_end(q);
        if (w == q) return r;
        Py_ssize_t d = digits_end(w);
        if (d == w || !starts(d, piles_line)) return r;
        // The pile lines: as many as there are.
        r.piles[0] = d + static_cast<Py_ssize_t>(piles_line.size());
        Py_ssize_t c = r.piles[0];
        for (;;) {
            w = space_end(c);
            if (w == c) break;
            d = digits_end(w);
            if (d == w || d >= end_ || s_[d] != '\n') break;
            c = d + 1;
        }
        r.piles[1] = c;
        // The count of rows, the column line, the rows up to the empty line.
        w = space_end(c);
        if (w == c) return r;
        d = digits_end(w);
        if (d == w || !starts(d, rows_line)) return r;
        r.columns[0] = d + static_cast<Py_ssize_t>(rows_line.size());
        if (!full_line(r.columns[0], r.columns[1])) return r;
        r.frame[0] = r.columns[1] + 1;
        if (r.frame[0] >= end_ || s_[r.frame[0]] == '\n') return r;
        r.frame[1] = std::min(ix_.empty_line.next(r.frame[0]), end_);
        if (r.frame[1] >= end_) return r;
        r.end = r.frame[1] + 1;
        Py_ssize_t extra_end = 0;
        r.extra_end = full_line(r.end, extra_end) && extra_end + 1 < end_ && s_[extra_end + 1] == '\n'
                          ? extra_end + 2
                          : -1;
        r.found = true;
        return r;
    }

    /// The table starting at the line `y`, with its CPT-name line when it can be read so, else without; `rest`
    /// reads what follows a "PILE GROUP" (a memo of `rest`). False for none.
    template <class Rest>
    bool table(Py_ssize_t y, Rest&& rest_at, V17Table& table, TableRest& r) const {
        Py_ssize_t first_end = 0;
        if (!full_line(y, first_end)) return false;
        Py_ssize_t second_end = 0;
        if (full_line(first_end + 1, second_end)) {
            const Py_ssize_t q = second_end + 1;
            const Py_ssize_t k = space_end(q);
            if (k > q && (r = rest_at(k)).found) {
                table.cpt_name[0] = y;
                table.cpt_name[1] = first_end;
                table.pile_type[0] = first_end + 1;
                table.pile_type[1] = second_end;
                return true;
            }
        }
        const Py_ssize_t q = first_end + 1;
        const Py_ssize_t k = space_end(q);
        if (k > q && (r = rest_at(k)).found) {
            table.cpt_name[0] = table.cpt_name[1] = -1;
            table.pile_type[0] = y;
            table.pile_type[1] = first_end;
            return true;
        }
        return false;
    }

private:
    const Ch* s_;
    Py_ssize_t end_;
    const V17Search::Indexes& ix_;
};

/// A few of the latest `rest` results: the tables are looked for at each line in turn, and a line's two tries
/// reach the "PILE GROUP" line that the next line's tries reach again.
template <class Ch>
class RecentRests {
public:
    explicit RecentRests(const TableScan<Ch>& scan) : scan_(scan) {}
    TableRest operator()(Py_ssize_t k) {
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] == k) return rests_[i];
        next_ = (next_ + 1) % keys_.size();
        keys_[next_] = k;
        return rests_[next_] = scan_.rest(k);
    }

private:
    const TableScan<Ch>& scan_;
    std::array<Py_ssize_t, 4> keys_{-1, -1, -1, -1};
    std::array<TableRest, 4> rests_{};
    std::size_t next_ = 0;
};

/// A place where a table of a result block ends, and what the search does from there.
struct Hub {
    Py_ssize_t x;            // the table's end
    Py_ssize_t u;            // after the extra line that may follow; -1 for none
    bool u_starts;           // a table starts at u
    std::int64_t parent;     // the hub of the table read next; -1 for none
    Py_ssize_t parent_at;    // its place, -1 for none
    std::int64_t tin = 0;    // the order of the depth-first walk of the forest, and its last descendant's
    std::int64_t tout = 0;
};

/// An opening line "[name]" and the first table after it.
struct Opening {
    Py_ssize_t line;
    Py_ssize_t name[2];
    Py_ssize_t data;
    std::int64_t hub;   // -1 when no table starts at `data`
    Py_ssize_t end_line = -1;   // where its end line is found, -1 for none
};

template <class Ch>
std::vector<V17Block> find_blocks(const Ch* s, const V17Search::Indexes& ix) {
    const Py_ssize_t n = ix.n;
    const TableScan<Ch> scan(s, n, ix);
    // What follows each "PILE GROUP" (the first character that is no white space on its line) and the hub at each
    // line's start, by line.
    const std::size_t lines = static_cast<std::size_t>(ix.newline.count_before(n)) + 1;
    auto line_of = [&](Py_ssize_t at) { return static_cast<std::size_t>(ix.newline.count_before(at)); };
    std::vector<std::int64_t> rest_of_line(lines, -1);
    std::vector<TableRest> rests;
    auto rest_at = [&](Py_ssize_t k) -> TableRest {
        std::int64_t& known = rest_of_line[line_of(k)];
        if (known < 0) {
            known = static_cast<std::int64_t>(rests.size());
            rests.push_back(scan.rest(k));
        }
        return rests[static_cast<std::size_t>(known)];
    };
    // The end of the table starting at `y` (either way: both end alike), -1 for none.
    auto table_end = [&](Py_ssize_t y) -> Py_ssize_t {
        V17Table table;
        TableRest r;
        return y >= 0 && scan.table(y, rest_at, table, r) ? r.end : -1;
    };

    // The hubs, each made once, the chain from a new one walked until it meets a known one.
    std::vector<Hub> hubs;
    std::vector<std::int64_t> hub_of_line(lines, -1);
    auto hub_of = [&](Py_ssize_t x) -> std::int64_t {
        if (hub_of_line[line_of(x)] >= 0) return hub_of_line[line_of(x)];
        const std::int64_t made = static_cast<std::int64_t>(hubs.size());
        for (Py_ssize_t at = x; at >= 0 && hub_of_line[line_of(at)] < 0;) {
            Hub hub{};
            hub.x = at;
            Py_ssize_t extra_end = 0;
            hub.u = scan.full_line(at, extra_end) && extra_end + 1 < n && scan.at(extra_end + 1) == '\n'
                        ? extra_end + 2
                        : -1;
            const Py_ssize_t from_u = table_end(hub.u);
            hub.u_starts = from_u >= 0;
            hub.parent_at = hub.u_starts ? from_u : table_end(at);
            hub.parent = -1;
            hub_of_line[line_of(at)] = static_cast<std::int64_t>(hubs.size());
            hubs.push_back(hub);
            at = hub.parent_at;
        }
        return made;
    };

    std::vector<Opening> openings;
    for (Py_ssize_t o = 0; o < n; o = scan.line_end(o) + 1) {
        if (s[o] != '[') continue;
        const Py_ssize_t l = scan.line_end(o);
        if (l >= n || l - o < 3 || s[l - 1] != ']') continue;
        Opening opening{o, {o + 1, l - 1}, l + 1, -1};
        const Py_ssize_t x = table_end(opening.data);
        if (x >= 0) opening.hub = hub_of(x);
        openings.push_back(opening);
    }
    for (Hub& hub : hubs)
        if (hub.parent_at >= 0) hub.parent = hub_of_line[line_of(hub.parent_at)];

    // The names of the openings that have a table, in a trie of their characters.
    std::unordered_map<std::uint64_t, std::uint32_t> child;
    std::vector<std::int64_t> name_of_node{-1};
    std::size_t names = 0;
    std::vector<std::int64_t> opening_name(openings.size(), -1);
    for (std::size_t i = 0; i < openings.size(); ++i) {
        if (openings[i].hub < 0) continue;
        std::uint32_t node = 0;
        for (Py_ssize_t j = openings[i].name[0]; j < openings[i].name[1]; ++j) {
            const std::uint64_t key = (std::uint64_t{node} << 21) | static_cast<std::uint64_t>(s[j]);
            auto [it, added] = child.emplace(key, static_cast<std::uint32_t>(name_of_node.size()));
            if (added) name_of_node.push_back(-1);
            node = it->second;
        }
        if (name_of_node[node] < 0) name_of_node[node] = static_cast<std::int64_t>(names++);
        opening_name[i] = name_of_node[node];
    }
    if (names == 0) return {};

    // The depth-first walk of the forest.
    const std::size_t h = hubs.size();
    std::vector<std::size_t> first_child(h + 1, 0), children(h);
    for (const Hub& hub : hubs)
        if (hub.parent >= 0) ++first_child[static_cast<std::size_t>(hub.parent) + 1];
    for (std::size_t i = 0; i < h; ++i) first_child[i + 1] += first_child[i];
    {
        std::vector<std::size_t> fill(first_child.begin(), first_child.end() - 1);
        for (std::size_t i = 0; i < h; ++i)
            if (hubs[i].parent >= 0) children[fill[static_cast<std::size_t>(hubs[i].parent)]++] = i;
    }
    {
        std::int64_t clock = 0;
        std::vector<std::pair<std::size_t, std::size_t>> stack;   // hub, next child
        for (std::size_t root = 0; root < h; ++root) {
            if (hubs[root].parent >= 0) continue;
            hubs[root].tin = clock++;
            stack.emplace_back(root, first_child[root]);
            while (!stack.empty()) {
                auto& [at, next] = stack.back();
                if (next == first_child[at + 1]) {
                    hubs[at].tout = clock - 1;
                    stack.pop_back();
                    continue;
                }
                const std::size_t c = children[next++];
                hubs[c].tin = clock++;
                stack.emplace_back(c, first_child[c]);
            }
        }
    }

    // What each hub offers: the end lines at its places, by name, in the order they are tried.
    enum Kind : std::uint8_t { before, after, query };
    struct Event {
        std::size_t name;
        std::size_t hub;
        Kind kind;
        Py_ssize_t at;   // the end line's place, or the opening's index
    };
    std::vector<Event> events;
    auto offer = [&](std::size_t hub, Py_ssize_t z, Kind kind) {
        if (z < 0 || !scan.starts(z, "[END OF ")) return;
        std::uint32_t node = 0;
        for (Py_ssize_t j = z + 8; j < n; ++j) {
            if (s[j] == ']' && name_of_node[node] >= 0)
                events.push_back({static_cast<std::size_t>(name_of_node[node]), hub, kind, z});
            const auto it = child.find((std::uint64_t{node} << 21) | static_cast<std::uint64_t>(s[j]));
            if (it == child.end()) break;
            node = it->second;
        }
    };
    for (std::size_t i = 0; i < h; ++i) {
        if (hubs[i].u >= 0) offer(i, hubs[i].u, hubs[i].u_starts ? after : before);
        offer(i, hubs[i].x, after);
    }
    for (std::size_t i = 0; i < openings.size(); ++i)
        if (opening_name[i] >= 0)
            events.push_back({static_cast<std::size_t>(opening_name[i]), static_cast<std::size_t>(openings[i].hub),
                              query, static_cast<Py_ssize_t>(i)});
    // In the walk's order; at one hub, what it offers before the openings that start there.
    std::vector<std::size_t> bucket(h + 1, 0);
    for (const Event& e : events) ++bucket[static_cast<std::size_t>(hubs[e.hub].tin) + 1];
    for (std::size_t i = 0; i < h; ++i) bucket[i + 1] += bucket[i];
    std::vector<Event> sorted(events.size());
    for (const Event& e : events) sorted[bucket[static_cast<std::size_t>(hubs[e.hub].tin)]++] = e;

    // The sweep: per name, the hubs on the way from the current one to its forest's root that offer its end line
    // (innermost last). An end line where no table starts, nearest the opening, comes first; else the one of the
    // hub nearest the root.
    struct Offer {
        std::int64_t tout;
        std::size_t hub;
        Py_ssize_t at;
    };
    std::vector<std::vector<Offer>> offers[2] = {std::vector<std::vector<Offer>>(names),
                                                 std::vector<std::vector<Offer>>(names)};
    for (const Event& e : sorted) {
        const std::int64_t tin = hubs[e.hub].tin;
        for (auto* kind : {&offers[0][e.name], &offers[1][e.name]})
            while (!kind->empty() && kind->back().tout < tin) kind->pop_back();
        if (e.kind != query) {
            auto& stack = offers[e.kind][e.name];
            // A hub's u is tried before its x: the first offer of a hub stands.
            if (stack.empty() || stack.back().hub != e.hub) stack.push_back({hubs[e.hub].tout, e.hub, e.at});
            continue;
        }
        Opening& opening = openings[static_cast<std::size_t>(e.at)];
        if (!offers[before][e.name].empty())
            opening.end_line = offers[before][e.name].back().at;
        else if (!offers[after][e.name].empty())
            opening.end_line = offers[after][e.name].front().at;
    }

    // `finditer`: each block looked for after the one before it.
    std::vector<V17Block> blocks;
    Py_ssize_t from = 0;
    for (const Opening& opening : openings) {
        if (opening.line < from || opening.end_line < 0) continue;
        blocks.push_back({{opening.name[0], opening.name[1]}, {opening.data, opening.end_line}});
        from = opening.end_line + 8 + (opening.name[1] - opening.name[0]) + 1;
    }
    return blocks;
}

template <class Ch>
std::vector<V17Table> find_tables(const Ch* s, const V17Search::Indexes& ix, Py_ssize_t begin, Py_ssize_t end) {
    const TableScan<Ch> scan(s, end, ix);
    RecentRests<Ch> rests(scan);
    std::vector<V17Table> tables;
    for (Py_ssize_t p = begin; p < end;) {
        V17Table table;
        TableRest r;
        if (scan.table(p, rests, table, r)) {
            std::memcpy(table.pile_group, r.pile_group, sizeof r.pile_group);
            std::memcpy(table.piles, r.piles, sizeof r.piles);
            std::memcpy(table.columns, r.columns, sizeof r.columns);
            std::memcpy(table.frame, r.frame, sizeof r.frame);
            tables.push_back(table);
            p = r.extra_end >= 0 ? r.extra_end : r.end;
        } else {
            p = scan.line_end(p) + 1;
        }
    }
    return tables;
}

template <class Ch>
void build_indexes(const Ch* s, Py_ssize_t n, V17Search::Indexes& ix) {
    ix.n = n;
    ix.nonspace.build(n, [&](Py_ssize_t i) { return !Py_UNICODE_ISSPACE(s[i]); });
    ix.newline.build(n, [&](Py_ssize_t i) { return s[i] == '\n'; });
    ix.empty_line.build(n, [&](Py_ssize_t i) { return s[i] == '\n' && (i == 0 || s[i - 1] == '\n'); });
}

/// `read(chars)` for the characters of the str `text`, read in place.
template <class Read>
auto with_chars(PyObject* text, Read&& read) {
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return read(PyUnicode_1BYTE_DATA(text));
        case PyUnicode_2BYTE_KIND: return read(PyUnicode_2BYTE_DATA(text));
        default: return read(PyUnicode_4BYTE_DATA(text));
    }
}

}  // namespace

V17Search::V17Search(PyObject* text) : text_(text), indexes_(new Indexes) {
    with_chars(text, [&](const auto* s) { build_indexes(s, PyUnicode_GET_LENGTH(text), *indexes_); });
}

V17Search::~V17Search() { delete indexes_; }

std::vector<V17Block> V17Search::blocks() const {
    return with_chars(text_, [&](const auto* s) { return find_blocks(s, *indexes_); });
}

std::vector<V17Table> V17Search::tables(Py_ssize_t begin, Py_ssize_t end) const {
    return with_chars(text_, [&](const auto* s) { return find_tables(s, *indexes_, begin, end); });
}

bool v17_searchable(PyObject* text) {
    return PyUnicode_FindChar(text, '\r', 0, PyUnicode_GET_LENGTH(text), 1) == -1;
}

}  // namespace zpb
