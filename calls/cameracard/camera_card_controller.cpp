/*
 * Drives the card from a repeating timer: each Tick takes a snapshot of the call, sets the
 * window's size and place, copies the peer's picture and decides whether the window shows. Showing
 * takes several steps: the window's id is published, the capture filter is rebuilt, and the
 * completion of that rebuild maps the window. A generation number, raised by each hide and each
 * new reveal, voids completions that arrive too late. Show starts the timer and Finish stops it,
 * while the window itself is kept for the next call.
 */
#include "calls/cameracard/camera_card_controller.h"

#include <chrono>
#include <utility>

#include "calls/cameracard/camera_bgra_image.h"
#include "calls/cameracard/card_state.h"
#include "foundation/logger.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"

namespace vorlyn::remotecamera {

namespace {

using platform::ui::ViewRect;

constexpr std::chrono::milliseconds kTickInterval{100};

}  // namespace

// The timer and the screen watch are declared after the card and the panel, so they are destroyed
// first and their callbacks cannot reach members that are already gone.
CameraCardController::CameraCardController(std::unique_ptr<CardSource> source,
                                           std::unique_ptr<CardEnvironment> environment)
    : source_(std::move(source)),
      environment_(std::move(environment)),
      panel_({0, 0, kRingingSize.width, kRingingSize.height},
             platform::ui::kWindowUtility | platform::ui::kWindowNonactivating | platform::ui::kWindowNeverKey |
                 platform::ui::kWindowAllDesktops),
      timer_(kTickInterval, true, [this] { Tick(); }),
      screenWatch_([this] { ScreenChanged(); }) {
    panel_.SetTitle("Camera");
    panel_.SetDelegate(this);
    panel_.SetLevel(platform::ui::WindowLevel::Floating);
    panel_.SetDarkAppearance(true);
    panel_.SetCornerRadius(CameraCardView::kCornerRadius);
    panel_.SetContentView(card_);
    card_.SetHooks({
        .beginDrag = [this] { BeginDrag(); },
        .dragMoved = [this] { DragMoved(); },
        .endDrag = [this] { EndDrag(); },
        .makeMenu = [this] { return &PositionMenu(); },
        .command = [this](int tag) { Command(tag); },
    });
}

// The panel outlives this body, so it must drop its pointer to the delegate before the
// controller's members are taken down.
CameraCardController::~CameraCardController() { panel_.SetDelegate(nullptr); }

void CameraCardController::Show() {
    if (!source_->Current()) return;
    if (!timer_.IsActive()) timer_.Start();
    shownAt_ = Now();
    // Centred just once; later calls open where the card was left.
    if (!hasPlacement_) {
        panel_.Center();
        hasPlacement_ = true;
    }
    KeepOnScreen();
    Tick();
    if (platform::ui::Application* application = platform::ui::Application::Current()) {
        application->RequestAttention();
    }
}

void CameraCardController::Tick() {
    if (!source_->TickCall()) return;
    const std::optional<CallSnapshot> call = source_->Current();
    if (!call) return;
    // The layout comes before the placement, because a change of layout alters the size and clears
    // the anchor that docking relies on.
    ApplyLayoutMode(*call);
    PlaceCard(*call);
    std::optional<platform::ui::Image> picture = PeerPicture(*call);
    // Noted before the image is moved into the card, since both the state and the visibility below
    // depend on it.
    const bool pictureShown = picture.has_value();
    card_.SetPicture(std::move(picture));
    card_.SetState(DescribeCard(*call, pictureShown, ControlsVisible(*call), docked_, sizePercent_));
    // A ringing card shows without a picture; an active one is hidden until the peer's picture is
    // there.
    SyncPanelVisibility(!call->active || pictureShown);
}

// The conversation withdraws the window from the capture's exclusion itself.
void CameraCardController::Finish() {
    HidePanel();
    // Dropped so that the reused card does not open the next call with the last peer's picture.
    card_.SetPicture(std::nullopt);
    timer_.Stop();
}

void CameraCardController::ResetVolume() { card_.Volume().SetValue(1.0); }

void CameraCardController::Alert(const std::string& text) {
    platform::ui::AlertSpec alert;
    alert.message = text;
    platform::ui::RunAlert(alert);
}

// Refuses the close, because the window is reused. The id 0 withdraws the published window, and a
// later tick may reveal the card again under a new publication.
bool CameraCardController::ShouldClose(platform::ui::Window&) {
    HidePanel();
    environment_->PublishPanelWindow(0);
    environment_->RebuildCaptureFilter();
    return false;
}

// Switching between the ringing and the active card resizes it, keeping its left and top edges.
void CameraCardController::ApplyLayoutMode(const CallSnapshot& call) {
    // Starts out false, matching the ringing size the constructor gives the panel, so a ringing
    // call changes nothing here.
    if (activeLayout_ == call.active) return;
    activeLayout_ = call.active;
    shownAt_ = Now();
    docked_ = false;
    lastAnchor_ = {};
    const ViewRect frame = panel_.Frame();
    const double width = call.active ? (kActiveSize.width * sizePercent_) / 100.0 : kRingingSize.width;
    const double height = call.active ? (kActiveSize.height * sizePercent_) / 100.0 : kRingingSize.height;
    SetPanelFrame({frame.x, frame.y, width, height});
    KeepOnScreen();
}

bool CameraCardController::ControlsVisible(const CallSnapshot& call) const {
    // With shownAt_ at 10000, the controls of an active card stay up to 11499; from 11500 on, the
    // pointer decides.
    if (!call.active || !Since(shownAt_, kControlsShowMs)) return true;
    // The pointer of a viewer's injected events is not the local user's.
    if (environment_->PanelIgnoresMouse()) return false;
    const std::optional<platform::ui::ViewPoint> pointer = environment_->PointerLocation();
    return pointer && panel_.Frame().Contains(*pointer);
}

std::optional<platform::ui::Image> CameraCardController::PeerPicture(const CallSnapshot& call) const {
    std::optional<platform::ui::Image> picture;
    if (!call.active || !call.peerCameraOn) return picture;
    // The copy is made inside the callback, so the card keeps no pointer into the source's pixels.
    source_->WithPeerPicture([&picture](int width, int height, const std::uint8_t* pixels) {
        picture = media::CopyCameraBgraImage(pixels, width, height);
    });
    return picture;
}

// Called on each tick, so it acts just on a change of visibility or on a reveal that is overdue.
void CameraCardController::SyncPanelVisibility(bool visible) {
    if (!visible) {
        if (visibility_ != PanelVisibility::Hidden) HidePanel();
        return;
    }
    if (visibility_ == PanelVisibility::Hidden) {
        shownAt_ = Now();
        // The window is made now, so that the capture can leave it out before it is ever mapped.
        publishedWindow_ = static_cast<std::uint32_t>(panel_.NativeId());
        environment_->PublishPanelWindow(publishedWindow_);
        common::Logger::GetCoreLogger()->info("[CAMERA] Card window {:#x} is left out of the capture before it shows.",
                                              publishedWindow_);
        ++revealGeneration_;
        visibility_ = PanelVisibility::AwaitingExclusion;
        RevealAfterExclusion();
    } else if (visibility_ == PanelVisibility::AwaitingExclusion && Since(lastRevealAttempt_, kRevealRetryMs)) {
        // The retry keeps the generation, so whichever completion comes first maps the window; the
        // other finds it already shown and does nothing.
        RevealAfterExclusion();
    }
}

void CameraCardController::RevealAfterExclusion() {
    const std::optional<CallSnapshot> call = source_->Current();
    if (!call || visibility_ == PanelVisibility::Hidden) return;
    lastRevealAttempt_ = Now();
    // The weak pointer is tested before anything touches the controller, which may have been
    // destroyed while the rebuild ran.
    environment_->RebuildCaptureFilterThen(
        [alive = std::weak_ptr<bool>(alive_), this, session = call->session, generation = revealGeneration_] {
            if (!alive.expired()) Revealed(session, generation);
        });
}

void CameraCardController::Revealed(std::uint64_t session, std::uint64_t generation) {
    const std::optional<CallSnapshot> call = source_->Current();
    // The completion counts just for the same call and the same reveal: a hide or a new call in
    // between must not map the window.
    if (!call || call->session != session || generation != revealGeneration_ ||
        visibility_ != PanelVisibility::AwaitingExclusion) {
        return;
    }
    panel_.OrderFront();
    visibility_ = PanelVisibility::Shown;
    const auto shown = static_cast<std::uint32_t>(panel_.NativeId());
    // Compared after mapping, because the capture leaves out the published id: a window with
    // another id would not be covered.
    if (shown != publishedWindow_) {
        common::Logger::GetCoreLogger()->warn("[CAMERA] The card shows as window {:#x}, not as {:#x} left out of the "
                                              "capture.",
                                              shown, publishedWindow_);
    }
}

void CameraCardController::HidePanel() {
    // Raised first, so a rebuild still under way can no longer bring the window back.
    ++revealGeneration_;
    panel_.OrderOut();
    visibility_ = PanelVisibility::Hidden;
    card_.SetPointerInside(false);
}

bool CameraCardController::Since(std::uint64_t then, std::uint64_t ms) const {
    const std::uint64_t now = Now();
    // A clock reading before the start counts as not elapsed; with then at 1000 and now at 900,
    // the unsigned difference would otherwise wrap to a huge time.
    return now >= then && now - then >= ms;
}

}  // namespace vorlyn::remotecamera
