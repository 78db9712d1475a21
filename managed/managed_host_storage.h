#pragma once

// Where the per-user managed host keeps its state: a private folder with the lock file and the
// "access-blocked" marker, and two items of the user's secret store.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "managed/enrollment/state.h"

namespace vorlyn::managedhost {

inline constexpr std::string_view kSecretService = "com.vorlyn.remote.managed-host";
inline constexpr std::string_view kStateAccount = "state";
inline constexpr std::string_view kPolicyAccount = "access-policy";
inline constexpr std::size_t kMaxItemBytes = 8192;

// The user's folder for the managed host; none for root or without a home folder.
std::optional<std::filesystem::path> Directory();

// One stored item: not found (both false), found (its bytes), or failed (unreadable, over-long).
struct ReadResult {
    bool found = false;
    bool failed = false;
    std::string text;
};

ReadResult ReadItem(std::string_view account);

struct Loaded {
    std::optional<enrollment::State> state;
    bool failed = false;   // the stored items are unreadable or inconsistent
    bool blocked = false;  // remote access must be blocked
};

// The rules that turn the two items and the marker into a loaded state; no side effects.
Loaded Decide(const ReadResult& state, const ReadResult& policy, bool markerBlocks);

// Reads the items and the marker. The caller holds a Lock.
Loaded Load();

// The exclusive lock on the folder's "lock" file, held for the object's life.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace vorlyn::managedhost
