#pragma once

// What the card reads of the camera call and the user's actions on it. The live source forwards to the conversation;
// tests give the card a source of their own.

#include <memory>
#include <optional>

#include "calls/cameracall/call_card.h"
#include "calls/state/call_state.h"

namespace vorlyn::remotecamera {

class CardSource {
public:
    virtual ~CardSource() = default;

    // Empty while no camera call exists.
    virtual std::optional<CallSnapshot> Current() const = 0;
    // Shows the peer's latest decoded picture to `visitor`; false when there is none.
    virtual bool WithPeerPicture(const call::FrameVisitor& visitor) const = 0;
    // The conversation's part of the tick (the invitation time-out); false when no call is left.
    virtual bool TickCall() = 0;

    virtual void Accept() = 0;
    virtual void ToggleCamera() = 0;
    virtual void ToggleMicrophone() = 0;
    virtual void TogglePeerVoice() = 0;
    virtual void SetPeerVolume(float volume) = 0;
    virtual void End() = 0;
};

// The current conversation of this process.
std::unique_ptr<CardSource> MakeLiveCardSource();

}  // namespace vorlyn::remotecamera
