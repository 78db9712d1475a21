/*
 * Gives the process a claimed device id and answers questions about host keys. ClaimDeviceId only
 * stores the id; ApplyClaimedDeviceId then writes it to the two global strings, so the claim has
 * to come first, and without one they stay unchanged.
 */
#include "tools/lan_peer/host_identity.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "foundation/process/local_device_id.h"
#include "net/connect/ui_hooks.h"
#include "net/device_identity.h"
#include "net/known_host_keys.h"
#include "tools/lan_peer/peer_process.h"

namespace vorlyn::lanpeer {

namespace {

std::optional<std::uint32_t>& ClaimedId() {
    static std::optional<std::uint32_t> id;
    return id;
}

}  // namespace

void ClaimDeviceId(std::uint32_t id) { ClaimedId() = id; }

void ApplyClaimedDeviceId() {
    if (!ClaimedId()) return;
    // Padded with zeros to nine digits: 1234 becomes "000001234".
    g_my_device_id_str = fmt::format("{:09}", *ClaimedId());
    g_my_display_id_str = identity::DeviceIdentityManager::FormatDeviceId(*ClaimedId());
}

void AnswerHostKeyQuestions(bool trust) {
    SetHostKeyQuestionCallback([trust](std::uint32_t id, const std::string& key) {
        Report(fmt::format("host-key question {:09}", id));
        if (!trust) return;
        const auto keys = InstalledKnownHostKeys();
        // The error line covers both a missing key store and a Trust call that failed.
        Report(keys && keys->Trust(id, key) ? "host-key trusted" : "error host key not trusted");
    });
}

}  // namespace vorlyn::lanpeer
