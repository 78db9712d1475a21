/*
 * Shrinks a window that is too large for the visible part of its screen and centres it again. The
 * scale is worked out as pure arithmetic, apart from the code that reads and changes the window.
 */
#include "setup/look/setup_fit.h"

#include <algorithm>
#include <cmath>

namespace vorlyn::setup {

namespace {
constexpr double kScreenMargin = 24;
}  // namespace

double SetupFitScale(platform::ui::ViewSize content, platform::ui::ViewSize visibleFrame, double titleBarHeight) {
    if (!(content.width > 0) || !(content.height > 0)) return 1;
    // The tighter direction decides. With content 1000 by 800, a visible frame 1440 by 652 and a
    // title bar of 28, the ratios are 1.416 and 0.75, so the scale is 0.75.
    const double scale = std::min((visibleFrame.width - kScreenMargin) / content.width,
                                  (visibleFrame.height - titleBarHeight - kScreenMargin) / content.height);
    return std::min(scale, 1.0);
}

void SetupFitWindow(platform::ui::Window& window) {
    const std::optional<platform::ui::ViewRect> visible = window.ScreenVisibleFrame();
    if (!visible) return;
    const platform::ui::ViewSize content = window.ContentSize();
    const double scale = SetupFitScale(content, {visible->width, visible->height}, window.TitleBarHeight());
    if (!(scale > 0) || !(scale < 1)) return;
    const platform::ui::ViewRect frame = window.Frame();
    window.SetFrame({frame.x, frame.y, std::floor(content.width * scale), std::floor(content.height * scale)});
    window.Center();
}

}  // namespace vorlyn::setup
