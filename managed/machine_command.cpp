#include "managed/machine_command.h"

#include <cstdio>
#include <string_view>

#include "managed/control/reply_codes.h"
#include "managed/control/request.h"

namespace vorlyn::machine {

int RunCLI(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != "--machine") return -1;
    std::printf("%.*s\n", static_cast<int>(kTrustedServiceUnavailableBody.size()), kTrustedServiceUnavailableBody.data());
    std::fflush(stdout);
    return kReplyTemporaryFailure;
}

}  // namespace vorlyn::machine
