#pragma once

// What the prompt tests share: the open panels as the user interface holds them, their renders and
// the answers of prompts asked on worker threads.

#include <QImage>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <future>
#include <memory>

#include "app/prompts/consent_panel.h"
#include "app/prompts/prompt_session.h"
#include "app/ui/theme.h"
#include "platform/ui/window.h"

namespace vorlyn::macprompt::test {

// The open prompt with that token, once the main thread has it; null when none appears in time.
inline std::shared_ptr<PromptSession> WaitForPrompt(std::uint64_t token, int ms = 5000) {
    std::shared_ptr<PromptSession> found;
    (void)QTest::qWaitFor(
        [&] {
            for (const auto& session : OpenPrompts()) {
                if (session->Token() == token && session->Window() != nullptr && session->Window()->IsVisible()) {
                    found = session;
                }
            }
            return found != nullptr;
        },
        ms);
    return found;
}

// The consent view of a session built by BuildConsentPanel; null for other sessions.
inline ConsentView* ConsentViewOf(const PromptSession& session) {
    return dynamic_cast<ConsentView*>(session.ViewAt(0));
}

// Waits, pumping the main thread, until the worker's answer is there. When it is not, every open
// prompt is closed, so that the worker returns before the test goes on.
template <typename T>
bool WaitForAnswer(std::future<T>& answer, int ms = 10000) {
    const auto ready = [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (QTest::qWaitFor(ready, ms)) return true;
    FinishAllOpenPrompts();
    (void)QTest::qWaitFor(ready, 5000);
    return false;
}

inline QImage Render(platform::ui::Window& window) {
    window.MakeKeyAndOrderFront();
    (void)QTest::qWaitForWindowExposed(window.native());
    return window.native()->grab().toImage();
}

inline QColor Q(ui::PackedColor packed) {
    const platform::ui::Color c = ui::Col(packed);
    return QColor(c.red, c.green, c.blue);
}

}  // namespace vorlyn::macprompt::test
