// Writes real file packs into the folder named on the command line: the seed corpus of file_pack_fuzz. The packs
// are made by the synchroniser's own packer from files in a temporary folder: one file, a folder of two, and an
// empty file beside a file with a long name.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/seed_folder.h"
#include "host/session/clipboard/file_pack.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace vorlyn;
    std::string pattern = (fs::temp_directory_path() / "vorlyn-file-pack-seeds-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root(pattern);
    const auto make = [&root](const fs::path& name, const std::string& contents) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << contents;
        return root / name;
    };
    const fs::path note = make("note.txt", "h\xC3\xA9llo\n");
    make("folder/a.bin", std::string(300, '\x01'));
    make("folder/inner/b.txt", "inner");
    const fs::path empty = make("empty", "");
    const fs::path longName = make(std::string(200, 'n') + ".dat", "long");
    const std::vector<std::vector<fs::path>> packs{{note}, {root / "folder"}, {empty, longName}};
    const int result = fuzz::RunSeedWriter(argc, argv, [&packs](fuzz::SeedFolder& seeds) {
        bool ok = true;
        int index = 0;
        for (const auto& items : packs) {
            const std::optional<FilePack> pack = PackFiles(items);
            ok &= pack.has_value() && seeds.Write("pack_" + std::to_string(index++), pack->bytes);
        }
        return ok;
    });
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return result;
}
