// Copy on one side, paste on the other: a host and a viewer, each with its own clipboard, joined by socket
// pairs. The host's push loop sends to the viewer's reassembly; the viewer's watch uploads to the host's
// assembly. Text, a picture and two files arrive exactly, both ways, and nothing is echoed back.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byte_reader.h"
#include "host/capture/tiles/tile_plane_encoder_state.h"
#include "host/session/clipboard/clipboard_push_loop.h"
#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/clipboard_assembly.h"
#include "host/session/stream/control_packets.h"
#include "host/session/stream/input_messages.h"
#include "host/session/stream/notice_record.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"
#include "platform/crypto/hash.h"
#include "platform/testing/memory_clipboard.h"
#include "tests/net/secure_link.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/session_link.h"
#include "viewer/clipboard_reassembly.h"
#include "viewer/clipboard_watch.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Binary mode and stream-buffer iterators keep every byte, including line ends and white space.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

platform::Sha256Digest Digest(std::span<const std::uint8_t> bytes) {
    platform::Sha256Digest digest{};
    EXPECT_TRUE(platform::Sha256(bytes, digest));
    return digest;
}

// Mixes UTF-8 characters of one to four bytes, so cutting the text into chunks may split a
// character. The phrase is 26 bytes long and is appended whole: 40330 copies make 1048580 bytes,
// slightly over 1 MiB.
std::string MebibyteOfText() {
    std::string text;
    while (text.size() < 1024 * 1024) text += "h\xC3\xA9llo w\xC3\xB6rld \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 ";
    return text;
}

platform::ClipboardImage ClipboardPicture() {
    platform::ClipboardImage image{.width = 64, .height = 48, .rgba = {}};
    std::mt19937 random(7);
    // Four bytes per pixel, 12288 in all. Random values make swapped channels or shifted rows
    // visible.
    for (std::size_t i = 0; i < 64 * 48 * 4; ++i) image.rgba.push_back(static_cast<std::uint8_t>(random()));
    return image;
}

// One side of the session: its clipboard, its synchroniser and its receive folder.
struct Side {
    explicit Side(const fs::path& root) : downloads(root / "Downloads") { fs::create_directories(downloads); }

    fs::path downloads;
    platform::MemoryClipboard clipboard;
    // Declared last because it is built from the two members above and must be destroyed before
    // the clipboard it refers to.
    ClipboardSync sync{clipboard, {.downloads = downloads, .privateBase = std::nullopt}};
};

class ClipboardEndpointsTest : public testing::Test {
protected:
    // Starts the host's push loop and returns once it is ready to push, so a test can copy
    // straight away without its first change being missed.
    ClipboardEndpointsTest() {
        push_ = std::thread([this] {
            ClipboardPushLoop(down_.hostFd(), "TEST", running_, sendMutex_, false, false, {.sync = &host_.sync, .hostInstalled = {}});
        });
        // No encoder runs here, so this thread advances the global keyframe counter every 10 ms
        // for as long as the session lasts.
        ticker_ = std::thread([this] {
            while (running_.load()) {
                g_keyframesPublished.fetch_add(1);
                std::this_thread::sleep_for(10ms);
            }
        });
        // Changes are pushed from the file-browser notice on.
        for (Bytes notice = down_.ViewerReceive(stream::kNoticeBytes); !notice.empty();
             notice = down_.ViewerReceive(stream::kNoticeBytes)) {
            // The first four bytes are the tag and the next four the kind of notice. An empty read
            // ends the loop as well, so a closed link cannot hang the fixture.
            if (ByteReader(std::span(notice).subspan(4)).U32() == stream::kNoticeFileBrowser) break;
        }
    }
    ~ClipboardEndpointsTest() override {
        // The flag must fall before the joins, since both threads watch it. Joining here, in the
        // destructor's body, also ends their use of the link, the mutex and the host's clipboard
        // before those members are destroyed.
        running_.store(false);
        push_.join();
        ticker_.join();
    }

    // The next whole content the host pushed, as the viewer's receive loop joins it; notices are passed over.
    std::optional<RemoteClipboardContent> Downstream() {
        for (;;) {
            Bytes header = down_.ViewerReceive(4);
            if (header.empty()) return std::nullopt;
            const std::uint32_t tag = ByteReader(header).U32();
            if (tag == stream::kTagNotice) {
                // The tag has been read already; the notice's remaining eight bytes must be
                // consumed too, or the next tag would be read from the middle of it.
                if (down_.ViewerReceive(8).empty()) return std::nullopt;
                continue;
            }
            if (tag != stream::kTagClipboard) return std::nullopt;
            // The parser expects the complete header, tag included, so the rest is appended to the
            // four bytes already read.
            const Bytes rest = down_.ViewerReceive(stream::kClipboardHeaderBytes - 4);
            header.insert(header.end(), rest.begin(), rest.end());
            const ClipboardChunkHead head = ParseClipboardChunkHead(header);
            const Bytes chunk = down_.ViewerReceive(head.length);
            // The link keeps order, so a chunk that does not simply continue the content is a
            // failure here and not something to skip.
            if (reassembly_.Place(head) != ClipboardReassembly::Placement::Append) return std::nullopt;
            // Yields the content only with its last chunk; until then the loop goes on to the next
            // record.
            if (auto content = reassembly_.Append(head, chunk)) return content;
        }
    }

    // The next whole content the viewer uploaded, as the host's receiver joins it.
    std::optional<RemoteClipboardContent> Upstream() {
        // Starts afresh on every call, so a call must begin at the first chunk of a content.
        // Returning at the completing chunk leaves the following records for the next call.
        ClipboardAssembly assembly;
        while (std::optional<test::UpstreamRecord> record = up_.Next()) {
            if (record->tag != stream::kTagInput || record->Packet().message != stream::kMessageClipboardChunk) continue;
            const stream::ClipboardChunk chunk = stream::ClipboardChunkOf(record->Packet());
            if (assembly.Place(chunk.contentHash, static_cast<std::uint8_t>(chunk.type), chunk.index) ==
                ClipboardAssembly::Placement::kOutOfOrder) {
                return std::nullopt;
            }
            stream::BufferRecordSource payload(record->payload);
            if (!assembly.Append(payload, record->payload.size())) return std::nullopt;
            if (ClipboardAssembly::Completes(chunk.flags)) {
                // Braced initialisers are evaluated from left to right, so type and hash are read
                // before Take moves the bytes out.
                return RemoteClipboardContent{assembly.Type(), assembly.Hash(), assembly.Take()};
            }
        }
        return std::nullopt;
    }

    // Copies on `from`, carries the content over and applies it on `to`.
    void HostToViewer() {
        // The assertions return from this helper only, not from the test that called it; the
        // test's own checks then fail as well.
        const std::optional<RemoteClipboardContent> content = Downstream();
        ASSERT_TRUE(content);
        ASSERT_TRUE(viewer_.sync.ApplyRemoteClipboard(content->type, content->bytes, content->hash));
    }
    void ViewerToHost(ViewerClipboardWatch& watch) {
        // The upload blocks once the socket is full, so the host reads meanwhile.
        std::thread poll([&watch] { watch.Poll(); });
        const std::optional<RemoteClipboardContent> content = Upstream();
        // Joined before any assertion, because an early return with the thread still joinable
        // would terminate the whole test program.
        poll.join();
        ASSERT_TRUE(content);
        ASSERT_TRUE(host_.sync.ApplyRemoteClipboard(content->type, content->bytes, content->hash));
    }

    void ExpectSameFiles(const std::vector<fs::path>& sent, platform::MemoryClipboard& received) {
        const std::vector<fs::path> landed = received.FilePaths();
        ASSERT_EQ(landed.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // Only the names are compared, since the received files lie in another folder.
            // Position matters: the files must land in the order they were copied.
            EXPECT_EQ(landed[i].filename(), sent[i].filename());
            EXPECT_EQ(ReadFile(landed[i]), ReadFile(sent[i]));
            EXPECT_EQ(Digest(ReadFile(landed[i])), Digest(ReadFile(sent[i])));
        }
    }

    // Declared first and so destroyed last: the folders of both sides lie inside it.
    test::TempDir root_;
    Side host_{root_.path() / "host"};
    Side viewer_{root_.path() / "viewer"};
    test::SecureLink down_;
    test::SessionLink up_;
    std::atomic<bool> running_{true};
    std::mutex sendMutex_;
    std::thread push_;
    std::thread ticker_;
    ClipboardReassembly reassembly_;
};

// Runs all six transfers over one session, so each content also has to replace the previous one
// cleanly on both clipboards.
TEST_F(ClipboardEndpointsTest, TextPicturesAndFilesArriveExactlyBothWays) {
    const std::string text = MebibyteOfText();
    const platform::ClipboardImage picture = ClipboardPicture();
    Bytes big(200 * 1024);
    std::mt19937 random(11);
    for (std::uint8_t& byte : big) byte = static_cast<std::uint8_t>(random());
    const std::vector<fs::path> files{root_.path() / "one.bin", root_.path() / "two.txt"};
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before it is copied.
    std::ofstream(files[0], std::ios::binary).write(reinterpret_cast<const char*>(big.data()), big.size());
    std::ofstream(files[1]) << "the second file\n";

    // Host to viewer.
    host_.clipboard.CopyText(text);
    HostToViewer();
    EXPECT_TRUE(viewer_.clipboard.Text() == text) << "1 MiB of text";
    host_.clipboard.CopyImage(picture);
    HostToViewer();
    // Stops the test if no picture arrived, since the next line dereferences the result.
    ASSERT_TRUE(viewer_.clipboard.Image(UINT64_MAX));
    EXPECT_EQ(Digest(viewer_.clipboard.Image(UINT64_MAX)->rgba), Digest(picture.rgba));
    EXPECT_EQ(viewer_.clipboard.Image(UINT64_MAX), picture);
    host_.clipboard.CopyFiles(files);
    HostToViewer();
    ExpectSameFiles(files, viewer_.clipboard);

    // Viewer to host; what the host receives is not pushed back.
    ViewerClipboardWatch watch(up_.session(), viewer_.sync);
    // The added character makes this a new text; the unchanged one came from the host and would
    // not be uploaded.
    viewer_.clipboard.CopyText(text + "!");
    ViewerToHost(watch);
    EXPECT_TRUE(host_.clipboard.Text() == text + "!") << "1 MiB of text";
    viewer_.clipboard.CopyImage(picture);
    ViewerToHost(watch);
    EXPECT_EQ(host_.clipboard.Image(UINT64_MAX), picture);
    // Other files: the same ones would be the content the host sent, which is never sent back.
    const std::vector<fs::path> others{root_.path() / "three.bin", root_.path() / "four.txt"};
    // Reversing gives a file of the same size with different content.
    std::ranges::reverse(big);
    std::ofstream(others[0], std::ios::binary).write(reinterpret_cast<const char*>(big.data()), big.size());
    std::ofstream(others[1]) << "the fourth file\n";
    viewer_.clipboard.CopyFiles(others);
    ViewerToHost(watch);
    ExpectSameFiles(others, host_.clipboard);

    // Gives the push loop time to send something back, so that the check below does not pass
    // merely by looking too early.
    std::this_thread::sleep_for(300ms);
    std::uint8_t byte = 0;
    // Looks without waiting or consuming: -1 means nothing is queued. An echoed byte would give 1
    // and a closed link 0, and both fail.
    EXPECT_EQ(::recv(down_.viewerFd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT), -1) << "nothing echoed to the viewer";
}

// Looks at the order of uploads: had the first poll sent the host's text, it would be the first
// content to come out of Upstream. The texts are short, so polling needs no second thread here.
TEST_F(ClipboardEndpointsTest, WhatTheViewerReceivedIsNotUploadedAgain) {
    ViewerClipboardWatch watch(up_.session(), viewer_.sync);
    host_.clipboard.CopyText("from the host");
    HostToViewer();
    watch.Poll();
    viewer_.clipboard.CopyText("typed on the viewer");
    watch.Poll();
    const std::optional<RemoteClipboardContent> content = Upstream();
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->bytes.begin(), content->bytes.end()), "typed on the viewer")
        << "the host's text was not the first upload";
}

// An explicit send skips the check for repeats that the watch makes: the same text goes out twice.
TEST(ClipboardTextNowTest, SendsTheTextEvenWhenItWasSentBefore) {
    platform::MemoryClipboard clipboard;
    // The function takes only a session, so the clipboard it reads has to be installed as the
    // system one for the length of the test.
    const platform::ScopedSystemClipboard installed(clipboard);
    test::SessionLink link;
    EXPECT_EQ(SendViewerClipboardTextNow(&link.session()), 0u) << "no text";
    clipboard.CopyText("hello");
    for (int i = 0; i < 2; ++i) {
        // Returns the number of bytes sent, five for this text, while the empty clipboard above
        // gave 0.
        ASSERT_EQ(SendViewerClipboardTextNow(&link.session()), 5u);
        const std::optional<test::UpstreamRecord> record = link.Next();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->payload, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    }
}

}  // namespace
}  // namespace vorlyn
