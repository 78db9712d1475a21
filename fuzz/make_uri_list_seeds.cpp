// Writes text/uri-lists as desktop file managers put them on a drop into the folder named on the command line: the
// seed corpus of uri_list_fuzz. Encoded names, a localhost host, comments and lines the reader leaves out.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        const std::vector<std::pair<std::string, std::string>> lists = {
            {"files", "file:///home/ann/Documents/report%202024.pdf\r\nfile:///home/ann/Pictures\r\n"},
            {"localhost", "# dragged\r\nfile://localhost/tmp/%C3%A9t%C3%A9.txt\r\n"},
            {"odd_lines", "http://example.org/a\nfile://server/a\nfile:///a%2\nfile:///a%00\nfile:///a?q\n\n"},
        };
        bool ok = true;
        for (const auto& [name, text] : lists) ok &= seeds.Write(name, text);
        return ok;
    });
}
