// The senders' messages as the host reads them: clipboard chunking and its refusals, actions, the
// end-of-session announcement and the session log tag.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "calls/registry/call_registry.h"
#include "calls/state/call_state.h"
#include "calls/registry/media_gate.h"
#include "foundation/process/local_device_id.h"
#include "host/session/stream/control_packets.h"
#include "tests/viewer/session_link.h"
#include "viewer/call_state_announce.h"
#include "viewer/meeting_chat.h"
#include "viewer/viewer_senders.h"

namespace vorlyn {
namespace {

// Checks the bytes that the viewer's senders write by reading them at the host end of a
// SessionLink. A test calls senders on the link's session, then CloseAndDrain ends the connection
// and returns the records in sending order; sends meant to succeed must therefore come before it.
// Refused sends are checked both by their result and by the absence of a record. Payload fills its
// bytes with 0 to 255 repeating, so lost or altered bytes show when the chunks are joined. Device
// id, media gate, call state and member registry are process-wide, so tests that change them put
// them back.
ClipboardPayload Payload(std::size_t size, std::uint8_t type = 1) {
    ClipboardPayload payload{.type = type, .hash = 0x1122334455667788};
    payload.bytes.resize(size);
    std::iota(payload.bytes.begin(), payload.bytes.end(), std::uint8_t{0});
    return payload;
}

// One chunk as its packet describes it. The length is that of the chunk, not of the whole payload.
// Flags are 0 for a payload that fits in one chunk; in a split payload the value 1 is set on all
// chunks and 2 is added on the last.
struct Chunk {
    std::uint64_t length;
    std::uint32_t index;
    std::uint32_t flags;
    bool operator==(const Chunk&) const = default;
};

struct ChunkingCase {
    std::size_t size;
    std::vector<Chunk> chunks;
};

class ClipboardChunking : public testing::TestWithParam<ChunkingCase> {};

TEST_P(ClipboardChunking, CutsAtSixteenKibibytes) {
    test::SessionLink link;
    const ClipboardPayload payload = Payload(GetParam().size, 2);
    ASSERT_TRUE(SendViewerClipboardPayload(&link.session(), payload));

    std::vector<Chunk> chunks;
    std::vector<std::uint8_t> joined;
    for (const test::UpstreamRecord& record : link.CloseAndDrain()) {
        const stream::InputPacket packet = record.Packet();
        // Stops at the first foreign message, since the fields below have this meaning only in a
        // clipboard chunk.
        ASSERT_EQ(packet.message, stream::kMessageClipboardChunk);
        // The hash and the type are repeated in all chunks, so the host can tell which payload a
        // chunk belongs to.
        EXPECT_EQ(packet.wParam, payload.hash);
        EXPECT_EQ(packet.extra0, 2u);
        chunks.push_back({packet.lParam, packet.extra1, packet.extra2});
        joined.insert(joined.end(), record.payload.begin(), record.payload.end());
    }
    EXPECT_EQ(chunks, GetParam().chunks);
    EXPECT_EQ(joined, payload.bytes);
}

// The sizes sit around the limit: 16384 bytes still go out unsplit with flags 0, and one byte more
// gives a second chunk of length 1. For 40000, two full chunks take 32768 bytes and leave 7232 for
// the third, whose flags are 1 + 2 = 3.
INSTANTIATE_TEST_SUITE_P(Sizes, ClipboardChunking,
                         testing::Values(ChunkingCase{1, {{1, 0, 0}}}, ChunkingCase{16384, {{16384, 0, 0}}},
                                         ChunkingCase{16385, {{16384, 0, 1}, {1, 1, 3}}},
                                         ChunkingCase{40000, {{16384, 0, 1}, {16384, 1, 1}, {7232, 2, 3}}}));

TEST(ClipboardUpload, Refusals) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    EXPECT_FALSE(SendViewerClipboardPayload(nullptr, Payload(10)));
    EXPECT_FALSE(SendViewerClipboardPayload(&session, Payload(0)));
    // One byte over the limit refuses the whole payload; it is not cut down to size.
    EXPECT_FALSE(SendViewerClipboardPayload(&session, Payload(stream::kMaxClipboardBytes + 1)));

    // Files go into a normal session, not into one opened from inside a call.
    session.isCallRemote = true;
    EXPECT_FALSE(SendViewerClipboardPayload(&session, Payload(10, 3)));
    // The same session still takes type 1, so the refusal depends on the payload type and not on
    // the session alone.
    EXPECT_TRUE(SendViewerClipboardPayload(&session, Payload(10, 1)));
    session.isCallRemote = false;
    EXPECT_TRUE(SendViewerClipboardPayload(&session, Payload(10, 3)));

    const std::vector<test::UpstreamRecord> records = link.CloseAndDrain();
    // Seven sends were tried before the drain and two were accepted; the refused ones left no
    // partial chunk behind.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Packet().extra0, 1u);
    EXPECT_EQ(records[1].Packet().extra0, 3u);
    EXPECT_FALSE(SendViewerClipboardPayload(&session, Payload(10))) << "closed";
}

TEST(ViewerControls, ActionEndingAndLogTag) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    const std::string savedId = g_my_device_id_str;
    // The log tag carries the device id as a number, so the test needs a known id made of digits.
    g_my_device_id_str = "123456789";
    SendViewerAction(&session, kViewerActionTaskManager);
    AnnounceViewerSessionEnding(&session, stream::kSessionEndUserClosed);
    SendLogPairTag(&session);
    // Restored before the first assertion that can leave the test early, so a failure does not
    // leak the changed id into other tests.
    g_my_device_id_str = savedId;
    // A null session is ignored; the count of three below shows that it wrote nothing.
    SendViewerAction(nullptr, 1);

    const std::vector<test::UpstreamRecord> records = link.CloseAndDrain();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].Packet(), stream::ActionCommand(1));
    EXPECT_EQ(records[1].Packet(), stream::SessionEnd(1));
    const stream::InputPacket tag = records[2].Packet();
    EXPECT_EQ(tag.message, stream::kMessageSessionLogTag);
    EXPECT_EQ(tag.lParam, 123456789u);
    // The session keeps the tag as 16 hex digits, which is one 64-bit number, and sends the same
    // number in wParam. Both sides can so write the same tag to their logs.
    ASSERT_EQ(session.logPairTag.size(), 16u);
    EXPECT_EQ(std::stoull(session.logPairTag, nullptr, 16), tag.wParam);
}

std::vector<std::uint32_t> Messages(const std::vector<test::UpstreamRecord>& records) {
    std::vector<std::uint32_t> messages;
    for (const test::UpstreamRecord& record : records) messages.push_back(record.Packet().message);
    return messages;
}

class CallStateAnnouncement : public testing::Test {
protected:
    // Acceptance is a precondition of SendCallState, which otherwise sends nothing.
    void SetUp() override { session().accepted.store(true); }
    void TearDown() override { media::MediaGate::Instance().cameraOn.store(false); }
    ViewerSession& session() { return link_.session(); }
    const std::shared_ptr<ViewerSession>& Shared() const { return link_.shared(); }
    std::vector<test::UpstreamRecord> Sent() { return link_.CloseAndDrain(); }

private:
    test::SessionLink link_;
};

TEST_F(CallStateAnnouncement, CameraRequestOnlyWhenItChanges) {
    SendCallState(Shared());
    SendCallState(Shared());
    media::MediaGate::Instance().cameraOn.store(true);
    SendCallState(Shared());
    const std::vector<test::UpstreamRecord> records = Sent();
    // The first call sends 1239 because nothing has been announced yet, even though the camera is
    // off. The second repeats only 1224 and 1238, and the third adds 1239 again because the camera
    // went on. That makes 3 + 2 + 3 = 8 records.
    EXPECT_EQ(Messages(records), (std::vector<std::uint32_t>{1224, 1238, 1239, 1224, 1238, 1224, 1238, 1239}));
    ASSERT_EQ(records.size(), 8u);
    // Index 2 is the first camera request, with 0 for off; index 7 is the second, with 1 for on.
    EXPECT_EQ(records[2].Packet().wParam, 0u);
    EXPECT_EQ(records[6].Packet(), stream::CallDeviceStatePacket({.cameraOn = true, .seatWanted = true}));
    EXPECT_EQ(records[7].Packet().wParam, 1u);
}

TEST_F(CallStateAnnouncement, AConversationNeverAsksForTheCamera) {
    session().joinsConversation = true;
    session().hostAllowsSeat = true;
    SendCallState(Shared());
    const std::vector<test::UpstreamRecord> records = Sent();
    // Even a first announcement leaves out 1239 here, whereas an ordinary session sends it on its
    // first call.
    EXPECT_EQ(Messages(records), (std::vector<std::uint32_t>{1224, 1238}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Packet(), stream::CallDeviceStatePacket({.canPresent = true, .seatWanted = true}));
}

TEST_F(CallStateAnnouncement, NothingBeforeAcceptanceOrDuringACameraCall) {
    session().accepted.store(false);
    SendCallState(Shared());
    session().accepted.store(true);
    media::MediaGate::Instance().cameraCallActive.store(true);
    SendCallState(Shared());
    media::MediaGate::Instance().cameraCallActive.store(false);
    // This value is neither 0 nor 1, so it marks that no camera state was announced. A suppressed
    // call must leave it alone, or the first real announcement could be taken for a repeat and
    // dropped.
    EXPECT_EQ(session().lastCameraAnnounce.load(), 0xFFFFFFFFu);
    EXPECT_TRUE(Sent().empty());
}

class MeetingChat : public testing::Test {
protected:
    // Cleared before the test as well, because the chat log and the unread count are checked with
    // exact numbers.
    void SetUp() override { hostcall::HostCallState().Clear(); }
    void TearDown() override {
        hostcall::HostCallState().Clear();
        hostcall::CallRegistry::Instance().ResetForTesting();
    }
};

TEST_F(MeetingChat, WholeLinesUpToTheLimitAreSentAndEchoed) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    session.joinsConversation = true;
    session.hostAllowsMeetingChat = true;
    session.memberId = 4;
    // The echo takes its name from the participant list by member id, so the member must be listed
    // before the first line is sent.
    hostcall::HostCallState().UpsertParticipant(4, L"Ann", true);

    // The limit counts encoded bytes. The letter takes one byte in UTF-8, so here the number of
    // characters equals the number of bytes.
    SendMeetingChat(&session, std::wstring(kMaxChatTextBytes, L'a'));
    SendMeetingChat(&session, std::wstring(kMaxChatTextBytes + 1, L'b'));
    SendMeetingChat(&session, L"");
    session.hostAllowsMeetingChat = false;
    SendMeetingChat(&session, L"not taken by this host");

    const std::vector<test::UpstreamRecord> records = link.CloseAndDrain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tag, stream::kTagChat);
    EXPECT_EQ(records[0].payload, std::vector<std::uint8_t>(kMaxChatTextBytes, 'a'));
    const std::vector<call::ChatMessage> chat = hostcall::HostCallState().ChatLog();
    // The echo follows the send: the line that is too long, the empty one and the one the host
    // does not take are missing from the local log too.
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].sender, 4);
    EXPECT_EQ(chat[0].name, L"Ann");
    EXPECT_EQ(hostcall::HostCallState().UnreadChatCount(), 1u);
}

// What one member's connection was handed, in order; written by the member's outbox thread.
class MemberInbox {
public:
    hostcall::MemberSend Sender() {
        return [this](const std::uint8_t* bytes, std::size_t length) {
            {
                std::lock_guard lock(mutex_);
                records_.emplace_back(bytes, bytes + length);
            }
            // Notified after the lock is released, so the woken reader does not at once block on
            // the mutex.
            changed_.notify_all();
            return true;
        };
    }

    // The first record with the tag, waiting up to 5 s for it; empty when none came.
    std::vector<std::uint8_t> WaitFor(std::uint32_t tag) {
        std::unique_lock lock(mutex_);
        std::vector<std::uint8_t> found;
        // The predicate runs under the lock and before the first wait, so a record that arrived
        // earlier is found too. It copies the record, because the list may grow again once the
        // lock is released.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const auto& record : records_) {
                // The tag is the first four bytes, lowest first: 01 02 03 04 reads as 0x04030201.
                // The size check keeps shorter records from being read past their end, and the top
                // byte is widened to unsigned so that its shift cannot reach the sign bit of an
                // int.
                if (record.size() >= 4 && (record[0] | record[1] << 8 | record[2] << 16 | std::uint32_t{record[3]} << 24) == tag) {
                    found = record;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::uint8_t>> records_;
};

TEST_F(MeetingChat, TheHostsLineGoesToEveryMemberOfTheMeeting) {
    auto& registry = hostcall::CallRegistry::Instance();
    // Built at its final size, since an inbox holds a mutex and cannot be moved by a growing
    // vector.
    std::vector<MemberInbox> inboxes(2);
    for (MemberInbox& inbox : inboxes) ASSERT_NE(registry.Join("member", inbox.Sender(), true), 0);
    SendHostMeetingChat(L"h\u00e9llo");
    for (MemberInbox& inbox : inboxes) {
        const std::vector<std::uint8_t> line = inbox.WaitFor(stream::kTagChat);
        // The five characters take six bytes, because the accented one is two bytes in UTF-8.
        // Counting characters would give a length one too small.
        ASSERT_EQ(line.size(), stream::kChatHeaderBytes + 6);
        EXPECT_EQ(std::string(line.begin() + stream::kChatHeaderBytes, line.end()), "h\xc3\xa9llo");
    }
    const std::vector<call::ChatMessage> chat = hostcall::HostCallState().ChatLog();
    ASSERT_EQ(chat.size(), 1u);
    // The host's own line enters the log once, under the host's member number, however many
    // members received it.
    EXPECT_EQ(chat[0].sender, hostcall::CallRegistry::kHostMember);
}

}  // namespace
}  // namespace vorlyn
