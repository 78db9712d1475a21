// A host's call roster applied by a viewer session: the call model's participants and conversation, the session's
// own id and flags, the streams its call decode worker forgets, and what this machine's camera and screen sharer
// are asked for.

#include "viewer/call_roster_apply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/registry/call_registry.h"
#include "calls/registry/local_media_sources.h"
#include "calls/state/call_state.h"
#include "net/connect/dial_intent.h"
#include "platform/main_queue.h"
#include "tests/support/log_capture.h"
#include "tests/viewer/call_fixtures.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

// Waits end as soon as their condition holds, so only a failing test takes this long.
constexpr auto kBound = 10s;

// Kept at file scope so that the installed media source callbacks need no captures. The first two
// count calls, while g_cameraKbps holds the last bitrate set.
std::atomic<int> g_cameraKeyframes{0};
std::atomic<int> g_shareKeyframes{0};
std::atomic<std::uint32_t> g_cameraKbps{0};

// By default a party has its microphone and camera on, may use its camera and asks for nothing, so
// a test spells out only what differs.
CallRosterEntry Party(std::uint16_t id, std::string name, std::uint8_t flags = 0, std::uint8_t mic = 1,
                      std::uint8_t camera = 1, std::uint8_t cameraAllowed = 1, std::uint16_t shareRequest = 0) {
    return {.id = id,
            .mic = mic,
            .camera = camera,
            .cameraAllowed = cameraAllowed,
            .flags = flags,
            .shareRequest = shareRequest,
            .name = std::move(name)};
}

// Keeps the order in which the call state lists its participants, so comparisons check order as
// well as membership.
std::vector<std::uint16_t> Ids() {
    std::vector<std::uint16_t> ids;
    for (const call::ParticipantInfo& participant : hostcall::HostCallState().Participants()) ids.push_back(participant.id);
    return ids;
}

// One session's rosters applied with a call decode worker of its own whose keyframe requests are counted.
class RosterTest : public testing::Test {
protected:
    void SetUp() override {
        hostcall::HostCallState().Clear();
        // Runs until the queue reports nothing done, because a task may post another. Work left by
        // an earlier test is thus gone before the counters are reset.
        while (platform::MainQueue::Instance().RunPending() > 0) {
        }
        g_cameraKeyframes.store(0);
        g_shareKeyframes.store(0);
        g_cameraKbps.store(0);
        hostcall::InstallLocalMediaSources({.requestCameraKeyframe = [] { ++g_cameraKeyframes; },
                                            .setCameraBitrate = [](std::uint32_t kbps) { g_cameraKbps.store(kbps); },
                                            .requestShareKeyframe = [] { ++g_shareKeyframes; }});
        g_localParticipantId.store(0);
    }
    void TearDown() override {
        // The worker goes first, since it reaches the shared call state that is cleared below.
        decoder_.Stop();
        hostcall::InstallLocalMediaSources({});
        hostcall::HostCallState().Clear();
    }

    // Takes the same route as a received record: encode, split, read, apply. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    void Apply(std::uint16_t recipient, std::uint32_t flags, const std::vector<CallRosterEntry>& entries) {
        const std::vector<std::uint8_t> record = test::RosterRecord(recipient, flags, entries);
        const std::span<const std::uint8_t> bytes(record);
        // The first 12 bytes are the record's header and the rest its body, which ReadRoster takes
        // separately. Both are views into record, so it must outlive them.
        const auto roster = ReadRoster(bytes.first(12), bytes.subspan(12));
        ASSERT_TRUE(roster.has_value());
        ApplyRoster(*roster, session_, decoder_, lastPresenter_);
    }

    // A stream that failed to decode waits for its keyframe, after asking for it.
    void MakeWaiting(std::uint16_t sender, bool share) {
        // Counted before the push, because the request may arrive before the wait begins and would
        // otherwise be taken for an old one.
        const int before = Requests(sender, share);
        Push(sender, share);
        std::unique_lock lock(mutex_);
        // The predicate runs with mutex_ held, so it has to use CountLocked; Requests would lock
        // the same mutex again.
        ASSERT_TRUE(requested_.wait_for(lock, kBound, [&] { return CountLocked(sender, share) > before; }))
            << "the refused frame asked for a keyframe";
    }

    // A waiting stream drops the next inter frame quietly; a forgotten one starts afresh, as a stream joined
    // mid-way: it drops the frame too, but says that it waits for its first keyframe and asks for one at once.
    bool Forgotten(std::uint16_t sender, bool share) {
        // The capture must exist before the push to see its message. The probe also changes the
        // stream: a forgotten one is waiting again afterwards.
        test::LogCapture log;
        const int before = Requests(sender, share);
        Push(sender, share);
        // Looked up right after Push without waiting, so both the message and the request have to
        // be there when Push returns. For camera frames of sender 5 the text is "[CALL] The camera
        // of sender 5 was joined mid-stream".
        const bool fresh = log.Contains(std::string("[CALL] The ") + (share ? "shared screen" : "camera") +
                                        " of sender " + std::to_string(sender) + " was joined mid-stream");
        if (fresh) {
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value.
            EXPECT_GT(Requests(sender, share), before) << "a fresh stream asked for no keyframe";
        }
        return fresh;
    }

    void Push(std::uint16_t sender, bool share) {
        // payloadLength has to agree with the 32 bytes Vp8Garbage returns.
        decoder_.Push({.tag = share ? stream::kTagShareFrame : stream::kTagCameraFrame,
                       .payloadLength = 32,
                       .width = 64,
                       .height = 48,
                       .sender = sender},
                      test::Vp8Garbage(), share);
    }

    ViewerSession session_;
    // Carried from one Apply to the next, which is how ApplyRoster can tell a change of presenter
    // from a repeated roster.
    std::uint16_t lastPresenter_ = kRosterNobody;

private:
    int Requests(std::uint16_t sender, bool share) {
        std::lock_guard lock(mutex_);
        return CountLocked(sender, share);
    }
    // The caller must hold mutex_, since requests_ is also written by the worker's callback.
    int CountLocked(std::uint16_t sender, bool share) {
        int count = 0;
        // The conditional binds more loosely than the comparisons, so an entry adds 1 only when
        // both sender and kind match.
        for (const auto& [who, isShare] : requests_) count += who == sender && isShare == share ? 1 : 0;
        return count;
    }

    // These three are declared ahead of decoder_ because its callback uses them: members are built
    // in order of declaration and destroyed in reverse, so they outlive the worker.
    std::mutex mutex_;
    std::condition_variable requested_;
    std::vector<std::pair<std::uint16_t, bool>> requests_;

protected:
    // The first callback supplies the call state, the second does nothing here, and the third
    // records each keyframe request under the lock and wakes MakeWaiting.
    call::CallDecodeWorker decoder_{[] { return &hostcall::HostCallState(); }, [] {},
                                    [this](std::uint16_t sender, bool share) {
                                        std::lock_guard lock(mutex_);
                                        requests_.emplace_back(sender, share);
                                        requested_.notify_all();
                                    }};
};

TEST_F(RosterTest, EveryEntryBecomesAParticipantOfTheConversation) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        call::ConversationKind kind;
        bool remoteActive;
        bool chatHostOnly;
        std::uint16_t shareRequestSeq;  // what member 5's request 9 becomes
    };
    // The low 16 bits of the flags carry the presenter's id, and 0xFFFF there stands for nobody;
    // the conversation's own flags are added on top. Bo's request number 9 comes through in a
    // direct call and reads 0 in a meeting.
    const Case cases[] = {
        {"meeting", 0xFFFF, call::ConversationKind::Meeting, false, false, 0},
        {"meeting with chat for the host only", 0xFFFF | kRosterChatHostOnly, call::ConversationKind::Meeting, false,
         true, 0},
        {"direct call", 0xFFFF | kRosterDirectCall, call::ConversationKind::DirectCall, false, false, 9},
        {"direct call with remote control", 0xFFFF | kRosterDirectCall | kRosterRemoteAttached,
         call::ConversationKind::DirectCall, true, false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostcall::HostCallState().Clear();
        // The recipient is 7, so the entry with that id must come out as isSelf and Bo's must not.
        Apply(7, c.flags,
              {Party(0, "Host"), Party(3, "Ann", kEntryVideoWithheld | kEntryChatBlocked, 0, 1),
               Party(5, "Bo", kEntryMayShare | kEntryShareRequested, 1, 0, 1, 9), Party(7, "Me", 0, 1, 1)});
        call::CallState& state = hostcall::HostCallState();
        EXPECT_EQ(state.Kind(), c.kind);
        EXPECT_EQ(state.RemoteActive(), c.remoteActive);
        EXPECT_EQ(state.ChatHostOnly(), c.chatHostOnly);
        EXPECT_EQ(state.Presenter(), kRosterNobody);
        // The bitrate is chosen for all four entries, our own included.
        EXPECT_EQ(g_cameraKbps.load(), hostcall::CameraBitrateForParticipants(4));
        const auto participants = state.Participants();
        // Fatal, because the checks below index the list and rely on it keeping the roster's
        // order.
        ASSERT_EQ(participants.size(), 4u);
        const call::ParticipantInfo& host = participants[0];
        EXPECT_EQ(host.name, L"Host");
        EXPECT_TRUE(host.mayShare) << "the host may always present";
        EXPECT_TRUE(host.chatAllowed);
        const call::ParticipantInfo& ann = participants[1];
        EXPECT_EQ(ann.name, L"Ann");
        EXPECT_FALSE(ann.mic);
        EXPECT_TRUE(ann.camera);
        EXPECT_TRUE(ann.videoWithheld);
        EXPECT_FALSE(ann.chatAllowed);
        // Ann's entry lacks kEntryMayShare, so she may not present; only the host gets that right
        // without the bit.
        EXPECT_FALSE(ann.mayShare);
        const call::ParticipantInfo& bo = participants[2];
        EXPECT_FALSE(bo.camera);
        EXPECT_TRUE(bo.mayShare);
        EXPECT_TRUE(bo.shareRequested);
        EXPECT_EQ(bo.shareRequestSeq, c.shareRequestSeq);
        EXPECT_FALSE(bo.isSelf);
        EXPECT_TRUE(participants[3].isSelf);
    }
}

// A member's camera stream is forgotten when its camera goes off, when the host withholds it or when the member
// leaves; its shared-screen stream only when it leaves.
TEST_F(RosterTest, StreamsOfAMemberWhoseCameraStopsOrWhoLeavesAreForgotten) {
    struct Case {
        const char* name;
        std::vector<CallRosterEntry> next;
        bool cameraForgotten;
        bool shareForgotten;
    };
    const std::vector<Case> cases = {
        {"unchanged", {Party(0, "Host"), Party(5, "Bo")}, false, false},
        {"camera off", {Party(0, "Host"), Party(5, "Bo", 0, 1, 0)}, true, false},
        {"withheld", {Party(0, "Host"), Party(5, "Bo", kEntryVideoWithheld)}, true, false},
        {"left", {Party(0, "Host")}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bo starts with his camera on and as presenter, so that frames of both his streams are
        // taken and can be brought to the waiting state.
        Apply(4, 5, {Party(0, "Host"), Party(5, "Bo")});
        MakeWaiting(5, false);
        MakeWaiting(5, true);
        // Once Bo has left he cannot be named as presenter, so that case passes nobody; the others
        // keep him presenting, which leaves his share stream alone.
        Apply(4, c.shareForgotten ? kRosterNobody : 5, c.next);
        const std::vector<std::uint16_t> expected =
            c.shareForgotten ? std::vector<std::uint16_t>{0} : std::vector<std::uint16_t>{0, 5};
        EXPECT_EQ(Ids(), expected);
        // Frames of a party the roster does not list are dropped unseen: one that left is listed again, presenting,
        // to show what became of its streams.
        if (c.shareForgotten) Apply(4, 5, {Party(0, "Host"), Party(5, "Bo")});
        EXPECT_EQ(Forgotten(5, false), c.cameraForgotten);
        EXPECT_EQ(Forgotten(5, true), c.shareForgotten);
        // Both streams are waiting by now, whatever the case did. Without forgetting them, the
        // next MakeWaiting would push into a waiting stream, which drops the frame quietly, and
        // its wait would run out.
        decoder_.Forget(5);
        decoder_.ForgetShare(5);
    }
}

TEST_F(RosterTest, TheOwnEntryCarriesTheHostsRequestsAndCameraPermission) {
    struct Case {
        const char* name;
        std::uint16_t entry;  // whose entry carries the bits: 4 is ours
        std::uint8_t flags;
        std::uint8_t cameraAllowed;
        bool allowedBefore;
        int shareKeyframes;
        int cameraKeyframes;
        const char* log;  // nullptr: no camera-permission line
    };
    // The permission is logged only when it changes: from allowed to not allowed gives a line,
    // from not allowed to not allowed gives none. In "participant 4 of 3" the 4 is our id and the
    // 3 the number of entries.
    const Case cases[] = {
        {"share keyframe", 4, kEntryShareKeyframe, 1, true, 1, 0, nullptr},
        {"camera keyframe", 4, kEntryCameraKeyframe, 1, true, 0, 1, nullptr},
        {"both, on another member's entry", 6, kEntryShareKeyframe | kEntryCameraKeyframe, 1, true, 0, 0, nullptr},
        {"camera allowed", 4, 0, 1, false, 0, 0, "[CALL] Remote end ALLOWED our camera (we are participant 4 of 3)."},
        {"camera no longer allowed", 4, 0, 0, true, 0, 0,
         "[CALL] Remote end has NOT allowed our camera (we are participant 4 of 3)."},
        {"camera still not allowed", 4, 0, 0, false, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_cameraKeyframes.store(0);
        g_shareKeyframes.store(0);
        // Sets what the session believed before this roster, which decides whether the roster
        // counts as a change.
        session_.remoteAllowsCamera.store(c.allowedBefore);
        test::LogCapture log;
        std::vector<CallRosterEntry> entries = {Party(0, "Host"), Party(4, "Me"), Party(6, "Cy")};
        for (CallRosterEntry& entry : entries) {
            if (entry.id == c.entry) entry.flags = c.flags;
            // The permission goes on our entry even when the request bits are on another member's,
            // so that case tests the bits alone.
            if (entry.id == 4) entry.cameraAllowed = c.cameraAllowed;
        }
        Apply(4, 0xFFFF, entries);
        EXPECT_EQ(g_shareKeyframes.load(), 0) << "asked on the main thread only";
        // The share request is posted rather than made inside ApplyRoster, so it shows up only
        // after the queue has run.
        platform::MainQueue::Instance().RunPending();
        EXPECT_EQ(g_shareKeyframes.load(), c.shareKeyframes);
        EXPECT_EQ(g_cameraKeyframes.load(), c.cameraKeyframes);
        EXPECT_EQ(session_.remoteAllowsCamera.load(), c.cameraAllowed != 0);
        const std::string text = log.Text();
        EXPECT_EQ(text.find("[CALL] Host asked us to restart our video chain - forcing a keyframe.") != std::string::npos,
                  c.cameraKeyframes == 1);
        if (c.log != nullptr) {
            EXPECT_NE(text.find(c.log), std::string::npos) << c.log;
        } else {
            EXPECT_EQ(text.find("our camera (we are participant"), std::string::npos);
        }
    }
}

TEST_F(RosterTest, TheOwnEntrySaysWhenTheHostBlocksOrAllowsOurChat) {
    struct Case {
        const char* name;
        std::uint16_t entry;  // whose entry is blocked: 4 is ours
        bool allowedBefore;
        const char* log;  // nullptr: no chat line
    };
    // Entry 0 puts the block on the host's entry and leaves ours clear, which is how the second
    // case allows our chat again. As with the camera, a line appears only on a change, so a block
    // that was already known stays silent.
    const Case cases[] = {
        {"blocked", 4, true, "[CALL] The host has blocked our meeting chat (we are participant 4)."},
        {"allowed again", 0, false, "[CALL] The host allows our meeting chat (we are participant 4)."},
        {"still blocked", 4, false, nullptr},
        {"another member blocked", 6, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_.hostAllowsOwnChat.store(c.allowedBefore);
        test::LogCapture log;
        std::vector<CallRosterEntry> entries = {Party(0, "Host"), Party(4, "Me"), Party(6, "Cy")};
        for (CallRosterEntry& entry : entries) {
            if (entry.id == c.entry) entry.flags = kEntryChatBlocked;
        }
        Apply(4, 0xFFFF, entries);
        // Our permission follows our own entry alone: blocking member 6 leaves it true.
        EXPECT_EQ(session_.hostAllowsOwnChat.load(), c.entry != 4);
        const std::string text = log.Text();
        if (c.log != nullptr) {
            EXPECT_NE(text.find(c.log), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("our meeting chat"), std::string::npos) << text;
        }
    }
}

// A session that does not join the conversation takes the roster only while this machine is in no other call.
TEST_F(RosterTest, WhoseRosterApplies) {
    struct Case {
        const char* name;
        bool joining;
        bool hosting;
        std::uint64_t otherConversation;
        bool applied;
        std::uint16_t localParticipant;
    };
    // A joining session applies its roster even while hosting. One that does not join is turned
    // away by hosting or by another conversation; when its roster does apply, it learns its member
    // id but leaves g_localParticipantId at 0.
    const Case cases[] = {
        {"joining", true, false, 0, true, 9},
        {"joining while hosting", true, true, 0, true, 9},
        {"not joining", false, false, 0, true, 0},
        {"not joining while hosting", false, true, 0, false, 0},
        {"not joining while another session carries a call", false, false, 77, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostcall::HostCallState().Clear();
        g_localParticipantId.store(0);
        ViewerSession session;
        session.joinsConversation = c.joining;
        // A value the roster does not use: afterwards 9 means the roster was applied and 2 that
        // the session was left untouched.
        session.memberId.store(2);
        g_hostMeetingActive.store(c.hosting);
        g_mediaConversationViewer.store(c.otherConversation);
        std::uint16_t lastPresenter = kRosterNobody;
        const std::vector<std::uint8_t> record = test::RosterRecord(9, 0xFFFF, {Party(0, "Host"), Party(9, "Me")});
        const auto roster = ReadRoster(std::span(record).first(12), std::span(record).subspan(12));
        ASSERT_TRUE(roster.has_value());
        ApplyRoster(*roster, session, decoder_, lastPresenter);
        // The globals are put back before the checks, so a failed expectation does not carry them
        // into the next case.
        g_hostMeetingActive.store(false);
        g_mediaConversationViewer.store(0);
        EXPECT_EQ(session.memberId.load(), c.applied ? 9 : 2);
        EXPECT_EQ(g_localParticipantId.load(), c.localParticipant);
        EXPECT_EQ(Ids().size(), c.applied ? 2u : 0u);
    }
}

TEST_F(RosterTest, APresenterChangeForgetsTheOldPresentersShareAndClearsTheShareFrame) {
    // A picture of 4 by 4 pixels at 4 bytes each, 64 bytes in all.
    const std::vector<std::uint8_t> pixels(4 * 4 * 4, 0x33);
    const auto showShare = [&] { ASSERT_TRUE(hostcall::HostCallState().SubmitShareFrame(4, 4, pixels.data(), pixels.size())); };
    const auto shareShown = [] {
        bool shown = false;
        // The callback runs only when there is a frame to show, so shown stays false once the
        // share frame has been cleared.
        hostcall::HostCallState().WithShareFrame([&](int, int, const std::uint8_t*) { shown = true; });
        return shown;
    };

    Apply(4, 5, {Party(0, "Host"), Party(4, "Me"), Party(5, "Bo")});
    EXPECT_EQ(hostcall::HostCallState().Presenter(), 5);
    EXPECT_FALSE(session_.presenting.load());
    showShare();
    MakeWaiting(5, true);

    Apply(4, 5, {Party(0, "Host"), Party(4, "Me"), Party(5, "Bo")});
    EXPECT_TRUE(shareShown()) << "the same presenter keeps the picture";
    // The probe's frame is dropped, and the stream is still waiting when the presenter changes
    // below.
    EXPECT_FALSE(Forgotten(5, true));

    // Presenter 4 is ourselves, so the session turns to presenting while Bo's picture and share
    // stream go.
    Apply(4, 4, {Party(0, "Host"), Party(4, "Me"), Party(5, "Bo")});
    EXPECT_TRUE(session_.presenting.load());
    EXPECT_FALSE(shareShown());

    // A shared screen of someone who does not present is dropped unseen; presenting again, the old presenter's
    // stream starts afresh.
    Apply(4, 5, {Party(0, "Host"), Party(4, "Me"), Party(5, "Bo")});
    EXPECT_FALSE(session_.presenting.load());
    EXPECT_TRUE(Forgotten(5, true));

    // The presenter leaves with nobody after it: its share stream, waiting again since the frame above, goes and the
    // picture with it.
    showShare();
    Apply(4, kRosterNobody, {Party(0, "Host"), Party(4, "Me")});
    EXPECT_FALSE(session_.presenting.load());
    EXPECT_FALSE(shareShown());
    // Bo is listed and presenting again only so that the probe's frame gets through to the
    // decoder; the fresh start shows that his stream was forgotten when he left.
    Apply(4, 5, {Party(0, "Host"), Party(4, "Me"), Party(5, "Bo")});
    EXPECT_TRUE(Forgotten(5, true));
}

}  // namespace
}  // namespace vorlyn
