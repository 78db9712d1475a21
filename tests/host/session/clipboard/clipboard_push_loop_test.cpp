// The host's clipboard channel to one viewer, read as the viewer reads it: notices, chunked contents, what a
// connection does not get, and the requests for files that a paste waits for.

#include "host/session/clipboard/clipboard_push_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byte_reader.h"
#include "host/capture/tiles/tile_plane_encoder_state.h"
#include "host/session/clipboard/clip_transfer.h"
#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/stream/notice_record.h"
#include "host/session/stream/stream_tags.h"
#include "platform/testing/memory_clipboard.h"
#include "tests/net/secure_link.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// One struct serves both kinds of record. `tag` decides which fields Next fills; the others keep
// their zeros.
struct Record {
    std::uint32_t tag = 0;
    std::uint32_t code = 0;  // NOTC
    std::uint32_t value = 0;
    std::uint8_t type = 0;  // CLIP
    std::uint8_t flags = 0;
    std::uint16_t index = 0;
    std::uint64_t hash = 0;
    Bytes chunk;
};

// One viewer connection with the push loop running on the host's end; the test reads as the viewer.
class PushedConnection {
public:
    // `options.sync` is overwritten with the connection's own synchroniser, so callers leave it
    // null. `alreadyCopied` goes onto the clipboard before the loop's thread exists, which is what
    // makes it content from before the start.
    explicit PushedConnection(bool viewOnly = false, bool callRemote = false, ClipboardPushOptions options = {},
                              const std::string& alreadyCopied = {}) {
        if (!alreadyCopied.empty()) clipboard_.CopyText(alreadyCopied);
        options.sync = &sync_;
        // `options` is captured by value because the parameter is gone once the constructor
        // returns, while the loop runs on. The other state is reached through `this` and lives
        // until the threads are joined.
        thread_ = std::thread([this, viewOnly, callRemote, options] {
            ClipboardPushLoop(link_.hostFd(), label_, running_, sendMutex_, viewOnly, callRemote, options);
        });
        // Keyframes keep coming, so that the gate opens at once.
        ticker_ = std::thread([this] {
            while (running_.load()) {
                // The counter is global and shared by the connections in this process, so it is
                // only raised, never set.
                g_keyframesPublished.fetch_add(1);
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    // Destroying a std::thread that is still joinable ends the process, and both threads use
    // members of this object, so they are joined first.
    ~PushedConnection() { Stop(); }

    // The flag has to fall before the joins, or they would wait for threads that never end. Tests
    // also call this midway, so that what they check next can no longer change; the joinable tests
    // make the destructor's second call harmless.
    void Stop() {
        running_.store(false);
        if (thread_.joinable()) thread_.join();
        if (ticker_.joinable()) ticker_.join();
    }

    // Reads one record: a 4-byte tag, then 8 bytes for a notice, or 16 bytes and a chunk for
    // clipboard content. It gives nullopt when no tag arrives, when the tag is neither of these,
    // or when the fields are cut short.
    std::optional<Record> Next() {
        Record record;
        const Bytes tag = link_.ViewerReceive(4);
        if (tag.empty()) return std::nullopt;
        record.tag = ByteReader(tag).U32();
        if (record.tag == stream::kTagNotice) {
            const Bytes fields = link_.ViewerReceive(8);
            ByteReader in(fields);
            record.code = in.U32();
            record.value = in.U32();
            return in.Ok() ? std::optional(record) : std::nullopt;
        }
        if (record.tag != stream::kTagClipboard) return std::nullopt;
        // The 16 bytes are type 1, flags 1, index 2, chunk length 4 and hash 8. The length is
        // needed before the chunk can be read.
        const Bytes header = link_.ViewerReceive(16);
        ByteReader in(header);
        record.type = in.U8();
        record.flags = in.U8();
        record.index = in.U16();
        const std::uint32_t length = in.U32();
        record.hash = in.U64();
        if (!in.Ok()) return std::nullopt;
        record.chunk = link_.ViewerReceive(length);
        return record;
    }
    // Reads up to the file-browser notice, after which local changes are pushed.
    void AwaitWatching() {
        // Earlier records, such as the build notice, are read and dropped. If the stream ends
        // first, the failure is recorded but the calling test goes on.
        for (std::optional<Record> record = Next(); record; record = Next()) {
            if (record->tag == stream::kTagNotice && record->code == stream::kNoticeFileBrowser) return;
        }
        ADD_FAILURE() << "no file-browser notice";
    }
    bool NothingArrived() {
        std::uint8_t byte = 0;
        // Looks at the raw socket, below the secure layer, so even part of a record counts as an
        // arrival. The flags make it return at once and leave the byte in place. A closed host end
        // reads as 0 and not -1, so it would not pass for silence.
        return ::recv(link_.viewerFd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == -1;
    }

    int hostFd() const { return link_.hostFd(); }
    platform::MemoryClipboard& clipboard() { return clipboard_; }

private:
    // The synchroniser is built on the clipboard and must stay below it. The threads come last,
    // after all that they use.
    test::SecureLink link_;
    const std::string label_ = "TEST";
    std::atomic<bool> running_{true};
    std::mutex sendMutex_;
    platform::MemoryClipboard clipboard_;
    ClipboardSync sync_{clipboard_};
    std::thread thread_;
    std::thread ticker_;
};

TEST(ClipboardPushLoopTest, AViewOnlyConnectionHearsOnlyTheBuild) {
    PushedConnection connection(true);
    const std::optional<Record> build = connection.Next();
    ASSERT_TRUE(build);
    EXPECT_EQ(build->tag, stream::kTagNotice);
    EXPECT_EQ(build->code, 5u);
    EXPECT_EQ(build->value, 558u);
    connection.clipboard().CopyText("not for a watcher");
    // Gives the loop time to push the text if it were going to. Stopping it afterwards means that
    // nothing can still be on its way when the socket is checked.
    std::this_thread::sleep_for(200ms);
    connection.Stop();
    EXPECT_TRUE(connection.NothingArrived());
}

TEST(ClipboardPushLoopTest, NoticesThenChangesInChunks) {
    // `hostInstalled` answering false is what adds the third notice, code 3, to the two that
    // AwaitWatching relies on.
    PushedConnection connection(false, false, {.sync = nullptr, .hostInstalled = [] { return false; }});
    std::vector<std::uint32_t> codes;
    for (int i = 0; i < 3; ++i) {
        const std::optional<Record> notice = connection.Next();
        ASSERT_TRUE(notice && notice->tag == stream::kTagNotice);
        codes.push_back(notice->code);
    }
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{5, 10, 3})) << "build, file browser, not installed";

    // One byte more than a chunk holds: 16385 splits into 16384 and 1.
    const std::string text(16385, 'x');
    connection.clipboard().CopyText(text);
    const std::optional<Record> first = connection.Next();
    const std::optional<Record> last = connection.Next();
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->tag, stream::kTagClipboard);
    EXPECT_EQ(first->type, 1);
    // Flag 1 is on both chunks of a split content and 2 is added on the last, giving 1 and then 3.
    // Content that fits one chunk has 0, as \"short\" shows below.
    EXPECT_EQ(first->flags, 1);
    EXPECT_EQ(first->index, 0);
    EXPECT_EQ(first->chunk.size(), 16384u);
    EXPECT_EQ(last->flags, 3);
    EXPECT_EQ(last->index, 1);
    EXPECT_EQ(last->chunk, Bytes{'x'});
    // Every chunk repeats the hash of the whole content, not one of its own bytes.
    EXPECT_EQ(first->hash, last->hash);

    connection.clipboard().CopyText(text);  // the same content again is not pushed
    connection.clipboard().CopyText("short");
    // Had the repeated text been pushed, its first chunk would be read here in place of \"short\".
    const std::optional<Record> single = connection.Next();
    ASSERT_TRUE(single);
    EXPECT_EQ(single->flags, 0);
    EXPECT_EQ(single->index, 0);
    EXPECT_EQ(single->chunk, (Bytes{'s', 'h', 'o', 'r', 't'}));
}

TEST(ClipboardPushLoopTest, ContentFromBeforeTheStartIsNotPushed) {
    PushedConnection connection(false, false, {}, "already there");
    // Without this wait \"after\" could be copied before the loop has noted its starting point,
    // and would then count as old content too.
    connection.AwaitWatching();
    connection.clipboard().CopyText("after");
    const std::optional<Record> record = connection.Next();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->chunk, (Bytes{'a', 'f', 't', 'e', 'r'}));
}

TEST(ClipboardPushLoopTest, FilesAreNotPushedToARemoteControlConnectionInACall) {
    test::TempDir dir;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is copied.
    std::ofstream(dir.path() / "f.txt") << "file";
    PushedConnection connection(false, true);
    connection.AwaitWatching();
    connection.clipboard().CopyFiles(std::vector{dir.path() / "f.txt"});
    // Leaves the loop time to see the files. If the text replaced them at once, the test would
    // pass without the files ever having been considered.
    std::this_thread::sleep_for(200ms);
    connection.clipboard().CopyText("text still goes");
    const std::optional<Record> record = connection.Next();
    ASSERT_TRUE(record);
    // Type 1 is text. Files, had they been sent, would have come first as type 3.
    EXPECT_EQ(record->type, 1);
}

TEST(ClipboardPushLoopTest, AsksTheAnnouncingViewerForTheFilesAndForgetsThemWhenItEnds) {
    PushedConnection connection;
    connection.AwaitWatching();
    // hostFd() + 1000 stands for some other connection; the number is only compared and need not
    // be an open socket.
    cliptransfer::SetPendingManifest({.hash = 0xAABBCCDD11223344, .count = 1, .totalBytes = 5,
                                      .ownerSocket = connection.hostFd() + 1000});
    ASSERT_TRUE(cliptransfer::BeginFetchOnPaste());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(connection.NothingArrived()) << "another connection's files are asked for over that connection";
    // The pending manifest and the fetch are shared by the whole process, so both are cleared
    // before the second half announces the same files for this connection.
    cliptransfer::CompleteFetch(false);
    cliptransfer::ForgetConnection(connection.hostFd() + 1000);

    cliptransfer::SetPendingManifest({.hash = 0xAABBCCDD11223344, .count = 1, .totalBytes = 5,
                                      .ownerSocket = connection.hostFd()});
    ASSERT_TRUE(cliptransfer::BeginFetchOnPaste());
    const std::optional<Record> request = connection.Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, stream::kNoticeSendFileData);
    // A notice has room for 32 bits, so the request carries the low half of the hash:
    // 0xAABBCCDD11223344 becomes 0x11223344.
    EXPECT_EQ(request->value, 0x11223344u);
    EXPECT_TRUE(cliptransfer::FetchInProgress());

    // Stop waits for the loop to return, and on its way out the loop drops the fetch and the
    // manifest tied to its socket. Otherwise a paste would go on waiting for an answer that cannot
    // come.
    connection.Stop();
    EXPECT_FALSE(cliptransfer::FetchInProgress()) << "the connection that was to answer has gone";
    EXPECT_FALSE(cliptransfer::GetPendingManifest());
}

}  // namespace
}  // namespace vorlyn
