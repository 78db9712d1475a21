// Writes inputs of managed_host_items_fuzz into the folder named on the command line: a flag byte (1 state
// found, 2 state failed, 4 policy found, 8 policy failed, 16 marker) and the state and policy bytes split by a
// NUL. Nothing stored, a registered state with each policy, a pending recovery, and unreadable mixtures.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"
#include "managed/enrollment/state.h"

int main(int argc, char** argv) {
    using namespace vorlyn::enrollment;
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        State pending;
        pending.installationId = std::string(64, 'a');
        pending.remoteId = "012345678";
        pending.identityFingerprint = std::string(64, 'b');
        pending.hostToken = std::string(64, 'c');
        pending.deploymentCode = std::string(64, 'd');
        pending.deploymentCodeHash = CodeHash(pending.deploymentCode);
        State registered = pending;
        registered.deploymentCode.clear();
        registered.deviceId = "dev-1";
        registered.companyId = "company:7";
        registered.customerId = "Customer_9";
        State recovering = pending;
        recovering.restoreAccessPending = true;

        const auto item = [](char flags, const std::string& state, const std::string& policy) {
            return std::string(1, flags) + state + std::string(1, '\0') + policy;
        };
        const std::vector<std::pair<std::string, std::string>> inputs = {
            {"nothing", std::string(1, '\0')},
            {"registered_allowed", item(1 | 4, EncodeState(registered), "allowed")},
            {"registered_blocked", item(1 | 4, EncodeState(registered), "blocked")},
            {"recovering_marker", item(1 | 16, EncodeState(recovering), "")},
            {"policy_only", item(4, "", "allowed")},
            {"capital_policy", item(1 | 4, EncodeState(registered), "Allowed")},
            {"state_failed", item(1 | 2 | 4, "", "allowed")},
        };
        for (const auto& [name, input] : inputs) {
            if (!seeds.Write(name, input)) return false;
        }
        return true;
    });
}
