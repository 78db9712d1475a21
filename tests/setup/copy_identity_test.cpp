/*
 * Checks, mostly by tables of inputs, the functions that tell copies of the application apart and
 * decide which comes first. An identifier and executable name give a family, a raw command line
 * gives a role, and short texts give a build number or a lock record. RanksBefore then compares
 * two Instance values, the type that a lock record is parsed into. The parsers are strict: text
 * that is not in the expected form is refused rather than repaired.
 */
#include "setup/copy_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::lifecycle {
namespace {

using namespace std::string_literals;

// Both parts must match together and in exact case. The name "Vorlyn Remote" is accepted with
// either identifier, but "Vorlyn-Remote" only with the current one, so neither part decides alone.
TEST(AppFamilyTest, ExactIdentifierAndExecutable) {
    struct Case {
        const char* identifier;
        const char* executable;
        int family;
    };
    for (const Case& c : {
             Case{"com.vorlyn.remote", "Vorlyn-Remote", kFamilyCurrent},
             Case{"com.vorlyn.remote", "VorlYN", kFamilyCurrent},
             Case{"com.vorlyn.remote", "Vorlyn Remote", kFamilyCurrent},
             Case{"software.vorlyn.remote", "Vorlyn Remote", kFamilyLegacy},
             Case{"software.vorlyn.remote", "Vorlyn-Remote", kFamilyNone},
             Case{"com.vorlyn.remote", "vorlyn-remote", kFamilyNone},
             Case{"com.vorlyn.remote", "Vorlyn-Remote.bin", kFamilyNone},
             Case{"com.vorlyn.remote", "VorlYnRemoteService", kFamilyNone},
             Case{"com.vorlyn.remote.extra", "Vorlyn-Remote", kFamilyNone},
             Case{"", "", kFamilyNone},
         }) {
        EXPECT_EQ(AppFamily(c.identifier, c.executable), c.family) << c.identifier << " / " << c.executable;
    }
}

// The input has the form of /proc/<pid>/cmdline, where a zero byte ends each argument, the last
// one included. Text without that final zero is cut short and counts as unreadable, not as
// ordinary.
TEST(ProcessRoleTest, FromCmdline) {
    struct Case {
        std::string cmdline;
        int role;
    };
    // The s suffix matters: a plain literal would end at its first zero byte and lose the
    // arguments. A setup role needs the whole argument list to match, so "--setup" followed by
    // "--verbose" is ordinary, and so is "--accepted-terms" without a value after it.
    const Case cases[] = {
        {""s, kRoleUnreadable},
        {"/opt/Vorlyn-Remote/Vorlyn-Remote"s, kRoleUnreadable},  // unterminated
        {"/x\0--setup"s, kRoleUnreadable},
        {"/x\0"s, kRoleOrdinary},
        {"/x\0--setup\0"s, kRoleSetup},
        {"/x\0--setup-if-needed\0"s, kRoleSetup},
        {"/x\0--setup-installation\0"s, kRoleSetup},
        {"/x\0--setup-installation\0--accepted-terms\0anything\0"s, kRoleSetup},
        {"/x\0--setup-installation\0--accepted-terms\0"s, kRoleOrdinary},
        {"/x\0--setup\0--verbose\0"s, kRoleOrdinary},
        {"/x\0--Setup\0"s, kRoleOrdinary},
        {"/x\0--background-host\0"s, kRoleOrdinary},
        {"/x\0vorlyn-remote-app://open\0"s, kRoleOrdinary},
        {std::string(kMaxArguments, '\0'), kRoleOrdinary},
        {std::string(kMaxArguments + 1, '\0'), kRoleUnreadable},
    };
    // A failure prints the length, because the text itself contains zero bytes.
    for (const Case& c : cases) EXPECT_EQ(ProcessRoleFromArguments(c.cmdline), c.role) << c.cmdline.size();
}

TEST(BuildNumberTest, DigitsOnlyWithAnOptionalNewline) {
    struct Case {
        std::string text;
        std::uint32_t build;
    };
    // Zero stands for a refused text, so a written "0" cannot be told from an error. Leading zeros
    // are allowed and 4294967295 is the largest build that fits. Sixty zeros and a 7 make 61
    // characters and pass; seventy and a 7 make 71 and do not.
    const Case cases[] = {
        {"558", 558},        {"558\n", 558},        {"0558\n", 558},  {"4294967295", 4294967295u},
        {"4294967296", 0},   {"", 0},               {"\n", 0},        {"558\n\n", 0},
        {"5.58", 0},         {" 558", 0},           {"+558", 0},      {"-1", 0},
        {"558\r\n", 0},      {"558 ", 0},           {"0", 0},         {std::string(60, '0') + "7", 7},
        {std::string(70, '0') + "7", 0},  // longer than the file may be
    };
    for (const Case& c : cases) EXPECT_EQ(ParseBuildNumber(c.text), c.build) << c.text;
}

TEST(LockRecordTest, ParsesOnlyTheWrittenForm) {
    // The record holds pid, start and build in that order and leaves out the family. Parsing fills
    // in kFamilyCurrent, so only an instance of that family survives the round trip unchanged.
    const Instance primary{.pid = 4242, .family = kFamilyCurrent, .build = 558, .start = 1767225600123456};
    EXPECT_EQ(FormatLockRecord(primary), "4242 1767225600123456 558\n");
    EXPECT_EQ(ParseLockRecord(FormatLockRecord(primary)), primary);
    // Leading zeros are accepted, and so is a start of 0, while a pid of 0 is refused below.
    EXPECT_EQ(ParseLockRecord("07 0 0558\n"), (Instance{.pid = 7, .family = kFamilyCurrent, .build = 558, .start = 0}));

    for (const std::string& bad : {
             "4242 1767225600123456 558"s,     // no newline
             "4242 1767225600123456 558\n\n"s,
             "4242  1767225600123456 558\n"s,
             "4242 1767225600123456\n"s,
             "4242 1767225600123456 558 1\n"s,
             "0 1 558\n"s,                     // no process
             "-5 1 558\n"s,
             "2147483648 1 558\n"s,            // pid overflow
             "1 18446744073709551616 558\n"s,  // start overflow
             "1 1 4294967296\n"s,              // build overflow
             "1 1 55a\n"s,
             ""s,
         }) {
        EXPECT_FALSE(ParseLockRecord(bad)) << bad;
    }
    // At most 1024 bytes: leading zeros make a record that is long but otherwise right.
    const std::string fits = std::string(1024 - 6, '0') + "1 1 1\n";
    ASSERT_EQ(fits.size(), kMaxLockRecordBytes);
    EXPECT_TRUE(ParseLockRecord(fits));
    EXPECT_FALSE(ParseLockRecord("0" + fits));
}

TEST(RankingTest, BuildThenStartThenPidAndTheLegacyFamilyLast) {
    const Instance base{.pid = 100, .family = kFamilyCurrent, .build = 558, .start = 5000};
    // Each variant is a copy of base with only the named fields changed, so the fields left alone
    // are ties.
    auto with = [&](auto change) {
        Instance copy = base;
        change(copy);
        return copy;
    };
    // The later start and higher pid would both lose, which shows that the build is compared
    // first. The next variant does the same for start against pid.
    const Instance higherBuild = with([](Instance& i) { i.build = 559; i.start = 9000; i.pid = 900; });
    const Instance earlier = with([](Instance& i) { i.start = 4000; i.pid = 900; });
    const Instance lowerPid = with([](Instance& i) { i.pid = 50; });
    // Its start and pid of 1 would win against base, yet it has to come last.
    const Instance legacy = with([](Instance& i) { i.family = kFamilyLegacy; i.build = 0; i.start = 1; i.pid = 1; });
    for (const Instance& better : {higherBuild, earlier, lowerPid}) {
        EXPECT_TRUE(RanksBefore(better, base));
        EXPECT_FALSE(RanksBefore(base, better));
    }
    EXPECT_TRUE(RanksBefore(base, legacy));
    EXPECT_FALSE(RanksBefore(legacy, base));
    // An instance does not rank before itself, as sorting needs a strict order.
    EXPECT_FALSE(RanksBefore(base, base));
}

}  // namespace
}  // namespace vorlyn::lifecycle
