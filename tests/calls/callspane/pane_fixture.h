#pragma once

// A Calls pane in a window on Qt's offscreen platform, its address book in a temporary home, recording the calls
// and returns it asks for.

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calls/callspane/call_tags.h"
#include "calls/callspane/vy_calls_view.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::callspane::test {

inline AddressBook::Entry Contact(std::string deviceId, std::string alias) {
    AddressBook::Entry entry;
    entry.deviceId = std::move(deviceId);
    entry.alias = std::move(alias);
    return entry;
}

class PaneFixture : public testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::ui::test::StartOffscreenUi();
        // The pane loads the process's address book: never the user's own.
        home_ = new vorlyn::test::ScopedHome;
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }

    void SetUp() override {
        window_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, 900, 800},
                                                         platform::ui::kWindowTitled);
        content_ = std::make_unique<platform::ui::View>();
        window_->SetContentView(*content_);
        pane_ = std::make_unique<VyCallsView>(platform::ui::ViewRect{0, 0, 900, 800});
        content_->AddSubview(*pane_);
        pane_->FitWidth(900, 800);
        pane_->startCall = [this](const std::string& id, bool video) { calls_.emplace_back(id, video); };
        pane_->resumeCall = [this] { ++resumes_; };
        window_->MakeKeyAndOrderFront();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_->native()));
    }

    void TearDown() override { pane_.reset(); }

    // Gives the ID field the keyboard focus and types into it as the user would.
    void Type(const char* keys) {
        platform::ui::TextField& field = pane_->IdField();
        if (!field.IsFirstResponder()) {
            field.MakeFirstResponder();
            ASSERT_TRUE(QTest::qWaitFor([&] { return field.IsFirstResponder(); }, 5000));
        }
        QTest::keyClicks(field.native(), keys);
    }

    // The pane's button with that tag, or null.
    VyCallAction* ButtonWithTag(int tag) { return pane_->ButtonWithTag(tag); }

    void Press(int tag) {
        VyCallAction* button = ButtonWithTag(tag);
        ASSERT_NE(button, nullptr) << tag;
        pane_->Pressed(*button);
    }

    void PressKeys(const std::vector<int>& tags) {
        for (const int tag : tags) Press(tag);
    }

    static vorlyn::test::ScopedHome* home_;
    std::unique_ptr<platform::ui::Window> window_;
    std::unique_ptr<platform::ui::View> content_;
    std::unique_ptr<VyCallsView> pane_;
    std::vector<std::pair<std::string, bool>> calls_;
    int resumes_ = 0;
};

inline vorlyn::test::ScopedHome* PaneFixture::home_ = nullptr;

}  // namespace vorlyn::callspane::test
