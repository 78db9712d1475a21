#pragma once

// The consent prompt that asks the person at this Mac whether someone may connect, join, call or
// gain rights. Worker threads ask through AskConsent and wait; whoever shows the prompt (the user
// interface, or a scripted stand-in in tests) is installed as the presenter.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorlyn::macprompt {

// Answers of a consent prompt.
inline constexpr int kDeclined = 0;
inline constexpr int kAllowed = 1;   // the allow button ("Allow full control", "Answer", ...)
inline constexpr int kViewOnly = 2;  // the view-only button ("View only", "Answer audio")
inline constexpr int kTimedOut = 3;

// Strings are UTF-8; `who` and `sub` may come from the peer and are shown cleaned (foundation/display_text.h).
struct ConsentSpec {
    std::string title = "Allow this connection?";
    std::string who;
    std::string sub;         // the small line under `who`; the prompt is shorter without it
    bool whoIsName = false;  // `who` is a person's name rather than an address or device ID
    std::string note;
    std::string declineLabel = "Decline";
    std::string viewOnlyLabel = "View only";
    std::string allowLabel = "Allow full control";
    bool showViewOnly = true;
    bool incomingCall = false;       // rings in a loop and does not bring the application forward
    std::uint32_t timeout = 120000;  // ms until the prompt answers kTimedOut by itself; 0 = never
    std::uint64_t token = 0;         // closes the prompt through Dismiss; 0 = cannot be dismissed
};

// Shows prompts. Show returns at once or blocks, as the presenter likes, and calls `answer`
// exactly once, from any thread, with one of the answers above; a prompt closed by Dismiss
// answers kDeclined.
class ConsentPresenter {
public:
    using Answer = std::function<void(int)>;

    virtual ~ConsentPresenter() = default;
    virtual void Show(const ConsentSpec& spec, Answer answer) = 0;
    virtual void Dismiss(std::uint64_t token) = 0;
    // Closes every open prompt (kDeclined).
    virtual void DismissAll() {}
};

// How long a caller waits for an answer before it gives up: the time-out plus 10 s, or 300 s
// without a time-out. Computed in 64 bits, so the longest time-outs do not wrap round to a short wait.
std::chrono::milliseconds ConsentGiveUpAfter(const ConsentSpec& spec);

// Installs the presenter (null removes it). Prompts already showing keep the presenter they were
// shown by.
void SetConsentPresenter(std::shared_ptr<ConsentPresenter> presenter);

// Shows the prompt and blocks the calling thread until it is answered (on the user interface's
// main thread the presenter runs the prompt modally). Gives up with kDeclined when no answer has
// come by ConsentGiveUpAfter, and answers kDeclined at once when no presenter is installed, since
// then nobody can be asked. The answer lives in state shared with the presenter, so a prompt
// answered after the caller gave up writes nowhere it should not.
int AskConsent(const ConsentSpec& spec);

// Closes the open prompt, consent or password, that carries this token; a consent prompt's answer
// becomes kDeclined. Token 0 does nothing. Safe to call from any thread, repeatedly.
void Dismiss(std::uint64_t token);

// Closes every open prompt, consent and password (when access becomes blocked, at termination).
void DismissAll();

}  // namespace vorlyn::macprompt
