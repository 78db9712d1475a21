// Writes reply bodies into the folder named on the command line: the seed corpus of setup_status_fuzz. Status
// bodies as the service writes them, save errors and an enrolment refusal with its details.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::string>> bodies = {
            {"status", R"({"installed":true,"service_running":true,"configured":true,"terms_accepted":true,)"
                       R"("background_enabled":true,"keep_awake_enabled":false,"ui_mode":"visible",)"
                       R"("unattended_configured":true,"company_registration_enabled":true,"host_running":true,)"
                       R"("access_blocked":false,"signalling_registered":true,"remote_id":"123456789",)"
                       R"("enrollment":{"state":"registered","companyId":"c-1","customerId":"k-2"}})"},
            {"unconfigured", R"({"installed":true,"service_running":true,"backend_contract_confirmed":false})"},
            {"error", R"({"error":"administrator_authorization_cancelled"})"},
            {"rejection", R"({"enrollment":{"rejection_http_status":422,"rejection_endpoint":"enrol",)"
                          R"("rejection_details":{"format":"json","reason":"","fields":["name","platform"]}}})"},
        };
        bool ok = true;
        for (const auto& [name, text] : bodies) ok &= seeds.Write(name, text);
        return ok;
    });
}
