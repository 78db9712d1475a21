#pragma once

// The main window's content: this installation's ID and the status line on the dashboard, and the
// session tabs' views, which the viewer keeps in the tables below and this view sizes, shows and
// hides. The full dashboard (panes, connect card, tab strip) draws here later; this view keeps its
// geometry: the tab strip is 46 points high and the session area lies below it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/rootview/notice_toast.h"
#include "platform/ui/view.h"
#include "viewer/canvas/session_tab_host.h"

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::app {

inline constexpr double kTabStripHeight = 46;
// Shown in place of the ID while this installation has none.
inline constexpr const char* kNoDeviceIdText = "---------";

// The session area of a view of `size`: below the tab strip, the whole width.
platform::ui::ViewRect SessionArea(platform::ui::ViewSize size);
// Where the toast goes in `area`: its size, centred horizontally (on a whole point), 12 points below
// the area's top.
platform::ui::ViewRect ToastFrame(platform::ui::ViewRect area, platform::ui::ViewSize toastSize);
// The ID as the dashboard shows it: three groups of three digits, or kNoDeviceIdText without one.
std::string DisplayedDeviceId(std::string_view deviceId);

class RootView : public platform::ui::View, public viewer::SessionTabHost {
public:
    // `window` (may be null in tests) is the window this view fills; it must outlive the view.
    explicit RootView(platform::ui::Window* window);
    ~RootView() override;

    // Nine digits, or empty while this installation has no ID.
    void SetDeviceId(std::string_view deviceId);
    const std::string& DeviceIdText() const { return deviceIdText_; }
    void SetStatusLine(std::string_view text);
    const std::string& StatusLine() const { return statusLine_; }
    void SetOnline(bool online);
    bool Online() const { return online_; }

    // SessionTabHost.
    platform::ui::View& Root() override { return *this; }
    std::map<std::uint64_t, platform::ui::View*>& Canvases() override { return canvases_; }
    std::map<std::uint64_t, platform::ui::View*>& SplashOverlays() override { return splashOverlays_; }
    std::map<std::uint64_t, platform::ui::View*>& RecoveryOverlays() override { return recoveryOverlays_; }
    std::uint64_t ActiveTabId() const override { return activeTabId_; }
    bool ActiveTabIsMeeting() const override;
    void ShowTab(std::uint64_t sessionId) override;
    void Relayout() override;
    void BringWindowToFront() override;
    std::uint64_t ChatOpenFor() const override { return chatOpenFor_; }
    void SetChatOpenFor(std::uint64_t sessionId) override { chatOpenFor_ = sessionId; }
    void ShowSessionNotice(std::string_view text) override;

    // Null until the first notice.
    const NoticeToast* Toast() const { return toast_.get(); }

    void Draw(platform::ui::ViewRect dirty) override;
    void DidResize(platform::ui::ViewSize size) override;

private:
    void PlaceToast(platform::ui::ViewRect area);

    platform::ui::Window* window_;
    std::string deviceIdText_ = kNoDeviceIdText;
    std::string statusLine_;
    bool online_ = false;
    std::uint64_t activeTabId_ = 0;
    std::uint64_t chatOpenFor_ = 0;
    std::map<std::uint64_t, platform::ui::View*> canvases_;
    std::map<std::uint64_t, platform::ui::View*> splashOverlays_;
    std::map<std::uint64_t, platform::ui::View*> recoveryOverlays_;
    std::unique_ptr<NoticeToast> toast_;
};

}  // namespace vorlyn::app
