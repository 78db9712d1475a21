/*
 * Holds the recent connections in memory and mirrors them to one small text file. Each method that
 * changes the rows takes the mutex, loads the stored rows if that has not happened yet, edits the
 * list and saves it through SaveLocked. Snapshot and TargetAt only read what is in memory, so they
 * see an empty list until Load or a change has run. The static functions turn stamps and outcomes
 * into display text and colours and touch none of the guarded state.
 */
#include "directory/connection_history.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "directory/connection_history_file.h"
#include "foundation/logger.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/unique_fd.h"

namespace vorlyn {

namespace {

// Owner read and write only, because the rows tell which machines the user connected to.
constexpr mode_t kHistoryFileMode = 0600;

// Wide text of a number in at least two digits.
std::wstring TwoDigits(int value) {
    // Sixteen places hold any 32-bit number with its sign and the terminator, so nothing is cut: 7
    // gives "07", 123 gives "123".
    std::array<wchar_t, 16> text{};
    std::swprintf(text.data(), text.size(), L"%02d", value);
    return text.data();
}

// A calendar day without a time, so "today" and "yesterday" are decided by the date and not by
// elapsed hours.
struct Date {
    int year, month, day;
    bool operator==(const Date&) const = default;
};

// std::tm counts years from 1900 and months from 0, so 126, 2, 14 becomes 2026, 3, 14.
Date DateOf(const std::tm& tm) { return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}; }

// Reads "%d-%d-%d %d:%d" as the C library's scanner would: each number after optional white space and a sign,
// the dashes and the colon exactly; the blank is the white space (or none) before the hour. Text after the minute is ignored.
class StampReader {
public:
    // The reader keeps only a view; the string behind it must outlive the reader, as `narrow` does
    // in FormatWhen.
    explicit StampReader(std::string_view text) : text_(text) {}

    // On failure `out` keeps its old value. In "2026-03" the first call stops at the dash, which
    // Literal must take before the next call, or the dash would be read as the sign of -3.
    bool Number(int& out) {
        SkipSpace();
        std::size_t i = pos_;
        bool negative = false;
        if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) negative = text_[i++] == '-';
        if (i == text_.size() || text_[i] < '0' || text_[i] > '9') return false;
        long long value = 0;
        for (; i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; ++i) {
            value = value * 10 + (text_[i] - '0');
            // Tested after every digit, so the value never exceeds 1000009 and the cast to int
            // below cannot overflow, however long the run of digits.
            if (value > 100000) return false;  // far beyond every field's range
        }
        pos_ = i;
        out = static_cast<int>(negative ? -value : value);
        return true;
    }
    // Skips no white space, so "2026 -03" fails at the blank before the dash.
    bool Literal(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

private:
    void SkipSpace() {
        while (pos_ < text_.size() && std::string_view(" \t\n\v\f\r").find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

ConnectionHistory& ConnectionHistory::Instance() {
    // The language makes this initialization happen once even with several threads. The object is
    // never deleted, so code still running at process exit can use it.
    static auto* history = new ConnectionHistory();
    return *history;
}

// Loading and saving do not go through this path; they open the folder and name the file relative
// to its descriptor.
std::optional<std::filesystem::path> ConnectionHistory::FilePath() const {
    const auto folder = platform::UserFolderPath(platform::UserFolder::AppSupport);
    if (!folder) return std::nullopt;
    return *folder / kFileName;
}

void ConnectionHistory::Load() {
    MutexLock lock(mutex_);
    LoadLocked();
}

void ConnectionHistory::LoadLocked() {
    if (loaded_) return;
    // Set before any early return, so the file is tried once whatever comes of it; after a failed
    // read the list starts empty.
    loaded_ = true;
    auto& log = common::Logger::GetCoreLogger();
    if (!platform::UserFolderPath(platform::UserFolder::AppSupport)) {
        log->warn("[HISTORY] No application-support folder for this user; connections are not stored.");
        return;
    }
    const platform::UniqueFd folder(platform::OpenAppSupportFolder());
    if (folder.get() < 0) return;
    const platform::FileContents contents =
        platform::ReadFileBoundedAt(folder.get(), kFileName, connectionhistory::kMaxFileBytes, false);
    // Points into `contents`, which must stay alive until ParseFile has copied the rows out.
    std::string_view text(reinterpret_cast<const char*>(contents.bytes.data()), contents.bytes.size());
    // Without any line feed in the part read, rfind returns npos, adding 1 wraps to 0 and the text
    // becomes empty, so no row is loaded.
    if (contents.status == platform::FileReadStatus::TooLarge) {
        // The bound may cut a line short; only whole lines are read.
        text = text.substr(0, text.rfind('\n') + 1);
    } else if (contents.status != platform::FileReadStatus::Ok) {
        return;
    }
    entries_ = connectionhistory::ParseFile(text);
    log->info("[HISTORY] Loaded {} previous connection(s).", entries_.size());
}

// A failed write leaves the rows in memory as they are, and the next save writes the full list
// again. Only Clear passes the result on to its caller.
bool ConnectionHistory::SaveLocked() {
    const platform::UniqueFd folder(platform::OpenAppSupportFolder());
    const std::string text = connectionhistory::FormatFile(entries_);
    const bool written = folder.get() >= 0 &&
                         platform::WriteFileAtomicallyAt(
                             folder.get(), kFileName, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                             kHistoryFileMode, true) == platform::AtomicWriteResult::Written;
    if (!written) common::Logger::GetCoreLogger()->warn("[HISTORY] Could not write connection history file.");
    return written;
}

void ConnectionHistory::Record(const std::wstring& target, Outcome outcome) {
    if (!connectionhistory::StorableTarget(target)) {
        if (!target.empty()) common::Logger::GetCoreLogger()->warn("[HISTORY] Refused a target with a control character.");
        return;
    }
    MutexLock lock(mutex_);
    LoadLocked();
    // Only the newest row is compared: connecting to A, A leaves one row with the later time,
    // while A, B, A leaves three.
    if (!entries_.empty() && entries_.front().target == target) {
        entries_.front().when = NowStamp();
        entries_.front().outcome = outcome;
    } else {
        entries_.insert(entries_.begin(), Entry{NowStamp(), target, outcome, 0});
        // At most one row is added per call, so a full list grows to 101 and drops the oldest,
        // which sits at the end.
        if (entries_.size() > kMaxRows) entries_.resize(kMaxRows);
    }
    SaveLocked();
}

void ConnectionHistory::RecordDuration(const std::wstring& target, std::uint32_t seconds) {
    if (seconds == 0 || target.empty()) return;
    MutexLock lock(mutex_);
    LoadLocked();
    // Rows run from newest to oldest, so the first match is the latest connection; older rows of
    // the same target keep their durations.
    const auto entry = std::ranges::find(entries_, target, &Entry::target);
    if (entry == entries_.end()) return;
    entry->durationSeconds = seconds;
    SaveLocked();
}

// The copy is made under the lock, so the caller can walk it while other threads record.
std::vector<ConnectionHistory::Entry> ConnectionHistory::Snapshot() const {
    MutexLock lock(mutex_);
    return entries_;
}

// An index taken from an earlier Snapshot may name another row by now, since Record inserts at the
// front.
std::wstring ConnectionHistory::TargetAt(std::size_t index) const {
    MutexLock lock(mutex_);
    return index < entries_.size() ? entries_[index].target : std::wstring();
}

bool ConnectionHistory::Clear() {
    MutexLock lock(mutex_);
    // Marks the file as read, so a later Load cannot bring the old rows back even when the write
    // below fails.
    LoadLocked();
    entries_.clear();
    return SaveLocked();
}

// The layout must stay readable by FormatWhen, which parses these stamps again. Seconds are
// dropped.
std::wstring ConnectionHistory::NowStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::array<wchar_t, 64> text{};
    std::swprintf(text.data(), text.size(), L"%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text.data();
}

std::wstring ConnectionHistory::FormatWhen(std::wstring_view stamp) { return FormatWhen(stamp, std::time(nullptr)); }

std::wstring ConnectionHistory::FormatWhen(std::wstring_view stamp, std::time_t now) {
    // Must come before the narrowing, which would cut a character to its low byte: U+0131 would
    // turn into the digit 1.
    if (std::ranges::any_of(stamp, [](wchar_t c) { return c < 0 || c > 0x7F; })) return std::wstring(stamp);
    const std::string narrow(stamp.begin(), stamp.end());
    StampReader reader(narrow);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    // The && chain reads strictly from left to right and stops at the first mismatch. "2026-03-14
    // 09:05" gives 2026, 3, 14, 9 and 5; the blank is skipped by the Number call for the hour.
    const bool read = reader.Number(year) && reader.Literal('-') && reader.Number(month) && reader.Literal('-') &&
                      reader.Number(day) && reader.Number(hour) && reader.Literal(':') &&
                      reader.Number(minute);
    // Day 31 passes for every month. mktime carries the excess over, so a stamp of 2026-02-30 is
    // shown as 3/2/26.
    if (!read || year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59) {
        return std::wstring(stamp);
    }
    std::tm parsed{};
    parsed.tm_year = year - 1900;
    parsed.tm_mon = month - 1;
    parsed.tm_mday = day;
    parsed.tm_hour = hour;
    parsed.tm_min = minute;
    // Lets the C library decide whether daylight saving applied on that date; a fixed 0 would show
    // summer times an hour off.
    parsed.tm_isdst = -1;
    const std::time_t point = std::mktime(&parsed);
    if (point == static_cast<std::time_t>(-1)) return std::wstring(stamp);

    std::tm today{};
    ::localtime_r(&now, &today);
    std::tm noon = today;
    noon.tm_hour = 12;
    noon.tm_min = 0;
    noon.tm_sec = 0;
    noon.tm_isdst = -1;
    // Counting back from noon stays on the previous day even when a clock change makes a day 23 or
    // 25 hours long. From 00:30 after a 23-hour day, 24 hours back would land two dates earlier.
    const std::time_t yesterdayNoon = std::mktime(&noon) - 86400;
    std::tm yesterday{};
    ::localtime_r(&yesterdayNoon, &yesterday);

    std::tm shown{};
    ::localtime_r(&point, &shown);
    const std::wstring time = TwoDigits(shown.tm_hour) + L":" + TwoDigits(shown.tm_min);
    const Date date{year, month, day};
    if (date == DateOf(today)) return L"Today " + time;
    if (date == DateOf(yesterday)) return L"Yesterday " + time;
    // tm_year counts from 1900, so 2026 is 126 and the remainder 26; 2005 gives 105 and, padded,
    // "05".
    return std::to_wstring(shown.tm_mon + 1) + L"/" + std::to_wstring(shown.tm_mday) + L"/" +
           TwoDigits(shown.tm_year % 100) + L" " + time;
}

// The views point at string literals, so they stay valid for the life of the process.
std::wstring_view ConnectionHistory::OutcomeLabel(Outcome outcome) {
    switch (outcome) {
        case kDirect:
        case kDirectPeerToPeer: return L"Direct";
        case kViaServer: return L"Via server";
        case kIncomingDirect: return L"Incoming (direct)";
        case kIncomingServer: return L"Incoming (server)";
        default: return L"Failed";
    }
}

std::uint32_t ConnectionHistory::OutcomeColor(Outcome outcome) {
    const auto rgb = [](std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
        // For 34, 197, 94 this gives 0x5EC522: red 0x22 lowest, then green 0xC5, then blue 0x5E.
        return red | green << 8 | blue << 16;
    };
    // Splits the outcomes differently from OutcomeLabel: the two direct kinds share a label but
    // not a colour, the two incoming kinds share a colour but not a label.
    switch (outcome) {
        case kDirect: return rgb(34, 197, 94);
        case kDirectPeerToPeer: return rgb(56, 189, 248);
        case kViaServer: return rgb(251, 191, 36);
        case kIncomingDirect:
        case kIncomingServer: return rgb(168, 85, 247);
        default: return rgb(248, 113, 113);
    }
}

}  // namespace vorlyn
