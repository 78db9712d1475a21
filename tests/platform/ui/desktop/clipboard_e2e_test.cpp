// The clipboard end to end between two desktops: a host and a viewer process (vorlyn-clipboard-side), each with
// its own Xvfb and the Qt clipboard, joined by a secure channel over loopback TCP. xclip plays the user on each
// side: text (a mebibyte of UTF-8), a PNG picture and two files copied on one side are pasted on the other exactly,
// in both directions.

#include <QBuffer>
#include <QImage>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/hash.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xclip.h"
#include "tests/support/xvfb.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ChildProcess;

constexpr auto kStartLimit = 30s;
constexpr auto kArrivalLimit = 30s;

std::string Sha256Of(const std::string& bytes) {
    platform::Sha256Digest digest{};
    EXPECT_TRUE(platform::Sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), digest));
    return std::string(digest.begin(), digest.end());
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string MebibyteOfText(const std::string& from) {
    std::string text = "from the " + from + ":\n";
    while (text.size() < 1024 * 1024) text += "h\xC3\xA9llo w\xC3\xB6rld \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\n";
    return text;
}

// An opaque picture of random pixels, as a PNG.
QImage Picture(int width, int height, unsigned seed) {
    QImage picture(width, height, QImage::Format_RGBA8888);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) picture.setPixel(x, y, 0xFF000000u | (random() & 0xFFFFFFu));
    }
    return picture;
}

std::string Png(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, "PNG"));
    return bytes.toStdString();
}

std::optional<QImage> FromPng(const std::string& png) {
    QImage picture;
    if (!picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG")) {
        return std::nullopt;
    }
    return picture.convertToFormat(QImage::Format_RGBA8888);
}

// The local paths of a text/uri-list.
std::vector<fs::path> PathsOf(const std::string& uriList) {
    std::vector<fs::path> paths;
    for (const QByteArray& line : QByteArray::fromStdString(uriList).split('\n')) {
        const QUrl url = QUrl::fromEncoded(line.trimmed());
        if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
    }
    return paths;
}

// One side: its X server, its home folder and its process.
struct Side {
    std::optional<test::Xvfb> screen;
    test::TempDir home;
    std::unique_ptr<ChildProcess> process;

    const std::string& Display() const { return screen->name(); }
};

class ClipboardEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::XclipBinary()) GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh installs it)";
        const std::optional<std::string> xvfb = test::FindOnPath("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        const std::vector<std::string> arguments{"-screen", "0", "320x240x24"};
        if (auto screen = test::Xvfb::Start(*xvfb, arguments, 970)) host_.screen.emplace(std::move(*screen));
        if (auto screen = test::Xvfb::Start(*xvfb, arguments, 980)) viewer_.screen.emplace(std::move(*screen));
        if (!host_.screen || !viewer_.screen) GTEST_SKIP() << "Xvfb did not start";

        host_.process = std::make_unique<ChildProcess>(std::vector<std::string>{VORLYN_CLIPBOARD_SIDE, "host"},
                                                       Environment(host_));
        ASSERT_TRUE(host_.process->WaitForOutput("SIDE port ", kStartLimit)) << host_.process->Output();
        const std::string output = host_.process->Output();
        const std::string port = output.substr(output.find("SIDE port ") + 10, output.find('\n', output.find("SIDE port ")) -
                                                                                 output.find("SIDE port ") - 10);
        viewer_.process = std::make_unique<ChildProcess>(
            std::vector<std::string>{VORLYN_CLIPBOARD_SIDE, "viewer", port}, Environment(viewer_));
        ASSERT_TRUE(host_.process->WaitForOutput("SIDE ready", kStartLimit)) << Outputs();
        ASSERT_TRUE(viewer_.process->WaitForOutput("SIDE ready", kStartLimit)) << Outputs();
    }

    void TearDown() override {
        viewer_.process.reset();  // terminates and reaps
        host_.process.reset();
    }

    static std::vector<std::string> Environment(const Side& side) {
        std::vector<std::string> environment{"DISPLAY=" + side.Display(), "HOME=" + side.home.path().string(),
                                             "XDG_RUNTIME_DIR=" + side.home.path().string()};
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
        }
        return environment;
    }

    std::string Outputs() {
        return "host:\n" + (host_.process ? host_.process->Output() : "") + "\nviewer:\n" +
               (viewer_.process ? viewer_.process->Output() : "");
    }

    // Pastes `target` on `side` until `arrived` accepts it; false after the limit.
    template <typename Arrived>
    static bool PasteUntil(const Side& side, const std::string& target, Arrived arrived) {
        for (const auto deadline = std::chrono::steady_clock::now() + kArrivalLimit;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
            const std::optional<std::string> pasted = test::XclipPaste(side.Display(), target, 10s);
            if (pasted && arrived(*pasted)) return true;
        }
        return false;
    }

    // Copies on `from` and pastes on `to`: text, a picture, two files.
    void CarryOver(const Side& from, const Side& to, const std::string& name, unsigned seed) {
        const std::string text = MebibyteOfText(name);
        ASSERT_TRUE(test::XclipCopy(from.Display(), "UTF8_STRING", text));
        EXPECT_TRUE(PasteUntil(to, "UTF8_STRING", [&](const std::string& pasted) {
            return pasted.size() == text.size() && Sha256Of(pasted) == Sha256Of(text) && pasted == text;
        })) << "the text did not arrive\n" << Outputs();

        const QImage picture = Picture(83, 61, seed);
        ASSERT_TRUE(test::XclipCopy(from.Display(), "image/png", Png(picture)));
        EXPECT_TRUE(PasteUntil(to, "image/png", [&](const std::string& pasted) {
            const std::optional<QImage> got = FromPng(pasted);
            return got && *got == picture;
        })) << "the picture did not arrive\n" << Outputs();

        const fs::path folder = from.home.path() / ("sent by the " + name);
        fs::create_directories(folder);
        std::string big(300 * 1024, '\0');
        std::mt19937 random(seed);
        for (char& byte : big) byte = static_cast<char>(random());
        const std::vector<std::pair<fs::path, std::string>> files{{folder / "one.bin", big},
                                                                  {folder / "tw\xC3\xB6 #2.txt", "the second file\n"}};
        std::string uris;
        for (const auto& [path, contents] : files) {
            std::ofstream(path, std::ios::binary) << contents;
            uris += QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded().toStdString() + "\r\n";
        }
        ASSERT_TRUE(test::XclipCopy(from.Display(), "text/uri-list", uris));
        std::vector<fs::path> landed;
        EXPECT_TRUE(PasteUntil(to, "text/uri-list", [&](const std::string& pasted) {
            landed = PathsOf(pasted);
            return landed.size() == files.size() && landed[0].filename() == "one.bin";
        })) << "the files did not arrive\n" << Outputs();
        ASSERT_EQ(landed.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(landed[i].filename(), files[i].first.filename());
            EXPECT_TRUE(landed[i].string().starts_with(to.home.path().string())) << landed[i];
            const std::string received = ReadFile(landed[i]);
            EXPECT_EQ(received.size(), files[i].second.size()) << landed[i];
            EXPECT_EQ(Sha256Of(received), Sha256Of(files[i].second)) << landed[i];
            EXPECT_TRUE(received == files[i].second) << landed[i];
        }
    }

    Side host_;
    Side viewer_;
};

TEST_F(ClipboardEndToEndTest, TextPicturesAndFilesCopiedOnOneDesktopArePastedExactlyOnTheOther) {
    CarryOver(host_, viewer_, "host", 3);
    CarryOver(viewer_, host_, "viewer", 5);
}

}  // namespace
}  // namespace vorlyn
