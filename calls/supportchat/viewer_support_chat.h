#pragma once

// The viewer's side of support chat: the sessions whose host offers a chat with the person there,
// and the lines of each. The chat panel is not built yet; it will read the lines from here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlyn::supportchat::viewer {

// Writes one whole record to the session's host; false when it could not.
using Send = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

struct ChatLine {
    std::uint16_t kind = 0;
    std::uint64_t value = 0;
    std::string text;  // UTF-8 as the host sent it
};

// Starts support chat for the session (again after a reconnect, keeping its lines).
void Attach(std::uint64_t session, const std::string& peerName, const std::string& label, Send send);
// Ends sending for the session; its lines stay.
void Detach(std::uint64_t session);
// Removes everything of the session.
void Forget(std::uint64_t session);
// Whether the session's host offers support chat (attached and not detached).
bool Available(std::uint64_t session);
// One line from the session's host; lines of sessions never attached are dropped. The oldest lines
// go beyond kMaxLines.
inline constexpr std::size_t kMaxLines = 500;
void OnMessage(std::uint64_t session, std::uint16_t kind, std::uint64_t value, std::string text);
std::vector<ChatLine> Lines(std::uint64_t session);
std::string PeerName(std::uint64_t session);

}  // namespace vorlyn::supportchat::viewer
