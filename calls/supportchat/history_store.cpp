/*
 * Keeps the installed history functions behind one lock and forwards history calls to them.
 * Loading, saving and erasing copy their function out first, so slow work leaves the lock free and
 * a store replaced meanwhile does not pull the function away.
 */
#include "calls/supportchat/history_store.h"

#include <utility>

#include "platform/mutex.h"

namespace vorlyn::supportchat {

namespace {

struct Installed {
    vorlyn::Mutex mutex;
    HistoryStore store VORLYN_GUARDED_BY(mutex);
};

// Never destroyed: the send queue's worker may still save while the process exits.
Installed& Store() {
    static Installed* installed = new Installed();
    return *installed;
}

// Picks the function by member pointer; an unset one comes back empty, which each caller tests.
template <typename Member>
Member Copy(Member HistoryStore::*member) {
    Installed& installed = Store();
    vorlyn::MutexLock lock(installed.mutex);
    return installed.store.*member;
}

}  // namespace

void SetHistoryStore(HistoryStore store) {
    Installed& installed = Store();
    vorlyn::MutexLock lock(installed.mutex);
    installed.store = std::move(store);
}

bool HistoryEnabled() {
    Installed& installed = Store();
    vorlyn::MutexLock lock(installed.mutex);
    // Runs under the lock, so `enabled` must not call back into this store.
    return installed.store.enabled && installed.store.enabled();
}

std::vector<Line> LoadHistory(const std::string& key) {
    const auto load = Copy(&HistoryStore::load);
    return load ? load(key) : std::vector<Line>();
}

void SaveHistory(const std::string& key, std::span<const Line> lines) {
    if (const auto save = Copy(&HistoryStore::save)) save(key, lines);
}

void EraseHistory(const std::string& key) {
    if (const auto erase = Copy(&HistoryStore::erase)) erase(key);
}

}  // namespace vorlyn::supportchat
