// suggest.cpp: "Did you mean ...?": the name closest to a mistyped one.
#include "internal.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace zk {

namespace {

// The interpreter's cost model for name suggestions: inserting or deleting a
// byte costs 2, changing only its case 1, any other change 2. Names are
// compared as UTF-8 bytes.
constexpr std::size_t kStep = 2;
constexpr std::size_t kCaseOnly = 1;
constexpr std::size_t kLongest = 40;        // longer (after trimming) never match
constexpr Py_ssize_t kMostCandidates = 750;  // more candidates: no suggestion at all

std::size_t change_cost(unsigned char x, unsigned char y) {
    if (x == y) return 0;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    return lower(x) == lower(y) ? kCaseOnly : kStep;
}

/// Edit distance of `a` and `b` under the cost model, or `limit + 1` when it
/// exceeds `limit` (or a name is too long to be worth comparing).
std::size_t distance(std::string_view a, std::string_view b, std::size_t limit) {
    while (!a.empty() && !b.empty() && a.front() == b.front()) a.remove_prefix(1), b.remove_prefix(1);
    while (!a.empty() && !b.empty() && a.back() == b.back()) a.remove_suffix(1), b.remove_suffix(1);
    if (a.empty() || b.empty()) return (a.size() + b.size()) * kStep;
    if (a.size() > kLongest || b.size() > kLongest) return limit + 1;

    // One row of the classic table: row[j] is the cost of turning the first
    // i bytes of `b` into the first j+1 bytes of `a`.
    std::vector<std::size_t> row(a.size());
    for (std::size_t j = 0; j < a.size(); ++j) row[j] = (j + 1) * kStep;
    std::size_t cost = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::size_t diagonal = i * kStep;   // cost of b[:i] -> a[:0]
        std::size_t left = (i + 1) * kStep;  // cost of b[:i+1] -> a[:0]
        std::size_t best_in_row = SIZE_MAX;
        for (std::size_t j = 0; j < a.size(); ++j) {
            std::size_t replace = diagonal + change_cost(static_cast<unsigned char>(b[i]), static_cast<unsigned char>(a[j]));
            std::size_t insert_or_delete = std::min(left, row[j]) + kStep;
            diagonal = row[j];
            cost = std::min(replace, insert_or_delete);
            row[j] = left = cost;
            best_in_row = std::min(best_in_row, cost);
        }
        if (best_in_row > limit) return limit + 1;
    }
    return cost;
}

}  // namespace

PyObject* closest_name(PyObject* name, PyObject* candidates) {
    Py_ssize_t count = PyList_GET_SIZE(candidates);
    if (count >= kMostCandidates) return nullptr;
    Py_ssize_t name_size = 0;
    const char* name_text = PyUnicode_AsUTF8AndSize(name, &name_size);
    if (name_text == nullptr) return nullptr;
    PyObject* best = nullptr;
    std::size_t best_cost = SIZE_MAX;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(candidates, i);
        int same = PyObject_RichCompareBool(name, item, Py_EQ);
        if (same < 0) return nullptr;
        if (same) continue;
        Py_ssize_t item_size = 0;
        const char* item_text = PyUnicode_AsUTF8AndSize(item, &item_size);
        if (item_text == nullptr) return nullptr;
        // At most a third of the characters involved may change, and only a
        // strictly better match replaces the one found so far.
        std::size_t limit = static_cast<std::size_t>(name_size + item_size + 3) * kStep / 6;
        if (best != nullptr) limit = std::min(limit, best_cost - 1);
        std::size_t cost = distance({name_text, static_cast<std::size_t>(name_size)},
                                    {item_text, static_cast<std::size_t>(item_size)}, limit);
        if (cost > limit) continue;
        best = item;
        best_cost = cost;
    }
    return Py_XNewRef(best);
}

}  // namespace zk
