// libFuzzer target: the reader of the deployment's account-server file, over one whole file. What it
// accepts names an https origin without a path and, if any, an absolute authority bundle, and the same
// settings written back as a file of their own read back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "directory/account/account_server_format.h"

namespace {

using namespace vorlyn::account;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

std::string Written(const AccountServer& server) {
    std::string text = "origin=" + server.origin + "\n";
    if (!server.caBundle.empty()) text += "ca_bundle=" + server.caBundle + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2 * kMaxAccountServerConfigBytes) return -1;
    const auto parsed = ParseAccountServerConfig(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) {
        Require(!parsed.error().message.empty());
        return 0;
    }
    Require(size <= kMaxAccountServerConfigBytes);
    Require(IsHttpsOrigin(parsed->origin));
    Require(parsed->origin.find_first_of("/?#@", 8) == std::string::npos);
    Require(parsed->caBundle.empty() || parsed->caBundle.front() == '/');
    const auto again = ParseAccountServerConfig(Written(*parsed));
    Require(again.has_value() && again->origin == parsed->origin && again->caBundle == parsed->caBundle);
    return 0;
}
