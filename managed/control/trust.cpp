/*
 * Decides whether the process at the other end of a control-socket connection runs an installed
 * executable. The caller takes ConnectionMoment once the connection exists, gets uid and pid from
 * Peer, and hands pid and moment to TrustedProcess. It must judge the uid itself, as
 * TrustedProcess does not report it. The checks there run on one pinned process: start time,
 * executable, installed tree, loader variables, and last whether it still runs.
 */
#include "managed/control/trust.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "foundation/logger.h"
#include "platform/paths.h"
#include "platform/process_inspection.h"

namespace vorlyn::machine {
namespace {

namespace fs = std::filesystem;

// Linux adds this to the target of a process's /proc exe link once the file is unlinked, for
// instance when a running binary is replaced.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// Mode 0755 passes with owner 0; 0775 fails on the group's write bit.
bool RootControlled(const struct stat& info) {
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every folder from the machine root down to the executable's, and the executable itself: no symbolic
// link, owned by root, writable by neither group nor others. Nobody but root can then replace the file.
bool InstalledByRoot(const fs::path& executable) {
    const fs::path root = platform::MachineRoot();
    // A comparison of the path texts alone. With a root of /m, /m/bin/x gives bin/x, while /n/x
    // gives ../n/x and is refused as lying outside.
    const fs::path relative = executable.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") return false;

    struct stat info{};
    if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !RootControlled(info)) return false;
    fs::path walked = root;
    const fs::path name = relative.filename();
    // lstat does not follow links, so a symbolic link fails the folder test. For bin/x this loop
    // checks bin, and the file x is checked after it as a regular file.
    for (const fs::path& part : relative.parent_path()) {
        walked /= part;
        if (::lstat(walked.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !RootControlled(info)) return false;
    }
    walked /= name;
    return ::lstat(walked.c_str(), &info) == 0 && S_ISREG(info.st_mode) && RootControlled(info);
}

bool RefuseProcess(pid_t pid, std::string_view reason) {
    common::Logger::GetCoreLogger()->warn("[TRUST] Process {} is not trusted: {}.", pid, reason);
    return false;
}

// A root process that this unprivileged caller may not look into.
bool UninspectableRoot(const platform::PinnedProcess& process, int error) {
    // Only a permission error counts, and only for a caller that is not root; other read errors
    // lead to a refusal.
    if ((error != EACCES && error != EPERM) || ::geteuid() == 0) return false;
    const auto ids = process.UserIds();
    return ids && std::ranges::all_of(*ids, [](uid_t id) { return id == 0; });
}

}  // namespace

fs::path ApplicationExecutable() {
    return platform::MachineFolderPath(platform::MachineFolder::Applications) / "Vorlyn-Remote";
}

fs::path ServiceExecutable() {
    return platform::MachineFolderPath(platform::MachineFolder::Applications) / "VorlYnRemoteService";
}

fs::path SocketPath() {
    return platform::MachineFolderPath(platform::MachineFolder::ServiceRun) / "control.sock";
}

std::chrono::nanoseconds ConnectionMoment() {
    // The boot clock keeps counting during suspend, as process start times do, so the two can be
    // compared.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool Peer(int socket, uid_t& uid, pid_t& pid) {
    const auto peer = platform::SocketPeer(socket);
    // Linux reports pid 0 for a peer that the caller's pid namespace cannot see. On false, uid and
    // pid are left as they were.
    if (!peer || peer->pid <= 0) return false;
    uid = peer->uid;
    pid = peer->pid;
    return true;
}

bool TrustedProcess(pid_t pid, bool service, std::chrono::nanoseconds connectedAt) {
    const auto process = platform::PinnedProcess::Open(pid);
    if (!process) return RefuseProcess(pid, "it cannot be pinned");

    const auto started = process->StartTime();
    if (!started) return RefuseProcess(pid, "its start time is unknown");
    if (*started > connectedAt) return RefuseProcess(pid, "it started after the connection");

    const fs::path expected = service ? ServiceExecutable() : ApplicationExecutable();
    const auto executable = process->Executable();
    // False only when the service is being checked and its executable is closed to this
    // unprivileged caller because the process is root's. An executable unreadable for another
    // reason stays in the inspected branch and is refused there.
    const bool inspectable = executable || !service || !UninspectableRoot(*process, executable.error());
    if (inspectable) {
        if (!executable) return RefuseProcess(pid, "its executable cannot be read");
        // The comparison below would refuse this path too; testing the suffix first logs the more
        // exact reason.
        if (executable->ends_with(kDeletedSuffix)) return RefuseProcess(pid, "its executable was deleted");
        if (*executable != expected.native()) return RefuseProcess(pid, "it does not run the installed executable");
    }
    if (!InstalledByRoot(expected)) return RefuseProcess(pid, "the installed executable is not under root's control");
    if (inspectable) {
        const auto loaderVariables = process->SetsLoaderVariables();
        if (!loaderVariables) return RefuseProcess(pid, "its environment cannot be read");
        if (*loaderVariables) return RefuseProcess(pid, "its environment sets a loader variable");
    }

    if (!process->StillRunning()) return RefuseProcess(pid, "it ended during the checks");
    return true;
}

}  // namespace vorlyn::machine
