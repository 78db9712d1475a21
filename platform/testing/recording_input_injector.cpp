/*
 * Turns each injection call into an InjectedEvent and appends it to a list that a test reads back,
 * so no input reaches a real device. The five input calls build their event without the lock and
 * hand it to Record, which checks the trust flag, follows the pointer and stores the event. One
 * mutex guards the list and the settings beside it, so tests may change or read them from another
 * thread.
 */
#include "platform/testing/recording_input_injector.h"

#include <utility>

namespace vorlyn::platform {

bool RecordingInputInjector::Record(InjectedEvent event) {
    std::lock_guard lock(mutex_);
    if (!trusted_) return false;
    // Reads event.at before the event is moved into the list. Only moves and buttons carry a
    // position, so keys, text and scrolls leave the pointer where it was; a refused event does not
    // move it either.
    if (event.kind == InjectedEvent::Kind::kMove || event.kind == InjectedEvent::Kind::kButton) pointer_ = event.at;
    events_.push_back(std::move(event));
    return true;
}

bool RecordingInputInjector::Trusted() {
    std::lock_guard lock(mutex_);
    return trusted_;
}

bool RecordingInputInjector::Key(std::uint32_t keysym, bool down) {
    InjectedEvent event;
    event.kind = InjectedEvent::Kind::kKey;
    event.keysym = keysym;
    event.down = down;
    return Record(std::move(event));
}

bool RecordingInputInjector::TypeText(std::u16string_view text) {
    InjectedEvent event;
    event.kind = InjectedEvent::Kind::kText;
    // Copies the characters, since the event can outlive the buffer behind the view.
    event.text = std::u16string(text);
    return Record(std::move(event));
}

bool RecordingInputInjector::MovePointer(RootPoint at) {
    InjectedEvent event;
    event.kind = InjectedEvent::Kind::kMove;
    event.at = at;
    return Record(std::move(event));
}

bool RecordingInputInjector::Button(PointerButton button, bool down, RootPoint at, int clickCount) {
    InjectedEvent event;
    event.kind = InjectedEvent::Kind::kButton;
    event.down = down;
    event.at = at;
    event.button = button;
    event.clickCount = clickCount;
    return Record(std::move(event));
}

bool RecordingInputInjector::Scroll(int vertical, int horizontal) {
    InjectedEvent event;
    event.kind = InjectedEvent::Kind::kScroll;
    event.vertical = vertical;
    event.horizontal = horizontal;
    return Record(std::move(event));
}

std::optional<RootPoint> RecordingInputInjector::PointerLocation() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

double RecordingInputInjector::DoubleClickIntervalSeconds() {
    std::lock_guard lock(mutex_);
    return doubleClickSeconds_;
}

bool RecordingInputInjector::IsInjectedSource(int) { return true; }

void RecordingInputInjector::Idle() {
    std::lock_guard lock(mutex_);
    ++idleCalls_;
}

std::vector<InjectedEvent> RecordingInputInjector::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<InjectedEvent> RecordingInputInjector::Take() {
    std::lock_guard lock(mutex_);
    // Swaps in an empty list under the same lock, so an event recorded concurrently lands in
    // either this batch or the next, never in both.
    return std::exchange(events_, {});
}

void RecordingInputInjector::SetTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void RecordingInputInjector::SetDoubleClickInterval(double seconds) {
    std::lock_guard lock(mutex_);
    doubleClickSeconds_ = seconds;
}

int RecordingInputInjector::IdleCalls() const {
    std::lock_guard lock(mutex_);
    return idleCalls_;
}

}  // namespace vorlyn::platform
