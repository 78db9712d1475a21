#pragma once

// The password prompt that asks the user at this Mac for a remote computer's password. Worker
// threads ask through AskPassword and wait; whoever shows the prompt (the user interface, or a
// scripted stand-in in tests) is installed as the presenter.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlyn::macprompt {

struct PasswordSpec {
    std::string title;
    std::string text;
    std::string button;
    std::string initial;      // pre-filled into the field
    std::uint64_t token = 0;  // closes the prompt through Dismiss; 0 = cannot be dismissed
};

// Shows password prompts. Show returns at once or blocks, as the presenter likes, and calls
// `answer` exactly once, from any thread: the typed text when the button was pressed, nothing when
// the prompt was cancelled or closed by Dismiss.
class PasswordPresenter {
public:
    using Answer = std::function<void(std::optional<std::string>)>;

    virtual ~PasswordPresenter() = default;
    virtual void Show(const PasswordSpec& spec, Answer answer) = 0;
    virtual void Dismiss(std::uint64_t token) = 0;
    // Closes every open password prompt (cancelled).
    virtual void DismissAll() {}
};

// Installs the presenter (null removes it). Prompts already showing keep their presenter.
void SetPasswordPresenter(std::shared_ptr<PasswordPresenter> presenter);

// Whether a presenter is installed: a process without one cannot ask the user.
bool HasPasswordPresenter();

// How long AskPassword waits for an answer.
inline constexpr std::chrono::seconds kPasswordPromptGiveUp{300};

// Shows the prompt and blocks the calling (non-main) thread until it is answered. True with the
// typed text in `typed` when the button was pressed; false when cancelled, dismissed, after
// kPasswordPromptGiveUp without an answer, or at once when no presenter is installed.
bool AskPassword(const std::string& title, const std::string& text, const std::string& button, std::string& typed,
                 std::uint64_t token, const std::string& initial);

// Closes the open password prompt that carries this token (Dismiss of consent_prompt.h reaches
// both kinds of prompt). Token 0 does nothing.
void DismissPasswordPrompt(std::uint64_t token);
// Closes every open password prompt (DismissAll of consent_prompt.h reaches both kinds).
void DismissAllPasswordPrompts();

}  // namespace vorlyn::macprompt
