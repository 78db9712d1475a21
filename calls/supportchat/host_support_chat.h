#pragma once

// The host's side of support chat: one conversation shared by every viewer connected for support. A line the
// person at this machine writes goes to every peer; each peer's lines appear under its name. The host
// connections register their peers and hand over their chat records; the host chat window sends, marks lines
// seen and reads snapshots. A received message raises a show request, the last peer leaving a hide request.
// Nothing is kept on disk, and chat text is never logged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/supportchat/chat_clock.h"
#include "calls/supportchat/chat_line.h"

namespace vorlyn::supportchat::host {

// Writes one whole record on the peer's connection; false when it could not.
using SendFunction = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

// What the chat window shows.
struct Snapshot {
    std::vector<Line> lines;  // with day dividers
    std::string peers;        // the peers' names in peer-id order, joined with ", "
    bool hasPeers = false;
    std::string typingWho;    // the peer shown as typing; empty for none
    std::uint32_t unread = 0;
};

// A peer's name when its connection gave none.
inline constexpr std::string_view kDefaultPeerName = "Remote viewer";
// The conversation keeps at most this many lines, dropping the oldest.
inline constexpr std::size_t kMaxLines = 2000;

// Runs after every change, on the thread that made it, outside every lock.
void SetChangeHook(std::function<void()> hook);

// Registers a peer, or renames it and replaces its send function. The first peer after none starts a new
// conversation.
void PeerJoined(std::uint64_t peer, const std::string& name, SendFunction send);
// Removes the peer; the last one leaving raises a hide request and keeps the lines until the next joins.
void PeerLeft(std::uint64_t peer);
// One chat record of a registered peer: a message, typing, delivered or seen notice; others are ignored.
void OnMessage(std::uint64_t peer, std::uint16_t kind, std::uint64_t id, std::string text);

// Writes a line to every peer: nothing for an empty text or without peers; cut to the longest text that travels.
// The line is "sending" until its records were written, then "sent" when at least one peer got it, else "not
// sent".
void Send(std::string_view text);
// Tells every peer that the user types, at most once per kTypingIntervalMs.
void Typing();
// The user saw the conversation: unread drops to 0 and each peer hears of its newest message seen.
void MarkSeen();

Snapshot Snap();
std::uint32_t Unread();
bool HasPeers();
// One-shot requests for the chat window: each returns its flag and clears it.
bool TakeShowRequest();
bool TakeHideRequest();

// The clocks the conversation reads (ms): the wall clock for message ids, the steady clock for typing. Empty
// functions restore the system's clocks. For tests.
void SetClocks(std::function<std::uint64_t()> wallMs, std::function<std::int64_t()> steadyMs);

}  // namespace vorlyn::supportchat::host
