#pragma once

// The root-owned folder that holds the machine record ("state.json"), the lock that keeps a second
// service away ("service.lock") and the access-block marker ("access-blocked"). Users serialise their
// calls; nothing is cached.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "managed/machine/record.h"

namespace vorlyn::machine {

class Store {
public:
    // Opens or creates `folder` (each missing component 0700), walking down from `base`, and takes the lock.
    // `folder` must lie below `base` (the machine root: "/" in production). For owner 0 the base and every
    // folder between it and `folder` must be root's and writable by no one else; `folder` itself must be
    // the owner's and closed to group and others. Never throws; an unsafe folder or a lock held elsewhere
    // leaves the store not ready.
    Store(const std::filesystem::path& folder, uid_t owner, const std::filesystem::path& base = "/");
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool Ready() const;
    // True with no record when "state.json" does not exist; true with the record when it is sound; false
    // for everything else.
    bool Read(std::optional<Record>& record) const;
    // Replaces "state.json" atomically.
    bool Write(const Record& record);
    // True unless the marker is certainly absent (a store that is not ready is blocked).
    bool Blocked() const;
    bool SetBlocked(bool blocked);

private:
    int directory_ = -1;
    int lock_ = -1;
    uid_t owner_ = 0;
};

}  // namespace vorlyn::machine
