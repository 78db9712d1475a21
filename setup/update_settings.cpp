#include <sys/stat.h>
#include <unistd.h>

#include "platform/preferences.h"
#include "setup/app_updater.h"
#include "setup/install_location.h"

namespace vorlyn {

#ifdef VORLYN_UPDATE_TEST_KEY
namespace {
// Set by tests before any updater work starts; read on the main thread.
std::filesystem::path& InstalledTreeOverride() {
    static std::filesystem::path tree;
    return tree;
}
}  // namespace

void AppUpdater::SetInstalledTreeForTesting(std::filesystem::path tree) { InstalledTreeOverride() = std::move(tree); }
#endif

bool AppUpdater::AutomaticUpdatesEnabled() {
    return platform::Preferences::Standard().GetBool(kAutomaticUpdatesKey).value_or(true);
}

bool AppUpdater::AutomaticUpdatesManaged() {
    return platform::Preferences::Standard().IsForced(kAutomaticUpdatesKey);
}

void AppUpdater::SetAutomaticUpdatesEnabled(bool enabled) {
    platform::Preferences& preferences = platform::Preferences::Standard();
    if (preferences.IsForced(kAutomaticUpdatesKey)) return;
    preferences.SetBool(kAutomaticUpdatesKey, enabled);
}

bool AppUpdater::FolderManagedForUser(const std::filesystem::path& folder, uid_t user) {
    struct stat status {};
    return ::stat(folder.c_str(), &status) != 0 || status.st_uid != user;
}

std::filesystem::path AppUpdater::InstalledTree() {
#ifdef VORLYN_UPDATE_TEST_KEY
    if (!InstalledTreeOverride().empty()) return InstalledTreeOverride();
#endif
    const auto executable = installer::RunningExecutable();
    return executable ? executable->parent_path() : std::filesystem::path();
}

// A package installation (root's folder), the user's own setting, or the administrator's forced one (the
// managed preferences win over the user's value).
bool AppUpdater::ManagedByIT() {
    const std::filesystem::path tree = InstalledTree();
    if (tree.empty() || FolderManagedForUser(tree, ::geteuid())) return true;
    return platform::Preferences::Standard().GetBool(kManagedByITKey).value_or(false);
}

}  // namespace vorlyn
