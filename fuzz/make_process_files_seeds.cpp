// Writes /proc files as the kernel writes them into the folder named on the command line: the seed corpus
// of process_files_fuzz. This process's own stat and status, an environment block with loader variables,
// and a stat line whose command name holds parentheses and spaces.

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_folder.h"

namespace {

std::string ReadProcFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    return vorlyn::fuzz::RunSeedWriter(argc, argv, [](vorlyn::fuzz::SeedFolder& seeds) {
        using namespace std::string_literals;
        const std::vector<std::pair<std::string, std::string>> files = {
            {"own_stat", ReadProcFile("/proc/self/stat")},
            {"own_status", ReadProcFile("/proc/self/status")},
            {"odd_name_stat", "42 (a) b (c)) S 1 2 3 0 -1 4194560 9 0 0 0 1 2 0 0 20 0 1 0 4605477 2990080 414\n"},
            {"environment", "PATH=/usr/bin\0LD_PRELOAD=/x.so\0XLD_AUDIT=1\0LD_LIBRARY_PATH="s},
        };
        bool ok = true;
        for (const auto& [name, text] : files) ok &= seeds.Write(name, text);
        return ok;
    });
}
