// A command-line tool made of the foundation, the crypto library and the network layer only, as a headless
// rendezvous or relay would be: it writes the first handshake message and logs its digest. Built to have its
// shared-library needs checked, not to be run by the tests.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/logger.h"
#include "net/device_identity.h"
#include "net/noise_session.h"
#include "platform/crypto/hash.h"

int main() {
    using namespace vorlyn;
    const std::unique_ptr<crypto::NoiseSession> session = crypto::CreateNoiseSession();
    std::vector<std::uint8_t> message;
    if (!session->Initialize(crypto::NoiseRole::Initiator, crypto::KeyPair::Generate()) ||
        !session->WriteHandshakeMessage({}, message)) {
        return 1;
    }
    platform::Sha256Digest digest{};
    if (!platform::Sha256(message, digest)) return 1;
    common::Logger::GetCoreLogger()->info("[TOOL] {} sent {} bytes, digest starts {:02x}",
                                          identity::DeviceIdentityManager::FormatDeviceId(123456789), message.size(),
                                          digest[0]);
    return 0;
}
