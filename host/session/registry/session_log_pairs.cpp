/*
 * Stores one log pair per socket number in a mutex-guarded map, where a note replaces the previous
 * pair and a take empties the entry.
 */
#include "host/session/registry/session_log_pairs.h"

#include <map>
#include <utility>

#include "platform/mutex.h"

namespace vorlyn {

namespace {

struct SessionLogPairs {
    vorlyn::Mutex mutex;
    std::map<int, SessionLogPair> bySocket VORLYN_GUARDED_BY(mutex);
};

SessionLogPairs& g_sessionLogPairs() {
    static auto& pairs = *new SessionLogPairs;
    return pairs;
}

}  // namespace

void NoteSessionLogPair(int socket, SessionLogPair pair) {
    auto& pairs = g_sessionLogPairs();
    vorlyn::MutexLock lock(pairs.mutex);
    pairs.bySocket.insert_or_assign(socket, std::move(pair));
}

std::optional<SessionLogPair> TakeSessionLogPair(int socket) {
    auto& pairs = g_sessionLogPairs();
    vorlyn::MutexLock lock(pairs.mutex);
    const auto entry = pairs.bySocket.find(socket);
    if (entry == pairs.bySocket.end()) return std::nullopt;
    SessionLogPair pair = std::move(entry->second);
    // Taking removes the entry, so a second take yields nothing and a later connection with the
    // same socket number cannot inherit the pair.
    pairs.bySocket.erase(entry);
    return pair;
}

}  // namespace vorlyn
