// guided-installer: run by a user from its shipped folder it checks and installs the package; its root step
// (the same program through pkexec) does the privileged half. Run as root without arguments it does nothing.

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "foundation/logger.h"
#include "installer/root_step.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--root-step") {
        // The root step's log stays with the system's, never in a folder its caller could reach.
        vorlyn::common::Logger::Initialize("/var/log/vorlyn-remote", "guided-installer");
        const int exit = vorlyn::installer::RunRootStep(argv[2]);
        vorlyn::common::Logger::Shutdown();
        return exit;
    }
    if (::geteuid() == 0) return 77;
    vorlyn::common::Logger::Shutdown();
    if (argc != 1) {
        std::fputs("usage: guided-installer\n", stderr);
        return 64;
    }
    std::fputs("guided-installer: this build has no installer window\n", stderr);
    return 69;
}
