/*
 * Answers with the install root and the application's path: constants in a product build, values
 * that can be replaced under one mutex in a testing build.
 */
#include "installer/install_paths.h"

#include "platform/mutex.h"

namespace vorlyn::installer {

namespace {

constexpr char kApplication[] = "/opt/Vorlyn-Remote/Vorlyn-Remote";

#ifdef VORLYN_INSTALLER_TESTING
vorlyn::Mutex g_mutex;
// Empty means not replaced, for this path and the next; setting an empty path brings the product's
// value back.
std::filesystem::path g_root VORLYN_GUARDED_BY(g_mutex);
std::filesystem::path g_application VORLYN_GUARDED_BY(g_mutex);
#endif

}  // namespace

std::filesystem::path InstallRoot() {
#ifdef VORLYN_INSTALLER_TESTING
    const vorlyn::MutexLock lock(g_mutex);
    // The copy is made while the lock is held, so a setter on another thread cannot change the
    // path halfway through.
    if (!g_root.empty()) return g_root;
#endif
    return "/";
}

std::filesystem::path ApplicationPath() {
#ifdef VORLYN_INSTALLER_TESTING
    const vorlyn::MutexLock lock(g_mutex);
    if (!g_application.empty()) return g_application;
#endif
    return kApplication;
}

#ifdef VORLYN_INSTALLER_TESTING
void SetInstallRootForTesting(std::filesystem::path root) {
    const vorlyn::MutexLock lock(g_mutex);
    g_root = std::move(root);
}

void SetApplicationForTesting(std::filesystem::path application) {
    const vorlyn::MutexLock lock(g_mutex);
    g_application = std::move(application);
}
#endif

}  // namespace vorlyn::installer
