// The hardware video plane end to end on the real codec: captures deposited into the session come out of the ring
// as units a decoder turns back into the picture.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/capture/host_capture_session.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/video/frame_preparer.h"
#include "platform/clock.h"
#include "platform/media/video_decoder.h"
#include "platform/testing/scripted_screen_capture.h"
#include "tests/host/capture/video_plane_fixture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

// Both sides are multiples of 16 (20 by 12 blocks of 16), so a coded picture needs no cropping and
// the decoded size can be compared with these values directly.
constexpr std::uint32_t kMonitorWidth = 320;
constexpr std::uint32_t kMonitorHeight = 192;

struct NativeCase {
    std::uint8_t codec;
    platform::VideoCodec decoderCodec;
    std::uint8_t firstNalHeader;  // of the parameter sets: SPS or VPS
};

// Runs once for each codec against the real encoder and decoder; only the screen capture is
// scripted. The tests deposit prepared frames by hand, so nothing depends on a real display.
class NativeVideoPlaneTest : public ::testing::TestWithParam<NativeCase> {
protected:
    // The scripted monitor is in place before the session is built on the backend and before the
    // display snapshot is invalidated. PreparedFrame asks for the current snapshot after both, and
    // stamps its generation on the frame.
    NativeVideoPlaneTest() : backend(std::make_shared<platform::ScriptedScreenCaptureBackend>()) {
        backend->SetMonitors(
            {platform::X11Monitor{.id = 1, .width = kMonitorWidth, .height = kMonitorHeight, .primary = true}});
        session = std::make_unique<HostCaptureSession>(backend);
        macdisplay::Invalidate();
    }

    ~NativeVideoPlaneTest() override {
        // The session is a member, so it would otherwise outlive this body. It has to go first, or
        // the check for leftover video workers would run while the session still owns its own.
        session.reset();
        EXPECT_TRUE(test::WaitForNoVideoWorkers());
    }

    // A solid BGRA picture prepared as the prepare thread does.
    HostCaptureSession::AppleCaptureFrame PreparedFrame(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        platform::PixelBufferRef bgra = platform::MakePixelBuffer(kMonitorWidth, kMonitorHeight);
        for (std::uint32_t y = 0; y < kMonitorHeight; ++y) {
            for (std::uint32_t x = 0; x < kMonitorWidth; ++x) {
                // Rows are reached through Row(y) because a pixel buffer may pad its rows beyond
                // width * 4 bytes; within a row each pixel takes four bytes in B, G, R, A order.
                std::uint8_t* p = bgra->Row(y) + x * 4;
                p[0] = b;
                p[1] = g;
                p[2] = r;
                p[3] = 255;
            }
        }
        HostCaptureSession::AppleCaptureFrame frame;
        MacVideoFramePreparer::Timing timing;
        // A failed conversion leaves frame.video null, which the test checks before it deposits.
        // The preparer is a member of the fixture so that its stage() can still be read for the
        // failure message.
        frame.video = preparer.Prepare(bgra.get(), frame.bgra, timing, true);
        frame.width = kMonitorWidth;
        frame.height = kMonitorHeight;
        frame.timestampUs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        frame.generation = macdisplay::Current().generation;
        frame.damage = {{0, 0, kMonitorWidth, kMonitorHeight}};
        return frame;
    }

    test::ScopedHome home;
    test::ScopedEnv noWidth{"VORLYN_CAPTURE_WIDTH", std::nullopt};
    std::shared_ptr<platform::ScriptedScreenCaptureBackend> backend;
    std::unique_ptr<HostCaptureSession> session;
    MacVideoFramePreparer preparer;
};

TEST_P(NativeVideoPlaneTest, DepositedCapturesDecodeBackToThePicture) {
    const NativeCase& c = GetParam();
    session->PrepareFreshViewerSession();
    // The codec is stored between the two calls: after the fresh-session reset, so that the reset
    // cannot undo it, and before Initialize, so that it is known when the encoder is chosen.
    session->videoPlane.negotiatedCodec.store(c.codec);
    session->videoPlane.codecKnown.store(true);
    session->Initialize();
    // A build without this encoder reports another codec here, which is a property of the machine
    // and not a failure, so the case is skipped.
    if (session->HardwareVideoCodec() != c.codec) {
        GTEST_SKIP() << "no encoder for codec " << int{c.codec} << " in this build of the codec library";
    }
    session->Ingest().SetRunning(true);

    std::vector<std::uint64_t> serials;
    std::vector<VideoAu> units;
    std::uint64_t readSeq = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Ends at three units or after 20 s. At most six captures are deposited, but draining goes on
    // after the sixth, because an encoder may hold frames back before it gives the first unit out.
    while (units.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        if (serials.size() < 6) {
            auto frame = PreparedFrame(40, 160, 220);  // an orange
            ASSERT_TRUE(frame.video) << "conversion failed at stage " << preparer.stage();
            // Each picture changes the whole screen: the tile plane hands it to video as motion.
            session->videoPlane.TakeMotion(platform::SteadyNanoseconds(), session->captureSerial.load() + 1);
            session->DepositAppleFrame(frame);
            // Read back after the deposit, so the list holds the serials the session really
            // assigned; the units are matched against it below.
            serials.push_back(session->captureSerial.load());
        }
        {
            // The drain is called with the encode mutex held. The inner scope releases it before
            // the ring is read and before the sleep, so the session's workers are not kept
            // waiting.
            std::lock_guard encode(session->videoPlane.videoEncodeMutex);
            session->DrainAppleVideoOutputLocked();
        }
        VideoAu au;
        // The sequence moves on only after a unit was copied, so one pass empties the ring and the
        // next pass resumes at the first unit not yet read.
        while (session->ReadVideoAu(readSeq, au, 0, true) == kVideoAuCopied) {
            units.push_back(au);
            ++readSeq;
        }
        std::this_thread::sleep_for(40ms);  // above the 30 fps submission gap
    }
    ASSERT_FALSE(units.empty()) << "the encoder gave out nothing";
    // Decoding starts at this unit with no earlier picture to refer to, so it has to be a
    // keyframe.
    EXPECT_TRUE(units.front().keyframe);

    std::vector<std::uint8_t> paramSets;
    std::uint8_t codec = 0;
    std::uint8_t range = 0;
    ASSERT_TRUE(session->SnapshotVideoConfig(paramSets, codec, range));
    EXPECT_EQ(codec, c.codec);
    ASSERT_GE(paramSets.size(), 5u);
    // The first NAL unit's header follows a four-byte prefix, hence index 4 and the size check of
    // 5 before it. 0x67 carries H.264 type 7 (0x67 & 0x1F), and 0x40 carries HEVC type 32 (0x40 >>
    // 1).
    EXPECT_EQ(paramSets[4], c.firstNalHeader);

    auto decoder = platform::VideoDecoderSession::Open(c.decoderCodec);
    ASSERT_TRUE(decoder.has_value()) << decoder.error().detail;
    int pictures = 0;
    for (const VideoAu& unit : units) {
        EXPECT_NE(std::find(serials.begin(), serials.end(), unit.captureSerial), serials.end())
            << "every unit names a deposited capture";
        auto picture = (*decoder)->DecodeToNv12(unit.data);
        ASSERT_TRUE(picture.has_value()) << picture.error().detail;
        // An empty result is not an error: the decoder took the unit but has no picture to show
        // yet. The count after the loop makes sure that this was not so for the whole run.
        if (!*picture) {
            continue;
        }
        ++pictures;
        EXPECT_EQ((*picture)->width, kMonitorWidth);
        EXPECT_EQ((*picture)->height, kMonitorHeight);
        // BT.709 video range luma of (220, 160, 40): 16 + 219 * (0.2126 * 220 + 0.7152 * 160 + 0.0722 * 40) / 255.
        EXPECT_NEAR((*picture)->YRow(kMonitorHeight / 2)[kMonitorWidth / 2], 155, 6);
    }
    EXPECT_GE(pictures, 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, NativeVideoPlaneTest,
                         ::testing::Values(NativeCase{kVideoCodecH264, platform::VideoCodec::H264, 0x67},
                                           NativeCase{kVideoCodecHevc, platform::VideoCodec::Hevc, 0x40}),
                         [](const auto& info) { return info.param.codec == kVideoCodecHevc ? "Hevc" : "H264"; });

}  // namespace
}  // namespace vorlyn
