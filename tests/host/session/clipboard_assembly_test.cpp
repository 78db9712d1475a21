/*
 * Checks how clipboard content split into chunks is joined again, first on ClipboardAssembly alone
 * and then through a receiver that reads whole packets from a byte stream. On its own the assembly
 * is driven in pairs of calls: Place judges a chunk's hash and index, then Append takes its bytes.
 * Through the receiver, the result shows up in the command queue, in the captured log or on an
 * in-memory clipboard. The last test lets two connections share one pending file manifest and
 * checks which of them completes the fetch.
 */
#include "host/session/clipboard_assembly.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "platform/testing/memory_clipboard.h"
#include "host/session/clipboard/clip_transfer.h"
#include "host/session/stream/control_packets.h"
#include "foundation/byte_writer.h"
#include "tests/host/session/receiver_fixture.h"
#include "tests/net/quiet_log.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace test;
using Placement = ClipboardAssembly::Placement;

// The value uses all 64 bits, so a hash cut to 32 bits on its way would fail both the comparison
// and the expected log text.
constexpr std::uint64_t kHash = 0xFEEDFACECAFEBEEF;

// Appends `length` bytes of `fill` as a chunk that arrived whole.
bool AppendChunk(ClipboardAssembly& assembly, std::size_t length, std::uint8_t fill = 'x') {
    const Bytes chunk(length, fill);
    stream::BufferRecordSource source(chunk);
    return assembly.Append(source, length);
}

TEST(ClipboardAssemblyTest, PlacesChunksOfOneContentInOrder) {
    ClipboardAssembly assembly;
    EXPECT_EQ(assembly.Place(kHash, 1, 0), Placement::kStarts);
    EXPECT_TRUE(AppendChunk(assembly, 3, 'a'));
    EXPECT_EQ(assembly.Place(kHash, 1, 1), Placement::kContinues);
    EXPECT_TRUE(AppendChunk(assembly, 2, 'b'));
    EXPECT_EQ(assembly.Size(), 5u);
    EXPECT_EQ(assembly.Chunks(), 2u);

    // Index 2 would be the next one here, so the different hash alone makes this chunk out of
    // order.
    EXPECT_EQ(assembly.Place(kHash + 1, 1, 2), Placement::kOutOfOrder) << "another content's chunk";
    EXPECT_EQ(assembly.Size(), 0u) << "an out-of-order chunk drops the content in progress";
    // The same hash and index continued the content a few lines up; after the drop there is no
    // chunk 0 left for it to follow.
    EXPECT_EQ(assembly.Place(kHash, 1, 1), Placement::kOutOfOrder) << "nothing to continue any more";
    EXPECT_EQ(assembly.Place(kHash, 2, 0), Placement::kStarts) << "only index 0 starts again";
    // The type comes from the chunk that starts a content, so the new 2 replaces the 1 given at
    // the first start.
    EXPECT_EQ(assembly.Type(), 2);
}

TEST(ClipboardAssemblyTest, RefusesToGrowBeyondTheCap) {
    ClipboardAssembly assembly;
    assembly.Place(kHash, 1, 0);
    // The cap is inclusive: an empty assembly may still take exactly kMaxBytes.
    EXPECT_FALSE(assembly.WouldExceed(ClipboardAssembly::kMaxBytes));
    ASSERT_TRUE(AppendChunk(assembly, 16384));
    // With 16384 bytes held, kMaxBytes - 16383 more would end one byte over the cap, while the
    // next check lands exactly on it and passes.
    EXPECT_TRUE(assembly.WouldExceed(ClipboardAssembly::kMaxBytes - 16383));
    EXPECT_FALSE(assembly.WouldExceed(ClipboardAssembly::kMaxBytes - 16384));
}

TEST(ClipboardAssemblyTest, OnlyMoreFollowingKeepsItOpen) {
    EXPECT_FALSE(ClipboardAssembly::Completes(stream::kClipboardChunkMore));
    EXPECT_TRUE(ClipboardAssembly::Completes(stream::kClipboardChunkLast));
    EXPECT_TRUE(ClipboardAssembly::Completes(stream::kClipboardChunkSingle));
}

// Builds one chunk packet of type 1 under kHash with a body as long as its header announces. In
// the tests below, flags 1 leaves the content open for more, 3 ends a content of several chunks
// and 0 is a content complete in one chunk.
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
    // Offset 16384 is the first byte after chunk 0, so a 'b' here and a 'c' at the end show that
    // the bodies were joined in order without a gap.
    EXPECT_EQ(queued[0].payload[16384], 'b');
    EXPECT_EQ(queued[0].payload.back(), 'c');
    EXPECT_TRUE(log.Contains("[CLIPBOARD] Received clipboard from TEST (type=1, 49152 bytes in 3 chunk(s), hash: "
                             "0xFEEDFACECAFEBEEF)."));
}

TEST(ClipboardChunksTest, OutOfOrderChunkDropsTheContentUntilIndexZero) {
    LogCapture log;
    ReceiverRun receiver;
    // Chunk 0 opens a content, chunk 2 skips an index and drops it, and chunk 1 then has nothing
    // to continue, though it was the index due after chunk 0. The final chunk starts again at 0
    // and is complete by itself, which leaves 7 bytes of 'z'.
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
    // The end line shows that the receiver got past the 300 dropped body bytes and still
    // recognised the session end behind them.
    EXPECT_TRUE(log.Contains(kEndLine));
}

TEST(ClipboardRecordTest, PushedContentReachesTheClipboard) {
    platform::MemoryClipboard clipboard;
    // Declared after the clipboard, so it is destroyed first and the clipboard outlives its
    // installation.
    const platform::ScopedSystemClipboard installed(clipboard);
    ReceiverRun receiver;
    constexpr std::uint64_t kPushed = 0x0123456789ABCDEF;
    // Each triple is offset, value and width in bytes: {8, 4, 4} writes the body length 4 as four
    // bytes at offset 8, and {12, kPushed, 8} ends at 20, the size of the record before its body.
    Bytes first = Record(stream::kTagClipboard, 20, {{4, 1, 1}, {5, 1, 1}, {6, 0, 2}, {8, 4, 4}, {12, kPushed, 8}});
    first.insert(first.end(), {'p', 'a', 's', 't'});
    // The second record moves the index at offset 6 from 0 to 1 and the flags at offset 5 from 1
    // to 3, which completes the content as "past" plus "ed".
    Bytes last = Record(stream::kTagClipboard, 20, {{4, 1, 1}, {5, 3, 1}, {6, 1, 2}, {8, 2, 4}, {12, kPushed, 8}});
    last.insert(last.end(), {'e', 'd'});
    ASSERT_TRUE(receiver.Run(Concat({first, last, kSessionEnd})));
    // Polling lets the check pass even when the text lands on the clipboard after Run has
    // returned.
    EXPECT_TRUE(PollUntil([&] { return clipboard.Text() == "pasted"; }));
}

// A viewer announces a clipboard record at the cap, sends 16 bytes of it and closes: the receiver ends having
// reserved about what arrived, never the announced size.
TEST(ClipboardRecordTest, AnAnnouncedSizeIsNotReservedBeforeItsBytesArrive) {
    if (!AllocationWatch::Available()) GTEST_SKIP() << "no sanitizer allocator to watch allocations with";
    ReceiverRun receiver;
    AllocationWatch watch;
    ASSERT_TRUE(receiver.Run(Record(stream::kTagClipboard, 20, {{4, 1, 1}, {8, ClipboardAssembly::kMaxBytes, 4}}, 16)));
    // A single reservation of the announced size would be eight times this bound, while the 16
    // bytes that arrived stay far below it.
    EXPECT_LT(watch.Largest(), ClipboardAssembly::kMaxBytes / 8);
}

// Index and flags keep the packet's defaults, and the content travels as one complete chunk.
Bytes ContentChunk(std::uint8_t type, const Bytes& content, std::uint64_t hash) {
    Bytes chunk = Packet(stream::ClipboardChunkPacket({.contentHash = hash, .length = content.size(), .type = type}));
    chunk.insert(chunk.end(), content.begin(), content.end());
    return chunk;
}

TEST(ClipboardFetchTest, OnlyTheAnnouncingConnectionAnswersAPaste) {
    test::ScopedHome home;
    platform::MemoryClipboard clipboard;
    const platform::ScopedSystemClipboard installed(clipboard);
    LogCapture log;
    ReceiverRun other;
    ReceiverRun owner;
    // The manifest must be pending before the paste begins a fetch. It names the owner's host
    // socket, which is what tells the two receivers apart below.
    cliptransfer::SetPendingManifest({.hash = 5, .count = 1, .totalBytes = 3, .ownerSocket = owner.Link().hostFd()});
    ASSERT_TRUE(cliptransfer::BeginFetchOnPaste());
    Bytes pack;
    // The pack holds a file count of 1, the name's length 5 and its bytes, then the 64-bit size 3
    // and the content, in agreement with the manifest's count and total.
    ByteWriter(pack).U32(1).U32(5).Bytes(Bytes{'a', '.', 't', 'x', 't'}).U64(3).Bytes(Bytes{'a', 'b', 'c'});

    // The pack and hash 5 are the same ones the owner sends later, so only the connection can make
    // the difference.
    ASSERT_TRUE(other.Run(Concat({ContentChunk(3, pack, 5), kSessionEnd})));
    EXPECT_TRUE(cliptransfer::FetchInProgress()) << "another connection's files answer nothing";
    std::vector<RemoteCommand> queued = DrainQueue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].kind, RemoteCommand::kClipboard) << "they are an ordinary clipboard";

    // The text goes first to show that it leaves the fetch open; the pack behind it then completes
    // the fetch.
    ASSERT_TRUE(owner.Run(Concat({ContentChunk(1, Bytes{'t'}, 6), ContentChunk(3, pack, 5), kSessionEnd})));
    EXPECT_FALSE(cliptransfer::FetchInProgress());
    EXPECT_FALSE(cliptransfer::GetPendingManifest());
    EXPECT_TRUE(log.Contains("[CLIP-TRANSFER] Files applied - re-issuing the paste."));
    queued = DrainQueue();
    // The owner's pack is not queued as a clipboard command: the two entries are the text and the
    // repeated paste.
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].kind, RemoteCommand::kClipboard) << "text is no answer";
    EXPECT_EQ(queued[1].kind, RemoteCommand::kAction) << "the paste, issued again";
    EXPECT_EQ(clipboard.FilePaths(), std::vector{home.path() / "Downloads" / "VorlYN_Received" / "a.txt"});
}

}  // namespace
}  // namespace vorlyn
