#pragma once

// A headless password presenter for tests: answers prompts from a script, each after an optional
// delay, and behaves like the real prompt towards Dismiss (cancelled).

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/prompt/password_prompt.h"
#include "app/prompt/testing/scripted_presenter.h"

namespace vorlyn::macprompt {

struct PasswordScript {
    using Presenter = PasswordPresenter;
    using Spec = PasswordSpec;
    using Result = std::optional<std::string>;
    struct Step {
        std::optional<std::string> answer;  // nothing: the user cancels
        std::chrono::milliseconds delay{0};
        bool hold = false;  // never answers by itself: only Dismiss ends it
    };

    static Step Hold() { return {std::nullopt, std::chrono::milliseconds(0), true}; }
    static std::optional<std::chrono::milliseconds> Wait(const Spec&, const Step& step) {
        if (step.hold) return std::nullopt;
        return step.delay;
    }
    static Result Closed() { return std::nullopt; }
    static Result Unanswered(const Spec&, Step&& step) { return std::move(step.answer); }
};

class ScriptedPasswordPresenter : public ScriptedPresenter<PasswordScript> {
public:
    using ScriptedPresenter::ScriptedPresenter;

    static Step Type(std::string text, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        return {std::move(text), delay, false};
    }
    static Step Cancel(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        return {std::nullopt, delay, false};
    }
    static Step Hold() { return PasswordScript::Hold(); }
};

}  // namespace vorlyn::macprompt
