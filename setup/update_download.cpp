// Downloading an offered package into a private folder and checking it against the signed offer.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <limits>
#include <system_error>

#include "foundation/logger.h"
#include "platform/crypto/file_hash.h"
#include "platform/https/https_request.h"
#include "platform/main_queue.h"
#include "platform/unique_fd.h"
#include "setup/app_updater.h"
#include "setup/update_server.h"

namespace vorlyn {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCheckFirstText = "Check for an update first, or contact IT for a managed installation.";
constexpr const char* kDownloadFailedText = "Download failed. Check for updates to get a fresh offer.";
constexpr const char* kNotSavedText = "Could not save the update download.";
constexpr const char* kVerificationFailedText = "Package verification failed. Check for updates to get a fresh offer.";
constexpr const char* kPackageName = "linux.tar.gz";
constexpr std::chrono::seconds kDownloadConnectTimeout{30};
constexpr std::chrono::seconds kDownloadTotalTimeout{300};

// The package's path in a new private folder under the temporary folder, or why there is none. On failure
// nothing is left behind.
std::expected<fs::path, std::string> Download(const AppUpdater::Info& offer, const std::atomic<bool>* cancel) {
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "VorlYn-Remote-update-XXXXXX").string();
    // The path error is tested first, so mkdtemp never runs on a pattern without a proper parent.
    // It fills in the X characters in place and creates the folder for its owner only.
    if (error || ::mkdtemp(pattern.data()) == nullptr) return std::unexpected(kNotSavedText);
    const fs::path folder = pattern;
    const fs::path package = folder / kPackageName;
    const auto fail = [&](const char* text) {
        // Removing the folder also removes a partial package. The error-code overload keeps a
        // failed cleanup from throwing and hiding the text returned.
        fs::remove_all(folder, error);
        return std::unexpected(std::string(text));
    };
    // O_EXCL makes the open fail if the name already exists, and mode 0600 keeps the file to its
    // owner.
    const platform::UniqueFd file(
        ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return fail(kNotSavedText);

    platform::https::Request request;
    request.url = offer.downloadUrl;
    if (const auto server = updates::ConfiguredUpdateServer()) request.caBundle = server->caBundle;
    request.maxBodyBytes = AppUpdater::kMaxPackageBytes;
    request.bodyFile = file.get();
    request.cancel = cancel;
    request.connectTimeout = kDownloadConnectTimeout;
    request.totalTimeout = kDownloadTotalTimeout;
    const platform::https::Answer answer = platform::https::Perform(request);
    // Any other status is refused before the file is examined, so the body of a 404 page is never
    // considered as a package.
    if (answer.outcome != platform::https::Outcome::Answered || answer.status != 200) {
        common::Logger::GetCoreLogger()->warn("[UPDATE] The package download ended without the package (HTTP {})",
                                              answer.status);
        return fail(kDownloadFailedText);
    }
    struct stat status {};
    // Flushing first brings out delayed write errors, and the size is then taken from the file
    // itself and not from the server's answer.
    if (::fsync(file.get()) != 0 || ::fstat(file.get(), &status) != 0) return fail(kNotSavedText);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // The cheap size tests run before the file is hashed. A file that can't be read hashes to an
    // empty string, which can't equal the 64 digits of an accepted offer.
    if (size < 1 || size > AppUpdater::kMaxPackageBytes || (offer.sizeSigned && size != offer.size) ||
        AppUpdater::Sha256OfFile(package) != offer.sha256) {
        common::Logger::GetCoreLogger()->error("[UPDATE] The downloaded package does not match the signed offer.");
        return fail(kVerificationFailedText);
    }
    return package;
}

}  // namespace

std::string AppUpdater::Sha256OfFile(const fs::path& path) {
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return {};
    const auto hash = platform::Sha256OfDescriptor(file.get(), std::numeric_limits<std::uint64_t>::max());
    // Lowercase matches the form in which ParseFeed stores the expected hash, so callers can
    // compare the strings directly. Empty means the file could not be opened or read.
    return hash ? platform::LowerHex(hash->digest) : std::string();
}

// Downloads on a worker thread and reports through the main queue. A refusal calls done at once on
// the caller's thread, and a cancelled download never calls it.
void AppUpdater::DownloadAsync(const Info& offer, DoneCallback done) {
    // The offer must still be the one held in info_, by build and hash, so a caller holding an
    // older offer is refused. The worker then gets a copy of info_, not the caller's offer.
    if (state_ != UpdaterState::UpdateAvailable || !offer.available || offer.build != info_.build ||
        offer.sha256 != info_.sha256 || ManagedByIT()) {
        if (done) done(kCheckFirstText);
        return;
    }
    state_ = UpdaterState::Downloading;
    // Assigning to a std::thread that is still joinable ends the process, so the previous worker
    // is joined even if its work is long done.
    if (worker_.joinable()) worker_.join();
    // Each download has its own flag, shared with its worker and its posted result. Replacing
    // cancel_ for a later download therefore can't revive an earlier cancelled one.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    cancel_ = cancel;
    worker_ = std::thread([this, cancel, offer = info_, done = std::move(done)]() mutable {
        auto result = Download(offer, cancel.get());
        platform::MainQueue::Instance().Post([this, cancel, done = std::move(done), result = std::move(result)] {
            // The flag is read again here because cancelling can happen after the download
            // succeeded but before this runs. The package's parent is its private folder, so
            // nothing remains, and the updater's state is left alone.
            if (cancel->load()) {
                std::error_code error;
                if (result) fs::remove_all(result->parent_path(), error);
                return;
            }
            if (result) {
                state_ = UpdaterState::ReadyToInstall;
                stagedPath_ = *result;
                common::Logger::GetCoreLogger()->info("[UPDATE] Build {} downloaded and verified.", info_.build);
            } else {
                state_ = UpdaterState::DownloadFailed;
                stagedPath_.clear();
                // Dropping the offer together with the state change means another attempt is
                // refused until a new check supplies one.
                info_ = Info{};
            }
            // Empty text tells the caller that the package is ready.
            if (done) done(result ? std::string() : result.error());
        });
    });
}

}  // namespace vorlyn
