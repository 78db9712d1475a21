#include "net/known_host_keys_file.h"

#include <charconv>
#include <cstdio>

namespace vorlyn {

namespace {

constexpr std::size_t kIdDigits = 9;
constexpr std::size_t kKeyDigits = 128;

bool AllOf(std::string_view text, bool (*accepted)(char)) {
    for (const char c : text) {
        if (!accepted(c)) return false;
    }
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

// "<9 digits> <128 hex digits>", nothing else.
bool ParseLine(std::string_view line, std::uint32_t& id, std::string_view& key) {
    if (line.size() != kIdDigits + 1 + kKeyDigits || line[kIdDigits] != ' ') return false;
    const std::string_view digits = line.substr(0, kIdDigits);
    key = line.substr(kIdDigits + 1);
    if (!AllOf(digits, IsDigit) || !IsHostKeyText(key)) return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), id);
    return true;
}

}  // namespace

bool IsHostKeyText(std::string_view key) { return key.size() == kKeyDigits && AllOf(key, IsLowerHex); }

std::map<std::uint32_t, std::string> ParseKnownHostKeys(std::string_view text) {
    std::map<std::uint32_t, std::string> keys;
    while (!text.empty() && keys.size() < kKnownHostKeysMaxEntries) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::uint32_t id = 0;
        std::string_view key;
        if (ParseLine(line, id, key)) keys.emplace(id, key);
    }
    return keys;
}

std::string FormatKnownHostKeys(const std::map<std::uint32_t, std::string>& keys) {
    std::string text;
    text.reserve(keys.size() * (kIdDigits + kKeyDigits + 2));
    char digits[kIdDigits + 1];
    for (const auto& [id, key] : keys) {
        std::snprintf(digits, sizeof digits, "%09u", id % 1000000000u);
        text.append(digits).append(1, ' ').append(key).append(1, '\n');
    }
    return text;
}

}  // namespace vorlyn
