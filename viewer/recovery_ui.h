#pragma once

// What the recovery and the remote restart need of the main window: an overlay per session under recovery, the
// session notice, the connect card, and the end of a session's splash and tab. The window's layer installs one
// on the main thread; every call comes on the main thread. Without one, a lost session is not recovered: nobody
// could see or end the recovery, so the session ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/connect/connect_phase.h"

namespace vorlyn {

struct RecoveryOverlayButton {
    std::string label;
    std::function<void()> action;  // runs on the main thread
};

// Everything one overlay shows.
struct RecoveryOverlayContent {
    std::string title;
    std::string detail;
    std::chrono::steady_clock::time_point elapsedFrom;  // the overlay's elapsed counter runs from here
    bool busy = false;                                  // the busy indicator turns
    std::optional<RecoveryOverlayButton> primary;
    std::optional<RecoveryOverlayButton> secondary;
};

class RecoveryUi {
public:
    virtual ~RecoveryUi() = default;

    // Creates the session's overlay (hidden until its tab is active) or replaces what it shows.
    virtual void ShowOverlay(std::uint64_t session, const RecoveryOverlayContent& content) = 0;
    // Takes the overlay out of the window; nothing when there is none.
    virtual void RemoveOverlay(std::uint64_t session) = 0;
    virtual void Relayout() = 0;
    virtual void ShowSessionNotice(std::string_view text) = 0;

    // The connect card: its phase (0 none), the phase that was current when it failed, and what recovery sets.
    virtual int ConnectPhaseNow() const = 0;
    virtual int FailedStep() const = 0;
    virtual void SetConnectCard(int phase, const std::string& target, const std::string& detail) = 0;

    // The session's connect splash goes; the session's canvas and tab go.
    virtual void EndConnectSplash(std::uint64_t session) = 0;
    virtual void DetachCanvas(std::uint64_t session) = 0;
};

// Null removes it. Main thread.
void SetRecoveryUi(RecoveryUi* ui);
RecoveryUi* InstalledRecoveryUi();

// The connect card is busy with a dial: phases 1 to 4, or above 6.
inline bool ConnectCardBusy(int phase) {
    return (phase >= static_cast<int>(ConnectPhase::kSearchingLan) && phase <= static_cast<int>(ConnectPhase::kSigningIn)) ||
           phase > static_cast<int>(ConnectPhase::kFailed);
}

}  // namespace vorlyn
