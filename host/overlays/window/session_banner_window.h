#pragma once

// The session banner's window: a borderless bar centred near the top (or bottom) of the main screen,
// above every window including the privacy shields, shown while any viewer is connected. It is not
// left out of screen capture, so viewers see it too. Main thread only.

#include <memory>
#include <optional>

#include "host/overlays/session_banner.h"
#include "host/overlays/window/session_banner_view.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

namespace vorlyn::sessionbanner {

class SessionBannerWindow : public BannerDisplay {
public:
    SessionBannerWindow();
    ~SessionBannerWindow() override;

    void Refresh(bool expand) override;
    void Redraw() override;

    // The bar while it exists, else null.
    platform::ui::Window* Window() const { return window_.get(); }
    SessionBannerView* View() const { return view_.get(); }

    // Puts the bar on the main screen's visible frame: centred, 8 points from the docking edge (4 for
    // the pill). Nothing without a bar or a screen.
    void Place();

private:
    void Create();
    void Remove();

    std::unique_ptr<platform::ui::Window> window_;
    std::unique_ptr<SessionBannerView> view_;
    // Raises the bar over shields made after it, while privacy mode is on.
    std::optional<platform::ui::Timer> raise_;
    bool atBottom_ = false;  // outlives the bar: the next session's bar docks where the user left it
};

}  // namespace vorlyn::sessionbanner
