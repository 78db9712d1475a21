/*
 * Identifies running copies of the application from /proc and tells whether a pinned process is
 * still the one described earlier. Describe collects user, executable, role, start time and build
 * into an Instance, and SameProcess later compares the lasting parts of it. The start time is what
 * separates two processes that had the same pid, so both functions derive it through StartMicros.
 * An unreadable fact gives an empty description or a false answer, not a guess.
 */
#include "setup/running_copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "platform/unique_fd.h"

namespace vorlyn::lifecycle {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::size_t kMaxProcStatFileBytes = 256 * 1024;

// At most `maxBytes` of a small file; nullopt when unreadable or bigger.
std::optional<std::string> ReadSmallFile(const char* path, std::size_t maxBytes) {
    platform::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    // The one extra byte tells a file of exactly maxBytes from a bigger one without asking for its
    // size, which /proc files report as 0.
    std::string bytes(maxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > maxBytes) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

int RoleOf(const platform::PinnedProcess& process) {
    auto arguments = process.Arguments();
    if (!arguments) return kRoleUnreadable;
    const int role = ProcessRoleFromArguments(*arguments);
    // The copied command line is overwritten as soon as the role is known, as arguments can hold
    // private values.
    arguments->assign(arguments->size(), '\0');
    return role;
}

}  // namespace

ExecutableName SplitExecutable(std::string_view target) {
    // Linux adds this suffix to the /proc/PID/exe target once the file is unlinked, as happens
    // when an update replaces a running program. Removing it lets the file name still match its
    // family.
    const bool deleted = target.ends_with(kDeletedSuffix);
    if (deleted) target.remove_suffix(kDeletedSuffix.size());
    return {std::filesystem::path(target), deleted};
}

std::optional<std::uint64_t> BootTimeMicros() {
    const auto stat = ReadSmallFile("/proc/stat", kMaxProcStatFileBytes);
    if (!stat) return std::nullopt;
    // The leading newline ties the match to the start of a line, and the check for a newline after
    // the digits refuses a number that was cut short.
    constexpr std::string_view kKey = "\nbtime ";
    const std::size_t at = stat->find(kKey);
    if (at == std::string::npos) return std::nullopt;
    const char* first = stat->data() + at + kKey.size();
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(first, stat->data() + stat->size(), seconds);
    if (error != std::errc() || end == first || (*end != '\n')) return std::nullopt;
    return seconds * 1'000'000u;
}

std::optional<std::uint64_t> StartMicros(const platform::PinnedProcess& process) {
    const auto boot = BootTimeMicros();
    const auto sinceBoot = process.StartTime();
    if (!boot || !sinceBoot) return std::nullopt;
    // The division brings the process's time since boot to microseconds: a count of 12,340,000,000
    // adds 12,340,000.
    return *boot + static_cast<std::uint64_t>(sinceBoot->count() / 1000);
}

Instance Describe(const platform::PinnedProcess& process, pid_t pid, const std::optional<Instance>& lockRecord) {
    const auto ids = process.UserIds();
    if (!ids || (*ids)[0] != ::getuid() || !process.StillRunning()) return {};
    const auto target = process.Executable();
    if (!target) return {};
    const ExecutableName executable = SplitExecutable(*target);
    const int family = AppFamily(kAppIdentifier, executable.path.filename().string());
    if (family == kFamilyNone) return {};
    // A current copy in any role but the ordinary one is left out; the role is not examined for
    // other families.
    if (family == kFamilyCurrent && RoleOf(process) != kRoleOrdinary) return {};
    const auto start = StartMicros(process);
    if (!start) return {};

    Instance instance{.pid = pid, .family = family, .build = 0, .start = *start};
    // Once the executable is deleted, the build-number file at its old path may belong to a
    // replacement, so the build stays 0 unless the lock record supplies it.
    if (family == kFamilyCurrent && !executable.deleted) {
        const auto text =
            ReadSmallFile((executable.path.parent_path() / "build-number").c_str(), kMaxBuildNumberFileBytes);
        if (text) instance.build = ParseBuildNumber(*text);
    }
    // Matching the pid alone is not enough, since a stale record can name a pid now used by
    // another process; the start must agree too.
    if (lockRecord && lockRecord->pid == pid && lockRecord->build != 0 && family == kFamilyCurrent &&
        lockRecord->start == *start) {
        instance.build = lockRecord->build;
    }
    // Read after the pin: still running means every read above was of this process.
    return process.StillRunning() ? instance : Instance{};
}

bool SameProcess(const platform::PinnedProcess& process, const Instance& instance) {
    // The build is left out of the comparison; user, start and family decide.
    if (!process.StillRunning()) return false;
    const auto ids = process.UserIds();
    const auto target = process.Executable();
    const auto start = StartMicros(process);
    if (!ids || (*ids)[0] != ::getuid() || !target || !start || *start != instance.start) return false;
    return AppFamily(kAppIdentifier, SplitExecutable(*target).path.filename().string()) == instance.family;
}

std::vector<pid_t> RunningPids() {
    std::vector<pid_t> pids;
    DIR* folder = ::opendir("/proc");
    if (folder == nullptr) return pids;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name has to be a positive number: "1234" is taken, while "self" and "12a" are
        // not. A listed process may end before the caller pins it.
        if (error == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
    }
    ::closedir(folder);
    return pids;
}

}  // namespace vorlyn::lifecycle
