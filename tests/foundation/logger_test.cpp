/*
 * Runs Logger for real and reads back what reached the log file or the captured console. The
 * logger belongs to the whole process, so LoggerTest shuts it down before and after its tests,
 * while LoggerProcessTest leaves it untouched and does its checks in child processes. Lines are
 * queued by the caller and written by a worker, so a test calls Flush or Shutdown before it reads
 * them back. The threaded tests check order, completeness and replacement under load, and one sink
 * holds the worker still to fill the queue.
 */
#include "foundation/logger.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "foundation/log_front.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::common {
namespace {

using test::ReadFile;
using test::ScopedEnv;
using test::TempDir;
using testing::HasSubstr;
using testing::Not;

class LoggerTest : public testing::Test {
protected:
    // A test that wants a real logger calls Initialize itself. Without this, a logger left over
    // from elsewhere in the process would win over that call.
    void SetUp() override { Logger::Shutdown(); }
    void TearDown() override { Logger::Shutdown(); }

    // True when a line of text matches pattern, where '#' stands for one digit
    // and '+' for one or more digits.
    static bool HasLine(const std::string& text, const std::string& pattern) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (MatchesLine(line, pattern)) return true;
        }
        return false;
    }

    // Walks the line once, with i at the next unread character. '+' takes as many digits as it can
    // and gives none back, so a pattern must not put a digit, '#' or '+' right after it. "[+]"
    // matches "[7]" and "[4021]" but not "[]".
    static bool MatchesLine(const std::string& line, const std::string& pattern) {
        std::size_t i = 0;
        for (char p : pattern) {
            if (p == '#' || p == '+') {
                if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return false;
                ++i;
                while (p == '+' && i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
            } else if (i >= line.size() || line[i++] != p) {
                return false;
            }
        }
        // The pattern has to cover the whole line, so trailing text is a mismatch.
        return i == line.size();
    }

    static std::filesystem::path LogFile(const TempDir& dir, const std::string& name) {
        return dir.path() / (name + ".log");
    }
};

TEST_F(LoggerTest, FileLineHasTimestampLevelThreadAndEmptySourceField) {
    TempDir dir;
    Logger::Initialize(dir.path().string(), "vorlyn");
    Logger::GetCoreLogger()->info("[BOOT] started {}", 7);
    Logger::GetCoreLogger()->warn("[BOOT] careful");
    // Shutdown drains the queue, so both lines are in the file before it is read.
    Logger::Shutdown();

    const std::string text = ReadFile(LogFile(dir, "vorlyn"));
    EXPECT_TRUE(HasLine(text, "[####-##-## ##:##:##.###] [info] [+] [:] [BOOT] started 7")) << text;
    EXPECT_TRUE(HasLine(text, "[####-##-## ##:##:##.###] [warning] [+] [:] [BOOT] careful")) << text;
}

TEST_F(LoggerTest, ConsoleLineHasNoSourceField) {
    TempDir dir;
    // Capture begins before Initialize and is collected after Shutdown, so the console output of
    // the queued line falls inside it.
    testing::internal::CaptureStdout();
    Logger::Initialize(dir.path().string(), "vorlyn");
    Logger::GetCoreLogger()->info("to the console");
    Logger::Shutdown();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(HasLine(out, "[####-##-## ##:##:##.###] [info] [+] to the console")) << out;
}

TEST_F(LoggerTest, FirstInitializationWins) {
    TempDir first, second;
    Logger::Initialize(first.path().string(), "first");
    Logger::Initialize(second.path().string(), "second");
    Logger::GetCoreLogger()->info("kept");
    EXPECT_EQ(Logger::GetCoreLogger()->name(), "first");
    Logger::Shutdown();

    EXPECT_THAT(ReadFile(LogFile(first, "first")), HasSubstr("kept"));
    // The second call must not even create a log file in its folder.
    EXPECT_TRUE(std::filesystem::is_empty(second.path()));
}

TEST_F(LoggerTest, InitializeAfterShutdownRegistersTheNewName) {
    TempDir dir;
    Logger::Initialize(dir.path().string(), "before");
    Logger::Shutdown();
    Logger::Initialize(dir.path().string(), "after");

    // The old name has to leave spdlog's registry, and the new one must lead to the very object
    // GetCoreLogger hands out.
    EXPECT_EQ(spdlog::get("before"), nullptr);
    EXPECT_EQ(spdlog::get("after"), Logger::GetCoreLogger());
    Logger::GetCoreLogger()->info("again");
    Logger::Shutdown();
    EXPECT_THAT(ReadFile(LogFile(dir, "after")), HasSubstr("again"));
}

TEST_F(LoggerTest, AfterShutdownTheLoggerIsSilent) {
    const auto& logger = Logger::GetCoreLogger();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->name(), "vorlyn_shutdown");
    EXPECT_FALSE(logger->should_log(spdlog::level::critical));
    logger->info("nowhere");
}

TEST_F(LoggerTest, UnwritableFolderStillLogsToTheConsole) {
    TempDir dir;
    const auto blocker = dir.path() / "file";
    // A regular file stands where a parent folder is needed, so creating "sub" fails whatever
    // rights the user has, which permission bits would not ensure for root.
    std::ofstream(blocker) << "x";
    testing::internal::CaptureStdout();
    Logger::Initialize((blocker / "sub").string(), "vorlyn");
    Logger::GetCoreLogger()->info("console only");
    Logger::Shutdown();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("console only"));
}

TEST_F(LoggerTest, SetLevelIgnoresValuesPastOff) {
    TempDir dir;
    Logger::Initialize(dir.path().string(), "vorlyn");
    const auto level = Logger::GetCoreLogger()->level();
    // spdlog's levels run from trace at 0 to off at 6, so 7 is the first value without a level.
    Logger::SetLevel(static_cast<LogLevel>(7));
    EXPECT_EQ(Logger::GetCoreLogger()->level(), level);
    Logger::SetLevel(LogLevel::Error);
    EXPECT_EQ(Logger::GetCoreLogger()->level(), spdlog::level::err);
}

TEST_F(LoggerTest, LoggingFromManyThreadsWhileTheLoggerIsReplaced) {
    TempDir dir;
    testing::internal::CaptureStdout();
    Logger::Initialize(dir.path().string(), "vorlyn");
    // Set to the full number before any thread starts, so the loop below cannot see zero while
    // writers are still to come.
    std::atomic<int> running{8};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&running, t] {
            // The logger is fetched anew for each line, so writers meet the old logger, the
            // shut-down state and the new logger in turn. Lines may be lost in between, and the
            // test does not count them.
            for (int i = 0; i < 3000; ++i) Logger::GetCoreLogger()->info("writer {} line {}", t, i);
            --running;
        });
    }
    // Replaces the logger at least five times, even if the writers finish early, and goes on while
    // one is running. A round ends with Initialize, so a live logger is in place after the loop.
    for (int round = 0; round < 5 || running.load() > 0; ++round) {
        Logger::Shutdown();
        Logger::Initialize(dir.path().string(), "vorlyn");
    }
    for (auto& writer : writers) writer.join();
    Logger::GetCoreLogger()->info("after the writers");
    Logger::Shutdown();
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(ReadFile(LogFile(dir, "vorlyn")), HasSubstr("after the writers"));
}

TEST_F(LoggerTest, ShutdownWritesEveryQueuedLineAndARetiredLoggerStaysSafe) {
    TempDir dir;
    testing::internal::CaptureStdout();
    Logger::Initialize(dir.path().string(), "vorlyn");
    // Holding its own shared_ptr keeps this logger object alive past Shutdown, as a slow writer in
    // another thread would.
    const std::shared_ptr<spdlog::logger> retired = Logger::GetCoreLogger();
    for (int i = 0; i < 5000; ++i) retired->info("queued {}", i);
    Logger::Shutdown();
    // Everything queued is in the file the moment Shutdown returns.
    EXPECT_THAT(ReadFile(LogFile(dir, "vorlyn")), HasSubstr("queued 4999"));

    // A writer still holding the retired logger posts to a worker that is still there.
    testing::internal::CaptureStderr();
    retired->error("late line");
    Logger::Initialize(dir.path().string(), "vorlyn");
    retired->error("later line");
    Logger::Shutdown();
    // spdlog's default error handler prints to stderr, so empty output shows that neither late
    // call failed inside the library.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::GetCapturedStdout();
    // "late" is also the start of "later", so this one check covers both lines.
    EXPECT_THAT(ReadFile(LogFile(dir, "vorlyn")), Not(HasSubstr("late")));
}

TEST_F(LoggerTest, LinesFromManyThreadsAllArriveEachThreadsInOrder) {
    constexpr int kWriters = 8;
    constexpr int kLines = 2000;  // below a shard's room: none may be dropped
    TempDir dir;
    testing::internal::CaptureStdout();
    Logger::Initialize(dir.path().string(), "vorlyn");
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) Logger::GetCoreLogger()->info("writer {} line {}", t, i);
        });
    }
    for (auto& writer : writers) writer.join();
    // Reads the file while the logger is still running, so Flush alone must have brought the
    // queued lines to disk.
    Logger::Flush();
    const std::string text = ReadFile(LogFile(dir, "vorlyn"));
    Logger::Shutdown();
    testing::internal::GetCapturedStdout();

    std::vector<int> next(kWriters, 0);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        int t = -1, i = -1;
        const std::size_t at = line.find("writer ");
        if (at == std::string::npos || std::sscanf(line.c_str() + at, "writer %d line %d", &t, &i) != 2) continue;
        ASSERT_TRUE(t >= 0 && t < kWriters) << line;
        ASSERT_EQ(i, next[t]) << "writer " << t << " out of order or missing a line";
        ++next[t];
    }
    // Catches lines missing from a writer's end, which the loop cannot notice because no later
    // number follows them.
    for (int t = 0; t < kWriters; ++t) EXPECT_EQ(next[t], kLines) << "writer " << t;
    EXPECT_THAT(text, Not(HasSubstr("dropped")));
}

TEST_F(LoggerTest, ALineLoggedAfterAnotherThreadsLineFollowsItInTheFile) {
    constexpr int kTurns = 600;
    TempDir dir;
    testing::internal::CaptureStdout();
    Logger::Initialize(dir.path().string(), "vorlyn");
    // Two threads take turns: each line is logged only after the other thread's previous one.
    std::atomic<int> turn{0};
    // Parity 0 logs 0, 2, up to 598 and parity 1 logs 1, 3, up to 599. Storing i + 1 hands the
    // turn over after the log call has returned, so the lines have one true order across both
    // threads and the file must show it.
    const auto player = [&turn](int parity) {
        for (int i = parity; i < kTurns; i += 2) {
            while (turn.load() != i) std::this_thread::yield();
            Logger::GetCoreLogger()->info("turn {}", i);
            turn.store(i + 1);
        }
    };
    std::thread even(player, 0), odd(player, 1);
    even.join();
    odd.join();
    Logger::Flush();
    const std::string text = ReadFile(LogFile(dir, "vorlyn"));
    Logger::Shutdown();
    testing::internal::GetCapturedStdout();

    int expected = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("turn ");
        if (at == std::string::npos) continue;
        // Compares to the end of the line, so "turn 1" cannot pass for "turn 10".
        ASSERT_EQ(line.substr(at), "turn " + std::to_string(expected)) << text;
        ++expected;
    }
    EXPECT_EQ(expected, kTurns);
}

// Holds the pool's worker inside the first line it writes until released.
class StallingSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg&) override {
        std::unique_lock lock(mutex_);
        // Only the first line stalls. Later ones return at once, so the backlog drains freely
        // after Release.
        if (entered_) return;
        entered_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, which lets WaitEntered and Release take it while the worker
        // is held here.
        changed_.wait(lock, [this] { return released_; });
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    void WaitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // Serves both waits, for entered_ and for released_, so the flags are rechecked under mutex_
    // on waking.
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

TEST_F(LoggerTest, CallerNeverWaitsForAStalledWriterAndTheFileCountsWhatWasDropped) {
    constexpr std::size_t kExtra = 25;
    TempDir dir;
    testing::internal::CaptureStdout();
    Logger::Initialize(dir.path().string(), "vorlyn");
    auto stall = std::make_shared<StallingSink>();
    // Added before the first line is logged, so the worker is sure to run into it on "first".
    Logger::GetCoreLogger()->sinks().push_back(stall);

    Logger::GetCoreLogger()->info("first");
    // Until the worker has taken "first" off the queue, that line could fill a place in the shard
    // and shift the number of dropped lines by one.
    stall->WaitEntered();
    // The worker is stuck: a shard's worth of lines waits, the rest is dropped, and no call blocks.
    for (std::size_t i = 0; i < LogFront::kShardLines + kExtra; ++i) Logger::GetCoreLogger()->info("backlog {}", i);
    // Must come before Flush, which needs the worker to move on.
    stall->Release();
    Logger::Flush();
    const std::string text = ReadFile(LogFile(dir, "vorlyn"));
    Logger::Shutdown();
    testing::internal::GetCapturedStdout();

    // Numbering starts at 0, so the last line that fits is kShardLines - 1 and the newest kExtra
    // lines are the ones lost. The newline stops a number from matching the start of a longer one,
    // as 25 would in 250.
    EXPECT_THAT(text, HasSubstr("backlog " + std::to_string(LogFront::kShardLines - 1) + "\n"));
    EXPECT_THAT(text, Not(HasSubstr("backlog " + std::to_string(LogFront::kShardLines) + "\n")));
    EXPECT_THAT(text, HasSubstr("[LOGGER] " + std::to_string(kExtra) + " lines dropped"));
}

// The verbose switch and the lazily created logger are fixed once per process,
// so these run in a fresh child process each.
class LoggerProcessTest : public testing::Test {
protected:
    // In this style the child runs the test binary afresh instead of continuing a fork of the
    // parent, so it inherits no logger state from earlier tests. No Shutdown is called here,
    // unlike in LoggerTest, as that would leave the silent logger behind.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct VerboseCase {
    // No value means the variable is unset, which is a different case from set but empty.
    std::optional<std::string> value;
    bool verbose;
};

TEST_F(LoggerProcessTest, VerboseFollowsTheFirstCharacterOfTheVariable) {
    const VerboseCase cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"true", false}, {"1", true}, {"1x", true}, {"10", true},
    };
    for (const VerboseCase& c : cases) {
        // Set before the child starts, because the child takes its environment from this process.
        ScopedEnv env("VORLYN_VERBOSE_LOG", c.value);
        // The exit code carries the answer out of the child: 1 for verbose, 0 for not, and 2 if
        // the logger's level and Verbose() disagree. A leading '1' decides, so "1x" and "10" turn
        // it on while "true" does not.
        EXPECT_EXIT(
            {
                TempDir dir;
                Logger::Initialize(dir.path().string(), "vorlyn");
                const bool trace = Logger::GetCoreLogger()->level() == spdlog::level::trace;
                if (trace != Logger::Verbose()) std::_Exit(2);
                std::_Exit(trace ? 1 : 0);
            },
            testing::ExitedWithCode(c.verbose ? 1 : 0), "")
            << "VORLYN_VERBOSE_LOG=" << c.value.value_or("<unset>");
    }
}

TEST_F(LoggerProcessTest, FirstUseCreatesTheLoggerInLogsFolder) {
    TempDir dir;
    // Changing folder inside the child leaves the parent's working directory alone. Without an
    // Initialize, GetCoreLogger has to create the logger itself, relative to that folder. Exit
    // code 3 means the folder change failed, 1 that the line is missing from the file.
    EXPECT_EXIT(
        {
            if (::chdir(dir.path().c_str()) != 0) std::_Exit(3);
            Logger::GetCoreLogger()->info("early line");
            Logger::Shutdown();
            const std::string text = ReadFile("logs/vorlyn.log");
            std::_Exit(text.find("early line") != std::string::npos ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorlyn::common
