// Runs the trust check from another process, so that the tests can make it as an unprivileged caller:
// trust_checker <pid> service|application <log folder>. Exits 0 when trusted, 1 when not, 2 on bad use.

#include <cstdlib>
#include <string_view>

#include "foundation/logger.h"
#include "managed/control/trust.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string_view role = argv[2];
    if (role != "service" && role != "application") return 2;
    const long pid = std::strtol(argv[1], nullptr, 10);
    if (pid <= 0) return 2;
    vorlyn::common::Logger::Initialize(argv[3], "trust-checker");
    const bool trusted = vorlyn::machine::TrustedProcess(static_cast<pid_t>(pid), role == "service",
                                                         vorlyn::machine::ConnectionMoment());
    vorlyn::common::Logger::Shutdown();
    return trusted ? 0 : 1;
}
