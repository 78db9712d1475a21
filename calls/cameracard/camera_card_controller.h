#pragma once

// The camera-call card window: a small frameless panel that floats above ordinary windows on every desktop, never
// takes the keyboard focus, and shows the peer's picture, the peer's name while the call rings, a status line and the
// call's controls. One per process, made by the card factory on first use and reused by every call. It can dock just
// above the chat box of the connection that carries the call. Its window is mapped only once the host's screen
// capture leaves it out, so a viewer never sees it in the host's picture. Main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "calls/cameracall/call_card.h"
#include "calls/cameracard/camera_card_view.h"
#include "calls/cameracard/card_environment.h"
#include "calls/cameracard/card_source.h"
#include "platform/ui/menu.h"
#include "platform/ui/screens.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

namespace vorlyn::remotecamera {

enum class PanelVisibility {
    Hidden,
    AwaitingExclusion,  // the window exists and is published, but is mapped only once the capture leaves it out
    Shown,
};

class CameraCardController final : public CallCard, private platform::ui::WindowDelegate {
public:
    static constexpr platform::ui::ViewSize kRingingSize{380, 200};
    // The active card at 100 percent.
    static constexpr platform::ui::ViewSize kActiveSize{236, 140};
    static constexpr platform::ui::ViewSize kMinSize{236, 140};
    static constexpr platform::ui::ViewSize kMaxSize{800, 600};
    // How long the active card's controls stay after a reason to show them, without the pointer on the card.
    static constexpr std::uint64_t kControlsShowMs = 1500;
    // A reveal that has not come back is asked for again after this long.
    static constexpr std::uint64_t kRevealRetryMs = 1000;

    CameraCardController(std::unique_ptr<CardSource> source, std::unique_ptr<CardEnvironment> environment);
    ~CameraCardController() override;
    CameraCardController(const CameraCardController&) = delete;
    CameraCardController& operator=(const CameraCardController&) = delete;

    // CallCard.
    void Show() override;
    void Tick() override;
    void Finish() override;
    void ResetVolume() override;
    void Alert(const std::string& text) override;

    // A button, the slider or a menu item; the tag selects the command. Nothing without a call.
    void Command(int tag);
    // The menu of a right click, made afresh: the docking choice, then the call's commands.
    platform::ui::Menu& PositionMenu();
    // The screens changed: dock afresh and stay on screen.
    void ScreenChanged();

    platform::ui::Window& Panel() { return panel_; }
    CameraCardView& Card() { return card_; }
    PanelVisibility Visibility() const { return visibility_; }
    bool Docked() const { return docked_; }
    bool AboveChat() const { return aboveChat_; }
    int SizePercent() const { return sizePercent_; }
    bool Ticking() const { return timer_.IsActive(); }

private:
    // WindowDelegate: closing only hides the card until the next tick.
    bool ShouldClose(platform::ui::Window& window) override;

    void ApplyLayoutMode(const CallSnapshot& call);
    bool ControlsVisible(const CallSnapshot& call) const;
    std::optional<platform::ui::Image> PeerPicture(const CallSnapshot& call) const;
    void SyncPanelVisibility(bool visible);
    void RevealAfterExclusion();
    void Revealed(std::uint64_t session, std::uint64_t generation);
    void HidePanel();

    void PlaceCard(const CallSnapshot& call);
    void KeepOnScreen();
    void SetPanelFrame(platform::ui::ViewRect frame);
    void Resize(int percent, const CallSnapshot& call);

    void BeginDrag();
    void DragMoved();
    void EndDrag();

    std::uint64_t Now() const { return environment_->NowMs(); }
    bool Since(std::uint64_t then, std::uint64_t ms) const;

    std::unique_ptr<CardSource> source_;
    std::unique_ptr<CardEnvironment> environment_;
    // Reveals that come back after the controller is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    CameraCardView card_;
    platform::ui::Window panel_;
    platform::ui::Timer timer_;
    std::unique_ptr<platform::ui::Menu> menu_;
    platform::ui::ScreenChangeWatch screenWatch_;

    PanelVisibility visibility_ = PanelVisibility::Hidden;
    bool activeLayout_ = false;
    bool hasPlacement_ = false;
    bool docked_ = false;
    bool aboveChat_ = true;
    int sizePercent_ = 100;
    std::uint64_t shownAt_ = 0;
    platform::ui::ViewRect lastAnchor_{};  // empty: dock afresh
    std::uint64_t revealGeneration_ = 0;
    std::uint64_t lastRevealAttempt_ = 0;
    std::uint32_t publishedWindow_ = 0;  // the window the capture was told to leave out

    std::optional<platform::ui::ViewPoint> dragPointer_;  // where the pointer was when the drag began
    platform::ui::ViewRect dragFrame_{};                  // and the panel
};

}  // namespace vorlyn::remotecamera
