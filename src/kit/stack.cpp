// stack.cpp: the guard of the C stack under every native recursion whose depth follows the input.
//
// The interpreter counts levels, not bytes: its recursion limit says nothing of the stack a level of native
// code takes, nor of the stack the thread has (a request thread of a server may have 256 KiB, the main thread
// 8 MiB). So each level asks here whether the thread's stack still has room: the bounds of the thread's stack
// are taken once per thread (pthread_getattr_np), and a level is refused, with the interpreter's
// RecursionError, once fewer than `kStackMargin` bytes are left below it. The margin is what a level may use
// between two checks, plus what a caller does at the bottom of a recursion that has not gone through a check
// (raising the error, a callback that runs a little Python code, numpy's conversions).
#include "internal.h"

#include <cstdint>

#if defined(__linux__) || defined(__GLIBC__)
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#define ZK_THREAD_BOUNDS 1
#endif

namespace zk {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Instrumented frames are several times larger (red zones around every local whose address is taken).
constexpr std::uintptr_t kStackMargin = 96 * 1024;
#else
constexpr std::uintptr_t kStackMargin = 64 * 1024;
#endif
// Where the thread's bounds cannot be had (a stack the thread library does not know, or no /proc for the main
// thread), the guard assumes this much stack below the first place it was asked from, margin included.
constexpr std::uintptr_t kAssumedStack = 256 * 1024;
constexpr std::uintptr_t kPage = 4096;

/// What is known of the current thread's stack: [low, high), when known.
struct ThreadStack {
    bool looked = false;
    bool known = false;
    bool main = false;   // the process's main thread, whose stack is reserved to its full size
    std::uintptr_t low = 0, high = 0;
};
constinit thread_local ThreadStack thread_stack{};

void look_up_bounds(ThreadStack& t) noexcept {
    t.looked = true;
#ifdef ZK_THREAD_BOUNDS
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0 && base != nullptr && size > 0) {
        t.low = reinterpret_cast<std::uintptr_t>(base);
        t.high = t.low + size;
        t.known = true;
    }
    pthread_attr_destroy(&attr);
    // The main thread's stack grows into room the kernel keeps for it, up to a finite limit: nothing else is
    // ever mapped there. (Without a limit the thread library reports room up to the next mapping.)
    rlimit limit{};
    t.main = t.known && getpid() == static_cast<pid_t>(gettid()) && getrlimit(RLIMIT_STACK, &limit) == 0 &&
             limit.rlim_cur != RLIM_INFINITY;
#endif
}

/// The window of stack pointers that have room in the stack [low, high).
detail::StackWindow window_of(std::uintptr_t low, std::uintptr_t high) noexcept {
    std::uintptr_t floor = high - low > kStackMargin ? low + kStackMargin : high;
    return {floor, high - floor};
}

[[gnu::cold, gnu::noinline]] bool refuse(const char* where) noexcept {
    if (where != nullptr) PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
    return false;
}

}  // namespace

namespace detail {

constinit StackWindow main_stack_window{};
constinit thread_local StackWindow stack_window{};

bool stack_room_slow(std::uintptr_t sp, const char* where) noexcept {
    ThreadStack& t = thread_stack;
    if (!t.looked) look_up_bounds(t);
    if (t.known && sp >= t.low && sp < t.high) {
        stack_window = window_of(t.low, t.high);
        if (t.main) main_stack_window = stack_window;
        return sp - stack_window.floor < stack_window.span ? true : refuse(where);
    }
    // A stack of unknown extent. Within kAssumedStack below the window in use it is that window's stack, whose
    // room has run out; elsewhere it is another stack (a coroutine library's), taken from here down.
    StackWindow& w = stack_window;
    if (w.span != 0 && sp < w.floor && w.floor - sp < kAssumedStack) return refuse(where);
    std::uintptr_t top = (sp + kPage) & ~(kPage - 1);
    stack_window = window_of(top - kAssumedStack, top);
    return true;
}

}  // namespace detail

}  // namespace zk
