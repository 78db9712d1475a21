#include "platform/x11/x11_extension_lock.h"

#include <pthread.h>

namespace vorlyn::platform {

namespace {

// Writer-preferring, so that frame after frame of overlapping captures cannot hold a close off forever. Never
// destroyed: capture threads left to finish on their own may close their displays while the process exits.
pthread_rwlock_t& ExtensionRecordsLock() {
    static pthread_rwlock_t* lock = [] {
        auto* made = new pthread_rwlock_t;
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(made, &attributes);
        pthread_rwlockattr_destroy(&attributes);
        return made;
    }();
    return *lock;
}

}  // namespace

X11ExtensionUse::X11ExtensionUse() { pthread_rwlock_rdlock(&ExtensionRecordsLock()); }

X11ExtensionUse::~X11ExtensionUse() { pthread_rwlock_unlock(&ExtensionRecordsLock()); }

void CloseX11Display(Display* display) {
    pthread_rwlock_t& lock = ExtensionRecordsLock();
    pthread_rwlock_wrlock(&lock);
    XCloseDisplay(display);
    pthread_rwlock_unlock(&lock);
}

}  // namespace vorlyn::platform
