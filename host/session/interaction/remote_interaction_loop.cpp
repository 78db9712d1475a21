/*
 * Drains the remote command queue on one thread and turns each command into input, clipboard
 * content or an action on this desktop. Every pass first rechecks the input permission and the
 * display generation, then waits briefly for a command, so both checks go on while viewers are
 * silent. A command is applied only if managed access does not block it and its gate, when it has
 * one, is not revoked. The loop's own fields need no lock because only the thread inside Run
 * touches them.
 */
#include "host/session/interaction/remote_interaction_loop.h"

#include <memory>
#include <utility>
#include <vector>

#include "foundation/logger.h"
#include "host/capture/source/display_snapshot.h"
#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/interaction/key_table.h"
#include "host/session/interaction/paste_deferral.h"
#include "host/session/interaction/remote_actions.h"
#include "host/session/interaction/remote_interaction_queue.h"
#include "host/session/stream/input_messages.h"
#include "managed/machine_client.h"
#include "managed/managed_access.h"
#include "platform/clock.h"
#include "platform/x11/xtest_input_injector.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& InteractionLoopLog() { return common::Logger::GetCoreLogger(); }

// Bounds how long a cleared `running` flag or a new display generation can go unnoticed while the
// queue is empty.
constexpr std::chrono::milliseconds kPopTimeout{50};
constexpr std::int64_t kPermissionCheckNs = 2'000'000'000;

// The generic, left and right Control codes of the Windows virtual-key table.
bool IsShortcutKey(std::uint16_t vk) { return vk == 17 || vk == 162 || vk == 163; }
bool IsV(std::uint16_t vk) { return vk == 86 || vk == 118; }

class Loop {
public:
    Loop(std::atomic<bool>& running, InputInjection& injection, const RemoteInteractionOptions& options)
        : running_(running), injection_(injection), options_(options) {}

    void Run() {
        InteractionLoopLog()->info("[INPUT] Starting RemoteInteractionLoop");
        EnsureAccessibilityChecked(injection_);
        RemoteInteractionQueue& queue = RemoteInteractionQueue::Instance();
        // Sets the baseline before the first pass; with the initial zeros that pass would recheck
        // at once and count events posted before this loop began.
        NoteCheck(platform::SteadyNanoseconds());
        while (running_.load()) {
            RecheckPermission();
            const macdisplay::Snapshot snapshot = macdisplay::Current();
            // A key or button pressed under the old display layout must not stay down under the
            // new one, so everything is let go before the next command is taken.
            if (snapshot.generation != inputDisplayGeneration_) {
                injection_.ReleaseAll();
                inputDisplayGeneration_ = snapshot.generation;
            }
            RemoteCommand command;
            // Stopping the queue only cuts this wait short; the loop itself ends by `running_`
            // alone.
            if (!queue.Pop(command, kPopTimeout)) {
                injection_.Injector().Idle();
                continue;
            }
            // Handled ahead of the block and gate checks: keys held by a connection that has gone
            // must come up even when its commands would be refused.
            if (command.kind == RemoteCommand::kConnectionEnded) {
                injection_.ReleaseHeldBy(command.source);
                continue;
            }
            // The command is already off the queue, so it is dropped here and not applied later
            // when the block ends.
            if (managedaccess::Blocked()) continue;
            if (command.gate) {
                // Held until Apply returns, so a revocation made under the same mutex cannot fall
                // into the middle of a command, and none of this gate's commands is applied after
                // it.
                MutexLock gate(command.gate->mutex);
                if (!command.gate->revoked.load()) Apply(command);
            } else {
                Apply(command);
            }
        }
        injection_.ReleaseAll();
        InteractionLoopLog()->info("[INPUT] Stopped RemoteInteractionLoop");
    }

private:
    void NoteCheck(std::int64_t now) {
        lastCheckNs_ = now;
        postedAtCheck_ = g_eventsPosted.load();
        blockedAtCheck_ = g_eventsBlocked.load();
    }

    // Works at most about every 2 s, whatever the rate of commands, and logs a permission change
    // only when the new reading differs from the previous one.
    void RecheckPermission() {
        const std::int64_t now = platform::SteadyNanoseconds();
        if (now - lastCheckNs_ <= kPermissionCheckNs) return;
        const bool before = injection_.Trusted();
        const bool trusted = injection_.ReadTrust();
        const bool loginWindow = machineclient::LoginWindow();
        if (trusted != before) {
            InteractionLoopLog()->info("[INPUT] Permission changed: accessibility={} postEvent={} loginWindow={}.",
                                       trusted, trusted, loginWindow);
        }
        // The counters run on for the whole process, so only the difference belongs to this
        // interval: 120 at the last check and 135 now gives 15.
        const std::uint64_t posted = g_eventsPosted.load() - postedAtCheck_;
        const std::uint64_t blocked = g_eventsBlocked.load() - blockedAtCheck_;
        if (loginWindow && (posted != 0 || blocked != 0)) {
            InteractionLoopLog()->info(
                "[INPUT] LoginWindow event attempts: posted={} blocked={}; delivery requires a real control "
                "test.",
                posted, blocked);
        }
        NoteCheck(now);
    }

    // A viewer on this very machine has its input dropped, as injecting it would feed back into
    // its own desktop; its clipboard is still applied, and its actions run with posting turned
    // off.
    void Apply(RemoteCommand& command) {
        switch (command.kind) {
            case RemoteCommand::kInput:
                if (!command.loopback) ApplyInput(command);
                return;
            case RemoteCommand::kClipboard: ApplyClipboard(command); return;
            case RemoteCommand::kAction:
                // Only for this message does wParam hold an action number.
                if (command.packet.message != stream::kMessageActionCommand) return;
                ApplyAction(ActionContext{.injection = injection_,
                                          .mayInject = !command.loopback,
                                          .typingPause = options_.typingPause,
                                          .running = &running_},
                            command.packet.wParam);
                return;
            default: return;
        }
    }

    // Control stays Control here: it is this desktop's shortcut key, as Command is a Mac's. A paste while it is
    // held waits for files that were only announced.
    void ApplyInput(const RemoteCommand& command) {
        const stream::InputPacket& packet = command.packet;
        // Clearing this bit folds the system key messages onto the plain ones (0x104 becomes 0x100
        // in Windows numbering), so the tests below need one constant each. `isKey` looks at the
        // unmasked message, so another message that merely loses the bit is not taken for a key.
        const std::uint32_t message = packet.message & ~4u;
        const auto vk = static_cast<std::uint16_t>(packet.wParam & 0xFFFF);
        const bool isKey = packet.message == stream::kMessageKeyDown || packet.message == stream::kMessageKeyUp ||
                           packet.message == stream::kMessageSystemKeyDown ||
                           packet.message == stream::kMessageSystemKeyUp;
        if (isKey && IsShortcutKey(vk)) shortcutHeld_ = message == stream::kMessageKeyDown;
        if (isKey && IsV(vk)) {
            // With Control down and announced files pending, the press of V is withheld. Its
            // release is then withheld too, once, so the desktop never gets a release without a
            // press.
            if (message == stream::kMessageKeyDown && shortcutHeld_ && DeferPasteForFiles()) {
                pasteSwallowPending_ = true;
                return;
            }
            if (message == stream::kMessageKeyUp && pasteSwallowPending_) {
                pasteSwallowPending_ = false;
                return;
            }
        }
        injection_.InjectMacInput(packet, command.source);
    }

    void ApplyClipboard(RemoteCommand& command) {
        std::vector<std::uint8_t> payload = std::move(command.payload);
        // Taken before the move below, which would leave nothing to measure for the log lines.
        const std::size_t size = payload.size();
        if (!payload.empty() &&
            ClipboardSync::Instance().ApplyRemoteClipboard(command.clipboardType, std::move(payload), command.hash)) {
            InteractionLoopLog()->info("[HostInteraction] Applied remote clipboard (type={}, {} bytes).",
                                       command.clipboardType, size);
        } else {
            InteractionLoopLog()->error("[HostInteraction] Remote clipboard NOT applied (type={}, {} bytes).",
                                        command.clipboardType, size);
        }
    }

    std::atomic<bool>& running_;
    InputInjection& injection_;
    // A reference, so the options must outlive the loop; a defaulted argument does, since it lives
    // until the call that runs the loop returns.
    const RemoteInteractionOptions& options_;
    std::uint64_t inputDisplayGeneration_ = 0;
    std::int64_t lastCheckNs_ = 0;
    std::uint64_t postedAtCheck_ = 0;
    std::uint64_t blockedAtCheck_ = 0;
    bool shortcutHeld_ = false;
    bool pasteSwallowPending_ = false;
};

}  // namespace

void RunRemoteInteractionLoop(std::atomic<bool>& running) {
    // Declared before the injection that refers to it, and therefore destroyed after it.
    const std::unique_ptr<platform::InputInjector> injector = platform::OpenXTestInputInjector();
    InputInjection injection(*injector);
    RunRemoteInteractionLoop(running, injection);
}

void RunRemoteInteractionLoop(std::atomic<bool>& running, InputInjection& injection,
                              const RemoteInteractionOptions& options) {
    Loop(running, injection, options).Run();
}

}  // namespace vorlyn
