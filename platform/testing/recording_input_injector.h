#pragma once

// An input injector that posts nothing and records every event it is given, for tests of the code that decides
// what to inject.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_injection.h"

namespace vorlyn::platform {

struct InjectedEvent {
    enum class Kind : std::uint8_t { kKey, kText, kMove, kButton, kScroll };

    Kind kind = Kind::kKey;
    std::uint32_t keysym = 0;  // kKey
    bool down = false;         // kKey, kButton
    std::u16string text;       // kText
    RootPoint at;              // kMove, kButton
    PointerButton button = PointerButton::kLeft;
    int clickCount = 0;  // kButton
    int vertical = 0;    // kScroll
    int horizontal = 0;

    bool operator==(const InjectedEvent&) const = default;
};

class RecordingInputInjector final : public InputInjector {
public:
    bool Trusted() override;
    bool Key(std::uint32_t keysym, bool down) override;
    bool TypeText(std::u16string_view text) override;
    bool MovePointer(RootPoint at) override;
    bool Button(PointerButton button, bool down, RootPoint at, int clickCount) override;
    bool Scroll(int vertical, int horizontal) override;
    std::optional<RootPoint> PointerLocation() override;
    double DoubleClickIntervalSeconds() override;
    bool IsInjectedSource(int sourceDevice) override;
    void Idle() override;

    // Events so far, oldest first; Take also forgets them.
    std::vector<InjectedEvent> Events() const;
    std::vector<InjectedEvent> Take();

    void SetTrusted(bool trusted);
    void SetDoubleClickInterval(double seconds);
    int IdleCalls() const;

private:
    bool Record(InjectedEvent event);

    mutable std::mutex mutex_;
    std::vector<InjectedEvent> events_;
    bool trusted_ = true;
    double doubleClickSeconds_ = 0.5;
    RootPoint pointer_;
    int idleCalls_ = 0;
};

}  // namespace vorlyn::platform
