// VorlYnRemoteService: the privileged machine service, and the `--machine` command line.

#include <signal.h>
#include <unistd.h>

#include <string_view>

#include "foundation/logger.h"
#include "managed/command/machine_command.h"
#include "service/daemon.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // The service writes no log: the code it shares with the application would otherwise make a log folder
    // in the working directory (the file system's root under the service manager) and print to standard
    // output. The silent logger is in place before anything can log.
    vorlyn::common::Logger::Shutdown();
    const int command = vorlyn::machine::RunCLI(argc, argv);
    if (command >= 0) return command;
    if (argc != 2 || std::string_view(argv[1]) != "--serve") return 77;
    if (::getuid() != 0) return 77;
    return vorlyn::service::RunService();
}
