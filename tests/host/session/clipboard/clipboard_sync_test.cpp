// The synchroniser between a clipboard and the wire forms: what a read sends, what an apply writes, and which
// content counts as an echo.

#include "host/session/clipboard/clipboard_sync.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/session/clipboard/clipboard_image.h"
#include "host/session/clipboard/content_hash.h"
#include "platform/testing/memory_clipboard.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The type numbers as they travel on the wire. The next one, 4, serves below as a type that is
// refused.
constexpr std::uint8_t kText = 1;
constexpr std::uint8_t kImage = 2;
constexpr std::uint8_t kFiles = 3;

// Copies the bytes unchecked, so malformed text can be passed on as well.
Bytes Utf8(std::string_view text) { return {text.begin(), text.end()}; }

// Red, green, blue and alpha grow by 1, 7, 13 and 1 per pixel, wrapping at 256, so swapped
// channels or rows would show. Alpha starts at 128, which keeps a small picture from being all
// transparent.
platform::ClipboardImage Picture(std::uint32_t width, std::uint32_t height) {
    platform::ClipboardImage image{.width = width, .height = height, .rgba = {}};
    for (std::uint32_t i = 0; i < width * height; ++i) {
        image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7),
                                             static_cast<std::uint8_t>(i * 13), static_cast<std::uint8_t>(128 + i)});
    }
    return image;
}

// Each test gets an empty clipboard and two temporary folders of its own. `sync_` is built from
// the three members above it and has to stay last.
class ClipboardSyncTest : public testing::Test {
protected:
    test::TempDir downloads_;
    test::TempDir private_;
    platform::MemoryClipboard clipboard_;
    ClipboardSync sync_{clipboard_, {.downloads = downloads_.path(), .privateBase = private_.path()}};
};

TEST(ContentHashTest, TextIsHashedOverItsUtf16Form) {
    EXPECT_EQ(Fnv1a64(Utf8("a")), 0xaf63dc4c8601ec8cULL) << "the published FNV-1a 64 value of \"a\"";
    const Bytes utf16{0x61, 0, 0x62, 0, 0x63, 0};
    EXPECT_EQ(TextContentHash("abc"), Fnv1a64(utf16));
    // U+1F600 is a surrogate pair in UTF-16: D83D DE00.
    EXPECT_EQ(TextContentHash("\xF0\x9F\x98\x80"), Fnv1a64(Bytes{0x3D, 0xD8, 0x00, 0xDE}));
    // The three malformed inputs give no hash at all. They are a slash spread over two bytes, the
    // code point D800, and the first two bytes of a three-byte character.
    EXPECT_FALSE(TextContentHash("\xC0\xAF")) << "overlong";
    EXPECT_FALSE(TextContentHash("\xED\xA0\x80")) << "a surrogate";
    EXPECT_FALSE(TextContentHash("ab\xE2\x82")) << "cut short";
}

TEST_F(ClipboardSyncTest, TextIsReadOnceUnlessForced) {
    clipboard_.CopyText("abc");
    ClipboardPayload payload;
    ASSERT_TRUE(sync_.ReadLocalClipboard(payload, false));
    EXPECT_EQ(payload.type, kText);
    EXPECT_EQ(payload.bytes, Utf8("abc"));
    EXPECT_EQ(payload.hash, *TextContentHash("abc"));
    EXPECT_FALSE(sync_.ReadLocalClipboard(payload, false)) << "the same content again";
    // Forcing skips the check for repeated content, and does so each time, not just once.
    EXPECT_TRUE(sync_.ReadLocalClipboard(payload, true));
    EXPECT_TRUE(sync_.ReadLocalClipboard(payload, true));
    // Copying again is a new change to the clipboard, but the comparison is by content, so an
    // unforced read still has nothing to send.
    clipboard_.CopyText("abc");
    EXPECT_FALSE(sync_.ReadLocalClipboard(payload, false)) << "copied twice, sent once";
}

TEST_F(ClipboardSyncTest, AppliedContentIsNotSentBack) {
    // 77 is not the hash of this text. Below, the echo is recognised by the hash computed from the
    // text, so a peer's wrong number cannot make the host send the text back.
    ASSERT_TRUE(sync_.ApplyRemoteClipboard(kText, Utf8("from the peer"), 77));
    EXPECT_EQ(clipboard_.Text(), "from the peer");
    ClipboardPayload payload;
    EXPECT_FALSE(sync_.ReadLocalClipboard(payload, false)) << "our own write";
    EXPECT_TRUE(sync_.IsOwnEcho(*TextContentHash("from the peer"))) << "the text's own hash replaces the peer's";
    // Zero is not taken for remembered content.
    EXPECT_FALSE(sync_.IsOwnEcho(0));

    // Another application copies the same text later: outside the write window, but still an echo.
    clipboard_.CopyText("from the peer");
    EXPECT_FALSE(sync_.ReadLocalClipboard(payload, false));
    clipboard_.CopyText("new");
    EXPECT_TRUE(sync_.ReadLocalClipboard(payload, false));
}

TEST_F(ClipboardSyncTest, RefusedContentChangesNothing) {
    test::LogCapture log;
    clipboard_.CopyText("before");
    // Taken after \"before\" is copied, so a write by any of the refused calls would move the
    // count.
    const std::int64_t changes = clipboard_.ChangeCount();
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(kText, {}, 5)) << "empty";
    // The hash of refused content is not remembered; otherwise local content with that hash would
    // be held back although the peer's never arrived.
    EXPECT_FALSE(sync_.IsOwnEcho(5));
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(kText, Utf8("bad \xFF utf-8"), 6));
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(4, Utf8("x"), 7));
    EXPECT_TRUE(log.Contains("[CLIPBOARD] Remote sent clipboard type 4 which this build does not handle."));
    // The first four bytes are the announced size, lowest first: 0x04030201, about 64 MB and over
    // the limit for bitmaps, with a single byte of block behind it.
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(kImage, {1, 2, 3, 4, 5}, 8)) << "no bitmap";
    EXPECT_EQ(clipboard_.ChangeCount(), changes);
    EXPECT_EQ(clipboard_.Text(), "before");
}

TEST_F(ClipboardSyncTest, PicturesTravelExactlyAndBeatText) {
    const platform::ClipboardImage picture = Picture(7, 3);
    clipboard_.CopyImage(picture);
    ClipboardPayload payload;
    ASSERT_TRUE(sync_.ReadLocalClipboard(payload, false));
    EXPECT_EQ(payload.type, kImage);
    // A picture is hashed over the very bytes that are sent, unlike text, which is hashed over its
    // UTF-16 form.
    EXPECT_EQ(payload.hash, Fnv1a64(payload.bytes));

    platform::MemoryClipboard peer;
    ClipboardSync peerSync(peer);
    // The peer is a second clipboard with its own synchroniser, so the picture passes through the
    // whole wire form and has to come back equal, alpha included.
    ASSERT_TRUE(peerSync.ApplyRemoteClipboard(payload.type, payload.bytes, payload.hash));
    EXPECT_EQ(peer.Image(1 << 20), picture);
}

TEST_F(ClipboardSyncTest, AnOversizedPictureFallsThroughToText) {
    test::LogCapture log;
    // The memory clipboard holds the picture; the read asks for its pixels only within the limit.
    platform::ClipboardImage huge{.width = 2897, .height = 2897, .rgba = {}};
    // 2897 is the smallest square over the limit: 2897 * 2897 * 4 is 33,570,436 bytes against
    // 33,554,432 in 32 MB, while 2896 stays just below.
    huge.rgba.resize(std::size_t{2897} * 2897 * 4);
    clipboard_.CopyImage(huge);
    ClipboardPayload payload;
    EXPECT_FALSE(sync_.ReadLocalClipboard(payload, false)) << "no text beside it";
    EXPECT_TRUE(log.Contains("[CLIPBOARD] Copied image is 2897x2897 -- over the 32 MB DIB limit, not sending."));
}

TEST_F(ClipboardSyncTest, FilesBeatEverythingElse) {
    const std::filesystem::path file = downloads_.path() / "note.txt";
    std::ofstream(file) << "contents";
    clipboard_.CopyFiles(std::vector{file});
    ClipboardPayload payload;
    ASSERT_TRUE(sync_.ReadLocalClipboard(payload, false));
    EXPECT_EQ(payload.type, kFiles);
    EXPECT_EQ(payload.fileCount, 1u);
    EXPECT_FALSE(sync_.ReadLocalClipboard(payload, false)) << "an echo";

    // Files that cannot be packed do not fall through to text.
    clipboard_.CopyFiles(std::vector{downloads_.path() / "missing"});
    // The read is forced, so neither an echo nor a repeat can explain the refusal; only the
    // missing file can.
    EXPECT_FALSE(sync_.ReadLocalClipboard(payload, true));
}

TEST_F(ClipboardSyncTest, ReceivedFilesLandOnTheClipboard) {
    const std::filesystem::path file = downloads_.path() / "a.bin";
    std::ofstream(file) << "abc";
    clipboard_.CopyFiles(std::vector{file});
    ClipboardPayload payload;
    ASSERT_TRUE(sync_.BuildPendingFilePayload(payload));

    platform::MemoryClipboard peer;
    test::TempDir peerDownloads;
    // Without a private base the files can land only under the downloads folder, where the next
    // lines look for them.
    ClipboardSync peerSync(peer, {.downloads = peerDownloads.path(), .privateBase = std::nullopt});
    ASSERT_TRUE(peerSync.WriteRemoteClipboard(kFiles, payload.bytes, payload.hash));
    const std::filesystem::path landed = peerDownloads.path() / "VorlYN_Received" / "a.bin";
    EXPECT_EQ(peer.FilePaths(), std::vector{landed});
    // For files the hash that came with the payload is remembered, so the peer does not offer the
    // same files back.
    EXPECT_TRUE(peerSync.IsOwnEcho(payload.hash));

    // A clipboard that takes nothing is a failure, though the file was written.
    peer.SetUnavailable(true);
    EXPECT_FALSE(peerSync.WriteRemoteClipboard(kFiles, payload.bytes, payload.hash));
}

TEST_F(ClipboardSyncTest, LocalTextIsTheClipboardsText) {
    EXPECT_FALSE(sync_.LocalText());
    clipboard_.CopyText("typed");
    EXPECT_EQ(sync_.LocalText(), "typed");
    std::string text;
    std::uint64_t hash = 0;
    // LocalText above did not mark the text as read, so an unforced read still returns it.
    ASSERT_TRUE(sync_.ReadLocalText(text, hash, false));
    EXPECT_EQ(text, "typed");
    EXPECT_EQ(hash, *TextContentHash("typed"));
    clipboard_.CopyImage(Picture(1, 1));
    // Forced, so the refusal is due to the kind of content and not to a repeat.
    EXPECT_FALSE(sync_.ReadLocalText(text, hash, true)) << "a picture is no text";
}

}  // namespace
}  // namespace vorlyn
