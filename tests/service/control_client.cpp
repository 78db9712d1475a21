// control_client ACTION [--admin] [--input-stdin]
//
// One request to the machine service through the client the application uses, for the tests that install a
// copy of it as the application. Prints "<code> <body>" and exits with the reply's code; 2 for wrong
// arguments or an input above the request's limit.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "managed/control/envelope.h"
#include "managed/control/request.h"

namespace {

// All of standard input, at most one byte more than a request's input may hold.
std::string ReadInput() {
    std::string input;
    char buffer[4096];
    ssize_t n = 0;
    while (input.size() <= vorlyn::machine::kMaxInputBytes && (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0) {
        if (n < 0) return std::string(vorlyn::machine::kMaxInputBytes + 1, ' ');
        input.append(buffer, static_cast<std::size_t>(n));
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: control_client ACTION [--admin] [--input-stdin]\n");
        return 2;
    }
    bool admin = false;
    bool fromStdin = false;
    for (int index = 2; index < argc; ++index) {
        const std::string_view option = argv[index];
        if (option == "--admin") {
            admin = true;
        } else if (option == "--input-stdin") {
            fromStdin = true;
        } else {
            std::fprintf(stderr, "control_client: unknown option %s\n", argv[index]);
            return 2;
        }
    }
    const std::string input = fromStdin ? ReadInput() : std::string();
    if (input.size() > vorlyn::machine::kMaxInputBytes) return 2;
    const vorlyn::machine::Reply reply = vorlyn::machine::Request(argv[1], input, admin);
    std::printf("%d %s\n", reply.code, reply.body.c_str());
    return reply.code;
}
