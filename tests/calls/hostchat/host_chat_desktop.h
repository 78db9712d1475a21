#pragma once

// The host chat window's surroundings for its tests: a private X server with the application on it and the window
// installed, the session banner's display recorded, and viewers (peers) whose records are collected.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/chatviews/vy_chat_box_view.h"
#include "calls/hostchat/host_chat_window.h"
#include "calls/supportchat/chat_record.h"
#include "calls/supportchat/chat_sender.h"
#include "calls/supportchat/host_support_chat.h"
#include "host/overlays/session_banner.h"
#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::macchat::test {

namespace host = supportchat::host;

inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;

struct Desktop {
    std::unique_ptr<vorlyn::test::X11TestScreen> screen;
    std::string skipReason;
};

// Once for the process: Qt connects to one display only.
inline Desktop& TheDesktop() {
    static auto* desktop = [] {
        auto* made = new Desktop;
        // The server ends with the process's connections: the desktop is kept to process exit.
        std::vector<std::string> arguments = vorlyn::test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight);
        arguments.push_back("-terminate");
        made->screen = vorlyn::test::X11TestScreen::Start(arguments, 1620, made->skipReason);
        if (!made->screen) return made;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        platform::ui::Application::Start("vorlyn-hostchat-test");
        InstallHostWindow();
        return made;
    }();
    return *desktop;
}

// Counts the banner's redraws and the unread count it would show at each.
class RecordingBanner : public sessionbanner::BannerDisplay {
public:
    void Refresh(bool) override {}
    void Redraw() override { badges.push_back(host::Unread()); }
    std::vector<std::uint32_t> badges;
};

class HostChatTest : public testing::Test {
protected:
    void SetUp() override {
        if (!TheDesktop().screen) GTEST_SKIP() << TheDesktop().skipReason;
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "the application did not start on the X server";
        sessionbanner::SetBannerDisplay(banner_);
    }

    void TearDown() override {
        for (const std::uint64_t peer : joined_) host::PeerLeft(peer);
        supportchat::Sender().Flush();
        Drain();
        if (HostWindow() != nullptr) {
            EXPECT_FALSE(HostWindow()->IsVisible()) << "the last peer leaving hides it";
        }
        sessionbanner::SetBannerDisplay(nullptr);
    }

    // Runs every queued block and Qt event until none is left.
    static void Drain() {
        do {
            QCoreApplication::processEvents();
        } while (platform::MainQueue::Instance().RunPending() != 0);
    }

    static bool WaitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

    static bool Shown() { return HostWindow() != nullptr && HostWindow()->IsVisible(); }

    void Join(std::uint64_t peer, const std::string& name) {
        joined_.push_back(peer);
        host::PeerJoined(peer, name, [this, peer](const std::uint8_t* bytes, std::size_t length) {
            constexpr std::size_t kHeaderBytes = 20;
            const auto record =
                chatwire::ReadSupport({bytes, kHeaderBytes}, {bytes + kHeaderBytes, length - kHeaderBytes});
            EXPECT_TRUE(record.has_value());
            std::lock_guard lock(mutex_);
            if (record) written_[peer].push_back(*record);
            return true;
        });
    }

    static void Message(std::uint64_t peer, std::uint64_t id, const std::string& text) {
        host::OnMessage(peer, 0, id, text);
    }

    // The records written to the peer once the send queue has run.
    std::vector<chatwire::SupportRecord> Written(std::uint64_t peer) {
        supportchat::Sender().Flush();
        std::lock_guard lock(mutex_);
        return written_[peer];
    }

    std::shared_ptr<RecordingBanner> banner_ = std::make_shared<RecordingBanner>();
    std::vector<std::uint64_t> joined_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::vector<chatwire::SupportRecord>> written_;
};

// The texts of the box's messages, without day dividers.
inline std::vector<std::string> ShownTexts() {
    std::vector<std::string> texts;
    for (const supportchat::Line& line : HostChatBox()->Lines()) {
        if (line.divider == 0) texts.push_back(line.text);
    }
    return texts;
}

}  // namespace vorlyn::macchat::test
