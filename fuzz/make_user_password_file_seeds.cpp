// Writes per-user unattended-password files into the folder named on the command line: the seed corpus of
// user_password_file_fuzz. A well-formed file and a few that are refused.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

namespace {

std::string PasswordFile(std::uint32_t saltLength, std::uint32_t verifierLength) {
    std::string bytes = "AUTH";
    for (const std::uint32_t length : {saltLength, verifierLength}) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    return bytes + std::string(32, '\x11') + std::string(32, '\x22');
}

}  // namespace

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::string>> files = {
            {"good", PasswordFile(32, 32)},
            {"longer", PasswordFile(32, 32) + "x"},
            {"short_salt", PasswordFile(31, 32)},
            {"header_only", PasswordFile(32, 32).substr(0, 12)},
        };
        bool ok = true;
        for (const auto& [name, bytes] : files) ok &= seeds.Write(name, bytes);
        return ok;
    });
}
