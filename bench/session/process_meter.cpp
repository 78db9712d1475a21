/*
 * Measures CPU time and sent bytes by parsing text from /proc. File reading is kept apart from the
 * parsers, which take plain strings. A file that cannot be read becomes empty text, which the
 * parsers turn into no value, so a process that vanishes midway needs no special handling. Both
 * results are running totals, so a cost over a period is the difference between two calls.
 */
#include "bench/session/process_meter.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace vorlyn::sessionbench {

namespace {

constexpr std::size_t kMaxProcFile = 1 << 20;

// Reads at most kMaxProcFile bytes and trims to the count actually read, so a failed open yields
// an empty string.
std::string ReadProcFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string text(kMaxProcFile, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

// The whole text must be the number: "12a" and empty text both give none.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<StatLine> ParseStatLine(const std::string& line) {
    // The command name is in parentheses and may hold blanks and parentheses: the fields follow the last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    // fields[0] is field 3, so field n sits at fields[n - 3]: the parent at 1, utime at 11, stime
    // at 12. Reading stops at 13 because nothing later is used.
    for (std::string field; fields.size() < 13 && rest >> field;) fields.push_back(field);
    // Field 3 is the state; 4 the parent, 14 and 15 utime and stime.
    if (fields.size() < 13) return std::nullopt;
    const auto parent = ParseNumber<pid_t>(fields[1]);
    const auto user = ParseNumber<std::uint64_t>(fields[11]);
    const auto system = ParseNumber<std::uint64_t>(fields[12]);
    if (!parent || !user || !system) return std::nullopt;
    return StatLine{*parent, *user + *system};
}

std::optional<double> ProcessTreeCpuSeconds(pid_t pid) {
    std::map<pid_t, StatLine> all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto number = ParseNumber<pid_t>(entry.path().filename().string());
        // Entries of /proc that are not process numbers are skipped.
        if (!number) continue;
        // A process that ended after the listing leaves no parsable line and is left out of the
        // snapshot.
        if (const auto stat = ParseStatLine(ReadProcFile(entry.path() / "stat"))) all[*number] = *stat;
    }
    if (!all.contains(pid)) return std::nullopt;
    std::uint64_t ticks = 0;
    // Walks down from `pid` with a stack, finding children by scanning the snapshot for entries
    // whose parent is the process just taken off.
    std::vector<pid_t> open = {pid};
    while (!open.empty()) {
        const pid_t next = open.back();
        open.pop_back();
        ticks += all[next].ticks;
        for (const auto& [child, stat] : all) {
            if (stat.parent == next) open.push_back(child);
        }
    }
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

std::optional<std::uint64_t> ParseNetDevTx(const std::string& text, const std::string& link) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::size_t start = line.find_first_not_of(' ');
        // The name between the padding and the colon must match in full, so "eth0" does not pick
        // up the line of "eth01".
        if (line.compare(start, colon - start, link) != 0 || colon - start != link.size()) continue;
        // Eight receive counters, then the sent bytes.
        std::istringstream counters(line.substr(colon + 1));
        std::string field;
        for (int i = 0; i < 9 && counters >> field; ++i) {
            if (i == 8) return ParseNumber<std::uint64_t>(field);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> LinkTxBytes(pid_t pid, const std::string& link) {
    return ParseNetDevTx(ReadProcFile("/proc/" + std::to_string(pid) + "/net/dev"), link);
}

}  // namespace vorlyn::sessionbench
