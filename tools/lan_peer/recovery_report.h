#pragma once

// The dialling peer's stand-in for the main window as recovery sees it, so that a lost session reconnects by itself
// as in the application: the connect card follows the dial's phases, and each new overlay title is reported as
// "recovery <title>". Main thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/recovery_ui.h"

namespace vorlyn::lanpeer {

class RecoveryReport final : public RecoveryUi {
public:
    // The connect card as a dial moves it; a failure remembers the phase it failed in.
    void DialReached(int phase);

    void ShowOverlay(std::uint64_t session, const RecoveryOverlayContent& content) override;
    void RemoveOverlay(std::uint64_t session) override;
    void Relayout() override {}
    void ShowSessionNotice(std::string_view text) override;
    int ConnectPhaseNow() const override { return phase_; }
    int FailedStep() const override { return failedStep_; }
    void SetConnectCard(int phase, const std::string& target, const std::string& detail) override;
    void EndConnectSplash(std::uint64_t) override {}
    void DetachCanvas(std::uint64_t) override {}

private:
    int phase_ = 0;
    int failedStep_ = 0;
    std::string lastTitle_;
};

}  // namespace vorlyn::lanpeer
