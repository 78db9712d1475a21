#include "managed/machine_command.h"

#include <cstdio>
#include <string_view>

#include "managed/machine_service.h"

namespace vorlyn::machine {

int RunCLI(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != "--machine") return -1;
    std::printf("%s\n", kServiceUnavailableBody);
    std::fflush(stdout);
    return kServiceUnavailable;
}

}  // namespace vorlyn::machine
