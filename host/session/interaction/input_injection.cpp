/*
 * Turns input packets into injector calls while recording what remote input holds. A packet first
 * passes the trust and display plan checks, then takes the key, character or pointer path, and its
 * events leave through Post or PostPointer, which do the counting. Keys and buttons are recorded
 * and posted under one hold of the mutex, so a release from another thread falls wholly before or
 * after them. Releasing replays the recorded state as key and button ups and then resets it.
 */
#include "host/session/interaction/input_injection.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "calls/camera/camera_windows.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/source/x11_display_entries.h"
#include "host/session/interaction/key_table.h"
#include "host/session/stream/input_messages.h"
#include "managed/machine_client.h"
#include "platform/clock.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/xtest_input_injector.h"

namespace vorlyn {

std::atomic<std::uint64_t> g_eventsPosted{0};
std::atomic<std::uint64_t> g_eventsBlocked{0};

namespace {

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

constexpr double kDefaultDoubleClickSeconds = 0.5;
constexpr double kMaxDoubleClickSeconds = 2.0;
constexpr double kMoveSkipDistanceSquared = 4.0;    // a plain move of at most 2 points is not posted
constexpr double kClickSlopDistanceSquared = 25.0;  // clicks within 5 points count as one run
constexpr std::int32_t kMaxClickCount = 3;

// Left squared so that it compares with the squared limits without a root: dx 3 and dy 4 give 25,
// just within the click slop.
double DistanceSquared(macdisplay::Point a, macdisplay::Point b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy;
}

bool Valid(const macdisplay::Snapshot& snapshot) { return snapshot.ready && !snapshot.placements.empty(); }

// The desktop's root origin of global point (0, 0): the main display's top left.
macdisplay::Point DisplayListOrigin() {
    const std::optional<platform::X11DisplayList> list = platform::ListDisplays();
    if (!list) return {};
    // Converting root (0, 0) yields the origin with its sign turned: if it maps to global (-1920,
    // 0), global (0, 0) lies at root x 1920. Without a display list the origin is taken as (0, 0).
    const macdisplay::Point zero = macdisplay::ToGlobalPoint({0.0, 0.0}, *list);
    return {-zero.x, -zero.y};
}

bool IsUtf16HighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsUtf16LowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

InputInjection::InputInjection(platform::InputInjector& injector) : InputInjection(injector, DisplayListOrigin) {}

// Keeps a reference to the injector, which must therefore outlive this object. Trust is read once
// here and afterwards changes only through ReadTrust.
InputInjection::InputInjection(platform::InputInjector& injector, RootOrigin rootOrigin)
    : injector_(injector), rootOrigin_(std::move(rootOrigin)) {
    trusted_.store(injector_.Trusted());
}

bool InputInjection::ReadTrust() {
    const bool trusted = injector_.Trusted();
    trusted_.store(trusted);
    return trusted;
}

void InputInjection::Post(const std::function<bool()>& post) {
    if (!trusted_.load()) {
        g_eventsBlocked.fetch_add(1);
        return;
    }
    // An event the injector reports as failed lands in neither counter, so the two need not add up
    // to the events received.
    if (post()) g_eventsPosted.fetch_add(1);
}

void InputInjection::PostPointer(const std::function<bool()>& post) {
    if (!trusted_.load()) {
        g_eventsBlocked.fetch_add(1);
        return;
    }
    // During a camera call the card lets the event pass through to what lies beneath it.
    bool posted = false;
    // Notes the outcome in posted, so the event is counted once whether it ran inside the camera
    // call or directly below.
    const auto postOnce = [&] { return posted = post(); };
    if (!remotecamera::PostRemoteMouseEvent(postOnce)) postOnce();
    if (posted) g_eventsPosted.fetch_add(1);
}

// The cached origin is not guarded by the mutex, so only the injecting thread may call this. It is
// read again when the plan generation differs, not for each event; originKnown_ forces the first
// read even if the generation is 0, the member's initial value.
platform::RootPoint InputInjection::ToRoot(macdisplay::Point point, std::uint64_t generation) {
    if (!originKnown_ || originGeneration_ != generation) {
        rootOriginValue_ = rootOrigin_();
        originGeneration_ = generation;
        originKnown_ = true;
    }
    // Floor, since a plain cast rounds toward zero: -0.5 must become pixel -1, not share pixel 0
    // with 0.5.
    return {static_cast<std::int32_t>(std::floor(point.x + rootOriginValue_.x)),
            static_cast<std::int32_t>(std::floor(point.y + rootOriginValue_.y))};
}

void InputInjection::InjectMacInput(const stream::InputPacket& packet, std::uint64_t source) {
    // Tested before any state changes, so a packet refused here leaves no key or button recorded
    // as held and counts as one blocked event, even a double-click that would post two.
    if (!trusted_.load()) {
        g_eventsBlocked.fetch_add(1);
        return;
    }
    // Without a ready plan that places a display, keys are dropped as well as pointer events, and
    // neither counter moves.
    if (!Valid(macdisplay::Current())) return;
    switch (packet.message) {
        case stream::kMessageKeyDown:
        case stream::kMessageSystemKeyDown: InjectKey(packet.wParam & 0xFFFF, false, source); break;
        case stream::kMessageKeyUp:
        case stream::kMessageSystemKeyUp: InjectKey(packet.wParam & 0xFFFF, true, source); break;
        case stream::kMessageChar: TypeCharacter(static_cast<char16_t>(packet.wParam & 0xFFFF)); break;
        case stream::kMessageMouseMove:
        case stream::kMessageLeftButtonDown:
        case stream::kMessageLeftButtonUp:
        case stream::kMessageRightButtonDown:
        case stream::kMessageRightButtonUp:
        case stream::kMessageMiddleButtonDown:
        case stream::kMessageMiddleButtonUp: InjectMouse(packet.message, packet.lParam, 0, source); break;
        case stream::kMessageMouseWheel:
        case stream::kMessageMouseHorizontalWheel:
            InjectMouse(packet.message, packet.lParam, stream::WheelDelta(packet.wParam), source);
            break;
        // Replayed as a down and an up at the same point. The down goes through the usual run
        // logic, so it gets click count 2 if a single click came just before it nearby.
        case stream::kMessageLeftButtonDoubleClick:
            InjectMouse(stream::kMessageLeftButtonDown, packet.lParam, 0, source);
            InjectMouse(stream::kMessageLeftButtonUp, packet.lParam, 0, source);
            break;
        default: break;
    }
}

void InputInjection::InjectKey(std::uint16_t vk, bool up, std::uint64_t source) {
    std::optional<KeyEntry> entry = VkToKeyCode(vk);
    // The table is asked first, so 97 stays keypad 1. A code in this range without a row is tried
    // again 32 lower: 108 becomes 76, the L key.
    if (!entry && vk >= 97 && vk <= 122) entry = VkToKeyCode(static_cast<std::uint16_t>(vk - 32));
    if (!entry) {
        Log()->debug("[INPUT] No local keycode for VK 0x{:02X} - dropped.", vk);
        return;
    }
    MutexLock lock(mutex_);
    // Looked up by the row's own vk, which differs from the parameter after the fallback above.
    const std::uint64_t flag = ModifierFlag(entry->vk);
    // Caps Lock flips on its down and ignores its up, while the other modifiers are set for as
    // long as the key is down: Shift down adds 0x20000 and its up removes it.
    if (flag == kFlagCapsLock) {
        if (!up) state_.flags ^= kFlagCapsLock;
    } else if (flag != 0) {
        state_.flags = up ? state_.flags & ~flag : state_.flags | flag;
    }
    // The set takes a keysym once, so the repeated downs of a key held for long still need a
    // single up to clear it.
    if (up) {
        state_.heldKeys.erase(entry->keysym);
    } else {
        state_.heldKeys.insert(entry->keysym);
        state_.holders.insert(source);
    }
    // Which source holds which key is not recorded, so sources can be forgotten only once nothing
    // at all is held. Until then a source stays listed even after letting go of its own keys.
    if (!state_.HoldsAnything()) state_.holders.clear();
    const std::uint32_t keysym = entry->keysym;
    Post([&] { return injector_.Key(keysym, !up); });
}

// A character outside the 16-bit range arrives as two messages, one per surrogate; they are typed as one.
void InputInjection::TypeCharacter(char16_t unit) {
    char16_t text[2] = {unit, 0};
    std::size_t length = 1;
    {
        MutexLock lock(mutex_);
        // Takes the stored half out whatever comes next, so a high surrogate followed by an
        // ordinary character is discarded and cannot join a later low one. For U+1F600, 0xD83D is
        // stored and 0xDE00 then completes the pair; a low half with nothing stored is dropped.
        const char16_t high = std::exchange(state_.pendingHighSurrogate, 0);
        if (IsUtf16HighSurrogate(unit)) {
            state_.pendingHighSurrogate = unit;
            return;
        }
        if (IsUtf16LowSurrogate(unit)) {
            if (high == 0) return;
            text[0] = high;
            text[1] = unit;
            length = 2;
        }
    }
    TypeText(std::u16string_view(text, length));
}

// A piece counts as two events whatever its length: two posted when the injector types it, two
// blocked without trust, and none when the injector reports failure.
void InputInjection::TypeText(std::u16string_view piece) {
    bool typed = false;
    Post([&] { return typed = injector_.TypeText(piece); });
    // The key-up half of the character's events.
    Post([&] { return typed; });
}

void InputInjection::InjectMouse(std::uint32_t message, std::uint64_t lParam, int wheelDelta,
                                 std::uint64_t source) {
    const macdisplay::Snapshot canvas = macdisplay::Current();
    const macdisplay::Rect& r = canvas.bounds;
    macdisplay::Point point;
    // With a side below 1 the upper clamp bound would fall under the lower one, which std::clamp
    // does not allow; the point then stays at its default.
    if (r.width >= 1.0 && r.height >= 1.0) {
        const stream::PointerPosition position = stream::PointerFromParam(lParam);
        // The position is a fraction of the canvas in 65536ths: on a width of 1920 starting at 0,
        // 32768 gives 960, and 65535 gives 1919.97, which the clamp brings back to 1919.
        point.x = std::clamp(r.x + r.width * position.x / 65536.0, r.x, r.x + r.width - 1.0);
        point.y = std::clamp(r.y + r.height * position.y / 65536.0, r.y, r.y + r.height - 1.0);
    }
    // The plan may have changed since the first read, so the point is tested against a new
    // snapshot and dropped if no longer on the canvas.
    const macdisplay::Snapshot fresh = macdisplay::Current();
    if (!macdisplay::Contains(point, fresh)) return;
    const macdisplay::Point pixel = macdisplay::PixelPoint(point, fresh);
    // Published ahead of the skip test below, so even a move too small to be posted refreshes the
    // remote cursor position and the time of the last input.
    g_remoteCursorMonX.store(static_cast<std::int32_t>(std::lround(pixel.x)), std::memory_order_release);
    g_remoteCursorMonY.store(static_cast<std::int32_t>(std::lround(pixel.y)), std::memory_order_release);
    g_lastRemoteInjectMs.store(platform::SteadyNanoseconds() / 1'000'000);
    const platform::RootPoint root = ToRoot(point, fresh.generation);

    MutexLock lock(mutex_);
    std::optional<platform::PointerButton> button;
    bool down = false;
    switch (message) {
        case stream::kMessageMouseMove:
            // Measured from the last recorded point, which a skipped move leaves alone, so slow
            // motion adds up: in steps of 1 point the first two are skipped and the third, at
            // squared distance 9, is posted. While a button is down no move is skipped, which
            // keeps drags exact.
            if (!state_.leftDown && !state_.rightDown && !state_.middleDown && state_.hasLastMove &&
                DistanceSquared(point, state_.lastMove) <= kMoveSkipDistanceSquared) {
                return;
            }
            break;
        case stream::kMessageLeftButtonDown:
        case stream::kMessageRightButtonDown:
        case stream::kMessageMiddleButtonDown: {
            const double configured = injector_.DoubleClickIntervalSeconds();
            // An interval of 0 or less, or of 2 seconds and more, is not believed and gives way to
            // half a second.
            const double interval =
                configured > 0.0 && configured < kMaxDoubleClickSeconds ? configured : kDefaultDoubleClickSeconds;
            const std::int64_t now = platform::SteadyNanoseconds();
            // Capped at 2 before the increment, so a fourth quick click reports 3 again. In a
            // fresh state it is 0, and the first down counts 1 whether or not it seems to continue
            // a run.
            const std::int32_t previous = std::min(state_.clickCount, kMaxClickCount - 1);
            const bool continues =
                DistanceSquared(point, state_.lastClick) <= kClickSlopDistanceSquared &&
                static_cast<double>(now - state_.lastClickTime) <= interval * 1e9;
            state_.clickCount = continues ? previous + 1 : 1;
            state_.lastClick = point;
            state_.lastClickTime = now;
            down = true;
            if (message == stream::kMessageLeftButtonDown) {
                state_.leftDown = true;
                button = platform::PointerButton::kLeft;
            } else if (message == stream::kMessageRightButtonDown) {
                state_.rightDown = true;
                button = platform::PointerButton::kRight;
            } else {
                state_.middleDown = true;
                button = platform::PointerButton::kMiddle;
            }
            state_.holders.insert(source);
            break;
        }
        case stream::kMessageLeftButtonUp:
            state_.leftDown = false;
            button = platform::PointerButton::kLeft;
            break;
        case stream::kMessageRightButtonUp:
            state_.rightDown = false;
            button = platform::PointerButton::kRight;
            break;
        case stream::kMessageMiddleButtonUp:
            state_.middleDown = false;
            button = platform::PointerButton::kMiddle;
            break;
        case stream::kMessageMouseWheel:
        case stream::kMessageMouseHorizontalWheel: {
            // A delta of 0 must leave here, or the expression below would take it for a negative
            // one and scroll a line.
            if (wheelDelta == 0) return;
            // Less than a notch still scrolls one line in its direction; larger deltas lose their
            // remainder, so two and a half notches give 2 lines.
            const int lines = std::abs(wheelDelta) < stream::kWheelDeltaPerNotch ? (wheelDelta > 0 ? 1 : -1)
                                                                                  : wheelDelta / stream::kWheelDeltaPerNotch;
            const bool vertical = message == stream::kMessageMouseWheel;
            // Scroll is given no point, so the wheel returns before lastMove is touched and the
            // next move is still measured from the last pointer event.
            PostPointer([&] { return injector_.Scroll(vertical ? lines : 0, vertical ? 0 : lines); });
            return;
        }
        default: return;
    }
    if (!state_.HoldsAnything()) state_.holders.clear();
    state_.lastMove = point;
    state_.hasLastMove = true;
    if (!button) {
        PostPointer([&] { return injector_.MovePointer(root); });
        return;
    }
    // An up carries the count set by the latest down, so the release of a double-click is marked 2
    // like its press.
    const int clickCount = state_.clickCount;
    PostPointer([&] { return injector_.Button(*button, down, root, clickCount); });
}

void InputInjection::PressChord(std::uint32_t keysym, std::uint64_t flags) {
    static constexpr std::pair<std::uint64_t, std::uint32_t> kModifiers[] = {
        {kFlagCommand, kKeysymSuperL}, {kFlagShift, kKeysymShiftL}, {kFlagControl, kKeysymControlL},
        {kFlagOption, kKeysymAltL}};
    std::uint64_t held = 0;
    {
        MutexLock lock(mutex_);
        // Only this read needs the lock. The chord's own presses are not recorded, so a release of
        // everything held does not know of them.
        held = state_.flags;
    }
    std::vector<std::uint32_t> pressed;
    for (const auto& [flag, modifier] : kModifiers) {
        // A modifier that remote input already holds is neither pressed nor released here;
        // releasing it would take it away from the person still holding it. With Control held, a
        // Control and Alt chord presses only Alt.
        if ((flags & flag) == 0 || (held & flag) != 0) continue;
        Post([&] { return injector_.Key(modifier, true); });
        pressed.push_back(modifier);
    }
    Post([&] { return injector_.Key(keysym, true); });
    Post([&] { return injector_.Key(keysym, false); });
    // Released in the reverse order of pressing, so modifiers come up nested around the key as
    // they do when typed by hand.
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        Post([&] { return injector_.Key(*it, false); });
    }
}

void InputInjection::ReleaseAll() {
    MutexLock lock(mutex_);
    ReleaseAllLocked();
}

void InputInjection::ReleaseHeldBy(std::uint64_t source) {
    MutexLock lock(mutex_);
    // One listed source is enough to let go of everything, including what other sources hold,
    // because the state does not tell them apart.
    if (state_.holders.contains(source)) ReleaseAllLocked();
}

void InputInjection::ReleaseAllLocked() {
    // Modifiers need no step of their own, as InjectKey puts their keysyms in this set like those
    // of other keys.
    for (const std::uint32_t keysym : state_.heldKeys) {
        Post([&] { return injector_.Key(keysym, false); });
    }
    const platform::RootPoint at = injector_.PointerLocation().value_or(platform::RootPoint{});
    const std::pair<bool, platform::PointerButton> buttons[] = {{state_.leftDown, platform::PointerButton::kLeft},
                                                                {state_.rightDown, platform::PointerButton::kRight},
                                                                {state_.middleDown, platform::PointerButton::kMiddle}};
    for (const auto& [held, button] : buttons) {
        if (held) PostPointer([&] { return injector_.Button(button, false, at, 0); });
    }
    // Also forgets the Caps Lock flag, the click run, the last move and a waiting surrogate half,
    // so the next input starts afresh.
    state_ = InputState{};
}

InputState InputInjection::State() const {
    MutexLock lock(mutex_);
    return state_;
}

void EnsureAccessibilityChecked(InputInjection& injection) {
    static std::atomic<bool> checked{false};
    // Read before the once-only test, so every call refreshes the injection's trust although only
    // the first one logs.
    const bool trusted = injection.ReadTrust();
    if (checked.exchange(true)) return;
    Log()->info("[INPUT] Permission preflight: accessibility={} postEvent={} loginWindow={}. Event posting is not "
                "proof of delivery.",
                trusted, trusted, machineclient::LoginWindow());
    if (trusted) return;
    Log()->error("[INPUT] Input permission incomplete: the system can discard injected mouse and key event. Check "
                 "that DISPLAY names the running X display, that it lets this user in and offers the XTEST "
                 "extension, then reconnect.");
    AppendLog(L"[!] Remote control is blocked: Vorlyn Remote needs the X display (DISPLAY set, access allowed) with "
              L"its XTEST extension, then reconnect.");
}

// The injector and the injection live only for this call. What remains is the logged result and
// the checked flag, after which later preflights in this process just refresh trust.
void PrimeRemoteInputPermissions() {
    const std::unique_ptr<platform::InputInjector> injector = platform::OpenXTestInputInjector();
    InputInjection injection(*injector);
    EnsureAccessibilityChecked(injection);
}

}  // namespace vorlyn
