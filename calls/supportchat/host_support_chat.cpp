/*
 * Runs one conversation shared by all connected support peers, held in a single process-wide
 * object. Connections add and remove peers and feed in their records; the user's calls append
 * lines and queue records, which the send queue's worker writes peer by peer. The write results
 * come back to settle the line's state. State changes happen under one lock, and the change hook
 * runs after it is released, so a window can then read a fresh snapshot. A second lock, taken
 * first, keeps peer removal and running writes apart.
 */
#include "calls/supportchat/host_support_chat.h"

#include <map>
#include <memory>
#include <utility>

#include "calls/supportchat/chat_clock.h"
#include "calls/supportchat/chat_days.h"
#include "calls/supportchat/chat_record.h"
#include "calls/supportchat/chat_sender.h"
#include "calls/supportchat/chat_text.h"
#include "platform/mutex.h"

namespace vorlyn::supportchat::host {

namespace {

// The two ids rise separately: the highest message id received, and the highest one already
// reported as seen. MarkSeen sends only while the first is ahead.
struct Peer {
    std::string name;
    SendFunction send;
    std::uint64_t lastIncomingId = 0;
    std::uint64_t seenSentId = 0;
};

struct HostChat {
    // Held while a record is handed to a peer's send function, and by a peer's removal, so that a send function
    // is never destroyed while it runs. Taken before `mutex`.
    vorlyn::Mutex sendMutex;
    vorlyn::Mutex mutex;
    std::map<std::uint64_t, Peer> peers VORLYN_GUARDED_BY(mutex);
    std::vector<Line> lines VORLYN_GUARDED_BY(mutex);
    std::string typingWho VORLYN_GUARDED_BY(mutex);
    std::int64_t typingUntil VORLYN_GUARDED_BY(mutex) = 0;
    std::uint32_t unread VORLYN_GUARDED_BY(mutex) = 0;
    bool showRequest VORLYN_GUARDED_BY(mutex) = false;
    bool hideRequest VORLYN_GUARDED_BY(mutex) = false;
    std::uint64_t lastOwnId VORLYN_GUARDED_BY(mutex) = 0;
    std::int64_t lastTypingSent VORLYN_GUARDED_BY(mutex) = 0;
    // Needed because a `lastTypingSent` of 0 could pass for a recent notice while the steady clock
    // itself is still low.
    bool typingSent VORLYN_GUARDED_BY(mutex) = false;
    ChatClocks clocks VORLYN_GUARDED_BY(mutex);
    std::function<void()> hook VORLYN_GUARDED_BY(mutex);
};

// Never destroyed: connection threads may still report while the process exits.
HostChat& Chat() {
    static auto* const chat = new HostChat();
    return *chat;
}

// Copying the hook lets it run unlocked, so it may call Snap or replace itself through
// SetChangeHook.
void Changed(HostChat& chat) VORLYN_EXCLUDES(chat.mutex) {
    std::function<void()> hook;
    {
        vorlyn::MutexLock lock(chat.mutex);
        hook = chat.hook;
    }
    if (hook) hook();
}

std::vector<std::uint64_t> PeerIdsLocked(const HostChat& chat) VORLYN_REQUIRES(chat.mutex) {
    std::vector<std::uint64_t> ids;
    ids.reserve(chat.peers.size());
    for (const auto& [id, peer] : chat.peers) ids.push_back(id);
    return ids;
}

// The peer's send function, called on the send queue with the record; false when the peer has left.
bool SendNow(HostChat& chat, std::uint64_t peer, const std::vector<std::uint8_t>& record) {
    // Held through the write, which makes PeerLeft wait for it. A send function must therefore not
    // call PeerLeft.
    vorlyn::MutexLock sending(chat.sendMutex);
    SendFunction send;
    {
        vorlyn::MutexLock lock(chat.mutex);
        const auto found = chat.peers.find(peer);
        if (found == chat.peers.end()) return false;
        send = found->second.send;
    }
    return send && send(record.data(), record.size());
}

// Only the peer's id is queued, and the lookup happens when the item runs, so a record for a peer
// that left meanwhile ends as a failed write. The shared pointer lets one record serve several
// peers without copies.
void SendTo(std::uint64_t peer, std::shared_ptr<const std::vector<std::uint8_t>> record,
            chatwire::SendQueue::Done done = {}) {
    Sender().Post([peer, record = std::move(record)](chatwire::SendQueue::Deadline) { return SendNow(Chat(), peer, *record); },
                  std::move(done));
}

// Settles an own line once every peer's write of it finished: sent when one of them got it.
void Settle(HostChat& chat, std::uint64_t id, bool anySent) VORLYN_EXCLUDES(chat.mutex) {
    {
        vorlyn::MutexLock lock(chat.mutex);
        for (Line& line : chat.lines) {
            // An acknowledgement may arrive before the last write ends; the state test keeps that
            // line from falling back from delivered to sent.
            if (line.outgoing == 1 && line.id == id && line.state == kStateSending) {
                line.state = anySent ? kStateSent : kStateNotSent;
            }
        }
    }
    Changed(chat);
}

void Append(HostChat& chat, Line line) VORLYN_REQUIRES(chat.mutex) {
    // At 2000 lines the oldest goes first, leaving 1999, and the new one brings the count back to
    // 2000.
    if (chat.lines.size() >= kMaxLines) chat.lines.erase(chat.lines.begin());
    chat.lines.push_back(std::move(line));
}

}  // namespace

void SetChangeHook(std::function<void()> hook) {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    chat.hook = std::move(hook);
}

void SetClocks(std::function<std::uint64_t()> wallMs, std::function<std::int64_t()> steadyMs) {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    chat.clocks = {std::move(wallMs), std::move(steadyMs)};
}

void PeerJoined(std::uint64_t peer, const std::string& name, SendFunction send) {
    HostChat& chat = Chat();
    {
        vorlyn::MutexLock lock(chat.mutex);
        // Lines outlive the last peer for reading and are cleared only here. A hide request not
        // yet taken is withdrawn, or the window could be told to hide with a peer present.
        if (chat.peers.empty()) {
            chat.lines.clear();
            chat.unread = 0;
            chat.typingWho.clear();
            chat.hideRequest = false;
        }
        // An id still registered keeps its received and seen ids; only name and send function
        // change.
        Peer& entry = chat.peers[peer];
        entry.name = name.empty() ? std::string(kDefaultPeerName) : name;
        entry.send = std::move(send);
    }
    Changed(chat);
}

void PeerLeft(std::uint64_t peer) {
    HostChat& chat = Chat();
    SendFunction gone;  // destroyed after both locks are released
    {
        // Same order as in SendNow; the reverse could deadlock with it.
        vorlyn::MutexLock sending(chat.sendMutex);
        vorlyn::MutexLock lock(chat.mutex);
        const auto found = chat.peers.find(peer);
        if (found == chat.peers.end()) return;
        gone = std::move(found->second.send);
        chat.peers.erase(found);
        if (chat.peers.empty()) {
            chat.unread = 0;
            chat.typingWho.clear();
            chat.hideRequest = true;
            chat.showRequest = false;
        }
    }
    Changed(chat);
}

void OnMessage(std::uint64_t peer, std::uint16_t kind, std::uint64_t id, std::string text) {
    HostChat& chat = Chat();
    bool acknowledge = false;
    {
        vorlyn::MutexLock lock(chat.mutex);
        const auto found = chat.peers.find(peer);
        if (found == chat.peers.end()) return;
        Peer& from = found->second;
        switch (static_cast<chatwire::Kind>(kind)) {
            case chatwire::Kind::Delivered:
            case chatwire::Kind::Seen: {
                const std::uint8_t state = kind == static_cast<std::uint16_t>(chatwire::Kind::Seen) ? kStateSeen
                                                                                                    : kStateDelivered;
                for (Line& line : chat.lines) {
                    if (line.outgoing == 1 && line.id <= id && line.state < state) line.state = state;
                }
                break;
            }
            case chatwire::Kind::Typing:
                chat.typingWho = from.name;
                chat.typingUntil = chat.clocks.Steady() + kTypingShownMs;
                break;
            case chatwire::Kind::Message:
                if (text.empty()) return;
                Append(chat, {.outgoing = 0, .sender = from.name, .text = std::move(text), .id = id});
                if (id > from.lastIncomingId) from.lastIncomingId = id;
                ++chat.unread;
                // A message ends its author's typing display but leaves another name's alone.
                if (chat.typingWho == from.name) chat.typingWho.clear();
                chat.showRequest = true;
                acknowledge = true;
                break;
            default:
                return;
        }
    }
    // Only messages are acknowledged; answering notices as well could make the two sides reply to
    // each other without end.
    if (acknowledge) {
        SendTo(peer, std::make_shared<const std::vector<std::uint8_t>>(chatwire::Encode(chatwire::Kind::Delivered, id, {})));
    }
    Changed(chat);
}

void Send(std::string_view text) {
    if (text.empty()) return;
    const std::string cut = CutUtf8(text, kMaxMessageBytes);
    HostChat& chat = Chat();
    std::uint64_t id = 0;
    std::vector<std::uint64_t> peers;
    {
        vorlyn::MutexLock lock(chat.mutex);
        if (chat.peers.empty()) return;
        id = NextOwnId(chat.clocks.Wall(), chat.lastOwnId);
        Append(chat, {.outgoing = 1, .sender = "You", .text = cut, .id = id, .state = kStateSending});
        peers = PeerIdsLocked(chat);
    }
    const auto record = std::make_shared<const std::vector<std::uint8_t>>(chatwire::Encode(chatwire::Kind::Message, id, cut));
    // With three peers whose writes end false, true, false, `left` goes 3, 2, 1, 0 and the line
    // settles once, as sent. A peer that left still counts down, with false.
    struct Outcome {
        std::size_t left;
        bool anySent = false;
    };
    // Only the send queue's worker touches the outcome.
    auto outcome = std::make_shared<Outcome>(Outcome{.left = peers.size()});
    for (const std::uint64_t peer : peers) {
        SendTo(peer, record, [outcome, id](bool sent) {
            outcome->anySent = outcome->anySent || sent;
            if (--outcome->left == 0) Settle(Chat(), id, outcome->anySent);
        });
    }
    Changed(chat);
}

void Typing() {
    HostChat& chat = Chat();
    std::vector<std::uint64_t> peers;
    std::uint64_t wall = 0;
    {
        vorlyn::MutexLock lock(chat.mutex);
        const std::int64_t now = chat.clocks.Steady();
        // Intervals use the steady clock, which does not jump when the system time is set; the
        // wall clock only fills the record's id.
        if (chat.typingSent && now - chat.lastTypingSent < kTypingIntervalMs) return;
        chat.typingSent = true;
        chat.lastTypingSent = now;
        peers = PeerIdsLocked(chat);
        wall = chat.clocks.Wall();
    }
    const auto record = std::make_shared<const std::vector<std::uint8_t>>(chatwire::Encode(chatwire::Kind::Typing, wall, {}));
    for (const std::uint64_t peer : peers) SendTo(peer, record);
}

void MarkSeen() {
    HostChat& chat = Chat();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    bool hadUnread = false;
    {
        vorlyn::MutexLock lock(chat.mutex);
        for (auto& [id, peer] : chat.peers) {
            // With 500 received and 300 reported, a notice with 500 goes out and a second call
            // finds nothing new.
            if (peer.lastIncomingId <= peer.seenSentId) continue;
            peer.seenSentId = peer.lastIncomingId;
            seen.emplace_back(id, peer.seenSentId);
        }
        hadUnread = chat.unread != 0;
        chat.unread = 0;
    }
    for (const auto& [peer, id] : seen) {
        SendTo(peer, std::make_shared<const std::vector<std::uint8_t>>(chatwire::Encode(chatwire::Kind::Seen, id, {})));
    }
    // Silent when nothing was unread, so a hook that leads back to MarkSeen stops after one round.
    if (hadUnread) Changed(chat);
}

Snapshot Snap() {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    Snapshot snapshot;
    snapshot.lines = WithDayDividers(chat.lines, chat.clocks.Wall());
    for (const auto& [id, peer] : chat.peers) {
        if (!snapshot.peers.empty()) snapshot.peers += ", ";
        snapshot.peers += peer.name;
    }
    snapshot.hasPeers = !chat.peers.empty();
    // Expiry is judged at reading time. No hook runs when it passes, so the window must read again
    // to drop the name.
    if (chat.clocks.Steady() < chat.typingUntil) snapshot.typingWho = chat.typingWho;
    snapshot.unread = chat.unread;
    return snapshot;
}

std::uint32_t Unread() {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    return chat.unread;
}

bool HasPeers() {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    return !chat.peers.empty();
}

bool TakeShowRequest() {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    return std::exchange(chat.showRequest, false);
}

bool TakeHideRequest() {
    HostChat& chat = Chat();
    vorlyn::MutexLock lock(chat.mutex);
    return std::exchange(chat.hideRequest, false);
}

}  // namespace vorlyn::supportchat::host
