/*
 * Drives ReadFrame and WriteFrame over local stream sockets and pins down the framing: a four-byte
 * length, most significant byte first, then 1 to kMaxFramePayload bytes of well-formed UTF-8. The
 * table test opens a socket pair for each row. The others share the fixture's pair, where the
 * first descriptor normally writes and the second reads. The sockets block and no second thread
 * runs, so whatever is sent must fit the socket buffer before it is read.
 */
#include "managed/control/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace vorlyn::machine {
namespace {

// Both ends of a connected local stream socket, closed when the test ends.
class FrameTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override {
        for (int& fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    // Sends raw bytes and closes the writing end, so the reader meets end of stream after them.
    void SendAndClose(const std::string& bytes) {
        ASSERT_EQ(::write(fds_[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fds_[0]);
        // Keeps TearDown from closing the same number twice, when it might already belong to
        // another descriptor.
        fds_[0] = -1;
    }
    int writer() const { return fds_[0]; }
    int reader() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};

// Each cast keeps the low eight bits, so 9 gives 00 00 00 09. The braces build the string from
// four chars, which keeps zero bytes as content.
std::string Header(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

// `bytes` holds header and payload together, so a row can announce a length that differs from what
// follows.
struct RawCase {
    const char* name;
    std::string bytes;
    bool accepted;
};

TEST(FrameReadTest, ReadsOnlyWellFormedFramesOfOneToTheLimit) {
    const std::string full(kMaxFramePayload, 'a');
    // "One above the limit" sends all the bytes it announces, so only the length can be the reason
    // for refusal. The split literal in the last row stops the hex escape from swallowing the "a".
    const RawCase cases[] = {
        {"one byte", Header(1) + "x", true},
        {"largest", Header(kMaxFramePayload) + full, true},
        {"nul byte is left to the JSON reader", Header(3) + std::string("a\0b", 3), true},
        {"two-, three- and four-byte forms", Header(9) + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"empty frame", Header(0) + "x", false},
        {"one above the limit", Header(kMaxFramePayload + 1) + full + "a", false},
        {"length far above the limit", Header(0xFFFFFFFF), false},
        {"cut header", std::string("\0\0", 2), false},
        {"nothing at all", "", false},
        {"cut payload", Header(5) + "abc", false},
        {"overlong NUL", Header(2) + "\xC0\x80", false},
        {"overlong three-byte", Header(3) + "\xE0\x80\xAF", false},
        {"encoded surrogate", Header(3) + "\xED\xA0\x80", false},
        {"above U+10FFFF", Header(4) + "\xF4\x90\x80\x80", false},
        {"lone continuation byte", Header(1) + "\x80", false},
        {"sequence cut by the payload's end", Header(3) + "a\xE2\x82", false},
        {"sequence broken by ASCII", Header(3) + "\xE2\x82" "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // A writer thread is not needed: the socket buffer holds the largest frame.
        int sndbuf = 1 << 20;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        ASSERT_EQ(::write(fds[0], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        ::close(fds[0]);
        // Old text in the string shows that a refused read empties it.
        std::string payload = "left over";
        EXPECT_EQ(ReadFrame(fds[1], payload), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(payload, c.bytes.substr(4));
        } else {
            EXPECT_TRUE(payload.empty());
        }
        ::close(fds[1]);
    }
}

TEST_F(FrameTest, RefusesAnOversizedLengthWithoutReadingThePayload) {
    const std::string after = Header(2) + "ok";
    SendAndClose(Header(kMaxFramePayload + 1) + after);
    std::string payload;
    // Succeeds in leaving the next frame intact only if exactly the four header bytes were
    // consumed.
    EXPECT_FALSE(ReadFrame(reader(), payload));
    // The bytes after the refused header are still unread.
    ASSERT_TRUE(ReadFrame(reader(), payload));
    EXPECT_EQ(payload, "ok");
}

TEST_F(FrameTest, AReadByADeadlineGivesUpOnAWriterThatStopsMidFrame) {
    // Without the deadline this read would wait for ever: the socket has no time-out of its own.
    const std::string partial = Header(8) + "half";
    // Eight bytes are announced and four sent; the writer stays open, so no end of stream can
    // finish the read.
    ASSERT_EQ(::write(writer(), partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
    std::string payload = "old";
    EXPECT_FALSE(ReadFrame(reader(), payload, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    EXPECT_TRUE(payload.empty());

    // A frame there before a deadline that has passed is still read.
    SendAndClose(Header(2) + "ok");
    // Also shows that the failed read took "half" off the stream; otherwise those four letters
    // would be read here as a length.
    ASSERT_TRUE(ReadFrame(reader(), payload, std::chrono::steady_clock::now() - std::chrono::seconds(1)));
    EXPECT_EQ(payload, "ok");
}

TEST_F(FrameTest, WrittenFramesReadBackInOrder) {
    const std::string largest(kMaxFramePayload, '\x7F');
    const std::string texts[] = {"x", R"({"code":0,"body":"{}"})", "\xF0\x9F\x98\x80"};
    // All frames are queued before the first read, so only their headers separate them.
    for (const auto& text : texts) ASSERT_TRUE(WriteFrame(writer(), text));
    std::string payload;
    for (const auto& text : texts) {
        ASSERT_TRUE(ReadFrame(reader(), payload));
        EXPECT_EQ(payload, text);
    }
    // The largest frame is written before anyone reads, so the buffer has to hold it whole.
    int sndbuf = 1 << 20;
    ::setsockopt(writer(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    ASSERT_TRUE(WriteFrame(writer(), largest));
    ASSERT_TRUE(ReadFrame(reader(), payload));
    EXPECT_EQ(payload, largest);
}

TEST_F(FrameTest, WriteRefusesEmptyAndOversizedPayloadsSendingNothing) {
    EXPECT_FALSE(WriteFrame(writer(), ""));
    EXPECT_FALSE(WriteFrame(writer(), std::string(kMaxFramePayload + 1, 'a')));
    // Reading back "z" first proves that the refused writes left nothing behind, not even a
    // header.
    ASSERT_TRUE(WriteFrame(writer(), "z"));
    std::string payload;
    ASSERT_TRUE(ReadFrame(reader(), payload));
    EXPECT_EQ(payload, "z");
}

TEST_F(FrameTest, WriteToAClosedPeerFailsWithoutSigpipe) {
    SendAndClose("");  // the other end is gone
    // Roles are swapped: the second descriptor writes. An unhandled SIGPIPE would end the test
    // process here.
    EXPECT_FALSE(WriteFrame(reader(), "lost"));
}

}  // namespace
}  // namespace vorlyn::machine
