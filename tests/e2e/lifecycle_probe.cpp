// Stands in for a newer build of the application in the single-instance test: runs the election with the
// build number given and says whether it became the primary copy. Usage: lifecycle_probe LOG_FOLDER BUILD.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/logger.h"
#include "setup/lifecycle.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lifecycle_probe LOG_FOLDER BUILD\n");
        return 64;
    }
    vorlyn::common::Logger::Initialize(argv[1], "probe");
    const auto build = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const bool primary = vorlyn::lifecycle::BecomePrimary(build);
    std::printf("%s\n", primary ? "primary" : "not primary");
    return primary ? 0 : 1;
}
