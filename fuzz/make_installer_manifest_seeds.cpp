// Writes installer manifests as the build writes them into the folder named on the command line: the seed
// corpus of installer_manifest_fuzz. One with both installed programs, one with a single file and an epoch in
// its version, and one refused for a path that climbs out.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::string sha = "5f1d0c2e9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d";
        const std::string head = "vorlyn-installer-manifest 1\npackage vorlyn-remote\n";
        const std::vector<std::pair<std::string, std::string>> files = {
            {"two_programs", head + "version 1.4.0\narchitecture amd64\nsize 18874368\nsha256 " + sha + "\nfile " +
                                 sha + " /opt/Vorlyn-Remote/Vorlyn-Remote\nfile " + sha +
                                 " /opt/Vorlyn-Remote/VorlYnRemoteService\n"},
            {"one_file", head + "version 2:1.4.0-1~rc1\narchitecture arm64\nsize 1\nsha256 " + sha + "\nfile " + sha +
                             " /usr/share/polkit-1/actions/com.vorlyn.remote.policy\n"},
            {"climbing_path", head + "version 1.4.0\narchitecture all\nsize 9\nsha256 " + sha + "\nfile " + sha +
                                  " /opt/../etc/shadow\n"},
        };
        bool ok = true;
        for (const auto& [name, text] : files) ok &= seeds.Write(name, text);
        return ok;
    });
}
