/*
 * Keeps one overlay view per session under recovery and lists each as a raw pointer in the host's
 * own table, which the host reads when it lays out its views. Showing an overlay creates or
 * updates its entry, removing it withdraws the entry, and both end in a relayout. The views are
 * owned here, so a pointer has to leave the host's table before its view is destroyed.
 */
#include "app/rootview/recovery_overlays.h"

#include "platform/main_queue.h"
#include "viewer/canvas/session_canvas.h"

namespace vorlyn::app {

RecoveryOverlays::~RecoveryOverlays() {
    // The host must outlive this object, as its table is still edited here.
    for (auto& [session, overlay] : overlays_) host_.RecoveryOverlays().erase(session);
}

void RecoveryOverlays::ShowOverlay(std::uint64_t session, const RecoveryOverlayContent& content) {
    Overlay& overlay = overlays_[session];
    if (!overlay.view) {
        overlay.view = std::make_unique<viewer::VyRecoveryOverlayView>();
        overlay.view->SetHidden(true);
        host_.Root().AddSubview(*overlay.view);
        host_.RecoveryOverlays()[session] = overlay.view.get();
    }
    // Compared before the new content is stored, so an update with the same start leaves the timer
    // running.
    if (content.elapsedFrom != overlay.content.elapsedFrom) overlay.view->RestartTimer();
    overlay.content = content;
    viewer::VyRecoveryOverlayView& view = *overlay.view;
    view.SetTitle(content.title);
    view.SetDetail(content.detail);
    view.SetBusy(content.busy);
    view.SetPrimary(content.primary ? content.primary->label : std::string());
    view.SetSecondary(content.secondary ? content.secondary->label : std::string());
    // The click looks the session up again, so it uses the latest content and does nothing once
    // the entry is gone.
    view.SetOnButton([this, session](int button) {
        const auto found = overlays_.find(session);
        if (found == overlays_.end()) return;
        const auto& choice = button == viewer::VyRecoveryOverlayView::kPrimaryButton ? found->second.content.primary
                                                                                    : found->second.content.secondary;
        // Run after the click: the action may replace or remove this overlay and its view.
        if (choice && choice->action) platform::MainQueue::Instance().Post(choice->action);
    });
    host_.Relayout();
}

void RecoveryOverlays::RemoveOverlay(std::uint64_t session) {
    const auto found = overlays_.find(session);
    if (found == overlays_.end()) return;
    host_.RecoveryOverlays().erase(session);
    found->second.view->RemoveFromSuperview();
    overlays_.erase(found);
    host_.Relayout();
}

void RecoveryOverlays::SetConnectCard(int phase, const std::string& /*target*/, const std::string& /*detail*/) {
    // Must come before phase_ is overwritten: phase 3 followed by 6 leaves failedStep_ at 3.
    if (phase == 6) failedStep_ = phase_;
    phase_ = phase;
}

void RecoveryOverlays::EndConnectSplash(std::uint64_t session) { viewer::EndConnectSplash(session); }

void RecoveryOverlays::DetachCanvas(std::uint64_t session) { viewer::DetachViewerCanvasForSession(session); }

}  // namespace vorlyn::app
