// VorlYnRemoteService: the privileged machine service, and the `--machine` command line.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "foundation/logger.h"
#include "managed/command/machine_command.h"
#include "service/daemon.h"

namespace {

constexpr const char* kUsage =
    "usage: VorlYnRemoteService --serve | --help | --machine COMMAND ...\n"
    "  --serve            runs the machine service (as root, started by systemd)\n"
    "  --help             prints this text\n"
    "  --machine COMMAND  asks the running service: status|health|retry|diagnose-enrolment|disable|\n"
    "                     prepare-upgrade, or configure|enrol|recover|migrate with --stdin or\n"
    "                     --protected-file PATH\n";

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // The service writes no log: the code it shares with the application would otherwise make a log folder
    // in the working directory (the file system's root under the service manager) and print to standard
    // output. The silent logger is in place before anything can log.
    vorlyn::common::Logger::Shutdown();
    const int command = vorlyn::machine::RunCLI(argc, argv);
    if (command >= 0) return command;
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || std::string_view(argv[1]) != "--serve") {
        std::fputs(kUsage, stderr);
        return 77;
    }
    if (::getuid() != 0) {
        std::fputs("VorlYnRemoteService: the machine service runs as root, started by systemd; as another user "
                   "it does not start.\n",
                   stderr);
        return 77;
    }
    return vorlyn::service::RunService();
}
