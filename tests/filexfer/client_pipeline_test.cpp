/*
 * Runs ChunkPipeline's downloads and uploads against a fake file host on a single thread, so a
 * test decides when a reply arrives and what it holds. Begin calls put requests through the
 * RequestTable into the host's queue; the test takes them out in order, builds replies and hands
 * them to the table's Dispatch, which drives the pipeline to write data and ask for more. The end
 * of a step comes back through Jobs, and the tests then compare the files on disk, the requests
 * seen and the message text. Serving therefore has to follow Begin, and a step that needs no data
 * ends before anything is served.
 */
#include "filexfer/client_pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_file_host.h"
#include "file_bytes.h"
#include "filexfer/fx_chunks.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_times.h"
#include "filexfer/fx_wire_strings.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::fx {
namespace {

namespace fs = std::filesystem;
using testing::FakeFileHost;
using testing::SentRequest;
using testing::Bytes;

// The one job number in use: Jobs reports only this job as running and checks that a finished step
// names it.
constexpr std::uint64_t kJob = 7;
// A Windows file time in 100 ns ticks. It is a whole number of seconds (13,300,000,000 since 1601,
// or 1,655,526,400 in Unix time), so it comes back unchanged even from a file system that keeps no
// fractions.
constexpr std::uint64_t kMtime = 133'000'000'000'000'000;

using testing::Noise;
using testing::ReadAll;
using testing::WriteAll;

// Sorted because a directory iterator promises no order, and two listings have to compare equal.
// It holds paths only, so it shows files that were added or removed but not changed contents.
std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) names.push_back(entry.path().string());
    std::ranges::sort(names);
    return names;
}

// Receives what the pipeline reports about its step. The pipeline was built with this very object,
// so tests reset it by assigning `{}` in place rather than by making another.
struct Jobs : StepJobs {
    bool running = true;
    std::uint64_t stepBytes = 0;
    // A count rather than a flag, so that a step reported twice fails the tests that expect
    // exactly 1, and one that must stay silent can be checked against 0.
    int finished = 0;
    bool ok = false;
    std::wstring text;
    bool Running(std::uint64_t job) override { return running && job == kJob; }
    void Progress(std::uint64_t, std::uint64_t bytes, std::uint64_t) override { stepBytes = bytes; }
    void StepFinished(std::uint64_t job, bool result, std::wstring message) override {
        EXPECT_EQ(job, kJob);
        ++finished;
        ok = result;
        text = std::move(message);
    }
};

// One pipeline against the fake host, on this thread: requests land in the host's queue and the test answers them.
struct Bench {
    // Declared first and so destroyed last: the folder is still there while the pipeline and the
    // table go away.
    test::TempDir dir;
    FakeFileHost host;
    std::vector<Response> none;
    // The callback captures `this`, so a Bench must stay where it was built. It reaches `host` and
    // `none`, which are declared above and so exist before the table; the pipeline below in turn
    // needs the table and the jobs.
    RequestTable table{[this](const Record& record) { return host.Receive(record, none); }};
    Jobs jobs;
    ChunkPipeline pipeline{table, jobs, [] { return std::int64_t{0}; }};
    // The longest the host's queue has been, measured in Take before the request is removed.
    // Requests answered without Take are not counted.
    std::size_t mostInFlight = 0;

    fs::path Target() const { return dir.path() / "out" / "file.bin"; }
    // The root is the folder that directly holds the target; a test that wants a target outside it
    // changes `dst` and leaves `root` alone.
    FileStep Download(std::uint64_t size) const {
        return {.src = L"C:\\data\\file.bin", .dst = FromUtf8(Target().string()),
                .root = FromUtf8((dir.path() / "out").string()), .size = size, .mtime = kMtime};
    }
    // The part file's name depends on the source's size and time through the tag, so the size
    // given here must be the one in the step, not the number of bytes the part file holds.
    fs::path Part(std::uint64_t size) const {
        return ToUtf8(PartPath(FromUtf8(Target().string()), static_cast<std::uint32_t>(SourceTag(size, kMtime))));
    }
    Bench() { fs::create_directory(dir.path() / "out"); }

    // The queue must not be empty. Requests come out oldest first, which for a fresh download
    // means the one for offset 0.
    SentRequest Take() {
        mostInFlight = std::max(mostInFlight, host.unanswered.size());
        SentRequest sent = std::move(host.unanswered.front());
        host.unanswered.pop_front();
        return sent;
    }
    // Serves every ReadChunk from `remote` until nothing is asked any more, or `tamper` changes one reply.
    void ServeReads(const Bytes& remote, const std::function<void(Response&, std::size_t)>& tamper = {}) {
        // Dispatch can make the pipeline send further requests into the same queue, so the loop
        // tests the queue again after each reply instead of counting up front. `n` numbers the
        // replies from 0.
        for (std::size_t n = 0; !host.unanswered.empty(); ++n) {
            const SentRequest sent = Take();
            const std::uint64_t offset = sent.request.header.a;
            // Cuts the last chunk at the end of the file. The offset must not lie beyond `remote`,
            // as the unsigned subtraction would wrap around.
            const std::uint64_t count = std::min<std::uint64_t>(sent.request.header.b, remote.size() - offset);
            Response reply = FakeFileHost::Chunk(sent.request.header.id, offset,
                                                 std::span(remote).subspan(offset, count));
            // Runs on a complete, valid reply, so a test case spoils just the one thing it is
            // about.
            if (tamper) tamper(reply, n);
            table.Dispatch(std::move(reply), 0);
        }
    }
};

TEST(ChunkPipeline, DownloadAsksForWholeChunksAndMovesTheCompletePartFileOntoTheTarget) {
    for (const bool compressible : {false, true}) {
        SCOPED_TRACE(compressible ? "compressible" : "noise");
        Bench bench;
        // Both kinds of content have to give the same requests and the same file, whether or not
        // the data shrinks when packed.
        const Bytes remote = compressible ? Bytes(200000, 'z') : Noise(200000);
        bench.pipeline.BeginDownload(kJob, bench.Download(remote.size()), false);
        ASSERT_EQ(bench.host.unanswered.size(), 4u);
        std::vector<std::uint64_t> sizes;
        for (const auto& sent : bench.host.unanswered) sizes.push_back(sent.request.header.b);
        // Three whole chunks cover 196608 of the 200000 bytes, which leaves 3392 for the last
        // request.
        EXPECT_EQ(sizes, (std::vector<std::uint64_t>{65536, 65536, 65536, 3392}));
        EXPECT_EQ(bench.host.unanswered.front().request.path, L"C:\\data\\file.bin");
        bench.ServeReads(remote);
        ASSERT_EQ(bench.jobs.finished, 1);
        EXPECT_TRUE(bench.jobs.ok) << ToUtf8(bench.jobs.text);
        EXPECT_EQ(ReadAll(bench.Target()), remote);
        EXPECT_FALSE(fs::exists(bench.Part(remote.size())));
        struct stat info{};
        ASSERT_EQ(::stat(bench.Target().c_str(), &info), 0);
        EXPECT_EQ(UnixToFileTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec), kMtime);
        EXPECT_FALSE(bench.pipeline.Active());
    }
}

TEST(ChunkPipeline, DownloadKeepsAtMostEightRequestsOut) {
    Bench bench;
    // 1048576 bytes are 16 chunks of 65536, twice the limit, so the window fills up and has to be
    // refilled as replies arrive. Exactly 16 requests seen also means that no chunk was asked for
    // twice.
    const Bytes remote = Noise(1 << 20);
    bench.pipeline.BeginDownload(kJob, bench.Download(remote.size()), false);
    bench.ServeReads(remote);
    EXPECT_TRUE(bench.jobs.ok);
    EXPECT_EQ(bench.mostInFlight, 8u);
    EXPECT_EQ(bench.host.seen.size(), 16u);
}

TEST(ChunkPipeline, EmptyRemoteFileIsCreatedWithoutAskingForData) {
    Bench bench;
    bench.pipeline.BeginDownload(kJob, bench.Download(0), false);
    // Nothing is served in this test: the step has to finish inside BeginDownload.
    EXPECT_TRUE(bench.host.seen.empty());
    EXPECT_TRUE(bench.jobs.ok);
    EXPECT_TRUE(fs::exists(bench.Target()));
    EXPECT_EQ(fs::file_size(bench.Target()), 0u);
}

TEST(ChunkPipeline, DownloadResumesFromThePartFileAndRestartsFromOneTooLong) {
    struct Case {
        const char* what;
        std::size_t partBytes;
        std::uint64_t firstOffset;
    };
    const Bytes remote = Noise(200000);
    // 131072 is two whole chunks, so the download goes on at that offset. With all 200000 bytes
    // there nothing is asked and the offset in that case goes unused. One byte more than the
    // source cannot be a beginning of it, so the download starts again at 0.
    for (const Case& c : {Case{"resume", 131072, 131072}, Case{"complete", 200000, 0}, Case{"too long", 200001, 0}}) {
        SCOPED_TRACE(c.what);
        Bench bench;
        // Copies no more than `remote` has; the resize below then fills the surplus byte of the
        // too long case with 0xEE.
        Bytes part(remote.begin(), remote.begin() + std::min(c.partBytes, remote.size()));
        part.resize(c.partBytes, 0xEE);
        WriteAll(bench.Part(remote.size()), part);
        bench.pipeline.BeginDownload(kJob, bench.Download(remote.size()), false);
        if (c.partBytes == remote.size()) {
            EXPECT_TRUE(bench.host.seen.empty());
        } else {
            ASSERT_FALSE(bench.host.seen.empty());
            EXPECT_EQ(bench.host.seen.front().a, c.firstOffset);
        }
        bench.ServeReads(remote);
        EXPECT_TRUE(bench.jobs.ok);
        EXPECT_EQ(ReadAll(bench.Target()), remote);
    }
}

TEST(ChunkPipeline, HostileChunkRepliesFailTheStepAndKeepTheGoodData) {
    struct Case {
        const char* what;
        std::function<void(Response&)> tamper;
        std::wstring text;
    };
    const std::vector<Case> cases = {
        {"wrong offset", [](Response& r) { r.header.a += 1; }, L"The remote file changed or data arrived out of order."},
        {"hash mismatch", [](Response& r) { r.header.b ^= 1; }, L"A chunk failed its integrity check."},
        {"damaged frame",
         [](Response& r) {
             // The noise payload is now taken for compressed data. The step must fail with the
             // text for damaged data, not the one for a hash mismatch.
             r.header.flags |= kFlagCompressed;
         },
         L"Damaged data from the remote PC."},
        {"short chunk",
         [](Response& r) {
             // Keeps the 4-byte length and 100 data bytes, writes 100 as the length, lowest byte
             // first, and hashes those bytes anew. Length and hash agree, so only the missing rest
             // of the chunk can be the reason for the failure.
             r.payload.resize(4 + 100);
             r.payload[0] = 100, r.payload[1] = 0, r.payload[2] = 0, r.payload[3] = 0;
             r.header.b = ChunkHash(r.payload.data() + 4, 100);
         },
         L"The remote file got shorter while copying."},
        {"long chunk",
         [](Response& r) {
             // The reply is built afresh around the larger data, so its hash and length fit; only
             // the size exceeds what a chunk may hold.
             const Bytes more = Noise(kMaxChunkBytes + 100);
             r = FakeFileHost::Chunk(r.header.id, r.header.a, more);
         },
         L"The remote file changed or data arrived out of order."},
        {"no length", [](Response& r) { r.payload.resize(3); }, L"The remote file changed or data arrived out of order."},
        {"host error", [](Response& r) { r = FakeFileHost::Error(r.header.id, {kErrorAccessDenied, L"Denied."}); },
         L"Denied."},
    };
    // 300000 bytes make five chunks, all asked for at once. The third starts at 131072, which is
    // why that number is expected below.
    const Bytes remote = Noise(300000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench;
        bench.pipeline.BeginDownload(kJob, bench.Download(remote.size()), false);
        // The third chunk is the bad one; a reply for an id nobody asked for comes first and changes nothing.
        bench.table.Dispatch(FakeFileHost::Chunk(999, 0, std::span(remote).first(10)), 0);
        bench.ServeReads(remote, [&](Response& r, std::size_t n) {
            if (n == 2) c.tamper(r);
        });
        // The fourth and fifth requests were still queued when the third reply failed the step,
        // and ServeReads answers them as well. Those late replies must not report the step a
        // second time.
        ASSERT_EQ(bench.jobs.finished, 1);
        EXPECT_FALSE(bench.jobs.ok);
        EXPECT_EQ(bench.jobs.text, c.text);
        EXPECT_FALSE(fs::exists(bench.Target()));
        // The two good chunks stay in the part file, and the next attempt asks for the third one first.
        EXPECT_EQ(fs::file_size(bench.Part(remote.size())), 131072u);
        // Forgets the first attempt's requests, so that the front one is the first of the second
        // attempt.
        bench.host.seen.clear();
        bench.pipeline.BeginDownload(kJob, bench.Download(remote.size()), false);
        ASSERT_FALSE(bench.host.seen.empty());
        EXPECT_EQ(bench.host.seen.front().a, 131072u);
        bench.ServeReads(remote);
        EXPECT_TRUE(bench.jobs.ok);
        EXPECT_EQ(ReadAll(bench.Target()), remote);
    }
}

TEST(ChunkPipeline, DownloadWritesNothingOutsideTheChosenFolder) {
    Bench bench;
    const fs::path outside = bench.dir.path() / "outside";
    // The folder really exists, so the path that climbs out would be writable if the pipeline did
    // not refuse it.
    fs::create_directory(outside);
    const Bytes remote = Noise(1000);
    FileStep base = bench.Download(remote.size());
    struct Case {
        const char* what;
        std::wstring dst;
    };
    // The cases are built by adding to this text. Adding `x/evil` gives a path that starts with
    // the same characters as the root but lies in another folder, which a plain prefix comparison
    // would let through.
    const std::wstring root = base.root;
    const std::vector<Case> cases = {
        {"climbs out", root + L"/../outside/x"},
        {"dot", root + L"/./x"},
        {"the folder itself", root},
        {"a sibling sharing the prefix", root + L"x/evil"},
        {"doubled separator", root + L"//x"},
    };
    const std::vector<std::string> before = Tree(bench.dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileStep step = base;
        step.dst = c.dst;
        bench.jobs = {};
        bench.pipeline.BeginDownload(kJob, step, true);
        EXPECT_EQ(bench.jobs.finished, 1);
        EXPECT_FALSE(bench.jobs.ok);
        // The refusal comes before any request, so the host is never asked for data that has no
        // place to go.
        EXPECT_TRUE(bench.host.seen.empty());
    }
    EXPECT_EQ(Tree(bench.dir.path()), before);

    // A part file that is a symbolic link to a file elsewhere is not followed.
    const fs::path victim = outside / "victim";
    WriteAll(victim, {1, 2, 3});
    fs::create_symlink(victim, bench.Part(remote.size()));
    bench.jobs = {};
    // The target itself is allowed here, so the failure can only come from the link standing where
    // the part file belongs.
    bench.pipeline.BeginDownload(kJob, base, true);
    EXPECT_FALSE(bench.jobs.ok);
    // `rfind` with position 0 tests for a beginning; the reason after the colon is left open.
    EXPECT_EQ(bench.jobs.text.rfind(L"Cannot write file.bin: ", 0), 0u) << ToUtf8(bench.jobs.text);
    EXPECT_EQ(ReadAll(victim), (Bytes{1, 2, 3}));
}

TEST(ChunkPipeline, CancelledDownloadDeletesItsPartFileAndIgnoresLateChunks) {
    Bench bench;
    const Bytes remote = Noise(200000);
    bench.pipeline.BeginDownload(kJob, bench.Download(remote.size()), false);
    const SentRequest first = bench.Take();
    // Answers just one of the four requests, so that a part file exists and three requests are
    // still open when Cancel comes.
    bench.table.Dispatch(FakeFileHost::Chunk(first.request.header.id, 0, std::span(remote).first(65536)), 0);
    EXPECT_TRUE(fs::exists(bench.Part(remote.size())));
    bench.pipeline.Cancel();
    EXPECT_FALSE(fs::exists(bench.Part(remote.size())));
    EXPECT_EQ(bench.table.Waiting(), 0u);
    // The fake host still holds those three requests. Their replies find nothing waiting in the
    // table, and must neither bring the part file back nor finish the step.
    bench.ServeReads(remote);
    EXPECT_EQ(bench.jobs.finished, 0);
    EXPECT_FALSE(fs::exists(bench.Target()));
}

// Uploads: the host's side kept as the bytes acknowledged so far.
struct UploadBench : Bench {
    fs::path Source() const { return dir.path() / "src.bin"; }
    // Writes the source first and reads its time back from disk, since the pipeline compares the
    // step with the real file and the file system chooses the time.
    FileStep Upload(const Bytes& data) {
        WriteAll(Source(), data);
        struct stat info{};
        ::stat(Source().c_str(), &info);
        return {.src = FromUtf8(Source().string()), .dst = L"D:\\in\\src.bin", .root = {}, .size = data.size(),
                .mtime = UnixToFileTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)};
    }
    // A test that resumes must fill this with the bytes the host is said to hold already; Serve
    // adds only what is sent.
    Bytes received;
    std::vector<FxOp> ops;
    // Answers QueryPartial with `partial` (none: an error), WriteChunk with offset + length unless `ack` says
    // otherwise, and Commit with Ok.
    void Serve(std::optional<std::uint64_t> partial, const std::function<std::uint64_t(std::uint64_t, std::uint64_t)>&
                                                         ack = {}) {
        while (!host.unanswered.empty()) {
            const SentRequest sent = Take();
            const FxHeader& h = sent.request.header;
            ops.push_back(static_cast<FxOp>(h.op));
            EXPECT_EQ(sent.request.upload.path, L"D:\\in\\src.bin");
            Response reply;
            switch (static_cast<FxOp>(h.op)) {
                case FxOp::kQueryPartial:
                    reply = partial ? Response{{.op = static_cast<std::uint16_t>(FxOp::kPartialSize), .id = h.id,
                                                .a = *partial},
                                               {}}
                                    : FakeFileHost::Error(h.id, {kErrorFileNotFound, L"none"});
                    break;
                case FxOp::kWriteChunk: {
                    std::vector<std::uint8_t> scratch;
                    const auto raw = OpenChunk(sent.request.chunk, (h.flags & kFlagCompressed) != 0, h.b, scratch);
                    EXPECT_TRUE(raw);
                    // Cuts back to the chunk's offset before appending, so a chunk sent again
                    // replaces the old bytes. An offset past the end would leave zeros in between,
                    // which a comparison with the source shows.
                    received.resize(h.a);
                    received.insert(received.end(), raw->begin(), raw->end());
                    const std::uint64_t end = h.a + raw->size();
                    reply = FakeFileHost::Ok(h.id, ack ? ack(h.a, end) : end);
                    break;
                }
                default:
                    // In these tests this is the commit, which carries the file's full size in
                    // `a`; it has to match what has arrived by then.
                    EXPECT_EQ(h.a, received.size());
                    reply = FakeFileHost::Ok(h.id);
            }
            table.Dispatch(std::move(reply), 0);
        }
    }
};

TEST(ChunkPipeline, UploadResumesWhereTheHostsPartFileEndsAndCommits) {
    struct Case {
        const char* what;
        std::size_t size;
        std::optional<std::uint64_t> partial;
        std::size_t writes;
    };
    // 200000 bytes take four writes. From 65536 on, 134464 bytes remain, which is two whole chunks
    // and one of 3392, so three writes. A refused query counts as nothing held, and a host that
    // holds 500000 bytes gets no write, only the commit.
    const std::vector<Case> cases = {
        {"fresh", 200000, 0, 4},
        {"resume", 200000, 65536, 3},
        {"query refused", 200000, std::nullopt, 4},
        {"host holds more than the source", 200000, 500000, 0},
        {"empty", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UploadBench bench;
        const Bytes data = Bytes(c.size, 'a');
        const FileStep step = bench.Upload(data);
        // The host's bytes before the upload, limited to the source's size: for 500000 held,
        // `received` starts as the full 200000 bytes.
        bench.received.assign(data.begin(), data.begin() + std::min<std::size_t>(c.partial.value_or(0), c.size));
        bench.pipeline.BeginUpload(kJob, step, true);
        bench.Serve(c.partial);
        ASSERT_EQ(bench.jobs.finished, 1);
        EXPECT_TRUE(bench.jobs.ok) << ToUtf8(bench.jobs.text);
        EXPECT_EQ(bench.received, data);
        // The vector only turns the unsigned number of writes into a signed one, the type that
        // `count` returns.
        EXPECT_EQ(std::ranges::count(bench.ops, FxOp::kWriteChunk), std::ssize(std::vector<int>(c.writes)));
        EXPECT_EQ(bench.ops.back(), FxOp::kCommit);
        // The `true` given to BeginUpload arrives as the replace flag on the last request, the
        // commit, together with the source's time in `b`.
        EXPECT_EQ(bench.host.seen.back().flags, kFlagReplace);
        EXPECT_EQ(bench.host.seen.back().b, step.mtime);
    }
}

TEST(ChunkPipeline, UploadFailsOnAWrongAcknowledgement) {
    struct Case {
        const char* what;
        std::function<std::uint64_t(std::uint64_t, std::uint64_t)> ack;
    };
    // For the first chunk the right answer is 65536. The cases give 0, 65537 and 200000; the last
    // is the file's true size, yet more than that chunk can have brought.
    const std::vector<Case> cases = {
        {"zero", [](std::uint64_t, std::uint64_t) { return 0; }},
        {"beyond the chunk", [](std::uint64_t, std::uint64_t end) { return end + 1; }},
        {"the whole file at once", [](std::uint64_t, std::uint64_t) { return 200000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UploadBench bench;
        bench.pipeline.BeginUpload(kJob, bench.Upload(Noise(200000)), false);
        bench.Serve(0, c.ack);
        ASSERT_EQ(bench.jobs.finished, 1);
        EXPECT_FALSE(bench.jobs.ok);
        EXPECT_EQ(bench.jobs.text, L"The remote file changed or data arrived out of order.");
        EXPECT_EQ(std::ranges::count(bench.ops, FxOp::kCommit), 0);
    }
}

TEST(ChunkPipeline, UploadOfASourceThatChangesWhileCopyingFailsBeforeCommit) {
    UploadBench bench;
    const Bytes data = Noise(200000);
    bench.pipeline.BeginUpload(kJob, bench.Upload(data), false);
    // The first replies: the query and the first chunk; then the source grows.
    for (int i = 0; i < 2; ++i) {
        const SentRequest sent = bench.Take();
        const FxHeader& h = sent.request.header;
        bench.table.Dispatch(h.op == static_cast<std::uint16_t>(FxOp::kQueryPartial)
                                 ? Response{{.op = static_cast<std::uint16_t>(FxOp::kPartialSize), .id = h.id}, {}}
                                 : FakeFileHost::Ok(h.id, h.a + 65536),
                             0);
    }
    // The temporary stream is closed at the end of the statement, so the four extra bytes are on
    // disk before the next reply is served. The file then has 200004 bytes against the step's
    // 200000.
    std::ofstream(bench.Source(), std::ios::app) << "more";
    // The first chunk was taken by hand above, so `received` has zeros in its place; this test
    // does not compare it.
    bench.Serve(0);
    ASSERT_EQ(bench.jobs.finished, 1);
    EXPECT_FALSE(bench.jobs.ok);
    EXPECT_EQ(bench.jobs.text, L"The local file changed while copying.");
    EXPECT_EQ(std::ranges::count(bench.ops, FxOp::kCommit), 0);
    // A failed step sends no abort, unlike a cancelled one.
    EXPECT_EQ(std::ranges::count(bench.ops, FxOp::kAbort), 0);
}

TEST(ChunkPipeline, CancelledUploadAsksTheHostToDropItsPartFile) {
    UploadBench bench;
    bench.pipeline.BeginUpload(kJob, bench.Upload(Noise(1000)), false);
    bench.pipeline.Cancel();
    // The query for a part file, still unanswered, and the abort. No data was sent, since the
    // pipeline waits for the query's reply before it writes.
    ASSERT_EQ(bench.host.seen.size(), 2u);
    EXPECT_EQ(bench.host.seen.back().op, static_cast<std::uint16_t>(FxOp::kAbort));
    EXPECT_EQ(bench.jobs.finished, 0);
}

}  // namespace
}  // namespace vorlyn::fx
