#include "platform/systemd/process_start_time.h"

#include "platform/process_inspection.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vorlyn::platform::systemd {
namespace {

// A stat line whose fields after the name are "S 1 2 ... 19" with `start` as field 22.
std::string StatLine(const std::string& name, const std::string& start) {
    std::string line = "4242 (" + name + ") S";
    for (int field = 4; field <= 21; ++field) line += " " + std::to_string(field);
    return line + " " + start + " 5000 100 18446744073709551615\n";
}

struct StatCase {
    const char* label;
    std::string text;
    std::optional<std::uint64_t> start;
};

TEST(ProcessStartTimeTest, ReadsFieldTwentyTwoPastTheName) {
    const StatCase cases[] = {
        {"plain name", StatLine("bash", "987654"), 987654},
        {"name with spaces and parentheses", StatLine("a) (b c) 1 2", "77"), 77},
        {"name that is only ')'", StatLine(")", "12"), 12},
        {"largest tick count", StatLine("x", "18446744073709551615"), UINT64_MAX},
        {"tick count beyond 64 bits", StatLine("x", "18446744073709551616"), std::nullopt},
        {"not a number", StatLine("x", "12a"), std::nullopt},
        {"negative", StatLine("x", "-5"), std::nullopt},
        {"no name", "4242 S 1 2 3", std::nullopt},
        {"cut short before field 22", "4242 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", std::nullopt},
        {"double space", "4242 (x) S  1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const StatCase& c : cases) {
        EXPECT_EQ(platform::StartTicksFromStat(c.text), c.start) << c.label;
    }
}

// A child that names itself like a stat line's fields still has its own start time read: it is the
// same before and after the rename.
TEST(ProcessStartTimeTest, ReadsARunningProcessWhateverItsName) {
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "x) R 1 2 3 (y");
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    const std::optional<std::uint64_t> before = ProcessStartTime(child);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const std::optional<std::uint64_t> after = ProcessStartTime(child);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after, before);
    EXPECT_GE(*after, *ProcessStartTime(::getpid()));
    (void)!::write(release[1], &byte, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

    EXPECT_FALSE(ProcessStartTime(child).has_value()) << "a reaped process has no start time";
    EXPECT_FALSE(ProcessStartTime(0).has_value());
    EXPECT_FALSE(ProcessStartTime(-1).has_value());
}

}  // namespace
}  // namespace vorlyn::platform::systemd
