#pragma once

// Remote input applied to this machine's desktop: one InputPacket at a time turned into key, pointer and wheel
// events placed on the captured display canvas, with the state remote input holds (buttons, modifiers, keys,
// click history). Only the remote interaction thread injects; the input mutex also guards the release of
// everything held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "host/capture/source/display_plan.h"
#include "host/session/interaction/input_state.h"
#include "host/session/stream/input_packet.h"
#include "platform/input_injection.h"
#include "platform/mutex.h"

namespace vorlyn {

// Events posted, and events not posted for want of permission (no synthetic input on this desktop).
extern std::atomic<std::uint64_t> g_eventsPosted;
extern std::atomic<std::uint64_t> g_eventsBlocked;

class InputInjection {
public:
    // Where the canvas's global point (0, 0) lies in the injector's root-window pixels.
    using RootOrigin = std::function<macdisplay::Point()>;

    // The origin comes from the desktop's display list, read again whenever the display plan changes.
    explicit InputInjection(platform::InputInjector& injector);
    InputInjection(platform::InputInjector& injector, RootOrigin rootOrigin);

    platform::InputInjector& Injector() { return injector_; }

    // Whether events may be posted, as last read; ReadTrust reads it from the injector again.
    bool Trusted() const { return trusted_.load(); }
    bool ReadTrust();

    // Applies one input packet of `source`.
    void InjectMacInput(const stream::InputPacket& packet, std::uint64_t source);
    // A key chord: the modifiers of `flags` that remote input does not hold already, the key, and the modifiers
    // released again. The tracked state is not changed.
    void PressChord(std::uint32_t keysym, std::uint64_t flags);
    // Types a piece of text (counted as a key down and a key up).
    void TypeText(std::u16string_view piece);

    // Lets go of every key and button remote input holds (keys in ascending order, buttons at the pointer's
    // location) and starts from an empty state.
    void ReleaseAll();
    // The same, when `source` pressed something that is still held.
    void ReleaseHeldBy(std::uint64_t source);

    InputState State() const;

private:
    void InjectKey(std::uint16_t vk, bool up, std::uint64_t source);
    void InjectMouse(std::uint32_t message, std::uint64_t lParam, int wheelDelta, std::uint64_t source);
    void TypeCharacter(char16_t unit);
    void ReleaseAllLocked() VORLYN_REQUIRES(mutex_);
    // Counts the event as posted or blocked; `post` runs only while posting is allowed.
    void Post(const std::function<bool()>& post);
    // The same for a pointer event, which a camera card on screen lets pass through.
    void PostPointer(const std::function<bool()>& post);
    platform::RootPoint ToRoot(macdisplay::Point point, std::uint64_t generation);

    platform::InputInjector& injector_;
    RootOrigin rootOrigin_;
    std::atomic<bool> trusted_{false};
    std::uint64_t originGeneration_ = 0;  // the plan generation rootOriginValue_ was read for
    bool originKnown_ = false;
    macdisplay::Point rootOriginValue_;

    mutable Mutex mutex_;
    InputState state_ VORLYN_GUARDED_BY(mutex_);
};

// The one-time permission preflight, logged once per process; the loop calls it with its injector.
void EnsureAccessibilityChecked(InputInjection& injection);
// Runs the preflight at launch against the desktop named by DISPLAY.
void PrimeRemoteInputPermissions();

}  // namespace vorlyn
