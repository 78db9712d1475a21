// A hostile host speaking the session stream to the viewer's receive loop: it offers the file browser, then answers
// the file client's requests for a folder download with names that climb out, listings that never end, chunks of the
// wrong length, replies for other ids and records too long for the stream. The download fails or leaves items out
// with a clear status, nothing lands outside the chosen folder, and only an oversized record ends the session.

#include "viewer/record_dispatch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filexfer/panel/panel_model.h"
#include "filexfer/file_xfer_client.h"
#include "filexfer/fx_chunks.h"
#include "filexfer/fx_disk_entries.h"
#include "filexfer/fx_entry.h"
#include "filexfer/fx_error_payload.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_protocol.h"
#include "filexfer/fx_wire_strings.h"
#include "host/session/stream/notice_record.h"
#include "host/session/stream/stream_tags.h"
#include "tests/net/stream_record.h"
#include "tests/support/file_tree.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/session_link.h"
#include "viewer/desktop_decode_queue.h"
#include "viewer/session_decode_link.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fx::FxOp;
using FxRecord = fx::Record;
using Records = std::vector<FxRecord>;

constexpr auto kFilesBound = 60s;  // a bound for a hung loop, not a speed
constexpr const char* kClosedByHost = "[CLIENT] Connection closed by host.";

fx::FxEntry Entry(std::wstring name, fx::EntryKind kind = fx::EntryKind::kFile, std::uint64_t size = 0) {
    fx::FxEntry entry;
    entry.kind = kind;
    entry.size = size;
    entry.name = std::move(name);
    return entry;
}

FxRecord Entries(std::uint32_t id, const std::vector<fx::FxEntry>& entries, bool more = false) {
    std::vector<std::uint8_t> page;
    for (const fx::FxEntry& entry : entries) EXPECT_TRUE(fx::PackEntry(page, entry));
    FxRecord record;
    fx::BuildEntries(record, id, page, more);
    return record;
}

FxRecord ChunkReply(std::uint32_t id, std::uint64_t offset, std::string_view bytes) {
    FxRecord record;
    std::vector<std::uint8_t> frame;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    fx::BuildChunkData(record, id, offset, std::span(raw, bytes.size()), frame);
    return record;
}

FxRecord Ok(std::uint32_t id, std::uint64_t value = 0) {
    FxRecord record;
    fx::BuildOk(record, id, value);
    return record;
}

// Waits for `condition` at most `limit`; its last answer.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(2ms)) {
        if (condition()) return true;
    }
    return condition();
}

// The leaf of the part file a download of `leaf` (`size` bytes, no time) grows in.
std::string PartName(const std::wstring& leaf, std::uint64_t size) {
    return fx::ToUtf8(fx::PartPath(leaf, static_cast<std::uint32_t>(fx::SourceTag(size, 0))));
}

// One accepted session on a socket pair whose receive loop runs on a thread of its own; the test is the host. A
// temporary area holds the destination, a sibling "outside" folder with a file in it, and a local file to upload.
class HostileHost {
public:
    using Answer = std::function<Records(const fx::FxRequest&)>;

    HostileHost() {
        fs::create_directories(Destination());
        fs::create_directories(Outside());
        std::ofstream(Outside() / "secret") << "untouched";
        std::ofstream(Root() / "upload.txt") << "upload me";
        ViewerSession& session = link_.session();
        session.id = 7700 + ++counter_;
        // A transfer queue of its own: queues live on per target in the process.
        session.label = "hostile-" + std::to_string(session.id);
        session.running.store(true);
        session.renderer = std::make_unique<ClientD3D11Renderer>();
        decodeLink_ = std::make_unique<SessionDecodeLink>(session);
        session.decoder = std::make_unique<ClientDecodeSession>(*decodeLink_);
    }
    ~HostileHost() {
        Stop();
        link_.session().decoder.reset();
    }

    fs::path Root() const { return dir_.path(); }
    fs::path Destination() const { return Root() / "dest"; }
    fs::path Outside() const { return Root() / "outside"; }
    ViewerSession& Session() { return link_.session(); }

    // Starts the receive loop and the host's answering of file requests, then offers the file browser; false when
    // the session made no file client.
    bool Start(Answer answer) {
        queue_ = DesktopDecodeQueue::Start(DesktopDecodeQueue::kSessionTaskLimit, DesktopDecodeQueue::kSessionByteLimit);
        if (!queue_) return false;
        loop_ = std::async(std::launch::async, [this] {
            SessionVideoState video;
            const auto callDecoder = StartSessionCallDecoder(link_.shared());
            RecordDispatch(link_.shared(), link_.session().socket.load(), *queue_, video, *callDecoder).Run();
        });
        host_ = std::thread([this, answer = std::move(answer)] {
            while (const std::optional<test::UpstreamRecord> record = link_.Next()) {
                if (record->tag != stream::kTagFileTransfer) continue;
                const auto header = fx::ParseFxHeader(record->header);
                if (!header) return;
                const auto request = fx::DecodeRequest(*header, record->payload);
                if (!request) return;
                for (const FxRecord& reply : answer(*request)) {
                    if (!link_.HostSend(reply)) return;
                }
            }
        });
        link_.HostSend(test::StreamRecord(stream::kTagNotice, 12, {{4, stream::kNoticeFileBrowser, 4}, {8, 1, 4}}, 0, 0));
        return WaitFor([this] { return Session().fileClient != nullptr; }, kFilesBound);
    }

    // The one job's view once it stopped running, or once the receive loop ended.
    fx::JobView AwaitJob() {
        const auto client = Session().fileClient;
        fx::JobView view;
        WaitFor([&] {
            const auto jobs = client->Snapshot();
            if (jobs.size() != 1) return false;
            view = jobs[0];
            return fx::IsTerminal(view.state) || LoopEnded();
        }, kFilesBound);
        return view;
    }

    bool LoopEnded() const { return loop_.valid() && loop_.wait_for(0s) == std::future_status::ready; }

    // As the session's teardown does: the client stops, then the transport ends, which ends both loops.
    void Stop() {
        if (const auto client = Session().fileClient) {
            client->Stop();
            files::DetachClient(Session().id);
        }
        if (loop_.valid() || host_.joinable()) ::shutdown(link_.viewerFd(), SHUT_RDWR);
        if (loop_.valid()) loop_.wait();
        if (host_.joinable()) host_.join();
        if (queue_) queue_->Stop();
    }

private:
    static inline int counter_ = 0;
    test::TempDir dir_;
    test::SessionLink link_;
    std::unique_ptr<SessionDecodeLink> decodeLink_;
    std::shared_ptr<DesktopDecodeQueue> queue_;
    std::future<void> loop_;
    std::thread host_;
};

// The remote folder the viewer downloads.
constexpr const wchar_t* kSource = L"C:\\src";

bool Is(const fx::FxRequest& request, FxOp op) { return request.header.op == static_cast<std::uint16_t>(op); }

// A host serving C:\src holding `entries`, and any file in it from `content`, each chunk `stretch` bytes longer
// than asked for.
HostileHost::Answer Serving(std::vector<fx::FxEntry> entries, std::string content, std::int64_t stretch = 0) {
    return [entries = std::move(entries), content = std::move(content), stretch](const fx::FxRequest& request) -> Records {
        const std::uint32_t id = request.header.id;
        if (Is(request, FxOp::kListDir)) return {Entries(id, request.path == kSource ? entries : std::vector<fx::FxEntry>{})};
        if (!Is(request, FxOp::kReadChunk)) return {};
        const auto length = static_cast<std::size_t>(static_cast<std::int64_t>(request.header.b) + stretch);
        return {ChunkReply(id, request.header.a, std::string_view(content).substr(request.header.a, length))};
    };
}

struct DownloadCase {
    const char* name;
    HostileHost::Answer answer;
    fx::JobState state;
    std::wstring status;
    std::uint32_t skipped;
    std::vector<std::string> destination;  // the destination's tree afterwards
    const char* endLine = nullptr;          // the session ended by itself with this line
};

std::vector<DownloadCase> DownloadCases() {
    const std::wstring nul(L"x\0y", 3);
    const std::string evil = "the host's own bytes";
    // Pages of full listings, just enough of them to pass the listing cap.
    std::vector<fx::FxEntry> fullPage;
    for (int i = 0; i < 900; ++i) fullPage.push_back(Entry(std::wstring(250, L'n') + std::to_wstring(i)));
    const std::size_t pages = fx::RequestTable::kMaxListingBytes / Entries(0, fullPage, true).size() + 1;
    return {
        {"names that climb out are left out",
         Serving({Entry(L".."), Entry(L"..", fx::EntryKind::kFolder), Entry(L"."), Entry(L"a/../../x"),
                  Entry(L"\\..\\x"), Entry(L"..\\outside", fx::EntryKind::kFolder), Entry(nul),
                  Entry(L"C:\\", fx::EntryKind::kDrive), Entry(L"ok.txt", fx::EntryKind::kFile, 5)},
                 "hello"),
         fx::JobState::kDone, L"", 8, {"src/", "src/ok.txt = hello"}},
        {"a listing that never ends fails the job",
         [fullPage, pages](const fx::FxRequest& request) {
             const FxRecord page = Entries(request.header.id, fullPage, true);
             return Records(pages, page);
         },
         fx::JobState::kFailed, L"The remote folder holds too many entries to list (over 64 MiB).", 0, {}},
        {"a chunk longer than asked fails the file",
         Serving({Entry(L"f.bin", fx::EntryKind::kFile, 4)}, "abcdEVIL", 4), fx::JobState::kFailed,
         L"The remote file changed or data arrived out of order.", 0, {"src/", "src/" + PartName(L"f.bin", 4) + " = "}},
        {"a chunk shorter than asked fails the file",
         Serving({Entry(L"f.bin", fx::EntryKind::kFile, 8)}, "abcdefgh", -4), fx::JobState::kFailed,
         L"The remote file got shorter while copying.", 0, {"src/", "src/" + PartName(L"f.bin", 8) + " = "}},
        {"replies for other ids are ignored",
         [evil](const fx::FxRequest& request) -> Records {
             const std::uint32_t id = request.header.id;
             if (Is(request, FxOp::kListDir)) {
                 return {Entries(id + 1000, {Entry(L"stray")}), Entries(id, {Entry(L"ok.txt", fx::EntryKind::kFile, 5)})};
             }
             return {ChunkReply(id + 1, 0, evil.substr(0, 5)), ChunkReply(id, 0, "hello"),
                     ChunkReply(id, 0, evil.substr(0, 5))};
         },
         fx::JobState::kDone, L"", 0, {"src/", "src/ok.txt = hello"}},
        {"an oversized file record ends the session",
         [](const fx::FxRequest& request) -> Records {
             return {test::StreamRecord(stream::kTagFileTransfer, 32,
                                        {{4, static_cast<std::uint64_t>(FxOp::kEntries), 2},
                                         {8, request.header.id, 4},
                                         {12, fx::kMaxFxPayloadBytes + 1, 4}},
                                        0, 0)};
         },
         fx::JobState::kScanning, L"Scanning folder\u2026", 0, {},
         "[FILES] Oversized file message (262145 bytes) - closing."},
    };
}

TEST(RecordDispatchFiles, AHostileHostCannotWriteOutsideTheDownloadsFolder) {
    for (const DownloadCase& c : DownloadCases()) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        HostileHost host;
        const auto before = test::FileTree(host.Root());
        ASSERT_TRUE(host.Start(c.answer)) << "the file browser was offered";
        const auto client = host.Session().fileClient;
        client->Enqueue(fx::Side::kRemote, {{.path = kSource, .isFolder = true}},
                        fx::FromUtf8(std::string_view(host.Destination().string())), false);
        const fx::JobView view = host.AwaitJob();
        EXPECT_EQ(view.state, c.state) << fx::ToUtf8(view.status);
        EXPECT_EQ(view.status, c.status);
        EXPECT_EQ(view.skipped, c.skipped);
        if (c.endLine != nullptr) {
            EXPECT_TRUE(WaitFor([&] { return host.LoopEnded(); }, kFilesBound)) << "the session ended by itself";
            EXPECT_TRUE(log.Contains(c.endLine));
        } else {
            EXPECT_FALSE(host.LoopEnded()) << "the session goes on";
        }
        host.Stop();
        EXPECT_EQ(log.Contains(kClosedByHost), c.endLine == nullptr);
        // The whole area: what was there, and only the download's items under the destination.
        std::vector<std::string> expected = before;
        for (const std::string& item : c.destination) expected.push_back("dest/" + item);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(test::FileTree(host.Root()), expected);
    }
}

// An upload whose host acknowledges more than the chunk held: the job fails before any commit.
TEST(RecordDispatchFiles, AWrongUploadAcknowledgementFailsTheUploadBeforeItsCommit) {
    struct Case {
        const char* name;
        std::int64_t skew;  // added to the right acknowledgement
    };
    for (const Case c : {Case{"one byte more", 1}, Case{"one byte less", -1}, Case{"far beyond", 1 << 30}}) {
        SCOPED_TRACE(c.name);
        HostileHost host;
        std::atomic<int> commits{0};
        ASSERT_TRUE(host.Start([&](const fx::FxRequest& request) -> Records {
            const std::uint32_t id = request.header.id;
            if (Is(request, FxOp::kCommit)) ++commits;
            if (!Is(request, FxOp::kWriteChunk)) return {fx::ErrorReply(id, fx::kErrorFileNotFound, "none")};
            return {Ok(id, request.header.a + request.chunk.rawLength + c.skew)};
        }));
        const fs::path file = host.Root() / "upload.txt";
        const auto info = fx::disk::Stat(fx::FromUtf8(std::string_view(file.string())));
        ASSERT_TRUE(info.has_value());
        host.Session().fileClient->Enqueue(fx::Side::kLocal,
                                           {{.path = fx::FromUtf8(std::string_view(file.string())),
                                             .size = info->size, .mtime = info->mtime}},
                                           L"C:\\up", false);
        const fx::JobView view = host.AwaitJob();
        EXPECT_EQ(view.state, fx::JobState::kFailed);
        EXPECT_EQ(view.status, L"The remote file changed or data arrived out of order.");
        host.Stop();
        EXPECT_EQ(commits.load(), 0);
        EXPECT_EQ(test::ReadFile(file), "upload me");
    }
}

}  // namespace
}  // namespace vorlyn
