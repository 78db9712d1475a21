#include "app/prompt/password_prompt.h"

#include <condition_variable>
#include <utility>

#include "platform/crypto/secure_memory.h"
#include "platform/mutex.h"

namespace vorlyn::macprompt {

namespace {

struct PasswordPresenterSlot {
    vorlyn::Mutex mutex;
    std::shared_ptr<PasswordPresenter> presenter VORLYN_GUARDED_BY(mutex);
};

PasswordPresenterSlot& PasswordSlot() {
    static auto& slot = *new PasswordPresenterSlot;
    return slot;
}

std::shared_ptr<PasswordPresenter> CurrentPasswordPresenter() {
    PasswordPresenterSlot& slot = PasswordSlot();
    vorlyn::MutexLock lock(slot.mutex);
    return slot.presenter;
}

void Wipe(std::string& text) {
    platform::SecureWipe(text.data(), text.size());
    text.clear();
}

// Shared with the presenter's answer callback, which may run after AskPassword gave up; a text
// nobody collected is wiped with it.
struct PendingPassword {
    vorlyn::Mutex mutex;
    std::condition_variable answered;
    bool done VORLYN_GUARDED_BY(mutex) = false;
    std::optional<std::string> typed VORLYN_GUARDED_BY(mutex);

    ~PendingPassword() {
        vorlyn::MutexLock lock(mutex);
        if (typed) Wipe(*typed);
    }
};

}  // namespace

void SetPasswordPresenter(std::shared_ptr<PasswordPresenter> presenter) {
    PasswordPresenterSlot& slot = PasswordSlot();
    vorlyn::MutexLock lock(slot.mutex);
    slot.presenter = std::move(presenter);
}

bool HasPasswordPresenter() { return CurrentPasswordPresenter() != nullptr; }

bool AskPassword(const std::string& title, const std::string& text, const std::string& button, std::string& typed,
                 std::uint64_t token, const std::string& initial) {
    const std::shared_ptr<PasswordPresenter> presenter = CurrentPasswordPresenter();
    if (!presenter) return false;

    auto pending = std::make_shared<PendingPassword>();
    presenter->Show({.title = title, .text = text, .button = button, .initial = initial, .token = token},
                    [pending](std::optional<std::string> answer) {
                        vorlyn::MutexLock lock(pending->mutex);
                        if (pending->done) {
                            if (answer) Wipe(*answer);
                            return;
                        }
                        pending->done = true;
                        pending->typed = std::move(answer);
                        pending->answered.notify_all();
                    });

    vorlyn::MutexLock lock(pending->mutex);
    const auto answered = [&]() VORLYN_REQUIRES(pending->mutex) { return pending->done; };
    if (!pending->answered.wait_for(lock.native(), kPasswordPromptGiveUp, answered)) {
        pending->done = true;  // a late answer is wiped, not kept
        return false;
    }
    if (!pending->typed) return false;
    Wipe(typed);
    typed = std::move(*pending->typed);
    pending->typed.reset();
    return true;
}

void DismissPasswordPrompt(std::uint64_t token) {
    if (token == 0) return;
    if (const std::shared_ptr<PasswordPresenter> presenter = CurrentPasswordPresenter()) presenter->Dismiss(token);
}

void DismissAllPasswordPrompts() {
    if (const std::shared_ptr<PasswordPresenter> presenter = CurrentPasswordPresenter()) presenter->DismissAll();
}

}  // namespace vorlyn::macprompt
