#pragma once

// The room everyone in a conversation sees: the host of a meeting, its members and both sides of a direct call. It
// keeps no conversation state of its own; every draw, hit test and event reads the call model afresh and works from
// a layout computed from it (room_layout.h). Main thread only.
//
// Files: meeting_room_view.cpp (state, properties, the superview's rects), room_stage_drawing.cpp (the whole draw, the
// stage and the direct call's header and voice view), room_tile_drawing.cpp (tiles and presentation),
// room_bar_drawing.cpp (the control bar), room_rail_drawing.cpp (the chat rail and the people panel, with
// room_chat_list.h and room_people_cards.h), room_text.cpp and room_bgra.cpp (names, initials, pictures),
// room_input.cpp (hover, clicks, drags and scrolling), room_keys.cpp (keyboard focus), room_person_menu.cpp and
// room_moderation.cpp (the host's member menu and what moderation sends).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/primitives.h"
#include "calls/meetingroom/meeting_room_delegate.h"
#include "calls/meetingroom/room_environment.h"
#include "calls/meetingroom/room_layout.h"
#include "calls/state/call_state.h"
#include "platform/ui/menu.h"
#include "platform/ui/view.h"

namespace vorlyn::meetingroom {

// Control indices for hover, focus and hits: 0 microphone, 1 camera, 2 share, 3 chat, 4 people (add people in a
// direct call), 5 end or leave (audio in a direct call, keyboard only), 6 end call (direct call, keyboard only).
inline constexpr int kNoControl = -1;

class MeetingRoomView : public platform::ui::View {
public:
    explicit MeetingRoomView(RoomEnvironment environment = {});
    ~MeetingRoomView() override;

    bool HostSide() const { return hostSide_; }
    void SetHostSide(bool hostSide) { hostSide_ = hostSide; }
    // Not owned; null drops the actions.
    MeetingRoomDelegate* Actions() const { return actions_; }
    void SetActions(MeetingRoomDelegate* actions) { actions_ = actions; }
    // Key of this conversation's voices in the call-voice mixer.
    std::uint64_t ConversationId() const { return conversationId_; }
    void SetConversationId(std::uint64_t id) { conversationId_ = id; }
    // Steady-clock milliseconds at which the conversation started; 0 when not set.
    std::uint64_t StartedMs() const { return startedMs_; }
    void SetStartedMs(std::uint64_t ms) { startedMs_ = ms; }

    // The layout for the view's bounds and the model now.
    RoomLayout Layout() const;
    std::uint16_t SelfId() const;
    // The host presents (the presenter is participant 0).
    bool HostPresenting() const;
    // Where the superview puts the chat text field: the chat input box moved by the view's frame origin, or an
    // empty rect when no field is shown (no chat rail, or the local member may not write).
    ui::Rect ChatEditRectInSuperview() const;
    // Where the superview puts the host's presented screen, or an empty rect.
    ui::Rect PresentationRectInSuperview() const;

    // Opens the chat rail (closing the people panel).
    void OpenChat();
    // Redraws and tells the delegate, which places the chat field again.
    void PanelsChanged();
    // A new camera picture of the participant: redraws its tile alone, nothing when it has none.
    void ParticipantPictureChanged(std::uint16_t participant);

    // The view's own state, read by tests.
    bool ChatOpen() const { return chatOpen_; }
    bool PeopleOpen() const { return peopleOpen_; }
    double ChatScroll() const { return chatScroll_; }
    double PeopleScroll() const { return peopleScroll_; }
    int Hot() const { return hot_; }
    int FocusedControl() const { return focusedControl_; }
    bool DraggingVolume() const { return draggingVolume_; }
    std::uint16_t DragParticipant() const { return dragParticipant_; }

    // View.
    void Draw(platform::ui::ViewRect dirty) override;
    void MouseMoved(const platform::ui::MouseEvent& event) override;
    void MouseExited(const platform::ui::MouseEvent& event) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    void MouseDragged(const platform::ui::MouseEvent& event) override;
    void MouseUp(const platform::ui::MouseEvent& event) override;
    bool ScrollWheel(const platform::ui::ScrollEvent& event) override;
    bool KeyDown(const platform::ui::KeyEvent& event) override;

private:
    RoomInputs Inputs() const;
    ui::Rect Bounds() const;
    call::CallState& State() const { return *environment_.state; }

    // Drawing.
    void DrawStage(const RoomLayout& layout, const std::vector<call::ParticipantInfo>& people);
    void DrawCallHeader(const RoomLayout& layout, const std::vector<call::ParticipantInfo>& people, bool voiceOnly);
    void DrawVoiceView(const RoomLayout& layout, const std::vector<call::ParticipantInfo>& people);
    void DrawTile(const ui::Rect& tile, const call::ParticipantInfo& person);
    void DrawPresentation(const ui::Rect& rect, const std::vector<call::ParticipantInfo>& people);
    void DrawControlBar(const RoomLayout& layout);
    void DrawRailFrame(const RoomLayout& layout, const std::string& title);
    void DrawChatRail(const RoomLayout& layout, const std::vector<call::ParticipantInfo>& people);
    void DrawPeoplePanel(const RoomLayout& layout, const std::vector<call::ParticipantInfo>& people);

    // Input.
    int HitAt(ui::Point point, const RoomLayout& layout) const;
    void ActivateFocused();
    void SetVolumeAt(double x, const PersonControl& control);
    void ShowPersonMenu(const PersonControl& control);
    void OnPersonMenu(const PersonMenuItem& item);
    void FlipLocalMute(std::uint16_t participant);
    void ToggleChat(bool resetScroll);
    void TogglePeople();

    RoomEnvironment environment_;
    bool chatOpen_ = false;
    bool peopleOpen_ = false;
    double chatScroll_ = 0;    // counted up from the newest message
    double peopleScroll_ = 0;  // counted down from the top
    bool draggingVolume_ = false;
    std::uint16_t dragParticipant_ = kNobody;
    bool chatBlockedShown_ = false;
    int hot_ = kNoControl;
    int focusedControl_ = kNoControl;
    bool hostSide_ = false;
    MeetingRoomDelegate* actions_ = nullptr;
    std::uint64_t conversationId_ = 0;
    std::uint64_t startedMs_ = 0;
    std::unique_ptr<platform::ui::Menu> personMenu_;  // the toolkit's member menu, kept while it may be open
};

// The initials shown for a name: "?" for none, else the first character and the one after the last space, upper
// case, the second left out when it is the same character.
std::string InitialsOf(const std::wstring& name);
// The name as UTF-8; "Guest" when it is empty or cannot be converted.
std::string NameOf(const std::wstring& name);
// B, G, R, A pixels (alpha ignored), rows of width × 4 bytes, scaled to fit the rect, centred; nothing for null
// pixels or a size below 1.
void DrawBgraInRect(const std::uint8_t* pixels, int width, int height, const ui::Rect& rect);

}  // namespace vorlyn::meetingroom
