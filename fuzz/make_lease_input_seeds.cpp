// Writes host-lease action inputs into the folder named on the command line: the seed corpus of
// lease_input_fuzz. The inputs the application sends, and a few the service refuses.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::string lease(64, 'a');
        const std::vector<std::pair<std::string, std::string>> inputs = {
            {"claim", R"({"background":true})"},
            {"release", R"({"lease":")" + lease + R"("})"},
            {"login_peer", R"({"lease":")" + lease + R"(","peer":")" + std::string(128, 'f') + R"("})"},
            {"pulse", R"({"lease":")" + lease + R"(","screen":true,"input":false,"online":true,"active":3})"},
            {"pulse_extra", R"({"lease":"x","screen":true,"input":false,"online":true,"active":3,"more":1})"},
            {"pulse_negative", R"({"lease":"x","screen":true,"input":false,"online":true,"active":-1})"},
        };
        bool ok = true;
        for (const auto& [name, text] : inputs) ok &= seeds.Write(name, text);
        return ok;
    });
}
