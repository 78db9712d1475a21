#pragma once

// What the scripted presenters share: a script of answers taken in order, the prompts shown so far,
// the dismissed tokens, and one thread per open prompt that answers when its step says, when the
// prompt is dismissed, or when the presenter closes.
//
// `Script` describes one kind of prompt:
//   Presenter, Spec, Step, Result   the presenter interface, its prompt description, a script step
//                                   and the answer type
//   static Step Hold()              the step for prompts beyond the script
//   static std::optional<std::chrono::milliseconds> Wait(const Spec&, const Step&)
//                                   how long the prompt stays open unanswered; nothing = until closed
//   static Result Closed()          the answer of a dismissed or closed prompt
//   static Result Unanswered(const Spec&, Step&&)
//                                   the answer once the wait has run out

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn::macprompt {

template <typename Script>
class ScriptedPresenter : public Script::Presenter {
public:
    using Spec = typename Script::Spec;
    using Step = typename Script::Step;
    using Answer = typename Script::Presenter::Answer;

    // Prompts beyond the script hold.
    explicit ScriptedPresenter(std::vector<Step> script = {}) : script_(script.begin(), script.end()) {}

    // Closes every prompt still open and waits for them.
    ~ScriptedPresenter() override {
        std::vector<std::thread> prompts;
        {
            vorlyn::MutexLock lock(mutex_);
            closing_ = true;
            prompts.swap(prompts_);
        }
        changed_.notify_all();
        for (std::thread& prompt : prompts) prompt.join();
    }

    void Show(const Spec& spec, Answer answer) override {
        vorlyn::MutexLock lock(mutex_);
        Step step = Script::Hold();
        if (!script_.empty()) {
            step = std::move(script_.front());
            script_.pop_front();
        }
        shown_.push_back(spec);
        prompts_.emplace_back(&ScriptedPresenter::Run, this, spec, std::move(step), std::move(answer));
        changed_.notify_all();
    }

    void Dismiss(std::uint64_t token) override {
        if (token == 0) return;
        {
            vorlyn::MutexLock lock(mutex_);
            dismissed_.insert(token);
        }
        changed_.notify_all();
    }

    // Every prompt shown so far, in order.
    std::vector<Spec> Shown() const {
        vorlyn::MutexLock lock(mutex_);
        return shown_;
    }

    // Waits until at least `count` prompts were shown; false when that did not happen in time.
    bool WaitForShown(std::size_t count, std::chrono::milliseconds timeout) const {
        vorlyn::MutexLock lock(mutex_);
        return changed_.wait_for(lock.native(), timeout,
                                 [&]() VORLYN_REQUIRES(mutex_) { return shown_.size() >= count; });
    }

    bool WasDismissed(std::uint64_t token) const {
        vorlyn::MutexLock lock(mutex_);
        return dismissed_.contains(token);
    }

private:
    void Run(Spec spec, Step step, Answer answer) {
        std::optional<typename Script::Result> result;
        {
            vorlyn::MutexLock lock(mutex_);
            const auto closed = [&]() VORLYN_REQUIRES(mutex_) {
                return closing_ || (spec.token != 0 && dismissed_.contains(spec.token));
            };
            const std::optional<std::chrono::milliseconds> wait = Script::Wait(spec, step);
            if (!wait) {
                changed_.wait(lock.native(), closed);
            } else if (!changed_.wait_for(lock.native(), *wait, closed)) {
                result.emplace(Script::Unanswered(spec, std::move(step)));
            }
        }
        answer(result ? std::move(*result) : Script::Closed());
    }

    mutable vorlyn::Mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Step> script_ VORLYN_GUARDED_BY(mutex_);
    std::vector<Spec> shown_ VORLYN_GUARDED_BY(mutex_);
    std::set<std::uint64_t> dismissed_ VORLYN_GUARDED_BY(mutex_);
    bool closing_ VORLYN_GUARDED_BY(mutex_) = false;
    std::vector<std::thread> prompts_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn::macprompt
