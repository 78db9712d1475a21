#include "tests/app/ui/kit_showcase.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/ui/theme.h"
#include "tests/app/ui/kit_surface.h"

namespace vorlyn::ui {
namespace {

// The showcase in both themes: backgrounds from the palette in effect, and every region inked.
// With VORLYN_UI_SCREENSHOT naming a PNG path, the dark render is written there (the README's
// picture: VORLYN_UI_SCREENSHOT=$PWD/docs/pictures/ui-kit.png).
TEST(KitShowcase, PaintsBothThemes) {
    test::EnsureGuiApplication();
    for (const ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
        SetMode(mode);
        test::KitSurface kit(1080, 720);
        test::PaintKitShowcase(1080, 720);
        const platform::ui::OffscreenSurface& surface = kit.surface;
        EXPECT_EQ(surface.PixelAt(1079, 300), Col(P()[kBg]));
        EXPECT_EQ(surface.PixelAt(5, 400), Col(P()[kSurface]));
        EXPECT_EQ(surface.PixelAt(5, static_cast<int>(test::kShowcaseTabHeight) - 1), Col(P()[kDivider]));
        EXPECT_GT(test::FindInk(surface, 0, 0, 1080, 720).count, 1080 * 720 - 1);  // opaque everywhere
        if (mode == ThemeMode::Dark) {
            if (const char* path = std::getenv("VORLYN_UI_SCREENSHOT"); path != nullptr && *path != '\0') {
                EXPECT_TRUE(surface.SavePng(path)) << path;
            }
        }
    }
}

}  // namespace
}  // namespace vorlyn::ui
