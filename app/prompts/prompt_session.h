#pragma once

// One open prompt, consent or password, and the list of open prompts. Everything here runs on the
// user interface's main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/prompts/ringtone.h"
#include "platform/ui/window.h"

namespace vorlyn::macprompt {

class PromptSession : public std::enable_shared_from_this<PromptSession>, public platform::ui::WindowDelegate {
public:
    using OnFinish = std::function<void(int answer)>;

    // The session owns the panel and its views; the panel's close button answers 0.
    PromptSession(std::unique_ptr<platform::ui::Window> window,
                  std::vector<std::unique_ptr<platform::ui::Widget>> views, std::uint64_t token, bool incomingCall);
    ~PromptSession() override;

    // Unless finished: activates the application (not for an incoming call), makes the panel key and
    // orders it front, asks for the user's attention and, for an incoming call, starts the ringtone.
    void Show();
    // The first finish wins: stops ringing, leaves the list of open prompts, orders the panel out,
    // ends a modal run, and calls the finish block once with the answer. Later finishes do nothing.
    void Finish(int answer);
    // Finishes with `answer` after `delay`, unless finished sooner.
    void FinishAfter(std::chrono::milliseconds delay, int answer);

    // Shows the panel modally and returns its answer (Finish ends the modal run).
    int RunModal();

    void SetOnFinish(OnFinish onFinish) { onFinish_ = std::move(onFinish); }
    bool Done() const { return done_; }
    std::uint64_t Token() const { return token_; }
    bool Ringing() const { return ringtone_.Playing(); }
    platform::ui::Window* Window() const { return window_.get(); }
    // The panel's views in the order given (the first takes the keyboard focus); null past the end
    // and once finished.
    platform::ui::Widget* ViewAt(std::size_t index) const {
        return index < views_.size() ? views_[index].get() : nullptr;
    }

    bool ShouldClose(platform::ui::Window& window) override;

private:
    void ReleasePanel();

    std::unique_ptr<platform::ui::Window> window_;
    std::vector<std::unique_ptr<platform::ui::Widget>> views_;
    std::uint64_t token_;
    bool incomingCall_;
    bool done_ = false;
    bool modal_ = false;
    Ringtone ringtone_;
    OnFinish onFinish_;
};

// Adds a built session to the open prompts.
void AddOpenPrompt(std::shared_ptr<PromptSession> session);
// The open prompts, in the order they were built.
std::vector<std::shared_ptr<PromptSession>> OpenPrompts();
// Finishes with 0 every open prompt that carries the token (0 does nothing), or every open prompt.
void FinishOpenPrompts(std::uint64_t token);
void FinishAllOpenPrompts();

}  // namespace vorlyn::macprompt
