/*
 * Refuses unusable input and revoked remotes, then hands the record to the secure channel.
 */
#include "host/session/registry/send_all_bytes.h"

#include "host/session/registry/call_remote_connections.h"
#include "net/secure_channel.h"

namespace vorlyn {

bool SendAllBytes(int socket, const void* bytes, std::size_t length) {
    if (socket == -1 || bytes == nullptr || length == 0) return false;
    // The flag is read first, so the lookup runs only when it is set.
    if (g_hasCallRemotes.load() && IsRevokedCallRemote(socket)) return false;
    return ChannelSendAll(socket, bytes, length);
}

}  // namespace vorlyn
