/*
 * Checks how an image is picked from a list of names and two folders, and that the application's
 * own images are loaded once. The picking tests write pictures of different widths into a
 * temporary bundle and development folder, then read the width of the result to learn which file
 * won. The last test uses the real brand images instead.
 */
#include "app/ui/brand_images.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <fstream>

#include "app/ui/resources.h"
#include "tests/platform/ui/draw/gui_app.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::ui {
namespace {

class BrandImagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureGuiApplication(); }

    // An image of the given width (its height is 10), so a test can tell which file loaded.
    static void WriteImage(const std::filesystem::path& file, int width, const char* format) {
        QImage image(width, 10, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()), format));
    }

    // Declared first because the paths below are built from it, and members are initialised in
    // order of declaration.
    const test::TempDir dir_;
    const std::filesystem::path bundle_ = dir_.path() / "bundle";
    const std::filesystem::path development_ = dir_.path() / "dev";
    const ResourceFolders folders_{bundle_, development_, dir_.path() / "fonts"};
    // The order is the priority: an earlier name wins over a later one.
    static constexpr std::array<std::string_view, 3> kWatermarks{"lemon_hero_branch.png", "citrus-hero.jpg",
                                                                 "citrus-dark.jpg"};

    void SetUp() override {
        std::filesystem::create_directories(bundle_);
        std::filesystem::create_directories(development_);
    }
};

TEST_F(BrandImagesTest, FirstCandidateThatLoadsWins) {
    EXPECT_FALSE(LoadFirstImage(folders_, kWatermarks).has_value());

    WriteImage(bundle_ / "citrus-dark.jpg", 30, "JPEG");
    EXPECT_EQ(LoadFirstImage(folders_, kWatermarks)->Width(), 30);

    // The name outranks the folder: this file wins although the bundle already holds a later name.
    WriteImage(development_ / "citrus-hero.jpg", 20, "JPEG");  // an earlier name, in the development folder
    EXPECT_EQ(LoadFirstImage(folders_, kWatermarks)->Width(), 20);

    WriteImage(bundle_ / "lemon_hero_branch.png", 10, "PNG");
    EXPECT_EQ(LoadFirstImage(folders_, kWatermarks)->Width(), 10);
}

TEST_F(BrandImagesTest, BrokenBundleFileFallsBackToTheDevelopmentFolder) {
    // The file exists but does not decode, so existence alone must not end the search.
    std::ofstream(bundle_ / "brand_mark.png") << "not a picture";
    WriteImage(development_ / "brand_mark.png", 12, "PNG");
    const std::array<std::string_view, 1> names{"brand_mark.png"};
    EXPECT_EQ(LoadFirstImage(folders_, names)->Width(), 12);
    // Now 14 instead of 12, so LoadFirstImage looks at the disk again on each call.
    WriteImage(bundle_ / "brand_mark.png", 14, "PNG");
    EXPECT_EQ(LoadFirstImage(folders_, names)->Width(), 14);
}

TEST_F(BrandImagesTest, ApplicationImagesLoadOnceAndStay) {
    const platform::ui::Image* mark = LoadBrandMark();
    const platform::ui::Image* logo = LoadBrandLogo();
    const platform::ui::Image* watermark = LoadCitrusDark();
    ASSERT_NE(mark, nullptr);
    ASSERT_NE(logo, nullptr);
    ASSERT_NE(watermark, nullptr);
    EXPECT_EQ(mark->Width(), mark->Height());
    EXPECT_EQ(logo->Width(), logo->Height());
    EXPECT_GT(watermark->Width(), watermark->Height());
    // The same pointer comes back, so callers can keep it between calls.
    EXPECT_EQ(LoadBrandMark(), mark);
    EXPECT_EQ(LoadCitrusDark(), watermark);
}

}  // namespace
}  // namespace vorlyn::ui
