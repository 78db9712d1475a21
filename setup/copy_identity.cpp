/*
 * Turns the texts that describe running copies into values and orders the copies. A name pair, a
 * command line or a build file each yields one value, a lock record yields a whole Instance, and
 * RanksBefore decides between two Instances. No state is kept between calls, and malformed input
 * gives a fallback value or nullopt.
 */
#include "setup/copy_identity.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vorlyn::lifecycle {

namespace {

// A whole token of decimal digits (leading zeros allowed) that fits `Number`.
template <typename Number>
std::optional<Number> Digits(std::string_view token) {
    // The digit test comes first because from_chars would accept a leading minus sign for a signed
    // Number such as pid_t.
    if (token.empty() || !std::ranges::all_of(token, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    Number value{};
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Overflow ends here: "4294967296" read as uint32_t reports an error instead of wrapping to 0.
    if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

}  // namespace

int AppFamily(std::string_view identifier, std::string_view executable) {
    if (identifier == "com.vorlyn.remote" &&
        (executable == "VorlYN" || executable == "Vorlyn-Remote" || executable == "Vorlyn Remote")) {
        return kFamilyCurrent;
    }
    if (identifier == "software.vorlyn.remote" && executable == "Vorlyn Remote") return kFamilyLegacy;
    return kFamilyNone;
}

int ProcessRoleFromArguments(std::string_view cmdline) {
    if (cmdline.empty() || cmdline.back() != '\0') return kRoleUnreadable;
    std::string_view arguments[4];
    std::size_t count = 0;
    for (std::size_t start = 0; start < cmdline.size(); ++count) {
        if (count == kMaxArguments) return kRoleUnreadable;
        // The last byte is known to be a NUL, so find cannot fail here and start ends exactly at
        // the size. Arguments past the fourth are counted but not kept.
        const std::size_t end = cmdline.find('\0', start);
        if (count < std::size(arguments)) arguments[count] = cmdline.substr(start, end - start);
        start = end + 1;
    }
    if (count == 2 && (arguments[1] == "--setup" || arguments[1] == "--setup-if-needed" ||
                       arguments[1] == "--setup-installation")) {
        return kRoleSetup;
    }
    // The count includes the program name, and the fourth argument may hold anything.
    if (count == 4 && arguments[1] == "--setup-installation" && arguments[2] == "--accepted-terms") return kRoleSetup;
    return kRoleOrdinary;
}

std::uint32_t ParseBuildNumber(std::string_view text) {
    if (text.size() > kMaxBuildNumberFileBytes) return 0;
    if (text.ends_with('\n')) text.remove_suffix(1);
    return Digits<std::uint32_t>(text).value_or(0);
}

std::optional<Instance> ParseLockRecord(std::string_view text) {
    if (text.size() > kMaxLockRecordBytes || !text.ends_with('\n')) return std::nullopt;
    text.remove_suffix(1);
    const std::size_t first = text.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto pid = Digits<pid_t>(text.substr(0, first));
    // In "412 1700 35\n" first is 3 and second is 8, so the start is the 4 characters from offset
    // 4. A third space would fall into the build token and fail there.
    const auto start = Digits<std::uint64_t>(text.substr(first + 1, second - first - 1));
    const auto build = Digits<std::uint32_t>(text.substr(second + 1));
    // A build of 0, meaning unknown, is accepted, while a pid of 0 is not.
    if (!pid || *pid <= 0 || !start || !build) return std::nullopt;
    return Instance{.pid = *pid, .family = kFamilyCurrent, .build = *build, .start = *start};
}

std::string FormatLockRecord(const Instance& primary) {
    return std::to_string(primary.pid) + " " + std::to_string(primary.start) + " " + std::to_string(primary.build) + "\n";
}

// Each field matters only when the ones before it are equal, so build 12 beats build 11 even if it
// started later. Two equal Instances rank neither way.
bool RanksBefore(const Instance& a, const Instance& b) {
    if (a.family != b.family) return a.family == kFamilyCurrent;
    if (a.build != b.build) return a.build > b.build;
    if (a.start != b.start) return a.start < b.start;
    return a.pid < b.pid;
}

}  // namespace vorlyn::lifecycle
