/*
 * Starts the upload of an ended session's host log without holding up its caller. It leaves early
 * when there is nothing to pair, and a thread that cannot be started costs only a warning.
 */
#include "host/session/host_session_log.h"

#include <system_error>
#include <thread>

#include "foundation/logger.h"
#include "foundation/process/local_device_id.h"
#include "foundation/process/log_dir.h"
#include "net/opening_records.h"
#include "setup/log_upload.h"

namespace vorlyn {

void UploadHostSessionLog(const char* label, const std::string& sessionId, const std::string& viewerId) {
    if (sessionId.empty() || !SessionLogUploadOn()) return;
    const auto& log = common::Logger::GetCoreLogger();
    log->info("{}: [LOG-PAIR] Session {} ended - uploading the host log.", label, sessionId);
    try {
        // Captured by copy, as the detached thread can outlive this call and the strings passed to
        // it.
        std::thread([logDir = g_logDir, deviceId = g_my_device_id_str, sessionId, viewerId] {
            UploadSessionLog(logDir, deviceId, kHostBuild, kHostSessionLogFile, sessionId, "host", viewerId);
        }).detach();
    } catch (const std::system_error& error) {
        log->warn("{}: [LOG-PAIR] the host log upload could not start ({}).", label, error.what());
    }
}

}  // namespace vorlyn
