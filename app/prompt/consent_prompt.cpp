#include "app/prompt/consent_prompt.h"

#include <chrono>
#include <condition_variable>
#include <optional>
#include <utility>

#include "app/prompt/password_prompt.h"
#include "platform/mutex.h"

namespace vorlyn::macprompt {

namespace {

constexpr std::uint64_t kGiveUpGraceMs = 10000;
constexpr std::uint64_t kGiveUpWithoutTimeoutMs = 300000;

struct ConsentPresenterSlot {
    vorlyn::Mutex mutex;
    std::shared_ptr<ConsentPresenter> presenter VORLYN_GUARDED_BY(mutex);
};

ConsentPresenterSlot& ConsentSlot() {
    static auto& slot = *new ConsentPresenterSlot;
    return slot;
}

std::shared_ptr<ConsentPresenter> CurrentConsentPresenter() {
    ConsentPresenterSlot& slot = ConsentSlot();
    vorlyn::MutexLock lock(slot.mutex);
    return slot.presenter;
}

// Shared with the presenter's answer callback, which may run after AskConsent gave up.
struct PendingConsent {
    vorlyn::Mutex mutex;
    std::condition_variable answered;
    std::optional<int> answer VORLYN_GUARDED_BY(mutex);
};

}  // namespace

std::chrono::milliseconds ConsentGiveUpAfter(const ConsentSpec& spec) {
    const std::uint64_t ms = spec.timeout == 0 ? kGiveUpWithoutTimeoutMs : std::uint64_t{spec.timeout} + kGiveUpGraceMs;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

void SetConsentPresenter(std::shared_ptr<ConsentPresenter> presenter) {
    ConsentPresenterSlot& slot = ConsentSlot();
    vorlyn::MutexLock lock(slot.mutex);
    slot.presenter = std::move(presenter);
}

int AskConsent(const ConsentSpec& spec) {
    const std::shared_ptr<ConsentPresenter> presenter = CurrentConsentPresenter();
    if (!presenter) return kDeclined;

    auto pending = std::make_shared<PendingConsent>();
    presenter->Show(spec, [pending](int answer) {
        vorlyn::MutexLock lock(pending->mutex);
        if (pending->answer) return;
        pending->answer = answer;
        pending->answered.notify_all();
    });

    const auto deadline = std::chrono::steady_clock::now() + ConsentGiveUpAfter(spec);
    vorlyn::MutexLock lock(pending->mutex);
    const auto hasAnswer = [&]() VORLYN_REQUIRES(pending->mutex) { return pending->answer.has_value(); };
    if (!pending->answered.wait_until(lock.native(), deadline, hasAnswer)) return kDeclined;
    const int answer = *pending->answer;
    return answer >= kDeclined && answer <= kTimedOut ? answer : kDeclined;
}

void Dismiss(std::uint64_t token) {
    if (token == 0) return;
    if (const std::shared_ptr<ConsentPresenter> presenter = CurrentConsentPresenter()) presenter->Dismiss(token);
    DismissPasswordPrompt(token);
}

void DismissAll() {
    if (const std::shared_ptr<ConsentPresenter> presenter = CurrentConsentPresenter()) presenter->DismissAll();
    DismissAllPasswordPrompts();
}

}  // namespace vorlyn::macprompt
