#pragma once

// A headless presenter for tests: answers prompts from a script, each after an optional delay,
// and behaves like the real prompt towards Dismiss (answer 0) and its time-out (answer 3).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "app/prompt/consent_prompt.h"
#include "platform/mutex.h"

namespace vorlyn::macprompt {

class ScriptedConsentPresenter : public ConsentPresenter {
public:
    struct Step {
        int answer = kDeclined;
        std::chrono::milliseconds delay{0};
        bool hold = false;  // never answers by itself: only Dismiss or the prompt's time-out end it
    };
    static Step Reply(int answer, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        return {answer, delay, false};
    }
    static Step Hold() { return {kDeclined, std::chrono::milliseconds(0), true}; }

    // Prompts beyond the script hold.
    explicit ScriptedConsentPresenter(std::vector<Step> script = {});
    // Closes every prompt still open (answer 0) and waits for them.
    ~ScriptedConsentPresenter() override;

    void Show(const ConsentSpec& spec, Answer answer) override;
    void Dismiss(std::uint64_t token) override;

    // Every prompt shown so far, in order.
    std::vector<ConsentSpec> Shown() const;
    // Waits until at least `count` prompts were shown; false when that did not happen in time.
    bool WaitForShown(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WasDismissed(std::uint64_t token) const;

private:
    void Run(ConsentSpec spec, Step step, Answer answer);

    mutable vorlyn::Mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Step> script_ VORLYN_GUARDED_BY(mutex_);
    std::vector<ConsentSpec> shown_ VORLYN_GUARDED_BY(mutex_);
    std::set<std::uint64_t> dismissed_ VORLYN_GUARDED_BY(mutex_);
    bool closing_ VORLYN_GUARDED_BY(mutex_) = false;
    std::vector<std::thread> prompts_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn::macprompt
