// Writes --click values as a test passes them into the folder named on the command line: the seed corpus of
// lan_peer_click_fuzz.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::string>> values = {
            {"card_face", "250,300@800x600"},
            {"largest", "16383,16383@16384x16384"},
            {"outside", "800,0@800x600"},
            {"no_size", "1,1"},
        };
        bool ok = true;
        for (const auto& [name, text] : values) ok &= seeds.Write(name, text);
        return ok;
    });
}
