// Writes connection history files into the folder named on the command line: the seed corpus of
// connection_history_fuzz. Files as the application writes them, one with non-ASCII targets, and one with the
// lines the reader skips or corrects.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        std::string full;
        for (int i = 0; i < 100; ++i) full += "2026-03-14 09:" + std::to_string(10 + i % 50) + "\t1234567" + std::to_string(10 + i) + "\t" + std::to_string(i % 6) + "\t" + std::to_string(i * 37) + "\n";
        const std::vector<std::pair<std::string, std::string>> files = {
            {"written", "2026-03-14 09:05\t123456782\t2\t754\n2026-03-13 21:40\t192.168.1.20\t4\t0\n"},
            {"full", full},
            {"utf8", "2026-01-02 03:04\tB\xC3\xBCro \xE2\x98\x83\t0\t12\n2026-01-01 00:00\t\xF0\x9D\x84\x9E\t5\t1\n"},
            {"odd_lines",
             "2026-03-14 09:05\t123\n\n2026-03-14 09:05\tA\t7\t-5\n2026-03-14 09:05\tB\t1\n"
             "x\tC\t 3x\t99999999999\r\n2026-03-14 09:05\tD\tnope\t1\n\tE\t0\t0\textra\n2026-03-14 09:05\tF\t2"},
        };
        bool ok = true;
        for (const auto& [name, text] : files) ok &= seeds.Write(name, text);
        return ok;
    });
}
