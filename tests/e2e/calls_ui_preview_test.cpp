// The offscreen calls UI self-test ("--calls-ui-preview FOLDER") run as the application's user: every picture it
// lists is written and shows its state, a broken rule ends the run with the rule's text and exit code 1, and a
// folder that cannot be made ends it with 2 before anything is written. Needs root (to run as another user).
// With VORLYN_CALLS_PREVIEW_PICTURES naming a folder, the pictures the README shows are copied there
// (VORLYN_CALLS_PREVIEW_PICTURES=$PWD/docs/pictures build/tests/e2e/e2e_calls_ui_preview_test).

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/app_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 120s;
constexpr const char* kPassed = "Native Calls fixtures and registry admission/consent/promotion checks passed.\n";

// Every picture of a whole run, in the order they are written.
const std::vector<std::string> kPictures = {
    "pane-0-dark.png", "pane-4-dark.png", "pane-8-dark.png", "pane-5-dark.png", "pane-1-dark.png",
    "pane-2-dark.png", "pane-3-dark.png", "pane-6-dark.png", "company-signedout-compact-light.png",
    "account-home-header.png", "account-session-header.png", "updates-compact-dark.png",
    "permissions-compact-dark.png", "calls-dark.png", "calls-light.png", "calls-narrow-light.png",
    "calls-empty-dark.png", "voice-dark.png", "voice-chat-dark.png", "remote-active-dark.png",
    "video-call-dark.png", "promoted-meeting-dark.png", "meeting-back-to-two-dark.png",
};

// The README's pictures: none shows the time of day, the call's timer or this machine's name.
const std::vector<std::string> kReadmePictures = {"calls-dark.png", "calls-narrow-light.png"};

struct PreviewRun {
    std::optional<int> code;
    std::string output;  // standard output and error together
};

class CallsUiPreviewTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = test::AppUserUnavailable()) GTEST_SKIP() << *why;
        ASSERT_TRUE(home_.GiveToAppUser());
        ASSERT_TRUE(test::ChownTree(scratch_.path(), test::kAppUser, test::kAppGroup));
    }

    PreviewRun RunPreview(const std::filesystem::path& folder, const std::string& brokenRule = "") const {
        std::vector<std::string> env = home_.Environment("", machine_.path());
        if (!brokenRule.empty()) env.push_back("VORLYN_CALLS_PREVIEW_BREAK_RULE=" + brokenRule);
        test::ChildProcess app(test::AsAppUser({VORLYN_APP, "--calls-ui-preview", folder.string()}), env);
        const std::optional<int> code = app.WaitForExit(kRunLimit);
        return {code, app.FinalOutput()};
    }

    test::AppHome home_;
    test::MachineRoot machine_;
    test::TempDir scratch_;  // the application's user's
};

// How bright a pixel is, 0 to 255.
int Brightness(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); }

TEST_F(CallsUiPreviewTest, WritesEveryPictureOfEveryStateAndPassesEveryCheck) {
    // An existing folder is taken, and a picture of an earlier run replaced.
    const std::filesystem::path folder = scratch_.path() / "out";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "calls-dark.png") << "an older picture";
    ASSERT_TRUE(test::ChownTree(scratch_.path(), test::kAppUser, test::kAppGroup));

    const PreviewRun run = RunPreview(folder);
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find(kPassed), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Calls fixture failed"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "calls-preview.log"));

    int panePictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("pane-") && name.ends_with("-dark.png")) ++panePictures;
    }
    EXPECT_EQ(panePictures, 8);
    EXPECT_FALSE(std::filesystem::exists(folder / "pane-7-dark.png")) << "the Calls pane has pictures of its own";

    for (const std::string& name : kPictures) {
        SCOPED_TRACE(name);
        const QImage image(QString::fromStdString((folder / name).string()));
        ASSERT_FALSE(image.isNull());
        if (name.starts_with("account-")) {
            EXPECT_EQ(image.size(), QSize(720, 46));
            // The signed-in account's button, a dark pill long enough for the whole address, on the light strip.
            int dark = 0;
            for (int x = 360; x < 720; ++x) dark += Brightness(image, x, 23) < 80 ? 1 : 0;
            EXPECT_GT(dark, 150);
            EXPECT_GT(Brightness(image, 40, 4), 200);
            continue;
        }
        const bool compact = name.find("compact") != std::string::npos || name == "calls-narrow-light.png";
        if (!compact) {
            EXPECT_EQ(image.size(), QSize(1180, 780));
        }
        // The window's background in its bottom right corner shows the theme.
        const int corner = Brightness(image, image.width() - 3, image.height() - 3);
        if (name.find("-light") != std::string::npos) {
            EXPECT_GT(corner, 200);
        } else {
            EXPECT_LT(corner, 60);
        }
    }

    // The caller's camera picture (every byte 110) fills its tile before and after the call became a meeting.
    const QImage video(QString::fromStdString((folder / "video-call-dark.png").string()));
    EXPECT_EQ(video.pixelColor(530, 340), QColor(110, 110, 110));
    const QImage promoted(QString::fromStdString((folder / "promoted-meeting-dark.png").string()));
    EXPECT_EQ(promoted.pixelColor(660, 260), QColor(110, 110, 110));

    if (const char* pictures = std::getenv("VORLYN_CALLS_PREVIEW_PICTURES"); pictures != nullptr && *pictures) {
        for (const std::string& name : kReadmePictures) {
            std::filesystem::copy_file(folder / name, std::filesystem::path(pictures) / name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
}

// A broken rule ends the run at once: its text on the failure line and alone, exit code 1, no success line and
// none of the pictures after it.
TEST_F(CallsUiPreviewTest, ABrokenRuleEndsTheRunNamingIt) {
    struct Case {
        const char* rule;
        const char* lastPicture;   // written before the rule is checked
        const char* firstMissing;  // the next picture, never written
    };
    const Case cases[] = {
        {"Company is immediately above Devices", nullptr, "pane-0-dark.png"},
        {"tabs do not overlap account/update/session controls", "company-signedout-compact-light.png",
         "account-home-header.png"},
        {"revoke remote before third admission", "video-call-dark.png", "promoted-meeting-dark.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // A folder whose parent is missing too.
        const std::filesystem::path folder = scratch_.path() / "runs" / std::to_string(&c - cases);
        const PreviewRun run = RunPreview(folder, c.rule);
        ASSERT_EQ(run.code, 1) << run.output;
        const std::string failure = "Calls fixture failed: " + std::string(c.rule) + "\n";
        const std::size_t line = run.output.find(failure);
        ASSERT_NE(line, std::string::npos) << run.output;
        EXPECT_NE(run.output.find("\n" + std::string(c.rule) + "\n", line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(kPassed), std::string::npos);
        if (c.lastPicture != nullptr) {
            EXPECT_TRUE(std::filesystem::exists(folder / c.lastPicture));
        }
        EXPECT_FALSE(std::filesystem::exists(folder / c.firstMissing));
    }
}

TEST_F(CallsUiPreviewTest, AFolderBelowARegularFileEndsWithTwoAndWritesNothing) {
    const std::filesystem::path file = scratch_.path() / "a-file";
    std::ofstream(file) << "not a folder";
    const PreviewRun run = RunPreview(file / "out");
    EXPECT_EQ(run.code, 2) << run.output;
    EXPECT_EQ(run.output.find("Calls fixture failed"), std::string::npos) << run.output;
    EXPECT_EQ(std::filesystem::file_size(file), 12u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.path()), {}), 1);
}

}  // namespace
}  // namespace vorlyn
