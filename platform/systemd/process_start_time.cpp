#include "platform/systemd/process_start_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string>

#include "platform/unique_fd.h"

namespace vorlyn::platform::systemd {

namespace {

// A stat line is a few hundred bytes; the command name is at most 64.
constexpr std::size_t kMaxStatBytes = 2048;
// Fields counted from the state (field 3) to the start time (field 22).
constexpr int kFieldsAfterName = 20;

}  // namespace

std::optional<std::uint64_t> ParseProcessStartTime(std::string_view stat) {
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || stat.find('(') > close) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    std::string_view field;
    for (int index = 0; index < kFieldsAfterName; ++index) {
        if (!rest.starts_with(' ')) return std::nullopt;
        rest.remove_prefix(1);
        const std::size_t end = rest.find_first_of(" \n");
        field = rest.substr(0, end);
        if (field.empty()) return std::nullopt;
        rest.remove_prefix(field.size());
    }
    std::uint64_t ticks = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return ticks;
}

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
    return ParseProcessStartTime(std::string_view(buffer.data(), size));
}

}  // namespace vorlyn::platform::systemd
