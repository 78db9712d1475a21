#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn {

// The process-wide list of recent connections, newest first.
class ConnectionHistory {
public:
    // 0 and 1 show "Direct", 2 "Via server", 3 "Failed", 4 "Incoming (direct)", 5 "Incoming (server)".
    enum Outcome : int { kDirect = 0, kDirectPeerToPeer = 1, kViaServer = 2, kFailed = 3, kIncomingDirect = 4,
                         kIncomingServer = 5 };

    struct Row {
        std::wstring target;
        Outcome outcome;
        std::int64_t durationSeconds = 0;  // length of the session, once it has ended
    };

    static constexpr std::size_t kMaxRows = 100;

    static ConnectionHistory& Instance();
    ConnectionHistory() = default;

    // Updates the newest row when it has the same target, else inserts a row at the front.
    void Record(const std::wstring& target, Outcome outcome);
    // Sets the duration of the newest row of that target; nothing when the target has no row.
    void RecordDuration(const std::wstring& target, std::int64_t seconds);
    std::vector<Row> Rows() const;
    // Empties the list; true when that was kept.
    bool Clear();

private:
    mutable vorlyn::Mutex mutex_;
    std::vector<Row> rows_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn
