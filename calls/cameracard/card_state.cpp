/*
 * Translates a call snapshot into the texts and flags the card shows, so the view and the layout
 * need no knowledge of the call itself. DescribeCard fills the state in one pass and keeps nothing
 * between calls; StatusText supplies the line that also begins the tool tip.
 */
#include "calls/cameracard/card_state.h"

#include "foundation/json.h"

namespace vorlyn::remotecamera {

namespace {

constexpr const char* kDefaultPeerName = "Remote camera";

std::string Utf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text) json::AppendUtf8(out, static_cast<std::uint32_t>(c));
    return out;
}

// Later checks overwrite earlier ones: a camera failure beats a microphone failure, which beats a
// shown picture, which beats the call's state. With a picture shown and micFailed set, the text is
// the microphone's.
std::string StatusText(const CallSnapshot& call, bool pictureShown) {
    std::string text;
    if (call.state == ConsentState::Ringing) {
        text = "Share your camera? Your microphone stays off.";
    } else if (call.active) {
        text = call.peerCameraOn ? "Connecting video…" : "Their camera is off";
    } else {
        text = "Waiting for the other person…";
    }
    if (pictureShown) text = "Camera call · Remote control remains connected";
    if (call.cameraFailed) {
        text = call.cameraProblem.empty() ? "Your camera is unavailable · Retry camera"
                                          : "Camera not available: " + call.cameraProblem;
    } else if (call.micFailed) {
        text = "Your microphone is unavailable · Retry mic";
    }
    return text;
}

}  // namespace

CardState DescribeCard(const CallSnapshot& call, bool pictureShown, bool controlsVisible, bool docked,
                       int sizePercent) {
    CardState state;
    state.active = call.active;
    state.ringing = call.state == ConsentState::Ringing;
    state.controlsVisible = controlsVisible;
    state.docked = docked;
    state.sizePercent = sizePercent;

    state.peerName = call.peerName.empty() ? std::string(kDefaultPeerName) : Utf8(call.peerName);
    state.status = StatusText(call, pictureShown);
    // An active call with a picture hides the line unless a device failed; the text is still built
    // because the tool tip uses it.
    state.statusShown = !(call.active && pictureShown && !call.cameraFailed && !call.micFailed);
    state.toolTip = state.status + " · Right-click for camera controls";

    state.endTitle = state.ringing ? "Decline" : "End call";
    // Failure is tested first, so the retry title wins even when micOn is set.
    state.micTitle = call.micFailed ? "Retry microphone" : call.micOn ? "Microphone on" : "Microphone off";
    state.micToolTip = call.micFailed ? "Microphone unavailable · Retry microphone"
                       : call.micOn   ? "Turn my microphone off"
                                      : "Turn my microphone on";
    state.micOn = call.micOn;
    state.micWarning = call.micFailed;
    state.voiceTitle = call.voiceMuted ? "Voice muted" : "Voice on";
    state.voiceToolTip = call.voiceMuted ? "Unmute their voice" : "Mute their voice";
    state.voiceOn = !call.voiceMuted;
    return state;
}

}  // namespace vorlyn::remotecamera
