// Linked into the test programs (and velt-ui, which the interrupt tests run) of
// ThreadSanitizer builds only.
//
// QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): until it execs, the
// child runs on the parent's memory and thread-local storage. The clone
// interceptor of ThreadSanitizer (GCC 12) does its after-fork bookkeeping for the
// child on that shared thread state, which leaves the parent thread ignoring its
// later locks and unlocks: every mutex hand-over after the first QProcess start
// is then reported as a race. Without those two flags the start is an ordinary
// fork, which the interceptor handles; QProcess learns whether the exec worked
// through its pipe either way.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list rest;
    va_start(rest, arg);
    auto* parent_tid = va_arg(rest, pid_t*);
    auto* tls = va_arg(rest, void*);
    auto* child_tid = va_arg(rest, pid_t*);
    va_end(rest);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    // The sanitizer's interceptor, which calls the C library's clone.
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    constexpr int vfork_like = CLONE_VM | CLONE_VFORK;
    if ((flags & vfork_like) == vfork_like && (flags & CLONE_THREAD) == 0) flags &= ~vfork_like;
    return next(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
