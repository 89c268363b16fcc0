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

#include <array>
#include <cstring>
#include <string_view>

namespace zpb {

using namespace zk;

namespace {

// --- the module's own patterns ----------------------------------------------------------------------------------

constexpr std::size_t own_count = static_cast<std::size_t>(Own::tables) + 1;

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

}  // namespace zpb
