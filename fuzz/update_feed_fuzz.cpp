// libFuzzer target: the updater's reading of one whole update feed, and of the same bytes as the deployment's
// update-server file. An offer the feed reader accepts keeps every rule of the feed; a server the file reader
// accepts has an https origin with its port written out, and the same settings written back read back
// unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "directory/account/account_server_format.h"
#include "platform/crypto/p256.h"
#include "setup/app_updater.h"
#include "setup/update_server.h"

namespace {

using vorlyn::AppUpdater;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void CheckFeed(std::string_view text) {
    const AppUpdater::Info info = AppUpdater::ParseFeed(text, 558);
    Require(info.available == (info.error.empty() && info.build > 558));
    if (!info.error.empty()) {
        Require(!info.sizeSigned);
        return;
    }
    Require(info.build >= 1 && !info.version.empty() && info.version.size() <= 64);
    Require(info.version.find_first_not_of("0123456789.") == std::string::npos);
    Require(info.sha256.size() == 64 && info.sha256.find_first_not_of("0123456789abcdef") == std::string::npos);
    Require(info.sizeSigned && info.size >= 1 && info.size <= AppUpdater::kMaxPackageBytes);
    Require(!info.signatureRejected);
}

void CheckServerFile(std::string_view text) {
    const auto server = vorlyn::updates::ParseUpdateServerConfig(text);
    if (!server) {
        Require(!server.error().empty());
        return;
    }
    Require(text.size() <= vorlyn::updates::kMaxUpdateServerConfigBytes);
    Require(vorlyn::account::IsHttpsOrigin(server->origin));
    Require(server->origin.back() != ']' && server->origin.find(':', 6) != std::string::npos);
    Require(server->caBundle.empty() || server->caBundle.front() == '/');
    std::string written = "origin=" + server->origin + "\n";
    if (!server->caBundle.empty()) written += "ca_bundle=" + server->caBundle + "\n";
    const auto again = vorlyn::updates::ParseUpdateServerConfig(written);
    Require(again.has_value() && again->origin == server->origin && again->caBundle == server->caBundle);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto pair = vorlyn::platform::GenerateP256KeyPair();
    Require(pair.has_value());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : pair->public_key) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    AppUpdater::SetPublisherKeyForTesting(hex);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > AppUpdater::kMaxFeedBytes + 1) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckFeed(text);
    CheckServerFile(text);
    return 0;
}
