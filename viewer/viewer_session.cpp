#include "viewer/viewer_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "calls/registry/call_outbox.h"
#include "managed/managed_access.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn {

namespace {

void WipeSessionPassword(std::string& text) {
    platform::SecureWipe(text.data(), text.size());
    text.clear();
}

}  // namespace

ViewerSession::~ViewerSession() {
    StopUpstreamPump();
    if (auxThread.joinable()) auxThread.detach();
    WipeSessionPassword(password);
    WipeSessionPassword(passwordInUse);
}

bool ViewerSession::SendBytes(const void* data, std::size_t length) {
    // Refused before the lock, so that a refused send never waits for another sender.
    if (managedaccess::Blocked() || length == 0 || socket.load() == -1 || !ready.load(std::memory_order_acquire)) {
        return false;
    }
    MutexLock lock(sendMutex);
    // CloseSocket may have run meanwhile.
    const int fd = socket.load();
    return fd != -1 && ChannelSendAll(fd, data, length);
}

bool ViewerSession::SendPacket(const stream::InputPacket& packet) {
    const stream::InputPacketBytes bytes = stream::EncodeInputPacket(packet);
    return SendBytes(bytes.data(), bytes.size());
}

void ViewerSession::QueueCallPacket(const stream::InputPacket& packet) {
    if (!callOutbox || !running.load() || closing.load()) return;
    const stream::InputPacketBytes bytes = stream::EncodeInputPacket(packet);
    callOutbox->Push(hostcall::MediaClass::kControl, 0,
                     std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end()), false);
}

void ViewerSession::AdoptSocket(int fd) {
    MutexLock sending(sendMutex);
    MutexLock lock(socketMutex_);
    socket.store(fd);
    ownedSocket_ = fd;
}

void ViewerSession::InstallChannel(std::unique_ptr<SecureChannel> secureChannel) {
    MutexLock sending(sendMutex);
    MutexLock lock(socketMutex_);
    channel = std::move(secureChannel);
    if (channel) peerFingerprint = channel->PeerFingerprint();
    RegisterSecureChannel(ownedSocket_, channel.get());
}

void ViewerSession::ReleaseSocket() {
    CloseSocket();
    // No sender is inside the channel while sendMutex is held, and no CloseSocket is about to shut
    // the number down while socketMutex_ is.
    MutexLock sending(sendMutex);
    MutexLock lock(socketMutex_);
    if (ownedSocket_ == -1) return;
    // The entry goes before the descriptor: once closed, the number may belong to a new connection.
    UnregisterSecureChannel(ownedSocket_, channel.get());
    ::close(ownedSocket_);
    ownedSocket_ = -1;
    channel.reset();
}

void ViewerSession::CloseSocket() {
    // Not under sendMutex: a sender blocked on a peer that reads nothing holds it, and the shutdown is
    // what wakes that sender. The descriptor stays open meanwhile, since only ReleaseSocket closes it.
    MutexLock lock(socketMutex_);
    const int fd = socket.exchange(-1);
    // Shut down, never closed here: the owner may still be reading it.
    if (fd != -1) ::shutdown(fd, SHUT_RDWR);
}

void ViewerSession::Close() {
    // closing before running, so that a receive loop that sees running cleared also sees closing.
    closing.store(true);
    running.store(false);
    CloseSocket();
    StopUpstreamPump();
    window.store(nullptr);
    if (auxThread.joinable()) auxThread.detach();
}

void ViewerSession::SetPeerIdentity(std::wstring name, std::wstring organization) {
    MutexLock lock(identityMutex);
    peerName = std::move(name);
    peerOrganization = std::move(organization);
}

std::wstring ViewerSession::PeerLabel() const {
    MutexLock lock(identityMutex);
    if (peerName.empty()) return {};
    if (peerOrganization.empty()) return peerName;
    return peerName + L" - " + peerOrganization;
}

void ViewerSession::SetRemoteCamera(std::shared_ptr<remotecamera::Endpoint> endpoint) {
    // The previous endpoint is released here, after the exchange.
    std::shared_ptr<remotecamera::Endpoint> previous = remoteCamera.exchange(std::move(endpoint));
}

std::shared_ptr<remotecamera::Endpoint> ViewerSession::RemoteCamera() const { return remoteCamera.load(); }

std::shared_ptr<remotecamera::Endpoint> ViewerSession::TakeRemoteCamera() { return remoteCamera.exchange(nullptr); }

void ViewerSession::ForgetPassword() { WipeSessionPassword(password); }

void MarkViewerPictureReady(ViewerSession* session) {
    if (session != nullptr) session->pictureReady.store(true);
}

}  // namespace vorlyn
