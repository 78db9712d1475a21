#include "app/prompt/consent_prompt.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace vorlyn::macprompt {

namespace {

constexpr std::chrono::milliseconds kGiveUpGrace{10000};

struct PresenterSlot {
    std::mutex mutex;
    std::shared_ptr<ConsentPresenter> presenter;
};

PresenterSlot& Slot() {
    static auto& slot = *new PresenterSlot;
    return slot;
}

std::shared_ptr<ConsentPresenter> CurrentPresenter() {
    PresenterSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.presenter;
}

// Shared with the presenter's answer callback, which may run after AskConsent gave up.
struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<int> answer;
};

}  // namespace

void SetConsentPresenter(std::shared_ptr<ConsentPresenter> presenter) {
    PresenterSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.presenter = std::move(presenter);
}

int AskConsent(const ConsentSpec& spec) {
    const std::shared_ptr<ConsentPresenter> presenter = CurrentPresenter();
    if (!presenter) return kDeclined;

    auto pending = std::make_shared<PendingAnswer>();
    presenter->Show(spec, [pending](int answer) {
        std::lock_guard lock(pending->mutex);
        if (pending->answer) return;
        pending->answer = answer;
        pending->answered.notify_all();
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(spec.timeout) + kGiveUpGrace;
    std::unique_lock lock(pending->mutex);
    if (!pending->answered.wait_until(lock, deadline, [&] { return pending->answer.has_value(); })) return kDeclined;
    const int answer = *pending->answer;
    return answer >= kDeclined && answer <= kTimedOut ? answer : kDeclined;
}

void Dismiss(std::uint64_t token) {
    if (token == 0) return;
    if (const std::shared_ptr<ConsentPresenter> presenter = CurrentPresenter()) presenter->Dismiss(token);
}

}  // namespace vorlyn::macprompt
