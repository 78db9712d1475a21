/*
 * Forwards the card's reads and commands to the camera call's free functions and holds no state
 * itself, so each read asks the call afresh.
 */
#include "calls/cameracard/card_source.h"

namespace vorlyn::remotecamera {

namespace {

class LiveCardSource final : public CardSource {
public:
    std::optional<CallSnapshot> Current() const override { return CurrentCall(); }
    bool WithPeerPicture(const call::FrameVisitor& visitor) const override {
        // Members that share a name with the free function must qualify it; unqualified, the name
        // would resolve to the member itself. CurrentCall, AcceptCall and EndCall have no such
        // clash.
        return remotecamera::WithPeerPicture(visitor);
    }
    bool TickCall() override { return remotecamera::TickCall(); }
    void Accept() override { AcceptCall(); }
    void ToggleCamera() override { remotecamera::ToggleCamera(); }
    void ToggleMicrophone() override { remotecamera::ToggleMicrophone(); }
    void TogglePeerVoice() override { remotecamera::TogglePeerVoice(); }
    void SetPeerVolume(float volume) override { remotecamera::SetPeerVolume(volume); }
    void End() override { EndCall(); }
};

}  // namespace

std::unique_ptr<CardSource> MakeLiveCardSource() { return std::make_unique<LiveCardSource>(); }

}  // namespace vorlyn::remotecamera
