#pragma once

// The session-log pairing a viewer announces for its connection, taken at the connection's teardown
// to upload the host's log of the same session.

#include <optional>
#include <string>

namespace vorlyn {

struct SessionLogPair {
    std::string sessionId;  // the viewer's session tag
    std::string viewerId;   // the viewer's device ID; may be empty
};

// Replaces the socket's pair, or records a first one.
void NoteSessionLogPair(int socket, SessionLogPair pair);
// Removes and returns the socket's pair; none when the viewer announced none.
std::optional<SessionLogPair> TakeSessionLogPair(int socket);

}  // namespace vorlyn
