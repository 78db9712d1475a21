#pragma once

#include <string>

namespace vorlyn {

// The name under which a host connection's log is uploaded when its viewer paired the session's logs.
inline constexpr const char* kHostSessionLogFile = "vorlyn_session_host.log";

// Uploads this host's log of a session on a detached thread, labelled with the viewer's session id and device id;
// the upload blocks only that thread. Nothing, not even a log line, for an empty session id or while session log
// upload is off.
void UploadHostSessionLog(const char* label, const std::string& sessionId, const std::string& viewerId);

}  // namespace vorlyn
