#pragma once

// The host's side of support chat: the viewer connections that may chat with the person at this
// machine and the lines they sent. The host chat window reads the lines; it is not built yet.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlyn::supportchat::host {

// Writes one whole record on the peer's connection; false when it could not.
using PeerSend = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

struct ChatLine {
    int socket = -1;
    std::string peerName;
    std::uint16_t kind = 0;
    std::uint64_t value = 0;
    std::string text;  // UTF-8 as the peer sent it
};

// Registers the connection as a chat peer, or renames it.
void PeerJoined(int socket, const std::string& name, PeerSend send);
void PeerLeft(int socket);
bool IsPeer(int socket);
// One line from a registered peer; lines of other sockets are dropped. The oldest lines go beyond
// kMaxLines.
inline constexpr std::size_t kMaxLines = 500;
void OnMessage(int socket, std::uint16_t kind, std::uint64_t value, std::string text);
std::vector<ChatLine> Lines();
// Lines received and not yet seen.
std::int32_t Unread();

}  // namespace vorlyn::supportchat::host
