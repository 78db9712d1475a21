#pragma once

// Clang's thread-safety annotations: which mutex guards a member, which locks a function needs
// or takes. clang++ -Wthread-safety checks them (the ctest thread_safety_check); other compilers
// see nothing. platform/mutex.h has the mutex and scoped lock that carry them.

#if defined(__clang__)
#define VORLYN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VORLYN_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks.
#define VORLYN_CAPABILITY(name) VORLYN_THREAD_ANNOTATION(capability(name))
// On a class: its objects hold a lock for their lifetime (RAII).
#define VORLYN_SCOPED_CAPABILITY VORLYN_THREAD_ANNOTATION(scoped_lockable)

// On a member: read and written only with the lock held.
#define VORLYN_GUARDED_BY(lock) VORLYN_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer member: what it points to is read and written only with the lock held.
#define VORLYN_PT_GUARDED_BY(lock) VORLYN_THREAD_ANNOTATION(pt_guarded_by(lock))
// On a lock: the order in which it is taken relative to others.
#define VORLYN_ACQUIRED_BEFORE(...) VORLYN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VORLYN_ACQUIRED_AFTER(...) VORLYN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: the caller holds the locks (exclusively, or at least shared).
#define VORLYN_REQUIRES(...) VORLYN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VORLYN_REQUIRES_SHARED(...) VORLYN_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: it takes the locks and returns with them held.
#define VORLYN_ACQUIRE(...) VORLYN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VORLYN_ACQUIRE_SHARED(...) VORLYN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// On a function: it gives back locks the caller held.
#define VORLYN_RELEASE(...) VORLYN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VORLYN_RELEASE_SHARED(...) VORLYN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// On a function: it takes the locks when it returns the given value.
#define VORLYN_TRY_ACQUIRE(...) VORLYN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function: the caller must not hold the locks (the function takes them itself).
#define VORLYN_EXCLUDES(...) VORLYN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it checks at run time that the lock is held.
#define VORLYN_ASSERT_CAPABILITY(lock) VORLYN_THREAD_ANNOTATION(assert_capability(lock))
// On a function: it returns (a reference to) the lock.
#define VORLYN_RETURN_CAPABILITY(lock) VORLYN_THREAD_ANNOTATION(lock_returned(lock))
// On a function: not checked; for locking the analysis cannot follow.
#define VORLYN_NO_THREAD_SAFETY_ANALYSIS VORLYN_THREAD_ANNOTATION(no_thread_safety_analysis)
