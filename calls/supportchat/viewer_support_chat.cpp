/*
 * Keeps one support conversation per session on the viewer's side, all in one map under one lock.
 * Attach creates or revives a conversation and loads stored lines; Detach stops traffic but leaves
 * the lines readable until Forget removes them. Messages sent or received append a line, queue a
 * save of the conversation when history is on, and then queue a record. The queue's worker looks
 * the session up again at writing time, so a message still queued when its session detaches ends
 * as not sent. The change hook and the send functions run with the lock released.
 */
#include "calls/supportchat/viewer_support_chat.h"

#include <map>
#include <utility>

#include "calls/supportchat/chat_clock.h"
#include "calls/supportchat/chat_days.h"
#include "calls/supportchat/chat_history.h"
#include "calls/supportchat/chat_record.h"
#include "calls/supportchat/chat_sender.h"
#include "calls/supportchat/chat_text.h"
#include "calls/supportchat/history_store.h"
#include "platform/mutex.h"

namespace vorlyn::supportchat::viewer {

namespace {

// Append trims before it saves, so a smaller limit here would cut what is stored.
static_assert(kMaxLines >= history::kMaxStoredLines, "a save must see every line the history would keep");

struct Conversation {
    std::string peerName;
    std::string historyKey;
    // Kept apart from `lines`: acknowledgements and the line limit apply to the current lines
    // only.
    std::vector<Line> history;  // loaded at the first attach with history on
    bool historyLoaded = false;
    SendFunction send;  // empty once detached
    bool attached = false;
    bool ended = false;
    std::vector<Line> lines;
    std::uint32_t unread = 0;
    // Cleared by the first TakeNewMessage or by MarkSeen, whereas `unread` counts on until
    // MarkSeen.
    bool newMessage = false;
    std::string lastText;
    std::int64_t typingUntil = 0;
    std::uint64_t lastIncomingId = 0;
    // Trails `lastIncomingId` until a seen notice is queued, which keeps the same notice from
    // going out twice.
    std::uint64_t seenSentId = 0;
    std::int64_t lastTypingSent = 0;
    bool typingSent = false;
    std::uint64_t lastOwnId = 0;
};

struct Chats {
    vorlyn::Mutex mutex;
    std::map<std::uint64_t, Conversation> conversations VORLYN_GUARDED_BY(mutex);
    std::function<void()> hook VORLYN_GUARDED_BY(mutex);
    ChatClocks clocks VORLYN_GUARDED_BY(mutex);
};

// Never destroyed: receive loops may still deliver records while the process exits.
Chats& State() {
    static Chats* chats = new Chats();
    return *chats;
}

std::uint64_t WallMs(Chats& chats) VORLYN_REQUIRES(chats.mutex) { return chats.clocks.Wall(); }

std::int64_t SteadyMs(Chats& chats) VORLYN_REQUIRES(chats.mutex) { return chats.clocks.Steady(); }

// The pointer is good only while the lock is held, since Forget may erase the entry afterwards.
Conversation* Find(Chats& chats, std::uint64_t session) VORLYN_REQUIRES(chats.mutex) {
    const auto found = chats.conversations.find(session);
    return found == chats.conversations.end() ? nullptr : &found->second;
}

void Changed(Chats& chats) VORLYN_EXCLUDES(chats.mutex) {
    std::function<void()> hook;
    {
        vorlyn::MutexLock lock(chats.mutex);
        hook = chats.hook;
    }
    if (hook) hook();
}

// Queues a save of everything the conversation shows, without delivery states, under its history key. Takes the
// store's lock inside the conversations' lock, never the other way round.
void SaveHistoryLocked(const Conversation& conversation) {
    // `enabled` runs here with the conversations' lock held, so it must not call into viewer chat.
    if (conversation.historyKey.empty() || !HistoryEnabled()) return;
    std::vector<Line> lines;
    lines.reserve(conversation.history.size() + conversation.lines.size());
    lines.insert(lines.end(), conversation.history.begin(), conversation.history.end());
    lines.insert(lines.end(), conversation.lines.begin(), conversation.lines.end());
    // Stored lines come back without a state, as acknowledgements only touch the lines of the
    // running conversation.
    for (Line& line : lines) line.state = kStateNone;
    // The item owns copies of key and lines, so it needs no conversation lock and still completes
    // after Forget.
    Sender().Post([key = conversation.historyKey, lines = std::move(lines)](chatwire::SendQueue::Deadline) {
        SaveHistory(key, lines);
        return true;
    });
}

void Append(Conversation& conversation, Line line) {
    conversation.lines.push_back(std::move(line));
    if (conversation.lines.size() > kMaxLines) {
        conversation.lines.erase(conversation.lines.begin(),
                                 conversation.lines.begin() + static_cast<std::ptrdiff_t>(conversation.lines.size() - kMaxLines));
    }
    SaveHistoryLocked(conversation);
}

// The own line `lineId` hears how its record went: "sent" or "not sent", unless an acknowledgement came first.
void Settle(std::uint64_t session, std::uint64_t lineId, bool written) {
    Chats& chats = State();
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        if (conversation == nullptr) return;
        // Searched from the newest line back, since the one being settled is usually near the end.
        auto line = conversation->lines.rbegin();
        while (line != conversation->lines.rend() && !(line->outgoing == 1 && line->id == lineId)) ++line;
        // The line may be gone through ClearHistory or the line limit, and an acknowledgement that
        // overtook the write outcome must not be lowered to sent.
        if (line == conversation->lines.rend() || line->state != kStateSending) return;
        line->state = written ? kStateSent : kStateNotSent;
    }
    Changed(chats);
}

// Queues one record for the session. Posted under the lock, so records leave in the order their ids were given.
// With `lineId` set, the outcome settles that own line.
void SendFrameLocked(std::uint64_t session, chatwire::Kind kind, std::uint64_t id, std::string_view text,
                     std::uint64_t lineId = 0) {
    // The record is encoded now but the send function is fetched when the item runs, so a
    // reattached session uses its new connection and a detached one yields false.
    auto write = [session, record = chatwire::Encode(kind, id, text)](chatwire::SendQueue::Deadline) {
        // Copied out so that a slow write does not hold the lock of all conversations.
        SendFunction send;
        {
            Chats& chats = State();
            vorlyn::MutexLock lock(chats.mutex);
            const Conversation* conversation = Find(chats, session);
            if (conversation != nullptr && conversation->attached) send = conversation->send;
        }
        return send && send(record.data(), record.size());
    };
    chatwire::SendQueue::Done done;
    // Notices pass 0 and have no line to settle.
    if (lineId != 0) done = [session, lineId](bool written) { Settle(session, lineId, written); };
    Sender().Post(std::move(write), std::move(done));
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
    const bool historyOn = !historyKey.empty() && HistoryEnabled();
    bool load = false;
    if (historyOn) {
        vorlyn::MutexLock lock(chats.mutex);
        const Conversation* conversation = Find(chats, session);
        // A session already loaded is not read again: the store may by then also hold its current
        // lines, and they would show twice.
        load = conversation == nullptr || !conversation->historyLoaded;
    }
    // Reads and decrypts a file: never under the lock.
    std::vector<Line> loaded = load ? LoadHistory(historyKey) : std::vector<Line>();
    {
        vorlyn::MutexLock lock(chats.mutex);
        // Lines, unread count and ids survive a reattach; only the connection side is renewed.
        Conversation& conversation = chats.conversations[session];
        // Tested again because another Attach for the session may have loaded while the lock was
        // free; the later result is dropped.
        if (load && !conversation.historyLoaded) {
            conversation.history = std::move(loaded);
            conversation.historyLoaded = true;
        }
        conversation.peerName = peerName.empty() ? std::string(kDefaultPeerName) : peerName;
        conversation.historyKey = historyKey;
        conversation.send = std::move(send);
        conversation.attached = true;
        conversation.ended = false;
    }
    Changed(chats);
}

void Detach(std::uint64_t session) {
    Chats& chats = State();
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        if (conversation == nullptr) return;
        conversation->attached = false;
        conversation->ended = true;
        // Queued records now find no function and fail. A write already running goes on with its
        // own copy, so what that function refers to must outlive it.
        conversation->send = nullptr;
        conversation->typingUntil = 0;
    }
    Changed(chats);
}

void Forget(std::uint64_t session) {
    Chats& chats = State();
    {
        vorlyn::MutexLock lock(chats.mutex);
        // Memory only; what the store holds under the key stays.
        chats.conversations.erase(session);
    }
    Changed(chats);
}

void OnMessage(std::uint64_t session, std::uint16_t kind, std::uint64_t id, std::string text) {
    Chats& chats = State();
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        // Records that arrive after Detach are dropped, without an acknowledgement.
        if (conversation == nullptr || !conversation->attached) return;
        switch (static_cast<chatwire::Kind>(kind)) {
            case chatwire::Kind::Delivered:
            case chatwire::Kind::Seen: {
                // Only a lower state is raised, so a line not sent stays so.
                const std::uint8_t state = kind == static_cast<std::uint16_t>(chatwire::Kind::Seen) ? kStateSeen
                                                                                                    : kStateDelivered;
                // A delivered notice (3) that arrives after a seen one (4) changes nothing.
                for (Line& line : conversation->lines) {
                    if (line.outgoing == 1 && line.id <= id && line.state < state) line.state = state;
                }
                break;
            }
            case chatwire::Kind::Typing:
                conversation->typingUntil = SteadyMs(chats) + kTypingShownMs;
                break;
            case chatwire::Kind::Message:
                if (text.empty()) return;
                if (id > conversation->lastIncomingId) conversation->lastIncomingId = id;
                // Copied before the append below, which moves `text` away.
                conversation->lastText = text;
                Append(*conversation, {.outgoing = 0, .sender = conversation->peerName, .text = std::move(text), .id = id});
                ++conversation->unread;
                conversation->newMessage = true;
                conversation->typingUntil = 0;
                SendFrameLocked(session, chatwire::Kind::Delivered, id, {});
                break;
            default:
                return;
        }
    }
    Changed(chats);
}

void Send(std::uint64_t session, std::string_view text) {
    if (text.empty()) return;
    const std::string cut = CutUtf8(text, kMaxMessageBytes);
    Chats& chats = State();
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        if (conversation == nullptr || !conversation->attached) return;
        // Lines sharing an id would be settled and acknowledged together, so two sends within one
        // millisecond still need different ids.
        const std::uint64_t id = NextOwnId(WallMs(chats), conversation->lastOwnId);
        // Line and record are handled under one lock, so the worker cannot settle the line before
        // it exists. With history on, the save that Append queues runs ahead of the record.
        Append(*conversation, {.outgoing = 1, .sender = "You", .text = cut, .id = id, .state = kStateSending});
        SendFrameLocked(session, chatwire::Kind::Message, id, cut, id);
    }
    Changed(chats);
}

void Typing(std::uint64_t session) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    Conversation* conversation = Find(chats, session);
    if (conversation == nullptr || !conversation->attached) return;
    const std::int64_t now = SteadyMs(chats);
    // A burst of keystrokes within the interval sends one notice; the first passes whatever the
    // clock reads.
    if (conversation->typingSent && now - conversation->lastTypingSent < kTypingIntervalMs) return;
    conversation->typingSent = true;
    conversation->lastTypingSent = now;
    SendFrameLocked(session, chatwire::Kind::Typing, WallMs(chats), {});
}

void MarkSeen(std::uint64_t session) {
    Chats& chats = State();
    bool changed = false;
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        if (conversation == nullptr) return;
        changed = conversation->unread != 0 || conversation->newMessage;
        // While detached the unread count still drops, but the seen id stays behind, so the notice
        // goes out at the first MarkSeen after a reattach.
        if (conversation->attached && conversation->lastIncomingId > conversation->seenSentId) {
            conversation->seenSentId = conversation->lastIncomingId;
            SendFrameLocked(session, chatwire::Kind::Seen, conversation->seenSentId, {});
        }
        conversation->unread = 0;
        conversation->newMessage = false;
    }
    if (changed) Changed(chats);
}

void ClearHistory(std::uint64_t session) {
    Chats& chats = State();
    std::string key;
    {
        vorlyn::MutexLock lock(chats.mutex);
        Conversation* conversation = Find(chats, session);
        if (conversation == nullptr) return;
        conversation->history.clear();
        conversation->lines.clear();
        key = conversation->historyKey;
    }
    // Erased whatever the setting says: the user asked for the stored lines to go.
    if (!key.empty()) {
        // Erasing on the same queue puts it behind saves posted earlier, which would otherwise
        // write the lines back.
        Sender().Post([key = std::move(key)](chatwire::SendQueue::Deadline) {
            EraseHistory(key);
            return true;
        });
    }
    Changed(chats);
}

bool Snap(std::uint64_t session, Snapshot& out) {
    Chats& chats = State();
    vorlyn::MutexLock lock(chats.mutex);
    const Conversation* conversation = Find(chats, session);
    if (conversation == nullptr) return false;
    std::vector<Line> all;
    all.reserve(conversation->history.size() + conversation->lines.size());
    all.insert(all.end(), conversation->history.begin(), conversation->history.end());
    all.insert(all.end(), conversation->lines.begin(), conversation->lines.end());
    // Dividers are set over the joined list, stored lines first, so that old and current lines
    // read as one conversation.
    out.lines = WithDayDividers(all, WallMs(chats));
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
    // After Detach the chat stays available while it has lines of its own; loaded history alone
    // does not count.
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
    // Messages that arrived since the last call are reported once, with the newest text; `unread`
    // is left as it is.
    text = conversation->lastText;
    return true;
}

}  // namespace vorlyn::supportchat::viewer
