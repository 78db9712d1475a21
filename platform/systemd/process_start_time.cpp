#include "platform/systemd/process_start_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/process_inspection.h"
#include "platform/unique_fd.h"

namespace vorlyn::platform::systemd {

namespace {

// A stat line is a few hundred bytes; the command name is at most 64.
constexpr std::size_t kMaxStatBytes = 2048;

}  // namespace

std::optional<std::uint64_t> ProcessStartTime(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::array<char, kMaxStatBytes> buffer{};
    std::size_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data() + size, buffer.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        if (size == buffer.size()) return std::nullopt;
    }
    return StartTicksFromStat(std::string_view(buffer.data(), size));
}

}  // namespace vorlyn::platform::systemd
