/*
 * Turns local pointer, wheel and key actions into input packets and passes each to send_ at once.
 * Presses are also recorded in buttons_ and keys_, which ReleaseAll empties to let go of what is
 * still held. Pointer, button and wheel calls also update last_, the position that ReleaseAll's
 * button releases carry. Fractions of wheel notches wait in scrollX_ and scrollY_ until they add
 * up to a whole one.
 */
#include "viewer/canvas/canvas_input.h"

#include <cmath>
#include <utility>

#include "viewer/canvas/key_positions.h"

namespace vorlyn::viewer {

namespace {

constexpr double kPointsPerPreciseNotch = 10.0;

struct ButtonMessages {
    std::uint32_t down;
    std::uint32_t up;
    std::uint64_t bit;
};

ButtonMessages MessagesOf(PointerButton button) {
    switch (button) {
        case PointerButton::Left:
            return {stream::kMessageLeftButtonDown, stream::kMessageLeftButtonUp, stream::kButtonLeft};
        case PointerButton::Right:
            return {stream::kMessageRightButtonDown, stream::kMessageRightButtonUp, stream::kButtonRight};
        case PointerButton::Middle:
            break;
    }
    return {stream::kMessageMiddleButtonDown, stream::kMessageMiddleButtonUp, stream::kButtonMiddle};
}

// Takes the whole notches out of the accumulated amount.
int TakeNotches(double& accumulated) {
    // Truncation goes towards zero, so both directions behave alike: 2.7 yields 2 and keeps 0.7,
    // -1.3 yields -1 and keeps -0.3.
    const double whole = std::trunc(accumulated);
    accumulated -= whole;
    return static_cast<int>(whole);
}

}  // namespace

void CanvasInput::PointerMoved(stream::PointerPosition at) {
    last_ = at;
    send_({.message = stream::kMessageMouseMove, .lParam = stream::PointerParam(at)});
}

void CanvasInput::Button(PointerButton button, bool down, stream::PointerPosition at) {
    last_ = at;
    const ButtonMessages messages = MessagesOf(button);
    if (down) {
        buttons_.insert(button);
        send_({.message = messages.down, .wParam = messages.bit, .lParam = stream::PointerParam(at)});
    } else {
        buttons_.erase(button);
        send_({.message = messages.up, .lParam = stream::PointerParam(at)});
    }
}

void CanvasInput::Wheel(double deltaX, double deltaY, bool precise, stream::PointerPosition at) {
    last_ = at;
    if (precise) {
        deltaX /= kPointsPerPreciseNotch;
        deltaY /= kPointsPerPreciseNotch;
    }
    // A NaN or infinity added here would never leave the sum, and its conversion to int in
    // TakeNotches would be undefined.
    if (std::isfinite(deltaY)) scrollY_ += deltaY;
    if (std::isfinite(deltaX)) scrollX_ += deltaX;
    if (const int notches = TakeNotches(scrollY_); notches != 0) {
        send_({.message = stream::kMessageMouseWheel, .wParam = stream::WheelParam(notches),
               .lParam = stream::PointerParam(at)});
    }
    if (const int notches = TakeNotches(scrollX_); notches != 0) {
        send_({.message = stream::kMessageMouseHorizontalWheel, .wParam = stream::WheelParam(notches),
               .lParam = stream::PointerParam(at)});
    }
}

void CanvasInput::Key(std::uint16_t vk, bool down, bool autoRepeat) {
    if (vk == 0) return;
    const std::uint16_t wire = WireVk(vk, hostIsMac_);
    if (down) {
        // The set holds the code after the Ctrl/Super swap, so ReleaseAll can send it as it is.
        // Repeated presses leave a single entry and so need a single release.
        keys_.insert(wire);
        SendKey(stream::kMessageKeyDown, wire);
    } else if (!autoRepeat) {
        keys_.erase(wire);
        SendKey(stream::kMessageKeyUp, wire);
    }
}

void CanvasInput::ReleaseAll() {
    // The sets are emptied before anything is sent, so Holding() is already false when send_ runs
    // and a nested call finds nothing to release twice.
    const std::set<std::uint16_t> keys = std::exchange(keys_, {});
    for (const std::uint16_t vk : keys) SendKey(stream::kMessageKeyUp, vk);
    const std::set<PointerButton> buttons = std::exchange(buttons_, {});
    for (const PointerButton button : buttons) {
        send_({.message = MessagesOf(button).up, .lParam = stream::PointerParam(last_)});
    }
}

void CanvasInput::SendKey(std::uint32_t message, std::uint16_t vk) {
    send_({.message = message, .wParam = vk, .extra2 = hostIsMac_ ? stream::kNativeKeyFlag : 0u});
}

}  // namespace vorlyn::viewer
