#include "directory/connection_history.h"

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

std::vector<ConnectionHistory::Row> ConnectionHistory::Rows() const {
    vorlyn::MutexLock lock(mutex_);
    return rows_;
}

}  // namespace vorlyn
