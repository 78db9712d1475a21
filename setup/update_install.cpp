#include "setup/app_updater.h"

namespace vorlyn {

void AppUpdater::DownloadAsync(const Info&, DoneCallback done) {
    if (done) done("Check for an update first, or contact IT for a managed installation.");
}

void AppUpdater::ApplyReady(InstallPermission, DoneCallback done) {
    if (done) done("End active connections before installing, or contact IT for a managed installation.");
}

std::string AppUpdater::Sha256OfFile(const std::filesystem::path&) { return {}; }

}  // namespace vorlyn
