// fast_paths.h: shortcuts of the evaluation and serialization hot paths, taken only while their result is known.
//
// Each shortcut computes what the general path would, without the protocol steps whose outcome is fixed while
// the module's namespace, its own classes and numpy are as the module made or found them. Every shortcut checks
// that state before it is taken and hands over to the general path when a check fails or when the general path
// would run Python code (an author's __eq__, a warning, an exception): it gives a result, or gives up without
// having done anything that shows. All of them are covered by the kit's switch of fast paths.
#pragma once

#include "fast_internals.h"

#include <cstdint>
#include <vector>

namespace zp::fast {

namespace py = pybind11;

/// The outcome of reading a dotted key through plain dicts: a value, a miss (which the general walk answers
/// with the key stored literally or `_ParamNotFoundError`), or a walk that meets something else (a list, a
/// mapping of its own, an error), which only the general walk can answer.
enum class Walk : std::uint8_t { found, missing, unknown };

/// Note the module's own objects and numpy's that the shortcuts compare with; at module exec, once the
/// classes and functions are bound.
void remember_originals(zk::ModuleBuilder& m);

/// `np.allclose(a, b)` for two exact floats, computed as numpy does, while the module's `np` is numpy and its
/// `allclose` is numpy's own: 1 or 0; -1 (no error set) when the call must be made.
int allclose(const zk::Call& c, py::handle a, py::handle b);

/// The walk of one `_serialize_params` call. The wire form of values of exact types whose dispatch is known
/// (float, int, bool, str, None, numpy's float64 and int64, numpy arrays, and lists, tuples and dicts of such) is
/// made here while the classes the dispatch would test first are plain classes that these types do not derive
/// from and numpy's `isnan` is numpy's; any other value goes to the general dispatch given. The nesting of the
/// values is counted as the general path counts it (RecursionError when too deep).
///
/// What the shortcuts rely on is looked at again whenever code may have run: each time the general dispatch is
/// left, and at each value that general code hands back here.
class Serializer {
public:
    /// The wire form of one value for which no shortcut was taken: a new reference, or null with the error set.
    /// It runs with the value's level of nesting entered, and hands the values it holds back to `value`.
    using Dispatch = py::object (*)(const zk::Call&, Serializer&, py::handle);

    Serializer(const zk::Call& c, Dispatch general) : call_(c), general_(general) {}
    /// The wire form of `data`, for general code (anything may have run since the last value): a new reference,
    /// or null with the error set.
    py::object value(py::handle data);
    /// `[serialize(item) for item in iterable]`, for general code: a new list, or null with the error set.
    py::object sequence(py::handle iterable);
    /// `{key: serialize(value) for key, value in mapping.items()}`, keys unchanged, for general code: a new dict,
    /// or null with the error set.
    py::object mapping(py::handle mapping);

private:
    /// Code may have run: what the shortcuts rely on must be looked at again.
    void ran() {
        checked_ = false;
        room_ = 0;   // code that ran may have changed the recursion limit
    }
    py::object walk(py::handle data);
    py::object containers_or_general(py::handle data);
    py::object walk_sequence(py::handle sequence);
    py::object walk_dict(py::handle dict);
    py::object walk_listed(py::object listed);

    /// The wire form of `value` when known: a new reference; null (no error set) otherwise.
    PyObject* scalar(PyObject* value);
    /// One more level of nesting entered, as the general path enters it for each value (RecursionError when too
    /// deep): false with the error set.
    bool enter() {
        if (!zk::enter_level(" while serializing a parameter value")) return false;
        if (++depth_ > room_) room_ = depth_;
        return true;
    }
    void leave() {
        --depth_;
        zk::leave_level();
    }
    /// True when the level below the current one was entered since code last ran: entering it again would
    /// succeed, and a value that takes no more may skip it.
    bool room_for_one() const { return depth_ < room_; }
    /// True when exact lists, tuples and dicts can be walked without the class tests (the same state as `scalar`).
    bool containers();
    /// True when `value` is exactly numpy's ndarray and its wire form is that of its `tolist()` (the same state
    /// as `scalar`). The array's own tolist runs no Python code: the state still holds after it.
    bool array(PyObject* value);
    /// `array.tolist()` for such an array; null with the error set.
    static py::object listed(PyObject* array);
    bool check();

    const zk::Call& call_;
    Dispatch general_;
    bool checked_ = false;
    bool valid_ = false;
    int depth_ = 0;   // levels entered within the call
    int room_ = 0;    // the deepest level entered since code last ran
    std::uint16_t fast_types_ = 0;   // bit per known type that no tested class claims
};

/// A constraint operand made only of the module's own Lookup and boolean operators, with their own
/// `_evaluate`, turned into a native tree that is evaluated for one row of a dynamic array (or for the whole
/// parameter set) without calls through the object protocol.
class CompiledOperand {
public:
    /// Compile `operand` for evaluation inside `DynamicArrayConstraint._evaluate(params)`, where each row is
    /// seen under the key "$row" of a copy of `params`. False (no error set) when it cannot be compiled.
    bool compile(const zk::Call& c, py::handle operand, py::handle params);
    /// The operand's value for `row`: a new reference; null (no error set) when the general evaluation must
    /// give it (a warning, an exception, a value whose comparison runs Python code).
    PyObject* evaluate(PyObject* params, PyObject* row) const;

    /// The objects a tree was compiled from, first each object holding others and then those, with their
    /// stamps then.
    using Seen = std::vector<std::pair<PyObject*, zk::ObjectStamp>>;
    /// Compile `operand` to be kept and evaluated on whole parameter sets (no row) for as long as everything
    /// in `seen` keeps its stamp: built of objects only (no list whose items could change unseen), comparing
    /// floats as numpy's allclose does now. False (no error set) when it cannot be compiled.
    bool compile_standing(const zk::Call& c, py::handle operand, Seen& seen);
    /// The value of a tree compiled standing, for `params`, as `evaluate` gives it.
    PyObject* evaluate_standing(const zk::Call& c, PyObject* params) const;

private:
    enum class Kind : std::uint8_t { constant, lookup, all, any, negate, equal, not_equal };
    struct Key {
        py::object whole;   // the dotted key
        py::tuple parts;    // its components
    };
    struct Node {
        Kind kind;
        py::object constant;              // constant: the value
        int key = -1;                     // lookup: index in keys_
        std::vector<int> children;        // operators: operand nodes
        std::vector<int> texts;           // equal: keys_ of the text operands, in order
    };
    int add(const zk::Call& c, py::handle operand, int depth);
    int constant(const zk::Call& c, py::handle value);
    int key(py::handle text);
    /// Whether exact floats may be compared as numpy's allclose compares them: `allowed`, known when the tree was
    /// compiled for rows; or, with `call`, checked at each comparison against the `np` of that call.
    struct Floats {
        const zk::Call* call;
        bool allowed;
    };
    PyObject* value(int node, PyObject* params, PyObject* row, const Floats& floats) const;
    PyObject* compare(const Node& n, PyObject* params, PyObject* row, const Floats& floats) const;
    Walk walk(const Key& k, PyObject* params, PyObject* row, py::object& result) const;

    std::vector<Node> nodes_;
    std::vector<Key> keys_;
    Seen* seen_ = nullptr;   // compiling standing: where the objects go
    bool floats_ = false;    // compiled for rows: numpy's allclose may be used on exact floats
};

/// `_get_key_recursive(params, key)` when the walk through plain dicts for a str key finds a value, or the key
/// stored literally in `params`: the value (a new reference); null (no error set) when the general walk must
/// run (a miss, another container, a str subclass). Keys are split once: the parts of recent keys are kept.
PyObject* read_key(PyObject* params, PyObject* key);

/// True when `_get_key_recursive(params, key)`, as the calling function finds it, is known to raise the
/// module's `_ParamNotFoundError`: the module's own walk and error class, a str key whose walk through plain
/// dicts misses, and no such literal key in `params`. False when it may find a value or fail otherwise.
bool key_missing(const zk::Call& c, PyObject* params, PyObject* key);

/// `lookup._evaluate(params)` when `lookup` is the module's own Lookup with its own `_evaluate`, the calling
/// function's `_get_key_recursive` is the module's, and the walk through plain dicts finds the value (or the
/// key stored literally): the value, a new reference; null (no error set) when the general call must give it.
PyObject* lookup_value(const zk::Call& c, py::handle lookup, py::handle params);

/// `operand._evaluate(params)` for the module's own Lookup and operators (exactly those classes, their own
/// bodies), built of Lookups, operators and plain values: a new reference; null (no error set) when the general
/// evaluation must give it (a warning, an exception, a value whose comparison runs Python code).
PyObject* operand_value(const zk::Call& c, py::handle operand, py::handle params);

/// True when `constraint` is known to be no DynamicArrayConstraint or RowLookup (as the calling function's
/// module names them) and not callable: a constraint that an earlier evaluation compiled and kept, while all it
/// was compiled from holds, whose class decides that. False when it must be asked.
bool plain_constraint(const zk::Call& c, py::handle constraint);
/// `cls._get_visibility(constraint, params, None, ...)` while Field's own steps would run for it, for a bool or a
/// kept constraint that gives one: that bool; null (no error set) when the steps must give the visibility.
py::object visibility(const zk::Call& c, py::handle cls, py::handle constraint, py::handle params);
/// `receiver._get_min_max(constraint, params, None, ...)` likewise, for None, an int, a float, or a kept
/// constraint that gives one of those: that value; null (no error set) when the steps must give the bound.
py::object min_max(const zk::Call& c, py::handle receiver, py::handle constraint, py::handle params);

/// The values of `[cls.<method>(operand, row, ...) for row in rows]`, `method` one of Field's two evaluation
/// staticmethods, that are known without the call: while the method is Field's own, `operand` the module's
/// RowLookup and `rows` a list, a row's value that needs none of the method's checks is read from the row.
class RowValues {
public:
    RowValues(const zk::Call& c, py::handle cls, const zk::Name& method, py::handle operand, py::handle rows);
    /// The value for `row`: a new reference; null (no error set) when the method must give it. The method may run
    /// any code: the next read looks at what it relies on again.
    py::object read(py::handle row) {
        if (stale_) ready_ = ready_ && prepare();
        py::object value;
        if (ready_) value = py::reinterpret_steal<py::object>(read_key(row.ptr(), target_.ptr()));
        if (value && !untouched(value.ptr())) value = py::object();
        stale_ = !value;
        return value;
    }

private:
    bool prepare();
    /// True for a value that the method returns as it is: a bool for visibility, None or exactly an int or a
    /// float for a bound. Any other value goes through the method's own checks and warnings.
    bool untouched(PyObject* value) const {
        if (visibility_) return PyBool_Check(value);
        return value == Py_None || PyLong_CheckExact(value) || PyFloat_CheckExact(value);
    }
    const zk::Call& call_;
    py::handle cls_;
    const zk::Name& method_;
    py::handle operand_;
    bool visibility_ = false;   // the method evaluates a visibility, not a bound
    bool ready_ = false;
    bool stale_ = false;
    py::object target_;   // the RowLookup's dotted key
};

}  // namespace zp::fast
