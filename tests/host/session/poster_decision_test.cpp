/*
 * Checks how the facts about one viewer lead to a poster being sent, held back or retired, and
 * which keyframes count as startup posters. Each table case starts from the same base viewer,
 * changes only the facts it is about and compares the one action that DecidePoster returns. Time
 * is a plain number inside the facts, so no case depends on a real clock.
 */
#include "host/session/poster_decision.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorlyn {
namespace {

// The present as nanoseconds, 100 s. The table counts back from it, at most 5 s to 95 s, so its
// times stay positive.
constexpr std::int64_t kNow = 100'000'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

TEST(PosterDecisionTest, OnlyStartupKeyframesArePosters) {
    EXPECT_TRUE(IsStartupPoster(1, 0));   // full picture
    EXPECT_TRUE(IsStartupPoster(1, 1));   // low-bandwidth
    EXPECT_FALSE(IsStartupPoster(1, 4));  // video-plane keyframe
    EXPECT_FALSE(IsStartupPoster(1, 5));
    EXPECT_FALSE(IsStartupPoster(0, 0));  // a delta frame
}

// A viewer whose video is on in epoch 7 and that has been sent units 1 to 3.
PosterFacts VideoViewer() {
    PosterFacts facts;
    facts.delivery.active = true;
    facts.delivery.epoch = 7;
    facts.delivery.firstSent = 1;
    facts.delivery.sentHigh = 3;
    // Equal to delivery.epoch, which puts the viewer on the current epoch. The retire cases for
    // another epoch break the match by setting delivery.epoch to 6.
    facts.loopEpoch = 7;
    facts.hardwareVideoExpected = true;
    facts.nowNs = kNow;
    return facts;
}

TEST(PosterDecisionTest, Table) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so a case can carry no
        // state besides the facts it is handed.
        void (*change)(PosterFacts&);
        PosterAction expected;
    };
    const Case cases[] = {
        {"video usable, not decoding yet: hold", [](PosterFacts&) {}, PosterAction::Hold},
        {"viewer on another epoch: retire", [](PosterFacts& f) { f.delivery.epoch = 6; }, PosterAction::Retire},
        {"no hardware video: send", [](PosterFacts& f) { f.hardwareVideoExpected = false; }, PosterAction::Send},
        {"background tab: send", [](PosterFacts& f) { f.delivery.active = false; }, PosterAction::Send},
        {"asked for complete tiles: send",
         [](PosterFacts& f) {
             f.delivery.tilesRequested = true;
             f.delivery.epoch = 6;  // the epoch only matters for a viewer that shows video
         },
         PosterAction::Send},
        {"confirmed and caught up: retire",
         [](PosterFacts& f) {
             f.videoPlaneConfirmed = true;
             f.delivery.decodedHigh = 3;
         },
         PosterAction::Retire},
        {"confirmed, behind but progressing: retire",
         [](PosterFacts& f) {
             f.videoPlaneConfirmed = true;
             f.delivery.decodedHigh = 2;
             // The last progress lies 3 s back, at 97 s, and still counts as progressing. The next
             // case puts it 4 s back, at 96 s, and also sets behindSince.
             f.delivery.progressAt = kNow - 3 * kSecond;
         },
         PosterAction::Retire},
        {"confirmed, behind and stuck for 4 s: send",
         [](PosterFacts& f) {
             f.videoPlaneConfirmed = true;
             f.delivery.decodedHigh = 2;
             f.delivery.progressAt = kNow - 4 * kSecond;
             f.delivery.behindSince = kNow - 5 * kSecond;
         },
         PosterAction::Send},
        {"decoding but not confirmed: send",
         [](PosterFacts& f) { f.delivery.decodedHigh = 3; }, PosterAction::Send},
        {"video waits for this poster, nothing sent yet: send",
         [](PosterFacts& f) {
             f.blockedOnOwnership = true;
             // Both go back to 0 to stand for no unit sent. The next case has the same block but
             // keeps units 1 to 3, and the answer turns from Send to Hold.
             f.delivery.firstSent = 0;
             f.delivery.sentHigh = 0;
         },
         PosterAction::Send},
        {"blocked, but units already went out: hold", [](PosterFacts& f) { f.blockedOnOwnership = true; },
         PosterAction::Hold},
        {"posters released: send", [](PosterFacts& f) { f.postersReleased = true; }, PosterAction::Send},
        {"software routing, not decoding yet: hold (the video configuration goes first)",
         [](PosterFacts& f) { f.routing = PlaneRouting::SoftwareEncoder; }, PosterAction::Hold},
        {"software routing, confirmed and caught up: send (video does not carry the exact picture)",
         [](PosterFacts& f) {
             f.routing = PlaneRouting::SoftwareEncoder;
             f.videoPlaneConfirmed = true;
             f.delivery.decodedHigh = 3;
         },
         PosterAction::Send},
        {"software routing, viewer on another epoch: retire",
         [](PosterFacts& f) {
             f.routing = PlaneRouting::SoftwareEncoder;
             f.delivery.epoch = 6;
         },
         PosterAction::Retire},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that a change made by one case cannot reach the next.
        PosterFacts facts = VideoViewer();
        c.change(facts);
        EXPECT_EQ(DecidePoster(facts), c.expected);
    }
}

}  // namespace
}  // namespace vorlyn
