/*
 * Draws a real MeetingRoomView into memory and gives tests the means to check the pixels. A test
 * fills state_ through Parties and GiveFrame, builds the view with View, then calls Render and
 * hands the surface to the probes. The view reads the microphone, camera, clock and motion
 * settings through callbacks into the fixture, so a test can change those fields between two
 * renders of one view. Single colours are probed with Shows and ShowsSlot, while texts and shapes
 * go through Matches, which paints the expected content on a second surface and compares the two.
 * Palette colours are looked up at the moment of the check, so the theme must still be the one the
 * surface was rendered in.
 */
#pragma once

// A meeting room view drawn offscreen over a private call model and a private voice mixer without an output, with
// helpers that probe pixels and compare texts against the same text drawn alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/primitives.h"
#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "calls/meetingroom/meeting_room_view.h"
#include "calls/state/call_state.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/offscreen_surface.h"
#include "tests/platform/ui/image_probe.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/quadrant_picture.h"

namespace vorlyn::meetingroom::test {

using platform::ui::Color;
using platform::ui::OffscreenSurface;

using vorlyn::test::kBlue;
using vorlyn::test::kGreen;
using vorlyn::test::kRed;
using vorlyn::test::kWhite;
using vorlyn::test::QuadrantPicture;
using vorlyn::test::Rgb;

inline Color ColourOf(Rgb rgb) { return {rgb.r, rgb.g, rgb.b}; }
inline Color ColourOf(ui::PackedColor packed) { return ui::Col(packed); }

// The coordinates are cut to whole pixels, so x = 30.9 probes column 30. Points should lie well
// inside a shape and not on its edge.
inline testing::AssertionResult Shows(const OffscreenSurface& surface, double x, double y, Color want,
                                      int tolerance = 8) {
    return platform::ui::test::PixelShows(surface.PixelAt(int(x), int(y)), x, y, want, tolerance);
}
// Colours of the test picture get a tolerance of 14 in place of the default 8.
inline testing::AssertionResult Shows(const OffscreenSurface& surface, double x, double y, Rgb want) {
    return Shows(surface, x, y, ColourOf(want), 14);
}
inline testing::AssertionResult ShowsSlot(const OffscreenSurface& surface, double x, double y, std::size_t slot) {
    return Shows(surface, x, y, ColourOf(ui::P()[slot]));
}

// Pixels of the area within a few steps of the colour.
inline int CountNear(const OffscreenSurface& surface, const ui::Rect& area, ui::PackedColor packed, int tolerance = 10) {
    const Color want = ui::Col(packed);
    int count = 0;
    // The right and bottom edges are left out, so an area from 10 to 20 covers ten columns, and an
    // empty one counts 0.
    for (int y = int(area.top); y < int(area.bottom); ++y) {
        for (int x = int(area.left); x < int(area.right); ++x) {
            count += platform::ui::test::Near(surface.PixelAt(x, y), want, tolerance);
        }
    }
    return count;
}

// Whether `area` of the render holds what `draw` paints over the background alone: the way texts are read back.
inline testing::AssertionResult Matches(const OffscreenSurface& got, const ui::Rect& area, ui::PackedColor background,
                                        const std::function<void()>& draw) {
    // The reference has the size of the render, so `draw` can use the very coordinates the room
    // used.
    OffscreenSurface want(got.Width(), got.Height());
    {
        // The reference's context is current for this block alone, and ends before any pixel is
        // read back.
        const platform::ui::ScopedDrawingContext current(want.Context());
        ui::FillSolid({0, 0, double(got.Width()), double(got.Height())}, background);
        draw();
    }
    const Color plain = ui::Col(background);
    int ink = 0;
    for (int y = int(area.top); y < int(area.bottom); ++y) {
        for (int x = int(area.left); x < int(area.right); ++x) {
            const Color a = got.PixelAt(x, y);
            const Color b = want.PixelAt(x, y);
            // Three steps of difference are allowed in each channel; the first pixel beyond that
            // ends the comparison and is named in the failure.
            if (std::abs(a.red - b.red) > 3 || std::abs(a.green - b.green) > 3 || std::abs(a.blue - b.blue) > 3) {
                return testing::AssertionFailure() << "differs at (" << x << ", " << y << ")";
            }
            if (!(b == plain)) ++ink;
        }
    }
    // Without this check an empty area, or ink in the background's own colour, would match and
    // prove nothing.
    if (ink == 0) return testing::AssertionFailure() << "nothing drawn in the area to compare";
    return testing::AssertionSuccess();
}

// One line of text drawn as the room draws it, compared over its rect, or over `area` when that is not empty.
inline testing::AssertionResult ShowsLine(const OffscreenSurface& got, const ui::Rect& rect, const std::string& text,
                                          ui::FontRole role, ui::PackedColor ink, std::uint32_t flags,
                                          ui::PackedColor background, const ui::Rect& area = {}) {
    // The text is laid out in `rect` in either case; `area` only narrows which pixels are
    // compared.
    return Matches(got, area.Empty() ? rect : area, background, [&] { ui::DrawLine(rect, text, role, ink, flags); });
}

inline std::unique_ptr<vieweraudio::AudioOutput> NoOutput() { return nullptr; }

class RoomRenderTest : public testing::Test {
protected:
    // Runs once per suite, before its first test. The time zone is fixed so that clock times
    // derived from local time do not depend on the machine.
    static void SetUpTestSuite() {
        platform::ui::test::StartOffscreenUi();
        ::setenv("TZ", "UTC", 1);
    }

    // The theme outlives a single test, so each one starts from Light even if the one before it
    // switched to Dark.
    void SetUp() override { ui::SetMode(ui::ThemeMode::Light); }

    // The lambdas capture the fixture, so the view sees later changes to these fields. Blocks for
    // the main queue are collected in posted_ and not run.
    RoomEnvironment Environment() {
        return {
            .state = &state_,
            .voices = &voices_,
            .microphoneOn = [this] { return microphoneOn_; },
            .cameraOn = [this] { return cameraOn_; },
            .nowMs = [this] { return nowMs_; },
            .reduceMotion = [this] { return reduceMotion_; },
            .postToMainQueue = [this](std::function<void()> block) { posted_.push_back(std::move(block)); },
            .popUpPersonMenu = {},
            .confirmBan = {},
        };
    }

    // Replaces the current view, so a reference from an earlier call dangles afterwards. Settings
    // such as the host side or an open chat have to be made again on the new one.
    MeetingRoomView& View(double width, double height) {
        view_ = std::make_unique<MeetingRoomView>(Environment());
        view_->SetFrame({0, 0, width, height});
        return *view_;
    }

    // A meeting (or call) of `count` named parties, ids 0 .. count − 1, the local one at `self`.
    void Parties(std::size_t count, std::size_t self = 0) {
        static const wchar_t* const kNames[] = {L"Nora Quill", L"Tomas Reyes", L"Ivo Marsh", L"Lena Holt",
                                                L"Barbara Liskov", L"Ken Thompson", L"Frances Allen", L"Niklaus Wirth"};
        // There are eight names, so they repeat in larger meetings: party 8 is called Nora Quill
        // again. The ids stay distinct.
        for (std::size_t i = 0; i < count; ++i) {
            state_.UpsertParticipant(static_cast<std::uint16_t>(i), kNames[i % std::size(kNames)], i == self);
        }
    }

    void GiveFrame(std::uint16_t id, int width = 64, int height = 36) {
        const std::vector<std::uint8_t> picture = QuadrantPicture(width, height);
        ASSERT_TRUE(state_.SubmitFrame(id, width, height, picture.data(), picture.size()));
    }

    // Paints the whole frame on a fresh surface each time, so two renders can be compared without
    // leftovers. View must have been called first.
    std::unique_ptr<OffscreenSurface> Render() {
        const platform::ui::ViewRect frame = view_->Frame();
        auto surface = std::make_unique<OffscreenSurface>(int(frame.width), int(frame.height));
        const platform::ui::ScopedDrawingContext current(surface->Context());
        view_->Draw(frame);
        return surface;
    }

    // The view holds pointers to state_ and voices_. Members are destroyed in reverse order, so
    // view_ has to stay declared after both.
    call::CallState state_;
    vieweraudio::Player voices_{"mic", 8, 15, NoOutput};
    bool microphoneOn_ = true;
    bool cameraOn_ = false;
    std::uint64_t nowMs_ = 1'000'000;
    bool reduceMotion_ = false;
    std::vector<std::function<void()>> posted_;
    std::unique_ptr<MeetingRoomView> view_;
};

}  // namespace vorlyn::meetingroom::test
