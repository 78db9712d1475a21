/*
 * Splits a text into entries and hands them over one at a time, stopping at the first bad line; a
 * separate parser turns digits into a port number. Size and control bytes are checked before the
 * first entry, but a later bad line leaves the earlier entries already taken.
 */
#include "foundation/key_value_lines.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace vorlyn {

namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    // Blank text ends here, since substr from npos would throw.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool HasControlByte(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        // Where char is signed, UTF-8 bytes above 0x7F are negative and would pass for control
        // bytes without the cast.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7F;
    });
}

std::unexpected<common::Error> Bad(std::size_t line, std::string_view what) {
    return common::Fail(common::ErrorCode::InvalidInput, "line " + std::to_string(line) + ": " + std::string(what));
}

}  // namespace

std::expected<void, common::Error> ReadKeyValueLines(
    std::string_view text, std::size_t maxBytes,
    const std::function<std::optional<std::string>(const KeyValueLine&)>& take) {
    if (text.size() > maxBytes) {
        return common::Fail(common::ErrorCode::InvalidInput, "longer than " + std::to_string(maxBytes) + " bytes");
    }
    if (HasControlByte(text)) return common::Fail(common::ErrorCode::InvalidInput, "holds a control byte");

    std::vector<std::string_view> seen;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a newline ends at the text's size.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (line.empty() || line.front() == '#') continue;

        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return Bad(number, "not a key=value line");
        // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". Both views point into
        // `text`.
        const KeyValueLine entry{number, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
        if (std::ranges::find(seen, entry.key) != seen.end()) return Bad(number, "key given twice");
        seen.push_back(entry.key);
        if (auto refused = take(entry)) return Bad(number, *refused);
    }
    return {};
}

std::optional<std::uint16_t> ParsePortNumber(std::string_view text) {
    // Five digits reach at most 99999, so the value cannot overflow.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first non-digit, so "80x" fails the end check.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace vorlyn
