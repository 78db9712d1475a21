// Writes settings texts of `--managed-host configure` into the folder named on the command line: the seed
// corpus of managed_host_settings_fuzz. Accepted ones with each member and a few the parser refuses.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::string terms = R"("acceptTermsVersion":"2026-10-08.1")";
        const std::vector<std::pair<std::string, std::string>> texts = {
            {"terms", "{" + terms + "}"},
            {"all", "{" + terms + R"(,"password":"correct horse","startAtLogin":true})"},
            {"wide_password", "{" + terms + ",\"password\":\"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\"}"},
            {"escaped_password", "{" + terms + R"(,"password":"\u00e9\u00e9\u00e9\u00e9\ud83d\ude00x"})"},
            {"short_password", "{" + terms + R"(,"password":"1234567"})"},
            {"extra_member", "{" + terms + R"(,"background":true})"},
            {"other_terms", R"({"acceptTermsVersion":"2025-01-01.1"})"},
        };
        for (const auto& [name, text] : texts) {
            if (!seeds.Write(name, text)) return false;
        }
        return true;
    });
}
