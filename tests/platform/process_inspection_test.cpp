/*
 * Checks how facts about a process are read on Linux: when it started, its user ids, its
 * executable, whether its environment sets loader variables, and who is at the other end of a
 * socket. The text parsers are fed literal lines, good and malformed. PinnedProcess is tried on
 * this process and on children running sleep. Tests that read a child's environment must open the
 * process, wait for its exec and then read, as the child shows this process's environment until
 * then.
 */
#include "platform/process_inspection.h"

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vorlyn::platform {
namespace {

using namespace std::string_view_literals;

// Uses the clock that counts from boot and includes time spent suspended, because the kernel
// reports process start times on the same scale. With 2 s and 500 ns it yields 2,000,000,500 ns.
std::chrono::nanoseconds BootClockNow() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A child running /bin/sleep with exactly `environment`, killed and reaped at the end.
class Sleeper {
public:
    // The environment is taken by value because execve wants mutable pointers, and these point
    // into the strings, which live until the constructor returns. Everything is prepared before
    // the fork, so the child does nothing but exec, or exit with 127 if that fails.
    explicit Sleeper(std::vector<std::string> environment) {
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        // execve finds the end of the list by this null pointer.
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
    }
    ~Sleeper() { End(); }
    // A copy would hold the same pid and signal it a second time, when the number might already
    // belong to another process.
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    pid_t pid() const { return pid_; }
    void End() {
        // This guard matters: kill with -1 signals every process the caller may signal, and with 0
        // its own process group. A failed fork leaves -1 here, as does an earlier End.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Lets a test call End itself and the destructor run later without a second kill.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Until the exec the child's environment is this process's own; true once it runs sleep. The
// kernel names the new executable before it places the new environment, which reads as empty
// in between.
bool WaitForExec(const PinnedProcess& process, pid_t pid) {
    const std::string environ = "/proc/" + std::to_string(pid) + "/environ";
    for (;;) {
        const auto executable = process.Executable();
        // Ends the wait once the executable can no longer be read, so a child that is gone does
        // not keep the loop spinning.
        if (!executable) return false;
        // Needs both signs, the new executable and an environment that is not empty. A child
        // started with no entries at all would therefore never pass, so give a Sleeper at least
        // one.
        if (executable->ends_with("/sleep") && std::ifstream(environ).peek() != std::ifstream::traits_type::eof()) {
            return true;
        }
        ::sched_yield();
    }
}

struct StatCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    std::string_view line;
    // Empty when the line must be refused.
    std::optional<std::uint64_t> ticks;
};

// The start time is field 22, the 20th after the parenthesis that closes the command name. In the
// second case the name itself is "a) S 1 2 (x", so the last closing parenthesis counts; counting
// from the first would give 20 instead of 77. In line_ends_early, reading on past the newline
// would wrongly find 5. The value beyond 64 bits is 2^64, one above the largest that fits.
const StatCase kStatCases[] = {
    {"plain", "42 (sleep) S 1 2 3 0 -1 4194560 9 0 0 0 1 2 0 0 20 0 1 0 4605477 2990080 414\n", 4605477},
    {"name_with_parenthesis_and_spaces",
     "42 (a) S 1 2 (x) S 1 2 3 0 -1 4194560 9 0 0 0 1 2 0 0 20 0 1 0 77 2990080 414\n", 77},
    {"start_is_the_last_field", "42 (sleep) S 1 2 3 0 -1 4194560 9 0 0 0 1 2 0 0 20 0 1 0 5", 5},
    {"one_field_short", "42 (sleep) S 1 2 3 0 -1 4194560 9 0 0 0 1 2 0 0 20 0 1 0\n", std::nullopt},
    {"line_ends_early", "42 (sleep) S 1 2 3 0 -1 4194560 9 0 0\n0 1 2 0 0 20 0 1 0 5 6\n", std::nullopt},
    {"no_closing_parenthesis", "42 (sleep S 1 2 3 0 -1 4194560 9 0 0 0 1 2 0 0 20 0 1 0 5 6\n", std::nullopt},
    {"negative_start", "42 (sleep) S 1 2 3 0 -1 4194560 9 0 0 0 1 2 0 0 20 0 1 0 -5 6\n", std::nullopt},
    {"start_not_a_number", "42 (sleep) S 1 2 3 0 -1 4194560 9 0 0 0 1 2 0 0 20 0 1 0 5x 6\n", std::nullopt},
    {"start_beyond_64_bits", "42 (sleep) S 1 2 3 0 -1 4194560 9 0 0 0 1 2 0 0 20 0 1 0 18446744073709551616 6",
     std::nullopt},
    {"empty", "", std::nullopt},
};

// GoogleTest finds this by argument lookup and prints the case's name on a failure instead of the
// bytes of the struct.
void PrintTo(const StatCase& c, std::ostream* out) { *out << c.name; }

class StartTicksTest : public ::testing::TestWithParam<StatCase> {};

TEST_P(StartTicksTest, ReadsFieldTwentyTwo) {
    EXPECT_EQ(StartTicksFromStat(GetParam().line), GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(Lines, StartTicksTest, ::testing::ValuesIn(kStatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UserIdsFromStatus, ReadsTheUidLine) {
    // The four ids are the real, effective, saved and filesystem ones, in that order. The second
    // input shows that the line may come first and lack a newline.
    EXPECT_EQ(UserIdsFromStatus("Name:\tsleep\nUmask:\t0022\nUid:\t1000\t0\t1000\t0\nGid:\t5\t5\t5\t5\n"),
              (std::array<uid_t, 4>{1000, 0, 1000, 0}));
    EXPECT_EQ(UserIdsFromStatus("Uid:\t0\t0\t0\t0"), (std::array<uid_t, 4>{0, 0, 0, 0}));

    // In turn: no Uid line, three ids, five ids, a negative id, an id of 2^32, which is one too
    // large for 32 bits, and no tab after the colon. Each must be refused whole, not filled in or
    // cut.
    for (const std::string_view refused : {"Name:\tsleep\nGid:\t0\t0\t0\t0\n"sv, "Uid:\t0\t0\t0\n"sv,
                                            "Uid:\t0\t0\t0\t0\t0\n"sv, "Uid:\t0\t0\t-1\t0\n"sv,
                                            "Uid:\t0\t0\t4294967296\t0\n"sv, "Uid:0\t0\t0\t0\n"sv}) {
        EXPECT_EQ(UserIdsFromStatus(refused), std::nullopt) << refused;
    }
}

TEST(SetsLoaderVariables, FindsWholeEntriesOnly) {
    struct Case {
        std::string_view block;
        bool sets;
    };
    // The sv suffix keeps the NUL bytes that separate entries. A name counts when it starts an
    // entry and is followed directly by an equals sign, so an empty value and a last entry without
    // its NUL still count. Longer names, a name inside another variable's value and a name without
    // an equals sign do not.
    const Case cases[] = {
        {"PATH=/bin\0HOME=/root\0"sv, false},
        {"LD_PRELOAD=/x.so\0PATH=/bin\0"sv, true},
        {"PATH=/bin\0LD_AUDIT=\0"sv, true},
        {"PATH=/bin\0LD_LIBRARY_PATH=/opt"sv, true},
        {"XLD_PRELOAD=/x.so\0LD_PRELOADED=1\0LD_LIBRARY_PATHS=/a\0"sv, false},
        {"PATH=LD_PRELOAD=/x.so\0"sv, false},
        {"LD_AUDIT\0"sv, false},
        {""sv, false},
    };
    for (const Case& c : cases) EXPECT_EQ(SetsLoaderVariables(c.block), c.sets) << c.block;
}

TEST(SocketPeer, NamesTheOtherEnd) {
    int pair[2];
    // One process creates both ends, so the peer's ids must be its own.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd a(pair[0]), b(pair[1]);
    const auto peer = SocketPeer(a.get());
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->gid, ::getegid());

    EXPECT_EQ(SocketPeer(-1).error(), EBADF);
}

TEST(PinnedProcess, ReadsThisProcess) {
    const auto process = PinnedProcess::Open(::getpid());
    ASSERT_TRUE(process.has_value()) << process.error();

    const auto started = process->StartTime();
    ASSERT_TRUE(started.has_value());
    EXPECT_GT(started->count(), 0);
    // The clock is read after the start time, so a correct conversion from ticks cannot lie ahead
    // of it.
    EXPECT_LE(*started, BootClockNow());

    const auto executable = process->Executable();
    ASSERT_TRUE(executable.has_value());
    EXPECT_EQ(*executable, std::filesystem::read_symlink("/proc/self/exe").string());

    const auto ids = process->UserIds();
    ASSERT_TRUE(ids.has_value());
    // Index 1 is the effective id, which is what geteuid returns.
    EXPECT_EQ((*ids)[1], ::geteuid());
    EXPECT_TRUE(process->StillRunning());
}

TEST(PinnedProcess, SeesTheLoaderVariablesOfAChild) {
    struct Case {
        std::vector<std::string> environment;
        bool sets;
    };
    const Case cases[] = {
        {{"PATH=/bin", "LANG=C"}, false},
        {{"PATH=/bin", "LD_LIBRARY_PATH=/nonexistent"}, true},
    };
    for (const Case& c : cases) {
        Sleeper child(c.environment);
        const auto process = PinnedProcess::Open(child.pid());
        ASSERT_TRUE(process.has_value());
        // The process was opened before its exec, which keeps the same process, so the handle
        // stays valid across it.
        ASSERT_TRUE(WaitForExec(*process, child.pid()));
        const auto sets = process->SetsLoaderVariables();
        ASSERT_TRUE(sets.has_value()) << sets.error();
        EXPECT_EQ(*sets, c.sets) << c.environment.back();
    }
}

TEST(PinnedProcess, RefusesAnEnvironmentAboveTheBound) {
    // Ten strings of 120 KiB stay within the kernel's limit for one string and for all of them.
    std::vector<std::string> environment{"PATH=/bin"};
    // Makes about 1,200 KiB in all, which has to stay above the bound SetsLoaderVariables reads up
    // to; raising that bound means adding strings here.
    for (int i = 0; i < 10; ++i) environment.push_back("FILL" + std::to_string(i) + "=" + std::string(120 * 1024, 'x'));
    Sleeper child(environment);
    const auto process = PinnedProcess::Open(child.pid());
    ASSERT_TRUE(process.has_value());
    ASSERT_TRUE(WaitForExec(*process, child.pid()));
    const auto sets = process->SetsLoaderVariables();
    // An environment too large to check is an error and not "no", so a caller cannot mistake it
    // for one without loader variables.
    ASSERT_FALSE(sets.has_value());
    EXPECT_EQ(sets.error(), EFBIG);
}

TEST(PinnedProcess, KnowsWhenThePinnedProcessEnded) {
    Sleeper child({"PATH=/bin"});
    // Kept apart because End resets the pid in child, and the number is needed again afterwards.
    const pid_t pid = child.pid();
    const auto process = PinnedProcess::Open(pid);
    ASSERT_TRUE(process.has_value());
    EXPECT_TRUE(process->StillRunning());

    // Kills and reaps the child, so its number is gone by the time Open is tried with it below.
    child.End();
    EXPECT_FALSE(process->StillRunning());
    EXPECT_FALSE(process->Executable().has_value()) << "the /proc folder of an ended process reads nothing";
    EXPECT_EQ(PinnedProcess::Open(pid).error(), ESRCH);
    EXPECT_EQ(PinnedProcess::Open(0).error(), EINVAL);
}

}  // namespace
}  // namespace vorlyn::platform
