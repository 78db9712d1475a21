/*
 * Turns a `--machine` command line into one request to the service. The command's kind decides
 * which arguments fit, whether root is needed and whether a secret is read. The order is usage,
 * user, secret, request, so a call that is wrong in form or made by the wrong user is answered
 * before any secret is consumed.
 */
#include "managed/command/machine_command.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "managed/command/protected_file.h"
#include "managed/command/secret_input.h"
#include "managed/control/envelope.h"
#include "managed/control/reply_codes.h"
#include "managed/control/request.h"
#include "managed/control/wipe.h"

namespace vorlyn::machine {

namespace {

constexpr std::string_view kUsage =
    R"({"error":"usage: --machine status|health|retry|diagnose-enrolment|disable|prepare-upgrade; )"
    R"(configure|enrol|recover|migrate --stdin or --protected-file PATH"})";
constexpr std::string_view kAdministratorRequired = R"({"error":"administrator_required"})";
constexpr std::string_view kInvalidSecretChannel = R"({"error":"invalid_or_incomplete_secret_channel"})";

constexpr std::size_t kLongestCode = 64;  // deployment codes of "enrol" and "recover"

enum class Kind { Unknown, Status, Plain, Secret };

Kind Classify(std::string_view command) {
    if (command == "status" || command == "health") return Kind::Status;
    if (command == "retry" || command == "diagnose-enrolment" || command == "disable" ||
        command == "prepare-upgrade") {
        return Kind::Plain;
    }
    if (command == "configure" || command == "migrate" || command == "enrol" || command == "recover") {
        return Kind::Secret;
    }
    return Kind::Unknown;
}

// The counts include the program name and "--machine": `--machine status` gives 3, `--machine
// enrol --stdin` 4, and the file form with its path 5. Each count is tested before argv[3] is
// read, so that read stays within the arguments.
bool ArgumentsFit(Kind kind, int argc, char** argv) {
    switch (kind) {
        case Kind::Status:
        case Kind::Plain:
            return argc == 3;
        case Kind::Secret:
            return (argc == 4 && std::string_view(argv[3]) == "--stdin") ||
                   (argc == 5 && std::string_view(argv[3]) == "--protected-file");
        case Kind::Unknown:
            break;
    }
    return false;
}

void PrintLine(std::string_view text) {
    // Written by length, because a string_view need not end in a zero byte.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Answer(std::string_view body, int code) {
    PrintLine(body);
    return code;
}

}  // namespace

int RunCLI(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != "--machine") return -1;
    // A bare `--machine` leaves the command empty, which Classify calls Unknown, so it ends in the
    // usage reply.
    const std::string_view command = argc > 2 ? std::string_view(argv[2]) : std::string_view();
    const Kind kind = Classify(command);
    if (!ArgumentsFit(kind, argc, argv)) return Answer(kUsage, kReplyUsage);
    if (kind != Kind::Status && ::getuid() != 0) return Answer(kAdministratorRequired, kReplyNoPermission);

    std::string secret;
    if (kind == Kind::Secret) {
        // The larger bound is the one DecodeRequest puts on a request's input.
        const std::size_t longest = command == "enrol" || command == "recover" ? kLongestCode : kMaxInputBytes;
        // ArgumentsFit has let only 4 or 5 arguments through for this kind, so the count alone
        // tells the channel.
        const bool read = argc == 5 ? ProtectedFile(argv[4], secret, longest) : ReadSecret(secret, longest, true);
        if (!read) {
            WipeText(secret);
            return Answer(kInvalidSecretChannel, kReplyUsage);
        }
    }
    // For the kinds without a secret, the text passed here is empty.
    const Reply reply = Request(command, secret, false);
    WipeText(secret);
    PrintLine(reply.body);
    return reply.code;
}

}  // namespace vorlyn::machine
