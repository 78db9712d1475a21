#include "host/session/clipboard_assembly.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/stream/control_packets.h"
#include "tests/host/session/receiver_fixture.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using namespace test;
using Placement = ClipboardAssembly::Placement;

constexpr std::uint64_t kHash = 0xFEEDFACECAFEBEEF;

TEST(ClipboardAssemblyTest, PlacesChunksOfOneContentInOrder) {
    ClipboardAssembly assembly;
    EXPECT_EQ(assembly.Place(kHash, 1, 0), Placement::kStarts);
    assembly.Append(3);
    EXPECT_EQ(assembly.Place(kHash, 1, 1), Placement::kContinues);
    assembly.Append(2);
    EXPECT_EQ(assembly.Size(), 5u);
    EXPECT_EQ(assembly.Chunks(), 2u);

    EXPECT_EQ(assembly.Place(kHash + 1, 1, 2), Placement::kOutOfOrder) << "another content's chunk";
    EXPECT_EQ(assembly.Size(), 0u) << "an out-of-order chunk drops the content in progress";
    EXPECT_EQ(assembly.Place(kHash, 1, 1), Placement::kOutOfOrder) << "nothing to continue any more";
    EXPECT_EQ(assembly.Place(kHash, 2, 0), Placement::kStarts) << "only index 0 starts again";
    EXPECT_EQ(assembly.Type(), 2);
}

TEST(ClipboardAssemblyTest, RefusesToGrowBeyondTheCap) {
    ClipboardAssembly assembly;
    assembly.Place(kHash, 1, 0);
    EXPECT_FALSE(assembly.WouldExceed(ClipboardAssembly::kMaxBytes));
    assembly.Append(16384);
    EXPECT_TRUE(assembly.WouldExceed(ClipboardAssembly::kMaxBytes - 16383));
    EXPECT_FALSE(assembly.WouldExceed(ClipboardAssembly::kMaxBytes - 16384));
}

TEST(ClipboardAssemblyTest, OnlyMoreFollowingKeepsItOpen) {
    EXPECT_FALSE(ClipboardAssembly::Completes(stream::kClipboardChunkMore));
    EXPECT_TRUE(ClipboardAssembly::Completes(stream::kClipboardChunkLast));
    EXPECT_TRUE(ClipboardAssembly::Completes(stream::kClipboardChunkSingle));
}

Bytes Chunk(std::uint32_t index, std::uint32_t flags, std::size_t length, std::uint8_t fill) {
    Bytes packet = Packet(stream::ClipboardChunkPacket(
        {.contentHash = kHash, .length = length, .type = 1, .index = index, .flags = flags}));
    packet.resize(packet.size() + length, fill);
    return packet;
}

TEST(ClipboardChunksTest, JoinsThreeChunksIntoOneClipboardCommand) {
    LogCapture log;
    ReceiverRun receiver;
    ASSERT_TRUE(receiver.Run(Concat({Chunk(0, 1, 16384, 'a'), Chunk(1, 1, 16384, 'b'), Chunk(2, 3, 16384, 'c'),
                                     kSessionEnd})));
    std::vector<RemoteCommand> queued = DrainQueue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].kind, RemoteCommand::kClipboard);
    EXPECT_EQ(queued[0].clipboardType, 1);
    EXPECT_EQ(queued[0].hash, kHash);
    ASSERT_EQ(queued[0].payload.size(), 3u * 16384);
    EXPECT_EQ(queued[0].payload[0], 'a');
    EXPECT_EQ(queued[0].payload[16384], 'b');
    EXPECT_EQ(queued[0].payload.back(), 'c');
    EXPECT_TRUE(log.Contains("[CLIPBOARD] Received clipboard from TEST (type=1, 49152 bytes in 3 chunk(s), hash: "
                             "0xFEEDFACECAFEBEEF)."));
}

TEST(ClipboardChunksTest, OutOfOrderChunkDropsTheContentUntilIndexZero) {
    LogCapture log;
    ReceiverRun receiver;
    ASSERT_TRUE(receiver.Run(Concat({Chunk(0, 1, 100, 'a'), Chunk(2, 3, 100, 'x'), Chunk(1, 3, 100, 'y'),
                                     Chunk(0, 0, 7, 'z'), kSessionEnd})));
    const std::vector<RemoteCommand> queued = DrainQueue();
    ASSERT_EQ(queued.size(), 1u) << "only the content restarted at index 0 arrives";
    EXPECT_EQ(queued[0].payload, Bytes(7, 'z'));
    EXPECT_TRUE(log.Contains("[CLIPBOARD] Dropped out-of-order chunk 2 from TEST."));
    EXPECT_TRUE(log.Contains("[CLIPBOARD] Dropped out-of-order chunk 1 from TEST."));
}

TEST(ClipboardChunksTest, ViewOnlyChunksAreDrainedNotQueued) {
    LogCapture log;
    ReceiverRun receiver;
    receiver.Setup().viewOnly = true;
    ASSERT_TRUE(receiver.Run(Concat({Chunk(0, 0, 300, 'a'), kSessionEnd})));
    EXPECT_TRUE(DrainQueue().empty());
    EXPECT_TRUE(log.Contains("TEST: dropped clipboard data - session was accepted as view-only."));
    EXPECT_TRUE(log.Contains(kEndLine));
}

TEST(ClipboardRecordTest, PushedContentReachesTheClipboard) {
    ReceiverRun receiver;
    constexpr std::uint64_t kPushed = 0x0123456789ABCDEF;
    Bytes first = Record(stream::kTagClipboard, 20, {{4, 1, 1}, {5, 1, 1}, {6, 0, 2}, {8, 4, 4}, {12, kPushed, 8}});
    first.insert(first.end(), {'p', 'a', 's', 't'});
    Bytes last = Record(stream::kTagClipboard, 20, {{4, 1, 1}, {5, 3, 1}, {6, 1, 2}, {8, 2, 4}, {12, kPushed, 8}});
    last.insert(last.end(), {'e', 'd'});
    ASSERT_TRUE(receiver.Run(Concat({first, last, kSessionEnd})));
    ASSERT_TRUE(WaitUntil([] {
        const auto remote = ClipboardSync::Instance().LastRemote();
        return remote && remote->hash == kPushed;
    }));
    EXPECT_EQ(ClipboardSync::Instance().LastRemote()->bytes, (Bytes{'p', 'a', 's', 't', 'e', 'd'}));
}

}  // namespace
}  // namespace vorlyn
