/*
 * Checks how offered pictures become a movie file, from its name and size rules to decoding the
 * result with ffprobe and ffmpeg. The recorder does its work on a queue of its own, so the tests
 * offer pictures and then poll its status through WaitFor. Tests that depend on spacing or length
 * pass in a clock they control, so a movie five seconds long needs no five seconds of waiting.
 * TestPicture draws frames that differ by index, which lets a decoded frame be matched to the
 * picture offered at that moment.
 */
#include "viewer/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "viewer/recording_file.h"

namespace vorlyn::macrecording {
namespace {

using namespace std::chrono_literals;

struct NameCase {
    std::string label;
    std::string part;
};

TEST(RecordingFileTest, NamePartKeepsLettersDigitsAndHyphens) {
    // Unwanted characters are dropped, not replaced: the dot in "office-pc.local" leaves no gap,
    // and both bytes of each accented letter vanish. A label with nothing left becomes "remote",
    // and 100 letters are cut to 64.
    const std::vector<NameCase> cases = {
        {"123 456 789", "123456789"},
        {"", "remote"},
        {"   ", "remote"},
        {"office-pc.local", "office-pclocal"},
        {"\xc3\xa9t\xc3\xa9/../x", "tx"},
        {std::string(100, 'a'), std::string(64, 'a')},
    };
    for (const NameCase& c : cases) EXPECT_EQ(RecordingNamePart(c.label), c.part) << c.label;
}

TEST(RecordingFileTest, FileNameCarriesNameTimeAndUuid) {
    const std::string uuid = NewUuidText();
    ASSERT_EQ(uuid.size(), 36u);
    // In the 8-4-4-4-12 text form, index 14 opens the third group, where a random UUID carries its
    // version digit 4.
    EXPECT_EQ(uuid[14], '4');
    const std::string name = RecordingFileName("123 456 789", 0, uuid);
    EXPECT_TRUE(name.starts_with("VorlYn-Remote_123456789_")) << name;
    EXPECT_TRUE(name.ends_with("_" + uuid + ".mp4")) << name;
    // The date and time digits are not compared, only the room they take: the pattern's length
    // plus the 36 characters of the UUID.
    EXPECT_EQ(name.size(), std::string("VorlYn-Remote_123456789_yyyy-MM-dd_HH-mm-ss_.mp4").size() + 36);
}

struct SizeCase {
    std::uint32_t width, height;
    MovieSize movie;
};

TEST(RecordingFileTest, MovieSizeFitsWithinTheLimitWithoutGrowing) {
    // Larger pictures shrink to fit 1280 x 720 with their aspect kept: 1280 x 1024 scales by
    // 720/1024 to 900 x 720, and 3840 x 1080 by a third to 1280 x 360. Odd sides round down to
    // even, so 1001 x 601 gives 1000 x 600, but not below 2. A zero side gives 0 x 0.
    const std::vector<SizeCase> cases = {
        {1920, 1080, {1280, 720}}, {1000, 600, {1000, 600}}, {1001, 601, {1000, 600}},
        {1280, 1024, {900, 720}},  {3840, 1080, {1280, 360}}, {1, 1, {2, 2}},
        {0, 100, {0, 0}},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(RecordingMovieSize(c.width, c.height), c.movie) << c.width << "x" << c.height;
    }
}

// A clock the test moves by hand.
// Shared with the recorder's clock function: a recording finishes on the recorder's queue after the
// recorder itself is gone, and still reads the clock then.
struct ManualClock {
    // Nanoseconds, starting at one second. Atomic because the test thread advances it while the
    // recorder's queue may be reading it.
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
    Recorder::Clock Function() {
        return [now = now] { return now->load(); };
    }
    void Advance(std::chrono::nanoseconds step) { *now += step.count(); }
};

// Waits until the status satisfies `done`, at most 20 s.
template <typename Done>
Status WaitFor(const Recorder& recorder, Done done) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // The last status is returned whether or not `done` was met. A timeout is not reported here,
    // so callers must check the status themselves.
    Status status = recorder.Get();
    while (!done(status) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
        status = recorder.Get();
    }
    return status;
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    // The iterator would throw on a missing folder; here that counts as holding no files.
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// Picture `index` of a test movie: a gradient with a bright square that moves with the index.
std::vector<std::uint8_t> TestPicture(std::uint32_t width, std::uint32_t height, int index) {
    // Four bytes per pixel in the order blue, green, red, alpha, rows packed without padding.
    // Widening to size_t first keeps the product out of 32-bit arithmetic.
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
            // The square is 120 pixels wide and moves 20 per index: picture 25 has it at x
            // 500..619, y 200..319. A 64 x 48 picture ends above row 200 and shows the gradient
            // alone.
            const bool square = x >= static_cast<std::uint32_t>(index * 20) && x < static_cast<std::uint32_t>(index * 20 + 120) &&
                                y >= 200 && y < 320;
            p[0] = square ? 240 : static_cast<std::uint8_t>(x * 255 / width);
            p[1] = square ? 240 : static_cast<std::uint8_t>(y * 255 / height);
            p[2] = square ? 40 : static_cast<std::uint8_t>((x + y) % 256 / 2 + 60);
            p[3] = 255;
        }
    }
    return pixels;
}

// Bytes are appended by count, so raw frames with zero bytes survive. The command's exit status is
// dropped: a failed command shows up as empty or short output, which callers check by content or
// size.
std::string CommandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

bool HaveFfmpegTools() { return std::system("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null") == 0; }

TEST(RecorderTest, StartsOnceAndOnlyInAnAbsoluteFolder) {
    test::TempDir temp;
    Recorder relative;
    EXPECT_FALSE(relative.Start("movies", "host"));
    EXPECT_EQ(relative.Get().error, "Choose a writable recordings folder.");

    Recorder blocked;
    // A regular file where a parent folder is needed makes creating "sub" impossible, even for
    // root, whom permission bits would not stop.
    const auto file = temp.path() / "file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(blocked.Start((file / "sub").string(), "host"));
    EXPECT_FALSE(blocked.Get().error.empty());

    Recorder recorder;
    const auto folder = temp.path() / "a" / "b";
    ASSERT_TRUE(recorder.Start(folder.string(), "host"));
    // Both missing levels are created, and the last one is open to its owner alone. The mask
    // leaves out the set-id and sticky bits.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(recorder.Get().recording);
    EXPECT_FALSE(recorder.Start(folder.string(), "host"));
}

TEST(RecorderTest, StopBeforeAnyPictureLeavesNoFileAndNoError) {
    test::TempDir temp;
    Recorder recorder;
    ASSERT_TRUE(recorder.Start(temp.path().string(), "host"));
    recorder.Stop();
    // Stop returns before the finishing work is done, so the folder is looked at only once
    // `finishing` has cleared.
    const Status status = WaitFor(recorder, [](const Status& s) { return !s.finishing; });
    EXPECT_FALSE(status.recording);
    EXPECT_EQ(status.error, "");
    EXPECT_TRUE(FilesIn(temp.path()).empty());
}

TEST(RecorderTest, TakesAtMostOnePictureEvery100Milliseconds) {
    test::TempDir temp;
    ManualClock clock;
    Recorder recorder(clock.Function());
    ASSERT_TRUE(recorder.Start(temp.path().string(), "host"));
    const auto picture = TestPicture(64, 48, 0);
    recorder.Offer(picture.data(), 64, 48);
    WaitFor(recorder, [](const Status& s) { return s.frames == 1; });
    clock.Advance(50ms);
    recorder.Offer(picture.data(), 64, 48);  // too early
    // Now exactly 100 ms after the first picture: the full interval is enough, and the early offer
    // did not restart it.
    clock.Advance(50ms);
    recorder.Offer(picture.data(), 64, 48);
    const Status status = WaitFor(recorder, [](const Status& s) { return s.frames == 2; });
    EXPECT_EQ(status.frames, 2u);
    recorder.Offer(nullptr, 64, 48);
    recorder.Offer(picture.data(), 0, 48);
    // A full second passes so that the interval cannot be the reason for the next refusal.
    clock.Advance(1s);
    // The claimed size is 67,117,056 pixels while the buffer holds 12,288 bytes, so reading even
    // part of the claimed picture would soon run past its end.
    recorder.Offer(picture.data(), 8192, 8193);  // above 64 MiB: refused before any copy
    EXPECT_EQ(recorder.Get().frames, 2u);
}

// A picture taken just before the stop can reach the queue after the stop's finishing work: it is dropped, and the
// finished movie is not reported as failed. Each round stops while pictures are being offered as fast as the
// recorder takes them.
TEST(RecorderTest, APictureOfferedDuringTheStopLeavesTheMovieIntact) {
    test::TempDir temp;
    const auto picture = TestPicture(1280, 720, 0);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Every reading of this clock is 100 ms after the one before, so no offer waits for its turn.
        auto ticks = std::make_shared<std::atomic<std::int64_t>>(0);
        // fetch_add returns the value before the addition, so the step is added again to give the
        // new time: 100 ms, 200 ms and so on, without repeats across threads.
        Recorder recorder([ticks] { return ticks->fetch_add(100'000'000) + 100'000'000; });
        ASSERT_TRUE(recorder.Start(temp.path().string(), "race"));
        std::atomic<bool> offering{true};
        std::thread offers([&] {
            while (offering.load()) recorder.Offer(picture.data(), 1280, 720);
        });
        // An error also ends the wait, so a failed round does not sit out the 20 s.
        WaitFor(recorder, [](const Status& s) { return s.frames >= 2 || !s.error.empty(); });
        // The order matters: the flag is cleared only after Stop returns, so offers keep arriving
        // throughout the stop. The join then comes before the recorder leaves scope, since the
        // thread still uses it.
        recorder.Stop();
        offering.store(false);
        offers.join();
        const Status status = WaitFor(recorder, [](const Status& s) { return !s.finishing; });
        ASSERT_EQ(status.error, "");
        ASSERT_FALSE(status.finishing);
    }
}

TEST(RecorderTest, FolderGoneBeforeTheFirstPictureFailsWithoutAFile) {
    test::TempDir temp;
    const auto folder = temp.path() / "movies";
    Recorder recorder;
    ASSERT_TRUE(recorder.Start(folder.string(), "host"));
    // Start has already created the folder. The movie file is opened only for the first picture,
    // so the loss surfaces there and not at Start.
    std::filesystem::remove_all(folder);
    const auto picture = TestPicture(64, 48, 0);
    recorder.Offer(picture.data(), 64, 48);
    const Status status = WaitFor(recorder, [](const Status& s) { return !s.recording; });
    EXPECT_FALSE(status.recording);
    EXPECT_NE(status.error.find("Cannot create the movie file"), std::string::npos) << status.error;
    recorder.Stop();
    WaitFor(recorder, [](const Status& s) { return !s.finishing; });
    EXPECT_TRUE(FilesIn(temp.path()).empty());
}

// Five seconds of a moving picture, recorded on a hand-moved clock: an H.264 movie of the right size, rate and
// length whose middle frame matches the picture offered at that moment.
TEST(RecorderTest, RecordsAPlayableMovieOfTheOfferedPictures) {
    if (!HaveFfmpegTools()) GTEST_SKIP() << "ffprobe and ffmpeg are not installed (scripts/install-deps.sh)";
    test::TempDir temp;
    ManualClock clock;
    auto recorder = std::make_unique<Recorder>(clock.Function());
    ASSERT_TRUE(recorder->Start(temp.path().string(), "123 456 789"));
    constexpr std::uint32_t kWidth = 1280, kHeight = 720;
    constexpr int kPictures = 50;
    std::vector<std::vector<std::uint8_t>> pictures;
    // Kept in memory for the whole test, about 184 MB, because picture 25 is compared with the
    // decoded frame at the end.
    for (int i = 0; i < kPictures; ++i) pictures.push_back(TestPicture(kWidth, kHeight, i));
    for (int i = 0; i < kPictures; ++i) {
        recorder->Offer(pictures[i].data(), kWidth, kHeight);
        // Waiting for each picture before moving the clock ties picture i to i x 100 ms. The
        // advance after the last one puts the stop at 5.0 s, which gives that picture its own 100
        // ms.
        const Status status = WaitFor(*recorder, [i](const Status& s) { return s.frames == std::uint64_t(i) + 1; });
        ASSERT_EQ(status.frames, std::uint64_t(i) + 1) << status.error;
        clock.Advance(100ms);
    }
    // Read now, because the recorder is destroyed before the file is probed.
    const std::string path = recorder->Get().path;
    EXPECT_TRUE(path.find("VorlYn-Remote_123456789_") != std::string::npos) << path;
    recorder->Stop();
    recorder.reset();  // the movie is finished all the same
    const auto limit = std::chrono::steady_clock::now() + 20s;
    std::string probe;
    // No recorder is left to report `finishing`, so ffprobe is run again until it can read a
    // duration from the file.
    while (std::chrono::steady_clock::now() < limit) {
        probe = CommandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,avg_frame_rate "
                    "-show_entries format=duration -of default=noprint_wrappers=1 '" + path + "' 2>/dev/null");
        if (probe.find("duration=") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=1280"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=720"), std::string::npos) << probe;
    const auto at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    const double duration = std::stod(probe.substr(at + 9));
    EXPECT_NEAR(duration, 5.0, 0.5) << probe;
    const auto rate = probe.find("avg_frame_rate=");
    ASSERT_NE(rate, std::string::npos);
    // Skips the 15 characters of "avg_frame_rate=" and stops at the line's end. The rate is a
    // fraction, so "10/1" becomes 10.
    const std::string fraction = probe.substr(rate + 15, probe.find('\n', rate) - rate - 15);
    const auto slash = fraction.find('/');
    const double fps = std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
    EXPECT_LE(fps, 10.5) << fraction;

    // Picture 25 was shown from 2.5 s on: the first frame at or after 2.45 s.
    const std::string frame = CommandOutput("ffmpeg -v error -ss 2.45 -i '" + path +
                                  "' -frames:v 1 -f rawvideo -pix_fmt bgra - 2>/dev/null");
    ASSERT_EQ(frame.size(), std::size_t{kWidth} * kHeight * 4);
    double squaredError = 0;
    std::size_t samples = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // The fourth byte is alpha, which the movie does not carry; counting it would flatter the
        // result.
        if (i % 4 == 3) continue;
        const double d = static_cast<std::uint8_t>(frame[i]) - double(pictures[25][i]);
        squaredError += d * d;
        ++samples;
    }
    // 30 dB means a mean squared error of about 65, or 8 levels per sample, which leaves room for
    // lossy coding. A wrong frame would have the square displaced.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squaredError / samples));
    EXPECT_GT(psnr, 30.0);
}

TEST(RecorderTest, AnOddPictureIsCentredOnBlack) {
    if (!HaveFfmpegTools()) GTEST_SKIP() << "ffprobe and ffmpeg are not installed (scripts/install-deps.sh)";
    test::TempDir temp;
    ManualClock clock;
    Recorder recorder(clock.Function());
    ASSERT_TRUE(recorder.Start(temp.path().string(), "host"));
    // 1280 x 1024 fixes the movie at 900 x 720.
    std::vector<std::uint8_t> white(std::size_t{1280} * 1024 * 4, 0xFF);
    recorder.Offer(white.data(), 1280, 1024);
    WaitFor(recorder, [](const Status& s) { return s.frames == 1; });
    clock.Advance(100ms);
    // A wider picture now: it keeps its aspect inside the 900 x 720 movie, with black above and below.
    std::vector<std::uint8_t> wide(std::size_t{1800} * 720 * 4, 0xFF);
    // Scaled by half to 900 x 360, which leaves 360 rows to share: 180 above and 180 below.
    recorder.Offer(wide.data(), 1800, 720);
    WaitFor(recorder, [](const Status& s) { return s.frames == 2; });
    clock.Advance(100ms);
    const std::string path = recorder.Get().path;
    recorder.Stop();
    const Status status = WaitFor(recorder, [](const Status& s) { return !s.finishing; });
    ASSERT_EQ(status.error, "");
    // The first picture sits at 0 s and the second at 0.1 s, so seeking to 0.05 s yields the
    // second. Gray output is one byte per pixel.
    const std::string frame = CommandOutput("ffmpeg -v error -ss 0.05 -i '" + path +
                                  "' -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null");
    ASSERT_EQ(frame.size(), std::size_t{900} * 720);
    auto luma = [&](int x, int y) { return static_cast<std::uint8_t>(frame[std::size_t(y) * 900 + x]); };
    EXPECT_LT(luma(450, 20), 40);    // black band above (the picture is 900 x 360, rows 180..539)
    EXPECT_GT(luma(450, 360), 200);  // the white picture
    EXPECT_LT(luma(450, 700), 40);   // black band below
}

}  // namespace
}  // namespace vorlyn::macrecording
