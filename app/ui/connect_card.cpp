/*
 * Paints the connection card and the meeting lobby over the dashboard from the values passed in,
 * keeping no state between calls. Positions come from the layout functions, and later drawing
 * covers earlier drawing, so shadows and dimming come first and text last. LookOfStep alone
 * decides how a connection step appears; DrawConnectCard just places the result.
 */
#include "app/ui/connect_card.h"

#include <array>
#include <string>

#include "app/prompt/group_id.h"
#include "app/ui/connect_card_layout.h"
#include "app/ui/form_buttons.h"
#include "app/ui/text.h"
#include "platform/ui/draw/shapes.h"

namespace vorlyn::ui {

namespace {

constexpr PackedColor kDeepGreen = 0x396F4D;
constexpr PackedColor kBlack = 0x000000;

constexpr std::array<const char*, 4> kStepLabels{"Finding the machine", "Opening the connection",
                                                 "Securing the session", "Waiting for them to accept"};

platform::ui::RectF CardRectF(const Rect& r) { return {r.left, r.top, r.Width(), r.Height()}; }

void Shadow(const Rect& rect, double radius, double alpha, double blur, double dy) {
    // With no current drawing context the shadow is skipped.
    if (platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext()) {
        platform::ui::DrawRoundedRectShadow(*context, CardRectF(rect), radius, {0, 0, 0, alpha}, blur, 0, dy);
    }
}

struct StepLook {
    PackedColor dot;
    bool glow;
    PackedColor label;
};

// Steps count from 0 while phases count from 1, hence the step + 1. In phase 3, steps 0 to 2 look
// reached, step 2 glows as the current one and step 3 is pending. After a failure with failedStep
// 2, step 0 is reached, step 1 is in the danger colour and steps 2 and 3 are pending.
StepLook LookOfStep(int step, int phase, int failedStep) {
    const StepLook reached{P()[kSuccess], false, P()[kText]};
    const StepLook pending{P()[kIdle], false, P()[kTextMuted]};
    if (phase != kConnectPhaseFailed) {
        if (phase <= step) return pending;
        StepLook look = reached;
        look.glow = phase == step + 1;
        return look;
    }
    // A failure at phase 0 or 6 belongs to no listed step, so all four are shown as pending.
    if (failedStep < 1 || failedStep > 4) return pending;
    if (step + 1 < failedStep) return reached;
    if (step + 1 == failedStep) return {P()[kDanger], false, P()[kDanger]};
    return pending;
}

}  // namespace

void DrawConnectCard(const DashboardLayout& layout, int phase, std::string_view target, std::string_view detail,
                     bool buttonHot, int failedStep) {
    if (phase == kConnectPhaseNone) return;
    const bool failed = phase == kConnectPhaseFailed;
    const Rect k = ConnectCardRect(layout);
    const Rect b = ConnectCardButtonRect(layout);

    Shadow(k, 12, IsDark() ? 0.55 : 0.22, 24, 4);
    FrameRoundRectAA(k, 12, P()[kInset], failed ? P()[kDanger] : kDeepGreen);
    DrawLine({k.left + 20, k.top + 18, k.right - 20, k.top + 42}, failed ? "Could not connect" : "Connecting",
             FontRole::Heading, P()[kText], kTextVCenter);
    DrawLine({k.left + 20, k.top + 44, k.right - 20, k.top + 64}, ValidUtf8OrEmpty(target), FontRole::Body,
             P()[kTextDim], kTextVCenter);
    FillSolid({k.left + 20, k.top + 78, k.right - 20, k.top + 79}, P()[kDivider]);
    // The bound matches the size of kStepLabels and the 1 to 4 range in LookOfStep, so a new step
    // means changing all three.
    for (int i = 0; i < 4; ++i) {
        // Rows are 26 high from 90 below the card's top, so they start at 90, 116, 142 and 168 and
        // end at 194. The dot sits at y + 13, the middle of its row.
        const double y = k.top + 90 + 26.0 * i;
        const StepLook look = LookOfStep(i, phase, failedStep);
        DrawGlowDot(k.left + 24, y + 13, 3, look.dot, look.glow);
        DrawLine({k.left + 38, y, k.right - 20, y + 26}, kStepLabels[static_cast<std::size_t>(i)], FontRole::Body,
                 look.label, kTextVCenter);
    }
    if (!detail.empty()) {
        // The detail shares the button's row and its box stops 12 units short of it, which keeps
        // the two apart.
        DrawLine({k.left + 20, b.top, b.left - 12, b.bottom}, detail, FontRole::Small,
                 failed ? P()[kDanger] : P()[kTextMuted], kTextVCenter);
    }
    FrameRoundRectAA(b, 7, P()[buttonHot ? kHover : kSurface], kDeepGreen);
    DrawLine(b, failed ? "Close" : "Cancel", FontRole::Body, P()[buttonHot ? kAccent : kTextDim], kCentred);
}

void DrawLobby(const DashboardLayout& layout, bool starting, std::string_view code, bool microphoneOn, bool cameraOn,
               int hot) {
    const LobbyLayout lobby = ComputeLobbyLayout(layout);
    if (platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext()) {
        // Dims the pane's content before the lobby card is drawn, so the card itself keeps its
        // full colours.
        platform::ui::FillRect(*context, CardRectF(layout.content), {0, 0, 0, IsDark() ? 0.55 : 0.35});
    }
    Shadow(lobby.card, 14, 0.5, 30, 6);
    FrameRoundRectAA(lobby.card, 14, P()[kSurface], kDeepGreen);
    DrawLine(lobby.title, starting ? "Start a meeting" : "Join a meeting", FontRole::Title, P()[kText], kTextVCenter);
    FrameRoundRectAA(lobby.preview, 8, kBlack, kDeepGreen);
    // This box holds a text and no picture; cameraOn merely selects the wording.
    DrawLine(lobby.preview, cameraOn ? "Camera is starting..." : "Camera is off", FontRole::Body, P()[kTextMuted],
             kCentred);
    DrawToggleButton(lobby.micButton, microphoneOn ? "Mic is ON" : "Mic is OFF", microphoneOn, hot == 1, false);
    DrawToggleButton(lobby.cameraButton, cameraOn ? "Camera is ON" : "Camera is OFF", cameraOn, hot == 2, false);
    const std::string status = std::string(starting ? "Your meeting code:  " : "Joining:  ") + GroupId(std::string(code));
    DrawLine(lobby.statusLine, status, FontRole::Body, P()[kTextDim], kCentred);
    // One colour serves as fill and border, so the commit button shows no separate outline, and
    // hovering changes both together.
    const PackedColor commitFill = hot == 3 ? kDeepGreen : P()[kAccent];
    FrameRoundRectAA(lobby.commitButton, 7, commitFill, commitFill);
    DrawLine(lobby.commitButton, starting ? "Start meeting" : "Join meeting", FontRole::Body, P()[kOnAccent], kCentred);
    // Hovering over Cancel changes fill, border and, in the next call, text; the three tests of
    // hot == 4 have to stay in step.
    FrameRoundRectAA(lobby.cancelButton, 7, P()[hot == 4 ? kHover : kSurface], hot == 4 ? P()[kTextMuted] : kDeepGreen);
    DrawLine(lobby.cancelButton, "Cancel", FontRole::Body, P()[hot == 4 ? kText : kTextDim], kCentred);
}

}  // namespace vorlyn::ui
