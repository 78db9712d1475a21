// Writes control-socket request payloads into the folder named on the command line: the seed corpus of
// control_request_fuzz. Requests as the client writes them, with secrets, escapes and an authorization, and
// a few the service refuses.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"
#include "managed/control/envelope.h"

int main(int argc, char** argv) {
    using vorlyn::machine::EncodeRequest;
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::string>> written = {
            {"status", *EncodeRequest("status", "", "")},
            {"configure", *EncodeRequest("configure", R"({"background":true,"keepAwake":false,"uiMode":"visible"})",
                                         std::string(64, 'c'))},
            {"password", *EncodeRequest("set-password", "p\"a\\s\ns \xC3\xA9", "0123456789abcdef" + std::string(48, '7'))},
            {"pulse", *EncodeRequest("pulse", R"({"lease":"0a1b"})", "")},
        };
        const std::vector<std::pair<std::string, std::string>> refused = {
            {"four_members", R"({"action":"a","input":"","authorization":"","x":""})"},
            {"bad_action", R"({"action":"a\u0001","input":"","authorization":""})"},
            {"authorization_not_hex", R"({"action":"retry","input":"","authorization":"ABC"})"},
        };
        bool ok = true;
        for (const auto& [name, text] : written) ok &= seeds.Write(name, text);
        for (const auto& [name, text] : refused) ok &= seeds.Write(name, text);
        return ok;
    });
}
