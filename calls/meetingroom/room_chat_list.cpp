/*
 * Turns the chat log into bubbles and paints them, in two passes joined by the PlacedMessage list.
 * PlaceChatMessages measures the text and stacks bubbles upwards from the newest message, asking
 * StartsRun where a header belongs. DrawChatMessages then finds each message again by its index,
 * so it must be given the log the placement was made from. Names are looked up while drawing,
 * through Sender, so a header follows the participant list of that moment.
 */
#include "calls/meetingroom/room_chat_list.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "calls/meetingroom/meeting_room_view.h"
#include "calls/meetingroom/room_drawing.h"
#include "foundation/activity_log.h"
#include "platform/ui/draw/drawing_context.h"

namespace vorlyn::meetingroom {

namespace {

constexpr std::uint64_t kRunGapSeconds = 120;
constexpr double kHeaderBand = 20;
constexpr double kAvatar = 26;
constexpr double kBubbleRadius = 14;
constexpr double kTextInsetX = 12;
constexpr double kTextInsetY = 8;

// Null also stands for a participant who is present but has an empty name, so callers need a
// single check before they fall back to message.name.
const call::ParticipantInfo* Sender(const call::ChatMessage& message, const std::vector<call::ParticipantInfo>& people) {
    const call::ParticipantInfo* sender = FindParticipant(people, message.sender);
    return sender != nullptr && !sender->name.empty() ? sender : nullptr;
}

}  // namespace

bool StartsRun(const call::ChatMessage* previous, const call::ChatMessage& message) {
    if (previous == nullptr || previous->sender != message.sender) return true;
    // The times are unsigned: without the first test, a message stamped earlier than its
    // predecessor would wrap to a huge gap and start a run. A gap of 120 seconds stays in the run,
    // 121 starts a new one.
    return message.time > previous->time && message.time - previous->time > kRunGapSeconds;
}

std::vector<PlacedMessage> PlaceChatMessages(const ui::Rect& list, double scroll, std::uint16_t selfId,
                                             const std::vector<call::ChatMessage>& log) {
    std::vector<PlacedMessage> placed;
    const double width = list.Width();
    // y is the bottom edge of the next bubble to place. Scrolling up moves it below the list's
    // bottom edge, which pushes the newest messages out of sight.
    double y = list.bottom - 6 + scroll;
    for (std::size_t i = log.size(); i-- > 0;) {
        const call::ChatMessage& message = log[i];
        const bool header = StartsRun(i == 0 ? nullptr : &log[i - 1], message);
        const bool mine = message.sender == selfId;
        // In a list 336 wide, a message of one's own may take (336 - 34) * 0.85 = 256.7 and
        // another's 251.6. The floor of 80 still leaves 56 for the text between the insets.
        const double most = std::max((width - (mine ? 34 : 40)) * 0.85, 80.0);
        const platform::ui::TextSize text =
            ui::MeasureWrappedText(WideToUtf8(message.text), ui::FontRole::Body, most - 2 * kTextInsetX);
        const double bubbleWidth = std::min(std::max(std::ceil(text.width), 16.0) + 2 * kTextInsetX, most);
        const double bubbleHeight = std::max(std::ceil(text.height), 18.0) + 2 * kTextInsetY;
        // The 34 points on the left hold the 26-point initials disc and a gap of 8.
        const double left = mine ? list.right - bubbleWidth : list.left + 34;
        const ui::Rect bubble{left, y - bubbleHeight, left + bubbleWidth, y};
        const double next = header ? bubble.top - kHeaderBand : bubble.top;
        // A message outside the list is left out but still moves y below, so the ones that follow
        // keep their places. With text 18 high that step is 34 + 4 = 38, or 34 + 20 + 12 = 66
        // under a header.
        if (!(y < list.top) && !(next > list.bottom)) placed.push_back({i, header, mine, bubble, next});
        y = next - (header ? 12 : 4);
        // Everything older lies above the list as well.
        if (y < list.top) break;
    }
    return placed;
}

std::string SenderLabel(const call::ChatMessage& message, const std::vector<call::ParticipantInfo>& people) {
    const call::ParticipantInfo* sender = Sender(message, people);
    std::string label = NameOf(sender != nullptr ? sender->name : message.name);
    if (message.sender == 0) label += " \xC2\xB7 Host";
    return label;
}

std::string ChatClock(std::uint64_t seconds) {
    // Tested before the cast, since a larger value would not fit time_t.
    if (seconds < 1 || seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return {};
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

void DrawChatMessages(const ui::Rect& list, const std::vector<PlacedMessage>& placed,
                      const std::vector<call::ChatMessage>& log, const std::vector<call::ParticipantInfo>& people) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr || IsEmpty(list)) return;
    const ui::Palette& p = ui::P();
    platform::ui::ScopedGraphicsState clip(*context);
    context->ClipToRect({list.left, list.top, list.Width(), list.Height()});
    for (const PlacedMessage& shown : placed) {
        const call::ChatMessage& message = log[shown.index];
        const ui::Rect& bubble = shown.bubble;
        if (shown.header) {
            const std::string clock = ChatClock(message.time);
            if (shown.mine) {
                ui::DrawLine({list.left, shown.headerTop, bubble.right - 2, shown.headerTop + 18}, clock,
                             ui::FontRole::Small, p[ui::kTextMuted], ui::kTextRight);
            } else {
                const std::string sender = SenderLabel(message, people);
                ui::DrawLine({bubble.left + 2, shown.headerTop, list.right, shown.headerTop + 18},
                             clock.empty() ? sender : sender + "  \xC2\xB7  " + clock, ui::FontRole::Small,
                             p[ui::kTextMuted], kLeft);
            }
        }
        if (shown.mine) {
            ui::FillRoundRectAA(bubble, kBubbleRadius, p[ui::kAccent]);
        } else {
            ui::FrameRoundRectAA(bubble, kBubbleRadius, p[ui::kInset], p[ui::kBorder]);
        }
        ui::DrawTrackedText({bubble.left + kTextInsetX, bubble.top + kTextInsetY, bubble.right - kTextInsetX,
                             bubble.bottom - kTextInsetY},
                            WideToUtf8(message.text), ui::FontRole::Body, p[shown.mine ? ui::kOnAccent : ui::kText], 0,
                            ui::kTextWrap);
        // The disc stands beside the first bubble of a run only, level with the bubble's top and
        // not with the header's.
        if (!shown.mine && shown.header) {
            const call::ParticipantInfo* sender = Sender(message, people);
            DrawInitialsDisc({list.left, bubble.top, list.left + kAvatar, bubble.top + kAvatar},
                             InitialsOf(sender != nullptr ? sender->name : message.name), ui::FontRole::Small,
                             p[ui::kText]);
        }
    }
}

}  // namespace vorlyn::meetingroom
