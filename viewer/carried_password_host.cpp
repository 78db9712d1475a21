/*
 * Remembers, in one mutex-guarded table, the device fingerprint expected for each dial target, and
 * answers whether a host may receive the password carried there.
 */
#include "viewer/carried_password_host.h"

#include <map>
#include <mutex>

namespace vorlyn {

namespace {

struct Expected {
    std::mutex mutex;
    std::map<std::string, std::string> fingerprints;  // by target
};

Expected& Table() {
    static auto* table = new Expected();
    return *table;
}

}  // namespace

void ExpectHostForCarriedPassword(const std::string& target, const std::string& fingerprint) {
    Expected& table = Table();
    std::lock_guard lock(table.mutex);
    // A later call for the same target replaces the earlier fingerprint.
    table.fingerprints[target] = fingerprint;
}

bool CarriedPasswordMayGoTo(const std::string& target, const std::string& fingerprint, bool hostConfirmedId) {
    if (hostConfirmedId) return true;
    // Refused before the lookup, so an empty fingerprint cannot match an empty stored one.
    if (fingerprint.empty()) return false;
    Expected& table = Table();
    std::lock_guard lock(table.mutex);
    const auto found = table.fingerprints.find(target);
    return found != table.fingerprints.end() && found->second == fingerprint;
}

}  // namespace vorlyn
