#pragma once

// Posting synthetic keyboard and pointer events on this machine's desktop. Positions are root-window pixels of
// the desktop's screen (origin top left); keys are keysyms, which the backend turns into key codes of the live
// keyboard layout. One thread drives an injector; it is not safe to share between threads.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlyn::platform {

struct RootPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const RootPoint&) const = default;
};

enum class PointerButton : std::uint8_t { kLeft, kRight, kMiddle };

class InputInjector {
public:
    virtual ~InputInjector() = default;

    // Whether events can be posted at all (the desktop offers synthetic input). Every call below fails while
    // this is false.
    virtual bool Trusted() = 0;

    // One key event. A keysym without a key on the live layout is posted through a spare key code that is
    // mapped to it for the event.
    virtual bool Key(std::uint32_t keysym, bool down) = 0;
    // Types the text (UTF-16; a lone surrogate is skipped) as key presses and releases, whatever the layout.
    virtual bool TypeText(std::u16string_view text) = 0;

    virtual bool MovePointer(RootPoint at) = 0;
    // Moves to `at` first when the pointer is elsewhere. `clickCount` is this press's place in a run of clicks
    // (1 single, 2 double...); desktops that count clicks themselves ignore it.
    virtual bool Button(PointerButton button, bool down, RootPoint at, int clickCount) = 0;
    // Wheel notches at the pointer: positive up and right, negative down and left.
    virtual bool Scroll(int vertical, int horizontal) = 0;

    // Where the pointer is now; empty when it cannot be read.
    virtual std::optional<RootPoint> PointerLocation() = 0;
    // The desktop's double-click interval in seconds; 0 when it has none.
    virtual double DoubleClickIntervalSeconds() = 0;

    // Whether an input event that the desktop reports from this source device was posted by an injector (ours
    // or any other synthetic source) rather than by a real keyboard or pointer.
    virtual bool IsInjectedSource(int sourceDevice) = 0;

    // Called when no event has been posted for a while: gives back what was borrowed for typing (spare keys).
    virtual void Idle() = 0;
};

}  // namespace vorlyn::platform
