// Clang's thread-safety annotations (https://clang.llvm.org/docs/ThreadSafetyAnalysis.html):
// with `-Wthread-safety` the compiler checks that a field marked GUARDED_BY(mu) is touched only
// while `mu` is held, and that a function marked REQUIRES(mu) is called only with `mu` held.
// Other compilers see empty macros. The capability types that go with them are in mutex.h.
#pragma once

#if defined(__clang__)
#define QUORVANEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORVANEL_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a capability); `x` names its kind in diagnostics ("mutex").
#ifndef CAPABILITY
#define CAPABILITY(x) QUORVANEL_THREAD_ANNOTATION(capability(x))
#endif

// An RAII type that holds a capability for its lifetime.
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY QUORVANEL_THREAD_ANNOTATION(scoped_lockable)
#endif

// A field read or written only while `x` is held.
#ifndef GUARDED_BY
#define GUARDED_BY(x) QUORVANEL_THREAD_ANNOTATION(guarded_by(x))
#endif

// A pointer whose pointee is read or written only while `x` is held.
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) QUORVANEL_THREAD_ANNOTATION(pt_guarded_by(x))
#endif

// A function that must be called with the capabilities held (exclusively, or at least shared).
#ifndef REQUIRES
#define REQUIRES(...) QUORVANEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) QUORVANEL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#endif

// A function that takes the capabilities and returns holding them, or releases them.
#ifndef ACQUIRE
#define ACQUIRE(...) QUORVANEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE_SHARED
#define ACQUIRE_SHARED(...) QUORVANEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) QUORVANEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef RELEASE_SHARED
#define RELEASE_SHARED(...) QUORVANEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#endif

// A function that must be called without the capabilities held (it takes them itself).
#ifndef EXCLUDES
#define EXCLUDES(...) QUORVANEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif

// Turns the analysis off for one function, where it cannot follow what the code does.
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS QUORVANEL_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif
