#include "app/prompts/consent_panel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "app/prompts/prompt_session.h"
#include "app/prompts/prompt_window.h"
#include "app/ui/brand_images.h"
#include "app/ui/text.h"
#include "foundation/display_text.h"
#include "platform/main_queue.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/image.h"

namespace vorlyn::macprompt {

namespace {

constexpr double kButtonHeight = 34;
constexpr double kEdge = 24;
constexpr double kGap = 10;
constexpr double kRadius = 7;

double ButtonWidth(const std::string& label) {
    return std::max(std::ceil(ui::MeasureTextWidth(label, ui::FontRole::Body)) + 32, 96.0);
}

// Redraws the countdown once a second while the panel is open.
void TickCountdown(std::weak_ptr<PromptSession> weak, ConsentView* view) {
    using namespace std::chrono_literals;
    platform::MainQueue::Instance().PostAfter(1s, [weak = std::move(weak), view] {
        const auto session = weak.lock();
        if (!session || session->Done()) return;
        if (session->Window() != nullptr && session->Window()->IsVisible()) view->SetNeedsDisplay();
        TickCountdown(session, view);
    });
}

}  // namespace

double ConsentPanelHeight(const ConsentSpec& spec) {
    return (spec.sub.empty() ? 214.0 : 236.0) + (spec.timeout != 0 ? 22.0 : 0.0);
}

ConsentButtons LayoutConsentButtons(const ConsentSpec& spec, double width, double height) {
    ConsentButtons buttons;
    const double top = height - kEdge - kButtonHeight;
    const double bottom = height - kEdge;
    const double allowRight = width - kEdge;
    buttons.allow = {allowRight - ButtonWidth(spec.allowLabel), top, allowRight, bottom};
    double declineRight = buttons.allow.left - kGap;
    if (spec.showViewOnly) {
        buttons.viewOnly = {declineRight - ButtonWidth(spec.viewOnlyLabel), top, declineRight, bottom};
        declineRight = buttons.viewOnly.left - kGap;
    }
    buttons.decline = {declineRight - ButtonWidth(spec.declineLabel), top, declineRight, bottom};
    return buttons;
}

std::string CountdownText(std::chrono::steady_clock::duration remaining) {
    const auto ms = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count(), 0);
    const std::int64_t seconds = (ms + 999) / 1000;
    return fmt::format("Declines automatically in {}:{:02}", seconds / 60, seconds % 60);
}

ConsentView::ConsentView(const ConsentSpec& spec) : spec_(spec) {
    spec_.who = DisplayText(spec.who);
    spec_.sub = DisplayText(spec.sub);
    SetAcceptsFirstResponder(true);
    AddTrackingArea({}, platform::ui::kTrackingActiveAlways | platform::ui::kTrackingInVisibleRect);
}

int ConsentView::HitAt(ui::Point point) const {
    const platform::ui::ViewRect bounds = Bounds();
    const ConsentButtons buttons = LayoutConsentButtons(spec_, bounds.width, bounds.height);
    if (ui::PtInRect(buttons.decline, point)) return 0;
    if (spec_.showViewOnly && ui::PtInRect(buttons.viewOnly, point)) return 1;
    if (ui::PtInRect(buttons.allow, point)) return 2;
    return -1;
}

void ConsentView::Draw(platform::ui::ViewRect) {
    const platform::ui::ViewRect bounds = Bounds();
    const double w = bounds.width;
    const double h = bounds.height;
    const ui::Palette& p = ui::P();
    const ConsentButtons buttons = LayoutConsentButtons(spec_, w, h);
    ui::FillSolid({0, 0, w, h}, p[ui::kSurface]);

    if (const platform::ui::Image* icon = ui::LoadBrandMark()) {
        if (platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext()) {
            platform::ui::DrawImage(*context, *icon, {24, 24, 36, 36});
        }
    }
    ui::DrawLine({76, 22, w - 24, 48}, spec_.title, ui::FontRole::Heading, p[ui::kText], 0);
    ui::DrawLine({76, 50, w - 24, 86}, spec_.who, spec_.whoIsName ? ui::FontRole::Title : ui::FontRole::Display,
                 p[ui::kText], 0);
    double y0 = 86;
    if (!spec_.sub.empty()) {
        ui::DrawLine({76, 86, w - 24, 106}, spec_.sub, ui::FontRole::Small, p[ui::kTextMuted], 0);
        y0 = 106;
    }
    ui::DrawTrackedText({24, y0 + 10, w - 24, y0 + 58}, spec_.note, ui::FontRole::Body, p[ui::kTextDim], 0,
                        ui::kTextWrap);

    const auto outlined = [&](const ui::Rect& rect, const std::string& label, bool hot) {
        ui::FrameRoundRectAA(rect, kRadius, hot ? p[ui::kHover] : p[ui::kSurface],
                             hot ? p[ui::kTextMuted] : p[ui::kBorder]);
        ui::DrawLine(rect, label, ui::FontRole::Body, p[ui::kTextDim], ui::kTextCenter);
    };
    outlined(buttons.decline, spec_.declineLabel, hot_ == 0);
    if (spec_.showViewOnly) outlined(buttons.viewOnly, spec_.viewOnlyLabel, hot_ == 1);
    ui::FillRoundRectAA(buttons.allow, kRadius, p[ui::kAccent]);
    ui::DrawLine(buttons.allow, spec_.allowLabel, ui::FontRole::Body, p[ui::kOnAccent], ui::kTextCenter);

    if (deadline_) {
        ui::DrawLine({24, buttons.allow.top - 24, w - 24, buttons.allow.top - 6},
                     CountdownText(*deadline_ - std::chrono::steady_clock::now()), ui::FontRole::Small,
                     p[ui::kTextMuted], 0);
    }
}

void ConsentView::DidResize(platform::ui::ViewSize) { SetNeedsDisplay(); }

void ConsentView::SetHot(int hot) {
    if (hot == hot_) return;
    hot_ = hot;
    SetNeedsDisplay();
}

void ConsentView::MouseMoved(const platform::ui::MouseEvent& event) {
    SetHot(HitAt({event.location.x, event.location.y}));
}

void ConsentView::MouseExited(const platform::ui::MouseEvent&) { SetHot(-1); }

void ConsentView::MouseDown(const platform::ui::MouseEvent& event) {
    switch (HitAt({event.location.x, event.location.y})) {
        case 0: FinishWith(kDeclined); break;
        case 1: FinishWith(kViewOnly); break;
        case 2: FinishWith(kAllowed); break;
        default: break;
    }
}

bool ConsentView::KeyDown(const platform::ui::KeyEvent& event) {
    if (event.keyCode != platform::ui::key::kEscape) return false;
    FinishWith(kDeclined);
    return true;
}

void ConsentView::FinishWith(int answer) {
    if (const auto session = session_.lock()) session->Finish(answer);
}

std::shared_ptr<PromptSession> BuildConsentPanel(const ConsentSpec& spec) {
    const double height = ConsentPanelHeight(spec);
    auto window = MakePromptWindow(kConsentPanelWidth, height, platform::ui::kWindowUtility);
    window->SetTitle("VorlYN");
    auto view = std::make_unique<ConsentView>(spec);
    window->SetContentView(*view);
    ConsentView* shown = view.get();
    std::vector<std::unique_ptr<platform::ui::Widget>> views;
    views.push_back(std::move(view));
    auto session = std::make_shared<PromptSession>(std::move(window), std::move(views), spec.token, spec.incomingCall);
    shown->SetSession(session);
    if (spec.timeout != 0) {
        shown->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(spec.timeout));
        TickCountdown(session, shown);
    }
    AddOpenPrompt(session);
    return session;
}

}  // namespace vorlyn::macprompt
