/*
 * Checks what a call's state reports after each change: its roster, camera and share pictures,
 * presenter, speaking levels and chat log. Each test drives its own CallState through setters and
 * submit calls, then reads it back through getters or callback accessors, which the helpers at the
 * top turn into plain values. The speaking level of this machine is the exception: free functions
 * hold it outside the CallState objects, so it can outlive a test, and the tests that read it set
 * it first. Several tests depend on call order, since the conversation kind decides whether remote
 * control takes effect, and remote control decides whether a presenter is accepted.
 */
#include "calls/state/call_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vorlyn::call {
namespace {

// Keeps the order in which the state reports its entries, so comparing the result checks sorting
// as well as membership.
std::vector<std::uint16_t> Ids(const CallState& state) {
    std::vector<std::uint16_t> ids;
    for (const ParticipantInfo& party : state.Participants()) ids.push_back(party.id);
    return ids;
}

// Returns a copy, so later changes to the state do not show in it. An unknown id records a
// non-fatal failure and yields a default entry, which lets the calling test run on.
ParticipantInfo Party(const CallState& state, std::uint16_t id) {
    for (const ParticipantInfo& party : state.Participants()) {
        if (party.id == id) return party;
    }
    ADD_FAILURE() << "no participant " << id;
    return {};
}

// Copies the pixels while the callback runs, so nothing here uses the pointer after it returns. An
// empty result means that no picture was handed over; width then keeps the caller's value.
std::vector<std::uint8_t> Frame(const CallState& state, std::uint16_t id, int* width = nullptr) {
    std::vector<std::uint8_t> copy;
    state.WithFrame(id, [&](int w, int h, const std::uint8_t* pixels) {
        // Four bytes per pixel; the cast comes first so that the whole product is computed in
        // size_t. A 4 by 2 picture gives 4 * 2 * 4 = 32 bytes.
        copy.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
        if (width != nullptr) *width = w;
    });
    return copy;
}

// The flag changes only if the state calls back, so a callback that never runs means that no share
// picture is held.
bool HasShareFrame(const CallState& state) {
    bool has = false;
    state.WithShareFrame([&](int, int, const std::uint8_t*) { has = true; });
    return has;
}

std::vector<std::uint8_t> Pixels(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    // The bytes run 1, 8, 15, 22 and so on, modulo 256. As 7 is odd, no value repeats within 256
    // bytes, so a copy from the wrong offset would not compare equal.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return pixels;
}

// The time is not zero because the state replaces a zero time with the current one.
ChatMessage Message(std::uint64_t id) { return {.sender = 2, .text = L"hi", .id = id, .time = 1}; }

TEST(CallStateTest, StartsAsAnEmptyMeetingWithoutPresenter) {
    const CallState state;
    EXPECT_EQ(state.Kind(), ConversationKind::Meeting);
    EXPECT_EQ(state.Presenter(), kNobody);
    EXPECT_FALSE(state.RemoteActive());
    EXPECT_TRUE(state.Participants().empty());
    EXPECT_EQ(state.UnreadChatCount(), 0u);
}

TEST(CallStateTest, ParticipantsAreKeptSortedAndUpdatedInPlace) {
    CallState state;
    // The ids arrive as 7, 0, 3, so neither insertion order nor its reverse could pass for sorted
    // order. Id 0 is an ordinary participant here.
    state.UpsertParticipant(7, L"Gus", false);
    state.UpsertParticipant(0, L"Host", false);
    state.UpsertParticipant(3, L"Ada", false);
    EXPECT_EQ(Ids(state), (std::vector<std::uint16_t>{0, 3, 7}));

    // Set before the second upsert, so that the upsert has device flags it could wrongly reset.
    state.SetDeviceState(3, true, true);
    state.UpsertParticipant(3, L"Ada L.", true);
    EXPECT_EQ(Ids(state), (std::vector<std::uint16_t>{0, 3, 7}));
    const ParticipantInfo ada = Party(state, 3);
    EXPECT_EQ(ada.name, L"Ada L.");
    EXPECT_TRUE(ada.isSelf);
    EXPECT_TRUE(ada.mic && ada.camera);  // an update keeps the rest of the entry

    // Id 42 is not in the roster: these calls must neither create an entry for it nor remove
    // someone else. Only the removal of 0 may show in the list below.
    state.SetDeviceState(42, true, true);
    state.SetShareState(42, true, true, 1);
    state.RemoveParticipant(42);
    state.RemoveParticipant(0);
    EXPECT_EQ(Ids(state), (std::vector<std::uint16_t>{3, 7}));
}

TEST(CallStateTest, APictureIsStoredOnlyWhenItFitsAndItsOwnerIsKnown) {
    // One submission and whether the participant's picture should be kept. The same row is also
    // tried as a share picture, where the id plays no part.
    struct Case {
        const char* what;
        std::uint16_t id;
        int width;
        int height;
        bool nullPixels;
        std::size_t length;
        bool stored;
    };
    // With both sides at this value the picture would need 4 * (2^31 - 1)^2 bytes, just under
    // 2^64. That exceeds int and signed 64-bit arithmetic, so a size check done in either would
    // overflow.
    constexpr int kMax = std::numeric_limits<int>::max();
    const Case cases[] = {
        {"exact", 3, 4, 2, false, 32, true},
        {"longer buffer", 3, 4, 2, false, 64, true},
        {"one byte short", 3, 4, 2, false, 31, false},
        {"zero width", 3, 0, 2, false, 64, false},
        {"negative height", 3, 4, -2, false, 64, false},
        {"no pixels", 3, 4, 2, true, 64, false},
        {"unknown participant", 8, 4, 2, false, 64, false},
        {"size whose byte count overflows", 3, kMax, kMax, false, 64, false},
    };
    // Holds 4 * 4 * 4 = 64 bytes, the largest length a row claims, so no row announces more memory
    // than there is.
    const std::vector<std::uint8_t> pixels = Pixels(4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state for each row keeps a picture accepted earlier from hiding a rejection.
        CallState state;
        state.UpsertParticipant(3, L"Ada", false);
        const std::uint8_t* data = c.nullPixels ? nullptr : pixels.data();
        EXPECT_EQ(state.SubmitFrame(c.id, c.width, c.height, data, c.length), c.stored);
        EXPECT_EQ(Party(state, 3).hasFrame, c.stored);
        int width = 0;
        const std::vector<std::uint8_t> frame = Frame(state, 3, &width);
        // For the row with the longer buffer this also shows that just the 32 bytes the size calls
        // for are kept, not all 64.
        if (c.stored) {
            EXPECT_EQ(width, 4);
            EXPECT_EQ(frame, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 32));
        }
        // A share picture has no owner to look up, so the row with unknown id 8 is accepted here
        // while the rows with a bad size or buffer still fail. No presenter has to be set first.
        EXPECT_EQ(state.SubmitShareFrame(c.width, c.height, data, c.length), c.stored || c.id != 3);
    }
}

TEST(CallStateTest, CameraOffAndWithheldVideoDropThePicture) {
    CallState state;
    state.UpsertParticipant(3, L"Ada", false);
    const std::vector<std::uint8_t> pixels = Pixels(2, 2);
    state.SetDeviceState(3, true, true);
    ASSERT_TRUE(state.SubmitFrame(3, 2, 2, pixels.data(), pixels.size()));
    state.SetDeviceState(3, true, false);
    EXPECT_FALSE(Party(state, 3).hasFrame);
    EXPECT_TRUE(Frame(state, 3).empty());

    // The camera is still off from the call above, yet the picture is accepted: switching the
    // camera off drops the held picture but does not block later ones.
    ASSERT_TRUE(state.SubmitFrame(3, 2, 2, pixels.data(), pixels.size()));
    state.SetVideoWithheld(3, true);
    EXPECT_FALSE(Party(state, 3).hasFrame);
    EXPECT_TRUE(Party(state, 3).videoWithheld);
    // Withholding works the same way: the change to true dropped the picture, and one submitted
    // afterwards is kept. That gives the repeated call below something to lose.
    ASSERT_TRUE(state.SubmitFrame(3, 2, 2, pixels.data(), pixels.size()));
    state.SetVideoWithheld(3, true);  // no change: the picture stays
    EXPECT_TRUE(Party(state, 3).hasFrame);
}

TEST(CallStateTest, RemoteControlInADirectCallShutsOutThePresentedScreen) {
    CallState state;
    const std::vector<std::uint8_t> pixels = Pixels(2, 2);
    state.SetPresenter(5);
    ASSERT_TRUE(state.SubmitShareFrame(2, 2, pixels.data(), pixels.size()));

    state.SetRemoteActive(true);  // in a meeting remote control never counts
    EXPECT_FALSE(state.RemoteActive());
    EXPECT_EQ(state.Presenter(), 5);
    EXPECT_TRUE(HasShareFrame(state));

    // The kind has to change first, because the state ignores remote control while it is a
    // meeting.
    state.SetKind(ConversationKind::DirectCall);
    state.SetRemoteActive(true);
    EXPECT_TRUE(state.RemoteActive());
    // Starting remote control clears the presenter and the share picture together. While it lasts,
    // new share pictures are refused and a new presenter is ignored, which the next lines try one
    // after the other.
    EXPECT_EQ(state.Presenter(), kNobody);
    EXPECT_FALSE(HasShareFrame(state));
    EXPECT_FALSE(state.SubmitShareFrame(2, 2, pixels.data(), pixels.size()));
    EXPECT_FALSE(HasShareFrame(state));
    state.SetPresenter(5);
    EXPECT_EQ(state.Presenter(), kNobody);

    // Going back to a meeting ends remote control by itself, so presenting works again without a
    // call to SetRemoteActive(false).
    state.SetKind(ConversationKind::Meeting);
    EXPECT_FALSE(state.RemoteActive());
    state.SetPresenter(5);
    EXPECT_EQ(state.Presenter(), 5);
    ASSERT_TRUE(state.SubmitShareFrame(2, 2, pixels.data(), pixels.size()));
    // The share picture goes with its presenter; no separate call is needed to drop it.
    state.SetPresenter(kNobody);
    EXPECT_FALSE(HasShareFrame(state));
}

TEST(CallStateTest, ASpeakingLevelFadesWithAge) {
    CallState state;
    state.UpsertParticipant(3, L"Ada", false);
    state.SetDeviceState(3, true, false);
    ASSERT_TRUE(state.TrySubmitSpeechLevel(3, 0.8f, 1000));
    struct Case {
        std::uint64_t nowMs;
        float expected;
    };
    // The level holds for the first 60 ms, then falls in a straight line to zero at 320 ms. At
    // 1190 its age is 190 ms, so 130 of the 260 fading ms are left and 0.8 becomes 0.4. At 1319
    // one ms is left, at 1320 none.
    const Case cases[] = {
        {1000, 0.8f}, {1040, 0.8f}, {1060, 0.8f}, {1190, 0.8f * 130 / 260}, {1319, 0.8f / 260}, {1320, 0},
        {999, 0},  // the level lies after the time asked about
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(state.SpeechLevel(3, c.nowMs), c.expected, 1e-6) << "at " << c.nowMs << " ms";
    }
}

TEST(CallStateTest, SpeakingLevelsAreClampedAndKeptOnlyForOthersWithTheirMicrophoneOn) {
    CallState state;
    state.UpsertParticipant(3, L"Ada", false);
    state.UpsertParticipant(4, L"Me", true);
    state.SetDeviceState(4, true, false);
    EXPECT_FALSE(state.TrySubmitSpeechLevel(3, 0.5f, 1000));  // microphone off
    EXPECT_FALSE(state.TrySubmitSpeechLevel(4, 0.5f, 1000));  // this machine's own party
    EXPECT_FALSE(state.TrySubmitSpeechLevel(9, 0.5f, 1000));

    state.SetDeviceState(3, true, false);
    // Odd values are accepted and corrected, not refused. Finite ones are clamped to 0..1, but
    // infinity counts as silence like NaN instead of becoming 1.
    const struct {
        float level;
        float stored;
    } cases[] = {{1.5f, 1}, {-0.5f, 0}, {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(state.TrySubmitSpeechLevel(3, c.level, 1000));
        // Read at the very time of submission, so no fading enters and the comparison can be
        // exact.
        EXPECT_EQ(state.SpeechLevel(3, 1000), c.stored) << "level " << c.level;
    }
}

TEST(CallStateTest, MicrophoneOffSilencesAPartyAtOnce) {
    CallState state;
    state.UpsertParticipant(3, L"Ada", false);
    state.UpsertParticipant(4, L"Me", true);
    state.SetDeviceState(3, true, false);
    state.SetDeviceState(4, true, false);
    ASSERT_TRUE(state.TrySubmitSpeechLevel(3, 0.6f, 1000));
    // Takes no participant id: the state applies this level to the party marked as self, here 4.
    SubmitLocalSpeechLevel(0.5f, 1000);
    // The word stores the level in 16 bits, so the value read back can be off by a step of about
    // 0.000015; hence the tolerance.
    EXPECT_NEAR(state.SpeechLevel(4, 1000), 0.5f, 1e-4);  // the own party reads the local word

    state.SetDeviceState(3, false, false);
    state.SetDeviceState(4, false, false);
    EXPECT_EQ(LocalSpeechWord(), 0u);
    // Switching the microphones on again at the same timestamp tells a discarded level from a
    // hidden one: had the levels only been masked, 0.6 and 0.5 would come back here.
    state.SetDeviceState(3, true, false);
    state.SetDeviceState(4, true, false);
    EXPECT_EQ(state.SpeechLevel(3, 1000), 0);
    EXPECT_EQ(state.SpeechLevel(4, 1000), 0);
}

TEST(CallStateTest, TheLocalLevelWordPacksLevelAndTime) {
    SubmitLocalSpeechLevel(1.0f, 12345);
    // The level fills the low 16 bits, with 1.0 as 65535, and the time in ms sits above it.
    EXPECT_EQ(LocalSpeechWord(), 65535u | (12345u << 16));
    SubmitLocalSpeechLevel(std::nanf(""), 7);
    // NaN becomes level 0 but the time is still written, so a silent word need not be zero.
    EXPECT_EQ(LocalSpeechWord(), 7u << 16);
    SubmitLocalSpeechLevel(2.0f, 7);
    // The mask leaves the level alone: 2.0 is clamped to full scale before packing.
    EXPECT_EQ(LocalSpeechWord() & 0xFFFF, 65535u);
    ClearLocalSpeechLevel();
    EXPECT_EQ(LocalSpeechWord(), 0u);
}

TEST(CallStateTest, TheChatKeepsTheLatest500AndItsReadMarkFollows) {
    CallState state;
    // 490 read and 10 unread messages fill the log to exactly 500, so the next one is the first to
    // push another out.
    for (std::uint64_t id = 1; id <= 490; ++id) state.AppendChat(Message(id));
    state.MarkChatRead();
    for (std::uint64_t id = 491; id <= 500; ++id) state.AppendChat(Message(id));
    ASSERT_EQ(state.UnreadChatCount(), 10u);

    state.AppendChat(Message(501));
    const std::vector<ChatMessage> log = state.ChatLog();
    ASSERT_EQ(log.size(), CallState::kMaxChatMessages);
    EXPECT_EQ(log.front().id, 2u);
    EXPECT_EQ(log.back().id, 501u);
    // Dropping id 1 moves every remaining message down one place, so the read mark has to go from
    // 490 to 489: 500 - 489 = 11 unread. A mark left at 490 would count 10 and lose a message.
    EXPECT_EQ(state.UnreadChatCount(), 11u);
    state.MarkChatRead();
    EXPECT_EQ(state.UnreadChatCount(), 0u);
}

TEST(CallStateTest, AChatMessageWithoutTimeGetsTheCurrentOne) {
    CallState state;
    // Taken before the append and cut to whole seconds like the stamp, so a stamped time cannot
    // lie below it unless the clock is set back. The 5 seconds allowed above it leave room for a
    // slow run.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    state.AppendChat({.sender = 1, .text = L"a", .id = 1, .time = 0});
    state.AppendChat({.sender = 1, .text = L"b", .id = 2, .time = 42});
    const std::vector<ChatMessage> log = state.ChatLog();
    EXPECT_GE(log[0].time, now);
    EXPECT_LE(log[0].time, now + 5);
    EXPECT_EQ(log[1].time, 42u);
}

TEST(CallStateTest, ClearReturnsToAnEmptyMeeting) {
    CallState state;
    const std::vector<std::uint8_t> pixels = Pixels(2, 2);
    // Remote control is only accepted in a direct call, so the kind is set before it.
    state.SetKind(ConversationKind::DirectCall);
    state.SetRemoteActive(true);
    state.SetChatHostOnly(true);
    state.UpsertParticipant(3, L"Ada", false);
    state.AppendChat(Message(1));
    state.Clear();
    EXPECT_EQ(state.Kind(), ConversationKind::Meeting);
    EXPECT_FALSE(state.RemoteActive());
    EXPECT_FALSE(state.ChatHostOnly());
    EXPECT_TRUE(state.Participants().empty());
    EXPECT_TRUE(state.ChatLog().empty());
    state.AppendChat(Message(2));
    EXPECT_EQ(state.UnreadChatCount(), 1u);  // the read mark went back too

    // Presenting needs a second round: the first one had remote control on, which would have
    // refused both the presenter and the share picture.
    state.SetPresenter(3);
    ASSERT_TRUE(state.SubmitShareFrame(2, 2, pixels.data(), pixels.size()));
    state.Clear();
    EXPECT_EQ(state.Presenter(), kNobody);
    EXPECT_FALSE(HasShareFrame(state));
}

TEST(CallStateTest, ClearAndRemovalSilenceThisMachineOnlyWhenItTookPart) {
    CallState state;
    // The level is set while the roster holds no own party. Neither removing another participant
    // nor clearing may then touch it, since this state has no claim on the machine's microphone.
    SubmitLocalSpeechLevel(0.5f, 1000);
    state.UpsertParticipant(3, L"Ada", false);
    state.RemoveParticipant(3);
    // Added again so that Clear also runs on a roster that is not empty but lacks an own party.
    state.UpsertParticipant(3, L"Ada", false);
    state.Clear();
    EXPECT_NE(LocalSpeechWord(), 0u);

    state.UpsertParticipant(4, L"Me", true);
    state.Clear();
    EXPECT_EQ(LocalSpeechWord(), 0u);

    // The Clear above zeroed the word, so it is set anew; otherwise the check after the removal
    // would pass without proving anything.
    SubmitLocalSpeechLevel(0.5f, 1000);
    state.UpsertParticipant(4, L"Me", true);
    state.RemoveParticipant(4);
    EXPECT_EQ(LocalSpeechWord(), 0u);
}

}  // namespace
}  // namespace vorlyn::call
