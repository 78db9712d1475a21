#pragma once

// A headless consent presenter for tests: answers prompts from a script, each after an optional
// delay, and behaves like the real prompt towards Dismiss (answer 0) and its time-out (answer 3).

#include <chrono>
#include <optional>

#include "app/prompt/consent_prompt.h"
#include "app/prompt/testing/scripted_presenter.h"

namespace vorlyn::macprompt {

struct ConsentScript {
    using Presenter = ConsentPresenter;
    using Spec = ConsentSpec;
    using Result = int;
    struct Step {
        int answer = kDeclined;
        std::chrono::milliseconds delay{0};
        bool hold = false;  // never answers by itself: only Dismiss or the prompt's time-out end it
    };

    static Step Hold() { return {kDeclined, std::chrono::milliseconds(0), true}; }
    // A prompt stays open until its step answers or, sooner, until its own time-out.
    static std::optional<std::chrono::milliseconds> Wait(const Spec& spec, const Step& step) {
        const auto timeout = std::chrono::milliseconds(spec.timeout);
        return step.hold || step.delay >= timeout ? timeout : step.delay;
    }
    static Result Closed() { return kDeclined; }
    static Result Unanswered(const Spec& spec, Step&& step) {
        return step.hold || step.delay >= std::chrono::milliseconds(spec.timeout) ? kTimedOut : step.answer;
    }
};

class ScriptedConsentPresenter : public ScriptedPresenter<ConsentScript> {
public:
    using ScriptedPresenter::ScriptedPresenter;

    static Step Reply(int answer, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        return {answer, delay, false};
    }
    static Step Hold() { return ConsentScript::Hold(); }
};

}  // namespace vorlyn::macprompt
