/*
 * Runs a real CameraCardController between a fake call source and a fake environment. A test puts
 * a snapshot into source_->call, sets the clock or pointer in env_, calls Show, Tick or Command,
 * and then reads the panel, the card or the recorded actions. The window is not mapped until
 * ExcludeNow plays the capture's answer, so a test that needs a visible card goes through ShowCall
 * or calls ExcludeNow itself.
 */
#pragma once

// A card controller on Qt's offscreen platform, with a fake call and a fake machine around it.

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "calls/cameracard/camera_card_controller.h"
#include "platform/ui/draw/draw_types.h"
#include "tests/calls/cameracard/fake_card_world.h"
#include "tests/platform/ui/image_probe.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/quadrant_picture.h"

namespace vorlyn::remotecamera::test {

// Connection 42 is the one the docking tests register their chat box for. The other snapshots
// start from this one.
inline CallSnapshot RingingCall(std::uint64_t session = 7) {
    CallSnapshot call;
    call.session = session;
    call.connectionId = 42;
    call.peerName = L"Ann Baker";
    call.state = ConsentState::Ringing;
    return call;
}

inline CallSnapshot CallingCall(std::uint64_t session = 7) {
    CallSnapshot call = RingingCall(session);
    call.state = ConsentState::Calling;
    call.cameraOn = true;
    return call;
}

inline CallSnapshot ActiveCall(std::uint64_t session = 7) {
    CallSnapshot call = CallingCall(session);
    call.state = ConsentState::Accepted;
    call.active = true;
    call.peerCameraOn = true;
    return call;
}

using vorlyn::test::kBlue;
using vorlyn::test::kGreen;
using vorlyn::test::kRed;
using vorlyn::test::kWhite;
using vorlyn::test::QuadrantPicture;
using vorlyn::test::Rgb;

inline testing::AssertionResult Shows(const QImage& image, double x, double y, platform::ui::Color want,
                                      int tolerance = 6) {
    return platform::ui::test::ShowsColour(image, x, y, want, tolerance);
}

// Picture colours get a wider tolerance than the card's own, 12 instead of 6.
inline testing::AssertionResult Shows(const QImage& image, double x, double y, Rgb want, int tolerance = 12) {
    return Shows(image, x, y, platform::ui::Color{want.r, want.g, want.b}, tolerance);
}

using platform::ui::test::CountNear;

class CardFixture : public testing::Test {
protected:
    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }

    void SetUp() override {
        auto source = std::make_unique<FakeCardSource>();
        auto environment = std::make_unique<FakeCardEnvironment>();
        // The raw pointers are taken before the controller receives ownership; they are valid as
        // long as card_ lives.
        source_ = source.get();
        env_ = environment.get();
        card_ = std::make_unique<CameraCardController>(std::move(source), std::move(environment));
    }

    // The call starts, the card shows it and the capture leaves the card's window out at once.
    void ShowCall(const CallSnapshot& call) {
        source_->call = call;
        card_->Show();
        env_->ExcludeNow();
    }

    void GivePicture(int width = 64, int height = 48) {
        source_->picture = QuadrantPicture(width, height);
        source_->pictureWidth = width;
        source_->pictureHeight = height;
    }

    // An active call whose picture shows, on screen.
    void ShowActiveWithPicture() {
        // The picture has to be there first: an active call without one keeps the card hidden, and
        // the check below would fail.
        GivePicture();
        ShowCall(ActiveCall());
        ASSERT_EQ(card_->Visibility(), PanelVisibility::Shown);
    }

    QImage Render() { return card_->Panel().native()->grab().toImage(); }

    FakeCardSource* source_ = nullptr;
    FakeCardEnvironment* env_ = nullptr;
    std::unique_ptr<CameraCardController> card_;
};

}  // namespace vorlyn::remotecamera::test
