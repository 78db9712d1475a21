// vorlyn-rendezvous: the rendezvous (signaling) and relay server that the clients need, for tests and as
// a reference for operators. Runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/logger.h"
#include "tools/rendezvous/command_line.h"
#include "tools/rendezvous/rendezvous_server.h"

int main(int argc, char** argv) {
    using namespace vorlyn::rendezvous;
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto commandLine = ParseCommandLine(args);
    if (!commandLine) {
        std::fprintf(stderr, "vorlyn-rendezvous: %s\n%.*s", commandLine.error().c_str(),
                     static_cast<int>(Usage().size()), Usage().data());
        return 64;
    }
    if (commandLine->help) {
        std::printf("%.*s", static_cast<int>(Usage().size()), Usage().data());
        return 0;
    }

    // Every thread inherits this mask, so the signals wait for sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // An operator who gets no log should hear why at once, not find out later.
    std::error_code madeError;
    std::filesystem::create_directories(std::filesystem::path(commandLine->logDir), madeError);
    if (madeError) {
        std::fprintf(stderr, "vorlyn-rendezvous: cannot create the log folder %s: %s\n",
                     commandLine->logDir.c_str(), madeError.message().c_str());
        return 73;
    }
    vorlyn::common::Logger::Initialize(commandLine->logDir, "vorlyn-rendezvous");
    if (vorlyn::common::Logger::FileName().empty()) {
        std::fprintf(stderr, "vorlyn-rendezvous: cannot write its log in %s\n",
                     commandLine->logDir.c_str());
        vorlyn::common::Logger::Shutdown();
        return 73;
    }
    int exitCode = 0;
    {
        RendezvousServer server(commandLine->server);
        if (server.Start()) {
            int received = 0;
            sigwait(&stopSignals, &received);
            vorlyn::common::Logger::GetCoreLogger()->info("[RENDEZVOUS] Signal {}; stopping", received);
        } else {
            exitCode = 74;
        }
    }
    vorlyn::common::Logger::Shutdown();
    return exitCode;
}
