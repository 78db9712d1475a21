/*
 * Drives update checks, downloads and installation from timers and from the user's button. The
 * button's effect depends on the updater's current step: check, then download, then ask to
 * install. Results come back through callbacks that hold Shared weakly, so they do nothing once
 * the actions are gone, and they finish by laying the surface out again to show the new state.
 * Installing is held back while a session is active, both before the question and again through
 * the condition handed to applyReady.
 */
#include "app/dashboard/update_actions.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "app/ui/text.h"
#include "foundation/build_info.h"
#include "platform/ui/alert.h"
#include "platform/ui/timer.h"

namespace vorlyn::app {

namespace {

// A check that is not set counts as false, so it cannot block an installation.
bool Ask(const std::function<bool()>& check) { return check && check(); }

}  // namespace

// Owned by shared_ptr because the callbacks get their weak pointers from weak_from_this.
struct UpdateActions::Shared : std::enable_shared_from_this<Shared> {
    DashboardSurface surface;
    UpdaterPort updater;
    ActiveSessionChecks sessions;
    std::function<void(const std::optional<std::string>&)> setBadgeVersion;
    platform::ui::Window& window;
    std::unique_ptr<platform::ui::Timer> firstCheck;
    std::unique_ptr<platform::ui::Timer> repeatingCheck;
    bool alertOpen = false;  // the install question is on screen

    Shared(DashboardSurface s, UpdaterPort u, ActiveSessionChecks c,
           std::function<void(const std::optional<std::string>&)> badge, platform::ui::Window& w)
        : surface(std::move(s)), updater(std::move(u)), sessions(std::move(c)), setBadgeVersion(std::move(badge)),
          window(w) {}

    // Asks the updater afresh on each call, so two calls in one method can differ after a change
    // in between.
    ui::UpdaterStatus Status() const { return updater.status ? updater.status() : ui::UpdaterStatus{}; }

    void SetBadge(const std::optional<std::string>& version) const {
        if (setBadgeVersion) setBadgeVersion(version);
    }

    // True as soon as one check says so; the later ones are then not asked.
    bool ActiveSessions() const {
        return Ask(sessions.connecting) || Ask(sessions.hostsMeeting) || Ask(sessions.servesViewers) ||
               Ask(sessions.callActive) || Ask(sessions.cameraCallBusy) || Ask(sessions.viewerSessions);
    }

    // An interactive check comes from the user and explains itself. A timer's check does nothing
    // when automatic checks are off, IT manages updates or an update is already waiting to be
    // installed.
    void Check(bool interactive) {
        if (!Status().serverConfigured) {
            // Nothing to reach: a timer's check stays quiet, the user's gets told why none runs.
            if (interactive) {
                surface.SetStatusLine("No update server is set up for this installation.");
                surface.Relayout();
            }
            return;
        }
        if (!interactive) {
            const ui::UpdaterStatus status = Status();
            if (!status.automaticEnabled || status.managedByIT || status.step == ui::UpdateStep::ReadyToInstall) return;
        }
        // The answer may come after this call returns, so interactive is captured for Checked to
        // decide whether "no update" is worth saying.
        if (updater.checkAsync) {
            updater.checkAsync([weak = weak_from_this(), interactive](const UpdateOffer& offer) {
                if (const auto self = weak.lock()) self->Checked(offer, interactive);
            });
        }
        surface.Relayout();
    }

    // Shows a check's result: an error first, then an offer, worded by who installs it. With
    // neither, only an interactive check writes to the status line, so a timer's check leaves an
    // existing message in place.
    void Checked(const UpdateOffer& offer, bool interactive) {
        const std::string version(ui::ValidUtf8OrEmpty(offer.version));
        // The badge follows available alone, so any result without an offer clears it, a failed
        // check included.
        SetBadge(offer.available ? std::optional<std::string>(version) : std::nullopt);
        if (!offer.error.empty()) {
            surface.SetStatusLine("Update check failed: " + std::string(ui::ValidUtf8OrEmpty(offer.error)));
        } else if (offer.available && Status().managedByIT) {
            surface.SetStatusLine("An update is available. Your IT administrator manages installation.");
        } else if (offer.available) {
            surface.SetStatusLine(fmt::format("VorlYn-Remote {} is available. Download it in Settings.", version));
        } else if (interactive) {
            surface.SetStatusLine(fmt::format("VorlYn-Remote is current (Build {}).", kBuildNumber));
        }
        surface.Relayout();
    }

    // Reads the status again after the change, so the message states what the updater now holds
    // even if it did not take the new value.
    void ToggleAutomatic() {
        if (updater.setAutomaticEnabled) updater.setAutomaticEnabled(!Status().automaticEnabled);
        surface.SetStatusLine(Status().automaticEnabled
                                  ? "Automatic update checks are on. Installation asks first."
                                  : "Automatic update checks are off. You can still check and install manually.");
        surface.Relayout();
    }

    // Does the one thing that fits the updater's step. Any step not named here falls through to a
    // check the user asked for.
    void Action() {
        const ui::UpdaterStatus status = Status();
        if (ui::UpdateStepBusy(status.step) || status.managedByIT) {
            // Nothing to do: the controls only need to show the state again.
        } else if (status.step == ui::UpdateStep::ReadyToInstall) {
            AskToInstall();
        } else if (status.step == ui::UpdateStep::UpdateAvailable) {
            Download();
        } else {
            Check(true);
        }
        surface.Relayout();
    }

    // Refuses while a session runs, since installing restarts the application and would cut it
    // off.
    void AskToInstall() {
        if (ActiveSessions()) {
            surface.SetStatusLine("End remote connections, calls and meetings before installing.");
            return;
        }
        // A second press while the question is up must not stack another alert.
        if (alertOpen) return;
        alertOpen = true;
        const platform::ui::AlertSpec question{
            .message = "Install the VorlYn-Remote update?",
            .informativeText = "The verified update will be installed and the application will restart. Your saved "
                               "settings and credentials are retained.",
            .buttons = {"Install update", "Later"},
            .style = platform::ui::AlertStyle::Informational,
        };
        platform::ui::BeginAlertSheet(question, window, [weak = weak_from_this()](int answer) {
            if (const auto self = weak.lock()) self->Answered(answer);
        });
    }

    void Answered(int answer) {
        // Cleared for either answer, so that choosing "Later" still allows the question to be
        // asked again.
        alertOpen = false;
        if (answer != platform::ui::kAlertFirstButtonReturn) return;
        if (updater.applyReady) {
            // The first callback lets the updater ask whether it may still go ahead, as a session
            // may have begun since the question was shown; it answers no once the actions are
            // gone. The second shows an error text.
            updater.applyReady(
                [weak = weak_from_this()] {
                    const auto self = weak.lock();
                    return self && !self->Status().managedByIT && !self->ActiveSessions();
                },
                [weak = weak_from_this()](const std::string& error) {
                    if (const auto self = weak.lock()) {
                        self->surface.SetStatusLine(ui::ValidUtf8OrEmpty(error));
                        self->surface.Relayout();
                    }
                });
        }
        surface.Relayout();
    }

    void Download() {
        surface.SetStatusLine("Downloading and verifying the update\xE2\x80\xA6");
        if (!updater.downloadLastOffer) return;
        updater.downloadLastOffer([weak = weak_from_this()](const std::string& error) {
            const auto self = weak.lock();
            if (!self) return;
            // An empty text means success. On failure the badge is cleared along with showing the
            // error.
            if (error.empty()) {
                self->surface.SetStatusLine("Download verified. Choose Install update when you are ready.");
            } else {
                self->surface.SetStatusLine(ui::ValidUtf8OrEmpty(error));
                self->SetBadge(std::nullopt);
            }
            self->surface.Relayout();
        });
    }
};

UpdateActions::UpdateActions(DashboardSurface surface, UpdaterPort updater, ActiveSessionChecks sessions,
                             std::function<void(const std::optional<std::string>&)> setBadgeVersion,
                             platform::ui::Window& window)
    : shared_(std::make_shared<Shared>(std::move(surface), std::move(updater), std::move(sessions),
                                       std::move(setBadgeVersion), window)) {}

UpdateActions::~UpdateActions() = default;

// Sets up one check after 4 seconds and one every 14400 seconds, which is 4 hours. Calling it
// again replaces both timers.
void UpdateActions::StartUpdateChecks() {
    using namespace std::chrono_literals;
    // A plain reference is enough in the timer callbacks, because Shared owns the timers that hold
    // it.
    Shared& shared = *shared_;
    shared.firstCheck = std::make_unique<platform::ui::Timer>(4s, false, [&shared] { shared.Check(false); });
    shared.repeatingCheck = std::make_unique<platform::ui::Timer>(14400s, true, [&shared] { shared.Check(false); });
    shared.firstCheck->Start();
    shared.repeatingCheck->Start();
}

// Works before any start as well, when both timers are still null. A check already under way is
// not cancelled and still reports its result.
void UpdateActions::StopUpdateChecks() {
    if (shared_->firstCheck) shared_->firstCheck->Stop();
    if (shared_->repeatingCheck) shared_->repeatingCheck->Stop();
}

void UpdateActions::CheckForUpdates(bool interactive) { shared_->Check(interactive); }

void UpdateActions::OnToggleAutomaticUpdates() { shared_->ToggleAutomatic(); }

void UpdateActions::OnUpdateAction() { shared_->Action(); }

// Gives callers the same answer that decides whether an installation may begin.
bool UpdateActions::HasActiveUpdateSessions() const { return shared_->ActiveSessions(); }

}  // namespace vorlyn::app
