#include "app/prompt/testing/scripted_password_presenter.h"

#include <utility>

namespace vorlyn::macprompt {

ScriptedPasswordPresenter::ScriptedPasswordPresenter(std::vector<Step> script)
    : script_(script.begin(), script.end()) {}

ScriptedPasswordPresenter::~ScriptedPasswordPresenter() {
    std::vector<std::thread> prompts;
    {
        vorlyn::MutexLock lock(mutex_);
        closing_ = true;
        prompts.swap(prompts_);
    }
    changed_.notify_all();
    for (std::thread& prompt : prompts) prompt.join();
}

void ScriptedPasswordPresenter::Show(const PasswordSpec& spec, Answer answer) {
    vorlyn::MutexLock lock(mutex_);
    Step step = Hold();
    if (!script_.empty()) {
        step = script_.front();
        script_.pop_front();
    }
    shown_.push_back(spec);
    prompts_.emplace_back(&ScriptedPasswordPresenter::Run, this, spec, std::move(step), std::move(answer));
    changed_.notify_all();
}

void ScriptedPasswordPresenter::Run(PasswordSpec spec, Step step, Answer answer) {
    std::optional<std::string> result;
    {
        vorlyn::MutexLock lock(mutex_);
        const auto ended = [&]() VORLYN_REQUIRES(mutex_) {
            return closing_ || (spec.token != 0 && dismissed_.contains(spec.token));
        };
        if (step.hold) {
            changed_.wait(lock.native(), ended);
        } else if (!changed_.wait_for(lock.native(), step.delay, ended)) {
            result = std::move(step.answer);
        }
    }
    answer(std::move(result));
}

void ScriptedPasswordPresenter::Dismiss(std::uint64_t token) {
    if (token == 0) return;
    {
        vorlyn::MutexLock lock(mutex_);
        dismissed_.insert(token);
    }
    changed_.notify_all();
}

std::vector<PasswordSpec> ScriptedPasswordPresenter::Shown() const {
    vorlyn::MutexLock lock(mutex_);
    return shown_;
}

bool ScriptedPasswordPresenter::WaitForShown(std::size_t count, std::chrono::milliseconds timeout) const {
    vorlyn::MutexLock lock(mutex_);
    return changed_.wait_for(lock.native(), timeout,
                             [&]() VORLYN_REQUIRES(mutex_) { return shown_.size() >= count; });
}

}  // namespace vorlyn::macprompt
