// Writes sign-in answers into the folder named on the command line: the seed corpus of
// account_activation_fuzz. A good answer, one with more members, and a few the reader refuses.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::string token = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";
        const std::vector<std::pair<std::string, std::string>> files = {
            {"token", R"({"deviceToken":")" + token + R"("})"},
            {"more_members", R"({"user":{"email":"tech@example.com","id":7},"deviceToken":")" + token + R"("})"},
            {"numeric_token", R"({"deviceToken":1234})"},
            {"short_token", R"({"deviceToken":")" + token.substr(1) + R"("})"},
        };
        bool ok = true;
        for (const auto& [name, text] : files) ok &= seeds.Write(name, text);
        return ok;
    });
}
