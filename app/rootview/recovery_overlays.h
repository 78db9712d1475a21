#pragma once

// The main window's side of session recovery: an overlay over each session under recovery, the session notice,
// the connect card's phase, and the end of a session's splash and tab. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "viewer/canvas/recovery_overlay_view.h"
#include "viewer/canvas/session_tab_host.h"
#include "viewer/recovery_ui.h"

namespace vorlyn::app {

class RecoveryOverlays : public RecoveryUi {
public:
    explicit RecoveryOverlays(viewer::SessionTabHost& host) : host_(host) {}
    ~RecoveryOverlays() override;

    void ShowOverlay(std::uint64_t session, const RecoveryOverlayContent& content) override;
    void RemoveOverlay(std::uint64_t session) override;
    void Relayout() override { host_.Relayout(); }
    void ShowSessionNotice(std::string_view text) override { host_.ShowSessionNotice(text); }

    // The least main window shows no connect card; recovery's phases are kept so that it reads back what it set.
    int ConnectPhaseNow() const override { return phase_; }
    int FailedStep() const override { return failedStep_; }
    void SetConnectCard(int phase, const std::string& target, const std::string& detail) override;

    void EndConnectSplash(std::uint64_t session) override;
    void DetachCanvas(std::uint64_t session) override;

private:
    struct Overlay {
        std::unique_ptr<viewer::VyRecoveryOverlayView> view;
        RecoveryOverlayContent content;
    };

    viewer::SessionTabHost& host_;
    std::map<std::uint64_t, Overlay> overlays_;
    int phase_ = 0;
    int failedStep_ = 0;
};

}  // namespace vorlyn::app
