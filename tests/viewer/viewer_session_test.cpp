// The session's send rule, its closing, and who may unregister and close its socket.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/session/stream/control_packets.h"
#include "managed/managed_access.h"
#include "tests/viewer/session_link.h"

namespace vorlyn {
namespace {

// Checks when a viewer session agrees to send, how closing it affects senders, and who gives back
// its descriptor and channel. The tests act on the session of a SessionLink and look at the other
// end, the channel registry and the descriptor itself. Close and CloseSocket may come from other
// threads and leave the descriptor number taken; ReleaseSocket unregisters the channel and closes
// the descriptor. IsOpen asks the kernel about a number, not about a connection, so a reused
// number counts as open too.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// One reason to refuse. The setup runs on a session that could otherwise send, and the length is
// separate from the packet so that a case can pass 0 with a valid pointer.
struct RefusalCase {
    const char* name;
    std::function<void(ViewerSession&)> setup;
    std::size_t length;
};

class SendRefusal : public testing::TestWithParam<RefusalCase> {
protected:
    void TearDown() override { managedaccess::SetRuntimeBlocked(false); }
};

TEST_P(SendRefusal, WritesNothing) {
    test::SessionLink link;
    GetParam().setup(link.session());
    const std::array<std::uint8_t, 36> packet = stream::EncodeInputPacket(stream::NoReferenceFrame());
    EXPECT_FALSE(link.session().SendBytes(packet.data(), GetParam().length));
    // Lifted before the drain, so the block covers just the send under test.
    managedaccess::SetRuntimeBlocked(false);
    // A refusal must come before the first byte; part of a message would leave the host unable to
    // find the start of the next one.
    EXPECT_TRUE(link.CloseAndDrain().empty());
}

// The first case clears `ready`, the flag that the send rule depends on here. The last argument
// turns the names into test names, which must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rule, SendRefusal,
    testing::Values(RefusalCase{"NotAccepted", [](ViewerSession& s) { s.ready.store(false); }, 36},
                    RefusalCase{"EmptyMessage", [](ViewerSession&) {}, 0},
                    RefusalCase{"SocketClosed", [](ViewerSession& s) { s.CloseSocket(); }, 36},
                    RefusalCase{"AccessBlocked", [](ViewerSession&) { managedaccess::SetRuntimeBlocked(true); }, 36}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(ViewerSession, CloseWithoutPumpEndsTheTransportAndReturns) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    // Marks the session as running although no pump thread exists, so Close must not wait for one
    // to finish.
    session.running.store(true);
    session.Close();
    EXPECT_TRUE(session.closing.load());
    EXPECT_FALSE(session.running.load());
    EXPECT_EQ(session.socket.load(), -1);
    EXPECT_FALSE(session.SendPacket(stream::NoReferenceFrame()));
    // Closing again, in either way, has no effect once the socket is -1.
    session.Close();
    session.CloseSocket();
    EXPECT_TRUE(link.CloseAndDrain().empty());
}

TEST(ViewerSession, ConcurrentSendersWriteWholeMessages) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    // Two clipboard chunks far larger than one channel record, sent at once.
    auto message = [](std::uint8_t fill) {
        constexpr std::size_t kBytes = 150'000;
        // The fill byte also travels as the chunk index, so the header of a received record tells
        // which byte its whole payload must hold.
        const auto packet = stream::EncodeInputPacket(stream::ClipboardChunkPacket({.length = kBytes, .index = fill}));
        std::vector<std::uint8_t> bytes(packet.begin(), packet.end());
        bytes.resize(packet.size() + kBytes, fill);
        return bytes;
    };
    const std::vector<std::uint8_t> a = message(0xA1);
    const std::vector<std::uint8_t> b = message(0xB2);
    // The host reads while both write, as a host connection does.
    std::vector<test::UpstreamRecord> records;
    // Without a reader the two messages of about 150 KB could fill the socket buffers and block
    // both senders.
    std::thread host([&] {
        for (int i = 0; i < 2; ++i) {
            if (std::optional<test::UpstreamRecord> record = link.Next()) records.push_back(std::move(*record));
        }
    });
    bool sentA = false;
    std::thread other([&] { sentA = session.SendBytes(a.data(), a.size()); });
    const bool sentB = session.SendBytes(b.data(), b.size());
    other.join();
    host.join();
    // Both joins come first: they make the plain bool and the record list, written by other
    // threads, visible here.
    EXPECT_TRUE(sentA && sentB);
    ASSERT_EQ(records.size(), 2u);
    // Different indexes show that both messages arrived. Had their parts been mixed, the fill
    // check below would meet a foreign byte.
    EXPECT_NE(records[0].Packet().extra1, records[1].Packet().extra1);
    for (const test::UpstreamRecord& record : records) {
        const auto fill = static_cast<std::uint8_t>(record.Packet().extra1);
        EXPECT_TRUE(std::ranges::all_of(record.payload, [fill](std::uint8_t byte) { return byte == fill; }));
    }
}

// The socket's send timeout (10 s) would end the send by itself; Close must not wait for that.
TEST(ViewerSession, CloseDoesNotWaitForABlockedSender) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    const std::vector<std::uint8_t> large(8u << 20, 1);  // far more than the socket buffers, unread
    std::atomic<bool> sending{false};
    std::future<bool> sent = std::async(std::launch::async, [&] {
        sending.store(true);
        return session.SendBytes(large.data(), large.size());
    });
    while (!sending.load()) std::this_thread::yield();
    // The flag is set just before the send begins, so this pause gives the sender time to fill the
    // buffers and block.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::future<void> closed = std::async(std::launch::async, [&] { session.Close(); });
    // Close runs on its own thread so that a hang becomes a failed wait. Five seconds is well
    // short of the send timeout, which therefore cannot be what released it.
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The message was cut off, so the sender must report failure although part of it had already
    // been written.
    EXPECT_FALSE(sent.get());
}

TEST(ViewerSession, OnlyTheOwnerUnregistersAndCloses) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    // Number and channel are noted first, because the session forgets its socket on Close and its
    // channel on ReleaseSocket.
    const int fd = link.viewerFd();
    const SecureChannel* channel = session.channel.get();

    std::thread([&] { session.Close(); }).join();
    EXPECT_EQ(session.socket.load(), -1);
    // Keeping the number taken matters: if it were freed here, the system could give it to a new
    // connection while the owner still uses it.
    EXPECT_TRUE(IsOpen(fd)) << "another thread only shuts the socket down";
    EXPECT_EQ(SecureChannelFor(fd), channel) << "and leaves the channel registered";
    EXPECT_FALSE(link.Next()) << "the host sees the end of the stream";

    session.ReleaseSocket();
    EXPECT_EQ(SecureChannelFor(fd), nullptr);
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(session.channel, nullptr);
}

TEST(ViewerSession, AReusedDescriptorKeepsItsNewChannel) {
    test::SessionLink link;
    ViewerSession& session = link.session();
    const int fd = link.viewerFd();
    session.ReleaseSocket();
    ASSERT_FALSE(IsOpen(fd));

    // A new connection gets the same number and registers its own channel.
    std::array<int, 2> pair{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
    // The system often hands out the number just freed. When it does not, dup2 moves the new
    // connection onto it, so the test does not depend on luck.
    if (pair[0] != fd) {
        ASSERT_EQ(::dup2(pair[0], fd), fd);
        ::close(pair[0]);
    }
    SecureChannel newChannel;
    // The registry is keyed by descriptor number, so the old session and the new connection now
    // compete for the same entry.
    RegisterSecureChannel(fd, &newChannel);

    // Late calls on the old session, from its owner and from other threads, leave the new one alone.
    std::thread([&] {
        session.Close();
        session.CloseSocket();
    }).join();
    session.ReleaseSocket();
    // An entry is removed only when the caller names the channel registered there. Null does not
    // match, so the new channel stays; the call further down that names it does remove it.
    UnregisterSecureChannel(fd, nullptr);
    EXPECT_EQ(SecureChannelFor(fd), &newChannel);
    EXPECT_TRUE(IsOpen(fd));
    const char byte = 'x';
    // After a shutdown this send would fail with an error; MSG_NOSIGNAL keeps that failure from
    // raising a signal that ends the test program.
    EXPECT_EQ(::send(fd, &byte, 1, MSG_NOSIGNAL), 1) << "the new connection was not shut down";

    UnregisterSecureChannel(fd, &newChannel);
    EXPECT_EQ(SecureChannelFor(fd), nullptr);
    ::close(fd);
    ::close(pair[1]);
}

TEST(ViewerSession, PeerLabel) {
    ViewerSession session;
    EXPECT_EQ(session.PeerLabel(), L"");
    session.SetPeerIdentity(L"", L"Org");
    // An organisation without a name gives an empty label, and the separator appears only when
    // both parts are present.
    EXPECT_EQ(session.PeerLabel(), L"");
    session.SetPeerIdentity(L"Ann", L"");
    EXPECT_EQ(session.PeerLabel(), L"Ann");
    session.SetPeerIdentity(L"Ann", L"Org");
    EXPECT_EQ(session.PeerLabel(), L"Ann - Org");
}

}  // namespace
}  // namespace vorlyn
