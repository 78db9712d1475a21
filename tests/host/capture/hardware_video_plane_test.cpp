/*
 * Follows captures through a host session's hardware video path, from Deposit to the encoded units
 * that CollectUnits reads back, with a scripted encoder behind the session. Many tests first start
 * hosting, deposit one frame and collect its keyframe, so that what follows begins with no
 * keyframe request open. Time is a fake clock that Advance moves by milliseconds, and frame pacing
 * and keyframe spacing depend on it; real-time limits only bound the waits for other threads.
 * Results are read from the units, from the state in session->videoPlane and from the log. The
 * final test drops the fake clock and runs the real capture threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "tests/host/capture/video_plane_fixture.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using test::VideoPlaneTest;

TEST_F(VideoPlaneTest, DepositedFramesReachTheRingWithTheirCaptureSerials) {
    StartHosting();
    ASSERT_TRUE(session->HardwareVideoExpected());
    const std::uint32_t epochAtStart = session->videoPlane.videoEpoch.load();

    const std::uint64_t first = Deposit();
    EXPECT_EQ(session->videoPlane.videoEpoch.load(), epochAtStart + 1) << "the first deposit configures the canvas";
    const auto firstUnits = CollectUnits(1);
    ASSERT_EQ(firstUnits.size(), 1u);
    EXPECT_EQ(firstUnits[0].captureSerial, first);
    EXPECT_TRUE(firstUnits[0].keyframe) << "a new epoch opens with a keyframe";
    EXPECT_FALSE(session->videoPlane.keyframePending.load()) << "the keyframe answered the request";
    {
        // The view lives only in this block, so no check reads it once the next deposit has
        // brought a newer frame.
        const CaptureIngestState::TileSlotView slot = session->Ingest().PeekTileSlot();
        EXPECT_TRUE(slot.ready);
        EXPECT_EQ(slot.info.captureSeq, first) << "both planes see the same serial";
        EXPECT_EQ(slot.pixels.size(), std::size_t{kWidth} * kHeight * 4);
    }

    Advance(40);
    // Taken after Advance and before Deposit, when the fake clock shows the time of the capture.
    // The division turns nanoseconds into microseconds, and the pts counts tenths of those: 40 ms
    // is 40,000 us and adds 400,000 to the pts.
    const std::uint64_t timestampUs = static_cast<std::uint64_t>(Now() / 1000);
    const std::uint64_t second = Deposit();
    EXPECT_EQ(second, first + 1);
    const auto secondUnits = CollectUnits(1);
    ASSERT_EQ(secondUnits.size(), 1u);
    EXPECT_EQ(secondUnits[0].captureSerial, second);
    EXPECT_FALSE(secondUnits[0].keyframe);
    EXPECT_EQ(secondUnits[0].pts, static_cast<std::int64_t>(timestampUs) * 10);
    EXPECT_EQ(secondUnits[0].seq, firstUnits[0].seq + 1);
    EXPECT_EQ(session->videoPlane.encodedSerial.load(), second);
    EXPECT_EQ(session->videoPlane.videoEpoch.load(), epochAtStart + 1) << "ordinary frames keep the epoch";
    // The frame's damage (0,0)-(40,40) reached the video damage map on the four tiles it touches.
    session->videoPlane.AuRing().WithVideoDamage([&](VideoHandoffOrder& order, std::vector<std::uint64_t>& tiles) {
        EXPECT_EQ(order.capturedSerial, second);
        ASSERT_EQ(tiles.size(), std::size_t{10} * 6);
        for (std::size_t tile = 0; tile < tiles.size(); ++tile) {
            // The 320x192 canvas has 10 x 6 tiles of 32 pixels, stored row by row. Damage 40
            // pixels wide and high reaches columns 0 and 1 of rows 0 and 1, which gives the
            // indexes 0, 1, 10 and 11.
            const bool touched = tile == 0 || tile == 1 || tile == 10 || tile == 11;
            EXPECT_EQ(tiles[tile], touched ? second : 0u) << "tile " << tile;
        }
    });
    EXPECT_EQ(session->videoPlane.Counters().units, 2u);
    EXPECT_EQ(session->videoPlane.Counters().keyframes, 1u);

    std::vector<std::uint8_t> paramSets;
    std::uint8_t codec = 0;
    std::uint8_t range = 0;
    ASSERT_TRUE(session->SnapshotVideoConfig(paramSets, codec, range));
    EXPECT_FALSE(paramSets.empty()) << "the keyframe carried the parameter sets";
    EXPECT_EQ(codec, kVideoCodecH264);
    EXPECT_EQ(range, 2);
}

TEST_F(VideoPlaneTest, WithoutAnEncoderNothingEntersTheRingAndTilesStillGetEveryFrame) {
    // Has to come before StartHosting, which is when the encoder is opened and the result counts.
    script->SetOpenResult(false);
    StartHosting();
    EXPECT_FALSE(session->HardwareVideoExpected());
    EXPECT_EQ(session->HardwareVideoCodec(), 0);
    std::vector<std::uint8_t> paramSets = {1, 2};
    std::uint8_t codec = 9;
    std::uint8_t range = 9;
    EXPECT_FALSE(session->SnapshotVideoConfig(paramSets, codec, range));
    EXPECT_EQ(paramSets, (std::vector<std::uint8_t>{1, 2})) << "outputs stay untouched";
    EXPECT_EQ(codec, 9);

    const std::uint64_t serial = Deposit();
    EXPECT_EQ(serial, 1u);
    // Nothing is expected here, so the wait may use up its whole limit and is kept short.
    EXPECT_TRUE(CollectUnits(1, std::chrono::milliseconds(50)).empty());
    EXPECT_FALSE(session->HasVideoAuPending(0));
    EXPECT_EQ(session->Ingest().PeekTileSlot().info.captureSeq, serial);
}

TEST_F(VideoPlaneTest, SubmissionsArePacedToTheFrameRateAndHeldFramesGoOutLater) {
    StartHosting();
    Deposit();
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    // The script counts encoded frames over the whole test, so later waits are stated relative to
    // this number.
    const std::size_t submitted = EncodedCount();

    Advance(10);  // 30 frames a second: the next submission is due 33,333 us after the last
    Deposit();
    EXPECT_TRUE(session->videoPlane.deferredVideoFrame.load());
    EXPECT_FALSE(session->EncodeRepeatVideoFrame(Now(), true));
    EXPECT_TRUE(session->videoPlane.deferredVideoFrame.load()) << "still too early for the held frame";

    Advance(23);  // 33 ms after the submission
    session->EncodeRepeatVideoFrame(Now(), true);
    EXPECT_TRUE(session->videoPlane.deferredVideoFrame.load());
    // Set directly because Advance takes whole milliseconds. At 33,000 us the frame is still 333
    // us early; 334 us more make 33,334, just past the due time of 33,333.
    test::g_videoPlaneNowNs += 334'000;  // 33,334 us after it
    session->EncodeRepeatVideoFrame(Now(), true);
    EXPECT_FALSE(session->videoPlane.deferredVideoFrame.load());
    ASSERT_TRUE(script->WaitForEncoded(submitted + 1, std::chrono::seconds(5)));
    const auto units = CollectUnits(1);
    ASSERT_EQ(units.size(), 1u);
    // No deposit followed the held one, so the session's current serial is still that of the held
    // frame.
    EXPECT_EQ(units[0].captureSerial, session->captureSerial.load()) << "the held frame keeps its own serial";
    EXPECT_FALSE(session->EncodeRepeatVideoFrame(Now(), true)) << "nothing is held any more";
}

TEST_F(VideoPlaneTest, KeyframeRequestsCarryTokensUntilTheirOwnKeyframeComesOut) {
    StartHosting();
    Deposit();
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    ASSERT_FALSE(session->videoPlane.keyframePending.load());

    // A coalesced request right after a keyframe is dropped; a plain one is not.
    Advance(300);
    // The 300 ms lie inside the 500 ms after a keyframe in which coalesced requests are dropped.
    // The token counts accepted requests: a dropped one leaves it alone, while a plain one raises
    // it even if a request is already pending.
    const std::uint64_t tokenBefore = session->videoPlane.KeyframeToken();
    session->ForceVideoKeyframe(true);
    EXPECT_FALSE(session->videoPlane.keyframePending.load());
    EXPECT_EQ(session->videoPlane.KeyframeToken(), tokenBefore);
    session->ForceVideoKeyframe(false);
    EXPECT_TRUE(session->videoPlane.keyframePending.load());
    EXPECT_EQ(session->videoPlane.KeyframeToken(), tokenBefore + 1);
    session->ForceVideoKeyframe(false);
    EXPECT_EQ(session->videoPlane.KeyframeToken(), tokenBefore + 2) << "plain requests always count";

    // The frame submitted now answers the newest token; a request made while it is encoded stays pending.
    const std::size_t before = EncodedCount();
    Advance(40);
    Deposit();
    // The wait fixes the order. This frame is encoded for token tokenBefore + 2 before the next
    // request raises the count to tokenBefore + 3, so its keyframe is one token behind and must
    // not clear the pending flag.
    ASSERT_TRUE(script->WaitForEncoded(before + 1, std::chrono::seconds(5)));
    EXPECT_TRUE(script->EncodedFrames().back().forceKeyframe);
    session->ForceVideoKeyframe(false);
    const auto answered = CollectUnits(1);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_TRUE(answered[0].keyframe);
    EXPECT_TRUE(session->videoPlane.keyframePending.load()) << "the keyframe answered an older token";

    Advance(40);
    Deposit();
    const auto newest = CollectUnits(1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_TRUE(newest[0].keyframe);
    EXPECT_FALSE(session->videoPlane.keyframePending.load());
    // An exact comparison works because the fake clock has not moved since the deposit.
    EXPECT_EQ(session->videoPlane.lastKeyframeAt.load(), Now());

    session->ForceVideoKeyframe(true);
    EXPECT_FALSE(session->videoPlane.keyframePending.load()) << "coalesced requests wait 500 ms after a keyframe";
    Advance(500);
    // Exactly 500 ms after the keyframe is late enough; the limit itself belongs to the accepted
    // side.
    session->ForceVideoKeyframe(true);
    EXPECT_TRUE(session->videoPlane.keyframePending.load());
    const std::uint64_t pendingToken = session->videoPlane.KeyframeToken();
    session->ForceVideoKeyframe(true);
    EXPECT_EQ(session->videoPlane.KeyframeToken(), pendingToken) << "a pending request absorbs coalesced ones";
}

TEST_F(VideoPlaneTest, AnOutputQueueOverflowForcesAKeyframe) {
    // Bounds for a loaded machine; every wait ends as soon as its event arrived.
    constexpr auto kLimit = std::chrono::seconds(30);
    StartHosting();
    Deposit();
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    // The worker learns of the loss at its next drain: an idle one, or the one after the next frame.
    script->DropOnce();
    Advance(40);
    Deposit();
    // The count is a total, so 2 stands for the first frame and the one just deposited.
    ASSERT_TRUE(script->WaitForEncoded(2, kLimit));
    // Drained as the capture worker does, the loss turns into a keyframe request.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // The limit uses the real clock because the fake one stands still inside this loop and would
    // never end it.
    while (!session->videoPlane.keyframePending.load() && std::chrono::steady_clock::now() < deadline) {
        {
            // DrainAppleVideoOutputLocked expects its caller to hold this mutex. The inner block
            // releases it before the sleep, so other threads can take it between two rounds.
            std::lock_guard encode(session->videoPlane.videoEncodeMutex);
            session->DrainAppleVideoOutputLocked();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(session->videoPlane.keyframePending.load());
    // 40 ms is more than the 33,333 us between submissions, so the next frame is submitted at once
    // and not held back.
    Advance(40);
    Deposit();
    const auto units = CollectUnits(1, kLimit);
    // The number of units depends on when the loss was noticed, so only the presence of one is
    // required, and the check below looks at the first.
    ASSERT_FALSE(units.empty());
    // A loss noticed before the second frame made that frame the keyframe, one noticed after it the third; either
    // way the first unit after the loss is a keyframe.
    EXPECT_TRUE(units.front().keyframe) << "the viewers get a fresh reference";
}

TEST_F(VideoPlaneTest, ADisplaySizeChangeStartsAnEpochAtTheNewSize) {
    StartHosting();
    Deposit();
    const auto before = CollectUnits(1);
    ASSERT_EQ(before.size(), 1u);
    const std::uint32_t epoch = session->videoPlane.videoEpoch.load();

    // Capturing starts after the first frame, so the text holds only what the size change logs.
    test::LogCapture log;
    Advance(40);
    // The new frame size alone sets off the change. Log lines, epoch and canvas are checked right
    // after the call, so the rebuild has to be finished before Deposit returns.
    const std::uint64_t serial = Deposit(256, 160);
    const std::string text = log.Text();
    EXPECT_NE(text.find("[CAPTURE] Display pixel size changed 320x192 -> 256x160; rebuilding capture and encoder "
                        "state."),
              std::string::npos);
    EXPECT_NE(text.find("[CAPTURE] H.264 encoder reconfigured for 256x160."), std::string::npos);
    EXPECT_NE(text.find("[CAPTURE] Display reconfiguration started video epoch " + std::to_string(epoch + 1) + "."),
              std::string::npos);
    EXPECT_EQ(session->videoPlane.videoEpoch.load(), epoch + 1);
    EXPECT_EQ(session->Configuration().Width(), 256u);
    // Tiles are 32 pixels wide and high: 256 / 32 gives 8 columns and 160 / 32 gives 5 rows.
    EXPECT_EQ(session->Configuration().TilesX(), 8);
    EXPECT_EQ(session->Configuration().TilesY(), 5);
    {
        // One lock covers both the null check and the use of the encoder, so the two see the same
        // object.
        std::lock_guard encoder(session->videoPlane.encoderMutex);
        ASSERT_TRUE(session->videoPlane.gpuEncoder);
        EXPECT_EQ(session->videoPlane.gpuEncoder->Width(), 256u);
    }
    VideoAu old;
    // Reads with the sequence number of a unit that was collected earlier. Dropped, unlike not
    // produced, tells a reader that the unit existed but is gone.
    EXPECT_EQ(session->ReadVideoAu(before[0].seq, old, 0, true), kVideoAuDropped) << "the new epoch emptied the ring";
    EXPECT_TRUE(session->fullTileFrameRequested.load());

    const auto after = CollectUnits(1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].keyframe);
    EXPECT_EQ(after[0].captureSerial, serial);
}

TEST_F(VideoPlaneTest, AnEncoderThatCannotReconfigureLeavesTheVideoPlane) {
    StartHosting();
    Deposit();
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    // Changed only once the first encoder runs, so the failure hits the reopening for the new size
    // and not the start of hosting.
    script->SetOpenResult(false);
    test::LogCapture log;
    Advance(40);
    Deposit(256, 160);
    EXPECT_TRUE(log.Contains(
        "[CAPTURE] Hardware video encoder could not reconfigure for 256x160; video plane disabled."));
    EXPECT_FALSE(session->HardwareVideoExpected());
    EXPECT_TRUE(session->videoPlane.videoFailed.load()) << "the next recovery pass takes it from here";
}

TEST_F(VideoPlaneTest, AdmissionFollowsTheViewersAndLetsAPendingKeyframeThrough) {
    StartHosting();
    Deposit();
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    const std::uint32_t epoch = session->videoPlane.videoEpoch.load();
    session->RegisterViewerVideo(7);
    // Marks ten frames of the current epoch as sent to viewer 7 while no feedback ever arrives, so
    // the number of frames in flight only grows.
    for (std::uint32_t frame = 1; frame <= 10; ++frame) {
        session->NoteViewerVideoSent(7, frame, epoch);
    }
    EXPECT_FALSE(session->VideoAdmissionOpen()) << "ten frames without any decode exceed the budget";

    // A closed admission holds the frame back instead of submitting it.
    const std::size_t before = EncodedCount();
    // 100 ms is well past the pacing interval, so only the closed admission can be the reason that
    // this frame is held.
    Advance(100);
    Deposit();
    EXPECT_TRUE(session->videoPlane.deferredVideoFrame.load());
    EXPECT_FALSE(session->EncodeRepeatVideoFrame(Now(), true));
    EXPECT_EQ(EncodedCount(), before);

    // A pending keyframe must reach the encoder while an active viewer waits for it.
    session->ForceVideoKeyframe(false);
    EXPECT_TRUE(session->VideoAdmissionOpen());
    session->SetViewerVideoActive(7, false);
    EXPECT_FALSE(session->VideoAdmissionOpen()) << "no active viewer needs it now";
    session->SetViewerVideoActive(7, true);
    // No new frame is deposited from here on. The frame held earlier goes out through
    // EncodeRepeatVideoFrame, and the pending request turns it into a keyframe.
    Advance(40);
    session->EncodeRepeatVideoFrame(Now(), true);
    EXPECT_TRUE(script->WaitForEncoded(before + 1, std::chrono::seconds(5)));
    EXPECT_TRUE(script->EncodedFrames().back().forceKeyframe);
}

TEST_F(VideoPlaneTest, AHeldEncoderOpensOnceTheCodecIsKnownAndHevcFallsBackToH264) {
    // HEVC cannot open on this machine; H.264 can.
    struct NoHevc final : MacVideoBackend {
        explicit NoHevc(std::unique_ptr<MacVideoBackend> inner) : inner(std::move(inner)) {}
        bool Open(const MacVideoOpen& open, int& delay) override {
            // The codec is tested first, so a HEVC open is refused without reaching the scripted
            // backend, while an H.264 open passes through with its own result. The remaining
            // methods only forward.
            return open.codec != kVideoCodecHevc && inner->Open(open, delay);
        }
        void Configure(std::uint32_t fps, std::uint32_t bps) override { inner->Configure(fps, bps); }
        void Encode(const MacVideoInput& input) override { inner->Encode(input); }
        bool Pop(MacVideoOutput& output) override { return inner->Pop(output); }
        bool Dropped() override { return inner->Dropped(); }
        bool Failed(std::int64_t nowMs, bool admission) override { return inner->Failed(nowMs, admission); }
        void Flush() override { inner->Flush(); }
        std::unique_ptr<MacVideoBackend> inner;
    };
    // Each backend the session asks for is a scripted one wrapped in NoHevc. The override is a
    // local object and has to be in place before Initialize, and it must last through the
    // deposits, because here the encoder opens during one of them.
    ScopedVideoBackendOverride noHevc([factory = script->Factory()] { return std::make_unique<NoHevc>(factory()); });

    // Startup is done by hand here because the codec state must be set before Initialize, which
    // decides whether to open the encoder or to hold it.
    session->PrepareFreshViewerSession();
    session->videoPlane.encoderOpenPending.store(true);
    session->videoPlane.codecKnown.store(false);
    // The wait would end after 700 ms, but the clock moves only 40 ms before the encoder opens.
    // That shows the codec becoming known, not the timeout, ended the hold.
    session->videoPlane.codecWaitDeadline.store(Now() + 700 * test::kMsNs);
    session->Initialize();
    session->Ingest().SetRunning(true);
    Deposit();
    EXPECT_FALSE(session->HardwareVideoExpected()) << "held for the viewer's codecs";

    test::LogCapture log;
    // The codec is stored before the flag that announces it, so whoever sees codecKnown set also
    // finds the right codec.
    session->videoPlane.negotiatedCodec.store(kVideoCodecHevc);
    session->videoPlane.codecKnown.store(true);
    Advance(40);
    Deposit();
    const std::string text = log.Text();
    EXPECT_NE(text.find("[CAPTURE] VideoToolbox HEVC encoder unavailable; falling back to H.264."), std::string::npos);
    EXPECT_NE(text.find("[CAPTURE] VideoToolbox Hardware H.264 encoder ready (320x192, 2500 kbps) - opened for the "
                        "viewer's codec."),
              std::string::npos);
    EXPECT_EQ(session->HardwareVideoCodec(), kVideoCodecH264);
    // The fallback also corrects the negotiated codec. Left at HEVC it would differ from the
    // running encoder, which is the condition that makes a deposit switch codecs in the next test.
    EXPECT_EQ(session->videoPlane.negotiatedCodec.load(), kVideoCodecH264);
    EXPECT_FALSE(session->videoPlane.encoderOpenPending.load());
}

TEST_F(VideoPlaneTest, ANewlyNegotiatedCodecSwitchesTheEncoderInANewEpoch) {
    StartHosting();
    Deposit();
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    const std::uint32_t epoch = session->videoPlane.videoEpoch.load();
    test::LogCapture log;
    // Storing the value does nothing by itself. The next Deposit notices that it differs from the
    // open encoder and makes the switch, so the checks come after that call.
    session->videoPlane.negotiatedCodec.store(kVideoCodecHevc);
    Advance(40);
    Deposit();
    EXPECT_EQ(session->HardwareVideoCodec(), kVideoCodecHevc);
    EXPECT_EQ(session->videoPlane.videoEpoch.load(), epoch + 1);
    EXPECT_TRUE(log.Contains("[CAPTURE] Switched hardware video to HEVC/H.265 (epoch " + std::to_string(epoch + 1) +
                             ")."));
    const auto units = CollectUnits(1);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_TRUE(units[0].keyframe);
}

TEST_F(VideoPlaneTest, ViewerMessagesReachTheVideoPlane) {
    // The viewer is registered before hosting starts, so the refusal on the next line can only
    // come from the encoder that is not there yet.
    session->RegisterViewerVideo(5);
    EXPECT_FALSE(session->CanUseVideoPlane()) << "no encoder yet";
    StartHosting();
    EXPECT_TRUE(session->CanUseVideoPlane());
    Deposit();
    ASSERT_EQ(CollectUnits(1).size(), 1u);
    const std::uint32_t epoch = session->videoPlane.videoEpoch.load();
    session->NoteViewerVideoSent(5, 1, epoch);
    EXPECT_EQ(session->ViewerVideoDelivery(5).sentHigh, 1u);

    // A decoded report with a keyframe request: coalesced, so not within 500 ms of the last keyframe.
    EXPECT_TRUE(session->OnViewerVideoFeedback(5, VideoFeedbackHeader{epoch, 1, 1, 0}));
    EXPECT_FALSE(session->videoPlane.keyframePending.load());
    EXPECT_TRUE(session->VideoPlaneConfirmed());
    Advance(500);
    // The same report as before, so the 500 ms that have passed are the only reason it now counts.
    EXPECT_TRUE(session->OnViewerVideoFeedback(5, VideoFeedbackHeader{epoch, 1, 1, 0}));
    EXPECT_TRUE(session->videoPlane.keyframePending.load());

    // A tab coming back to the front asks for a keyframe whatever the timing.
    const std::uint64_t token = session->videoPlane.KeyframeToken();
    session->SetViewerVideoActive(5, false);
    session->SetViewerVideoActive(5, true);
    // A request was already pending, yet the token still rises by one: coming back to the front
    // counts like a plain request, not a coalesced one.
    EXPECT_EQ(session->videoPlane.KeyframeToken(), token + 1);

    // Giving up video for complete tiles owes that viewer a complete tile frame.
    session->fullTileFrameRequested.store(false);
    session->fullTileFrameSent.store(true);
    EXPECT_TRUE(session->OnViewerVideoFeedback(5, VideoFeedbackHeader{epoch, 0, 0, kVideoFeedbackWantsTiles}));
    // Both flags were given the opposite values before the report, so these results must come from
    // the feedback itself.
    EXPECT_TRUE(session->fullTileFrameRequested.load());
    EXPECT_FALSE(session->fullTileFrameSent.load());
    EXPECT_TRUE(session->ViewerVideoDelivery(5).tilesRequested);

    session->RemoveViewerVideo(5);
    // Asking about a removed viewer is allowed and gives a delivery state that starts from zero.
    EXPECT_EQ(session->ViewerVideoDelivery(5).sentHigh, 0u);
}

TEST_F(VideoPlaneTest, SendLoopsReadTheConfigurationWhileKeyframesRefreshIt) {
    StartHosting();
    std::atomic<bool> done{false};
    std::atomic<int> snapshots{0};
    // A send loop asks for the stream configuration while every unit the capture side pops is a keyframe that
    // replaces the encoder's parameter sets.
    std::thread sendLoop([&] {
        // The output vector and the two bytes belong to this thread alone; the test thread shares
        // only the session and the two atomics with it.
        std::vector<std::uint8_t> paramSets;
        std::uint8_t codec = 0;
        std::uint8_t range = 0;
        while (!done.load()) {
            if (session->SnapshotVideoConfig(paramSets, codec, range)) {
                snapshots.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 40; ++i) {
        session->ForceVideoKeyframe(false);
        Advance(40);
        Deposit();
        // The result is ignored on purpose. On a slow machine a round may end without its unit,
        // which is also why the check below asks for 20 keyframes out of 40 rounds.
        CollectUnits(1, std::chrono::milliseconds(200));
    }
    // The flag must be set before the join, or the loop would never end, and the join must come
    // before the locals it uses go away.
    done.store(true);
    sendLoop.join();
    EXPECT_GT(snapshots.load(), 0);
    EXPECT_GE(session->videoPlane.Counters().keyframes, 20u);
}

TEST_F(VideoPlaneTest, TheCaptureThreadsCarryCapturesIntoTheRing) {
    session->steadyNowNs = nullptr;  // the threads pace themselves by the real clock
    StartHosting();
    // Puts the session back into the stopped state, so that StartCaptureThread is what sets the
    // capture going.
    session->Ingest().SetRunning(false);
    ASSERT_TRUE(session->StartCaptureThread());

    // Nobody drains the encoder here: the capture worker moves its units into the ring.
    std::vector<VideoAu> units;
    std::uint32_t colour = 0x102030FF;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Returns 0 for no units, 1 while the first and last unit share a serial and 2 once they
    // differ. It is not a count, so 2 is its highest value.
    const auto distinctCaptures = [&]() -> std::size_t {
        if (units.empty()) {
            return 0;
        }
        return units.back().captureSerial == units.front().captureSerial ? 1 : 2;
    };
    while (distinctCaptures() < 2 && std::chrono::steady_clock::now() < deadline) {
        // No stream may be live in the first rounds. Once one is, the sample takes its size from
        // that stream's own configuration.
        const auto live = backend->LiveStreams();
        if (!live.empty()) {
            const auto config = backend->Streams()[live.back()].configuration;
            backend->PushSample(live.back(), platform::MakeSolidSample(config.width, config.height, colour));
            // Only the top byte changes, from 0x10 to 0x11 and so on, which makes each pushed
            // picture differ from the one before.
            colour += 0x01000000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        VideoAu au;
        // Reads until the ring has nothing newer. A copied unit is kept and a dropped one skipped,
        // both moving readSeq on; a held one leaves the loop with readSeq unchanged, so the next
        // round asks for the same unit again.
        for (int result; (result = session->ReadVideoAu(readSeq, au, 0, true)) != kVideoAuNotProduced;) {
            if (result == kVideoAuCopied) {
                units.push_back(au);
            }
            if (result == kVideoAuHeld) {
                break;
            }
            ++readSeq;
        }
    }
    // The threads stop before the main queue is run, so the work still queued there is handled
    // while the session exists and nothing new is added by them.
    session->StopCaptureThread();
    platform::MainQueue::Instance().RunPending();
    ASSERT_EQ(distinctCaptures(), 2u);
    EXPECT_TRUE(units.front().keyframe);
    for (const VideoAu& unit : units) {
        // Serials are only checked against their range because one capture can be encoded more
        // than once, so neighbouring units may carry the same one.
        EXPECT_GE(unit.captureSerial, 1u);
        EXPECT_LE(unit.captureSerial, session->captureSerial.load());
    }
    EXPECT_GT(units.back().captureSerial, units.front().captureSerial) << "later captures follow";
}

}  // namespace
}  // namespace vorlyn
