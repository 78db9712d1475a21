/*
 * Fills the gaps in a RoomEnvironment with the process's own objects and functions, so code
 * holding the result can use the filled members without testing them. Members the caller has set
 * are kept. popUpPersonMenu is not filled here: it may stay empty, and its user has to handle
 * that.
 */
#include "calls/meetingroom/room_environment.h"

#include <memory>

#include "calls/registry/media_gate.h"
#include "calls/state/call_state.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/ui/alert.h"
#include "platform/ui/menu.h"

namespace vorlyn::meetingroom {

namespace {

// "Ban" comes first but Return answers "Cancel": banning takes a deliberate click.
bool AskToBan(const std::string& name) {
    // defaultButton counts from 0, so 1 is "Cancel", while the result for the first button means
    // "Ban". Reordering the buttons means changing both.
    platform::ui::AlertSpec spec{
        .message = "Ban " + name + "?",
        .informativeText = "They are removed now and cannot rejoin until you start a new meeting.",
        .buttons = {"Ban", "Cancel"},
        .style = platform::ui::AlertStyle::Warning,
        .defaultButton = 1,
    };
    return platform::ui::RunAlert(spec) == platform::ui::kAlertFirstButtonReturn;
}

}  // namespace

RoomEnvironment CompleteEnvironment(RoomEnvironment environment) {
    if (environment.state == nullptr) environment.state = &hostcall::HostCallState();
    if (environment.voices == nullptr) environment.voices = &vieweraudio::Player::MicInstance();
    // The flag is loaded on each call, so the room follows a device being switched on or off
    // later.
    if (!environment.microphoneOn) environment.microphoneOn = [] { return media::MediaGate::Instance().microphoneOn.load(); };
    if (!environment.cameraOn) environment.cameraOn = [] { return media::MediaGate::Instance().cameraOn.load(); };
    if (!environment.nowMs) environment.nowMs = platform::SteadyMilliseconds;
    // The desktop offers no reduced-motion setting to read here.
    if (!environment.reduceMotion) environment.reduceMotion = [] { return false; };
    if (!environment.postToMainQueue) {
        environment.postToMainQueue = [](std::function<void()> block) {
            platform::MainQueue::Instance().Post(std::move(block));
        };
    }
    if (!environment.confirmBan) environment.confirmBan = AskToBan;
    return environment;
}

}  // namespace vorlyn::meetingroom
