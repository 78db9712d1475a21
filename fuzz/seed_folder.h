#pragma once

// The folder a seed writer fills: one file per seed, named by the writer.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vorlyn::fuzz {

class SeedFolder {
public:
    explicit SeedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

    bool Write(const std::string& name, std::span<const std::uint8_t> bytes) {
        std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        written_ += out.good() ? 1 : 0;
        return out.good();
    }
    bool Write(const std::string& name, std::string_view text) {
        return Write(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    int Written() const { return written_; }

private:
    std::filesystem::path folder_;
    int written_ = 0;
};

// The main of a seed writer: makes the folder named on the command line and fills it with `write`.
inline int RunSeedWriter(int argc, char** argv, const std::function<bool(SeedFolder&)>& write) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    SeedFolder seeds(argv[1]);
    if (!write(seeds)) {
        std::fprintf(stderr, "cannot write the seeds into %s\n", argv[1]);
        return 1;
    }
    std::printf("wrote %d seeds into %s\n", seeds.Written(), argv[1]);
    return 0;
}

}  // namespace vorlyn::fuzz
