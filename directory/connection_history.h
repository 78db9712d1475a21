#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn {

// The process-wide list of recent connections, newest first, kept in "connection_history.txt" of the
// user's application-support folder. Every change reads the file first (once per process) and then
// replaces it whole, so a change made before Load never loses the stored rows.
class ConnectionHistory {
public:
    // 0 and 1 show "Direct", 2 "Via server", 3 "Failed", 4 "Incoming (direct)", 5 "Incoming (server)"; any
    // other value read from the file shows "Failed".
    enum Outcome : int { kDirect = 0, kDirectPeerToPeer = 1, kViaServer = 2, kFailed = 3, kIncomingDirect = 4,
                         kIncomingServer = 5 };

    struct Entry {
        std::wstring when;    // local "YYYY-MM-DD HH:MM"
        std::wstring target;  // the other side's device ID or address; never empty, no control characters
        Outcome outcome = kDirect;
        std::uint32_t durationSeconds = 0;  // length of the connection, once it has ended
    };

    static constexpr std::size_t kMaxRows = 100;
    static constexpr std::string_view kFileName = "connection_history.txt";

    // Process-wide, never destroyed.
    static ConnectionHistory& Instance();
    ConnectionHistory() = default;

    // The file in the user's application-support folder; nullopt without one (nothing is stored then).
    std::optional<std::filesystem::path> FilePath() const;
    // Reads the file once per process; later calls do nothing.
    void Load();
    // Updates the newest row when it has the same target, else inserts a row at the front. An empty target or
    // one with a control character is refused.
    void Record(const std::wstring& target, Outcome outcome);
    // Sets the duration of the newest row of that target; nothing for 0 seconds or a target without a row.
    void RecordDuration(const std::wstring& target, std::uint32_t seconds);
    std::vector<Entry> Snapshot() const;
    // The target of that row; empty when out of range.
    std::wstring TargetAt(std::size_t index) const;
    // Empties the list; true only when the empty file was written.
    bool Clear();

    // "Today 09:05", "Yesterday 21:40", or "3/14/26 09:05" for older days (24-hour time, month/day/year);
    // a stamp that does not read as a local date and time comes back unchanged.
    static std::wstring FormatWhen(std::wstring_view stamp);
    static std::wstring FormatWhen(std::wstring_view stamp, std::time_t now);
    static std::wstring_view OutcomeLabel(Outcome outcome);
    // Red in bits 0-7, green in 8-15, blue in 16-23.
    static std::uint32_t OutcomeColor(Outcome outcome);

    // The current local time as "YYYY-MM-DD HH:MM".
    static std::wstring NowStamp();

private:
    void LoadLocked() VORLYN_REQUIRES(mutex_);
    bool SaveLocked() VORLYN_REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::vector<Entry> entries_ VORLYN_GUARDED_BY(mutex_);
    bool loaded_ VORLYN_GUARDED_BY(mutex_) = false;
};

}  // namespace vorlyn
