#pragma once

// The host keys this user has trusted, one per host ID: the first connection to an ID that proves
// itself remembers the key its secure channel showed, and a later answer for the same ID with another
// key is stopped before anything is sent.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "net/known_host_keys_file.h"
#include "platform/mutex.h"

namespace vorlyn {

enum class HostKeyVerdict { kFirstSeen, kTrusted, kChanged };

class KnownHostKeys {
public:
    // The file in `folder`, which is created 0700 when missing and must be this user's alone.
    explicit KnownHostKeys(std::filesystem::path folder);
    // The file in the folder `openFolder` opens (a descriptor, or -1).
    explicit KnownHostKeys(std::function<int()> openFolder);

    // The store in the user's application-support folder; nullptr when the user has none.
    static std::shared_ptr<KnownHostKeys> OfThisUser();

    HostKeyVerdict Check(std::uint32_t id, std::string_view key) const;
    // Trusts `key` for `id` from now on, replacing any earlier key.
    std::expected<void, common::Error> Trust(std::uint32_t id, std::string_view key);

private:
    std::map<std::uint32_t, std::string> ReadLocked() const;

    std::function<int()> openFolder_;
    mutable Mutex mutex_;
};

// The store the viewer's handshake consults; without one, nothing is remembered or checked.
void InstallKnownHostKeys(std::shared_ptr<KnownHostKeys> keys);
std::shared_ptr<KnownHostKeys> InstalledKnownHostKeys();

}  // namespace vorlyn
