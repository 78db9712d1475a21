// Copying the ID on a private X server through the desktop clipboard: another application (xclip) pastes the
// plain digits, and what the clipboard held before is gone.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/dashboard/id_code_actions.h"
#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/desktop/qt_clipboard.h"
#include "tests/support/x11_test_screen.h"
#include "tests/support/xclip.h"

namespace vorlyn::app {
namespace {

using namespace std::chrono_literals;

class CopyIdOnXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::XclipBinary()) GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh installs it)";
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(320, 240), 1540, why);
        if (!screen_) GTEST_SKIP() << why;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        platform::ui::Application::Start("vorlyn-copy-id-test");
        clipboard_ = std::make_unique<platform::ui::QtClipboard>(300ms);
    }

    // xclip pastes while this (the main) thread answers the X server, as the event loop would.
    std::optional<std::string> Paste(std::string_view target) {
        auto result = std::async(std::launch::async, [this, target] { return test::XclipPaste(screen_->name(), target); });
        while (result.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents();
        return result.get();
    }

    std::unique_ptr<test::X11TestScreen> screen_;
    std::unique_ptr<platform::ui::QtClipboard> clipboard_;
};

TEST_F(CopyIdOnXvfbTest, AnotherApplicationPastesThePlainDigitsOnly) {
    const std::int64_t before = clipboard_->ChangeCount();
    ASSERT_TRUE(test::XclipCopy(screen_->name(), "image/png", "not really a picture"));
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         clipboard_->ChangeCount() == before && std::chrono::steady_clock::now() < deadline;) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }

    platform::MainQueue queue;
    std::string status;
    IdAndCodeActions actions({.setStatusLine = [&status](std::string_view text) { status = text; }}, *clipboard_,
                             queue, [] { return std::string("482913075"); }, {});
    actions.OnCopyId();
    EXPECT_EQ(status, "Device ID copied to the clipboard.");
    EXPECT_EQ(Paste("UTF8_STRING"), "482913075");
    // The earlier picture is gone (the clipboard's owner may answer with nothing or with no bytes).
    EXPECT_EQ(Paste("image/png").value_or(""), "");
}

}  // namespace
}  // namespace vorlyn::app
