#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/ui/draw/image.h"
#include "platform/ui/event_monitor.h"
#include "platform/ui/label.h"
#include "platform/ui/timer.h"
#include "platform/ui/widget.h"
#include "setup/look/guide_overlay.h"
#include "setup/look/guide_pause_button.h"
#include "setup/look/guide_rail.h"
#include "setup/look/setup_button.h"

namespace vorlyn::setup {

struct SetupGuideOptions {
    // The product mark on the rail; may be null (no mark). Must outlive the guide.
    const platform::ui::Image* mark = nullptr;
    // Seconds on a steady clock; empty uses the process's steady clock.
    std::function<double()> clock;
    // Whether the desktop asks for reduced motion at the start (SetReduceMotion follows later changes).
    bool reduceMotion = false;
};

// The on-screen setup guide: a dark rail on the left of a setup window that tells the one next step, and on
// request moves a drawn pointer from its "Show me where to click" button to the control the user has to click,
// with a gold highlight around it. The user always makes the click: the guide stops at the first click anywhere
// else, any other mouse button, key press or scroll, when its window stops being key or closes. Main thread.
class SetupGuide {
public:
    // Time the pointer takes to arrive, in unpaused seconds, and the longest step one tick may advance.
    static constexpr double kTravelSeconds = 2.4;
    static constexpr double kLongestTick = 0.1;

    // Builds the rail (320 points wide, the root's height, at its left edge) and the overlay over the root's
    // bounds, both added to `root`, which is normally a window's content view.
    explicit SetupGuide(platform::ui::Widget& root, SetupGuideOptions options = {});
    ~SetupGuide();
    SetupGuide(const SetupGuide&) = delete;
    SetupGuide& operator=(const SetupGuide&) = delete;

    // Shows a step. The target (not kept alive; may be null) is what the user has to click. A running pointer
    // keeps running when the target and the task text are unchanged; otherwise the guide stops first.
    void SetStep(std::string_view heading, std::string_view detail, std::string_view task,
                 std::string_view instruction, platform::ui::Widget* target);

    // Starts the pointer from the show button towards the target; nothing when there is no target, it is not
    // shown in a window, or it is a disabled control.
    void ShowPointer();
    // While the pointer moves: pauses or resumes it.
    void TogglePause();
    // Back to idle: no pointer, highlight, monitor or timer. Owners call it when they change page or close.
    void Stop();
    // The desktop's reduce-motion setting changed: turning it on makes a shown pointer jump to the target.
    void SetReduceMotion(bool reduce);
    // The root changed its size: the rail takes its full height and the overlay its bounds. Owners call it from
    // their window's resize; a moving pointer follows by itself.
    void FollowRootSize();
    // One animation step; the guide's timer runs it every 1/30 s while the pointer moves.
    void Tick();

    enum class State { Idle, Moving, Paused, Arrived };
    State CurrentState() const;

    platform::ui::View& Rail() { return rail_; }
    GuideOverlay& Overlay() { return overlay_; }
    platform::ui::Label& ModeLabel() { return *modeLabel_; }
    SetupButton& ShowButton() { return showButton_; }
    GuidePauseButton& PauseButton() { return pauseButton_; }
    platform::ui::Label& Heading() { return *heading_; }
    platform::ui::Label& Detail() { return *detail_; }
    platform::ui::Label& Task() { return *task_; }
    platform::ui::Label& Instruction() { return *instruction_; }
    platform::ui::Label& Hint() { return *hint_; }

private:
    void HandleEvent(const platform::ui::MonitoredEvent& event);
    bool HitsRailButton(const platform::ui::Widget& button, platform::ui::ViewPoint screenLocation) const;
    bool TargetShown() const;
    void UpdatePauseTitle();

    platform::ui::Widget& root_;
    std::function<double()> clock_;
    bool reduceMotion_;

    GuideRail rail_;
    GuideOverlay overlay_;
    SetupButton showButton_;
    GuidePauseButton pauseButton_;
    std::unique_ptr<platform::ui::Label> productName_;
    std::unique_ptr<platform::ui::Label> modeLabel_;
    std::unique_ptr<platform::ui::Label> heading_;
    std::unique_ptr<platform::ui::Label> detail_;
    std::unique_ptr<platform::ui::Label> caption_;
    std::unique_ptr<platform::ui::Label> task_;
    std::unique_ptr<platform::ui::Label> instruction_;
    std::unique_ptr<platform::ui::Label> hint_;

    platform::ui::Timer timer_;
    platform::ui::EventMonitor monitor_;
    platform::ui::WidgetRef target_;
    bool paused_ = false;
    double elapsed_ = 0;
    double lastTick_ = 0;
};

}  // namespace vorlyn::setup
