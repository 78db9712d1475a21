#pragma once

// A std::mutex that clang's thread-safety analysis knows as a lock (libstdc++'s carries no
// annotations), and the scoped lock that holds it. Members it guards are marked
// VORLYN_GUARDED_BY(mutex_), functions that need it held VORLYN_REQUIRES(mutex_).
//
//   vorlyn::MutexLock lock(mutex_);
//   changed_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) { return done_; });
//
// A lambda runs as a function of its own for the analysis, hence the annotation on it.

#include <mutex>

#include "platform/thread_annotations.h"

namespace vorlyn {

class VORLYN_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() VORLYN_ACQUIRE() { mutex_.lock(); }
    void unlock() VORLYN_RELEASE() { mutex_.unlock(); }
    bool try_lock() VORLYN_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    std::mutex& native() VORLYN_RETURN_CAPABILITY(this) { return mutex_; }

private:
    std::mutex mutex_;
};

// Holds the mutex from construction to destruction, like std::unique_lock, and may give it back
// and take it again in between. native() is the std::unique_lock that std::condition_variable
// waits with.
class VORLYN_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) VORLYN_ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~MutexLock() VORLYN_RELEASE() = default;
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() VORLYN_ACQUIRE() { lock_.lock(); }
    void unlock() VORLYN_RELEASE() { lock_.unlock(); }

    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace vorlyn
