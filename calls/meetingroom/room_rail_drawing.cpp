/*
 * Paints the rail at the side of the room, either as the chat or as the people panel. Draw passes
 * in a layout and the participants it was computed from; both panels first lay down the shared
 * frame and then their content over it. The chat also reads the live call state for its mode and
 * log, and marks the chat read while the list is scrolled to the newest message, so drawing it has
 * an effect on the model. The people panel leaves its cards to DrawPeopleCards.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "calls/meetingroom/meeting_room_view.h"
#include "calls/meetingroom/room_chat_list.h"
#include "calls/meetingroom/room_drawing.h"
#include "calls/meetingroom/room_people_cards.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "platform/ui/draw/drawing_context.h"

namespace vorlyn::meetingroom {

// Has to run before a panel's content, since it fills the whole rail and would wipe out whatever
// was painted there earlier.
void MeetingRoomView::DrawRailFrame(const RoomLayout& layout, const std::string& title) {
    const ui::Palette& p = ui::P();
    const ui::Rect& rail = layout.rail;
    ui::FillSolid(rail, p[ui::kBg]);
    ui::FillSolid({rail.left, rail.top, rail.left + 1, rail.bottom}, p[ui::kDivider]);
    ui::DrawLine({rail.left + 14, rail.top + 10, layout.railClose.left - 8, rail.top + 38}, title, ui::FontRole::Heading,
                 p[ui::kText], kLeft);
    ui::DrawStyledButton(layout.railClose, "\xC3\x97", ui::ButtonStyle::Secondary, false, false, true);
}

void MeetingRoomView::DrawChatRail(const RoomLayout& layout, const std::vector<call::ParticipantInfo>& people) {
    call::CallState& state = State();
    const ui::Palette& p = ui::P();
    const bool directCall = state.Kind() == call::ConversationKind::DirectCall;
    const bool hostOnly = state.ChatHostOnly();
    DrawRailFrame(layout, directCall ? "Call chat" : "Meeting chat");

    // One rect gates both buttons, so the layout has to give or withhold them as a pair. The mode
    // in force gets the primary style.
    if (!IsEmpty(layout.chatEveryone)) {
        ui::DrawStyledButton(layout.chatEveryone, "Everyone can write",
                             hostOnly ? ui::ButtonStyle::Secondary : ui::ButtonStyle::Primary, false, true, true);
        ui::DrawStyledButton(layout.chatHostOnly, "Only me", hostOnly ? ui::ButtonStyle::Primary : ui::ButtonStyle::Secondary,
                             false, true, true);
    }

    for (const ChatPerson& row : layout.chatPeople) {
        const call::ParticipantInfo* person = FindParticipant(people, row.id);
        if (person == nullptr) continue;
        const bool muted = environment_.voices->IsStreamMuted(conversationId_, row.id);
        const double ym = MiddleY(row.row);
        const ui::Rect avatar{row.row.left + 2, ym - 14, row.row.left + 30, ym + 14};
        DrawInitialsDisc(avatar, InitialsOf(person->name), ui::FontRole::Small, p[ui::kText]);
        // Live needs both their mic and your ear: a person you muted locally shows idle, just as
        // on the people cards.
        const bool live = person->mic && !muted;
        ui::DrawGlowDot(avatar.right - 3, avatar.bottom - 3, 3, p[live ? ui::kSuccess : ui::kIdle], live);

        std::string name = NameOf(person->name);
        if (row.id == 0) name += " \xC2\xB7 Host";
        const double nameLeft = avatar.right + 10;
        const double nameRight = row.muteButton.left - 8;
        // With chat allowed the name has the full row height. Otherwise the row is split one point
        // below its middle, the name standing on that line and the note hanging from it.
        if (person->chatAllowed) {
            ui::DrawLine({nameLeft, row.row.top, nameRight, row.row.bottom}, name, ui::FontRole::Body, p[ui::kText], kLeft);
        } else {
            ui::DrawLine({nameLeft, row.row.top, nameRight, ym + 1}, name, ui::FontRole::Body, p[ui::kText], ui::kTextBottom);
            ui::DrawTrackedText({nameLeft, ym + 1, nameRight, row.row.bottom}, "Chat off", ui::FontRole::Small,
                                p[ui::kWarning], 0, kLeft);
        }
        DrawMuteButton(row.muteButton, muted);
        if (!IsEmpty(row.chatToggle)) {
            ui::DrawStyledButton(row.chatToggle, person->chatAllowed ? "Block chat" : "Allow chat",
                                 ui::ButtonStyle::Secondary, false, true, true);
        }
    }
    if (!IsEmpty(layout.moreLine)) {
        // Listed is the number of rows plus one more participant who has no row. With 10 people
        // and 4 rows, 5 count as listed and the line says "+5 more".
        const std::size_t listed = layout.chatPeople.size() + 1;
        // The sizes are unsigned, so without the comparison a list shorter than expected would
        // wrap to a huge number.
        const std::size_t more = people.size() > listed ? people.size() - listed : 0;
        ui::DrawLine(layout.moreLine, "+" + std::to_string(more) + " more  \xC2\xB7  See everyone", ui::FontRole::Small,
                     p[ui::kAccent], kLeft);
    }
    if (!layout.chatPeople.empty()) {
        ui::FillHairline(layout.rail.left + 14, layout.rail.right - 14, layout.chatListTop - 3, p[ui::kDivider]);
    }

    const ui::Rect& list = layout.messages;
    // One copy of the log serves both placing and drawing, so the placed messages and their texts
    // cannot drift apart within a draw.
    const std::vector<call::ChatMessage> log = state.ChatLog();
    if (!log.empty()) {
        DrawChatMessages(list, PlaceChatMessages(list, chatScroll_, SelfId(), log), log, people);
    } else {
        // The two lines of the empty state hang around the list's middle, the heading above it and
        // the wrapped hint below.
        const double ym = MiddleY(list);
        ui::DrawLine({list.left, ym - 22, list.right, ym}, "No messages yet", ui::FontRole::Strong, p[ui::kTextDim],
                     kCentred);
        ui::DrawTrackedText({list.left + 16, ym + 2, list.right - 16, ym + 40},
                            directCall ? "Chat with the other person in this call."
                                       : "Messages here are seen by everyone in the meeting.",
                            ui::FontRole::Small, p[ui::kTextMuted], 0, ui::kTextWrap | ui::kTextCenter);
    }
    // The newest message is in view: whatever came in has been seen.
    if (chatScroll_ == 0) state.MarkChatRead();

    if (layout.selfChatBlocked) {
        // The notice takes the place of both the edit field and the send button, from the left
        // edge of one to the right edge of the other.
        const ui::Rect box{layout.chatEdit.left, layout.chatEdit.top, layout.sendButton.right, layout.sendButton.bottom};
        ui::FrameRoundRectAA(box, 12, p[ui::kInset], p[ui::kBorder]);
        // The host-only mode is named first, so a member who is also blocked personally sees the
        // general reason until that mode ends.
        ui::DrawLine(box, hostOnly ? "Only the host can write right now" : "The host turned off chat for you",
                     ui::FontRole::Small, p[ui::kTextMuted], kCentred);
    } else {
        ui::DrawInputFrame(layout.chatEdit, false);
        ui::DrawStyledButton(layout.sendButton, "Send", ui::ButtonStyle::Primary, false, false, true);
    }
}

void MeetingRoomView::DrawPeoplePanel(const RoomLayout& layout, const std::vector<call::ParticipantInfo>& people) {
    // The count is of the whole snapshot, including people whose cards are scrolled out of view.
    DrawRailFrame(layout, "People  \xC2\xB7  " + std::to_string(people.size()));
    DrawPeopleCards(layout, people, {*environment_.voices, conversationId_, State().Presenter()});
}

}  // namespace vorlyn::meetingroom
