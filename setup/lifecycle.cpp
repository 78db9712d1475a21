/*
 * Elects one primary process per instance lock file and lets it retire the others. BecomePrimary
 * takes a flock on the file, hands its start over to a copy that ranks before it or ends those
 * that do not, and writes its own record into the file so that later starts can identify the
 * holder. WatchForOlderCopies then repeats the clean-up from the main queue. The election state is
 * plain main-thread data, and the clean-up does nothing until an election has begun; the
 * termination flag is atomic, and setting it stops further passes.
 */
#include "setup/lifecycle.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/unique_fd.h"
#include "setup/login_jobs.h"
#include "setup/running_copies.h"

namespace vorlyn::lifecycle {

namespace {

using Clock = std::chrono::steady_clock;
using platform::PinnedProcess;
using platform::UniqueFd;

constexpr std::chrono::milliseconds kPumpSlice{50};
constexpr std::chrono::milliseconds kWatchInterval{2000};

std::atomic<bool> g_terminating{false};
// Main thread only.
bool g_elected = false;
// Set while a pass runs. Retire pumps the main queue, which can run WatchTick inside the pass, and
// the nested RemoveOlderCopies must then return at once.
bool g_removing = false;
bool g_watching = false;
Instance g_self;
// Stays open after BecomePrimary returns, because closing the descriptor would release the flock.
UniqueFd g_lock{-1};

const std::shared_ptr<spdlog::logger>& LifecycleLog() { return common::Logger::GetCoreLogger(); }

void Pump() { platform::MainQueue::Instance().RunFor(kPumpSlice); }

// A user interface runs on a screen (not Qt's offscreen platform), so an alert can be answered.
bool DisplayAvailable() {
    if (platform::ui::Application::Current() == nullptr) return false;
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    if (platformName != nullptr && std::string_view(platformName).starts_with("offscreen")) return false;
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

void ExplainFailure() {
    constexpr const char* kMessage = "Vorlyn Remote could not finish closing another copy";
    constexpr const char* kAdvice = "Quit the other Vorlyn Remote copy, then open this version again.";
    LifecycleLog()->error("[LIFECYCLE] {}. {}", kMessage, kAdvice);
    if (!DisplayAvailable()) return;
    platform::ui::RunAlert({.message = kMessage, .informativeText = kAdvice, .buttons = {"OK"}});
}

// A regular file of the real uid with one link, mode 0600; -1 otherwise.
UniqueFd OpenInstanceLock(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fd;
    struct stat info {};
    // The checks look at the open descriptor, so they hold for the very file that is locked later.
    // The mode given to open applies only to a file it creates; fchmod, last so that a rejected
    // file is left alone, brings an existing one to 0600 too.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() || info.st_nlink != 1 ||
        ::fchmod(fd.get(), 0600) != 0) {
        return UniqueFd(-1);
    }
    return fd;
}

std::optional<Instance> ReadLockRecord() {
    if (g_lock.get() < 0) return std::nullopt;
    char bytes[kMaxLockRecordBytes];
    const ssize_t n = ::pread(g_lock.get(), bytes, sizeof bytes, 0);
    if (n <= 0) return std::nullopt;
    return ParseLockRecord(std::string_view(bytes, static_cast<std::size_t>(n)));
}

bool WriteLockRecord() {
    const std::string record = FormatLockRecord(g_self);
    // Truncated first, so that a shorter record leaves no bytes of a longer earlier one behind. A
    // reader between the two calls finds an empty file, which ReadLockRecord reports as no record.
    return ::ftruncate(g_lock.get(), 0) == 0 &&
           ::pwrite(g_lock.get(), record.data(), record.size(), 0) == static_cast<ssize_t>(record.size());
}

Instance DescribePid(pid_t pid) {
    const auto process = PinnedProcess::Open(pid);
    return process ? Describe(*process, pid, ReadLockRecord()) : Instance{};
}

// Waits, pumping the main queue, until the pinned process has ended; false when it still runs at `limit`.
bool WaitUntilGone(const PinnedProcess& process, const Instance& instance, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The process is tested before the clock, so one that ended during the last slice counts as
    // gone even past the limit.
    while (SameProcess(process, instance)) {
        if (Clock::now() >= deadline) return false;
        Pump();
    }
    return true;
}

// True means that `other` no longer runs or is this process; false that its login job could not be
// stopped or that it outlived both waits. The identity is checked again after the slow steps,
// because the process can end during them.
bool Retire(const Instance& other) {
    if (other.pid == g_self.pid) return true;
    const auto process = PinnedProcess::Open(other.pid);
    if (!process || !SameProcess(*process, other)) return true;
    if (!installer::StopLoginJobForProcess(other.pid)) return false;
    if (!SameProcess(*process, other)) return true;

    std::fprintf(stderr, "[LIFECYCLE] Replacing Vorlyn pid=%d build=%u with build=%u.\n", other.pid, other.build,
                 g_self.build);
    std::fflush(stderr);
    // A retirement waits about 6 s at most: 4 s after SIGTERM, then 2 s after SIGKILL. When
    // SIGTERM cannot be sent, its wait is skipped.
    if (process->Signal(SIGTERM) && WaitUntilGone(*process, other, kPoliteQuitLimit)) return true;
    if (!SameProcess(*process, other)) return true;
    LifecycleLog()->warn("[LIFECYCLE] pid {} did not quit when asked; forcing it.", other.pid);
    (void)process->Signal(SIGKILL);
    return WaitUntilGone(*process, other, kForcedQuitLimit);
}

// The copies that share this process's instance lock: several homes of one uid (test installations) each
// elect their own primary.
std::vector<Instance> RunningCopies() {
    std::vector<Instance> copies;
    struct stat lock {};
    if (::fstat(g_lock.get(), &lock) != 0) return copies;
    for (const pid_t pid : RunningPids()) {
        if (pid == g_self.pid) continue;
        const auto process = PinnedProcess::Open(pid);
        if (!process) continue;
        const Instance copy = Describe(*process, pid, ReadLockRecord());
        // The lock file is recognised by device and inode, not by path. Any answer from HasOpen
        // other than a definite yes leaves the copy out, so it is neither handed over to nor
        // retired.
        if (copy.family == kFamilyNone || process->HasOpen(lock.st_dev, lock.st_ino) != true) continue;
        copies.push_back(copy);
    }
    return copies;
}

void HandOver(const Election& election, const Instance& primary) {
    LifecycleLog()->info("[LIFECYCLE] Build {} (pid {}) runs already; handing this start over to it.", primary.build,
                         primary.pid);
    // A failed send is only logged: BecomePrimary returns false after a hand-over either way.
    if (!SendInstanceMessage(election.socketPath, election.handOver)) {
        LifecycleLog()->warn("[LIFECYCLE] The running copy did not answer on {}.", election.socketPath.string());
    }
}

void WatchTick() {
    if (Terminating()) return;
    RemoveOlderCopies();
    // Posted after the pass, so the 2 s are counted from its end. When termination begins during a
    // pass, one more tick is posted and returns at its first line.
    platform::MainQueue::Instance().PostAfter(kWatchInterval, WatchTick);
}

}  // namespace

std::optional<Election> DefaultElection(InstanceMessage handOver) {
    const auto folder = platform::UserFolderPath(platform::UserFolder::AppSupport);
    if (!folder) return std::nullopt;
    return Election{.lockFile = *folder / "app-instance.lock",
                    .socketPath = InstanceSocketPath().value_or(std::filesystem::path()),
                    .handOver = std::move(handOver)};
}

bool BecomePrimary(std::uint32_t build) {
    const auto election = DefaultElection();
    if (!election) {
        ExplainFailure();
        return false;
    }
    return BecomePrimary(build, *election);
}

bool BecomePrimary(std::uint32_t build, const Election& election) {
    // 1. This process as the others will see it.
    g_elected = true;
    g_self = {.pid = ::getpid(), .family = kFamilyCurrent, .build = build, .start = 0};
    const auto self = PinnedProcess::Open(g_self.pid);
    if (!self) return false;
    const auto ids = self->UserIds();
    const auto start = StartMicros(*self);
    if (!ids || (*ids)[0] != ::getuid() || !start) return false;
    g_self.start = *start;

    // 2-3. The lock file, safe to hold.
    g_lock = UniqueFd(-1);
    if (!platform::EnsureFolder(election.lockFile.parent_path(), 0700)) {
        ExplainFailure();
        return false;
    }
    g_lock = OpenInstanceLock(election.lockFile);
    if (g_lock.get() < 0) {
        LifecycleLog()->warn("[LIFECYCLE] The instance lock {} is unsafe or cannot be opened.",
                             election.lockFile.string());
        ExplainFailure();
        return false;
    }

    // 4. The election: an identified holder is handed over to or retired; an unidentified one is waited for.
    const auto deadline = Clock::now() + election.deadline;
    // Tried without blocking, so that each round can look at the recorded holder and keep the main
    // queue running. After a successful Retire a later try gets the lock; with no record, or one
    // that does not fit a running copy, the loop just waits until the deadline.
    while (::flock(g_lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (const auto record = ReadLockRecord()) {
            const Instance holder = DescribePid(record->pid);
            // The start time tells the recorded process from a later one that got the same pid: a
            // record of pid 4211 with start 100 does not fit a pid 4211 that started at 900.
            if (holder.family != kFamilyNone && holder.start == record->start && holder.pid != g_self.pid) {
                if (RanksBefore(holder, g_self)) {
                    HandOver(election, holder);
                    return false;
                }
                if (!Retire(holder)) {
                    ExplainFailure();
                    return false;
                }
            }
        }
        Pump();
        if (Clock::now() >= deadline) {
            LifecycleLog()->warn("[LIFECYCLE] The instance lock stayed held by an unknown process.");
            ExplainFailure();
            return false;
        }
    }

    // 5. A copy that ranks before this one and does not hold the lock (yet) still wins.
    const std::vector<Instance> copies = RunningCopies();
    const Instance* first = nullptr;
    for (const Instance& copy : copies) {
        // Keeps the best-ranked candidate, so that with several copies ahead of this one the start
        // goes to just one of them.
        if (copy.family == kFamilyCurrent && RanksBefore(copy, g_self) && (!first || RanksBefore(copy, *first))) {
            first = &copy;
        }
    }
    if (first != nullptr) {
        HandOver(election, *first);
        return false;
    }

    // 6-7. Recorded as the primary; every other copy retires.
    if (!WriteLockRecord()) {
        ExplainFailure();
        return false;
    }
    // The record is already written, so a copy that starts during these waits finds this process
    // named as the holder.
    for (const Instance& copy : copies) {
        if (!Retire(copy)) {
            ExplainFailure();
            return false;
        }
    }
    LifecycleLog()->info("[LIFECYCLE] Primary copy: pid {}, build {}.", g_self.pid, g_self.build);
    return true;
}

void RemoveOlderCopies() {
    if (g_removing || Terminating()) return;
    g_removing = true;
    if (g_elected) {
        for (const Instance& copy : RunningCopies()) {
            // A legacy copy goes whatever its build, any other only with a lower one: with this
            // process at build 120, a copy at 119 is retired and another at 120 stays.
            if (copy.family == kFamilyLegacy || copy.build < g_self.build) Retire(copy);
        }
    }
    g_removing = false;
}

void WatchForOlderCopies() {
    if (g_watching) return;
    g_watching = true;
    // Posted before the first pass, whose waits pump the queue: a tick that falls due meanwhile
    // finds g_removing set and only posts the next one.
    platform::MainQueue::Instance().PostAfter(kWatchInterval, WatchTick);
    RemoveOlderCopies();
}

void BeginTermination(std::function<int()> exitCode, std::chrono::milliseconds limit) {
    // The exchange lets a single caller through, even when two threads call at the same time.
    if (g_terminating.exchange(true)) return;
    // A thread of its own, because the main thread may be the one that hangs. `exitCode` is called
    // on this thread, so it must work there while the rest of the process still runs.
    std::thread([exitCode = std::move(exitCode), limit] {
        std::this_thread::sleep_for(limit);
        static constexpr char kLine[] = "[LIFECYCLE] Quit cleanup exceeded 8 seconds; exiting.";
        std::fprintf(stderr, "%s\n", kLine);
        std::fflush(stderr);
        LifecycleLog()->error(kLine);
        LifecycleLog()->flush();
        const int code = exitCode ? exitCode() : 0;
        // _Exit runs no atexit handlers or static destructors, which could hang as well; that is
        // why standard error and the log are flushed before it.
        std::_Exit(code != 0 ? code : kForcedQuitExitCode);
    }).detach();
}

bool Terminating() { return g_terminating.load(); }

}  // namespace vorlyn::lifecycle
