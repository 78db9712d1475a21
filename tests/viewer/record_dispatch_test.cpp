// The accepted session's record loop against a scripted host on a socketpair: every record within
// its limits reaches its owner, and every length beyond a limit or an unknown tag ends the session
// before a payload byte is waited for.

#include "viewer/record_dispatch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calls/cameracall/camera_call.h"
#include "calls/registry/call_outbox.h"
#include "calls/state/call_state.h"
#include "calls/supportchat/chat_sender.h"
#include "calls/supportchat/viewer_support_chat.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "filexfer/file_xfer_client.h"
#include "foundation/byte_reader.h"
#include "foundation/process/app_running.h"
#include "platform/testing/memory_clipboard.h"
#include "host/session/stream/input_messages.h"
#include "host/session/stream/input_packet.h"
#include "host/session/stream/notice_record.h"
#include "host/session/stream/stream_tags.h"
#include "net/secure_channel.h"
#include "tests/net/loopback_stream.h"
#include "tests/net/stream_record.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/log_capture.h"
#include "tests/viewer/call_fixtures.h"
#include "viewer/call_roster_apply.h"
#include "viewer/desktop_decode_queue.h"
#include "viewer/host_notices.h"
#include "viewer/session_decode_link.h"
#include "viewer/session_callbacks.h"

namespace vorlyn {
namespace {

// The process's clipboard for the whole test program, where the host's clipboard lands.
platform::MemoryClipboard& SystemClipboard() {
    // The lambda runs once, on the first call, however many threads ask. The clipboard is never
    // deleted, so a thread still running while the program exits finds it in place.
    static auto* const clipboard = [] {
        auto* memory = new platform::MemoryClipboard();
        platform::InstallSystemClipboard(memory);
        return memory;
    }();
    return *clipboard;
}
// The comma expression calls SystemClipboard before main, so the memory clipboard is installed
// before a test starts. Otherwise the first call would be the clipboard case's own check, which
// runs after the loop has already handled the chunks.
const bool kClipboardInstalled = (SystemClipboard(), true);

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Field = test::RecordField;

// Bounds the wait for the loop's end in Play and the polls for results that other threads deliver
// later. It is there to catch a hang, so a healthy run finishes far below it.
constexpr auto kDispatchBound = 10s;
// 64 MiB is 67108864 bytes. The cases one byte over announce 67108865, the number their log lines
// must repeat.
constexpr std::uint64_t kDispatchMaxPicture = 64u * 1024 * 1024;
constexpr const char* kClosed = "[CLIENT] Connection closed by host.";

// A field is its offset in the record, its value and its width in bytes. The payload size does not
// fill in the length field: a case sets that itself, so it can announce 67108865 bytes and carry
// none, or announce exactly what it carries.
Bytes Record(std::uint32_t tag, std::size_t header, std::vector<Field> fields, std::size_t payload = 0) {
    return test::StreamRecord(tag, header, std::move(fields), payload, 0x41);
}

// The records are joined without a gap, as they would follow each other on the stream, so a loop
// that reads one of them too short or too long misreads the next.
Bytes Concat(std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Writes the text over the record's last bytes. The payload must be as long as the text, or the
// copy would reach into the header: "AnnOrg" on a 12-byte header with 6 payload bytes fills bytes
// 12 to 17.
Bytes WithText(Bytes record, const std::string& text) {
    std::copy(text.begin(), text.end(), record.end() - static_cast<std::ptrdiff_t>(text.size()));
    return record;
}

// One accepted session whose socket is the viewer's end of a socketpair; the test writes as the host.
class ScriptedHost {
public:
    // Builds a session that looks connected: handshake done, socket and channel handed over,
    // running and ready set, decoder and call workers started. fds[0] is the viewer's end and
    // fds[1] the host's. Nothing reads records until Play starts the loop.
    ScriptedHost() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        hostFd_ = fds[1];
        for (const int fd : fds) test::SetSocketTimeouts(fd, test::kSocketTimeoutSeconds);
        auto viewerChannel = std::make_unique<SecureChannel>();
        // The handshake is an exchange, so both ends have to run at the same time, and the host's
        // half gets its own thread. It is joined before the host channel is used for anything
        // else.
        std::thread responder([&] { EXPECT_TRUE(host_.Handshake(hostFd_, false, "TEST-HOST")); });
        EXPECT_TRUE(viewerChannel->Handshake(fds[0], true, "TEST-VIEWER"));
        responder.join();
        session_ = std::make_shared<ViewerSession>();
        // Gives 901, 902 and so on, a new id for each host in the process. The audio players are
        // process-wide and keep lanes by session id, so a reused id would bring counts from an
        // earlier test into checks such as "one packet".
        session_->id = 900 + ++counter_;
        session_->label = "127.0.0.1";
        // From here the session holds the viewer's end. The destructor gives it up through
        // ReleaseSocket and closes just the host's descriptor itself.
        session_->AdoptSocket(fds[0]);
        session_->InstallChannel(std::move(viewerChannel));
        session_->running.store(true);
        session_->ready.store(true);
        session_->renderer = std::make_unique<ClientD3D11Renderer>();
        link_ = std::make_unique<SessionDecodeLink>(*session_);
        session_->decoder = std::make_unique<ClientDecodeSession>(*link_);
        session_->callOutbox = StartCallOutbox(session_);
        callDecoder_ = StartSessionCallDecoder(session_);
        EXPECT_TRUE(session_->callOutbox && callDecoder_);
        // The call state belongs to the process, not the session. It is emptied here and again in
        // the destructor, so a roster, picture or chat line of one test is not there for the next.
        hostcall::HostCallState().Clear();
    }
    ~ScriptedHost() {
        // The two workers stop first, while the session, its socket and the link they were started
        // with still exist. The decoder and the socket go after them.
        callDecoder_->Stop();
        session_->callOutbox->Stop();
        hostcall::HostCallState().Clear();
        // The decoder was built on *link_. Members are destroyed in reverse order, so link_ goes
        // before session_, and a decoder left in the session would outlive the link it refers to.
        // Tests may also hold the session longer through shared().
        session_->decoder.reset();
        session_->ReleaseSocket();
        ::close(hostFd_);
    }

    ViewerSession& session() { return *session_; }
    const std::shared_ptr<ViewerSession>& shared() { return session_; }

    // Writes the records, closes the host's side for writing and runs the loop to its end. The host closes only
    // once the viewer answered with `awaitReplies` input packets.
    void Play(const Bytes& records, std::size_t awaitReplies = 0) {
        const auto queue =
            DesktopDecodeQueue::Start(DesktopDecodeQueue::kSessionTaskLimit, DesktopDecodeQueue::kSessionByteLimit);
        ASSERT_TRUE(queue);
        // The host writes on its own thread because a large record, such as a 2 MiB share frame,
        // need not fit the socket's buffer, so the write can block until the loop reads. Shutting
        // down the writing side alone gives the loop its end of stream and leaves the viewer's
        // direction open.
        std::thread writer([&] {
            host_.SendAll(records.data(), records.size());
            // Waiting for the replies before the close gives the decode work time to answer while
            // the session still runs. A reply that does not come is not stored, so replies_ ends
            // up shorter and the callers' size checks report it.
            for (std::size_t i = 0; i < awaitReplies; ++i) {
                if (auto reply = NextSent()) replies_.push_back(*reply);
            }
            ::shutdown(hostFd_, SHUT_WR);
        });
        SessionVideoState video;
        // The launch policy has to be async: a deferred task would not start until waited for, and
        // the bounded wait below would report it as not ready.
        auto ended = std::async(std::launch::async, [&] {
            RecordDispatch(session_, session_->socket.load(), *queue, video, *callDecoder_).Run();
        });
        // A loop that hangs is reported as a failure, and the socket is then closed under it so
        // that the unbounded wait below can return instead of blocking the whole test program.
        if (ended.wait_for(kDispatchBound) != std::future_status::ready) {
            ADD_FAILURE() << "the loop did not end";
            session_->CloseSocket();
        }
        // The loop uses the queue and the video state by reference, and both are locals of Play,
        // so it must have ended before Play goes on to stop the queue and return.
        ended.wait();
        // The loop may end before the host wrote everything; the socket is shut so the writer ends.
        ::shutdown(session_->socket.load() >= 0 ? session_->socket.load() : hostFd_, SHUT_RDWR);
        // The writer thread fills replies_, and joining it here is what lets Reply and Replies
        // read the vector afterwards without a lock. They are meant to be called after Play, not
        // during it.
        writer.join();
        queue->Stop();
    }

    // The viewer's answers that Play awaited.
    std::optional<stream::InputPacket> Reply() const {
        // Returns a copy of the first reply, or nothing when none was stored, so a check can tell
        // a missing answer from a wrong one.
        return replies_.empty() ? std::nullopt : std::optional(replies_.front());
    }
    const std::vector<stream::InputPacket>& Replies() const { return replies_; }

    // The next input packet the viewer sent; nothing when it sent none.
    std::optional<stream::InputPacket> NextSent() {
        std::array<std::uint8_t, stream::kInputPacketBytes> bytes{};
        // Input packets have one fixed size, so a whole packet is received or none. A failed
        // receive gives an empty result rather than a test failure, and the caller decides what
        // that means.
        if (!host_.RecvAll(bytes.data(), bytes.size())) return std::nullopt;
        return stream::DecodeInputPacket(bytes);
    }

private:
    static inline std::uint64_t counter_ = 0;
    int hostFd_ = -1;
    SecureChannel host_;
    // Holds the awaited packets in the order the viewer sent them, which the keyframe test relies
    // on. Play appends and does not clear, so a second Play on the same host would add to the
    // first one's replies.
    std::vector<stream::InputPacket> replies_;
    std::shared_ptr<ViewerSession> session_;
    std::unique_ptr<SessionDecodeLink> link_;
    std::unique_ptr<call::CallDecodeWorker> callDecoder_;
};

struct DispatchCase {
    const char* name;
    Bytes records;
    // Tested through the line in kClosed: true demands it in the log, false demands that it is
    // absent because the loop ended by its own decision.
    bool readsOn;                   // the loop reads until the host closes
    const char* log = nullptr;      // a line the loop logs
    std::function<void(ScriptedHost&)> check = nullptr;  // what reached the owner
    // Needed where the answer is made by the decoder: a host that closed at once could end the
    // loop before the acknowledgement was sent.
    bool awaitReply = false;  // the host closes only after the viewer's answer
};

// GoogleTest finds this function by its name and prints a failing parameter with it. Without it
// the struct would be shown as a dump of its raw bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

const std::uint32_t kAudo = stream::kTagAudio;

// The table pairs records at a limit with records one past it: 8192 and 8193 bytes of audio, for
// example. The unknown tag is the bytes A, B, C, D, read as a little-endian number, hence
// 0x44434241 in its line. The clipboard case splits five bytes into chunks 0, 1 and 2 under one
// hash, with flags 1, 1 and 3, the last marking the end.
std::vector<DispatchCase> Cases() {
    return {
        {"keep-alive changes nothing", Record(stream::kTagKeepAlive, 4, {}), true, nullptr,
         [](ScriptedHost& host) { EXPECT_FALSE(host.session().remoteEndedOnPurpose.load()); }},
        {"access unit at the limit is read", Record(stream::kTagVideoFrame, 32, {{12, 3, 4}}, 3), true},
        {"access unit one byte over the limit",
         Record(stream::kTagVideoFrame, 32, {{12, kDispatchMaxPicture + 1, 4}}), false,
         "[VIDEO] Bogus hardware-video payload length 67108865 - closing."},
        {"tile frame one byte over the limit",
         Record(stream::kTagTileFrame, 56, {{20, kDispatchMaxPicture + 1, 4}}), false,
         "[CLIENT] Bogus frame payload length 67108865 - ending the session."},
        {"tile frame is decoded and acknowledged", Record(stream::kTagTileFrame, 56, {{32, 77, 8}}), true, nullptr,
         [](ScriptedHost& host) {
             // Reply returns by value, and binding it to a const reference keeps the copy alive to
             // the end of the check. The record put 77 into the eight bytes at offset 32, and the
             // acknowledgement must bring the same number back in lParam.
             const auto& sent = host.Reply();
             ASSERT_TRUE(sent.has_value());
             EXPECT_EQ(sent->message, stream::kMessageTileFrameAck);
             EXPECT_EQ(sent->lParam, 77u);
         },
         true},
        {"empty audio packet", Record(kAudo, 28, {{16, 0, 4}}), false,
         "[AUDIO] Bogus payload length 0 - ending the session."},
        {"audio packet one byte over", Record(kAudo, 28, {{16, 8193, 4}}), false,
         "[AUDIO] Bogus payload length 8193 - ending the session."},
        {"audio packet at the limit reaches the player", Record(kAudo, 28, {{4, 9, 4}, {16, 8192, 4}}, 8192), true,
         nullptr,
         [](ScriptedHost& host) {
             // The sequence number 9 was set at offset 4. The count can be exactly 1 because this
             // session id has not been used with the player before.
             const auto lane = vieweraudio::Player::Instance().Lane(host.session().id, 0);
             EXPECT_EQ(lane.packets, 1u);
             EXPECT_EQ(lane.lastSequence, 9u);
         }},
        {"call voice goes to the member's lane", Record(stream::kTagMicrophone, 28, {{16, 5, 4}, {26, 7, 2}}, 5), true,
         nullptr,
         [](ScriptedHost& host) {
             // The member id 7 from offset 26 picks the lane. Voice is looked up in MicInstance, a
             // different player from the one that takes the audio packets above.
             EXPECT_EQ(vieweraudio::Player::MicInstance().Lane(host.session().id, 7).bytes, 5u);
         }},
        {"cursor shape over the limit", Record(stream::kTagCursor, 8, {{4, 524289, 4}}), false,
         "[CLIENT] Bogus cursor payload length 524289 - ending the session."},
        {"empty clipboard chunk ends without a line", Record(stream::kTagClipboard, 20, {{8, 0, 4}}), false},
        {"oversized host identity is drained", Record(stream::kTagIdentity, 12, {{4, 193, 2}, {6, 0, 2}}, 193), true,
         "[IDENTITY] Host identity claims 193+0 bytes - ignoring it.",
         [](ScriptedHost& host) { EXPECT_TRUE(host.session().PeerLabel().empty()); }},
        {"host identity", WithText(Record(stream::kTagIdentity, 12, {{4, 3, 2}, {6, 3, 2}}, 6), "AnnOrg"), true, nullptr,
         [](ScriptedHost& host) { EXPECT_EQ(host.session().PeerLabel(), L"Ann - Org"); }},
        {"oversized file message", Record(stream::kTagFileTransfer, 32, {{12, 262145, 4}}), false,
         "[FILES] Oversized file message (262145 bytes) - closing."},
        {"file message without a client is dropped", Record(stream::kTagFileTransfer, 32, {{12, 10, 4}}, 10), true},
        {"roster of 17", Record(stream::kTagCallRoster, 12, {{4, 17, 2}}), false,
         "[CALL] Roster claims 17 participants - dropping."},
        {"empty camera frame", Record(stream::kTagCameraFrame, 28, {{16, 0, 4}}), false,
         "[CALL] Bogus camera payload length 0 - ending the session."},
        {"camera frame over the limit", Record(stream::kTagCameraFrame, 28, {{16, 524289, 4}}), false,
         "[CALL] Bogus camera payload length 524289 - ending the session."},
        {"share frame over the limit", Record(stream::kTagShareFrame, 28, {{16, 2097153, 4}}), false,
         "[CALL] Bogus share payload length 2097153 - ending the session."},
        {"camera call message over the limit", Record(stream::kTagCameraCall, 40, {{16, 16385, 4}}), false},
        {"unknown tag", Record(stream::ByteTag("ABCD"), 4, {}), false,
         "[CLIENT] Unexpected magic 0x44434241 - the stream is out of step; closing the session."},
        {"session end notice with value 0", Record(stream::kTagNotice, 12, {{4, 8, 4}, {8, 0, 4}}), true,
         "[SESSION] Remote is ending this session on purpose (reason 0).",
         [](ScriptedHost& host) {
             EXPECT_TRUE(host.session().remoteEndedOnPurpose.load());
             // The record's value is 0 and the log line repeats it, yet the session stores 1. A
             // reason of zero on the wire therefore still leaves a nonzero reason in the session.
             EXPECT_EQ(host.session().remoteEndReason, 1u);
         }},
        {"clipboard in three chunks is applied once, whole",
         Concat({WithText(Record(stream::kTagClipboard, 20, {{4, 1, 1}, {5, 1, 1}, {6, 0, 2}, {8, 2, 4}, {12, 0xC1, 8}}, 2), "ab"),
                 WithText(Record(stream::kTagClipboard, 20, {{4, 1, 1}, {5, 1, 1}, {6, 1, 2}, {8, 2, 4}, {12, 0xC1, 8}}, 2), "cd"),
                 WithText(Record(stream::kTagClipboard, 20, {{4, 1, 1}, {5, 3, 1}, {6, 2, 2}, {8, 1, 4}, {12, 0xC1, 8}}, 1), "e")}),
         true, "[CLIPBOARD] Received host clipboard (type=1, 5 bytes, hash 0x00000000000000C1) - applying.",
         [](ScriptedHost&) {
             // The text is polled because it may reach the clipboard after the loop has ended.
             // When the time runs out, the comparison below fails and shows what was there
             // instead.
             const auto deadline = std::chrono::steady_clock::now() + kDispatchBound;
             while (SystemClipboard().Text() != "abcde" && std::chrono::steady_clock::now() < deadline) {
                 std::this_thread::sleep_for(10ms);
             }
             EXPECT_EQ(SystemClipboard().Text(), "abcde");
         }},
    };
}

class RecordDispatchTest : public testing::TestWithParam<DispatchCase> {};

// The log capture is created before the host, so it covers the host's whole life, setup and
// teardown included. The text is taken after Play, when the loop has ended, and the owner's state
// is checked last, while the host still exists.
TEST_P(RecordDispatchTest, ReachesTheOwnerOrEndsTheSession) {
    const DispatchCase& c = GetParam();
    test::LogCapture log;
    ScriptedHost host;
    const auto start = std::chrono::steady_clock::now();
    host.Play(c.records, c.awaitReply ? 1 : 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kDispatchBound);
    const std::string text = log.Text();
    // The loop writes this line when it meets the host's close between two records. Comparing with
    // readsOn checks both directions: a refused record must not read on, and an accepted one must
    // not end the session early.
    EXPECT_EQ(text.find(kClosed) != std::string::npos, c.readsOn) << "read on until the host closed";
    if (c.log != nullptr) {
        EXPECT_NE(text.find(c.log), std::string::npos) << c.log;
    }
    if (c.check) c.check(host);
}

INSTANTIATE_TEST_SUITE_P(Records, RecordDispatchTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DispatchCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, and the names must differ. "roster of 17" becomes
                             // "roster_of_17", so two cases must not differ in punctuation alone.
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// The middle chunk carries 0xD2 between two of 0xD1. The final chunk matches the first one's hash
// again but must not revive the transfer, so nothing is announced as received. The mismatch is no
// reason to end the session: the loop still reads to the host's close.
TEST(RecordDispatchClipboard, AChunkOfAnotherHashDropsTheTransfer) {
    test::LogCapture log;
    ScriptedHost host;
    const auto chunk = [](std::uint16_t index, std::uint8_t flags, std::uint64_t hash) {
        return Record(stream::kTagClipboard, 20, {{4, 1, 1}, {5, flags, 1}, {6, index, 2}, {8, 1, 4}, {12, hash, 8}}, 1);
    };
    host.Play(Concat({chunk(0, 1, 0xD1), chunk(1, 1, 0xD2), chunk(2, 3, 0xD1)}));
    EXPECT_TRUE(log.Contains(kClosed));
    EXPECT_FALSE(log.Contains("[CLIPBOARD] Received host clipboard"));
}

// Sent behind the record under test as a probe. The label becomes "Ann - Org" only if the loop
// consumed the earlier record to its exact end and went on reading; one byte too many or too few
// would put it out of step.
const Bytes kIdentityAfter = WithText(Record(stream::kTagIdentity, 12, {{4, 3, 2}, {6, 3, 2}}, 6), "AnnOrg");

// Tries both ends of the accepted range, 1 and 16; a roster of 17 is refused in the table above.
// The viewer is made the last member, so with 16 parties the last name is P15 and the session's
// member id must become 15.
TEST(RecordDispatchCalls, AValidRosterIsAppliedAndTheNextRecordReadAfterIt) {
    for (const std::uint16_t parties : {1, 16}) {
        SCOPED_TRACE(parties);
        test::LogCapture log;
        ScriptedHost host;
        std::vector<CallRosterEntry> entries;
        for (std::uint16_t id = 0; id < parties; ++id) entries.push_back({.id = id, .name = "P" + std::to_string(id)});
        host.Play(Concat({test::RosterRecord(parties - 1, kRosterNobody, entries), kIdentityAfter}));
        EXPECT_TRUE(log.Contains(kClosed)) << "read on until the host closed";
        EXPECT_EQ(host.session().PeerLabel(), L"Ann - Org") << "the record after the roster";
        const auto participants = hostcall::HostCallState().Participants();
        ASSERT_EQ(participants.size(), parties);
        EXPECT_EQ(participants.back().name, L"P" + std::to_wstring(parties - 1));
        EXPECT_TRUE(participants.back().isSelf);
        EXPECT_EQ(host.session().memberId.load(), parties - 1);
    }
}

// An endpoint that sends nowhere: the voice record reaches it and is dropped there (no conversation runs).
std::shared_ptr<remotecamera::Endpoint> IdleEndpoint() {
    return remotecamera::Open([](const std::uint8_t*, std::size_t) { return true; }, false, L"Ann", 1);
}

Bytes CameraCallText(std::uint64_t length) {
    // The length goes into the field at offset 16 and also sets the payload, so the record is
    // complete. A refusal then comes from the length, the offer or the endpoint, not from bytes
    // that fail to arrive.
    return Record(stream::kTagCameraCall, 40, {{4, 1, 2}, {6, 10, 2}, {8, 0x5E55, 8}, {16, length, 4}}, length);
}

// The first case has everything right, and the others are each refused for one reason: 4001 bytes
// instead of 4000, a width of 1921, no offer, or no endpoint. A refusal ends the session, so the
// identity behind it stays unread and the label empty.
TEST(RecordDispatchCalls, ACameraCallMessageNeedsAValidHeaderTheOfferAndAnEndpoint) {
    struct Case {
        const char* name;
        Bytes record;
        bool offered;
        bool endpoint;
        bool accepted;  // read whole, the stream going on behind it
    };
    const Bytes fragmentTooWide = Record(
        stream::kTagCameraCall, 40,
        {{4, 1, 2}, {6, 9, 2}, {8, 0x5E55, 8}, {16, 8, 4}, {28, 8, 4}, {32, 1921, 2}, {34, 1080, 2}}, 8);
    const Case cases[] = {
        {"a text of 4000 bytes", CameraCallText(4000), true, true, true},
        {"a text of 4001 bytes", CameraCallText(4001), true, true, false},
        {"a picture fragment 1921 wide", fragmentTooWide, true, true, false},
        {"before the host offered camera calls", CameraCallText(5), false, true, false},
        {"on a session without an endpoint", CameraCallText(5), true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        ScriptedHost host;
        // The offer and the endpoint must be in place before Play, because the loop looks at the
        // session's state when the record arrives.
        host.session().remoteCameraAvailable.store(c.offered);
        if (c.endpoint) host.session().SetRemoteCamera(IdleEndpoint());
        host.Play(Concat({c.record, kIdentityAfter}));
        EXPECT_EQ(log.Contains(kClosed), c.accepted) << "read on until the host closed";
        EXPECT_EQ(host.session().PeerLabel(), c.accepted ? L"Ann - Org" : L"") << "the record after the message";
    }
}

// Waits until `done` holds, at most kDispatchBound.
bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDispatchBound;
    // The condition is asked before the clock is read, so one that already holds returns true at
    // once, without a sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The picture itself is ignored: the callback running at all is the sign that the call state holds
// a frame for this member. It captures a local by reference, so it has to run before WithFrame
// returns.
bool CameraShown(std::uint16_t id) {
    bool shown = false;
    hostcall::HostCallState().WithFrame(id, [&](int, int, const std::uint8_t*) { shown = true; });
    return shown;
}

bool ShareShown() {
    bool shown = false;
    hostcall::HostCallState().WithShareFrame([&](int, int, const std::uint8_t*) { shown = true; });
    return shown;
}

// The two frames are exactly 524288 and 2097152 bytes, the largest accepted. The table above
// refuses 524289 and 2097153.
TEST(RecordDispatchCalls, PicturesAtTheirBoundsAreDecoded) {
    const Bytes camera = test::Vp8Keyframe(64, 48, 524288);
    const Bytes share = test::Vp8Keyframe(64, 48, 2097152);
    if (camera.empty() || share.empty()) GTEST_SKIP() << "no VP8 encoder to make frames with";
    test::LogCapture log;
    ScriptedHost host;
    // The roster has to come first, since pictures from members it does not list, or from one who
    // is not presenting, are dropped. It names the host as presenter and marks its camera as on,
    // so both of the host's pictures count.
    host.Play(Concat({test::RosterRecord(1, kRosterHostId, {{.id = 0, .camera = 1, .name = "Host"}, {.id = 1, .name = "Me"}}),
                      test::PictureRecord(stream::kTagCameraFrame, 0, 64, 48, camera),
                      test::PictureRecord(stream::kTagShareFrame, 0, 64, 48, share), kIdentityAfter}));
    EXPECT_TRUE(log.Contains(kClosed)) << "read on until the host closed";
    EXPECT_EQ(host.session().PeerLabel(), L"Ann - Org");
    // Decoding runs on the worker, which may still be busy when Play returns, so the frames are
    // waited for rather than checked once.
    EXPECT_TRUE(Eventually([] { return CameraShown(0); }));
    EXPECT_TRUE(Eventually(ShareShown));
}

// A frame that cannot be decoded makes the decode worker ask the host for the stream's keyframe: control 1257 with
// the member, and 1 for a shared screen. The keyframe requests also show which frames reached the worker.
TEST(RecordDispatchCalls, KeyframeRequestsOfTheDecodeWorkerReachTheHost) {
    // One expected request as the packet carries it: the member in wParam and, in lParam, 1 for a
    // shared screen or 0 for a camera.
    struct Request {
        std::uint64_t member;
        std::uint64_t share;
    };
    struct Case {
        const char* name;
        Bytes records;
        std::vector<Request> requests;
    };
    const Bytes garbage = test::Vp8Garbage();
    const std::vector<Case> cases = {
        {"a camera and a shared screen",
         Concat({test::RosterRecord(1, 5,
                                    {{.id = 0, .name = "Host"}, {.id = 1, .name = "Me"}, {.id = 4, .name = "Ann"},
                                     {.id = 5, .name = "Bo"}}),
                 test::PictureRecord(stream::kTagCameraFrame, 4, 64, 48, garbage),
                 test::PictureRecord(stream::kTagShareFrame, 5, 64, 48, garbage)}),
         {{4, 0}, {5, 1}}},
        {"senders the roster does not list, or who do not present, ask for nothing",
         Concat({test::RosterRecord(1, kRosterNobody, {{.id = 0, .name = "Host"}, {.id = 1, .name = "Me"}}),
                 test::PictureRecord(stream::kTagCameraFrame, 4, 64, 48, garbage),
                 test::PictureRecord(stream::kTagShareFrame, 0, 64, 48, garbage),
                 test::PictureRecord(stream::kTagCameraFrame, 0, 64, 48, garbage)}),
         {{0, 0}}},
        {"a shared screen while remote control is attached is dropped",
         Concat({test::RosterRecord(1, kRosterDirectCall | kRosterRemoteAttached | kRosterNobody,
                                    {{.id = 0, .name = "Host"}, {.id = 1, .name = "Me"}}),
                 test::PictureRecord(stream::kTagShareFrame, 0, 64, 48, garbage),
                 test::PictureRecord(stream::kTagCameraFrame, 0, 64, 48, garbage)}),
         {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        // In the two cases about dropped frames, the host's undecodable camera frame comes last
        // and is sure to cause a request. Had a dropped frame reached the worker, its request
        // would have arrived first, and the comparison with {0, 0} would fail: a share from member
        // 0, for instance, would show as {0, 1}.
        host.Play(c.records, c.requests.size());
        // Must stop the test on a mismatch, because the loop below indexes the replies by the
        // number of expected requests.
        ASSERT_EQ(host.Replies().size(), c.requests.size());
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            EXPECT_EQ(host.Replies()[i].message, stream::kMessageCallKeyframeRequest);
            EXPECT_EQ(host.Replies()[i].wParam, c.requests[i].member);
            EXPECT_EQ(host.Replies()[i].lParam, c.requests[i].share);
        }
    }
}

Bytes ChatLine(std::uint16_t sender, std::uint64_t id, const std::string& text) {
    // The length is in bytes, not characters: the "h\xC3\xA9" used below is two characters in
    // UTF-8 but announces three bytes.
    return WithText(Record(stream::kTagChat, 20, {{4, sender, 2}, {8, text.size(), 4}, {12, id, 8}}, text.size()), text);
}

// Lines of every author, the host's too, are the meeting's chat; a text of no length or beyond 2048 bytes is read
// past.
TEST(RecordDispatchCalls, AJoiningSessionsChatLinesAreTheMeetingsChat) {
    test::LogCapture log;
    ScriptedHost host;
    host.session().joinsConversation = true;
    // Four lines are sent and two must remain. The empty one and the one of 2049 bytes are skipped
    // without ending the session, which the identity behind them shows. The author 9 is missing
    // from the roster, yet the line is kept, with an empty name.
    host.Play(Concat({test::RosterRecord(2, kRosterNobody, {{.id = 0, .name = "Host"}, {.id = 2, .name = "Me"}}),
                      ChatLine(0, 1'700'000'000'123, "hi"), ChatLine(9, 1'700'000'001'999, "h\xC3\xA9"),
                      ChatLine(3, 5, ""), ChatLine(3, 6, std::string(2049, 'x')), kIdentityAfter}));
    // This id belongs to the process. It is put back to 0 ahead of the checks, so an ASSERT that
    // leaves the test early cannot carry it into the next one.
    g_localParticipantId.store(0);
    EXPECT_TRUE(log.Contains(kClosed)) << "read on until the host closed";
    EXPECT_EQ(host.session().PeerLabel(), L"Ann - Org");
    const std::vector<call::ChatMessage> chat = hostcall::HostCallState().ChatLog();
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat[0].sender, 0);
    EXPECT_EQ(chat[0].name, L"Host");
    EXPECT_EQ(chat[0].text, L"hi");
    EXPECT_EQ(chat[0].id, 1'700'000'000'123u);
    EXPECT_EQ(chat[0].time, 1'700'000'000u) << "the record's milliseconds as seconds";
    EXPECT_EQ(chat[1].sender, 9);
    EXPECT_EQ(chat[1].name, L"") << "nobody of that id in the roster";
    EXPECT_EQ(chat[1].text, L"h\u00E9");
    // The id 1700000001999 gives 1700000001 seconds: the fraction is cut off, not rounded up.
    EXPECT_EQ(chat[1].time, 1'700'000'001u);
}

// A host announces a payload at its kind's cap, sends a few bytes of it and closes: the loop ends having reserved
// about what arrived, never the announced size.
TEST(RecordDispatchLimits, AnAnnouncedLengthIsNotReservedBeforeItsBytesArrive) {
    if (!test::AllocationWatch::Available()) GTEST_SKIP() << "no sanitizer allocator to watch allocations with";
    constexpr std::uint64_t kAnnounced = 64u * 1024 * 1024;
    const struct {
        const char* name;
        Bytes record;
    } cases[] = {
        {"tile frame", Record(stream::kTagTileFrame, 56, {{20, kAnnounced, 4}}, 100)},
        {"clipboard chunk", Record(stream::kTagClipboard, 20, {{4, 1, 1}, {8, kAnnounced, 4}}, 16)},
        {"access unit", Record(stream::kTagVideoFrame, 32, {{12, kAnnounced, 4}}, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        ScriptedHost host;
        // Created after the host, so the allocations of the handshake and the session's setup are
        // not what it measures.
        test::AllocationWatch watch;
        host.Play(c.record);
        // An eighth of 64 MiB is 8 MiB. That leaves ample room for the loop's ordinary buffers,
        // while a buffer reserved from the announced length would be eight times the bound.
        EXPECT_LT(watch.Largest(), kAnnounced / 8);
        EXPECT_FALSE(log.Contains(kClosed)) << "the payload cut short ends the session";
    }
}

// Notice 16: the value 1 offers a camera call; every other value is the packed display status,
// which fills the Screens menu and never withdraws the camera offer.
// The host's person writes (member 0): the line lands in the session's support chat, unread. A meeting member's
// line (member 3) is no support chat and leaves the conversation alone.
TEST(RecordDispatchChat, TheHostsLineReachesTheSessionsSupportChat) {
    ScriptedHost host;
    const std::uint64_t id = host.session().id;
    // The chat must be attached under the session's id before Play, so that the host's line finds
    // it. The send function given here just reports success.
    supportchat::viewer::Attach(id, "Ann", "ann", [](const std::uint8_t*, std::size_t) { return true; });
    // The first record leaves the sender field at offset 4 unset, which makes it member 0, the
    // host. The second sets it to 3 and is otherwise alike, so the sender alone decides which line
    // is kept.
    host.Play(Concat({WithText(Record(stream::kTagChat, 20, {{6, 0, 2}, {8, 5, 4}, {12, 42, 8}}, 5), "hello"),
                      WithText(Record(stream::kTagChat, 20, {{4, 3, 2}, {8, 5, 4}, {12, 43, 8}}, 5), "other")}));
    supportchat::viewer::Snapshot snapshot;
    ASSERT_TRUE(supportchat::viewer::Snap(id, snapshot));
    ASSERT_EQ(snapshot.lines.size(), 2u);  // its day's divider, then the line
    EXPECT_EQ(snapshot.lines[1].text, "hello");
    EXPECT_EQ(snapshot.lines[1].outgoing, 0);
    EXPECT_EQ(snapshot.lines[1].id, 42u);
    EXPECT_EQ(snapshot.unread, 1u);
    // The chat is kept by session id outside the session, so it would outlive this test's host if
    // it were not forgotten here.
    supportchat::viewer::Forget(id);
    supportchat::Sender().Flush();
}

TEST(HostNotices, CodeSixteenOffersTheCameraWithOneAndOtherwiseCarriesTheDisplayStatusKeepingTheOffer) {
    struct Step {
        const char* name;
        std::uint32_t value;
        bool camera;
        std::uint32_t screens;
        std::int32_t selected;
    };
    // Apart from the value 1, the high half is the number of screens and the low byte less 2 is
    // the selected one: 0x00030004 gives 3 screens and index 2, 0x00010002 gives 1 and 0, and
    // 0x00010100 gives 1 and -2. The rows with low byte 1 expect 0.
    const Step steps[] = {
        {"a display status before any offer", 0x00020001, false, 2, 0},
        {"camera offered", 1, true, 2, 0},
        {"all of two displays keeps the offer", 0x00020001, true, 2, 0},
        {"the chosen display is gone", 0x00010100, true, 1, -2},
        {"a third display is chosen again", 0x00030004, true, 3, 2},
        {"zero", 0, true, 0, -2},
        {"offered once more", 1, true, 0, -2},
        {"the first display of one", 0x00010002, true, 1, 0},
    };
    // One session goes through all the steps, so a row also expects what earlier rows left behind.
    // "Offered once more" still has 0 screens and -2 from the step before, and reordering the rows
    // would change the expected values.
    auto session = std::make_shared<ViewerSession>();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ApplyHostNotice(session, stream::kNoticeDisplayStatus, step.value);
        EXPECT_EQ(session->remoteCameraAvailable.load(), step.camera);
        EXPECT_EQ(session->screenCount.load(), step.screens);
        EXPECT_EQ(session->selectedScreen.load(), step.selected);
    }

    auto joining = std::make_shared<ViewerSession>();
    joining->joinsConversation = true;
    ApplyHostNotice(joining, stream::kNoticeDisplayStatus, 1);
    EXPECT_FALSE(joining->remoteCameraAvailable.load()) << "no camera call inside a call or meeting";
}

// A device ID keeps one history however it was typed; an address keeps one per computer that announced itself
// there, and none while no computer did.
TEST(HostNotices, SupportChatHistoryKeyFollowsTheDeviceIdOrTheAddressAndItsHost) {
    struct Case {
        std::string dialTarget;
        std::string label;
        std::wstring name;
        const char* history;  // cases with the same history share a key; "" means none
    };
    // The rows with an empty dial target show that the label takes its place. For addresses the
    // announced name counts too: Ann and Bob at one address are two histories, and Ann at another
    // address is a third.
    const Case cases[] = {
        {"123 456 789", "", L"", "id"},
        {"123456789", "", L"Ann", "id"},
        {"", "123-456-789", L"", "id"},
        {"192.168.1.20", "", L"Ann", "Ann there"},
        {"", "192.168.1.20", L"Ann", "Ann there"},
        {"192.168.1.20", "", L"Bob", "Bob there"},
        {"192.168.1.21", "", L"Ann", "Ann elsewhere"},
        {"192.168.1.20", "", L"", ""},
    };
    std::map<std::string, std::string> keys;  // history -> key
    std::set<std::string> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialTarget + " / " + c.label + " / " + c.history);
        ViewerSession session;
        session.dialTarget = c.dialTarget;
        session.label = c.label;
        // Without a name no identity is set at all, which stands for a computer that has not
        // announced itself. The last row combines that with an address and must get no key.
        if (!c.name.empty()) session.SetPeerIdentity(c.name, L"");
        const std::string key = SupportChatHistoryKey(session);
        if (*c.history == '\0') {
            EXPECT_TRUE(key.empty());
            continue;
        }
        EXPECT_FALSE(key.empty());
        // emplace leaves an existing entry alone, so the first row of a history fixes its key and
        // later rows are compared with that. The set holds those first keys, and a failed insert
        // means that two different histories share one.
        const auto [known, added] = keys.emplace(c.history, key);
        if (added) {
            EXPECT_TRUE(seen.insert(key).second) << "another history already has this key";
        } else {
            EXPECT_EQ(key, known->second);
        }
    }
}

TEST(HostNotices, FileBrowserOfferSkipsViewOnlySessions) {
    // viewOnly must be set before the notice is applied, since that is when the file client is
    // made or withheld. Both halves send the same notice and value, so the session's own settings
    // make the difference.
    auto watching = std::make_shared<ViewerSession>();
    watching->viewOnly = true;
    ApplyHostNotice(watching, stream::kNoticeFileBrowser, 2);
    EXPECT_FALSE(watching->fileClient);

    auto controlling = std::make_shared<ViewerSession>();
    controlling->dialTarget = "123456789";
    ApplyHostNotice(controlling, stream::kNoticeFileBrowser, 2);
    ASSERT_TRUE(controlling->fileClient);
    // The client takes its name from the dial target, the one address field this session has set.
    EXPECT_EQ(controlling->fileClient->Name(), "123456789");
}

}  // namespace
}  // namespace vorlyn
