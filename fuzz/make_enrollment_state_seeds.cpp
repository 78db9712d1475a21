// Writes enrollment state texts into the folder named on the command line: the seed corpus of
// enrollment_state_fuzz. Pending, registered, refused and recovering states as EncodeState writes them, one
// without its optional members, and a few the reader refuses.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"
#include "managed/enrollment/state.h"

// Builds its states by copying and changing: pending is the base of registered and recovering, and
// registered is the base of refused, so a field changed in one reaches the states copied from it.
// The encoded states and three hand-written texts then go into one list of names and contents,
// which a single loop writes out.
int main(int argc, char** argv) {
    using namespace vorlyn::enrollment;
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        State pending;
        pending.installationId = std::string(64, 'a');
        pending.remoteId = "012345678";
        pending.identityFingerprint = std::string(64, 'b');
        pending.hostToken = std::string(64, 'c');
        pending.deploymentCode = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
        // Hashed while the code is still set: registered clears the code below but keeps this hash
        // through the copy.
        pending.deploymentCodeHash = CodeHash(pending.deploymentCode);

        State registered = pending;
        registered.deploymentCode.clear();
        registered.deviceId = "dev-1";
        registered.companyId = "company:7";
        registered.customerId = "Customer_9";

        State refused = registered;
        refused.blocked = true;
        refused.rejectionHttpStatus = 422;
        refused.rejectionDetails = {"json", "invalid_deployment_code", {"deploymentCode", "hostToken"}};

        // Starts from pending, not registered, so it still carries the deployment code and gets
        // only the old device and company IDs.
        State recovering = pending;
        recovering.restoreAccessPending = true;
        recovering.recoveryDeviceId = "old-dev";
        recovering.recoveryCompanyId = "old.co";

        // "short" leaves out the rejection and recovery members. "bad_status" holds 600, one past
        // the last HTTP status class (500 to 599).
        const std::vector<std::pair<std::string, std::string>> texts = {
            {"pending", EncodeState(pending)},
            {"registered", EncodeState(registered)},
            {"refused", EncodeState(refused)},
            {"recovering", EncodeState(recovering)},
            {"short",
             R"({"schemaVersion":1,"installationId":")" + std::string(64, 'a') +
                 R"(","remoteId":"987654321","identityFingerprint":")" + std::string(64, 'b') + R"(","hostToken":")" +
                 std::string(64, 'c') + R"(","deploymentCode":"","deviceId":"d","companyId":"c","customerId":"u",)" +
                 R"("deploymentCodeHash":")" + std::string(64, 'd') + R"(","blocked":false})"},
            {"bad_status", R"({"schemaVersion":1,"rejectionHttpStatus":600})"},
            {"bad_details", R"({"rejectionDetails":{"format":"json","reason":"","fields":["version","name"]}})"},
        };
        bool ok = true;
        // &= does not short-circuit, so the remaining seeds are still written after one fails.
        for (const auto& [name, text] : texts) ok &= seeds.Write(name, text);
        return ok;
    });
}
