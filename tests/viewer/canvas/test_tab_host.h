/*
 * Stands in for the main window so that session views can be shown in a real window under test.
 * Tests put views into the per-session maps, and Relayout sizes, hides and stacks them according
 * to the active tab id and the meeting flag. Changing a map or the flag moves nothing by itself;
 * ShowTab and ShowSessionNotice run Relayout on their own. RunUiUntil then lets the event loop
 * work until a condition holds.
 */
#pragma once

// The main window's session tabs as the tests need them: one window whose content is the root view, the tables of
// per-session views, the active tab and a layout that shows the active tab's canvas and its covers above it.

#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "viewer/canvas/notice_toast_view.h"
#include "viewer/canvas/session_tab_host.h"

namespace vorlyn::viewer::tabtest {

// Registers itself as the session tab host while it lives. Keep one at a time, because the
// destructor clears the registration whichever host was set last.
class TestTabHost final : public SessionTabHost {
public:
    explicit TestTabHost(platform::ui::ViewRect contentRect) : window_(contentRect, 0) {
        window_.SetContentView(root_);
        SetSessionTabHost(this);
    }
    ~TestTabHost() override { SetSessionTabHost(nullptr); }

    platform::ui::Window& Window() { return window_; }
    // Null until the first ShowSessionNotice.
    VyNoticeToastView* Toast() { return toast_.get(); }

    platform::ui::View& Root() override { return root_; }
    std::map<std::uint64_t, platform::ui::View*>& Canvases() override { return canvases_; }
    std::map<std::uint64_t, platform::ui::View*>& SplashOverlays() override { return splashes_; }
    std::map<std::uint64_t, platform::ui::View*>& RecoveryOverlays() override { return recoveries_; }
    std::uint64_t ActiveTabId() const override { return active_; }
    bool ActiveTabIsMeeting() const override { return meeting_; }
    void SetActiveTabIsMeeting(bool meeting) { meeting_ = meeting; }
    void ShowTab(std::uint64_t sessionId) override {
        active_ = sessionId;
        Relayout();
    }
    // Stacking comes from the order of the raise calls: splash, then recovery cover, then toast on
    // top. Hidden covers keep their old frame until they are shown again.
    void Relayout() override {
        const platform::ui::ViewRect area = root_.Bounds();
        for (auto& [id, canvas] : canvases_) {
            canvas->SetFrame(area);
            canvas->SetHidden(id != active_);
        }
        const auto cover = [&](std::map<std::uint64_t, platform::ui::View*>& overlays, bool allowed) {
            for (auto& [id, overlay] : overlays) {
                const bool shown = allowed && id == active_;
                overlay->SetHidden(!shown);
                if (!shown) continue;
                overlay->SetFrame(area);
                overlay->native()->raise();
            }
        };
        cover(splashes_, !meeting_);
        cover(recoveries_, true);
        if (toast_ && !toast_->IsHidden()) {
            // Id 0 means no active tab. A toast hidden here is skipped by later layouts, so
            // switching back to a tab does not bring it back.
            if (active_ == 0) {
                toast_->SetHidden(true);
            } else {
                const platform::ui::ViewSize size = toast_->IntrinsicSize();
                // Centred near the top: in an area 800 wide at x 0, a toast 300 wide lands at x
                // 250.
                toast_->SetFrame({area.x + (area.width - size.width) / 2, area.y + 12, size.width, size.height});
                toast_->native()->raise();
            }
        }
    }
    void BringWindowToFront() override { window_.MakeKeyAndOrderFront(); }
    std::uint64_t ChatOpenFor() const override { return chat_; }
    void SetChatOpenFor(std::uint64_t sessionId) override { chat_ = sessionId; }
    void ShowSessionNotice(std::string_view text) override {
        if (!toast_) {
            toast_ = std::make_unique<VyNoticeToastView>();
            root_.AddSubview(*toast_);
        }
        toast_->Show(std::string(text));
        Relayout();
    }

private:
    // Members are destroyed in reverse order, so the toast goes before the root view and the root
    // before the window.
    platform::ui::Window window_;
    platform::ui::View root_;
    // The maps do not own their views; remove an entry before its view is destroyed, since
    // Relayout uses every canvas pointer.
    std::map<std::uint64_t, platform::ui::View*> canvases_;
    std::map<std::uint64_t, platform::ui::View*> splashes_;
    std::map<std::uint64_t, platform::ui::View*> recoveries_;
    std::unique_ptr<VyNoticeToastView> toast_;
    std::uint64_t active_ = 0;
    bool meeting_ = false;
    std::uint64_t chat_ = 0;
};

// Runs the user interface's events (and with them the main queue) until `done` or the limit; whether `done` held.
inline bool RunUiUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the short sleep keeps the loop
        // from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace vorlyn::viewer::tabtest
