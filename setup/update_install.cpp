// Installing a downloaded update: the package checked again, unpacked beside the installed tree, its manifest
// checked, the new tree exchanged with the installed one at once, and the relaunch scheduled.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <system_error>

#include "foundation/logger.h"
#include "platform/archive/package_unpack.h"
#include "platform/atomic_file.h"
#include "platform/main_queue.h"
#include "platform/unique_fd.h"
#include "setup/app_updater.h"
#include "setup/copy_identity.h"
#include "setup/detached_shell.h"
#include "setup/update_manifest.h"

namespace vorlyn {

namespace {

namespace fs = std::filesystem;

// ApplyReady passes these texts to its done callback. Details such as the errno message, the
// refused entry or the path of a symlink go to the log instead.
constexpr const char* kNotAllowedText =
    "End active connections before installing, or contact IT for a managed installation.";
constexpr const char* kChangedText = "The staged package changed. Check for updates and download again.";
constexpr const char* kCannotStageText =
    "Vorlyn-Remote cannot be updated in its current folder. Move it to a folder you own and try again.";
constexpr const char* kCannotUnpackText = "Could not unpack the update.";
constexpr const char* kUnpackTimedOutText = "Unpacking the update timed out. Try Install update again.";
constexpr const char* kUnreadablePackageText = "The update package could not be unpacked.";
constexpr const char* kNoTreeText = "The update package did not contain Vorlyn-Remote.";
constexpr const char* kInvalidPackageText = "The update package was not valid and was discarded.";
constexpr const char* kIncompatibleText = "The update is not a compatible Linux build of this application.";
constexpr const char* kPausedText = "Installation paused. End active connections and try Install update again.";
constexpr const char* kNotInstalledText = "The update could not be installed. The current version was left untouched.";
constexpr const char* kRelaunchFailedText = "The update was installed. Quit and reopen Vorlyn-Remote to finish.";

// The package holds this tree and the manifest beside it.
constexpr const char* kTreeName = "Vorlyn-Remote";
// Looked up in the staging folder itself, not inside the tree, so the exchange leaves it behind
// and it is never installed.
constexpr const char* kManifestName = "manifest";
constexpr const char* kExecutableName = "Vorlyn-Remote";

// Unpack hands these bounds to the unpacker. A TooLarge answer discards the package as invalid,
// while a missed deadline asks the user to try again.
constexpr std::size_t kMaxEntries = 20000;
// 2 GiB, or 2147483648 bytes. The ull suffix matters: the same product in 32-bit int would
// overflow.
constexpr std::uint64_t kMaxUnpackedBytes = 2ull * 1024 * 1024 * 1024;
constexpr std::chrono::seconds kUnpackLimit{60};
// The longest the worker waits for the main thread's answer before it looks at the cancel flag
// again.
constexpr std::chrono::milliseconds kSwapWaitStep{100};

// Waits (up to 15 s) for the old process to end, removes the staging folder with the old tree and any other
// leftover, then starts the new tree's application.
constexpr const char* kRelaunchScript =
    "old_pid=\"$1\"; shift; attempts=0; while kill -0 \"$old_pid\" 2>/dev/null; do attempts=$((attempts + 1)); "
    "[ \"$attempts\" -le 15 ] || exit 1; /bin/sleep 1; done; "
    "d=\"$1\"; /bin/rm -rf \"$2\"; shift 2; for s in \"$@\"; do /bin/rm -rf \"$s\"; done; exec \"$d/Vorlyn-Remote\"";

// The main thread's answer to the worker. Only Failed carries an errno, the others carry 0.
// Abandoned means the attempt was cancelled, whether the main thread noticed it or the worker
// stopped waiting.
enum class SwapAnswer { Swapped, Refused, Failed, Abandoned };

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The unpacked package's verdict: empty when the new tree may be installed, else the text for the user.
std::string CheckUnpacked(const fs::path& staging, const AppUpdater::Info& offer) {
    const auto log = common::Logger::GetCoreLogger();
    const fs::path tree = staging / kTreeName;
    struct stat status {};
    // lstat does not follow links, so a symlink with the tree's name is not a directory here and
    // is refused as well.
    if (::lstat(tree.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return kNoTreeText;
    fs::path link;
    // Runs over the whole staging folder, manifest included, before the manifest and the
    // executable are looked at by path.
    if (AppUpdater::TreeHasSymlink(staging, link)) {
        log->error("[UPDATE] Refused: the package contains a symlink ({}).", link.string());
        return kInvalidPackageText;
    }
    const platform::FileContents text =
        platform::ReadFileBounded(staging / kManifestName, updates::kMaxManifestBytes, false);
    // A file that cannot be read becomes the same kind of error as a malformed one, so the single
    // condition below covers both.
    const auto manifest =
        text.status == platform::FileReadStatus::Ok
            ? updates::ParsePackageManifest(std::string_view(reinterpret_cast<const char*>(text.bytes.data()),
                                                             text.bytes.size()))
            : std::unexpected(std::string("no readable manifest"));
    const fs::path executable = tree / kExecutableName;
    // The executable must be a regular file with its owner's execute bit: mode 0755 passes, 0644
    // does not.
    const bool runnable = ::lstat(executable.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                          (status.st_mode & S_IXUSR) != 0;
    // The test for a missing manifest comes first because the later ones dereference it. The build
    // must equal the offered one exactly: with an offer of 559, a package that says 558 or 560 is
    // refused.
    if (!manifest || manifest->identifier != lifecycle::kAppIdentifier || manifest->build != offer.build ||
        manifest->architecture != updates::RunningArchitecture() || !runnable) {
        log->error("[UPDATE] Refused the new build: {}.",
                   !manifest ? manifest.error() : runnable ? "its manifest does not match" : "no executable");
        return kIncompatibleText;
    }
    return {};
}

// Unpacks the package into the staging folder; empty when it worked, else the text for the user.
std::string Unpack(const fs::path& package, const fs::path& staging) {
    // Both descriptors close on every return. O_NOFOLLOW refuses a symlink as the last path
    // component only, and O_CLOEXEC keeps the descriptors out of programs this process starts.
    const platform::UniqueFd source(::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const platform::UniqueFd folder(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0 || folder.get() < 0) return kCannotUnpackText;
    // The deadline is a point on the steady clock, so changing the system time neither shortens
    // nor extends the 60 seconds.
    const platform::archive::UnpackLimits limits{
        .maxEntries = kMaxEntries,
        .maxBytes = kMaxUnpackedBytes,
        .deadline = std::chrono::steady_clock::now() + kUnpackLimit,
    };
    const auto unpacked = platform::archive::UnpackGzipTar(source.get(), folder.get(), limits);
    if (unpacked) return {};
    const auto log = common::Logger::GetCoreLogger();
    // Each failure picks the user's text. Only Refused leaves the switch, to reach the log line
    // below that names the offending entry.
    switch (unpacked.error().failure) {
        case platform::archive::UnpackFailure::Unreadable:
            return kUnreadablePackageText;
        case platform::archive::UnpackFailure::TimedOut:
            return kUnpackTimedOutText;
        case platform::archive::UnpackFailure::NotWritten:
            return kCannotUnpackText;
        case platform::archive::UnpackFailure::TooLarge:
            log->error("[UPDATE] Refused: the package holds more than an installation may.");
            return kInvalidPackageText;
        case platform::archive::UnpackFailure::Refused:
            break;
    }
    log->error("[UPDATE] Refused: the package holds an entry that may not be unpacked ({}).", unpacked.error().entry);
    return kInvalidPackageText;
}

}  // namespace

// A root that is itself a symlink, or that lstat cannot examine, counts as a find. The out
// parameter is written only when the result is true.
bool AppUpdater::TreeHasSymlink(const fs::path& root, fs::path& found) {
    struct stat status {};
    if (::lstat(root.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) {
        found = root;
        return true;
    }
    std::error_code error;
    // Without follow_directory_symlink the walk does not descend through a linked directory; the
    // link shows up as an entry and is caught below.
    fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        if (walk->is_symlink(error)) {
            found = walk->path();
            return true;
        }
    }
    return false;
}

// Runs one install attempt on a worker thread. The worker uses copies of the offer and paths, and
// posts every change of the updater's state to the main queue. done hears of refusals and
// failures; a successful attempt ends in terminate_ instead, and a cancelled one reports nothing.
void AppUpdater::ApplyReady(InstallPermission mayInstall, DoneCallback done) {
    const fs::path tree = InstalledTree();
    if (state_ != UpdaterState::ReadyToInstall || stagedPath_.empty() || tree.empty() || ManagedByIT() ||
        !mayInstall || !mayInstall()) {
        if (done) done(kNotAllowedText);
        return;
    }
    // Set before the worker starts, so a second call meanwhile fails the state check above.
    state_ = UpdaterState::Installing;
    // Assigning to a std::thread that is still joinable ends the program, so the previous worker
    // is joined first. The caller blocks until that worker has finished.
    if (worker_.joinable()) worker_.join();
    // A new flag for each attempt: tasks still queued from an earlier one keep their own flag and
    // stay cancelled. It is shared because those tasks can outlive the worker.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    cancel_ = cancel;
    worker_ = std::thread([this, cancel, offer = info_, staged = stagedPath_, tree, mayInstall = std::move(mayInstall),
                           done = std::move(done)]() mutable {
        const auto log = common::Logger::GetCoreLogger();
        platform::MainQueue& main = platform::MainQueue::Instance();
        // A stop: the update stays ready for another attempt.
        const auto report = [&](std::string text) {
            // Posted tasks look at the flag before they touch any member, so a cancelled attempt
            // changes no state and calls nobody.
            main.Post([this, cancel, done, text = std::move(text)] {
                if (cancel->load()) return;
                state_ = UpdaterState::ReadyToInstall;
                if (done) done(text);
            });
        };

        // The file may have changed on disk since it was downloaded. A mismatch gives up the ready
        // state, so the user has to download again rather than retry the same file.
        if (Sha256OfFile(staged) != offer.sha256) {
            main.Post([this, cancel, done] {
                if (cancel->load()) return;
                state_ = UpdaterState::DownloadFailed;
                std::error_code error;
                // The path is still needed here, so it is cleared only afterwards. The package's
                // whole folder goes, not just the file.
                fs::remove_all(stagedPath_.parent_path(), error);
                stagedPath_.clear();
                info_ = Info{};
                if (done) done(kChangedText);
            });
            return;
        }

        // The staging folder is a sibling of the installed tree because a rename cannot cross file
        // systems. For /opt/apps/Vorlyn-Remote it would be /opt/apps/.vorlyn-update- and six
        // generated characters.
        std::string pattern = (tree.parent_path() / ".vorlyn-update-XXXXXX").string();
        // mkdtemp replaces the X characters in this very buffer, so pattern holds the real folder
        // name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            log->error("[UPDATE] Cannot stage the update beside {}: {}", tree.string(), ErrorText(errno));
            return report(kCannotStageText);
        }
        const fs::path staging = pattern;
        // Only for use while staging holds the new files. After the exchange it would delete the
        // old tree, which this process was started from.
        const auto stop = [&](std::string text) {
            std::error_code error;
            fs::remove_all(staging, error);
            report(std::move(text));
        };
        if (std::string refusal = Unpack(staged, staging); !refusal.empty()) return stop(std::move(refusal));
        if (std::string refusal = CheckUnpacked(staging, offer); !refusal.empty()) return stop(std::move(refusal));

        // The last question and the exchange happen together on the main thread.
        auto swapped = std::make_shared<std::promise<std::pair<SwapAnswer, int>>>();
        std::future<std::pair<SwapAnswer, int>> answer = swapped->get_future();
        main.Post([swapped, cancel, mayInstall, from = staging / kTreeName, tree] {
            if (cancel->load()) return swapped->set_value({SwapAnswer::Abandoned, 0});
            // Asked again because unpacking can take up to a minute, and the answer given at the
            // start may no longer hold.
            if (ManagedByIT() || !mayInstall || !mayInstall()) return swapped->set_value({SwapAnswer::Refused, 0});
            // RENAME_EXCHANGE swaps the two names in one step, so the installed path never goes
            // missing. An ordinary rename would fail on a target folder that is not empty.
            // Afterwards the staging path names the old tree.
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, tree.c_str(), RENAME_EXCHANGE) != 0) {
                // errno belongs to the thread, so the value travels with the answer to the worker,
                // which logs it.
                return swapped->set_value({SwapAnswer::Failed, errno});
            }
            swapped->set_value({SwapAnswer::Swapped, 0});
        });
        // Waits in steps, not without limit: if the main thread is itself joining this worker, the
        // posted task cannot run and an endless wait would deadlock. A task that starts after the
        // cancel sees the same flag and leaves both trees alone.
        while (answer.wait_for(kSwapWaitStep) != std::future_status::ready) {
            if (cancel->load()) break;
        }
        // Looks once more after the loop, since the exchange may have finished just as the cancel
        // came. It must then count as swapped, or stop would delete the old tree and skip the
        // relaunch.
        const auto [outcome, error] =
            answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready ? answer.get()
                                                                                       : std::pair{SwapAnswer::Abandoned, 0};
        switch (outcome) {
            case SwapAnswer::Abandoned:
                // The flag is set whenever this case is reached, so the empty text is never
                // delivered; the call is here to remove the staging folder.
                return stop({});
            case SwapAnswer::Refused:
                return stop(kPausedText);
            case SwapAnswer::Failed:
                log->error("[UPDATE] Could not swap the new app into place: {}", ErrorText(error));
                return stop(kNotInstalledText);
            // From here on staging holds the old tree, so later exits use report and not stop.
            case SwapAnswer::Swapped:
                break;
        }

        // The old tree now sits in the staging folder; the relaunch removes it once this process has ended.
        if (!lifecycle::LaunchDetachedShell(kRelaunchScript,
                                            {std::to_string(::getpid()), tree.string(), staging.string()})) {
            log->error("[UPDATE] Installed, but could not schedule the relaunch.");
            return report(kRelaunchFailedText);
        }
        std::error_code removeError;
        // The downloaded package is dropped only once the relaunch is scheduled. A failure to
        // remove it is ignored, as the update is already in place.
        fs::remove_all(staged.parent_path(), removeError);
        log->info("[UPDATE] Applying build {} and relaunching.", offer.build);
        // The relaunch script gives this process about 15 seconds to end and otherwise exits
        // without starting the new build, so termination has to follow promptly.
        main.Post([this, cancel] {
            if (!cancel->load() && terminate_) terminate_();
        });
    });
}

}  // namespace vorlyn
