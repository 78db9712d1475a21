#include "foundation/activity_log.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

class ActivityLogTest : public ::testing::Test {
protected:
    void SetUp() override { platform::MainQueue::Instance().RunPending(); }
    void TearDown() override {
        SetLogCallback({});
        platform::MainQueue::Instance().RunPending();
    }

    // Installs a hook that records every line it receives.
    void RecordLines() {
        SetLogCallback([this](const std::string& line) { lines_.push_back(line); });
    }

    test::LogCapture capture_;
    std::vector<std::string> lines_;  // written on the pumping (test) thread only
};

TEST_F(ActivityLogTest, NonAsciiLineReachesLogAndHookIntact) {
    RecordLines();
    AppendLog(L"[+] Verbunden mit Zoë Ångström 🚀");
    EXPECT_TRUE(lines_.empty()) << "the hook runs on the main queue, not in the caller";

    EXPECT_EQ(platform::MainQueue::Instance().RunPending(), 1u);
    const std::string expected = Utf8(u8"[+] Verbunden mit Zoë Ångström 🚀");
    EXPECT_EQ(lines_, std::vector<std::string>{expected});
    EXPECT_TRUE(capture_.Contains("[info]"));
    EXPECT_TRUE(capture_.Contains("[APP-LOG] " + expected));
}

TEST_F(ActivityLogTest, WithoutHookOnlyTheLogIsWritten) {
    AppendLog(L"[*] Waiting for the host");
    EXPECT_EQ(platform::MainQueue::Instance().RunPending(), 0u);
    EXPECT_TRUE(capture_.Contains("[APP-LOG] [*] Waiting for the host"));
}

TEST_F(ActivityLogTest, ScreenOnlyLinesReachTheHookButNotTheLog) {
    RecordLines();
    AppendScreenOnlyLog(L"[*] New message from Office PC: the password is hunter2");
    EXPECT_EQ(platform::MainQueue::Instance().RunPending(), 1u);
    EXPECT_EQ(lines_, std::vector<std::string>{"[*] New message from Office PC: the password is hunter2"});
    EXPECT_FALSE(capture_.Contains("hunter2"));
}

TEST_F(ActivityLogTest, HookRemovedBeforeTheBlockRunsIsNotCalled) {
    RecordLines();
    AppendLog(L"[!] late line");
    SetLogCallback({});
    platform::MainQueue::Instance().RunPending();
    EXPECT_TRUE(lines_.empty());
}

TEST_F(ActivityLogTest, CharactersThatAreNoCodePointBecomeReplacementCharacters) {
    RecordLines();
    const wchar_t line[] = {L'a', static_cast<wchar_t>(0xD800), L'b', static_cast<wchar_t>(0x110000), L'c',
                            static_cast<wchar_t>(-1)};
    AppendLog(std::wstring_view(line, std::size(line)));
    platform::MainQueue::Instance().RunPending();
    const std::string expected = Utf8(u8"a\uFFFDb\uFFFDc\uFFFD");
    EXPECT_EQ(lines_, std::vector<std::string>{expected});
    EXPECT_TRUE(capture_.Contains("[APP-LOG] " + expected));
}

TEST_F(ActivityLogTest, LinesKeepTheirOrderFromEveryThread) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 300;
    RecordLines();
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) AppendLog(std::to_wstring(t) + L":" + std::to_wstring(i));
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(platform::MainQueue::Instance().RunPending(), static_cast<std::size_t>(kThreads * kPerThread));

    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines_) {
        const int thread = std::stoi(line.substr(0, line.find(':')));
        const int index = std::stoi(line.substr(line.find(':') + 1));
        ASSERT_EQ(index, next[thread]) << line;
        ++next[thread];
    }
    EXPECT_EQ(lines_.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(Utf8ToWideBoundedTest, DecodesOnlyStrictlyValidBoundedText) {
    const struct {
        const char* name;
        std::string bytes;
        std::size_t maxBytes;
        std::wstring expected;
    } cases[] = {
        {"zero byte within the maximum", std::string("abc\0def", 7), 10, L"abc"},
        {"maximum shorter than the text", "abcdef", 3, L"abc"},
        {"maximum 0", "abc", 0, L""},
        {"empty text", "", 5, L""},
        {"two-, three- and four-byte characters", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x9A\x80", 20, L"Zoë € 🚀"},
        {"largest code point", "\xF4\x8F\xBF\xBF", 4, L"\U0010FFFF"},
        {"maximum right after a multi-byte character", "\xC3\xAB" "x", 2, L"ë"},
        {"cut inside a multi-byte character", "x\xC3\xAB", 2, L""},
        {"truncated four-byte character at the end", "ab\xF0\x9F\x9A", 10, L""},
        {"lone continuation byte", "\x80", 5, L""},
        {"continuation byte after valid text", "abc\xBF", 10, L""},
        {"lead byte followed by ASCII", "\xC3" "a", 10, L""},
        {"overlong two-byte form", "\xC0\xAF", 10, L""},
        {"overlong three-byte form", "\xE0\x80\xAF", 10, L""},
        {"overlong four-byte form", "\xF0\x80\x80\xAF", 10, L""},
        {"surrogate", "a\xED\xA0\x80", 10, L""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 10, L""},
        {"lead byte F5", "\xF5\x80\x80\x80", 10, L""},
        {"byte FF", "ok\xFF", 10, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the text's bytes when the maximum stops inside it, so reading past it is caught.
        std::vector<char> buffer(c.bytes.begin(), c.bytes.end());
        if (c.maxBytes > buffer.size()) buffer.push_back('\0');
        EXPECT_EQ(Utf8ToWideBounded(buffer.data(), c.maxBytes), c.expected);
    }
    EXPECT_EQ(Utf8ToWideBounded(nullptr, 10), L"");
}

TEST(NowMicrosecondsTest, FollowsTheSteadyClockAndNeverGoesBack) {
    const std::int64_t before = platform::SteadyNanoseconds() / 1000;
    std::int64_t previous = NowMicroseconds();
    EXPECT_GE(previous, before);
    for (int i = 0; i < 10000; ++i) {
        const std::int64_t now = NowMicroseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
    EXPECT_LE(previous, platform::SteadyNanoseconds() / 1000);
}

}  // namespace
}  // namespace vorlyn
