// Writes saved sign-in items into the folder named on the command line: the seed corpus of account_item_fuzz.
// A good item, one with an escaped e-mail, and a few the reader refuses.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::string token = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";
        const std::vector<std::pair<std::string, std::string>> files = {
            {"item", R"({"email":"ann@example.com","deviceToken":")" + token + R"("})"},
            {"escaped", R"({"email":"ann\u00e9@example.com","deviceToken":")" + token + R"("})"},
            {"extra_member", R"({"email":"a@b.c","deviceToken":")" + token + R"(","x":1})"},
            {"control_byte", R"({"email":"a\u0001@b.c","deviceToken":")" + token + R"("})"},
            {"short_token", R"({"email":"a@b.c","deviceToken":")" + token.substr(1) + R"("})"},
        };
        bool ok = true;
        for (const auto& [name, text] : files) ok &= seeds.Write(name, text);
        return ok;
    });
}
