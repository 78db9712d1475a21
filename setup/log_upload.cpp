/*
 * Binds the upload runs to the parts this process uses: the configured update server, passed as a
 * lookup that the run calls itself, and the single hourly budget that both kinds of upload draw
 * on.
 */
#include "setup/log_upload.h"

#include "platform/preferences.h"
#include "setup/log_upload_run.h"
#include "setup/update_server.h"

namespace vorlyn {

void UploadDiagnosticLogs(const std::string& logDir, const std::string& deviceId, std::uint32_t build) {
    logupload::RunDiagnosticUpload(updates::ConfiguredUpdateServer, logupload::ProcessBudget(), logDir, deviceId,
                                   build);
}

bool SessionLogUploadOn() {
    // A preference that was never set counts as off, so session logs are sent only after an
    // explicit choice.
    return platform::Preferences::Standard().GetBool(logupload::kUploadSessionLogsKey).value_or(false);
}

void UploadSessionLog(const std::string& logDir, const std::string& deviceId, std::uint32_t build,
                      const std::string& fileName, const std::string& sessionId, const char* role,
                      const std::string& peerId) {
    logupload::RunSessionUpload(updates::ConfiguredUpdateServer, logupload::ProcessBudget(),
                                {logDir, deviceId, build, fileName, sessionId, role, peerId});
}

}  // namespace vorlyn
