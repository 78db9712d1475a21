/*
 * Runs the machine command line in forked children and compares the exit status and the exact
 * standard output. RunChild redirects the child's input and output, can drop it to an unprivileged
 * user, and collects what it prints; PipeWith prepares the secret a child may read. Together the
 * tests fix the order of the checks: arguments first (64), then root (77), then the secret (64),
 * then the service (75). Tests that need root, to change user or to run secret commands, skip
 * themselves without it.
 */
#include "managed/command/machine_command.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlyn::machine {
namespace {

// The three literals join into one line with a single line feed at its end, and the tests compare
// it byte for byte.
const std::string kUsageLine =
    R"({"error":"usage: --machine status|health|retry|diagnose-enrolment|disable|prepare-upgrade; )"
    R"(configure|enrol|recover|migrate --stdin or --protected-file PATH"})"
    "\n";
const std::string kAdministratorRequiredLine = "{\"error\":\"administrator_required\"}\n";
const std::string kSecretChannelLine = "{\"error\":\"invalid_or_incomplete_secret_channel\"}\n";
const std::string kUnavailableLine = "{\"error\":\"trusted_service_unavailable\"}\n";
constexpr uid_t kNobody = 65534;

struct CliRun {
    int code = -2;  // the exit status; 255 stands for RunCLI's -1
    std::string output;
};

// Runs the command line in a child process with `arguments` after the program name, standard input from
// `input` (or /dev/null for -1) and, when `asNobody`, as user and group 65534. Standard output is captured.
CliRun RunChild(const std::vector<std::string>& arguments, int input = -1, bool asNobody = false) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    // The child is needed because RunCLI works on the process's own standard streams and a dropped
    // user id could not be taken back in the test process. It leaves through _exit, which flushes
    // no stdio buffers, so output counts only if RunCLI has pushed it out by then.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::dup2(out[1], STDOUT_FILENO);
        const int in = input >= 0 ? input : ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        // Groups go first and the user id last, because a process that has given up root may no
        // longer change its groups. Status 99 is expected by no test, so a failed drop shows up as
        // a mismatch.
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(99);
        }
        std::vector<std::string> texts = {"Vorlyn-Remote"};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers are taken after the last insertion, since a growing vector would move the
        // strings and leave them dangling.
        for (std::string& text : texts) argv.push_back(text.data());
        // argv ends in a null pointer that the argument count leaves out: {"--machine", "status"}
        // gives a count of 3 and four entries.
        argv.push_back(nullptr);
        ::_exit(RunCLI(static_cast<int>(texts.size()), argv.data()) & 0xff);
    }
    ::close(out[1]);
    CliRun run;
    char buffer[512];
    // Reading goes on until the child's end of the pipe closes, and before waitpid, so a child
    // with more output than the pipe holds cannot block for good. The parent must have closed its
    // own write end, or the end of output would never come.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof(buffer))) > 0;) {
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gets 128 plus the signal number, so an abort (6) reads as 134 and
    // cannot pass for one of the expected codes.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// A pipe already holding `content` and closed for writing; the read end is returned.
int PipeWith(const std::string& content) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Nothing reads yet, so the content has to fit the pipe's buffer or this write would block.
    // The longest content used here is 16385 bytes.
    EXPECT_EQ(::write(fds[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fds[1]);
    return fds[0];
}

TEST(MachineCommand, OtherArgumentsAreNotACommandLineRun) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"--machines", "status"}, {"status"}, {"--setup"}}) {
        const CliRun run = RunChild(arguments);
        // RunCLI's -1, masked with 0xff, leaves the child as 255.
        EXPECT_EQ(run.code, 255);
        EXPECT_EQ(run.output, "");
    }
}

TEST(MachineCommand, BadArgumentsPrintTheUsage) {
    // Commands match in exact case, plain commands take no further argument, and secret commands
    // need exactly one source: --stdin alone or --protected-file with one path.
    const std::vector<std::vector<std::string>> cases = {
        {"--machine"},
        {"--machine", ""},
        {"--machine", "bogus"},
        {"--machine", "Status"},
        {"--machine", "status", "extra"},
        {"--machine", "retry", "--stdin"},
        {"--machine", "prepare-upgrade", "now"},
        {"--machine", "enrol"},
        {"--machine", "enrol", "code"},
        {"--machine", "enrol", "--stdin", "extra"},
        {"--machine", "configure", "--protected-file"},
        {"--machine", "migrate", "--protected-file", "/a", "/b"},
        {"--machine", "recover", "--stdin=yes"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const CliRun run = RunChild(arguments);
        EXPECT_EQ(run.code, 64);
        EXPECT_EQ(run.output, kUsageLine);
    }
}

TEST(MachineCommand, OnlyRootRunsChangingCommandsAndNothingIsReadBefore) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the command line as another user";
    // The path in the last case need not exist: an unreadable secret would give 64, so 77 shows
    // that the user is checked before the file.
    const std::vector<std::vector<std::string>> cases = {
        {"--machine", "retry"},
        {"--machine", "diagnose-enrolment"},
        {"--machine", "disable"},
        {"--machine", "prepare-upgrade"},
        {"--machine", "enrol", "--stdin"},
        {"--machine", "configure", "--stdin"},
        {"--machine", "recover", "--protected-file", "/run/code"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const int input = PipeWith("code\n");
        const CliRun run = RunChild(arguments, input, true);
        EXPECT_EQ(run.code, 77);
        EXPECT_EQ(run.output, kAdministratorRequiredLine);
        char left[8] = {};
        // Parent and child share this pipe, so a byte the child had taken would be missing here.
        // "code\n" is 5 bytes, and all 5 must be left.
        EXPECT_EQ(::read(input, left, sizeof(left)), 5) << "standard input was not read";
        ::close(input);
    }
    // Argument rules come first, for anyone.
    EXPECT_EQ(RunChild({"--machine", "retry", "x"}, -1, true).output, kUsageLine);
}

TEST(MachineCommand, StatusReachesTheServiceForAnyone) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the command line as another user";
    // No service runs here: the client's own answer for an unreachable service comes back.
    for (const char* command : {"status", "health"}) {
        // Run as user 65534, these two get 75 rather than 77, which shows that they pass without
        // the root check.
        const CliRun run = RunChild({"--machine", command}, -1, true);
        EXPECT_EQ(run.code, 75);
        EXPECT_EQ(run.output, kUnavailableLine);
    }
}

TEST(MachineCommand, SecretsThatCannotBeReadAreRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "secret commands need root";
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
    };
    // The first four inputs break a size rule: 65 bytes against 64 for a code, nothing at all,
    // 16385 against 16384 for settings, and a line feed that leaves nothing once dropped. The two
    // path cases hold a good code on standard input, so falling back to it would reach the service
    // and give 75.
    const Case cases[] = {
        {{"--machine", "enrol", "--stdin"}, std::string(65, 'c')},
        {{"--machine", "recover", "--stdin"}, ""},
        {{"--machine", "configure", "--stdin"}, std::string(16385, '{')},
        {{"--machine", "migrate", "--stdin"}, "\n"},
        {{"--machine", "enrol", "--protected-file", "relative/code"}, "code\n"},
        {{"--machine", "enrol", "--protected-file", "/nonexistent-vorlyn/code"}, "code\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const int input = PipeWith(c.input);
        const CliRun run = RunChild(c.arguments, input);
        ::close(input);
        EXPECT_EQ(run.code, 64);
        EXPECT_EQ(run.output, kSecretChannelLine);
    }
}

TEST(MachineCommand, ReadSecretGoesToTheService) {
    if (::getuid() != 0) GTEST_SKIP() << "secret commands need root";
    // Both secrets sit exactly at their limit, and the code's line feed is not counted. Code 75
    // means the secret was accepted and the run got as far as the service.
    const std::pair<const char*, std::string> cases[] = {
        {"enrol", std::string(64, 'c') + "\n"},
        {"configure", std::string(16384, '{')},
    };
    for (const auto& [command, secret] : cases) {
        SCOPED_TRACE(command);
        const int input = PipeWith(secret);
        const CliRun run = RunChild({"--machine", command, "--stdin"}, input);
        ::close(input);
        EXPECT_EQ(run.code, 75);
        EXPECT_EQ(run.output, kUnavailableLine);
    }
}

}  // namespace
}  // namespace vorlyn::machine
