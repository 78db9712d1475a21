#include "calls/supportchat/viewer_support_chat.h"

#include <deque>
#include <map>
#include <utility>

#include "platform/mutex.h"

namespace vorlyn::supportchat::viewer {

namespace {

struct SessionChat {
    std::string peerName;
    std::string label;
    Send send;  // empty once detached
    std::deque<ChatLine> lines;
};

struct Chats {
    vorlyn::Mutex mutex;
    std::map<std::uint64_t, SessionChat> sessions VORLYN_GUARDED_BY(mutex);
};

// Never destroyed: receive loops may still deliver lines while the process exits.
Chats& State() {
    static Chats* chats = new Chats();
    return *chats;
}

}  // namespace

void Attach(std::uint64_t session, const std::string& peerName, const std::string& label, Send send) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    SessionChat& chat = chats.sessions[session];
    chat.peerName = peerName;
    chat.label = label;
    chat.send = std::move(send);
}

void Detach(std::uint64_t session) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    if (const auto found = chats.sessions.find(session); found != chats.sessions.end()) found->second.send = nullptr;
}

void Forget(std::uint64_t session) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    chats.sessions.erase(session);
}

bool Available(std::uint64_t session) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    const auto found = chats.sessions.find(session);
    return found != chats.sessions.end() && static_cast<bool>(found->second.send);
}

void OnMessage(std::uint64_t session, std::uint16_t kind, std::uint64_t value, std::string text) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    const auto found = chats.sessions.find(session);
    if (found == chats.sessions.end()) return;
    std::deque<ChatLine>& lines = found->second.lines;
    lines.push_back({kind, value, std::move(text)});
    while (lines.size() > kMaxLines) lines.pop_front();
}

std::vector<ChatLine> Lines(std::uint64_t session) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    const auto found = chats.sessions.find(session);
    if (found == chats.sessions.end()) return {};
    return {found->second.lines.begin(), found->second.lines.end()};
}

std::string PeerName(std::uint64_t session) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    const auto found = chats.sessions.find(session);
    return found == chats.sessions.end() ? std::string() : found->second.peerName;
}

}  // namespace vorlyn::supportchat::viewer
