// control_client ACTION [--admin] [--input-stdin]
// control_client --lease | --hold N | --flood
//
// Requests to the machine service through the client the application uses, for the tests that install a
// copy of it as the application. One request prints "<code> <body>" and exits with the reply's code; 2 for
// wrong arguments or an input above the request's limit. "--lease" claims the host lease in the foreground
// and pulses it once from the same process, printing both replies, and exits with the pulse's code.
// "--hold" and "--flood" crowd the service's socket (control_crowd.h).

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "managed/control/envelope.h"
#include "managed/control/request.h"
#include "tests/service/control_crowd.h"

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

vorlyn::machine::Reply Print(vorlyn::machine::Reply reply) {
    std::printf("%d %s\n", reply.code, reply.body.c_str());
    std::fflush(stdout);
    return reply;
}

// The 64 hexadecimal characters of a claim's "lease"; empty when the body has none.
std::string LeaseOf(const std::string& body) {
    try {
        vorlyn::json::Reader reader{.data = body.data(), .size = body.size()};
        return vorlyn::json::Text(reader.Read(), "lease", 64, false);
    } catch (const std::exception&) {
        return {};
    }
}

int ClaimAndPulse() {
    const vorlyn::machine::Reply claim = Print(vorlyn::machine::Request("claim", R"({"background":false})", false));
    const std::string lease = LeaseOf(claim.body);
    if (claim.code != 0 || lease.empty()) return claim.code == 0 ? 65 : claim.code;
    const std::string pulse =
        R"({"lease":")" + lease + R"(","active":0,"screen":false,"input":false,"online":false})";
    return Print(vorlyn::machine::Request("pulse", pulse, false)).code;
}

int Usage() {
    std::fprintf(stderr, "usage: control_client ACTION [--admin] [--input-stdin] | --lease | --hold N | --flood\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string_view first = argv[1];
    if (first == "--lease" && argc == 2) return ClaimAndPulse();
    if (first == "--flood" && argc == 2) return vorlyn::test::FloodConnections();
    if (first == "--hold" && argc == 3) {
        const std::string_view text = argv[2];
        int count = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (error != std::errc() || end != text.data() + text.size() || count < 1 || count > 64) return Usage();
        return vorlyn::test::HoldConnections(count);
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
    return Print(vorlyn::machine::Request(argv[1], input, admin)).code;
}
