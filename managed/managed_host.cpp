#include "managed/managed_host.h"

#include <cstdio>
#include <string_view>

#include "foundation/logger.h"
#include "managed/control/reply_codes.h"
#include "managed/control/request.h"

namespace vorlyn::managedhost {

int RunCommand(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != "--managed-host") return -1;
    std::printf("%.*s\n", static_cast<int>(machine::kTrustedServiceUnavailableBody.size()),
                machine::kTrustedServiceUnavailableBody.data());
    std::fflush(stdout);
    return machine::kReplyTemporaryFailure;
}

void Start(const std::string& deviceId, const std::string& fingerprint) {
    (void)fingerprint;
    common::Logger::GetCoreLogger()->info("[MANAGED] Device {} is not enrolled; no managed host runs.",
                                          deviceId.empty() ? "(no ID)" : deviceId);
}

void Stop() {}

}  // namespace vorlyn::managedhost
