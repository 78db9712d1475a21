/*
 * Translates the history rows to text and back, keeping no state between calls. ParseFile cuts the
 * text at line feeds and hands each line to ParseLine, which rejects a bad line without spoiling
 * the others. FormatFile writes the fields in the order ParseLine expects, so the two must change
 * together. Tabs and line feeds are not escaped; StorableTarget keeps them out of targets instead.
 */
#include "directory/connection_history_file.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "foundation/activity_log.h"

namespace vorlyn::connectionhistory {

namespace {

using Entry = ConnectionHistory::Entry;

// Covers tab and line feed, the two separators of the file.
bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7F; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal number at the start of `text` after white space, with an optional sign, up to the first non-digit;
// nullopt without a digit or beyond 64 bits.
std::optional<std::int64_t> LeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    // Gathered as a negative value, whose range reaches one further than the positive one.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tests for overflow before multiplying. With -922337203685477580 gathered, a further 8
        // passes and gives exactly the minimum, while a 9 makes the limit -922337203685477579 and
        // is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart in 64 bits, so negating it would overflow.
    if (value == kMin) return std::nullopt;
    return -value;
}

// UTF-8 without NUL bytes as wide text; nullopt for anything else.
std::optional<std::wstring> Decode(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    std::wstring text = Utf8ToWideBounded(bytes.data(), bytes.size());
    // An empty result from non-empty bytes counts as a failed conversion; empty input is valid and
    // stays empty.
    if (text.empty() && !bytes.empty()) return std::nullopt;
    return text;
}

std::optional<Entry> ParseLine(std::string_view line) {
    const std::size_t firstTab = line.find('\t');
    if (firstTab == std::string_view::npos) return std::nullopt;
    const std::size_t secondTab = line.find('\t', firstTab + 1);
    if (secondTab == std::string_view::npos) return std::nullopt;
    const std::string_view rest = line.substr(secondTab + 1);
    // Without a third tab, `rest` is the outcome alone; such a three-field line is accepted and
    // gets 0 seconds.
    const std::size_t thirdTab = rest.find('\t');

    // LeadingNumber stops at the first non-digit, so a carriage return after the number does no
    // harm.
    const auto outcome = LeadingNumber(rest.substr(0, thirdTab));
    if (!outcome || *outcome < std::numeric_limits<std::int32_t>::min() ||
        *outcome > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    std::uint32_t seconds = 0;
    if (thirdTab != std::string_view::npos) {
        const auto read = LeadingNumber(rest.substr(thirdTab + 1));
        if (!read) return std::nullopt;
        seconds = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(*read, 0, std::numeric_limits<std::uint32_t>::max()));
    }
    auto when = Decode(line.substr(0, firstTab));
    auto target = Decode(line.substr(firstTab + 1, secondTab - firstTab - 1));
    if (!when || !target || !StorableTarget(*target)) return std::nullopt;
    // Only the upper side is mapped here. A negative outcome is kept as it is, and OutcomeLabel
    // shows it as "Failed" through its default case.
    const auto value = static_cast<int>(*outcome);
    return Entry{std::move(*when), std::move(*target),
                 static_cast<ConnectionHistory::Outcome>(value < 6 ? value : ConnectionHistory::kFailed), seconds};
}

}  // namespace

bool StorableTarget(std::wstring_view target) { return !target.empty() && std::ranges::none_of(target, IsControl); }

std::vector<Entry> ParseFile(std::string_view text) {
    std::vector<Entry> entries;
    // Counts accepted rows, not lines, so skipped lines take no place among the 100.
    while (!text.empty() && entries.size() < ConnectionHistory::kMaxRows) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a line feed is still parsed; the emptied view then ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (auto entry = ParseLine(line)) entries.push_back(std::move(*entry));
    }
    return entries;
}

// Always writes the seconds, so a row read from a three-field line gains a 0 at the next save. The
// minimum is needed because span::first must not be asked for more than the span holds.
std::string FormatFile(std::span<const Entry> entries) {
    std::string text;
    for (const Entry& entry : entries.first(std::min(entries.size(), ConnectionHistory::kMaxRows))) {
        text += WideToUtf8(entry.when);
        text += '\t';
        text += WideToUtf8(entry.target);
        text += '\t';
        text += std::to_string(static_cast<int>(entry.outcome));
        text += '\t';
        text += std::to_string(entry.durationSeconds);
        text += '\n';
    }
    return text;
}

}  // namespace vorlyn::connectionhistory
