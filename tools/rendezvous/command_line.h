#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tools/rendezvous/server_options.h"

namespace vorlyn::rendezvous {

struct CommandLine {
    ServerOptions server;
    std::string logDir = "logs";
    bool help = false;
};

// The options after the program name. On failure, the text says which option was wrong.
std::expected<CommandLine, std::string> ParseCommandLine(std::span<const std::string_view> args);

// The help text, one option a line.
std::string_view Usage();

}  // namespace vorlyn::rendezvous
