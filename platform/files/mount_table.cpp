/*
 * Reads the mount table as text and turns it into MountEntry records. ReadMountInfo only fetches
 * bytes and ParseMountInfo only works on text, so the two can be used apart. ParseLine takes the
 * fields off the front of a line with NextField, skips to the "-" separator, and decodes fields
 * only after the line is split. A line that does not fit yields nothing, and parsing goes on with
 * the next.
 */
#include "platform/files/mount_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <initializer_list>

namespace vorlyn::platform::files {

namespace {

// ParseLine uses indexes 2 (device), 3 (root) and 4 (mount point) of these; the others only have
// to be present and not oversized.
constexpr std::size_t kFieldsBeforeOptional = 6;

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The next space-separated field of `line`, or nullopt at its end.
std::optional<std::string_view> NextField(std::string_view& line) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    const std::size_t end = line.find(' ');
    const std::string_view field = line.substr(0, end);
    // The rest keeps its leading space, which the next call skips together with any further ones.
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    return field;
}

bool ParseNumber(std::string_view text, std::uint32_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "8x" is refused by the end
    // check; a number beyond 32 bits is refused by the error.
    return error == std::errc{} && end == text.data() + text.size();
}

bool ParseDevice(std::string_view text, MountEntry& entry) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    return ParseNumber(text.substr(0, colon), entry.major) && ParseNumber(text.substr(colon + 1), entry.minor);
}

std::optional<MountEntry> ParseLine(std::string_view line) {
    std::array<std::string_view, kFieldsBeforeOptional> fixed;
    for (auto& field : fixed) {
        const auto next = NextField(line);
        if (!next || next->size() > kMaxMountFieldBytes) return std::nullopt;
        field = *next;
    }
    // Optional fields (shared:N, master:N, ...) up to the lone "-".
    for (;;) {
        const auto next = NextField(line);
        if (!next) return std::nullopt;
        if (*next == "-") break;
    }
    const auto fs_type = NextField(line);
    const auto source = NextField(line);
    if (!fs_type || !source || fs_type->size() > kMaxMountFieldBytes || source->size() > kMaxMountFieldBytes) {
        return std::nullopt;
    }

    MountEntry entry;
    if (!ParseDevice(fixed[2], entry)) return std::nullopt;
    // Decoding before the split would let an escaped space cut a path in two: "/mnt/My\040Disk"
    // must arrive as one field and only then become "/mnt/My Disk".
    entry.root = DecodeMountField(fixed[3]);
    entry.mount_point = DecodeMountField(fixed[4]);
    if (!entry.root.starts_with('/') || !entry.mount_point.starts_with('/')) return std::nullopt;
    entry.fs_type = DecodeMountField(*fs_type);
    entry.source = DecodeMountField(*source);
    // A NUL byte (\000) cannot be part of a path handed to the kernel.
    for (const std::string* text : {&entry.root, &entry.mount_point, &entry.source}) {
        if (text->find('\0') != std::string::npos) return std::nullopt;
    }
    return entry;
}

}  // namespace

std::string DecodeMountField(std::string_view field) {
    std::string decoded;
    decoded.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The size check keeps the three digit reads inside the field. A first digit of at most 3
        // keeps the value within a byte: \377 is 255, and \040 is 0 * 64 + 4 * 8 + 0 = 32, a
        // space.
        if (field[i] == '\\' && field.size() - i >= 4 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
            decoded.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            decoded.push_back(field[i]);
        }
    }
    return decoded;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    text = text.substr(0, kMaxMountInfoBytes);
    std::vector<MountEntry> entries;
    while (!text.empty() && entries.size() < kMaxMountEntries) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (auto entry = ParseLine(line)) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<std::string> ReadMountInfo(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::array<char, 16384> chunk;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        // The loop ends once the limit is reached, so `text` is still shorter than it here and the
        // subtraction cannot wrap.
        text.append(chunk.data(), std::min(static_cast<std::size_t>(n), kMaxMountInfoBytes - text.size()));
        if (text.size() >= kMaxMountInfoBytes) break;
    }
    ::close(fd);
    return text;
}

}  // namespace vorlyn::platform::files
