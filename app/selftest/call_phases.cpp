/*
 * Drives the Calls pane through button presses and then takes the host's process-wide call
 * registry through one conversation, checking state after each step and exporting pictures. Both
 * phases use the same preview window, and the first puts its size and theme back for the second.
 * Steps build on earlier ones: start counts accumulate, and one reservation token links the direct
 * call, its Remote and the promotion. The conversation phase finishes by resetting the registry,
 * media gate and call state it changed.
 */
#include "app/selftest/call_phases.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dashboard_controllers.h"
#include "app/meeting_control.h"
#include "app/rootview/vorlyn_root_view.h"
#include "app/selftest/preview_check.h"
#include "app/selftest/preview_fixtures.h"
#include "app/selftest/preview_window.h"
#include "app/ui/theme.h"
#include "calls/callspane/call_tags.h"
#include "calls/callspane/vy_call_action.h"
#include "calls/callspane/vy_calls_view.h"
#include "calls/meetingroom/meeting_room_view.h"
#include "calls/registry/call_registry.h"
#include "calls/registry/media_gate.h"
#include "calls/state/call_state.h"
#include "platform/clock.h"

namespace vorlyn::selftest {

namespace {

using call::ConversationKind;
using hostcall::CallRegistry;

// Typed before the third person joins and compared afterwards, so the field must not be rewritten
// in between.
constexpr const char* kDraft = "Keep this unsent draft through promotion.";
// At four bytes a pixel, 32 by 24 makes a 3,072-byte frame; the same size is expected back after
// promotion.
constexpr int kFrameWidth = 32;
constexpr int kFrameHeight = 24;

// What the Calls pane's call starts were.
struct StartRecorder {
    std::string startedId;
    bool startedVideo = false;
    int startCount = 0;
};

// Throws when the tag has no button, so a missing control ends the run with a message instead of a
// null dereference.
callspane::VyCallAction& CallsButton(callspane::VyCallsView& calls, int tag) {
    callspane::VyCallAction* button = calls.ButtonWithTag(tag);
    if (button == nullptr) throw std::runtime_error("Missing native Calls control");
    return *button;
}

// Clicks in the order given without looking at the enabled state, which lets callers check that a
// disabled button starts nothing.
void Press(callspane::VyCallsView& calls, std::initializer_list<int> tags) {
    for (const int tag : tags) CallsButton(calls, tag).PerformClick();
}

bool CallEnabled(callspane::VyCallsView& calls) { return CallsButton(calls, callspane::kTagCall).IsEnabled(); }

std::uint64_t NowMs() { return platform::SteadyMilliseconds(); }

}  // namespace

void RunCallsPanePhase(PreviewWindow& window) {
    window.SetSize(kWindowWidth, kWindowHeight);
    window.ShowPane(ui::Pane::Calls);
    callspane::VyCallsView& calls = window.Root().CallsView();
    // The callback stays in the view after this function returns, so it shares ownership of the
    // recorder instead of referring to a local.
    const auto recorded = std::make_shared<StartRecorder>();
    const StartRecorder& recorder = *recorded;
    calls.startCall = [recorded](const std::string& id, bool video) {
        recorded->startedId = id;
        recorded->startedVideo = video;
        ++recorded->startCount;
    };
    using namespace callspane;

    // A digit key's tag is one less than its digit, and zero has its own tag: 3, 7, 1, 0, 8, 5, 2,
    // zero, 4 types 482196305.
    Press(calls, {3, 7, 1, 0, 8, 5, 2, kTagZeroKey, 4, kTagCall});
    Check(recorder.startCount == 1 && recorder.startedId == "482196305" && !recorder.startedVideo,
          "native keypad Voice action");
    Press(calls, {kTagVideo});
    Check(recorder.startCount == 2 && recorder.startedVideo, "native Video action");
    // Erasing leaves eight digits, 48219630, so the click on Call must leave the count at 2.
    Press(calls, {kTagEraseKey, kTagCall});
    Check(recorder.startCount == 2 && !CallEnabled(calls), "partial ID cannot call");
    // Tag 4 types the 5 back, completing the number. The third contact's button must then start
    // that contact's ID, not the typed one, and as voice although the previous start was video.
    Press(calls, {4, kTagFirstContact + 2});
    Check(recorder.startCount == 3 && recorder.startedId == "773284116" && !recorder.startedVideo,
          "saved contact Call action");
    // The contact click during a conversation must not start a call either, so the count stays at
    // 3.
    calls.SetConversationActive(true);
    Press(calls, {kTagFirstContact});
    Check(recorder.startCount == 3 && !CallEnabled(calls), "existing conversation disables a second call");
    calls.SetConversationActive(false);
    Check(CallEnabled(calls), "call end re-enables Calls controls");

    window.ExportPng("calls-dark.png");
    ui::SetMode(ui::ThemeMode::Light);
    window.ExportPng("calls-light.png");
    window.SetSize(720, 650);
    window.ExportPng("calls-narrow-light.png");

    window.SetSize(kWindowWidth, kWindowHeight);
    ui::SetMode(ui::ThemeMode::Dark);
    calls.SetContacts({});
    window.ExportPng("calls-empty-dark.png");
}

void RunConversationPhase(PreviewWindow& window) {
    CallRegistry& registry = CallRegistry::Instance();
    call::CallState& view = hostcall::HostCallState();
    app::VorlYNRootView& root = window.Root();
    meetingroom::MeetingRoomView& room = root.MeetingRoom();
    app::ConversationState& conversation = window.Dashboard().Meeting().State();
    const std::vector<AddressBook::Entry> contacts = SavedContacts();
    // Accepts every packet and drops it, so members can join without a connection.
    const hostcall::MemberSend sendSink = [](const std::uint8_t*, std::size_t) { return true; };

    // The second reservation is tried while the first is held and must return 0. The token from
    // the first is needed by the later direct-call steps.
    const std::uint64_t directToken = registry.ReserveDirectCall();
    Check(directToken != 0 && registry.ReserveDirectCall() == 0, "one incoming call reservation");
    Check(registry.BeginDirectCall(directToken, false), "direct-call controller readiness");
    Check(registry.Kind() == ConversationKind::DirectCall, "answer keeps Calls");

    const std::uint16_t callerId = registry.Join(contacts[0].alias, sendSink, true);
    Check(callerId != 0, "caller admitted");
    Check(view.Participants().size() == 2 && view.Kind() == ConversationKind::DirectCall,
          "host plus caller stays Calls");

    registry.SetHostDeviceState(true, false);
    registry.SetDeviceState(callerId, true, false);
    media::MediaGate::Instance().microphoneOn.store(true);
    // Backdated by 83,000 ms so that the call appears 1 minute 23 seconds old; the room gets the
    // same start, which promotion must keep.
    conversation.callStartedMs = NowMs() - 83'000;
    room.SetStartedMs(conversation.callStartedMs);
    view.TrySubmitSpeechLevel(callerId, 0.8f, NowMs());
    window.ExportPng("voice-dark.png");
    room.OpenChat();
    root.ChatField().SetText(kDraft);
    window.ExportPng("voice-chat-dark.png");
    Check(registry.Kind() == ConversationKind::DirectCall, "pending invitation does not promote");

    // Sharing is turned on first so that starting Remote has a presentation to stop. Ending Remote
    // must leave the presenter empty, so sharing needs a fresh start.
    Check(registry.SetDirectCallHostPresenting(directToken, true), "host shares after consent");
    Check(registry.BeginCallRemote(directToken), "linked Remote activates");
    Check(view.RemoteActive() && view.Presenter() == CallRegistry::kNoMember, "linked Remote stops Calls presentation");
    window.ExportPng("remote-active-dark.png");
    registry.EndCallRemote(directToken);
    Check(!view.RemoteActive() && view.Presenter() == CallRegistry::kNoMember, "Remote end never resumes sharing");

    registry.SetDeviceState(callerId, true, true);
    // False together with an allowed camera means that the existing grant was kept and no new
    // request was made.
    const bool asked = registry.RequestCameraPermission(callerId, false);
    Check(!asked && registry.CameraAllowed(callerId), "voice-to-camera retains grant");
    const std::vector<std::uint8_t> frame(kFrameWidth * kFrameHeight * 4, 0x6E);
    Check(view.SubmitFrame(callerId, kFrameWidth, kFrameHeight, frame.data(), frame.size()),
          "camera frame before promotion");
    view.AppendChat({.sender = callerId, .name = {}, .text = L"Conversation survives promotion", .id = 0, .time = 0});
    window.ExportPng("video-call-dark.png");
    // Remote runs again here so that the third admission has a live direct call to withdraw.
    Check(registry.BeginCallRemote(directToken), "linked Remote before third admission");

    // The registry asks the hook after it withdrew the direct call and before the third person is listed.
    bool probed = false;
    // The hook refers to locals of this function, so it has to be removed before returning. It
    // returns true to let the join continue.
    registry.SetPreJoinAdmissionHook([&probed, &registry, &view] {
        probed = registry.CurrentDirectCallToken() == 0 && view.Participants().size() == 2;
        return true;
    });
    // The hook runs inside this call; if it never ran, probed would still be false and the check
    // would fail.
    const std::uint16_t thirdId = registry.Join(contacts[1].alias, sendSink, true);
    Check(thirdId != 0 && probed, "revoke remote before third admission");
    Check(view.Participants().size() == 3 && registry.Kind() == ConversationKind::Meeting,
          "third admitted person promotes authoritative registry");
    Check(view.Kind() == ConversationKind::Meeting && !view.RemoteActive(), "promotion is in roster model");
    Check(view.ChatLog().size() == 1 && root.ChatField().Text() == kDraft, "chat and unsent draft retained");
    // Starts false, so a frame that is gone fails the check just as one of the wrong size does.
    bool frameKept = false;
    view.WithFrame(callerId, [&frameKept](int width, int height, const std::uint8_t*) {
        frameKept = width == kFrameWidth && height == kFrameHeight;
    });
    Check(frameKept, "camera decoder pixels retained");

    // Registry and roster are already a meeting; the dashboard is synchronised before the selected
    // pane is checked.
    window.Dashboard().SyncConversation();
    window.ExportPng("promoted-meeting-dark.png");
    Check(root.State().pane == ui::Pane::Meetings && room.StartedMs() == conversation.callStartedMs,
          "native Meetings selected with unchanged timer");
    // Promotion is one-way: dropping from three people to two must not turn the meeting back into
    // a direct call.
    registry.Leave(thirdId);
    Check(view.Participants().size() == 2 && view.Kind() == ConversationKind::Meeting,
          "two remaining people stay Meetings");
    registry.ReleaseDirectCall(directToken);
    Check(registry.HostMeetingActive(), "promoted meeting survives original call reservation release");
    window.ExportPng("meeting-back-to-two-dark.png");

    // Goes first in the cleanup, while the locals the hook captured still exist.
    registry.SetPreJoinAdmissionHook({});
    registry.Leave(callerId);
    registry.SetHostMeetingActive(false);
    g_hostMeetingActive.store(false, std::memory_order_release);
    media::MediaGate::Instance().microphoneOn.store(false);
    view.Clear();
    std::fputs("Native Calls fixtures and registry admission/consent/promotion checks passed.\n", stdout);
}

}  // namespace vorlyn::selftest
