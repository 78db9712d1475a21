// Files announced by a peer and fetched on paste: the manifest, the one fetch, who may answer it, and its ends.

#include "host/session/clipboard/clip_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byte_writer.h"

namespace vorlyn::cliptransfer {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Stand for two connections: the fixture's manifest is announced by kOwner, and kOther must never
// be able to influence its fetch.
constexpr std::int64_t kOwner = 41;
constexpr std::int64_t kOther = 42;
// The content type that IsFetchAnswer accepts as files; the tests use 1 for text, which it turns
// down.
constexpr std::uint8_t kFilePack = 3;

// Writes the count, then for each entry the name length, the name and a 64-bit size. One entry
// with a name of 3 bytes takes 4 + 4 + 3 + 8 = 19 bytes. The count is passed separately so that it
// can disagree with the entries.
Bytes Manifest(std::uint32_t count, const std::vector<std::pair<std::size_t, std::uint64_t>>& entries) {
    Bytes bytes;
    ByteWriter out(bytes);
    out.U32(count);
    for (const auto& [nameBytes, size] : entries) out.U32(static_cast<std::uint32_t>(nameBytes)).Bytes(Bytes(nameBytes, 'n')).U64(size);
    return bytes;
}

class ClipTransferTest : public testing::Test {
protected:
    // The pending manifest and the fetch live outside the fixture and are shared by all tests
    // here, so the destructor forgets the owner to clear both for the next one.
    ClipTransferTest() { SetPendingManifest({.hash = 0x1122334455667788, .count = 2, .totalBytes = 30, .ownerSocket = kOwner}); }
    ~ClipTransferTest() override { ForgetConnection(kOwner); }
};

TEST(ParseManifestTest, ChecksCountsAndNames) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
    };
    // The limits are tested from both sides where it matters: a name of 4096 bytes passes and one
    // of 4097 does not. In the overflow case UINT64_MAX + 1 would wrap to a total of 0.
    const Case cases[] = {
        {"two files", Manifest(2, {{3, 10}, {5, 20}}), true},
        {"an empty name", Manifest(1, {{0, 1}}), true},
        {"a name of 4096 bytes", Manifest(1, {{4096, 1}}), true},
        {"bytes after the entries", [] { Bytes b = Manifest(1, {{1, 1}}); b.push_back(9); return b; }(), true},
        {"no files", Manifest(0, {}), false},
        {"100001 files", Manifest(100001, {{1, 1}}), false},
        {"a name of 4097 bytes", Manifest(1, {{4097, 1}}), false},
        {"fewer entries than counted", Manifest(2, {{1, 1}}), false},
        {"sizes that overflow the total", Manifest(2, {{1, UINT64_MAX}, {1, 1}}), false},
        {"three bytes", Bytes{1, 0, 0}, false},
    };
    for (const Case& c : cases) {
        PendingManifest manifest;
        EXPECT_EQ(ParseManifest(c.bytes, manifest), c.accepted) << c.what;
    }
    PendingManifest manifest;
    ASSERT_TRUE(ParseManifest(Manifest(2, {{3, 10}, {5, 20}}), manifest));
    EXPECT_EQ(manifest.count, 2u);
    EXPECT_EQ(manifest.totalBytes, 30u);
}

TEST_F(ClipTransferTest, OneFetchAskedOnlyOfTheAnnouncingConnection) {
    EXPECT_EQ(PendingRequestHash(kOwner), 0u) << "nothing asked before a paste";
    // True means a fetch was started and the paste has to wait for it; false means the paste goes
    // straight through.
    ASSERT_TRUE(BeginFetchOnPaste());
    EXPECT_FALSE(BeginFetchOnPaste()) << "a second paste while fetching goes through";
    EXPECT_EQ(PendingRequestHash(kOther), 0u);
    EXPECT_EQ(PendingRequestHash(kOwner), 0x1122334455667788u);
    // The hash is offered to the owner until this call, so whoever sends the request must mark it,
    // or it would be asked for again.
    MarkRequestSent();
    EXPECT_EQ(PendingRequestHash(kOwner), 0u) << "asked once";

    EXPECT_FALSE(IsFetchAnswer(kOther, kFilePack)) << "another connection's files";
    EXPECT_FALSE(IsFetchAnswer(kOwner, 1)) << "text is no answer";
    EXPECT_TRUE(IsFetchAnswer(kOwner, kFilePack));
    CompleteFetch(true);
    EXPECT_FALSE(FetchInProgress());
    EXPECT_FALSE(GetPendingManifest()) << "the files landed; the next paste goes straight through";
    EXPECT_FALSE(BeginFetchOnPaste());
}

TEST_F(ClipTransferTest, AFailedFetchKeepsTheManifest) {
    ASSERT_TRUE(BeginFetchOnPaste());
    CompleteFetch(false);
    EXPECT_FALSE(FetchInProgress());
    EXPECT_TRUE(GetPendingManifest());
    EXPECT_TRUE(BeginFetchOnPaste()) << "the next paste fetches again";
    // Ends the second fetch, so that none is still running when the test is over.
    CompleteFetch(false);
}

TEST_F(ClipTransferTest, TheWatchdogEndsAStalledFetchOnly) {
    ASSERT_TRUE(BeginFetchOnPaste(400ms));
    // Progress from the owner keeps the fetch alive; another connection's chunks do not.
    const auto until = std::chrono::steady_clock::now() + 1s;
    // Reports every 50 ms for 1 s, well past the 400 ms limit, so the fetch survives only if each
    // report restarts the time allowed.
    while (std::chrono::steady_clock::now() < until) {
        ReportProgress(kOwner, 1);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(FetchInProgress());
    // The 10 s only keep the loop from running forever; the watchdog should end the fetch long
    // before.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (FetchInProgress() && std::chrono::steady_clock::now() < deadline) {
        ReportProgress(kOther, 1);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(FetchInProgress());
    EXPECT_TRUE(GetPendingManifest()) << "a later paste fetches again";
    EXPECT_EQ(PendingRequestHash(kOwner), 0u);
}

TEST_F(ClipTransferTest, AnEndedOwnerLeavesNoPendingFetch) {
    ASSERT_TRUE(BeginFetchOnPaste());
    ForgetConnection(kOther);
    EXPECT_TRUE(FetchInProgress()) << "another connection's end changes nothing";
    // With the owner gone nobody can deliver the files, so the manifest goes along with the fetch,
    // unlike after a failure or a stall.
    ForgetConnection(kOwner);
    EXPECT_FALSE(FetchInProgress());
    EXPECT_FALSE(GetPendingManifest());
    EXPECT_EQ(PendingRequestHash(kOwner), 0u);
    EXPECT_FALSE(BeginFetchOnPaste());
}

}  // namespace
}  // namespace vorlyn::cliptransfer
