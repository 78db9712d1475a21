#pragma once

// The consent prompt's panel: a custom-drawn view with the application's icon, the title, who is
// asking, an explanation, a countdown to the automatic decline and up to three buttons.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/prompt/consent_prompt.h"
#include "app/ui/primitives.h"
#include "platform/ui/view.h"

namespace vorlyn::macprompt {

class PromptSession;

inline constexpr double kConsentPanelWidth = 480;

// 214 points, 22 more with a `sub` line and 22 more with a time-out.
double ConsentPanelHeight(const ConsentSpec& spec);

struct ConsentButtons {
    ui::Rect decline;
    ui::Rect viewOnly;  // all zero when not shown
    ui::Rect allow;
};

// Right-aligned, 34 points high, 24 from the right and bottom edges, 10 apart; each as wide as its
// label in Body plus 32, at least 96.
ConsentButtons LayoutConsentButtons(const ConsentSpec& spec, double width, double height);

// "Declines automatically in m:ss" for what remains until the deadline, rounded up to whole seconds.
std::string CountdownText(std::chrono::steady_clock::duration remaining);

class ConsentView : public platform::ui::View {
public:
    // `who` and `sub` are shown cleaned of control and direction characters and cut in length.
    explicit ConsentView(const ConsentSpec& spec);

    void SetSession(std::weak_ptr<PromptSession> session) { session_ = std::move(session); }
    void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

    // -1 none, 0 decline, 1 view only, 2 allow: the button under the point.
    int HitAt(ui::Point point) const;
    int Hot() const { return hot_; }
    const ConsentSpec& Shown() const { return spec_; }

    void Draw(platform::ui::ViewRect dirty) override;
    void DidResize(platform::ui::ViewSize size) override;
    void MouseMoved(const platform::ui::MouseEvent& event) override;
    void MouseExited(const platform::ui::MouseEvent& event) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    bool KeyDown(const platform::ui::KeyEvent& event) override;

private:
    void SetHot(int hot);
    void FinishWith(int answer);

    ConsentSpec spec_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    int hot_ = -1;
    std::weak_ptr<PromptSession> session_;
};

// Builds the panel (not shown yet) and adds its session to the open prompts: a titled, closable
// utility panel at the floating level, centred on the main screen a third of the free height down.
// Main thread.
std::shared_ptr<PromptSession> BuildConsentPanel(const ConsentSpec& spec);

}  // namespace vorlyn::macprompt
