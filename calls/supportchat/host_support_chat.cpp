#include "calls/supportchat/host_support_chat.h"

#include <deque>
#include <map>

#include "platform/mutex.h"

namespace vorlyn::supportchat::host {

namespace {

struct Peer {
    std::string name;
    PeerSend send;
};

struct HostChat {
    vorlyn::Mutex mutex;
    std::map<int, Peer> peers VORLYN_GUARDED_BY(mutex);
    std::deque<ChatLine> lines VORLYN_GUARDED_BY(mutex);
    std::int32_t unread VORLYN_GUARDED_BY(mutex) = 0;
};

// Connection threads may still report while the process exits.
HostChat& Chat() {
    static auto* const chat = new HostChat();
    return *chat;
}

}  // namespace

void PeerJoined(int socket, const std::string& name, PeerSend send) {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    chat.peers[socket] = Peer{.name = name, .send = std::move(send)};
}

void PeerLeft(int socket) {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    chat.peers.erase(socket);
}

bool IsPeer(int socket) {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    return chat.peers.contains(socket);
}

void OnMessage(int socket, std::uint16_t kind, std::uint64_t value, std::string text) {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    const auto peer = chat.peers.find(socket);
    if (peer == chat.peers.end()) return;
    chat.lines.push_back(
        ChatLine{.socket = socket, .peerName = peer->second.name, .kind = kind, .value = value, .text = std::move(text)});
    if (chat.lines.size() > kMaxLines) chat.lines.pop_front();
    ++chat.unread;
}

std::vector<ChatLine> Lines() {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    return {chat.lines.begin(), chat.lines.end()};
}

std::int32_t Unread() {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    return chat.unread;
}

}  // namespace vorlyn::supportchat::host
