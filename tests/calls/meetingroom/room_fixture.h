#pragma once

// A meeting room over a private call model and voice mixer, with a delegate that records what the room sends and
// a member menu and ban question the test answers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls/meetingroom/meeting_room_view.h"
#include "calls/state/call_state.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::meetingroom::test {

class RecordingDelegate : public MeetingRoomDelegate {
public:
    std::vector<std::string> sent;

    void MeetingRoomToggleMic() override { sent.push_back("mic"); }
    void MeetingRoomToggleCamera() override { sent.push_back("camera"); }
    void MeetingRoomTogglePresent() override { sent.push_back("present"); }
    void MeetingRoomPanelsChanged() override { sent.push_back("panels"); }
    void MeetingRoomSendChat() override { sent.push_back("send"); }
    void MeetingRoomModerate(MeetingModeration action, std::uint16_t participant) override {
        sent.push_back("moderate " + std::to_string(static_cast<int>(action)) + " " + std::to_string(participant));
    }
    void MeetingRoomLeave() override { sent.push_back("leave"); }
    void MeetingRoomAddPeople() override { sent.push_back("add"); }
    void MeetingRoomAudio() override { sent.push_back("audio"); }
    void MeetingRoomRemote() override { sent.push_back("remote"); }
};

using Sent = std::vector<std::string>;

// A press, drag or move at a point of the view.
inline platform::ui::MouseEvent At(double x, double y) { return {.location = {x, y}}; }
inline platform::ui::MouseEvent AtCentre(const ui::Rect& rect) {
    return At((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
}

class RoomTest : public testing::Test {
protected:
    static constexpr std::uint64_t kConversation = 42;

    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }

    // Parties 0 .. count - 1 named "P<id>", `self` the local one (none when out of range).
    void AddParties(int count, int self) {
        for (int id = 0; id < count; ++id) {
            state_.UpsertParticipant(static_cast<std::uint16_t>(id), L"P" + std::to_wstring(id), id == self);
        }
    }

    // The room in a window-less view of that size; `popUp` false leaves the toolkit's menu and ban question.
    MeetingRoomView& MakeRoom(call::ConversationKind kind, bool hostSide, double width = 1200, double height = 800,
                              bool scripted = true) {
        state_.SetKind(kind);
        RoomEnvironment environment;
        environment.state = &state_;
        environment.voices = &voices_;
        if (scripted) {
            environment.popUpPersonMenu = [this](const std::vector<PersonMenuItem>& items, ui::Point at,
                                                 std::function<void(const PersonMenuItem&)> chosen) {
                menus_.push_back(items);
                menuAt_ = at;
                choose_ = std::move(chosen);
            };
            environment.confirmBan = [this](const std::string& name) {
                banAsked_.push_back(name);
                return banAnswer_;
            };
        }
        view_ = std::make_unique<MeetingRoomView>(std::move(environment));
        view_->SetFrame({0, 0, width, height});
        view_->SetHostSide(hostSide);
        view_->SetConversationId(kConversation);
        view_->SetActions(&delegate_);
        return *view_;
    }

    // Sends a click and returns what the delegate got from it.
    Sent Click(const platform::ui::MouseEvent& event) {
        delegate_.sent.clear();
        view_->MouseDown(event);
        view_->MouseUp(event);
        return delegate_.sent;
    }

    call::CallState state_;
    vieweraudio::Player voices_{"room test", 4, 8, [] { return std::unique_ptr<vieweraudio::AudioOutput>(); }};
    RecordingDelegate delegate_;
    std::vector<std::vector<PersonMenuItem>> menus_;
    ui::Point menuAt_;
    std::function<void(const PersonMenuItem&)> choose_;
    std::vector<std::string> banAsked_;
    bool banAnswer_ = false;
    std::unique_ptr<MeetingRoomView> view_;
};

}  // namespace vorlyn::meetingroom::test
