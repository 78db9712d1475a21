// Plane routing around a software encoder: changes go exact first, and only a region that keeps changing and is
// too large for tiles goes to the video plane, which encodes only while it holds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/process/host_globals.h"
#include "host/capture/profile/stream_profile_policy.h"
#include "host/capture/tiles/motion_region.h"
#include "tests/host/capture/tile_plane_fixture.h"

namespace vorlyn {
namespace {

using test::ParsedRecord;
using test::Picture;
using test::TilePlaneHarness;

constexpr std::uint32_t kWidth = 512;
constexpr std::uint32_t kHeightPx = 256;  // 16 x 8 tiles
constexpr std::int64_t kCaptureMs = 33;

// A session with a confirmed video viewer whose encoder costs the processor.
struct SoftwareRoutedSession {
    TilePlaneHarness h{kWidth, kHeightPx};
    HostCaptureSession& s = *h.session;

    SoftwareRoutedSession() {
        test::AddConfirmedVideoViewer(s, 7);
        s.videoPlane.routing.store(PlaneRouting::SoftwareEncoder);
    }

    // Ingests a capture; an encoder that runs keeps up with the captures.
    bool Capture(const Picture& picture) {
        const bool sent = h.IngestAndEncode(picture);
        if (s.videoPlane.EncodesCaptures(test::FakeNow())) s.videoPlane.NoteEncodedSerial(h.serial);
        return sent;
    }

    // The screen the moving-region cases start from: a text page, sent as the first picture.
    Picture Start() {
        Picture page = test::TextPage(kWidth, kHeightPx, 4);
        EXPECT_TRUE(h.IngestAndEncode(page));
        return page;
    }

    // Noise over 256 x 160 pixels, 8 x 5 tiles, captured `afterMs` after the capture before; with an encoder that
    // keeps up unless said otherwise.
    bool ChangeRegion(Picture& picture, std::mt19937& random, std::int64_t afterMs, bool encoderKeepsUp = true) {
        picture.Paint(64, 32, 256, 160, [&](auto, auto) { return test::Noise(random); });
        h.Advance(afterMs);
        return encoderKeepsUp ? Capture(picture) : h.IngestAndEncode(picture);
    }

    std::size_t HandoffRecords() const {
        const std::vector<ParsedRecord> records = test::TileRecords(h.Records());
        return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [](const ParsedRecord& r) {
            return r.Mode() == TileMode::VideoHandoff;
        }));
    }

    std::size_t LentTiles() const {
        const std::vector<std::uint64_t>& loans = s.Tiles().Ownership().tileLoanGeneration;
        return static_cast<std::size_t>(std::count_if(loans.begin(), loans.end(), [](auto g) { return g != 0; }));
    }
};

struct QuietCase {
    std::string name;
    std::function<Picture(std::uint32_t frame)> picture;  // the screen at capture `frame`
};

// Scrolling a text page 8 px a capture: the page moves up, new lines come in at the bottom.
Picture ScrolledPage(const Picture& page, std::uint32_t frame) {
    Picture screen(kWidth, kHeightPx);
    const std::uint32_t top = (frame * 8) % (page.height - kHeightPx);
    screen.Paint(0, 0, kWidth, kHeightPx,
                 [&](auto x, auto y) { return page.pixels[std::size_t{y + top} * kWidth + x]; });
    return screen;
}

// Glyphs typed one after another along a line, 20 a second at 30 captures a second.
Picture Typed(std::uint32_t frame) {
    Picture screen = test::TextPage(kWidth, kHeightPx, 5);
    const std::uint32_t glyphs = frame * 2 / 3;
    for (std::uint32_t glyph = 0; glyph < glyphs; ++glyph) {
        screen.Paint(8 + (glyph % 60) * 8, 100 + glyph / 60 * 14, 6, 10,
                     [glyph](auto x, auto y) { return (x + y + glyph) % 3 ? 0xFF202020u : 0xFFFFFFFFu; });
    }
    return screen;
}

TEST(TilePlaneRoutingTest, TypingScrollingAndAStillScreenStayExactAndNeverStartTheEncoder) {
    const Picture page = test::TextPage(kWidth, kHeightPx * 4, 9);
    const std::vector<QuietCase> cases = {
        {"typing", Typed},
        {"scrolling", [&](std::uint32_t frame) { return ScrolledPage(page, frame); }},
        {"still", [&](std::uint32_t) { return test::TextPage(kWidth, kHeightPx, 3); }},
    };
    for (const QuietCase& c : cases) {
        SoftwareRoutedSession session;
        TilePlaneHarness& h = session.h;
        ASSERT_TRUE(h.IngestAndEncode(c.picture(0))) << c.name;
        EXPECT_EQ(h.header.keyframeMode, static_cast<std::uint8_t>(KeyframeMode::FullRgb))
            << c.name << ": the first picture goes out exact, not lent to video";
        std::size_t handoffs = 0;
        Picture last = c.picture(0);
        for (std::uint32_t frame = 1; frame <= 60; ++frame) {
            h.Advance(kCaptureMs);
            last = c.picture(frame);
            session.Capture(last);
            handoffs += session.HandoffRecords();
        }
        EXPECT_EQ(handoffs, 0u) << c.name;
        EXPECT_EQ(session.LentTiles(), 0u) << c.name;
        EXPECT_EQ(session.s.videoPlane.motionHandedAt.load(), 0) << c.name << ": the encoder was never asked for";
        EXPECT_FALSE(session.s.videoPlane.EncodesCaptures(test::FakeNow())) << c.name;
        EXPECT_TRUE(test::SameRgb(h.Reference(), last.pixels)) << c.name << ": the viewer's picture is exact";
    }
    if (g_sharpTextMode) {
        SoftwareRoutedSession scrolled;
        for (std::uint32_t frame = 0; frame <= 20; ++frame) {
            scrolled.h.Advance(kCaptureMs);
            scrolled.h.IngestAndEncode(ScrolledPage(page, frame));
        }
        EXPECT_GT(scrolled.s.Tiles().Encoder().stats.copiesReplayed, 0u) << "the scroll went out as moves";
    }
}

TEST(TilePlaneRoutingTest, ARegionThatKeepsMovingGoesToVideoAndComesBackExactWhenItCalms) {
    SoftwareRoutedSession session;
    TilePlaneHarness& h = session.h;
    Picture picture = session.Start();

    // A 256 x 160 video: 8 x 5 tiles change every capture.
    std::mt19937 random{17};
    std::uint32_t firstHandoffFrame = 0;
    for (std::uint32_t frame = 1; frame <= 40; ++frame) {
        session.ChangeRegion(picture, random, kCaptureMs);
        if (firstHandoffFrame == 0 && session.HandoffRecords() > 0) {
            firstHandoffFrame = frame;
        }
    }
    ASSERT_NE(firstHandoffFrame, 0u) << "the moving region never reached the video plane";
    EXPECT_GT(firstHandoffFrame, 1u) << "one change is not motion";
    EXPECT_GE(session.LentTiles(), 8u * 5u);
    EXPECT_NE(session.s.videoPlane.motionHandedAt.load(), 0);
    EXPECT_TRUE(session.s.videoPlane.EncodesCaptures(test::FakeNow())) << "the encoder runs while video owns motion";

    TilePlaneEncoderState& tp = session.s.Tiles().Encoder();
    for (std::size_t frames = 0; tp.degradedTileCount.load() > 0 && frames < 100; ++frames) {
        h.Advance(100);
        session.Capture(picture);
    }
    EXPECT_FALSE(session.s.videoPlane.EncodesCaptures(test::FakeNow())) << "a calm screen stops the encoder";
    EXPECT_EQ(tp.degradedTileCount.load(), 0u);
    EXPECT_EQ(session.LentTiles(), 0u) << "the calm region is handed back to the exact plane";
    EXPECT_TRUE(test::SameRgb(h.Reference(), picture.pixels));
}

// A photo-like region that changes: a hybrid frame's YUV residual is a video-plane record, which the viewer holds
// until a video picture as new comes. While the encoder rests none comes, so only frames of motion it encodes carry
// residuals.
TEST(TilePlaneRoutingTest, ResidualsGoOutOnlyWhileTheEncoderTakesTheMotion) {
    SoftwareRoutedSession session;
    TilePlaneHarness& h = session.h;
    Picture picture = session.Start();
    std::size_t restingRecords = 0;
    for (std::uint32_t frame = 1; frame <= 40 && session.HandoffRecords() == 0; ++frame) {
        picture.Paint(64, 32, 256, 160, [frame](auto x, auto y) {
            return 0xFF000000u | ((x + frame * 3) * 2 % 256) << 16 | (y * 2 % 256) << 8 | ((x + y) % 256);
        });
        h.Advance(kCaptureMs);
        ASSERT_TRUE(session.Capture(picture)) << "frame " << frame;
        if (session.s.videoPlane.EncodesCaptures(test::FakeNow())) continue;
        for (const ParsedRecord& record : test::TileRecords(h.Records())) {
            ++restingRecords;
            EXPECT_NE(record.Mode(), TileMode::YuvDelta) << "frame " << frame;
            EXPECT_NE(record.Mode(), TileMode::HalfYuv) << "frame " << frame;
        }
    }
    EXPECT_GT(restingRecords, 0u) << "the region's first change went out as tiles while the encoder rested";
    EXPECT_GT(session.HandoffRecords(), 0u) << "the region that kept changing reached the video plane";
}

// The encoder's first pictures of a motion cost it several capture intervals, and a viewer holds handed tiles until
// a video picture as new comes: the region goes on as exact tiles until a capture of the motion is encoded.
TEST(TilePlaneRoutingTest, AMovingRegionStaysExactUntilTheEncoderHasCaughtUpWithIt) {
    SoftwareRoutedSession session;
    Picture picture = session.Start();
    std::mt19937 random{23};
    for (std::uint32_t frame = 1; frame <= 15; ++frame) {
        ASSERT_TRUE(session.ChangeRegion(picture, random, kCaptureMs, false)) << "frame " << frame;
        EXPECT_EQ(session.HandoffRecords(), 0u) << "frame " << frame;
    }
    EXPECT_TRUE(session.s.videoPlane.EncodesCaptures(test::FakeNow())) << "the motion started the encoder";
    EXPECT_EQ(session.LentTiles(), 0u) << "every change went out on the exact plane";

    session.s.videoPlane.NoteEncodedSerial(session.h.serial);
    ASSERT_TRUE(session.ChangeRegion(picture, random, kCaptureMs, false));
    EXPECT_GT(session.HandoffRecords(), 0u) << "the encoder caught up: the region is the video plane's";
    EXPECT_GE(session.LentTiles(), 8u * 5u);
}

// Changes counted as a run are changes of captures one after another: a change after the screen stood still starts a
// new run, so one change after a burst is not motion.
TEST(TilePlaneRoutingTest, AChangeAfterAPauseStartsANewRunOfChanges) {
    SoftwareRoutedSession session;
    Picture picture = session.Start();
    std::mt19937 random{29};
    for (std::uint16_t run = 1; run < kMotionChanges; ++run) session.ChangeRegion(picture, random, kCaptureMs);
    session.ChangeRegion(picture, random, 500);
    EXPECT_EQ(session.s.videoPlane.motionHandedAt.load(), 0) << "the encoder started for one change after a pause";
    for (std::uint16_t run = 1; run < kMotionChanges; ++run) session.ChangeRegion(picture, random, kCaptureMs);
    EXPECT_NE(session.s.videoPlane.motionHandedAt.load(), 0) << "a run of changes one capture after another is motion";
}

}  // namespace
}  // namespace vorlyn
