#include "app/prompts/prompt_session.h"

#include <algorithm>
#include <utility>

#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/widget.h"

namespace vorlyn::macprompt {

namespace {

std::vector<std::shared_ptr<PromptSession>>& Open() {
    static auto& open = *new std::vector<std::shared_ptr<PromptSession>>;
    return open;
}

}  // namespace

PromptSession::PromptSession(std::unique_ptr<platform::ui::Window> window,
                             std::vector<std::unique_ptr<platform::ui::Widget>> views, std::uint64_t token,
                             bool incomingCall)
    : window_(std::move(window)), views_(std::move(views)), token_(token), incomingCall_(incomingCall) {
    if (window_) window_->SetDelegate(this);
}

PromptSession::~PromptSession() {
    if (window_) window_->SetDelegate(nullptr);
}

void PromptSession::Show() {
    if (done_ || !window_) return;
    platform::ui::Application* application = platform::ui::Application::Current();
    // The application comes forward before the panel: activating it raises its active window, which would
    // otherwise cover the panel just ordered front.
    if (application != nullptr && !incomingCall_) application->Activate();
    window_->MakeKeyAndOrderFront();
    if (application != nullptr) application->RequestAttention();
    if (!views_.empty()) views_.front()->MakeFirstResponder();
    if (incomingCall_) ringtone_.Start();
}

void PromptSession::Finish(int answer) {
    if (done_) return;
    done_ = true;
    // The list of open prompts may hold the last reference.
    const auto keep = shared_from_this();
    ringtone_.Stop();
    std::erase_if(Open(), [this](const std::shared_ptr<PromptSession>& open) { return open.get() == this; });
    if (window_) window_->OrderOut();
    if (modal_) {
        // RunModal releases the panel once the modal run has returned.
        if (platform::ui::Application* application = platform::ui::Application::Current()) {
            application->StopModal(answer);
        }
    } else {
        ReleasePanel();
    }
    OnFinish onFinish = std::move(onFinish_);
    onFinish_ = nullptr;
    if (onFinish) onFinish(answer);
}

void PromptSession::ReleasePanel() {
    // The panel goes once the event that finished it (a click in one of its views) has been handled; this session
    // may be gone by then.
    if (window_) window_->SetDelegate(nullptr);
    struct Panel {
        std::unique_ptr<platform::ui::Window> window;
        std::vector<std::unique_ptr<platform::ui::Widget>> views;
    };
    auto panel = std::make_shared<Panel>(Panel{std::move(window_), std::move(views_)});
    platform::MainQueue::Instance().Post([panel] {
        panel->views.clear();
        panel->window.reset();
    });
}

void PromptSession::FinishAfter(std::chrono::milliseconds delay, int answer) {
    platform::MainQueue::Instance().PostAfter(delay, [weak = weak_from_this(), answer] {
        if (const auto session = weak.lock()) session->Finish(answer);
    });
}

int PromptSession::RunModal() {
    platform::ui::Application* application = platform::ui::Application::Current();
    if (done_ || !window_ || application == nullptr) return 0;
    modal_ = true;
    // Shared with the finish block, which outlives this call if something else ends the modal run.
    auto answer = std::make_shared<int>(0);
    const auto keep = shared_from_this();
    onFinish_ = [answer, previous = std::move(onFinish_)](int given) {
        *answer = given;
        if (previous) previous(given);
    };
    Show();
    application->RunModal(*window_);
    modal_ = false;
    if (done_) {
        ReleasePanel();
    } else {
        Finish(0);  // the run was ended from outside: the prompt goes unanswered
    }
    return *answer;
}

bool PromptSession::ShouldClose(platform::ui::Window&) {
    Finish(0);
    return false;
}

void AddOpenPrompt(std::shared_ptr<PromptSession> session) { Open().push_back(std::move(session)); }

std::vector<std::shared_ptr<PromptSession>> OpenPrompts() { return Open(); }

void FinishOpenPrompts(std::uint64_t token) {
    if (token == 0) return;
    for (const auto& session : OpenPrompts()) {
        if (session->Token() == token) session->Finish(0);
    }
}

void FinishAllOpenPrompts() {
    for (const auto& session : OpenPrompts()) session->Finish(0);
}

}  // namespace vorlyn::macprompt
