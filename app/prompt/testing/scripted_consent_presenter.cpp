#include "app/prompt/testing/scripted_consent_presenter.h"

#include <utility>

namespace vorlyn::macprompt {

ScriptedConsentPresenter::ScriptedConsentPresenter(std::vector<Step> script) : script_(script.begin(), script.end()) {}

ScriptedConsentPresenter::~ScriptedConsentPresenter() {
    {
        vorlyn::MutexLock lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& prompt : prompts_) prompt.join();
}

void ScriptedConsentPresenter::Show(const ConsentSpec& spec, Answer answer) {
    vorlyn::MutexLock lock(mutex_);
    Step step = Hold();
    if (!script_.empty()) {
        step = script_.front();
        script_.pop_front();
    }
    shown_.push_back(spec);
    prompts_.emplace_back(&ScriptedConsentPresenter::Run, this, spec, step, std::move(answer));
    changed_.notify_all();
}

void ScriptedConsentPresenter::Run(ConsentSpec spec, Step step, Answer answer) {
    const auto timeout = std::chrono::milliseconds(spec.timeout);
    const bool timesOut = step.hold || step.delay >= timeout;
    const auto deadline = std::chrono::steady_clock::now() + (timesOut ? timeout : step.delay);
    int result = kDeclined;
    {
        vorlyn::MutexLock lock(mutex_);
        const bool ended = changed_.wait_until(lock.native(), deadline, [&]() VORLYN_REQUIRES(mutex_) {
            return closing_ || (spec.token != 0 && dismissed_.contains(spec.token));
        });
        if (!ended) result = timesOut ? kTimedOut : step.answer;
    }
    answer(result);
}

void ScriptedConsentPresenter::Dismiss(std::uint64_t token) {
    if (token == 0) return;
    {
        vorlyn::MutexLock lock(mutex_);
        dismissed_.insert(token);
    }
    changed_.notify_all();
}

std::vector<ConsentSpec> ScriptedConsentPresenter::Shown() const {
    vorlyn::MutexLock lock(mutex_);
    return shown_;
}

bool ScriptedConsentPresenter::WaitForShown(std::size_t count, std::chrono::milliseconds timeout) const {
    vorlyn::MutexLock lock(mutex_);
    return changed_.wait_for(lock.native(), timeout, [&]() VORLYN_REQUIRES(mutex_) { return shown_.size() >= count; });
}

bool ScriptedConsentPresenter::WasDismissed(std::uint64_t token) const {
    vorlyn::MutexLock lock(mutex_);
    return dismissed_.contains(token);
}

}  // namespace vorlyn::macprompt
