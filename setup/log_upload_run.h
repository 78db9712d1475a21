#pragma once

// One run of the log upload: the tails of the log files, redacted, each sent to the log server's
// "/client-log" over HTTPS. At most one run at a time in the process, at most 20 started in any hour; every
// failure ends in one log line. The server is handed in, so that a run can be pointed at any server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "setup/update_server.h"

namespace vorlyn::logupload {

// User default: whether the log of every remote session is uploaded when the session ends (off unless set).
inline constexpr const char* kUploadSessionLogsKey = "UploadSessionLogs";

inline constexpr std::size_t kMaxUploadsPerHour = 20;
inline constexpr std::size_t kTailBytes = 1024 * 1024;              // read from the end of one file
inline constexpr std::size_t kDiagnosticBudget = 2 * 1024 * 1024;   // raw bytes sent by a diagnostic run
inline constexpr std::size_t kSessionBudget = 1024 * 1024;          // raw bytes sent by a session run
inline constexpr std::chrono::seconds kRequestLimit{5};             // per file

// The starts of the runs of the last hour.
class UploadBudget {
public:
    // True, and the start recorded, when fewer than kMaxUploadsPerHour runs started within the hour before
    // `now`; a refused start is not recorded.
    bool Take(std::chrono::steady_clock::time_point now);

private:
    std::mutex mutex_;
    std::deque<std::chrono::steady_clock::time_point> starts_;
};

// The process's budget, used by the entry points of setup/log_upload.h.
UploadBudget& ProcessBudget();

// The last kTailBytes of a regular file (links followed); empty when it is missing, empty or unreadable.
std::string ReadLogTail(const std::filesystem::path& path);

using ServerLookup = std::function<std::expected<updates::UpdateServer, std::string>()>;

// The runs behind UploadDiagnosticLogs and UploadSessionLog (setup/log_upload.h); `server` is asked only once
// the run has something to send. Both refuse to run on the main thread.
void RunDiagnosticUpload(const ServerLookup& server, UploadBudget& budget, const std::string& logDir,
                         const std::string& deviceId, std::uint32_t build);

struct SessionLog {
    std::string logDir;
    std::string deviceId;
    std::uint32_t build = 0;
    std::string fileName;  // the label the log is sent under
    std::string sessionId;
    const char* role = nullptr;
    std::string peerId;
};
void RunSessionUpload(const ServerLookup& server, UploadBudget& budget, const SessionLog& session);

}  // namespace vorlyn::logupload
