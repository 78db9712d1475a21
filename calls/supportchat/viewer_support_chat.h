#pragma once

// The viewer's side of support chat: one conversation per viewer session whose host offers a chat with the person
// there. The receive loop attaches, feeds and detaches it; the main window's chat box sends, reads snapshots, marks
// lines seen and clears it. Every change runs the change hook, outside the lock, on the thread that made it.
// Records go out through the process's chat send queue, which finds the conversation again when it runs them and
// writes only to one still attached. With a history store installed and a history key given, a conversation
// starts with what was said before under that key and saves itself after every added line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/supportchat/chat_clock.h"
#include "calls/supportchat/chat_line.h"

namespace vorlyn::supportchat::viewer {

// Writes one whole record to the session's host; false when it could not.
using SendFunction = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

// What the chat box shows of a conversation.
struct Snapshot {
    std::vector<Line> lines;
    std::string peer;
    bool canSend = false;  // attached and not ended
    bool ended = false;
    bool typing = false;   // the peer is typing
    std::uint32_t unread = 0;
};

// The peer's name when the session gave none.
inline constexpr std::string_view kDefaultPeerName = "the remote PC";
// Lines of this process beyond this many drop the oldest. As many as the history keeps, so that a save, which
// keeps the newest of the history and these lines, never misses a line it would have kept.
inline constexpr std::size_t kMaxLines = 2000;

void SetChangeHook(std::function<void()> hook);

// Starts (or after a reconnect resumes, keeping its lines and unread count) the session's conversation. Its first
// attach with history on loads the history of `historyKey` on the calling thread; an empty key keeps none.
void Attach(std::uint64_t session, const std::string& peerName, const std::string& historyKey, SendFunction send);
// Ends sending for the session; its lines stay readable.
void Detach(std::uint64_t session);
// Removes the session's conversation and its lines.
void Forget(std::uint64_t session);
// One chat record of the session's host: a message, typing, delivered or seen notice; others are ignored.
void OnMessage(std::uint64_t session, std::uint16_t kind, std::uint64_t id, std::string text);

// Sends a line: nothing for an empty text, cut to the longest text that travels. The line shows "sending" until the
// queue wrote it, then "sent", or "not sent" when the write failed or the session ended before it.
void Send(std::uint64_t session, std::string_view text);
// Tells the peer that the user types, at most once per kTypingIntervalMs.
void Typing(std::uint64_t session);
// The user saw the conversation: unread drops to 0 and the peer hears of a newly seen message.
void MarkSeen(std::uint64_t session);
// Empties the conversation's lines and erases its stored history; the unread count stays.
void ClearHistory(std::uint64_t session);

// False (and `out` untouched) when the session has no conversation. The lines are the history, then this process's
// lines, with a divider before each day.
bool Snap(std::uint64_t session, Snapshot& out);
// The session has a conversation that is attached or holds lines.
bool Available(std::uint64_t session);
std::uint32_t Unread(std::uint64_t session);
// A received message not yet announced: takes the mark and gives the peer's name and the newest text.
bool TakeNewMessage(std::uint64_t session, std::string& sender, std::string& text);

// The clocks the conversations read (ms): the wall clock for message ids, the steady clock for typing. Empty
// functions restore the system's clocks. For tests.
void SetClocks(std::function<std::uint64_t()> wallMs, std::function<std::int64_t()> steadyMs);

}  // namespace vorlyn::supportchat::viewer
