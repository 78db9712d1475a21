// Writes names a host's listing or a local folder may hold into the folder named on the command line: the seed
// corpus of transfer_names_fuzz. Plain names in several scripts, names with direction and control characters, and
// names that are no single component.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::string>> names = {
            {"plain", "report 2024.pdf"},
            {"hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt"},
            {"override", "invoice\xE2\x80\xAE" "fdp.exe"},
            {"arabic_mark", "a\xD8\x9C" "b.txt"},
            {"isolate", "\xE2\x81\xA6" "a\xE2\x81\xA9"},
            {"bell", "bell\a.txt"},
            {"next_line", "a\xC2\x85" "b"},
            {"separators", "a\\b/c"},
            {"dot_dot", ".."},
            {"long", std::string(300, 'n')},
            {"not_utf8", "a\xFF\xE2\x80"},
        };
        bool ok = true;
        for (const auto& [name, text] : names) ok &= seeds.Write(name, text);
        return ok;
    });
}
