// Writes trusted host keys files into the folder named on the command line: the seed corpus of
// known_host_keys_fuzz. A file as the application writes it and one with the lines the reader skips.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::string key(128, 'a');
        std::string written;
        for (int i = 0; i < 20; ++i) written += std::to_string(100000000 + i * 7919) + " " + key + "\n";
        const std::vector<std::pair<std::string, std::string>> files = {
            {"written", written},
            {"odd_lines", "123456789 " + key + "\r\n12345678 " + key + "\n123456789  " + key + "\n" +
                              "123456789 " + std::string(128, 'A') + "\n987654321 " + key.substr(1) + "g\n\n" +
                              "123456789 " + key},
        };
        bool ok = true;
        for (const auto& [name, text] : files) ok &= seeds.Write(name, text);
        return ok;
    });
}
