/*
 * Checks how font roles become real fonts, how wide and high text in them measures, and where font
 * files are looked up. The FontsTest cases measure the actual Poppins faces, so their fixture
 * registers the fonts first and skips the case when they are absent. The FontFiles case needs no
 * fonts: it builds its own folders with dummy files and runs in any checkout.
 */
#include "app/ui/fonts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/ui/text.h"
#include "tests/platform/ui/draw/gui_app.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::ui {
namespace {

using platform::ui::FontSpec;

// Registration must come before the lookup, which would otherwise miss the bundled faces. Both
// styles are required because the roles use Regular and Bold; a skip raised in SetUp also keeps
// the test body from running.
class FontsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureGuiApplication(); }

    void SetUp() override {
        EnsurePoppinsRegistered();
        if (!platform::ui::FindFontFace("Poppins-Regular", 13) || !platform::ui::FindFontFace("Poppins-Bold", 13)) {
            GTEST_SKIP() << "the Poppins fonts are not in app/resources/fonts (scripts/fetch-fonts.sh fetches them)";
        }
    }
};

TEST_F(FontsTest, RolesMapToFacesAndSizes) {
    struct Case {
        FontRole role;
        const char* family;
        const char* style;
        double size;
    };
    // Strong has the same face and size as Body, and CompactMedium the same as Compact, so these
    // roles do not differ in weight. The value 42 matches no role and must fall back to Body.
    for (const Case& c : {Case{FontRole::Title, "Poppins", "Bold", 17.5}, Case{FontRole::Heading, "Poppins", "Regular", 14},
                          Case{FontRole::Body, "Poppins", "Regular", 13}, Case{FontRole::Strong, "Poppins", "Regular", 13},
                          Case{FontRole::Small, "Poppins", "Regular", 11.5}, Case{FontRole::Caption, "Poppins", "Regular", 11},
                          Case{FontRole::Display, "Poppins", "Bold", 20}, Case{FontRole::Mono, "DejaVu Sans Mono", "", 12},
                          Case{FontRole::Compact, "Poppins", "Regular", 12},
                          Case{FontRole::CompactMedium, "Poppins", "Regular", 12},
                          Case{static_cast<FontRole>(42), "Poppins", "Regular", 13}}) {
        const FontSpec font = Fnt(c.role);
        EXPECT_EQ(font.family, c.family) << static_cast<int>(c.role);
        EXPECT_EQ(font.style, c.style) << static_cast<int>(c.role);
        EXPECT_EQ(font.pixelSize, c.size) << static_cast<int>(c.role);
    }
    EXPECT_EQ(Fnt(static_cast<FontRole>(42)), Fnt(FontRole::Body));
}

TEST_F(FontsTest, BodyLineIsTwentyPointsHigh) {
    // Poppins: ascender 1050, descender 350 and line gap 100 per 1000 units, so 13 × 1.5 = 19.5 → 20.
    const platform::ui::FontMetrics metrics = platform::ui::MeasureFont(Fnt(FontRole::Body));
    // At 13 pixels the ascender is 13 * 1.05 = 13.65 and the descender 13 * 0.35 = 4.55, reported
    // as a positive number.
    EXPECT_NEAR(metrics.ascender, 13.65, 0.05);
    EXPECT_NEAR(metrics.descender, 4.55, 0.05);
    EXPECT_EQ(metrics.LineHeight(), 20);
    // This value shows that line heights are rounded up: rounding to the nearest would turn 26.25
    // into 26.
    EXPECT_EQ(platform::ui::MeasureFont(Fnt(FontRole::Title)).LineHeight(), 27);  // 17.5 × 1.5 = 26.25
}

TEST_F(FontsTest, ButtonWidthsMeasureTheRealFaces) {
    // An empty title gives the minimum widths, 88 for a regular button and 56 for a compact one.
    EXPECT_EQ(ButtonWidth("", false), 88);
    EXPECT_EQ(ButtonWidth("", true), 56);
    EXPECT_EQ(MeasureTextWidth("", FontRole::Body), 0);
    const std::string title = "Request remote control now";
    const double strong = MeasureTextWidth(title, FontRole::Strong);
    // A title this long puts the button well above its minimum, 100 + 36 against 88, so the checks
    // below see the text width plus padding and not the minimum.
    EXPECT_GT(strong, 100);
    EXPECT_DOUBLE_EQ(ButtonWidth(title, false), strong + 36);
    EXPECT_DOUBLE_EQ(ButtonWidth(title, true), MeasureTextWidth(title, FontRole::Small) + 24);
    EXPECT_GT(MeasureTextWidth(title, FontRole::Title), MeasureTextWidth(title, FontRole::Heading));
}

// Files are added from the lowest priority to the highest, so each new one has to win over those
// already there. The opposite order would pass even if the later folders were never searched.
TEST(FontFiles, BundleComesBeforeItsFontsFolderAndTheDevelopmentFolder) {
    const test::TempDir dir;
    const auto bundle = dir.path() / "bundle";
    const auto development = dir.path() / "dev";
    std::filesystem::create_directories(bundle / "fonts");
    std::filesystem::create_directories(development);
    const ResourceFolders folders{bundle, dir.path() / "images", development};
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next lookup.
    const auto touch = [](const std::filesystem::path& file) { std::ofstream(file) << "x"; };

    EXPECT_FALSE(FindFontFile(folders, "Poppins-Bold.ttf").has_value());
    touch(development / "Poppins-Bold.ttf");
    EXPECT_EQ(FindFontFile(folders, "Poppins-Bold.ttf"), development / "Poppins-Bold.ttf");
    touch(bundle / "fonts" / "Poppins-Bold.ttf");
    EXPECT_EQ(FindFontFile(folders, "Poppins-Bold.ttf"), bundle / "fonts" / "Poppins-Bold.ttf");
    touch(bundle / "Poppins-Bold.ttf");
    EXPECT_EQ(FindFontFile(folders, "Poppins-Bold.ttf"), bundle / "Poppins-Bold.ttf");

    std::filesystem::create_directories(bundle / "Poppins-Regular.ttf");  // a folder is no font file
    // The lookup has to check for a file and not mere existence, or this folder with a font's name
    // would be returned.
    EXPECT_FALSE(FindFontFile(folders, "Poppins-Regular.ttf").has_value());
    EXPECT_FALSE(FindFontFile(ResourceFolders{}, "Poppins-Bold.ttf").has_value());
}

}  // namespace
}  // namespace vorlyn::ui
