/*
 * Repeats write(2) until nothing is left, dropping the bytes each short write took and retrying
 * after a signal; the text overload views its characters as bytes and uses the same loop.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace vorlyn::platform {

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool WriteAll(int fd, std::string_view text) {
    return WriteAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace vorlyn::platform
