/*
 * Draws a rail of step texts and runs a pointer animation over the root widget until it arrives or
 * something interrupts it. SetStep stores the target, ShowPointer starts the event monitor and the
 * timer, and Tick turns clock time into the overlay's travel fraction. Stop is the common way back
 * to idle and also runs at the start of ShowPointer. The state is not stored: it is derived from
 * the overlay's visibility, the timer and the pause flag, so these have to change together.
 */
#include "setup/look/setup_guide.h"

#include <algorithm>
#include <chrono>

#include "setup/look/guide_text.h"
#include "setup/look/setup_colours.h"

namespace vorlyn::setup {

namespace {

using platform::ui::ViewRect;

constexpr double kRailWidth = 320;
constexpr std::uint32_t kLightText = Packed({255, 248, 225});
constexpr std::uint32_t kSecondaryText = Packed({208, 215, 222});
constexpr std::string_view kShowTitle = "Show me where to click";
constexpr std::string_view kShowAgainTitle = "Show me again";
constexpr std::string_view kWaitHint = "You make the click. We’ll wait.";
constexpr std::string_view kStopHint = "Click anywhere to stop the guide.";
constexpr std::string_view kNoTargetHint = "Follow the instructions on the right.";

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SetupGuide::SetupGuide(platform::ui::Widget& root, SetupGuideOptions options)
    : root_(root),
      clock_(options.clock ? std::move(options.clock) : SteadySeconds),
      reduceMotion_(options.reduceMotion),
      rail_(options.mark),
      showButton_({24, 424, 272, 36}, kShowTitle),
      pauseButton_({230, 470, 66, 28}),
      timer_(std::chrono::milliseconds(33), true, [this] { Tick(); }),
      monitor_([this](const platform::ui::MonitoredEvent& event) { HandleEvent(event); }) {
    FollowRootSize();

    productName_ = MakeSetupText(rail_, "VorlYn-Remote", {78, 30, 218, 27}, 20, true);
    productName_->SetTextColour(kLightText);
    modeLabel_ = MakeSetupText(rail_, "INSTALL FOR LINUX", {79, 59, 210, 18}, 10, true);
    modeLabel_->SetTextColour(Packed(kSetupGold));
    heading_ = MakeSetupText(rail_, "Let’s do this together.", {24, 115, 272, 64}, 24, true);
    heading_->SetTextColour(kLightText);
    detail_ = MakeSetupText(rail_, "A little help, one step at a time.", {24, 187, 272, 54}, 13, false);
    detail_->SetTextColour(kSecondaryText);
    caption_ = MakeSetupText(rail_, "YOUR NEXT STEP", {44, 268, 232, 18}, 10, true);
    caption_->SetTextColour(Packed(kSetupGold));
    task_ = MakeSetupText(rail_, "", {44, 295, 232, 44}, 16, true);
    task_->SetTextColour(kLightText);
    instruction_ = MakeSetupText(rail_, "", {44, 345, 232, 56}, 12, false);
    instruction_->SetTextColour(kSecondaryText);

    showButton_.SetOnRail(true);
    showButton_.SetAction([this] { ShowPointer(); });
    rail_.AddSubview(showButton_);
    pauseButton_.SetHidden(true);
    pauseButton_.SetAction([this] { TogglePause(); });
    UpdatePauseTitle();
    rail_.AddSubview(pauseButton_);
    hint_ = MakeSetupText(rail_, kWaitHint, {24, 472, 202, 34}, 11, false);
    hint_->SetTextColour(kSecondaryText);

    overlay_.SetHidden(true);
    root_.AddSubview(rail_);
    root_.AddSubview(overlay_);
}

// Both callback sources are stopped before the members their callbacks use are destroyed.
SetupGuide::~SetupGuide() {
    timer_.Stop();
    monitor_.Stop();
}

void SetupGuide::SetStep(std::string_view heading, std::string_view detail, std::string_view task,
                         std::string_view instruction, platform::ui::Widget* target) {
    // This comparison has to come before the texts and target are replaced below. With the same
    // target and task, a new heading or detail appears without interrupting the pointer.
    if (target == nullptr || target != target_.Get() || task_->Text() != task) Stop();
    heading_->SetText(heading);
    detail_->SetText(detail);
    task_->SetText(task);
    instruction_->SetText(instruction);
    target_.Reset(target);
    showButton_.SetEnabled(target_.Get() != nullptr);
    if (target_.Get() == nullptr) {
        // Stop writes the waiting hint, so the hint for a step without a target has to be set
        // after it.
        Stop();
        hint_->SetText(kNoTargetHint);
    }
}

bool SetupGuide::TargetShown() const {
    const platform::ui::Widget* target = target_.Get();
    return target != nullptr && target->IsShownInWindow();
}

void SetupGuide::ShowPointer() {
    // Restarting from idle clears an earlier run and its pause. If the target then proves
    // unusable, the guide simply stays idle.
    Stop();
    platform::ui::Widget* target = target_.Get();
    if (!TargetShown() || !target->IsEnabled()) return;

    // The overlay needs its current frame before the button's edge is converted into its
    // coordinates below.
    FollowRootSize();
    overlay_.SetTarget(target);
    overlay_.SetHidden(false);
    // With reduced motion the pointer is drawn at its destination at once and the timer is never
    // started, so the state goes straight to Arrived.
    overlay_.SetFraction(reduceMotion_ ? 1 : 0);
    overlay_.BringToFront();
    const ViewRect button = showButton_.Bounds();
    // An empty rectangle serves as a point: the middle of the button's right edge, (272, 18) for
    // the 272 by 36 button, becomes the pointer's origin in the overlay.
    const ViewRect edge = showButton_.ConvertRect({button.width, button.height / 2, 0, 0}, overlay_);
    overlay_.SetOrigin({edge.x, edge.y});

    showButton_.SetTitle(kShowAgainTitle);
    hint_->SetText(kStopHint);
    overlay_.SetNeedsDisplay();

    elapsed_ = 0;
    // Taking the time here keeps the idle period before this run out of the first tick.
    lastTick_ = clock_();
    pauseButton_.SetHidden(reduceMotion_);
    UpdatePauseTitle();
    monitor_.Start();
    if (!reduceMotion_) timer_.Start();
}

void SetupGuide::TogglePause() {
    // The timer keeps running during a pause, so an inactive timer means there is no movement to
    // pause or resume.
    if (!timer_.IsActive()) return;
    paused_ = !paused_;
    UpdatePauseTitle();
}

void SetupGuide::Stop() {
    monitor_.Stop();
    timer_.Stop();
    overlay_.SetHidden(true);
    overlay_.SetTarget(nullptr);
    paused_ = false;
    pauseButton_.SetHidden(true);
    showButton_.SetTitle(kShowTitle);
    hint_->SetText(kWaitHint);
}

void SetupGuide::SetReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
    // Turning the setting off does not restart a pointer that has already arrived; the next
    // ShowPointer uses the new value. The monitor is left running, so the next click still clears
    // the highlight.
    if (!reduce || overlay_.IsHidden()) return;
    timer_.Stop();
    overlay_.SetFraction(1);
    overlay_.SetNeedsDisplay();
    pauseButton_.SetHidden(true);
}

void SetupGuide::FollowRootSize() {
    const ViewRect bounds = root_.Bounds();
    rail_.SetFrame({0, 0, kRailWidth, bounds.height});
    overlay_.SetFrame(bounds);
}

void SetupGuide::Tick() {
    if (!timer_.IsActive()) return;
    // This is checked during a pause too, so the highlight does not stay behind when the target is
    // hidden or destroyed.
    if (!TargetShown()) {
        Stop();
        return;
    }
    const double now = clock_();
    if (!paused_) {
        // The clamp stops a stalled main thread from making the pointer leap: after a gap of 2 s
        // it advances by only 0.1 s. An elapsed time of 0.6 s gives a fraction of 0.6 / 2.4 =
        // 0.25.
        elapsed_ += std::clamp(now - lastTick_, 0.0, kLongestTick);
        overlay_.SetFraction(std::min(elapsed_ / kTravelSeconds, 1.0));
        // The window may have been resized since the pointer started.
        FollowRootSize();
        overlay_.SetNeedsDisplay();
    }
    // Updated during a pause as well, otherwise the first tick after resuming would count paused
    // time.
    lastTick_ = now;
    if (overlay_.Fraction() >= 1) {
        // Only the timer ends on arrival. The overlay and monitor stay until Stop, which is what
        // CurrentState reports as Arrived.
        timer_.Stop();
        pauseButton_.SetHidden(true);
    }
}

SetupGuide::State SetupGuide::CurrentState() const {
    if (overlay_.IsHidden()) return State::Idle;
    // The timer is tested before the pause flag because reduced motion can stop the timer while
    // that flag is still set.
    if (!timer_.IsActive()) return State::Arrived;
    return paused_ ? State::Paused : State::Moving;
}

bool SetupGuide::HitsRailButton(const platform::ui::Widget& button, platform::ui::ViewPoint screenLocation) const {
    return button.IsShownInWindow() && button.IsEnabled() &&
           button.Bounds().Contains(button.ConvertFromScreen(screenLocation));
}

void SetupGuide::HandleEvent(const platform::ui::MonitoredEvent& event) {
    using Kind = platform::ui::MonitoredEventKind;
    const bool ownWindow = event.window == overlay_.WindowNative();
    if (event.kind == Kind::WindowInactive) {
        // Another window becoming inactive says nothing about this one, so it is ignored.
        if (ownWindow) Stop();
        return;
    }
    if (event.kind != Kind::LeftMouseDown || !ownWindow) {
        Stop();
        return;
    }
    // These clicks are left to the buttons' own actions. Stopping here on a click on Pause would
    // end the timer, and TogglePause would then do nothing.
    if (HitsRailButton(showButton_, event.screenLocation) || HitsRailButton(pauseButton_, event.screenLocation)) {
        return;
    }
    Stop();
}

void SetupGuide::UpdatePauseTitle() { pauseButton_.SetTitle(paused_ ? "Resume" : "Pause"); }

}  // namespace vorlyn::setup
