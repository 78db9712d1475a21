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
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::remotecamera::test {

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

struct Rgb {
    std::uint8_t r, g, b;
};
inline constexpr Rgb kRed{230, 20, 20};
inline constexpr Rgb kGreen{20, 200, 40};
inline constexpr Rgb kBlue{30, 40, 220};
inline constexpr Rgb kWhite{250, 250, 250};

// BGRA rows in four quadrants: red top left, green top right, blue bottom left, white bottom right.
inline std::vector<std::uint8_t> QuadrantPicture(int width, int height) {
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = y < height / 2 ? (x < width / 2 ? kRed : kGreen) : (x < width / 2 ? kBlue : kWhite);
            std::uint8_t* p = &bgra[(std::size_t(y) * width + x) * 4];
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 0;
        }
    }
    return bgra;
}

inline testing::AssertionResult Shows(const QImage& image, double x, double y, platform::ui::Color want,
                                      int tolerance = 6) {
    const QColor pixel = image.pixelColor(int(x), int(y));
    if (std::abs(pixel.red() - want.red) <= tolerance && std::abs(pixel.green() - want.green) <= tolerance &&
        std::abs(pixel.blue() - want.blue) <= tolerance) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "(" << x << ", " << y << ") is " << pixel.red() << "," << pixel.green() << ","
                                       << pixel.blue() << ", not " << int(want.red) << "," << int(want.green) << ","
                                       << int(want.blue);
}

inline testing::AssertionResult Shows(const QImage& image, double x, double y, Rgb want, int tolerance = 12) {
    return Shows(image, x, y, platform::ui::Color{want.r, want.g, want.b}, tolerance);
}

// How many pixels of the rectangle are within `tolerance` of the colour.
inline int CountNear(const QImage& image, platform::ui::ViewRect area, platform::ui::Color colour, int tolerance = 24) {
    int count = 0;
    for (int y = int(area.y); y < int(area.y + area.height); ++y) {
        for (int x = int(area.x); x < int(area.x + area.width); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red) <= tolerance && std::abs(pixel.green() - colour.green) <= tolerance &&
                std::abs(pixel.blue() - colour.blue) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

class CardFixture : public testing::Test {
protected:
    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }

    void SetUp() override {
        auto source = std::make_unique<FakeCardSource>();
        auto environment = std::make_unique<FakeCardEnvironment>();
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
