#pragma once

// A stand-in for the main window as recovery sees it: it keeps what each overlay shows, the notices, the
// connect card and the tabs that were closed, and presses overlay buttons as a user would.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/recovery_ui.h"

namespace vorlyn::test {

class ScriptedRecoveryUi : public RecoveryUi {
public:
    void ShowOverlay(std::uint64_t session, const RecoveryOverlayContent& content) override {
        overlays[session] = content;
        ++overlayUpdates;
    }
    void RemoveOverlay(std::uint64_t session) override { overlays.erase(session); }
    void Relayout() override {}
    void ShowSessionNotice(std::string_view text) override { notices.emplace_back(text); }
    int ConnectPhaseNow() const override { return phase; }
    int FailedStep() const override { return failedStep; }
    void SetConnectCard(int newPhase, const std::string& target, const std::string&) override {
        phase = newPhase;
        cardTarget = target;
    }
    void EndConnectSplash(std::uint64_t session) override { splashEnded.insert(session); }
    void DetachCanvas(std::uint64_t session) override { detached.insert(session); }

    // The connect card as a dial moves it; a failure remembers the step it failed at.
    void DialReached(int newPhase) {
        if (newPhase == 6) failedStep = phase;
        phase = newPhase;
    }

    const RecoveryOverlayContent* Overlay(std::uint64_t session) const {
        const auto found = overlays.find(session);
        return found == overlays.end() ? nullptr : &found->second;
    }
    bool Press(std::uint64_t session, int button) {
        const RecoveryOverlayContent* overlay = Overlay(session);
        if (overlay == nullptr) return false;
        const auto& chosen = button == 0 ? overlay->primary : overlay->secondary;
        if (!chosen) return false;
        const auto action = chosen->action;  // the action may replace the overlay
        action();
        return true;
    }

    std::map<std::uint64_t, RecoveryOverlayContent> overlays;
    int overlayUpdates = 0;
    std::vector<std::string> notices;
    int phase = 0;
    int failedStep = 0;
    std::string cardTarget;
    std::set<std::uint64_t> splashEnded;
    std::set<std::uint64_t> detached;
};

}  // namespace vorlyn::test
