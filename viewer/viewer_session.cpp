#include "viewer/viewer_session.h"

#include <sys/socket.h>
#include <unistd.h>

namespace vorlyn {

bool ViewerSession::SendBytes(const void* data, std::size_t length) {
    std::lock_guard lock(sendMutex);
    return socket >= 0 && ChannelSendAll(socket, data, length);
}

void ViewerSession::Close() {
    closing.store(true);
    running.store(false);
    std::lock_guard lock(sendMutex);
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

void ViewerSession::CloseSocket() {
    std::lock_guard lock(sendMutex);
    if (socket < 0) return;
    // The entry goes before the descriptor: a reused descriptor must never find this channel.
    UnregisterSecureChannel(socket);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    socket = -1;
    channel.reset();
}

}  // namespace vorlyn
