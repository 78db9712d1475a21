/*
 * Writes one log line in place of an upload and returns without reading any log file.
 */
#include "setup/session_log_upload.h"

#include "foundation/logger.h"

namespace vorlyn {

void UploadSessionLog(const std::string& /*logDir*/, const std::string& deviceId, std::uint32_t /*build*/,
                      const std::string& fileName, const std::string& sessionId, const char* role,
                      const std::string& /*peerId*/) {
    if (deviceId.empty() || sessionId.empty()) return;
    // A null role is replaced by empty text because a null character pointer must not reach the
    // formatter.
    common::Logger::GetCoreLogger()->info("[LOG-UPLOAD] session log upload skipped - no log server ({} of session {}, role {}).",
                                          fileName, sessionId, role != nullptr ? role : "");
}

}  // namespace vorlyn
