#include "calls/supportchat/viewer_support_chat.h"

#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include "calls/supportchat/chat_record.h"
#include "calls/supportchat/chat_text.h"
#include "platform/clock.h"
#include "platform/mutex.h"

namespace vorlyn::supportchat::viewer {

namespace {

struct Conversation {
    std::string peerName;
    std::string historyKey;
    SendFunction send;  // empty once detached
    bool attached = false;
    bool ended = false;
    std::vector<Line> lines;
    std::uint32_t unread = 0;
    bool newMessage = false;
    std::string lastText;
    std::int64_t typingUntil = 0;
    std::uint64_t lastIncomingId = 0;
    std::uint64_t seenSentId = 0;
    std::int64_t lastTypingSent = 0;
    bool typingSent = false;
    std::uint64_t lastOwnId = 0;
};

struct Clocks {
    std::function<std::uint64_t()> wallMs;
    std::function<std::int64_t()> steadyMs;
};

struct Chats {
    vorlyn::Mutex mutex;
    std::map<std::uint64_t, Conversation> conversations VORLYN_GUARDED_BY(mutex);
    std::function<void()> hook VORLYN_GUARDED_BY(mutex);
    Clocks clocks VORLYN_GUARDED_BY(mutex);
};

// Never destroyed: receive loops may still deliver records while the process exits.
Chats& State() {
    static Chats* chats = new Chats();
    return *chats;
}

std::uint64_t SystemWallMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::int64_t SystemSteadyMs() { return platform::SteadyNanoseconds() / 1'000'000; }

std::uint64_t WallMs(Chats& chats) VORLYN_REQUIRES(chats.mutex) {
    return chats.clocks.wallMs ? chats.clocks.wallMs() : SystemWallMs();
}

std::int64_t SteadyMs(Chats& chats) VORLYN_REQUIRES(chats.mutex) {
    return chats.clocks.steadyMs ? chats.clocks.steadyMs() : SystemSteadyMs();
}

Conversation* Find(Chats& chats, std::uint64_t session) VORLYN_REQUIRES(chats.mutex) {
    const auto found = chats.conversations.find(session);
    return found == chats.conversations.end() ? nullptr : &found->second;
}

void Append(Conversation& conversation, Line line) {
    conversation.lines.push_back(std::move(line));
    if (conversation.lines.size() > kMaxLines) {
        conversation.lines.erase(conversation.lines.begin(),
                                 conversation.lines.begin() + static_cast<std::ptrdiff_t>(conversation.lines.size() - kMaxLines));
    }
}

// What a call does after it let go of the lock: a record to write and whether the hook runs.
struct After {
    SendFunction send;
    std::vector<std::uint8_t> record;
    bool changed = false;
};

After Changed(bool changed = true) {
    After after;
    after.changed = changed;
    return after;
}

void Finish(Chats& chats, After after) VORLYN_EXCLUDES(chats.mutex) {
    if (after.send && !after.record.empty()) (void)after.send(after.record.data(), after.record.size());
    if (!after.changed) return;
    std::function<void()> hook;
    {
        vorlyn::MutexLock lock(chats.mutex);
        hook = chats.hook;
    }
    if (hook) hook();
}

After Record(const Conversation& conversation, chatwire::Kind kind, std::uint64_t id, std::string_view text, bool changed) {
    if (!conversation.attached || !conversation.send) return Changed(changed);
    After after = Changed(changed);
    after.send = conversation.send;
    after.record = chatwire::Encode(kind, id, text);
    return after;
}

}  // namespace

void SetChangeHook(std::function<void()> hook) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    chats.hook = std::move(hook);
}

void SetClocks(std::function<std::uint64_t()> wallMs, std::function<std::int64_t()> steadyMs) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    chats.clocks = {std::move(wallMs), std::move(steadyMs)};
}

void Attach(std::uint64_t session, const std::string& peerName, const std::string& historyKey, SendFunction send) {
    Chats& chats = State();
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation& conversation = chats.conversations[session];
        conversation.peerName = peerName.empty() ? std::string(kDefaultPeerName) : peerName;
        conversation.historyKey = historyKey;
        conversation.send = std::move(send);
        conversation.attached = true;
        conversation.ended = false;
    }
    Finish(chats, Changed());
}

void Detach(std::uint64_t session) {
    Chats& chats = State();
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        if (conversation == nullptr) return;
        conversation->attached = false;
        conversation->ended = true;
        conversation->send = nullptr;
        conversation->typingUntil = 0;
    }
    Finish(chats, Changed());
}

void Forget(std::uint64_t session) {
    Chats& chats = State();
    {
        vorlyn::MutexLock lock(chats.mutex);
        chats.conversations.erase(session);
    }
    Finish(chats, Changed());
}

void OnMessage(std::uint64_t session, std::uint16_t kind, std::uint64_t id, std::string text) {
    Chats& chats = State();
    After after;
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        if (conversation == nullptr || !conversation->attached) return;
        switch (static_cast<chatwire::Kind>(kind)) {
            case chatwire::Kind::Delivered:
            case chatwire::Kind::Seen: {
                const std::uint8_t state = kind == static_cast<std::uint16_t>(chatwire::Kind::Seen) ? kStateSeen
                                                                                                    : kStateDelivered;
                for (Line& line : conversation->lines) {
                    if (line.outgoing == 1 && line.id <= id && line.state < state) line.state = state;
                }
                after.changed = true;
                break;
            }
            case chatwire::Kind::Typing:
                conversation->typingUntil = SteadyMs(chats) + kTypingShownMs;
                after.changed = true;
                break;
            case chatwire::Kind::Message:
                if (text.empty()) return;
                if (id > conversation->lastIncomingId) conversation->lastIncomingId = id;
                conversation->lastText = text;
                Append(*conversation, {.outgoing = 0, .sender = conversation->peerName, .text = std::move(text), .id = id});
                ++conversation->unread;
                conversation->newMessage = true;
                conversation->typingUntil = 0;
                after = Record(*conversation, chatwire::Kind::Delivered, id, {}, true);
                break;
            default:
                return;
        }
    }
    Finish(chats, std::move(after));
}

void Send(std::uint64_t session, std::string_view text) {
    if (text.empty()) return;
    const std::string cut = CutUtf8(text, kMaxMessageBytes);
    Chats& chats = State();
    After after;
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        if (conversation == nullptr || !conversation->attached) return;
        std::uint64_t id = WallMs(chats);
        if (id <= conversation->lastOwnId) id = conversation->lastOwnId + 1;
        conversation->lastOwnId = id;
        Append(*conversation, {.outgoing = 1, .sender = "You", .text = cut, .id = id, .state = kStateSent});
        after = Record(*conversation, chatwire::Kind::Message, id, cut, true);
    }
    Finish(chats, std::move(after));
}

void Typing(std::uint64_t session) {
    Chats& chats = State();
    After after;
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        if (conversation == nullptr || !conversation->attached) return;
        const std::int64_t now = SteadyMs(chats);
        if (conversation->typingSent && now - conversation->lastTypingSent < kTypingIntervalMs) return;
        conversation->typingSent = true;
        conversation->lastTypingSent = now;
        after = Record(*conversation, chatwire::Kind::Typing, WallMs(chats), {}, false);
    }
    Finish(chats, std::move(after));
}

void MarkSeen(std::uint64_t session) {
    Chats& chats = State();
    After after;
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        if (conversation == nullptr) return;
        const bool changed = conversation->unread != 0 || conversation->newMessage;
        if (conversation->attached && conversation->lastIncomingId > conversation->seenSentId) {
            conversation->seenSentId = conversation->lastIncomingId;
            after = Record(*conversation, chatwire::Kind::Seen, conversation->seenSentId, {}, changed);
        }
        after.changed = changed;
        conversation->unread = 0;
        conversation->newMessage = false;
    }
    Finish(chats, std::move(after));
}

void ClearHistory(std::uint64_t session) {
    Chats& chats = State();
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        if (conversation == nullptr) return;
        conversation->lines.clear();
    }
    Finish(chats, Changed());
}

bool Snap(std::uint64_t session, Snapshot& out) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    const Conversation* conversation = Find(chats, session);
    if (conversation == nullptr) return false;
    out.lines = conversation->lines;
    out.peer = conversation->peerName;
    out.canSend = conversation->attached && !conversation->ended;
    out.ended = conversation->ended;
    out.typing = SteadyMs(chats) < conversation->typingUntil;
    out.unread = conversation->unread;
    return true;
}

bool Available(std::uint64_t session) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    const Conversation* conversation = Find(chats, session);
    return conversation != nullptr && (conversation->attached || !conversation->lines.empty());
}

std::uint32_t Unread(std::uint64_t session) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    const Conversation* conversation = Find(chats, session);
    return conversation == nullptr ? 0 : conversation->unread;
}

bool TakeNewMessage(std::uint64_t session, std::string& sender, std::string& text) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    Conversation* conversation = Find(chats, session);
    if (conversation == nullptr || !conversation->newMessage) return false;
    conversation->newMessage = false;
    sender = conversation->peerName;
    text = conversation->lastText;
    return true;
}

}  // namespace vorlyn::supportchat::viewer
