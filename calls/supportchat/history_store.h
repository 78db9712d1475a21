#pragma once

// The store that keeps support-chat conversations between sessions, as four functions any of which may be empty.
// The application installs the one on disk at launch; tests install their own or none. The chat sides reach it
// only through the calls below, which take the store's lock just long enough to copy the function they need.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "calls/supportchat/chat_line.h"

namespace vorlyn::supportchat {

struct HistoryStore {
    std::function<bool()> enabled;                                          // history is wanted at all
    std::function<std::vector<Line>(const std::string& key)> load;          // oldest first; empty when none
    std::function<void(const std::string& key, std::span<const Line>)> save;  // replaces what the key holds
    std::function<void(const std::string& key)> erase;
};

// Replaces the process's store; an empty store switches history off.
void SetHistoryStore(HistoryStore store);

// The store's `enabled`, called under the store's lock; false without one.
bool HistoryEnabled();
// The store's `load`, `save` and `erase`, called outside the lock; a missing function loads nothing and writes
// nothing.
std::vector<Line> LoadHistory(const std::string& key);
void SaveHistory(const std::string& key, std::span<const Line> lines);
void EraseHistory(const std::string& key);

}  // namespace vorlyn::supportchat
