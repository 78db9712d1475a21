#include "directory/connection_history.h"

#include <algorithm>

namespace vorlyn {

ConnectionHistory& ConnectionHistory::Instance() {
    static auto* history = new ConnectionHistory();
    return *history;
}

void ConnectionHistory::Record(const std::wstring& target, Outcome outcome) {
    vorlyn::MutexLock lock(mutex_);
    if (!rows_.empty() && rows_.front().target == target) {
        rows_.front().outcome = outcome;
        return;
    }
    rows_.insert(rows_.begin(), Row{target, outcome});
    if (rows_.size() > kMaxRows) rows_.resize(kMaxRows);
}

void ConnectionHistory::RecordDuration(const std::wstring& target, std::int64_t seconds) {
    vorlyn::MutexLock lock(mutex_);
    const auto row = std::ranges::find(rows_, target, &Row::target);
    if (row != rows_.end()) row->durationSeconds = seconds;
}

std::vector<ConnectionHistory::Row> ConnectionHistory::Rows() const {
    vorlyn::MutexLock lock(mutex_);
    return rows_;
}

bool ConnectionHistory::Clear() {
    vorlyn::MutexLock lock(mutex_);
    rows_.clear();
    return true;
}

}  // namespace vorlyn
