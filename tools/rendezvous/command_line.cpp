/*
 * Reads the server's command line into a CommandLine, starting from its defaults and overwriting
 * one field per option. ParseCommandLine first looks the option up in the list of known names,
 * then takes the next argument as its value, and a chain of branches picks the range and the
 * field. Number does the range check for the numeric options. The first bad argument ends parsing
 * with a message, and nothing parsed so far is returned.
 */
#include "tools/rendezvous/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>

#include "tools/rendezvous/socket_util.h"

namespace vorlyn::rendezvous {

namespace {

constexpr long long kMaxPort = 65535;
constexpr long long kMaxConnections = 100000;
constexpr long long kMinLineBytes = 256;  // a "register" line must fit
constexpr long long kMaxLineBytes = 1024 * 1024;
// One day is 86400000 ms, which still fits the int that the timeouts are cast to.
constexpr long long kMaxTimeoutMs = 24LL * 60 * 60 * 1000;
constexpr long long kMaxCount = 1000000;
// Being listed here only makes a name known and says that it takes a value. A new name also needs
// its place in ParseCommandLine: without one, a name ending in "-ms" would set
// refusalLogIntervalMs, and one that matches no branch would set the log folder.
constexpr std::string_view kValueOptions[] = {"--bind",
                                              "--signaling-port",
                                              "--probe-port",
                                              "--relay-port",
                                              "--max-connections",
                                              "--max-connections-per-address",
                                              "--new-address-reserve",
                                              "--max-line-bytes",
                                              "--first-line-timeout-ms",
                                              "--line-timeout-ms",
                                              "--idle-timeout-ms",
                                              "--pair-timeout-ms",
                                              "--max-open-sessions",
                                              "--id-introduction-burst",
                                              "--id-introductions-per-minute",
                                              "--address-introduction-burst",
                                              "--address-introductions-per-minute",
                                              "--target-introduction-burst",
                                              "--target-introductions-per-minute",
                                              "--refusal-log-interval-ms",
                                              "--log-dir"};

// Accepts text only if the whole of it is a decimal number from min to max, both included. "12x"
// fails because parsing stops before the end, empty text and numbers too large for long long fail
// in from_chars, and "-5" parses but lies below the minimums used here.
std::optional<long long> Number(std::string_view text, long long min, long long max) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace

// The defaults are written out as plain text, so a changed default has to be changed here as well.
// The view points to a string literal and stays valid for the whole run.
std::string_view Usage() {
    return "Usage: vorlyn-rendezvous [options]\n"
           "  --bind ADDRESS           numeric address to listen on (default 0.0.0.0)\n"
           "  --signaling-port PORT    TCP signaling port (default 9878; 0 picks one)\n"
           "  --probe-port PORT        UDP probe port (default 9879; 0 picks one)\n"
           "  --relay-port PORT        TCP relay port (default 9880; 0 picks one)\n"
           "  --max-connections N      open connections per TCP port (default 256)\n"
           "  --max-connections-per-address N\n"
           "                           open connections per TCP port from one address (default 32)\n"
           "  --new-address-reserve N  last connections of a port kept for addresses without one (default 32)\n"
           "  --max-line-bytes N       longest signaling line (default 4096)\n"
           "  --first-line-timeout-ms MS\n"
           "                           time to complete the first line after connecting (default 10000)\n"
           "  --line-timeout-ms MS     time to complete a later signaling line once begun (default 10000)\n"
           "  --idle-timeout-ms MS     silence that closes a connection or relayed pair (default 60000)\n"
           "  --pair-timeout-ms MS     life of an introduced session id for the relay (default 30000)\n"
           "  --max-open-sessions N    introduced session ids held at once (default 65536)\n"
           "  --id-introduction-burst N\n"
           "                           connect requests one ID may make at once (default 10)\n"
           "  --id-introductions-per-minute N\n"
           "                           and then per minute (default 20)\n"
           "  --address-introduction-burst N\n"
           "                           connect requests one address may make at once (default 40)\n"
           "  --address-introductions-per-minute N\n"
           "                           and then per minute (default 120)\n"
           "  --target-introduction-burst N\n"
           "                           introductions to one ID at once, whoever asks (default 20)\n"
           "  --target-introductions-per-minute N\n"
           "                           and then per minute (default 40)\n"
           "  --refusal-log-interval-ms MS\n"
           "                           at most one log line of refused introductions this often (default 10000)\n"
           "  --log-dir DIR            folder of vorlyn-rendezvous.log (default logs)\n"
           "  --help                   this text\n";
}

// An option given twice keeps its last value. The order of the options does not matter otherwise,
// as no value is checked against another.
std::expected<CommandLine, std::string> ParseCommandLine(std::span<const std::string_view> args) {
    CommandLine parsed;
    ServerOptions& server = parsed.server;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view option = args[i];
        if (option == "--help") {
            // Parsing goes on after --help, so a bad argument later on the line still gives an
            // error instead of the help flag.
            parsed.help = true;
            continue;
        }
        // Checked before the value is looked for, so an unknown name at the end of the line is
        // reported as unknown and not as missing its value.
        if (std::ranges::find(kValueOptions, option) == std::end(kValueOptions)) {
            return std::unexpected("unknown option " + std::string(option));
        }
        if (i + 1 >= args.size()) return std::unexpected("missing value for " + std::string(option));
        // The next argument is taken as the value whatever it looks like: "--log-dir --help" names
        // a folder "--help" and does not ask for help. Raising i here keeps the loop from reading
        // the value as an option.
        const std::string_view value = args[++i];
        const auto bad = [&] { return std::unexpected("bad value for " + std::string(option)); };
        const auto number = [&](long long min, long long max) { return Number(value, min, max); };

        if (option == "--bind") {
            if (!IsNumericAddress(value)) return bad();
            server.bindAddress = value;
        } else if (option == "--signaling-port" || option == "--probe-port" || option == "--relay-port") {
            // 0 is allowed and asks for a port to be picked; the upper limit makes the cast to 16
            // bits lossless.
            const auto port = number(0, kMaxPort);
            if (!port) return bad();
            (option == "--signaling-port" ? server.signalingPort
             : option == "--probe-port"   ? server.probePort
                                          : server.relayPort) = static_cast<std::uint16_t>(*port);
        } else if (option == "--max-connections" || option == "--max-connections-per-address") {
            const auto count = number(1, kMaxConnections);
            if (!count) return bad();
            (option == "--max-connections" ? server.maxConnections : server.maxConnectionsPerAddress) =
                static_cast<std::size_t>(*count);
        } else if (option == "--new-address-reserve") {
            // Unlike the two connection limits above, the reserve may be 0, which keeps no
            // connections back.
            const auto count = number(0, kMaxConnections);
            if (!count) return bad();
            server.newAddressReserve = static_cast<std::size_t>(*count);
        } else if (option == "--max-line-bytes") {
            const auto bytes = number(kMinLineBytes, kMaxLineBytes);
            if (!bytes) return bad();
            server.maxLineBytes = static_cast<std::size_t>(*bytes);
        } else if (option == "--max-open-sessions" || option.find("-introduction") != std::string_view::npos) {
            // The "-introduction" search matches the three burst options and the three per-minute
            // ones alike, so together with --max-open-sessions seven options share this range. The
            // last field in the chain takes the one name not compared,
            // --target-introductions-per-minute.
            const auto count = number(1, kMaxCount);
            if (!count) return bad();
            (option == "--max-open-sessions"                  ? server.maxOpenSessions
             : option == "--id-introduction-burst"            ? server.idIntroductionBurst
             : option == "--id-introductions-per-minute"      ? server.idIntroductionsPerMinute
             : option == "--address-introduction-burst"       ? server.addressIntroductionBurst
             : option == "--address-introductions-per-minute" ? server.addressIntroductionsPerMinute
             : option == "--target-introduction-burst"        ? server.targetIntroductionBurst
                                                              : server.targetIntroductionsPerMinute) =
                static_cast<std::size_t>(*count);
        } else if (option.ends_with("-ms")) {
            // The five options that end in "-ms" arrive here, and the last field takes
            // --refusal-log-interval-ms. The minimum is 1, so 0 is refused and cannot be used to
            // switch a timeout off.
            const auto ms = number(1, kMaxTimeoutMs);
            if (!ms) return bad();
            (option == "--first-line-timeout-ms" ? server.firstLineTimeoutMs
             : option == "--line-timeout-ms"     ? server.lineTimeoutMs
             : option == "--idle-timeout-ms"     ? server.idleTimeoutMs
             : option == "--pair-timeout-ms"     ? server.pairTimeoutMs
                                                 : server.refusalLogIntervalMs) = static_cast<int>(*ms);
        } else {  // --log-dir
            // Only an empty name is refused; whether the folder exists is not looked at here.
            if (value.empty()) return bad();
            parsed.logDir = value;
        }
    }
    return parsed;
}

}  // namespace vorlyn::rendezvous
