/*
 * Paints the whole room for each draw: background, stage, an open rail, then the control bar. Draw
 * takes one snapshot and computes the layout from it, and passes both down so that rects and
 * people match. DrawStage then chooses between the voice view of a direct call, a waiting text,
 * and the presentation with its tiles. Draw also notices when the viewer's own chat becomes
 * blocked or allowed and reports that to the delegate after the current draw.
 */
#include <algorithm>
#include <cstdio>
#include <memory>

#include "calls/meetingroom/meeting_room_view.h"
#include "calls/meetingroom/room_drawing.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "platform/ui/widget.h"

namespace vorlyn::meetingroom {

namespace {

// The title and timer of a direct call stop this far short of the right edge; the remote access
// notice, on its own line, does not.
constexpr double kHeaderTextRightGap = 270;
constexpr float kSpeakingLevel = 0.08f;
// Points added to each ring's radius at a speech level of 1; a level of 0.5 adds 10.
constexpr double kVoiceRingGrowth = 20;

// An empty list counts as voice only, since none_of holds for no elements, so callers that need a
// person must test for that themselves.
bool IsVoiceOnly(std::uint16_t presenter, const std::vector<call::ParticipantInfo>& people) {
    return presenter == kNobody && std::ranges::none_of(people, &call::ParticipantInfo::camera);
}

// "M:SS" since the start, minutes not wrapped into hours; 0:00 when the start is unknown or still ahead.
std::string ElapsedLine(std::uint64_t startedMs, std::uint64_t nowMs) {
    // The comparison comes before the unsigned subtraction, which would wrap for a start still
    // ahead. A call running for 3,725,000 ms gives 3725 seconds and reads 62:05.
    const unsigned long long seconds = startedMs != 0 && nowMs > startedMs ? (nowMs - startedMs) / 1000 : 0;
    char line[64];
    std::snprintf(line, sizeof line, "Connected  \xC2\xB7  %llu:%02llu", seconds / 60, seconds % 60);
    return line;
}

}  // namespace

void MeetingRoomView::Draw(platform::ui::ViewRect) {
    const ui::Rect bounds = Bounds();
    const RoomInputs inputs = Inputs();
    const ui::Palette& p = ui::P();
    ui::FillSolid(bounds, p[inputs.kind == call::ConversationKind::DirectCall ? ui::kSurface : ui::kBg]);
    const RoomLayout layout = ComputeRoomLayout(bounds, inputs);
    const std::vector<call::ParticipantInfo>& people = inputs.participants;

    // The new value is stored before the report is queued, so one change is reported once however
    // many draws follow. Queuing keeps the delegate from changing panels in the middle of this
    // draw.
    if (layout.selfChatBlocked != chatBlockedShown_) {
        chatBlockedShown_ = layout.selfChatBlocked;
        // The block may run after the view is gone: it reaches the view only through a reference that notices.
        auto self = std::make_shared<platform::ui::WidgetRef>(this);
        environment_.postToMainQueue([self] {
            auto* view = static_cast<MeetingRoomView*>(self->Get());
            if (view != nullptr && view->actions_ != nullptr) view->actions_->MeetingRoomPanelsChanged();
        });
    }

    // Order matters where areas meet: the stage goes down first, and the rail and control bar are
    // painted over it.
    DrawStage(layout, people);
    if (chatOpen_ && !IsEmpty(layout.rail)) DrawChatRail(layout, people);
    if (peopleOpen_ && !IsEmpty(layout.rail)) DrawPeoplePanel(layout, people);
    DrawControlBar(layout);
}

void MeetingRoomView::DrawStage(const RoomLayout& layout, const std::vector<call::ParticipantInfo>& people) {
    const call::CallState& state = State();
    const ui::Palette& p = ui::P();
    const std::uint16_t presenter = state.Presenter();
    if (state.Kind() == call::ConversationKind::DirectCall) {
        const bool voiceOnly = IsVoiceOnly(presenter, people);
        DrawCallHeader(layout, people, voiceOnly);
        // The voice view replaces the tiles entirely, hence the return. It needs at least one
        // person, so an empty call falls through to the waiting text.
        if (voiceOnly && !people.empty()) {
            DrawVoiceView(layout, people);
            return;
        }
    }
    if (people.empty()) {
        ui::DrawLine(layout.stage,
                     hostSide_ ? "Waiting for participants - share your meeting code." : "Waiting for participants",
                     ui::FontRole::Body, p[ui::kTextMuted], kCentred);
        return;
    }
    if (presenter != kNobody) DrawPresentation(layout.presentation, people);
    // Tiles are in participant order, so the index pairs them. The loop stops at the shorter list,
    // and people beyond the last tile are not drawn.
    for (std::size_t i = 0; i < layout.tiles.size() && i < people.size(); ++i) DrawTile(layout.tiles[i], people[i]);
    // Painted after the tiles, so the hint stays readable along the top of the stage. The host
    // side never sees it.
    if (presenter == kNobody && !hostSide_ && !IsEmpty(layout.stage)) {
        const ui::Rect& stage = layout.stage;
        ui::DrawLine({stage.left + 8, stage.top + 2, stage.right - 8, stage.top + 18},
                     "Nobody is presenting yet - the host's screen appears here when they share.", ui::FontRole::Small,
                     p[ui::kTextMuted], kCentred);
    }
}

void MeetingRoomView::DrawCallHeader(const RoomLayout& layout, const std::vector<call::ParticipantInfo>&,
                                     bool voiceOnly) {
    const ui::Palette& p = ui::P();
    const double right = Bounds().right;
    const bool remoteActive = State().RemoteActive();
    ui::DrawLine({12, 8, right - kHeaderTextRightGap, 30}, voiceOnly ? "Voice call" : "In a call", ui::FontRole::Heading,
                 p[ui::kText], kLeft);
    ui::DrawLine({12, 34, right - kHeaderTextRightGap, 54}, ElapsedLine(startedMs_, environment_.nowMs()),
                 ui::FontRole::Small, p[ui::kTextMuted], kLeft);
    ui::DrawStyledButton(layout.callPeopleButton, "People", ui::ButtonStyle::Secondary, false, false, true);
    if (!IsEmpty(layout.remoteButton)) {
        ui::DrawStyledButton(layout.remoteButton, remoteActive ? "Stop remote" : "Request remote",
                             ui::ButtonStyle::Secondary, false, false, true);
    }
    if (remoteActive) {
        ui::DrawLine({12, 60, right - 12, 82}, "Remote access active \xC2\xB7 screen sharing paused", ui::FontRole::Small,
                     p[ui::kAccent], kLeft);
    }
}

void MeetingRoomView::DrawVoiceView(const RoomLayout& layout, const std::vector<call::ParticipantInfo>& people) {
    const ui::Palette& p = ui::P();
    // Shows the first participant who is not the viewer, or the viewer when alone in the call.
    // Taking front() relies on DrawStage having ruled out an empty list.
    const auto other = std::ranges::find_if(people, [](const call::ParticipantInfo& person) { return !person.isSelf; });
    const call::ParticipantInfo& shown = other != people.end() ? *other : people.front();
    // A person you muted counts as silent, so the rings stay still and the caption says listening
    // even while they talk.
    const float level = environment_.voices->IsStreamMuted(conversationId_, shown.id)
                            ? 0.0f
                            : State().SpeechLevel(shown.id, environment_.nowMs());
    // Reduced motion stops the growth only; the ring colour and the caption still follow the
    // speech level. At level 0.5 the radii become 110, 98 and 86.
    const double grow = environment_.reduceMotion() ? 0 : level * kVoiceRingGrowth;
    const bool speaking = level > kSpeakingLevel;

    const ui::Rect& stage = layout.stage;
    const double xm = MiddleX(stage);
    // Raised 24 points above the stage's middle, as the name and caption hang below the disc.
    const double ym = MiddleY(stage) - 24;
    for (const double radius : {100.0, 88.0, 76.0}) {
        StrokeCircle(xm, ym, radius + grow, p[speaking ? ui::kAccentLine : ui::kDivider]);
    }
    DrawInitialsDisc({xm - 64, ym - 64, xm + 64, ym + 64}, InitialsOf(shown.name), ui::FontRole::Display,
                     p[ui::kAccent]);
    ui::DrawLine({stage.left, ym + 108, stage.right, ym + 140}, NameOf(shown.name), ui::FontRole::Heading, p[ui::kText],
                 kCentred);
    ui::DrawLine({stage.left, ym + 146, stage.right, ym + 170},
                 speaking ? "Connected \xC2\xB7 speaking" : "Connected \xC2\xB7 listening", ui::FontRole::Small,
                 p[ui::kTextMuted], kCentred);
    // Anchored to the stage's bottom instead of the disc, and read from the environment's
    // microphone state rather than the participant list.
    ui::DrawLine({stage.left, stage.bottom - 40, stage.right, stage.bottom - 16},
                 environment_.microphoneOn() ? "You \xC2\xB7 microphone on" : "You \xC2\xB7 microphone muted",
                 ui::FontRole::Small, p[ui::kTextMuted], kCentred);
}

}  // namespace vorlyn::meetingroom
