#pragma once

// Sending the end of the log files to the update and log server (setup/update_server.h), redacted
// (setup/log_redaction.h). Both calls block their thread for at most 5 s per file and refuse the main thread.

#include <cstdint>
#include <string>

namespace vorlyn {

// The tails of "vorlyn.log", "vorlyn_app.log", "vorlyn_service.log" and "vorlyn_session_host.log" in `logDir`
// (or the user's log folder), 2 MiB in all: the upload the user asks for.
void UploadDiagnosticLogs(const std::string& logDir, const std::string& deviceId, std::uint32_t build);

// Whether the user default "UploadSessionLogs" is on, so that a session's end sends its log.
bool SessionLogUploadOn();

// The tail of "vorlyn.log", 1 MiB at most, labelled with `fileName`, the session's id, the role ("viewer" or
// "host") and the peer's device id. Only while the user default "UploadSessionLogs" is on; nothing happens
// without a device id or a session id.
void UploadSessionLog(const std::string& logDir, const std::string& deviceId, std::uint32_t build,
                      const std::string& fileName, const std::string& sessionId, const char* role,
                      const std::string& peerId);

}  // namespace vorlyn
