/*
 * Tests reading a secret from standard input, through pipes and through a pseudo-terminal. For
 * pipes, StdinFrom swaps the process's own standard input for the length of one read, and
 * ReadFromPipe wraps that around prepared bytes. For terminals, ReadOnTerminal forks a child that
 * owns the terminal and reads the secret, while the parent types, watches echo and collects the
 * screen. The tests then check the size limit, the deadline, the signal actions and the state the
 * terminal is left in.
 */
#include "managed/command/secret_input.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vorlyn::machine {
namespace {

using namespace std::chrono_literals;

// Points standard input at `fd` for the object's life.
class StdinFrom {
public:
    // The old standard input is kept as a duplicate so that the destructor can put it back. The
    // given descriptor stays the caller's to close.
    explicit StdinFrom(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~StdinFrom() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

struct PipeRead {
    bool ok;
    std::string secret;
};

// Reads a secret from a pipe that holds `input` and is then closed.
PipeRead ReadFromPipe(const std::string& input, std::size_t maxBytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The whole input is written before anyone reads, so it must fit the pipe's buffer.
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    PipeRead result{};
    {
        // The inner block puts standard input back before the pipe is closed and the result
        // checked.
        const StdinFrom redirect(fds[0]);
        result.ok = ReadSecret(result.secret, maxBytes, false);
    }
    ::close(fds[0]);
    return result;
}

struct PipeCase {
    const char* name;
    std::string input;
    std::size_t maxBytes;
    bool ok;
    std::string secret;
};

TEST(SecretInput, PipedSecretsAreBoundedAndLoseOneTrailingLineFeed) {
    const std::string code64(64, 'k');
    // The limit counts the secret without its one trailing line feed: 64 bytes plus a line feed
    // pass, while 65 other bytes fail. The case with a NUL gives its length, 5, because the
    // literal would otherwise end at the NUL.
    const PipeCase cases[] = {
        {"64 bytes and a line feed", code64 + "\n", 64, true, code64},
        {"64 bytes without a line feed", code64, 64, true, code64},
        {"65 bytes", code64 + "x", 64, false, ""},
        {"65 bytes and a line feed", code64 + "x\n", 64, false, ""},
        {"far too long", std::string(200, 'k'), 64, false, ""},
        {"empty", "", 64, false, ""},
        {"only a line feed", "\n", 64, false, ""},
        {"only the last line feed goes", "ab\n\n", 64, true, "ab\n"},
        {"return and NUL are secret bytes in a pipe", std::string("a\rb\0c", 5), 64, true, std::string("a\rb\0c", 5)},
        {"the longest settings", std::string(16384, '{') + "\n", 16384, true, std::string(16384, '{')},
    };
    for (const PipeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PipeRead read = ReadFromPipe(c.input, c.maxBytes);
        EXPECT_EQ(read.ok, c.ok);
        EXPECT_EQ(read.secret, c.secret);
    }
}

TEST(SecretInput, PipeThatStaysOpenWithoutDataFailsAtTheDeadline) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The write end stays open until the read is over, so the reader sees neither more data nor an
    // end of input, and the deadline alone can finish it.
    ASSERT_EQ(::write(fds[1], "partial", 7), 7);  // no end of input follows
    std::string secret;
    bool ok = true;
    {
        const StdinFrom redirect(fds[0]);
        // The two limits lie far apart so that using the terminal's for a pipe would show as a
        // wait of a minute.
        ok = ReadSecret(secret, 64, false, SecretDeadlines{.terminal = 60s, .other = 300ms});
    }
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(secret.empty());
}

// Does nothing; its address is what the test looks for afterwards.
void Noticed(int) {}

TEST(SecretInput, PreviousSignalActionsComeBack) {
    struct sigaction mine {};
    mine.sa_handler = Noticed;
    sigemptyset(&mine.sa_mask);
    struct sigaction before[4];
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(::sigaction(signals[i], &mine, &before[i]), 0);

    // One read that succeeds and one that fails, since both ways out must put the signal actions
    // back.
    EXPECT_TRUE(ReadFromPipe("code\n", 64).ok);
    EXPECT_FALSE(ReadFromPipe("", 64).ok);

    for (int i = 0; i < 4; ++i) {
        struct sigaction now {};
        // One call reports the action now in force and puts back the one from before the test, so
        // the test's handler does not stay behind.
        ASSERT_EQ(::sigaction(signals[i], &before[i], &now), 0);
        EXPECT_EQ(now.sa_handler, &Noticed) << "signal " << signals[i];
    }
}

// One read on a pseudo-terminal that a child process has as its controlling terminal, with `typed`
// entered once the child has switched echo off.
struct TerminalRead {
    bool ok = false;
    std::string secret;
    std::string screen;       // what the terminal showed while and after reading
    bool echoBefore = false;  // echo was on before the read
    bool echoAfter = false;   // and is on again afterwards
};

bool EchoOn(int fd) {
    struct termios settings {};
    // A failed query also gives false, so false alone does not prove that echo was switched off.
    return ::tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

// Everything the terminal shows until `marker` arrives (bounded).
std::string ScreenUntil(int master, const std::string& marker) {
    std::string screen;
    char buffer[256];
    while (screen.find(marker) == std::string::npos) {
        struct pollfd ready {master, POLLIN, 0};
        // The 5 seconds bound each wait for output, not the whole loop.
        if (::poll(&ready, 1, 5000) <= 0) break;
        const ssize_t n = ::read(master, buffer, sizeof(buffer));
        if (n <= 0) break;
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    // If the marker never came, find gives npos and the whole screen text is returned.
    return screen.substr(0, screen.find(marker));
}

TerminalRead ReadOnTerminal(const std::string& typed, bool allowTerminal) {
    TerminalRead result;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return result;
    }
    // Taken before the fork, while the child cannot yet have changed the terminal.
    result.echoBefore = EchoOn(slave);
    // The child reports through this pipe: first one byte, 1 for success or 0 for failure, then
    // the secret.
    int report[2];
    EXPECT_EQ(::pipe(report), 0);

    // The child starts its own session because only a session leader without a controlling
    // terminal can take this one. Control-C typed there then concerns the child and not the test
    // process. Its standard error goes to the same terminal, so prompts land in the captured
    // screen.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(master);
        ::close(report[0]);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDERR_FILENO);
        std::string secret;
        const char ok = ReadSecret(secret, 64, allowTerminal, SecretDeadlines{.terminal = 30s, .other = 30s}) ? 1 : 0;
        [[maybe_unused]] ssize_t n = ::write(report[1], &ok, 1);
        n = ::write(report[1], secret.data(), secret.size());
        ::_exit(0);
    }
    ::close(report[1]);

    // Type once echo is off, or not at all when the child ended first.
    struct pollfd done {report[0], POLLIN, 0};
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // Typing too early would let the terminal echo the secret and spoil the screen check. The loop
    // also ends once the report pipe has data or is closed, which covers a child that never
    // switches echo off, and after 20 seconds in any case.
    while (EchoOn(slave) && ::poll(&done, 1, 0) == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(2ms);
    }
    if (!EchoOn(slave)) {
        EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }

    std::string reported;
    char buffer[128];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof(buffer))) > 0;) {
        reported.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal fails here, so even control-C has to come back from ReadSecret as
    // an ordinary refusal.
    EXPECT_TRUE(WIFEXITED(status));

    result.ok = !reported.empty() && reported[0] == 1;
    if (!reported.empty()) result.secret = reported.substr(1);
    // The parent still holds the slave side open, so the settings can be read after the child has
    // gone.
    result.echoAfter = EchoOn(slave);
    const std::string marker = "<end of test>";
    // Written to the same side as the child's output, the marker comes after everything the child
    // showed, and reading up to it neither misses text nor waits for more.
    EXPECT_EQ(::write(slave, marker.data(), marker.size()), static_cast<ssize_t>(marker.size()));
    result.screen = ScreenUntil(master, marker);
    ::close(slave);
    ::close(master);
    return result;
}

TEST(SecretInput, TerminalReadsWithoutEchoUntilReturn) {
    // "\r" is the byte the Return key sends.
    const TerminalRead read = ReadOnTerminal("s3cret-code\r", true);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.secret, "s3cret-code");
    EXPECT_TRUE(read.echoBefore);
    EXPECT_TRUE(read.echoAfter);
    EXPECT_EQ(read.screen.find("s3cret"), std::string::npos) << read.screen;
    EXPECT_NE(read.screen.find('\n'), std::string::npos) << "the silent line is ended";
}

TEST(SecretInput, TerminalRefusesAnEmptyLine) {
    const TerminalRead read = ReadOnTerminal("\r", true);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(read.echoAfter);
}

TEST(SecretInput, ControlCWhileTypingFailsAndRestoresTheTerminal) {
    // "\x03" is the byte control-C sends; the characters before it must not come back as a partial
    // secret.
    const TerminalRead read = ReadOnTerminal("half-typ\x03", true);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(read.secret.empty());
    EXPECT_TRUE(read.echoAfter);
    EXPECT_EQ(read.screen.find("half"), std::string::npos) << read.screen;
}

TEST(SecretInput, TerminalIsRefusedWhenNotAllowed) {
    // The child never switches echo off in this case, so the helper types nothing.
    const TerminalRead read = ReadOnTerminal("s3cret\r", false);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(read.echoAfter);
    EXPECT_TRUE(read.screen.empty()) << "the terminal was not touched: " << read.screen;
}

}  // namespace
}  // namespace vorlyn::machine
