#include "tests/platform/ui/draw/gui_app.h"

#include <QGuiApplication>

#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <string>

// LeakSanitizer's built-in suppressions for every program that links this helper: fontconfig
// keeps parts of its configuration cache unreachable at exit. Nothing else is excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vorlyn::test {

void EnsureGuiApplication() {
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A private runtime folder keeps Qt from complaining about a missing or shared one.
        static std::string runtime = "/tmp/vorlyn-ui-test-XXXXXX";
        if (mkdtemp(runtime.data()) != nullptr) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        static int argc = 1;
        static char name[] = "vorlyn-ui-test";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    });
}

InkBounds FindInk(const platform::ui::OffscreenSurface& surface, int x0, int y0, int x1, int y1) {
    InkBounds ink{x1, y1, x0, y0, 0};
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (surface.PixelAt(x, y).alpha <= 0) continue;
            ++ink.count;
            ink.left = std::min(ink.left, x);
            ink.top = std::min(ink.top, y);
            ink.right = std::max(ink.right, x + 1);
            ink.bottom = std::max(ink.bottom, y + 1);
        }
    }
    return ink;
}

InkBounds FindInk(const platform::ui::OffscreenSurface& surface) {
    return FindInk(surface, 0, 0, surface.Width(), surface.Height());
}

}  // namespace vorlyn::test
