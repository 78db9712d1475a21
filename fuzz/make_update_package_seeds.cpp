// Writes update packages and manifests as a publisher makes them into the folder named on the command line:
// the seed corpus of update_package_fuzz. A good package, one with a link, one leaving its folder, and a
// manifest on its own.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seed_folder.h"
#include "tests/support/tar_package.h"

int main(int argc, char** argv) {
    using vorlyn::test::TarEntry;
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::string manifest = "identifier=com.vorlyn.remote\nbuild=559\narchitecture=x86_64\n";
        const std::vector<std::pair<std::string, std::vector<TarEntry>>> packages = {
            {"good", {TarEntry::File("manifest", manifest), TarEntry::Folder("Vorlyn-Remote/"),
                      TarEntry::File("Vorlyn-Remote/Vorlyn-Remote", "#!/bin/sh\n", 0755)}},
            {"link", {TarEntry::File("a/b", "x"), TarEntry::Link(TarEntry::Kind::Symlink, "a/c", "/etc")}},
            {"escape", {TarEntry::File("./a/../../b", "x"), TarEntry::File("/abs", "y")}},
        };
        bool ok = seeds.Write("manifest", manifest);
        const auto file = std::filesystem::temp_directory_path() / "make_update_package_seeds.tar.gz";
        for (const auto& [name, entries] : packages) {
            std::ostringstream bytes;
            ok &= vorlyn::test::WriteGzipTar(file, entries) && bool(bytes << std::ifstream(file, std::ios::binary).rdbuf()) &&
                  seeds.Write(name, bytes.str());
        }
        std::filesystem::remove(file);
        return ok;
    });
}
