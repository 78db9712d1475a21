/*
 * Connects the dashboard to the process's AppUpdater. One function takes a snapshot of the
 * updater's state, the other returns a set of callables that forward to it. Neither keeps state
 * here: each call reaches the updater afresh.
 */
#include "app/update_port.h"

#include <utility>

#include "setup/app_updater.h"
#include "setup/update_server.h"

namespace vorlyn::app {

// The status below converts the updater's state to a step by its number alone. These checks stop
// the build when one of the three states is renumbered on one side only.
static_assert(static_cast<int>(UpdaterState::Checking) == static_cast<int>(ui::UpdateStep::Checking));
static_assert(static_cast<int>(UpdaterState::ReadyToInstall) == static_cast<int>(ui::UpdateStep::ReadyToInstall));
static_assert(static_cast<int>(UpdaterState::Installing) == static_cast<int>(ui::UpdateStep::Installing));

ui::UpdaterStatus ApplicationUpdaterStatus() {
    return {
        .step = static_cast<ui::UpdateStep>(static_cast<int>(AppUpdater::Instance().State())),
        .automaticEnabled = AppUpdater::AutomaticUpdatesEnabled(),
        .automaticManaged = AppUpdater::AutomaticUpdatesManaged(),
        .managedByIT = AppUpdater::ManagedByIT(),
        .serverConfigured = updates::UpdateServerConfigured(),
    };
}

UpdaterPort ApplicationUpdaterPort() {
    return {
        .status = ApplicationUpdaterStatus,
        .checkAsync =
            [](std::function<void(const UpdateOffer&)> done) {
                // The callback is moved into the inner lambda, so it does not depend on this
                // call's parameter still existing when the result arrives. The result is
                // translated to the dashboard's own offer type.
                AppUpdater::Instance().CheckAsync([done = std::move(done)](const AppUpdater::Info& info) {
                    done({.available = info.available, .version = info.version, .error = info.error});
                });
            },
        .downloadLastOffer =
            [](std::function<void(const std::string&)> done) {
                AppUpdater& updater = AppUpdater::Instance();
                // The offer is read from the updater when the download starts, so the dashboard
                // need not hand it back.
                updater.DownloadAsync(updater.LastCheck(), std::move(done));
            },
        .applyReady =
            [](std::function<bool()> mayInstall, std::function<void(const std::string&)> failed) {
                AppUpdater::Instance().ApplyReady(std::move(mayInstall), std::move(failed));
            },
        .setAutomaticEnabled = AppUpdater::SetAutomaticUpdatesEnabled,
    };
}

}  // namespace vorlyn::app
