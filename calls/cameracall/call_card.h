#pragma once

// What the camera card window sees of the camera call and what it can do to it. All on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calls/state/call_state.h"

namespace vorlyn::remotecamera {

enum class ConsentState : std::uint32_t {
    Calling = 0,   // this end invited and waits for the answer
    Ringing = 1,   // the peer invited this end and the user has not answered
    Accepted = 2,  // media flows
};

// The current conversation as the card shows it.
struct CallSnapshot {
    std::uint64_t session = 0;
    std::uint64_t connectionId = 0;  // the key of the chat anchor the card docks above
    std::wstring peerName;
    ConsentState state = ConsentState::Calling;
    bool active = false;
    bool cameraOn = false;
    bool micOn = false;
    bool cameraFailed = false;
    std::string cameraProblem;  // why the camera failed, in words for the person here; may be empty
    bool micFailed = false;
    bool peerCameraOn = false;
    bool voiceMuted = false;
    std::uint64_t createdMs = 0;  // steady-clock milliseconds
};

// The card window, made on first use by the factory the application installs. Without a factory (a process
// without windows) the conversation runs without a card.
class CallCard {
public:
    virtual ~CallCard() = default;
    // Presents the card for the current call and starts its 100 ms tick.
    virtual void Show() = 0;
    // The periodic update; also run after every event and command.
    virtual void Tick() = 0;
    // The call ended: hide, clear the picture, stop the tick.
    virtual void Finish() = 0;
    // A new call starts with the peer's voice at volume 1.0.
    virtual void ResetVolume() = 0;
    // A modal alert with `text`.
    virtual void Alert(const std::string& text) = 0;
};

void SetCardFactory(std::function<std::unique_ptr<CallCard>()> factory);

// Empty while no camera call exists.
std::optional<CallSnapshot> CurrentCall();
// Shows participant 1's (the peer's) latest decoded picture to `visitor`; false when there is none.
bool WithPeerPicture(const call::FrameVisitor& visitor);

// The conversation's part of the tick: the 30 s invitation time-out and stopping a camera capture that is no
// longer wanted. False when no call is left.
bool TickCall();

// The user's actions, each only while a call exists.
void AcceptCall();
void ToggleCamera();
void ToggleMicrophone();
void TogglePeerVoice();
void SetPeerVolume(float volume);  // 0.0 to 2.0
void EndCall();

}  // namespace vorlyn::remotecamera
