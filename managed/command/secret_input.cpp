#include "managed/command/secret_input.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "managed/control/wipe.h"

namespace vorlyn::machine {

namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kPollMilliseconds = 100;

// The signal that ended the read, or 0.
volatile std::sig_atomic_t secretInterrupted = 0;

void SecretSignal(int signalNumber) { secretInterrupted = signalNumber; }

// Catches the four signals that end a read while it lasts, and puts their previous actions back.
class Signals {
public:
    Signals() {
        secretInterrupted = 0;
        struct sigaction action {};
        action.sa_handler = SecretSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &saved_[i]);
    }
    ~Signals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

private:
    std::array<struct sigaction, kSignals.size()> saved_{};
};

// Switches the terminal's echo off and, once armed, puts its settings back (dropping what was typed but
// not read) and ends the silent line with a line feed on standard error.
class Restore {
public:
    Restore() = default;
    ~Restore() {
        if (!armed_) return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
    }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

    bool EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return false;
        struct termios silent = saved_;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) != 0) return false;
        armed_ = true;
        return true;
    }

private:
    struct termios saved_ {};
    bool armed_ = false;
};

bool Read(std::string& secret, std::size_t maxBytes, bool allowTerminal, SecretDeadlines deadlines) {
    const Signals signals;
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    if (terminal && !allowTerminal) return false;
    Restore restore;
    if (terminal && !restore.EchoOff()) return false;

    secret.reserve(maxBytes + 1);  // no reallocation leaves a copy of the secret behind
    const auto deadline = std::chrono::steady_clock::now() + (terminal ? deadlines.terminal : deadlines.other);
    bool endOfInput = false;
    while (!endOfInput) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        struct pollfd input {STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, kPollMilliseconds);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) {
            if ((input.revents & POLLNVAL) != 0) return false;
            char byte = 0;
            const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n < 0) return false;
            endOfInput = n == 0;
            if (n == 1) {
                if (terminal && (byte == '\r' || byte == '\n')) return !secret.empty() && secret.size() <= maxBytes;
                if (secret.size() == maxBytes + 1) return false;
                secret.push_back(byte);
            }
        }
        if (secretInterrupted != 0) return false;
    }

    // End of input.
    if (!secret.empty() && secret.back() == '\n') secret.pop_back();
    return !secret.empty() && secret.size() <= maxBytes;
}

}  // namespace

bool ReadSecret(std::string& secret, std::size_t maxBytes, bool allowTerminal, SecretDeadlines deadlines) {
    WipeText(secret);
    if (Read(secret, maxBytes, allowTerminal, deadlines)) return true;
    WipeText(secret);
    return false;
}

}  // namespace vorlyn::machine
