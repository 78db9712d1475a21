/*
 * Runs a transfer queue and its runner against a host faked in memory, with real files in a
 * temporary folder on the local side. A test fills the bed with Folder and File, calls Start,
 * enqueues jobs and then calls Run, which needs the runner that Start makes. Requests leave
 * through the table's sender, which logs them and hands them to the fake host; Run plays the
 * host's answers back through Dispatch, and the runner's reactions to them bring the next
 * requests. The log keeps the order of requests, so tests can check what was asked before what.
 * The last test uses the registry of queues alone, without a bed.
 */
#include "filexfer/transfer_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_file_host.h"
#include "file_bytes.h"
#include "filexfer/fx_chunks.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_wire_strings.h"
#include "filexfer/queue_runner.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::fx {
namespace {

namespace fs = std::filesystem;
using testing::FakeFileHost;
using testing::Named;
using testing::SentRequest;
using testing::Bytes;

// File puts this time in the listing and Get puts it in the queued item, so both describe the same
// source file.
constexpr std::uint64_t kEntryMtime = 133'000'000'000'000'000;

using testing::Noise;
using testing::ReadAll;
using testing::WriteAll;

std::wstring W(const fs::path& path) { return FromUtf8(path.string()); }

// A queue and its runner against the fake host, all on this thread. The host serves remote files from `files`,
// forgets a deleted item from its folder's listing, takes uploads into `uploads`, and reports a missing item for
// any Stat or listing it does not know.
struct Bed {
    test::TempDir dir;
    FakeFileHost host;
    std::vector<Response> immediate;
    std::vector<std::pair<FxOp, std::wstring>> log;  // every request, in order
    // The request is noted before the host sees it, so a delete has already changed the listing
    // when the host handles the record. Requests without a path of their own, such as those of an
    // upload, are logged under the upload's path.
    RequestTable table{[this](const Record& record) {
        if (const auto header = ParseFxHeader(record)) {
            const auto request = DecodeRequest(*header, std::span(record).subspan(kFxHeaderBytes));
            if (request) Note(static_cast<FxOp>(header->op), request->path.empty() ? request->upload.path : request->path);
        }
        return host.Receive(record, immediate);
    }};
    std::shared_ptr<TransferQueue> queue = std::make_shared<TransferQueue>("bed");
    // Declared after the table and the queue, so it is destroyed before them.
    std::unique_ptr<QueueRunner> runner;
    std::map<std::wstring, Bytes> files;
    std::map<std::wstring, Bytes> uploads;
    std::vector<std::wstring> asked;
    std::size_t reads = 0;

    fs::path Local() const { return dir.path() / "local"; }
    Bed() { fs::create_directory(Local()); }

    // A delete takes effect on the listing at once, unless a failure is set for that path. That
    // lets a folder look empty once its last file was deleted, and keeps it occupied when a file
    // could not be.
    void Note(FxOp op, std::wstring path) {
        if (op == FxOp::kDelete && !host.failures.contains(path)) {
            auto& listing = host.folders[ParentPath(path)];
            std::erase_if(listing, [&](const FxEntry& entry) { return entry.name == LeafName(path); });
        }
        log.emplace_back(op, std::move(path));
    }
    // The clock stands still at 0. On a second Start the new runner is built before the assignment
    // destroys the old one, so the test that restarts calls Stop first.
    void Start(bool resumeInherited = true) {
        runner = std::make_unique<QueueRunner>(queue, table, [] { return std::int64_t{0}; }, resumeInherited);
        runner->SetAsk([this](std::uint64_t, std::wstring target, bool) { asked.push_back(std::move(target)); });
    }
    // Replaces the whole listing, so it has to come before the File calls for the same folder, or
    // their entries are lost.
    void Folder(const std::wstring& path, std::vector<FxEntry> entries) { host.folders[path] = std::move(entries); }
    // Adds to the listing and stores the content, creating the listing if the folder has none. The
    // entry takes its size before the bytes are moved away.
    void File(const std::wstring& folder, const std::wstring& name, Bytes bytes) {
        FxEntry entry = Named(name, EntryKind::kFile, bytes.size());
        entry.mtime = kEntryMtime;
        host.folders[folder].push_back(entry);
        files[JoinPath(folder, name)] = std::move(bytes);
    }
    std::uint64_t Get(const std::wstring& remote, bool folder, bool move = false) {
        // A file must have been added with File first, as at() throws for an unknown path. A
        // folder is queued with size 0.
        const Bytes* bytes = folder ? nullptr : &files.at(remote);
        return queue->Enqueue(Side::kRemote, {{remote, folder, bytes ? bytes->size() : 0, kEntryMtime}}, W(Local()), move)[0];
    }
    JobView View(std::uint64_t id) const {
        for (const JobView& view : queue->Snapshot()) {
            if (view.id == id) return view;
        }
        ADD_FAILURE() << "no job " << id;
        return {};
    }

    // Answers until nothing is asked any more, or until `chunkLimit` ReadChunk requests were answered.
    void Run(std::size_t chunkLimit = std::numeric_limits<std::size_t>::max()) {
        // Pump is called once per Run. Everything after the first requests has to be sent by the
        // runner while Dispatch hands it replies.
        runner->Pump();
        for (;;) {
            if (!immediate.empty()) {
                // The reply is taken out of the vector before Dispatch, since handling it can send
                // a request whose answer is appended to the same vector.
                Response reply = std::move(immediate.front());
                immediate.erase(immediate.begin());
                table.Dispatch(std::move(reply), 0);
                continue;
            }
            if (host.unanswered.empty()) return;
            const SentRequest& next = host.unanswered.front();
            const FxHeader h = next.request.header;
            const auto op = static_cast<FxOp>(h.op);
            // The request stays unanswered at the front, so a later Run can go on with it. The
            // count covers the whole life of the bed, not one call: after Run(2), a further Run(3)
            // would answer one more chunk.
            if (op == FxOp::kReadChunk && reads == chunkLimit) return;
            Response reply;
            if (op == FxOp::kReadChunk) {
                ++reads;
                const Bytes& bytes = files.at(next.request.path);
                // h.a is the offset and h.b the most bytes wanted, so the last chunk is cut to
                // what is left: a two-byte file asked for from offset 0 gives 2. The offset must
                // not lie past the end, as the subtraction is unsigned.
                const std::uint64_t count = std::min<std::uint64_t>(h.b, bytes.size() - h.a);
                reply = FakeFileHost::Chunk(h.id, h.a, std::span(bytes).subspan(h.a, count));
            } else if (op == FxOp::kWriteChunk) {
                Bytes scratch;
                const auto raw = OpenChunk(next.request.chunk, (h.flags & kFlagCompressed) != 0, h.b, scratch);
                Bytes& into = uploads[next.request.upload.path];
                // Cutting the upload to the offset first lets a chunk sent again replace what was
                // there. A skipped range would be filled with zeros and show up when the content
                // is compared.
                into.resize(h.a);
                into.insert(into.end(), raw->begin(), raw->end());
                // The answer carries the offset just after this chunk, not the length of the
                // chunk.
                reply = FakeFileHost::Ok(h.id, h.a + raw->size());
            } else if (op == FxOp::kCommit) {
                uploads[next.request.upload.path];  // an empty file commits without a chunk
                reply = FakeFileHost::Ok(h.id);
            } else {
                reply = FakeFileHost::Error(h.id, {kErrorFileNotFound, L"The system cannot find the file specified."});
            }
            // Removed before Dispatch, which may queue new requests. The reference to the front
            // entry is not used after this point.
            host.unanswered.pop_front();
            table.Dispatch(std::move(reply), 0);
        }
    }
    std::size_t Count(FxOp op, const std::wstring& path) const {
        return static_cast<std::size_t>(std::ranges::count(log, std::pair{op, path}));
    }
};

TEST(TransferQueue, DownloadsATreeFolderByFolderAndLeavesOutNamesThatWouldClimbOut) {
    Bed bed;
    const Bytes big = Noise(150000);
    bed.Folder(L"C:\\src", {Named(L"sub", EntryKind::kFolder), Named(L".."), Named(L"a/b")});
    bed.File(L"C:\\src", L"empty.bin", {});
    bed.File(L"C:\\src", L"big.bin", big);
    bed.Folder(L"C:\\src\\sub", {Named(L"deeper", EntryKind::kFolder)});
    // The folder deeper gets its listing from this call alone; the Folder call above only names it
    // inside sub.
    bed.File(L"C:\\src\\sub\\deeper", L"\u00e9t\u00e9.txt", {'h', 'i'});
    bed.Start();
    const std::uint64_t id = bed.Get(L"C:\\src", true);
    bed.Run();

    const JobView view = bed.View(id);
    EXPECT_EQ(view.state, JobState::kDone) << ToUtf8(view.status);
    EXPECT_EQ(view.filesDone, 3u);
    EXPECT_EQ(view.filesTotal, 3u);
    // The 150000 bytes of big.bin and the 2 of the last file; empty.bin adds a file but no bytes.
    EXPECT_EQ(view.bytesDone, big.size() + 2);
    // The entries ".." and "a/b" are counted here and not in filesTotal.
    EXPECT_EQ(view.skipped, 2u);
    const fs::path root = bed.Local() / "src";
    EXPECT_EQ(ReadAll(root / "big.bin"), big);
    EXPECT_TRUE(fs::is_regular_file(root / "empty.bin"));
    EXPECT_EQ(fs::file_size(root / "empty.bin"), 0u);
    EXPECT_EQ(ReadAll(root / "sub" / "deeper" / ToUtf8(L"\u00e9t\u00e9.txt")), (Bytes{'h', 'i'}));
    EXPECT_FALSE(fs::exists(bed.Local() / "a"));
    EXPECT_EQ(bed.Count(FxOp::kReadChunk, L"C:\\src\\.."), 0u);
}

TEST(TransferQueue, ScanFailuresFailTheJob) {
    struct Case {
        const char* name;
        int depth;             // nested folders below the source
        bool failSubListing;   // the deepest folder's listing fails
        std::wstring status;
    };
    const Case cases[] = {
        {"failed sub-listing", 2, true, L"Access is denied."},
        {"too deep", QueueRunner::kMaxDepth + 1, false, L"The folder top is nested too deeply to copy."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed;
        std::wstring path = L"C:\\top";
        for (int level = 0; level < c.depth; ++level) {
            bed.Folder(path, {Named(L"d", EntryKind::kFolder)});
            path = JoinPath(path, L"d");
        }
        // After the loop the path names the deepest folder, which has no listing. With depth 2
        // that is C:\top\d\d, two levels below the source.
        if (c.failSubListing) bed.host.failures[path] = {5, L"Access is denied."};
        bed.Start();
        const std::uint64_t id = bed.Get(L"C:\\top", true);
        bed.Run();
        const JobView view = bed.View(id);
        EXPECT_EQ(view.state, JobState::kFailed);
        // The text tells the causes apart: a scan that went on past the depth limit would end at a
        // folder without a listing and report a missing item instead.
        EXPECT_EQ(view.status, c.status);
    }
}

TEST(TransferQueue, UploadsALocalTreeOnceThroughALinkLoopAndLeavesOutNamesThatAreNotUtf8) {
    Bed bed;
    const fs::path root = bed.dir.path() / "tree";
    fs::create_directories(root / "one" / "two" / "three");
    WriteAll(root / "empty.txt", {});
    WriteAll(root / "one" / "two" / "three" / "deep.bin", Noise(70000));
    WriteAll(root / "bad\xff.bin", {'x'});
    // The link leads back to the source folder, so a scan that followed it blindly would meet the
    // same tree again and again.
    fs::create_directory_symlink(root, root / "one" / "loop");
    bed.Start();
    const std::uint64_t id = bed.queue->Enqueue(Side::kLocal, {{W(root), true, 0, 0}}, L"D:\\in", false)[0];
    bed.Run();

    const JobView view = bed.View(id);
    EXPECT_EQ(view.state, JobState::kDone) << ToUtf8(view.status);
    // Only empty.txt and deep.bin. The file whose name is not UTF-8 is in neither this count nor
    // the skipped one.
    EXPECT_EQ(view.filesTotal, 2u);
    EXPECT_EQ(view.skipped, 1u);  // the loop back to the top
    EXPECT_EQ(bed.uploads.size(), 2u);
    EXPECT_EQ(bed.uploads[L"D:\\in\\tree\\one\\two\\three\\deep.bin"], Noise(70000));
    EXPECT_TRUE(bed.uploads.contains(L"D:\\in\\tree\\empty.txt"));
    EXPECT_EQ(bed.Count(FxOp::kMakeDir, L"D:\\in\\tree\\one\\loop"), 0u);
    // Every folder is made before anything inside it.
    const auto at = [&](FxOp op, const std::wstring& path) {
        // A request that was never sent gets the position after the last log entry.
        return std::ranges::find(bed.log, std::pair{op, path}) - bed.log.begin();
    };
    EXPECT_LT(at(FxOp::kMakeDir, L"D:\\in\\tree\\one\\two\\three"), at(FxOp::kStat, L"D:\\in\\tree\\one\\two\\three\\deep.bin"));
}

TEST(TransferQueue, ACutLinkLeavesTheJobWaitingAndTheNextStartContinuesFromThePartFile) {
    struct Case {
        const char* name;
        bool freshQueue;  // the program started again: only the part file is left
        bool resumeInherited;
    };
    const Case cases[] = {{"next connection, ID target", false, true},
                          {"next connection, address target", false, false},
                          {"program restarted", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed;
        const Bytes remote = Noise(300000, 5);
        bed.File(L"C:\\data", L"f.bin", remote);
        bed.Start();
        std::uint64_t id = bed.Get(L"C:\\data\\f.bin", false);
        // Stops with the fourth chunk asked for but unanswered. If a chunk held 60000 bytes,
        // 120000 of the 300000 would remain, so the final count would be 3 + 2 = 5 reads.
        bed.Run(3);
        // The runner is stopped before the open requests fail, and the job must end up waiting
        // rather than failed with the text given to FailAll.
        bed.runner->Stop();
        bed.table.FailAll(L"Connection closed.");
        bed.host.unanswered.clear();
        JobView view = bed.View(id);
        EXPECT_EQ(view.state, JobState::kWaitingForConnection);
        EXPECT_EQ(view.status, L"Waiting for the connection");
        // A waiting job reports no progress, even though its part file holds the chunks that
        // arrived.
        EXPECT_EQ(bed.View(id).bytesDone, 0u);

        if (c.freshQueue) {
            // The new queue knows no jobs, so the same file is enqueued again; the local folder is
            // the only thing carried over.
            bed.queue = std::make_shared<TransferQueue>("bed");
            bed.Start();
            id = bed.Get(L"C:\\data\\f.bin", false);
        } else {
            bed.Start(c.resumeInherited);
        }
        bed.log.clear();
        if (!c.resumeInherited) {
            // Without resumeInherited the new runner must send nothing for the old job until
            // Resume names it.
            bed.Run();
            EXPECT_EQ(bed.View(id).state, JobState::kWaitingForConnection);
            EXPECT_TRUE(bed.log.empty());
            bed.runner->Resume(id);
        }
        bed.Run();
        ASSERT_FALSE(bed.log.empty());
        view = bed.View(id);
        EXPECT_EQ(view.state, JobState::kDone) << ToUtf8(view.status);
        EXPECT_EQ(ReadAll(bed.Local() / "f.bin"), remote);
        // Three whole chunks were safe; nothing before them was asked for again.
        EXPECT_EQ(bed.reads, 3u + (remote.size() - 3 * kMaxChunkBytes + kMaxChunkBytes - 1) / kMaxChunkBytes);
    }
}

TEST(TransferQueue, AMoveRemovesEachSourceFileAfterItsCopyAndOnlyEmptyFolders) {
    Bed bed;
    bed.Folder(L"C:\\m", {Named(L"sub", EntryKind::kFolder)});
    bed.File(L"C:\\m", L"kept.txt", {'k'});
    bed.File(L"C:\\m\\sub", L"one.txt", {'1'});
    // The refused delete leaves kept.txt in the listing of C:\m, while C:\m\sub loses its only
    // file and can go.
    bed.host.failures[L"C:\\m\\kept.txt"] = {5, L"Access is denied."};
    bed.Start();
    const std::uint64_t id = bed.Get(L"C:\\m", true, true);
    bed.Run();

    const JobView view = bed.View(id);
    // An original that could not be removed does not fail the job, because the copy is complete;
    // the status tells what stayed.
    EXPECT_EQ(view.state, JobState::kDone);
    EXPECT_EQ(view.status, L"Copied, but the original stayed: Access is denied.");
    EXPECT_EQ(ReadAll(bed.Local() / "m" / "sub" / "one.txt"), (Bytes{'1'}));
    const auto at = [&](FxOp op, const std::wstring& path) {
        return std::ranges::find(bed.log, std::pair{op, path}) - bed.log.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(bed.log.size());
    // A delete that was never sent would sit at the end of the log and pass the order check below,
    // so its presence is settled first.
    ASSERT_LT(at(FxOp::kDelete, L"C:\\m\\sub\\one.txt"), end);
    EXPECT_LT(at(FxOp::kReadChunk, L"C:\\m\\sub\\one.txt"), at(FxOp::kDelete, L"C:\\m\\sub\\one.txt"));
    EXPECT_LT(at(FxOp::kReadChunk, L"C:\\m\\kept.txt"), at(FxOp::kDelete, L"C:\\m\\kept.txt"));
    // Originals go file by file: the delete of kept.txt is asked for before the next file is even
    // read.
    EXPECT_LT(at(FxOp::kDelete, L"C:\\m\\kept.txt"), at(FxOp::kReadChunk, L"C:\\m\\sub\\one.txt"));
    EXPECT_EQ(bed.Count(FxOp::kDelete, L"C:\\m\\sub"), 1u);
    EXPECT_EQ(bed.Count(FxOp::kDelete, L"C:\\m"), 0u);  // still holds the file that stayed
}

TEST(TransferQueue, AMovedLocalFileGoesToTheTrashOnceUploaded) {
    // Set up before the bed, so the trash used by the move lies in this temporary home, where the
    // test looks for it.
    test::ScopedHome home;
    Bed bed;
    const fs::path folder = bed.Local() / "out";
    fs::create_directory(folder);
    WriteAll(folder / "draft.txt", {'d'});
    bed.Start();
    const std::uint64_t id = bed.queue->Enqueue(Side::kLocal, {{W(folder), true, 0, 0}}, L"D:\\in", true)[0];
    bed.Run();

    const JobView view = bed.View(id);
    EXPECT_EQ(view.state, JobState::kDone) << ToUtf8(view.status);
    EXPECT_EQ(view.status, L"");
    EXPECT_EQ(bed.uploads[L"D:\\in\\out\\draft.txt"], (Bytes{'d'}));
    EXPECT_EQ(ReadAll(home.path() / ".local/share/Trash/files/draft.txt"), (Bytes{'d'}));
    EXPECT_FALSE(fs::exists(folder));  // emptied, then removed
}

TEST(TransferQueue, AConflictHoldsUpTheQueueUntilAnsweredAndAStandingAnswerCarriesOn) {
    Bed bed;
    bed.File(L"C:\\d", L"a.txt", {'n', 'e', 'w'});
    bed.File(L"C:\\d", L"b.txt", {'n', 'e', 'w'});
    bed.File(L"C:\\d", L"c.txt", {'n', 'e', 'w'});
    // The old content is one byte longer than the new, so a replacement that only wrote over the
    // start would leave the "!" behind.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteAll(bed.Local() / name, {'o', 'l', 'd', '!'});
    bed.Start();
    const std::uint64_t a = bed.Get(L"C:\\d\\a.txt", false);
    const std::uint64_t b = bed.Get(L"C:\\d\\b.txt", false);
    bed.Run();
    EXPECT_EQ(bed.View(a).state, JobState::kAwaitingAnswer);
    // The second job waits its turn although nothing is known yet about a conflict of its own.
    EXPECT_EQ(bed.View(b).state, JobState::kQueued);
    EXPECT_EQ(bed.asked, std::vector<std::wstring>{W(bed.Local() / "a.txt")});
    EXPECT_EQ(bed.reads, 0u);

    bed.runner->ResolveConflict(a, Conflict::kReplace);
    bed.Run();
    EXPECT_EQ(bed.View(a).state, JobState::kDone);
    EXPECT_EQ(ReadAll(bed.Local() / "a.txt"), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(bed.View(b).state, JobState::kAwaitingAnswer);  // Replace was for one file

    bed.runner->ResolveConflict(b, Conflict::kSkipAll);
    bed.Run();
    // Enqueued only after Skip All was given, so the answer has to hold for later jobs too and not
    // just for those queued at the time.
    const std::uint64_t c = bed.Get(L"C:\\d\\c.txt", false);
    bed.Run();
    for (const std::uint64_t id : {b, c}) {
        EXPECT_EQ(bed.View(id).state, JobState::kDone);
        EXPECT_EQ(bed.View(id).skipped, 1u);
    }
    EXPECT_EQ(ReadAll(bed.Local() / "c.txt"), (Bytes{'o', 'l', 'd', '!'}));
    // Asked for a.txt and b.txt; c.txt was settled by the standing answer.
    EXPECT_EQ(bed.asked.size(), 2u);
}

TEST(TransferQueue, PauseHoldsAHalfCopiedFileAndCancelDeletesItsPartFile) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "pause and resume");
        Bed bed;
        // Large enough that the window of open requests is still full when the job is paused after
        // two chunks.
        const Bytes remote = Noise(2'000'000, 9);
        bed.File(L"C:\\data", L"f.bin", remote);
        bed.File(L"C:\\data", L"next.bin", {'n'});
        bed.Start();
        const std::uint64_t id = bed.Get(L"C:\\data\\f.bin", false);
        const std::uint64_t next = bed.Get(L"C:\\data\\next.bin", false);
        bed.Run(2);
        bed.runner->Pause(id);
        bed.Run();  // the replies in flight land, nothing more is asked for
        // Two chunks answered before the pause, plus one full window that was already on its way.
        EXPECT_EQ(bed.reads, 2u + ChunkPipeline::kWindow);
        // A paused job keeps its place, so the next one does not overtake it.
        EXPECT_EQ(bed.View(next).state, JobState::kQueued);
        if (cancel) {
            bed.runner->Cancel(id);
            bed.Run();
            EXPECT_EQ(bed.View(id).state, JobState::kCancelled);
            EXPECT_FALSE(fs::exists(bed.Local() / "f.bin"));
            EXPECT_EQ(std::distance(fs::directory_iterator(bed.Local()), {}), 1);  // only next.bin, no part file
        } else {
            bed.runner->Resume(id);
            bed.Run();
            EXPECT_EQ(bed.View(id).state, JobState::kDone);
            EXPECT_EQ(ReadAll(bed.Local() / "f.bin"), remote);
            // The division rounds up, then one read is added for next.bin. With 60000 bytes a
            // chunk that would be 34 + 1 = 35, so no chunk is read twice after the pause.
            EXPECT_EQ(bed.reads, (remote.size() + kMaxChunkBytes - 1) / kMaxChunkBytes + 1);  // and next.bin
        }
        EXPECT_EQ(bed.View(next).state, JobState::kDone);
    }
}

TEST(TransferQueue, TheRegistryKeepsAQueueOnlyWhileItHasUnfinishedWork) {
    std::weak_ptr<TransferQueue> weak;
    {
        auto queue = TransferQueue::ForTarget("123 456 789");
        weak = queue;
        queue->Enqueue(Side::kRemote, {{L"C:\\x", false, 1, 0}}, L"/tmp", false);
        // No runner works on this queue, so the test pins it by hand. The pin is what keeps it
        // once the local pointer is gone.
        queue->Pin(true);
    }
    // Had the registry let the queue go, the weak pointer would be empty and could not equal the
    // queue returned here.
    EXPECT_EQ(TransferQueue::ForTarget("123 456 789"), weak.lock());
    // The temporary pointer keeps the queue alive until this statement ends. After that it is
    // gone, although its job never ran.
    weak.lock()->Pin(false);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vorlyn::fx
