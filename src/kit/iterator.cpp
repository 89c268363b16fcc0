// iterator.cpp: lazy native iterators that behave like generator objects.
#include "internal.h"

namespace zk {

namespace {

// An iterator moves between suspended and running, one round trip per item, and ends in finished,
// which it never leaves. Outside finished the producer pointer is non-null, so iterator_next can
// dereference it without a test.
enum class State : unsigned char { suspended, running, finished };

struct IteratorObject {
    PyObject_HEAD
    Producer* producer;     // owned; null once closed
    State state;
    const char* name;
    const char* qualname;
    PyObject* weaklist;
};

// Null until the first iterator is made; iterator_type() fills it and its reference is never given
// up.
PyTypeObject* the_type = nullptr;

IteratorObject* as_iterator(PyObject* self) { return reinterpret_cast<IteratorObject*>(self); }

// Ends the iteration with cleanup. The state and the pointer change before close() runs, so code
// that close() sets off and that reaches this iterator again finds it finished, with nothing left
// to close or delete a second time.
void finish(IteratorObject* it) noexcept {
    it->state = State::finished;
    if (Producer* p = it->producer) {
        it->producer = nullptr;
        p->close();
        delete p;
    }
}

PyObject* iterator_next(PyObject* self) {
    IteratorObject* it = as_iterator(self);
    if (it->state == State::finished) return nullptr;   // StopIteration, as an exhausted generator
    if (it->state == State::running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    // Set before the producer runs: next() may execute Python code that calls back into this same
    // iterator, and that inner call must get the ValueError above.
    it->state = State::running;
    try {
        py::object item = it->producer->next();
        if (item) {
            it->state = State::suspended;
            return item.release().ptr();
        }
    } catch (...) {
        translate_exception();
    }
    // Exhausted or failed: either way the generator is done. A StopIteration
    // escaping the producer becomes a RuntimeError, as in a generator.
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
        // Both setters steal a reference while take_error() gave only one, hence the extra
        // Py_NewRef for the cause.
        PyObject* stop = take_error();
        PyErr_SetString(PyExc_RuntimeError, "generator raised StopIteration");
        PyObject* runtime = take_error();
        PyException_SetCause(runtime, Py_NewRef(stop));
        PyException_SetContext(runtime, stop);
        restore_error(runtime);
    }
    // The error, if there is one, is held aside so that close() starts with a clear indicator and
    // cannot replace it. After plain exhaustion this is null, and the null result alone means
    // StopIteration.
    PyObject* error = take_error();
    finish(it);
    restore_error(error);
    return nullptr;
}

// Refused while running, since finish() would delete the producer whose next() is still on the
// stack. A second close finds no producer and simply returns None.
PyObject* iterator_close(PyObject* self, PyObject*) {
    IteratorObject* it = as_iterator(self);
    if (it->state == State::running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    finish(it);
    Py_RETURN_NONE;
}

int iterator_traverse(PyObject* self, visitproc visit, void* arg) {
    // Instances of a heap type own a reference to it, so the collector has to be told of it too.
    Py_VISIT(Py_TYPE(self));
    IteratorObject* it = as_iterator(self);
    return it->producer ? it->producer->traverse(visit, arg) : 0;
}

/// Drop the producer without running its cleanup (which finalize has run).
void discard(IteratorObject* it) noexcept {
    if (Producer* p = it->producer) {
        // Detached before the delete, because the destructor may drop Python objects whose own
        // cleanup runs code that sees this iterator.
        it->producer = nullptr;
        it->state = State::finished;
        delete p;
    }
}

// As for a generator, the cleanup runs in the finalizer: the collector calls it
// before it clears anything, so the producer still sees its objects intact.
void iterator_finalize(PyObject* self) {
    PyObject* pending = take_error();   // cleanup must not disturb an error in flight
    finish(as_iterator(self));
    restore_error(pending);
}

int iterator_clear(PyObject* self) {
    discard(as_iterator(self));
    return 0;
}

void iterator_dealloc(PyObject* self) {
    // The finalizer comes first, while the object is still tracked and whole; it is skipped if the
    // collector already ran it.
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;   // resurrected
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    IteratorObject* it = as_iterator(self);
    if (it->weaklist) PyObject_ClearWeakRefs(self);
    discard(it);
    tp->tp_free(self);
    // Gives back the instance's reference to its type, last because tp_free is reached through
    // that type.
    Py_DECREF(tp);
}

PyObject* iterator_repr(PyObject* self) {
    return PyUnicode_FromFormat("<generator object %s at %p>", as_iterator(self)->qualname, self);
}

PyObject* get_name(PyObject* self, void*) { return PyUnicode_FromString(as_iterator(self)->name); }
PyObject* get_qualname(PyObject* self, void*) { return PyUnicode_FromString(as_iterator(self)->qualname); }
// True can be seen only by code that runs during next(); during close() the state is already
// finished, so it gives False.
PyObject* get_running(PyObject* self, void*) { return PyBool_FromLong(as_iterator(self)->state == State::running); }

PyGetSetDef iterator_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"gi_running", get_running, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// PyType_FromSpec takes the weak reference list's offset from this specially named entry, which is
// what makes the iterators weakly referenceable.
PyMemberDef iterator_members[] = {
    {"__weaklistoffset__", ZK_T_PYSSIZET, offsetof(IteratorObject, weaklist), ZK_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef iterator_methods[] = {
    {"close", iterator_close, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot iterator_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(iterator_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(iterator_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(iterator_clear)},
    {Py_tp_finalize, reinterpret_cast<void*>(iterator_finalize)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(iterator_next)},
    {Py_tp_repr, reinterpret_cast<void*>(iterator_repr)},
    {Py_tp_getset, iterator_getset},
    {Py_tp_methods, iterator_methods},
    {Py_tp_members, iterator_members},
    {0, nullptr},
};

// Python code cannot instantiate the type, so each instance comes from make_iterator() with a
// producer set. The name splits at its last dot: __module__ is "zelvan" and __name__ is
// "generator".
PyType_Spec iterator_spec = {
    "zelvan.generator",
    sizeof(IteratorObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    iterator_slots,
};

// Makes the type on first use. A failure throws and leaves the_type null, so a later call tries
// again.
PyTypeObject* iterator_type() {
    if (the_type == nullptr) {
        PyObject* t = PyType_FromSpec(&iterator_spec);
        if (t == nullptr) throw py::error_already_set();
        the_type = reinterpret_cast<PyTypeObject*>(t);   // kept for the life of the process
    }
    return the_type;
}

}  // namespace

py::object make_iterator(std::unique_ptr<Producer> producer, const char* name, const char* qualname) {
    PyTypeObject* tp = iterator_type();
    auto* it = PyObject_GC_New(IteratorObject, tp);
    if (it == nullptr) throw py::error_already_set();
    // Ownership passes only once the allocation has succeeded; if an earlier step throws, the
    // unique_ptr still deletes the producer. PyObject_GC_New does not initialise these fields, so
    // each is set here.
    it->producer = producer.release();
    it->state = State::suspended;
    it->name = name;
    it->qualname = qualname;
    it->weaklist = nullptr;
    // Tracked last: from here on the collector may call iterator_traverse, which reads the
    // producer.
    PyObject_GC_Track(it);
    return owned(reinterpret_cast<PyObject*>(it));
}

}  // namespace zk
