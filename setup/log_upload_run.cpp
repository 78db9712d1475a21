/*
 * Reads the ends of log files, redacts them and posts each one to the log server in its own HTTPS
 * request. Both runs first reduce their ids to tokens that fit a query, then pass through Guarded,
 * which applies the main-thread rule, the server lookup, the one-upload lock and the hourly budget
 * in that order. Behind it PostOneLog works file by file on a shared Run. A request that fails is
 * logged and dropped without a retry.
 */
#include "setup/log_upload_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <set>
#include <string_view>

#include "foundation/logger.h"
#include "platform/https/https_request.h"
#include "platform/main_thread.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "setup/log_redaction.h"
#include "setup/log_upload.h"

namespace vorlyn::logupload {
namespace {

constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
constexpr std::array<const char*, 4> kDiagnosticFiles = {"vorlyn.log", "vorlyn_app.log", "vorlyn_service.log",
                                                         "vorlyn_session_host.log"};
constexpr const char* kSessionFile = "vorlyn.log";

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

// The process's one upload at a time: runs that find it taken skip.
std::mutex& UploadLock() {
    static std::mutex lock;
    return lock;
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsFileNameByte(char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_'; }

// The bytes of `source` that `keep` accepts, in order, at most `limit` of them: safe in a query as they are.
std::string QueryToken(std::string_view source, std::size_t limit, bool (*keep)(char)) {
    std::string token;
    for (const char c : source) {
        if (token.size() == limit) break;
        // Other bytes are dropped, not escaped: "ab-12:cd" with IsAlnum gives "ab12cd".
        if (keep(c)) token.push_back(c);
    }
    return token;
}

const char* Describe(platform::https::Outcome outcome) {
    switch (outcome) {
        case platform::https::Outcome::Answered: return "answered";
        case platform::https::Outcome::Refused: return "request refused";
        case platform::https::Outcome::Cancelled: return "cancelled";
        case platform::https::Outcome::TimedOut: return "timed out";
        case platform::https::Outcome::Failed: return "connection failed";
        case platform::https::Outcome::TooLarge: return "answer too large";
    }
    return "failed";
}

// What the files of one run share: `budget` is the number of log bytes still allowed, and `sent`
// holds the files already taken. The server and the folder are references, so a Run must not
// outlive the call that made it.
struct Run {
    const updates::UpdateServer& server;
    const std::string& logDir;
    std::string device;
    std::uint32_t build;
    std::string extraQuery;
    std::size_t budget;
    std::set<std::filesystem::path> sent{};
};

void PostOneLog(Run& run, const std::string& name, const std::string& label) {
    if (run.budget == 0) return;
    std::filesystem::path path = std::filesystem::path(run.logDir) / name;
    std::string tail = ReadLogTail(path);
    // A file that is missing, empty or not regular reads as empty, and the user's log folder is
    // tried next. The path comparison avoids a second read when both folders are the same.
    if (tail.empty()) {
        const auto userLogs = platform::UserFolderPath(platform::UserFolder::Logs);
        if (!userLogs) return;
        const std::filesystem::path second = *userLogs / name;
        if (second.lexically_normal() == path.lexically_normal()) return;
        path = second;
        tail = ReadLogTail(path);
        if (tail.empty()) return;
    }
    std::error_code error;
    // The canonical path makes two names that lead to one file through links count as the same, so
    // it is sent once per run. If it cannot be resolved, the plain path serves as the key.
    std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (error) canonical = path;
    if (!run.sent.insert(std::move(canonical)).second) return;

    std::string_view kept = tail;
    // Cuts from the front to keep the newest lines, then drops the rest of the line it cut into.
    // With 10 bytes left, "aaaa\nbbbb\ncc\n" (13 bytes) first loses 3 and then "a\n", which leaves
    // the 8 bytes "bbbb\ncc\n". Without a newline the plain cut stays.
    if (kept.size() > run.budget) {
        kept.remove_prefix(kept.size() - run.budget);
        if (const std::size_t feed = kept.find('\n'); feed != std::string_view::npos) kept.remove_prefix(feed + 1);
    }
    const std::string redacted = logredact::RedactSecrets(kept);
    // Charged before redaction, so the count can differ from the body's size, as a marker may be
    // shorter or longer than what it replaces.
    run.budget -= std::min(run.budget, kept.size());
    // Frees the raw text before the blocking request. `kept` points into it and must not be used
    // from here on.
    tail.clear();
    tail.shrink_to_fit();

    const std::string& reported = label.empty() ? name : label;
    platform::https::Request request;
    // Nothing is escaped here: the device, the label and the extra fields come from QueryToken or
    // from constants, and new parts must keep to that.
    request.url = run.server.origin + "/client-log?device=" + run.device + "&build=" + std::to_string(run.build) +
                  "&file=" + reported + run.extraQuery;
    request.headers = {"X-VorlYN-Log-Token: " + run.server.logToken, "Content-Type: text/plain"};
    request.body = redacted;
    request.caBundle = run.server.caBundle;
    request.maxBodyBytes = kMaxAnswerBytes;
    request.connectTimeout = kRequestLimit;
    request.totalTimeout = kRequestLimit;
    const platform::https::Answer answer = platform::https::Perform(request);

    if (answer.outcome == platform::https::Outcome::TimedOut) {
        Log()->warn("[LOG-UPLOAD] {} timed out - dropped.", reported);
    } else if (answer.outcome != platform::https::Outcome::Answered) {
        Log()->warn("[LOG-UPLOAD] {} not accepted ({}) - dropped.", reported, Describe(answer.outcome));
    } else if (answer.status != 200) {
        Log()->warn("[LOG-UPLOAD] {} not accepted ({}) - dropped.", reported, answer.status);
    } else {
        Log()->info("[LOG-UPLOAD] {} sent ({} KB, redacted).", reported, redacted.size() / 1024);
    }
}

// Steps shared by both runs once the tokens are made: the main-thread rule, the server, the lock and the
// hourly budget; then `post` with the server.
template <typename Post>
void Guarded(const char* runName, const ServerLookup& lookup, UploadBudget& budget, Post&& post) {
    if (platform::IsMainThread()) {
        Log()->warn("[LOG-UPLOAD] {} refused on the main thread.", runName);
        return;
    }
    const auto server = lookup();
    if (!server) {
        Log()->info("[LOG-UPLOAD] {} skipped - no log server ({}).", runName, server.error());
        return;
    }
    // Held until this function returns, so over all requests of the run. A second run does not
    // queue behind it.
    std::unique_lock lock(UploadLock(), std::try_to_lock);
    if (!lock.owns_lock()) {
        Log()->info("[LOG-UPLOAD] {} skipped - another upload is still running.", runName);
        return;
    }
    // Taken last, so that a run skipped for another reason uses up none of the hour's starts. One
    // start covers a whole run, however many files it sends.
    if (!budget.Take(std::chrono::steady_clock::now())) {
        Log()->warn("[LOG-UPLOAD] {} skipped - more than {} uploads in the last hour.", runName, kMaxUploadsPerHour);
        return;
    }
    try {
        post(*server);
    } catch (const std::exception& exception) {
        Log()->warn("[LOG-UPLOAD] {} failed: {}", runName, exception.what());
    }
}

}  // namespace

// A sliding window: `starts_` keeps the times of accepted runs, oldest first, so expired ones are
// dropped from the front. A refused run is not recorded and does not prolong the wait.
bool UploadBudget::Take(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    while (!starts_.empty() && now - starts_.front() > std::chrono::hours(1)) starts_.pop_front();
    if (starts_.size() >= kMaxUploadsPerHour) return false;
    starts_.push_back(now);
    return true;
}

UploadBudget& ProcessBudget() {
    static UploadBudget budget;
    return budget;
}

std::string ReadLogTail(const std::filesystem::path& path) {
    // Non-blocking, so that a pipe in a log file's place cannot hold the run; then only a regular file counts.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return {};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1) return {};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::size_t want = size < kTailBytes ? static_cast<std::size_t>(size) : kTailBytes;
    std::string tail(want, '\0');
    std::size_t got = 0;
    while (got < want) {
        // Reads the last `want` bytes of the size seen by fstat: with size 100 and want 30 it
        // begins at 70, and after 10 bytes it goes on at 80. Lines appended meanwhile are left
        // out.
        const ssize_t n = ::pread(fd.get(), tail.data() + got, want - got, static_cast<off_t>(size - want + got));
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the file became shorter after fstat. Then, as after a read error, the
        // bytes read so far are still returned.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    tail.resize(got);
    return tail;
}

void RunDiagnosticUpload(const ServerLookup& server, UploadBudget& budget, const std::string& logDir,
                         const std::string& deviceId, std::uint32_t build) {
    std::string device = QueryToken(deviceId, 16, IsAlnum);
    if (device.empty()) return;
    Guarded("diagnostic upload", server, budget, [&](const updates::UpdateServer& target) {
        // Moving the captured string is fine because Guarded calls this at most once. The four
        // files share one budget in array order, so the earlier names have first claim on it.
        Run run{target, logDir, std::move(device), build, {}, kDiagnosticBudget};
        for (const char* name : kDiagnosticFiles) PostOneLog(run, name, {});
    });
}

void RunSessionUpload(const ServerLookup& server, UploadBudget& budget, const SessionLog& session) {
    std::string device = QueryToken(session.deviceId, 16, IsAlnum);
    std::string file = QueryToken(session.fileName, 48, IsFileNameByte);
    if (file.empty()) file = kSessionFile;
    if (device.empty() || session.sessionId.empty()) return;
    // Checked before Guarded, so that a switched-off upload neither looks up the server nor uses
    // the hourly budget.
    if (!SessionLogUploadOn()) return;

    std::string extra = "&session=" + QueryToken(session.sessionId, 32, IsAlnum) +
                        "&role=" + QueryToken(session.role != nullptr ? session.role : "", 8, IsAlnum);
    if (const std::string peer = QueryToken(session.peerId, 16, IsAlnum); !peer.empty()) extra += "&peer=" + peer;
    Guarded("session log upload", server, budget, [&](const updates::UpdateServer& target) {
        Run run{target, session.logDir, std::move(device), session.build, std::move(extra), kSessionBudget};
        PostOneLog(run, kSessionFile, file);
    });
}

}  // namespace vorlyn::logupload
