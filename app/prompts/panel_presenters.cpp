/*
 * Turns a prompt request into a panel on the main thread and the panel's result into a call of the
 * caller's answer. On the main thread a request runs the panel modally and answers before it
 * returns; on another thread it waits only for the panel to be built, then queues the showing and
 * is answered later from the session's finish block. Dismissals go through the list of open
 * prompts, so they also reach a panel that is built but not yet shown.
 */
#include "app/prompts/panel_presenters.h"

#include <utility>

#include "app/prompts/consent_panel.h"
#include "app/prompts/password_panel.h"
#include "app/prompts/prompt_session.h"
#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/main_thread_call.h"

namespace vorlyn::macprompt {

namespace {

// Runs the block on the main thread: at once there, else posted without waiting.
void OnMainThread(std::function<void()> block) {
    if (platform::ui::Application::IsMainThread()) {
        block();
    } else {
        platform::MainQueue::Instance().Post(std::move(block));
    }
}

// Shows a built session for a caller off the main thread, which waits at most `giveUp`; `timeout`
// (0 = none) answers kTimedOut. The finish block is the caller's answer.
void ShowForWorker(const std::shared_ptr<PromptSession>& session, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds giveUp, std::function<void(int)> finished) {
    platform::MainQueue::Instance().Post([session, timeout, giveUp, finished = std::move(finished)]() mutable {
        // A dismissal can finish the session after it is built and before this block runs. No
        // finish block was set then, so the caller is answered here or it would hear nothing.
        if (session->Done()) {
            finished(kDeclined);
            return;
        }
        session->SetOnFinish(std::move(finished));
        if (timeout.count() != 0) session->FinishAfter(timeout, kTimedOut);
        // With a timeout both timers run and the earlier one decides the answer, because Finish
        // ignores the second.
        session->FinishAfter(giveUp, kDeclined);
        session->Show();
    });
}

}  // namespace

void PanelConsentPresenter::Show(const ConsentSpec& spec, Answer answer) {
    const std::chrono::milliseconds timeout(spec.timeout);
    if (platform::ui::Application::IsMainThread()) {
        const auto session = BuildConsentPanel(spec);
        if (timeout.count() != 0) session->FinishAfter(timeout, kTimedOut);
        // The modal run returns the answer directly, so this path needs no finish block and sets
        // no give-up timer.
        answer(session->RunModal());
        return;
    }
    const std::chrono::milliseconds giveUp = ConsentGiveUpAfter(spec);
    std::shared_ptr<PromptSession> session;
    // A wait that runs out and a build that yields no session both count as a decline.
    if (!platform::ui::RunOnMainThreadAndWait([&] { session = BuildConsentPanel(spec); }, giveUp) || !session) {
        answer(kDeclined);
        return;
    }
    ShowForWorker(session, timeout, giveUp, std::move(answer));
}

void PanelConsentPresenter::Dismiss(std::uint64_t token) {
    if (token == 0) return;
    OnMainThread([token] { FinishOpenPrompts(token); });
}

void PanelConsentPresenter::DismissAll() {
    OnMainThread([] { FinishAllOpenPrompts(); });
}

void PanelPasswordPresenter::Show(const PasswordSpec& spec, Answer answer) {
    const auto build = [&spec] { return BuildPasswordPanel(spec); };
    // The typed text leaves the panel only here, and only after OK.
    const auto answerWith = [](const std::shared_ptr<TypedPassword>& typed, const Answer& answer, int result) {
        if (result == 1 && typed->text) {
            answer(std::move(typed->text));
            typed->text.reset();
        } else {
            answer(std::nullopt);
        }
    };
    if (platform::ui::Application::IsMainThread()) {
        const PasswordPanel panel = build();
        answerWith(panel.typed, answer, panel.session->RunModal());
        return;
    }
    PasswordPanel panel;
    if (!platform::ui::RunOnMainThreadAndWait([&] { panel = build(); }, kPasswordPromptGiveUp) || !panel.session) {
        answer(std::nullopt);
        return;
    }
    // The zero timeout sets no kTimedOut timer, so a panel nobody touches closes as declined after
    // the give-up time.
    ShowForWorker(panel.session, std::chrono::milliseconds(0), kPasswordPromptGiveUp,
                  [typed = panel.typed, answer = std::move(answer), answerWith](int result) {
                      answerWith(typed, answer, result);
                  });
}

void PanelPasswordPresenter::Dismiss(std::uint64_t token) {
    if (token == 0) return;
    OnMainThread([token] { FinishOpenPrompts(token); });
}

void PanelPasswordPresenter::DismissAll() {
    OnMainThread([] { FinishAllOpenPrompts(); });
}

}  // namespace vorlyn::macprompt
