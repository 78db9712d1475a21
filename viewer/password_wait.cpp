/*
 * Decides one password wait between two threads: the caller blocks on the socket for verdicts
 * while a prompt thread asks the user and sends what was typed. They meet in one mutex-guarded
 * state. The prompt thread marks a password as pending before sending it and asks again only after
 * a refusal has cleared the mark. Any deciding verdict or failed read makes the caller raise the
 * done flag, dismiss the box and join the thread before it returns.
 */
#include "viewer/password_wait.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/prompt/consent_prompt.h"
#include "app/prompt/password_prompt.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "net/secure_channel.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn {

namespace {

constexpr std::uint64_t kDismissTokenBit = std::uint64_t{1} << 62;
constexpr const char* kPromptTitle = "VorlYn-Remote - password required";

// The bytes are overwritten first because clear() only drops the length and leaves the old
// characters in the buffer.
void WipePromptPassword(std::string& text) {
    platform::SecureWipe(text.data(), text.size());
    text.clear();
}

// Shared by the receive loop and the prompt thread for one wait.
struct PromptState {
    vorlyn::Mutex mutex;
    std::condition_variable changed;
    bool done VORLYN_GUARDED_BY(mutex) = false;
    // True from just before a password is sent until a refusal answers it. If it is still true
    // when an acceptance arrives, that password gets the credit.
    bool typedPending VORLYN_GUARDED_BY(mutex) = false;
    std::uint8_t lastReason VORLYN_GUARDED_BY(mutex) = kReasonNone;
    bool cancelled VORLYN_GUARDED_BY(mutex) = false;
    std::string typed VORLYN_GUARDED_BY(mutex);
    std::atomic<bool> finished{false};

    ~PromptState() {
        vorlyn::MutexLock lock(mutex);
        WipePromptPassword(typed);
    }
};

const char* PromptText(bool first, std::uint8_t lastReason) {
    if (first) return "Waiting for the person at that computer to accept. Or enter its VorlYn-Remote password:";
    if (lastReason == kReasonTooManyAttempts) {
        return "Too many wrong passwords - still waiting for the person at that computer to accept.";
    }
    return "Wrong password. Try again - still waiting for the person at that computer to accept:";
}

void RunPrompt(PromptState& state, const PasswordRecordSender& send, const std::function<void()>& shutdown,
               std::uint64_t token, std::string initial) {
    bool first = true;
    for (;;) {
        std::uint8_t lastReason = kReasonNone;
        {
            vorlyn::MutexLock lock(state.mutex);
            // The first round passes straight through, since nothing is pending yet; later rounds
            // sleep here until the last password has been refused or the wait is over.
            state.changed.wait(lock.native(),
                               [&]() VORLYN_REQUIRES(state.mutex) { return state.done || !state.typedPending; });
            if (state.done) break;
            lastReason = state.lastReason;
        }
        std::string typed;
        // The mutex is not held while the box is open, so the reader can still record verdicts.
        const bool entered = macprompt::AskPassword(kPromptTitle, PromptText(first, lastReason), "Connect", typed,
                                                    token, first ? initial : std::string());
        first = false;
        vorlyn::MutexLock lock(state.mutex);
        // A box closed by Dismiss comes back here too; checking done first keeps that from
        // counting as the user's cancel.
        if (state.done) {
            WipePromptPassword(typed);
            break;
        }
        if (!entered) {
            state.cancelled = true;
            shutdown();
            break;
        }
        if (typed.empty()) continue;
        // Marked and sent under one lock, so even an immediate refusal can clear the mark only
        // after it was set.
        state.typedPending = true;
        WipePromptPassword(state.typed);
        state.typed = std::move(typed);
        if (!send(state.typed)) break;
    }
    WipePromptPassword(initial);
    state.finished.store(true);
}

}  // namespace

std::uint64_t NextPromptDismissToken() {
    static std::atomic<std::uint64_t> counter{0};
    // The first token is 2^62 + 1, so a token cannot equal the 0 that the receive loop passes for
    // its own prompt.
    return (counter.fetch_add(1) + 1) | kDismissTokenBit;
}

PasswordWaitResult WaitWithPasswordPrompt(int fd, const PasswordRecordSender& send,
                                          const std::function<void()>& shutdown, const std::string& initial) {
    using namespace std::chrono_literals;
    auto state = std::make_shared<PromptState>();
    const std::uint64_t token = NextPromptDismissToken();
    // Without a prompt (no presenter, no thread) the wait goes on for the person at the host alone.
    std::thread prompt;
    if (macprompt::HasPasswordPresenter()) {
        try {
            // The two callbacks are captured by reference, which holds only because this function
            // joins the thread before returning.
            prompt = std::thread([state, &send, &shutdown, token, initial] {
                RunPrompt(*state, send, shutdown, token, initial);
            });
        } catch (const std::system_error&) {
        }
    }
    // With no thread to set it, the dismiss loop below would never end.
    if (!prompt.joinable()) state->finished.store(true);

    PasswordWaitResult result;
    for (;;) {
        AuthVerdict::Bytes bytes{};
        if (!ChannelRecvAll(fd, bytes.data(), bytes.size())) break;
        result.verdict = AuthVerdict::Decode(bytes);
        if (!result.verdict || result.verdict->accepted != 0 ||
            (result.verdict->flags & kVerdictStillWaiting) == 0) {
            break;
        }
        {
            vorlyn::MutexLock lock(state->mutex);
            state->typedPending = false;
            state->lastReason = result.verdict->reason;
        }
        state->changed.notify_all();
        AppendLog(L"[!] Wrong password - still waiting for the person at the remote PC.");
    }

    {
        vorlyn::MutexLock lock(state->mutex);
        state->done = true;
        result.cancelled = state->cancelled;
        // If "abc" was refused and the person at the host then accepts, nothing is pending and
        // acceptedPassword stays empty.
        if (result.verdict && result.verdict->accepted != 0 && state->typedPending) {
            result.acceptedPassword = std::move(state->typed);
        }
        WipePromptPassword(state->typed);
    }
    state->changed.notify_all();
    // Repeated because the prompt thread may have passed its done check without having opened the
    // box yet; a single early dismissal could miss it.
    while (!state->finished.load()) {
        macprompt::Dismiss(token);
        std::this_thread::sleep_for(100ms);
    }
    if (prompt.joinable()) prompt.join();
    if (result.verdict && result.verdict->accepted != 0) {
        common::Logger::GetCoreLogger()->info("[CLIENT] Let in by the host ({}) - password box closed.",
                                              result.verdict->viewOnly != 0 ? "view only" : "full control");
    }
    return result;
}

}  // namespace vorlyn
