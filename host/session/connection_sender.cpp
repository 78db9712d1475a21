/*
 * Sends take mutex_ and then sendMutex, holding both through the write, so Close cannot return
 * while a send still uses the connection.
 */
#include "host/session/connection_sender.h"

#include "host/session/registry/send_all_bytes.h"

namespace vorlyn {

bool ConnectionSender::Send(const std::uint8_t* bytes, std::size_t length) {
    std::lock_guard lock(mutex_);
    if (connection_ == nullptr) return false;
    std::lock_guard send(connection_->sendMutex);
    return SendAllBytes(connection_->fd, bytes, length);
}

void ConnectionSender::Close() {
    std::lock_guard lock(mutex_);
    connection_ = nullptr;
}

}  // namespace vorlyn
