#pragma once

// A headless password presenter for tests: answers prompts from a script, each after an optional
// delay, and behaves like the real prompt towards Dismiss (cancelled).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/prompt/password_prompt.h"
#include "platform/mutex.h"

namespace vorlyn::macprompt {

class ScriptedPasswordPresenter : public PasswordPresenter {
public:
    struct Step {
        std::optional<std::string> answer;  // nothing: the user cancels
        std::chrono::milliseconds delay{0};
        bool hold = false;  // never answers by itself: only Dismiss ends it
    };
    static Step Type(std::string text, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        return {std::move(text), delay, false};
    }
    static Step Cancel(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        return {std::nullopt, delay, false};
    }
    static Step Hold() { return {std::nullopt, std::chrono::milliseconds(0), true}; }

    // Prompts beyond the script hold.
    explicit ScriptedPasswordPresenter(std::vector<Step> script = {});
    // Closes every prompt still open (cancelled) and waits for them.
    ~ScriptedPasswordPresenter() override;

    void Show(const PasswordSpec& spec, Answer answer) override;
    void Dismiss(std::uint64_t token) override;

    // Every prompt shown so far, in order.
    std::vector<PasswordSpec> Shown() const;
    bool WaitForShown(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void Run(PasswordSpec spec, Step step, Answer answer);

    mutable vorlyn::Mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Step> script_ VORLYN_GUARDED_BY(mutex_);
    std::vector<PasswordSpec> shown_ VORLYN_GUARDED_BY(mutex_);
    std::set<std::uint64_t> dismissed_ VORLYN_GUARDED_BY(mutex_);
    bool closing_ VORLYN_GUARDED_BY(mutex_) = false;
    std::vector<std::thread> prompts_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn::macprompt
