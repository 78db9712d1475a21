#pragma once

// The canvas's input half: local pointer, wheel and key actions become input packets for the host, in Windows terms
// (input_messages.h). It remembers what it pressed, so that everything held can be let go when the canvas loses the
// keyboard: a key or button the host believes held would otherwise stay down there.

#include <cstdint>
#include <functional>
#include <set>

#include "host/session/stream/input_messages.h"
#include "host/session/stream/input_packet.h"

namespace vorlyn::viewer {

enum class PointerButton { Left, Right, Middle };

class CanvasInput {
public:
    using Send = std::function<void(const stream::InputPacket&)>;

    explicit CanvasInput(Send send) : send_(std::move(send)) {}

    // Key messages to a Mac host carry kNativeKeyFlag and swap Ctrl and Super (key_positions.h).
    void SetHostIsMac(bool mac) { hostIsMac_ = mac; }

    void PointerMoved(stream::PointerPosition at);
    void Button(PointerButton button, bool down, stream::PointerPosition at);
    // Wheel movement in notches (a wheel) or in points (precise: touchpads, ten points a notch); whole notches are
    // sent, the remainder kept for the next movement. Vertical first; positive is away from the user.
    void Wheel(double deltaX, double deltaY, bool precise, stream::PointerPosition at);
    // A key by its virtual key (0 is ignored). Auto-repeated presses are sent as presses; the releases that some
    // platforms report between them are not.
    void Key(std::uint16_t vk, bool down, bool autoRepeat);
    // Sends a release for every key and button still held.
    void ReleaseAll();

    bool Holding() const { return !keys_.empty() || !buttons_.empty(); }

private:
    void SendKey(std::uint32_t message, std::uint16_t vk);

    Send send_;
    bool hostIsMac_ = false;
    std::set<std::uint16_t> keys_;
    std::set<PointerButton> buttons_;
    stream::PointerPosition last_;
    double scrollX_ = 0;
    double scrollY_ = 0;
};

}  // namespace vorlyn::viewer
