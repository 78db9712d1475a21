#pragma once

// The consent prompt that asks the person at this Mac whether someone may connect, join, call or
// gain rights. Worker threads ask through AskConsent and wait; whoever shows the prompt (the user
// interface, or a scripted stand-in in tests) is installed as the presenter.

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

struct ConsentSpec {
    std::string title;
    std::string who;
    std::string sub;
    bool whoIsName = false;  // `who` is a person's name rather than an address or device ID
    std::string note;
    std::string declineLabel;
    std::string viewOnlyLabel;
    std::string allowLabel;
    bool showViewOnly = false;
    bool incomingCall = false;
    std::uint32_t timeout = 0;  // ms until the prompt answers kTimedOut by itself
    std::uint64_t token = 0;    // closes the prompt through Dismiss; 0 = cannot be dismissed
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
};

// Installs the presenter (null removes it). Prompts already showing keep the presenter they were
// shown by.
void SetConsentPresenter(std::shared_ptr<ConsentPresenter> presenter);

// Shows the prompt and blocks the calling (non-main) thread until it is answered. Gives up with
// kDeclined when no answer has come by the prompt's time-out plus 10 s, and answers kDeclined at
// once when no presenter is installed, since then nobody can be asked.
int AskConsent(const ConsentSpec& spec);

// Closes the open prompt, consent or password, that carries this token; a consent prompt's answer
// becomes kDeclined. Token 0 does nothing. Safe to call from any thread, repeatedly.
void Dismiss(std::uint64_t token);

}  // namespace vorlyn::macprompt
