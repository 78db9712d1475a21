// vorlyn-lan-peer: runs one installation for tests.
//
//   vorlyn-lan-peer host [--seconds N] [--rendezvous ADDRESS] [--test-consent ANSWER@MS ...] [--offer-restart]
//   vorlyn-lan-peer dial TARGET [--seconds N] [--rendezvous ADDRESS] [--report-picture PATH]
//
// The unattended password (host) or the typed password (dial) comes from VORLYN_PEER_PASSWORD.
// --rendezvous registers with the rendezvous server at that numeric IPv4 address, as the application
// does at launch. Each installation keeps its identity, password and log under its own HOME.
// --test-consent (tests only, host only, repeatable) answers the host's consent prompts in order:
// "allow@MS" or "deny@MS", each MS milliseconds after its prompt was shown.
// --report-picture (tests only, dial only) keeps an accepted session up, presents its picture as the canvas
// would and keeps the newest picture in PATH (an absolute path); see picture_report.h.
// --offer-restart (tests only, host only) tells every viewer that this host can restart (restart_offer.h).

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/engine_start.h"
#include "net/connect/rendezvous_config_format.h"
#include "platform/stale_temporaries.h"
#include "tools/lan_peer/modes.h"
#include "tools/lan_peer/peer_process.h"
#include "tools/lan_peer/picture_report.h"
#include "tools/lan_peer/rendezvous_link.h"
#include "tools/lan_peer/scripted_consent.h"

namespace {

using namespace vorlyn::lanpeer;

constexpr int kDefaultSeconds = 60;
constexpr int kMaxSeconds = 3600;

struct Arguments {
    std::string mode;
    std::string target;
    std::string rendezvous;  // empty: no rendezvous server
    std::string picturePath;  // empty: no picture report
    int seconds = kDefaultSeconds;
    std::vector<ScriptedConsentAnswer> consentAnswers;
    bool offerRestart = false;
};

std::optional<int> ParseSeconds(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxSeconds) {
        return std::nullopt;
    }
    return value;
}

std::optional<Arguments> Parse(const std::vector<std::string_view>& args) {
    Arguments parsed;
    std::vector<std::string_view> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--seconds") {
            if (i + 1 >= args.size()) return std::nullopt;
            const auto seconds = ParseSeconds(args[++i]);
            if (!seconds) return std::nullopt;
            parsed.seconds = *seconds;
        } else if (args[i] == "--rendezvous") {
            if (i + 1 >= args.size() || !vorlyn::IsNumericIpv4(args[i + 1])) return std::nullopt;
            parsed.rendezvous = args[++i];
        } else if (args[i] == "--report-picture") {
            if (i + 1 >= args.size() || !IsPictureReportPath(args[i + 1])) return std::nullopt;
            parsed.picturePath = args[++i];
        } else if (args[i] == "--offer-restart") {
            parsed.offerRestart = true;
        } else if (args[i] == "--test-consent") {
            if (i + 1 >= args.size() || parsed.consentAnswers.size() >= kMaxScriptedConsentAnswers) return std::nullopt;
            const auto answer = ParseScriptedConsentAnswer(args[++i]);
            if (!answer) return std::nullopt;
            parsed.consentAnswers.push_back(*answer);
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() == 1 && positional[0] == "host" && parsed.picturePath.empty()) {
        parsed.mode = "host";
        return parsed;
    }
    if (positional.size() == 2 && positional[0] == "dial" && parsed.consentAnswers.empty() && !parsed.offerRestart) {
        parsed.mode = "dial";
        parsed.target = positional[1];
        return parsed;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const std::optional<Arguments> arguments = Parse(args);
    if (!arguments) {
        std::fputs("usage: vorlyn-lan-peer host [--seconds N] [--rendezvous ADDRESS] [--test-consent ANSWER@MS ...]\n"
                   "                            [--offer-restart]\n"
                   "       vorlyn-lan-peer dial TARGET [--seconds N] [--rendezvous ADDRESS] [--report-picture PATH]\n"
                   "The password comes from the environment variable VORLYN_PEER_PASSWORD.\n",
                   stderr);
        return kExitUsage;
    }
    InstallSignalHandlers();
    // Writes that an earlier run did not finish may have left secrets in temporaries.
    vorlyn::platform::RemoveStaleUserTemporaries();
    vorlyn::engine::StartUserLogging();
    vorlyn::engine::InstallConnectionHandlers();
    if (!arguments->consentAnswers.empty()) InstallScriptedConsent(arguments->consentAnswers);
    const std::chrono::milliseconds limit = std::chrono::seconds(arguments->seconds);
    const int code = arguments->mode == "host" ? RunHost(limit, arguments->rendezvous, arguments->offerRestart)
                                                   : RunDial(arguments->target, limit, arguments->rendezvous,
                                                             arguments->picturePath);
    Exit(code);
}
