// The Qt clipboard on a private X server, with xclip as another application: what it copies is read exactly, what
// the backend writes is pasted exactly, and a busy main thread makes calls from other threads give up.

#include <QCoreApplication>
#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "platform/ui/desktop/qt_clipboard.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_screen.h"
#include "tests/support/xclip.h"

namespace vorlyn::platform::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whole lines are appended, so the text never ends inside a multi-byte character and may run
// slightly past a mebibyte: a line is 26 bytes, and 40330 of them make 1048580. The line mixes
// UTF-8 sequences of one to four bytes.
std::string MebibyteOfText() {
    std::string text;
    while (text.size() < 1024 * 1024) text += "h\xC3\xA9llo w\xC3\xB6rld \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\n";
    return text;
}

// Opaque, so that no premultiplication on the way can change a value.
ClipboardImage Picture(std::uint32_t width, std::uint32_t height) {
    ClipboardImage image{.width = width, .height = height, .rgba = {}};
    // The fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (std::uint32_t i = 0; i < width * height; ++i) {
        image.rgba.push_back(static_cast<std::uint8_t>(random()));
        image.rgba.push_back(static_cast<std::uint8_t>(random()));
        image.rgba.push_back(static_cast<std::uint8_t>(random()));
        image.rgba.push_back(0xFF);
    }
    return image;
}

std::string Png(const ClipboardImage& image) {
    // QImage wraps these bytes without copying them, so `image` must outlive `picture`. The row
    // length is passed explicitly: 67 pixels make 268 bytes.
    const QImage picture(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                         static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(picture.save(&buffer, "PNG"));
    return bytes.toStdString();
}

std::vector<std::uint8_t> PixelsOfPng(const std::string& png) {
    // Bytes that don't decode give a null QImage of height 0. The result is then empty and the
    // caller's comparison fails.
    const QImage picture =
        QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG")
            .convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < picture.height(); ++y) {
        // Rows are copied one at a time and only `width * 4` bytes of each, so any padding at the
        // end of a scan line stays out.
        const uchar* row = picture.constScanLine(y);
        rgba.insert(rgba.end(), row, row + std::size_t(picture.width()) * 4);
    }
    return rgba;
}

// Equality without printing a mebibyte on failure.
::testing::AssertionResult Same(const std::optional<std::string>& got, const std::string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    if (!got) return ::testing::AssertionFailure() << "nothing, not " << expected.size() << " bytes";
    // The four-iterator form stops at the end of the shorter string. If one string is a prefix of
    // the other, the reported position is the shorter length.
    const auto [at, unused] = std::mismatch(got->begin(), got->end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << got->size() << " bytes, not " << expected.size() << ", first difference at "
                                         << (at - got->begin());
}

// Screen, Qt application and clipboard are made once and shared by the suite, so clipboard
// contents carry over between tests. Each test therefore starts by putting its own content there.
class QtClipboardTest : public ::testing::Test {
protected:
    // Order matters: the X server has to run and the platform variable has to be set before the Qt
    // application starts, since Qt chooses its platform then. If xclip or the server is not
    // available, the reason is kept and nothing further is made.
    static void SetUpTestSuite() {
        std::string why;
        if (!vorlyn::test::XclipBinary()) {
            skipReason_ = new std::string("xclip is not installed (scripts/install-deps.sh installs it)");
            return;
        }
        screen_ = vorlyn::test::X11TestScreen::Start(vorlyn::test::X11TestScreen::ScreenArguments(320, 240), 930, why)
                      .release();
        if (screen_ == nullptr) {
            skipReason_ = new std::string(why);
            return;
        }
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        Application::Start("vorlyn-clipboard-test");
        clipboard_ = new QtClipboard(300ms);
    }

    static void TearDownTestSuite() {
        delete clipboard_;
        clipboard_ = nullptr;
    }

    // A skip here keeps the test body from running, so the bodies can use `screen_` and
    // `clipboard_` without checking for null.
    void SetUp() override {
        if (skipReason_ != nullptr) GTEST_SKIP() << *skipReason_;
    }

    static const std::string& Display() { return screen_->name(); }

    // Runs `work` on another thread while this (the main) thread handles Qt's events, as the event loop would.
    template <typename Work>
    static auto WhilePumping(Work work) {
        // The explicit launch policy is needed: a deferred task would never report ready, and the
        // loop below would not end.
        auto result = std::async(std::launch::async, std::move(work));
        while (result.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents();
        return result.get();
    }

    // Another application copies; true once the backend has noticed.
    static bool Copy(std::string_view target, std::string_view bytes) {
        // Read before the copy, so that a change noticed at any moment after it counts.
        const std::int64_t before = clipboard_->ChangeCount();
        if (!vorlyn::test::XclipCopy(Display(), target, bytes)) return false;
        for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            QCoreApplication::processEvents();
            if (clipboard_->ChangeCount() != before) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // An X selection is served by its owner on request. When this process owns the clipboard,
    // xclip gets its answer only if this thread keeps handling events, hence the pumping.
    static std::optional<std::string> Paste(std::string_view target) {
        return WhilePumping([target] { return vorlyn::test::XclipPaste(Display(), target); });
    }

    // Non-null means that the suite could not be set up, and every test skips with this text.
    static inline std::string* skipReason_ = nullptr;
    static inline vorlyn::test::X11TestScreen* screen_ = nullptr;
    static inline QtClipboard* clipboard_ = nullptr;
};

TEST_F(QtClipboardTest, TextCopiedElsewhereIsReadExactlyAndTextWrittenIsPastedExactly) {
    const std::string text = MebibyteOfText();
    ASSERT_TRUE(Copy("UTF8_STRING", text));
    EXPECT_TRUE(Same(clipboard_->Text(), text));
    EXPECT_TRUE(clipboard_->FilePaths().empty());
    // The limit is a gibibyte, so the refusal comes from there being no picture and not from its
    // size.
    EXPECT_FALSE(clipboard_->Image(1u << 30));

    const std::int64_t before = clipboard_->ChangeCount();
    // The reply differs from the copied text in its first byte, so leftovers of the earlier copy
    // can't pass for it.
    const std::string reply = "r\xC3\xA9ponse " + text;
    ASSERT_TRUE(clipboard_->WriteText(reply));
    // No events are handled since the write, so the count has to rise within WriteText itself.
    EXPECT_GT(clipboard_->ChangeCount(), before);
    EXPECT_TRUE(Same(Paste("UTF8_STRING"), reply));
}

TEST_F(QtClipboardTest, PicturesTravelAsPngBothWays) {
    const ClipboardImage image = Picture(67, 45);
    ASSERT_TRUE(Copy("image/png", Png(image)));
    // The picture needs 67 * 45 * 4 = 12060 bytes. The first limit is far above that, the second,
    // 12059, is one byte short.
    EXPECT_EQ(clipboard_->Image(1u << 30), image);
    // Over the limit: the size alone, nothing decoded.
    EXPECT_EQ(clipboard_->Image(67 * 45 * 4 - 1), (ClipboardImage{.width = 67, .height = 45, .rgba = {}}));

    // Another size than the first picture, so reading back the old one would fail.
    const ClipboardImage written = Picture(31, 17);
    ASSERT_TRUE(clipboard_->WriteImage(written));
    const std::optional<std::string> png = Paste("image/png");
    ASSERT_TRUE(png);
    EXPECT_EQ(PixelsOfPng(*png), written.rgba);
    EXPECT_EQ(clipboard_->Image(1u << 30), written);
    // Two by two pixels need 16 bytes; with only three the write has to be refused.
    EXPECT_FALSE(clipboard_->WriteImage(ClipboardImage{.width = 2, .height = 2, .rgba = {1, 2, 3}}));
}

TEST_F(QtClipboardTest, FilesTravelAsUriListsAndAsCopiedFiles) {
    vorlyn::test::TempDir dir;
    // The names hold a space, a two-byte letter and a '#', which must appear in URIs as %20,
    // %C3%A9 and %23.
    const fs::path first = dir.path() / "report 1.txt";
    const fs::path second = dir.path() / "caf\xC3\xA9" / "b#2.bin";
    // Only the folder is created. Neither file exists, and the paths must come back all the same.
    fs::create_directories(second.parent_path());
    const std::string firstUri = "file://" + dir.path().string() + "/report%201.txt";
    const std::string secondUri = "file://" + dir.path().string() + "/caf%C3%A9/b%232.bin";

    ASSERT_TRUE(Copy("text/uri-list", firstUri + "\r\n" + secondUri + "\r\n"));
    EXPECT_EQ(clipboard_->FilePaths(), (std::vector<fs::path>{first, second}));
    // This format starts with a line for the operation and separates the URIs with bare newlines.
    // The order is reversed from the copy above, so a stale list would be noticed.
    ASSERT_TRUE(Copy("x-special/gnome-copied-files", "copy\n" + secondUri + "\n" + firstUri));
    EXPECT_EQ(clipboard_->FilePaths(), (std::vector<fs::path>{second, first}));

    const std::vector<fs::path> items{first, second};
    ASSERT_TRUE(clipboard_->WriteFiles(items));
    const std::optional<std::string> list = Paste("text/uri-list");
    ASSERT_TRUE(list);
    // The URI list is searched rather than compared whole, which leaves its line endings open;
    // presence and order are what count.
    EXPECT_NE(list->find(firstUri), std::string::npos) << *list;
    EXPECT_NE(list->find(secondUri), std::string::npos) << *list;
    EXPECT_LT(list->find(firstUri), list->find(secondUri));
    EXPECT_EQ(Paste("x-special/gnome-copied-files"), "copy\n" + firstUri + "\n" + secondUri);
    EXPECT_EQ(clipboard_->FilePaths(), items);
}

// The main thread does not pump: other threads give up after the time-out instead of waiting for good.
TEST_F(QtClipboardTest, CallsFromOtherThreadsGiveUpWhileTheMainThreadIsBusy) {
    // A known text, to tell later whether the write of "after" took effect.
    ASSERT_TRUE(clipboard_->WriteText("before"));
    std::promise<std::pair<std::optional<std::string>, bool>> outcome;
    std::thread caller([&] {
        const std::optional<std::string> text = clipboard_->Text();
        outcome.set_value({text, clipboard_->WriteText("after")});
    });
    std::future<std::pair<std::optional<std::string>, bool>> result = outcome.get_future();
    // This wait is what keeps the main thread busy: it blocks without handling events while the
    // caller makes its two calls.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "a call waited for the busy main thread";
    const auto [text, written] = result.get();
    caller.join();
    EXPECT_FALSE(text);
    EXPECT_FALSE(written);
    // Gives anything the caller's calls left in the queue its chance to run. A late write would
    // show as "after" in the next check.
    QCoreApplication::processEvents();
    // The dropped calls did nothing once the main thread came back.
    EXPECT_EQ(clipboard_->Text(), "before");
    // Answered once the main thread handles its queue again.
    EXPECT_EQ(WhilePumping([] { return clipboard_->Text(); }), "before");
}

}  // namespace
}  // namespace vorlyn::platform::ui
