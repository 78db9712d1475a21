#pragma once

// Where everything of the meeting room goes, computed afresh from the view's bounds, its own state and a snapshot of
// the call model on every draw, hit test and event; nothing of it is kept between them. Points, origin top left.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/primitives.h"
#include "calls/state/call_state.h"

namespace vorlyn::meetingroom {

inline constexpr std::uint16_t kNobody = 65535;
inline constexpr std::size_t kMaxTiles = 16;

// What the layout reads: the view's own state and the model as it was when the snapshot was taken.
struct RoomInputs {
    bool chatOpen = false;
    bool peopleOpen = false;
    double peopleScroll = 0;
    bool hostSide = false;
    call::ConversationKind kind = call::ConversationKind::Meeting;
    bool remoteActive = false;
    std::uint16_t presenter = kNobody;
    std::vector<call::ParticipantInfo> participants;
    std::size_t unreadChat = 0;
};

struct ChatPerson {
    std::uint16_t id = 0;
    ui::Rect row;
    ui::Rect muteButton;
    ui::Rect chatToggle;  // host side only
};

struct PersonControl {
    std::uint16_t id = 0;
    bool isSelf = false;
    ui::Rect row;
    ui::Rect muteButton;
    ui::Rect volumeSlider;
    ui::Rect menuButton;    // host side only
    ui::Rect allowButton;   // host side, a pending share request
    ui::Rect denyButton;
};

struct RoomLayout {
    ui::Rect bar;
    ui::Rect micButton, cameraButton, shareButton, chatButton, peopleButton, endButton;
    ui::Rect callPeopleButton;  // direct call
    ui::Rect audioButton;       // direct call
    ui::Rect remoteButton;      // direct call, member side
    std::vector<std::string> labels;  // captions of micButton ... endButton
    ui::Rect rail;
    ui::Rect railClose;
    ui::Rect chatEveryone, chatHostOnly;
    ui::Rect messages;
    ui::Rect chatEdit;
    ui::Rect sendButton;
    ui::Rect moreLine;
    std::vector<ChatPerson> chatPeople;
    double chatListTop = 0;
    bool selfChatBlocked = false;
    std::vector<PersonControl> personControls;
    double peopleContentHeight = 0;
    ui::Rect stage;
    ui::Rect presentation;
    ui::Rect filmstrip;
    std::vector<ui::Rect> tiles;  // one per shown participant, in participant order
};

// The first participant marked local; kNobody when there is none.
std::uint16_t SelfId(const std::vector<call::ParticipantInfo>& participants);

// A rect with right <= left or bottom <= top is empty: never drawn, never hit.
bool IsEmpty(const ui::Rect& rect);

RoomLayout ComputeRoomLayout(const ui::Rect& bounds, const RoomInputs& inputs);

}  // namespace vorlyn::meetingroom
