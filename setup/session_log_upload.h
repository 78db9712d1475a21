#pragma once

#include <cstdint>
#include <string>

namespace vorlyn {

// Uploads the log of one session, labelled with `fileName`, the session's id, the role ("viewer" or "host") and
// the peer's device id. Blocks the calling thread; callers run it on a thread of their own. Nothing happens
// without a device id or a session id. This build has no log server: the upload is skipped with a log line.
void UploadSessionLog(const std::string& logDir, const std::string& deviceId, std::uint32_t build,
                      const std::string& fileName, const std::string& sessionId, const char* role,
                      const std::string& peerId);

}  // namespace vorlyn
