// VorlYnRemoteService: the privileged machine service, and the `--machine` command line.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "managed/command/machine_command.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const int command = vorlyn::machine::RunCLI(argc, argv);
    if (command >= 0) return command;
    if (argc != 2 || std::string_view(argv[1]) != "--serve") return 77;
    if (::getuid() != 0) return 77;
    return 74;  // the daemon is not built yet
}
