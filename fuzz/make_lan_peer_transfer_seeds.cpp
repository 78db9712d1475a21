// Writes --get/--put values as a test passes them into the folder named on the command line: the seed corpus of
// lan_peer_transfer_fuzz (direction byte, source, newline, destination).

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::string>> values = {
            {"get_folder", "\x01" "C:\\tmp\\vorlyn-test-x\\files\\tree\n/tmp"},
            {"put_folder", std::string(1, '\0') + "/tmp/vorlyn-test-x/tree\nC:\\tmp\\vorlyn-test-y\\files"},
            {"get_drive_root", "\x01" "C:\\\n/tmp"},
            {"put_dot_dot", std::string(1, '\0') + "/tmp/../etc\nD:\\in"},
            {"get_not_utf8", "\x01" "C:\\bad\xff\n/tmp"},
        };
        bool ok = true;
        for (const auto& [name, text] : values) ok &= seeds.Write(name, text);
        return ok;
    });
}
