#pragma once

// The application's self-updater: its state, its settings, the rule that turns self-update off on managed
// installations, and the update check against the feed "version.json" of the configured update server.
// The members are called on the main thread; ParseFeed and the signature functions hold no state.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorlyn {

enum class UpdaterState {
    Idle = 0,             // nothing done yet
    Checking = 1,         // a feed request is running
    UpToDate = 2,         // the last check found no newer valid offer
    UpdateAvailable = 3,  // the stored offer is valid and newer
    CheckFailed = 4,      // the last check failed; the stored offer's error says why
    Downloading = 5,      // a package download is running
    ReadyToInstall = 6,   // a verified package is staged
    DownloadFailed = 7,   // the download or its verification failed; the offer was discarded
    Installing = 8,       // an installation is running
};

class AppUpdater {
public:
    // One offer as parsed from the feed.
    struct Info {
        bool available = false;  // valid, and its build is greater than the running build
        std::uint32_t build = 0;
        std::string version;      // digits and dots, at most 64 characters
        std::string downloadUrl;  // https URL of the .tar.gz package
        std::string sha256;       // 64 lower-case hex digits
        bool sizeSigned = false;  // the signature covers `size`
        std::uint64_t size = 0;   // the package's size in bytes
        std::string releaseNotes;  // plain text, may be empty
        std::string error;         // why the check or parse failed; empty on success
        bool signatureRejected = false;
    };
    using CheckCallback = std::function<void(const Info&)>;
    // Called on the main thread with an error text for the user, empty on success.
    using DoneCallback = std::function<void(const std::string&)>;
    // Asked on the main thread right before the new tree is swapped in.
    using InstallPermission = std::function<bool()>;

    // User-defaults keys.
    static constexpr const char* kAutomaticUpdatesKey = "AutomaticUpdatesEnabled";
    static constexpr const char* kManagedByITKey = "UpdatesManagedByIT";

    static constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
    static constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

    static constexpr const char* kUnreachableText = "The update server could not be reached. Try again.";
    static constexpr const char* kUnsuccessfulText = "The update server returned an unsuccessful response.";
    static constexpr const char* kUnreadableText = "The update feed was not readable.";
    static constexpr const char* kBadVersionText = "The feed did not contain a valid Linux version.";
    static constexpr const char* kBadUrlText = "The feed did not contain a valid HTTPS Linux package URL.";
    static constexpr const char* kBadSignatureText = "The Linux update signature is missing or invalid.";

    // The one updater, made on first use.
    static AppUpdater& Instance();

    AppUpdater();
    // Abandons a running check; its callback never runs.
    ~AppUpdater();
    AppUpdater(const AppUpdater&) = delete;
    AppUpdater& operator=(const AppUpdater&) = delete;

    // "AutomaticUpdatesEnabled" as stored or forced by the managed preferences; true when absent.
    static bool AutomaticUpdatesEnabled();
    // Whether the managed preferences force "AutomaticUpdatesEnabled".
    static bool AutomaticUpdatesManaged();
    // Stores the setting unless the managed preferences force it.
    static void SetAutomaticUpdatesEnabled(bool enabled);
    // The installed tree is not this user's (a package installation), or "UpdatesManagedByIT" is
    // true in the user's or the administrator's preferences. Self-update is refused then; checking stays possible.
    static bool ManagedByIT();
    // The ownership half of ManagedByIT: `folder` (the running executable's) is not owned by `user`, or its
    // owner cannot be read.
    static bool FolderManagedForUser(const std::filesystem::path& folder, uid_t user);

    // Fetches and checks the feed on a worker thread; the state changes and `callback` runs on the main queue.
    // Does nothing (and never calls back) while a check, a download or an installation runs. A check
    // discards a staged download.
    void CheckAsync(CheckCallback callback);
    Info LastCheck() const { return info_; }

    // Downloads the offer's package into a private folder under the temporary folder and checks its size and
    // SHA-256 against the stored offer; the state becomes ReadyToInstall or DownloadFailed and `done` runs on
    // the main queue. Refused (with `done` called at once) unless `offer` is the stored available offer and
    // the installation is not managed.
    void DownloadAsync(const Info& offer, DoneCallback done);
    // Re-checks the staged package, unpacks it beside the installed tree, checks its manifest, asks
    // `mayInstall` and swaps the new tree in, then starts the relaunch and asks the application to quit
    // through the termination handler. Any stop calls `done` on the main queue with the reason.
    void ApplyReady(InstallPermission mayInstall, DoneCallback done);
    // How the application asks itself to quit after a successful installation (its normal termination path).
    void SetTerminationHandler(std::function<void()> handler) { terminate_ = std::move(handler); }
    const std::filesystem::path& StagedPath() const { return stagedPath_; }

    // 64 lower-case hex digits, or empty text when the file cannot be read.
    static std::string Sha256OfFile(const std::filesystem::path& path);
    // Whether `root` is a link, cannot be examined, or holds a link anywhere below it; `found` names it.
    static bool TreeHasSymlink(const std::filesystem::path& root, std::filesystem::path& found);
    // The installed tree an update replaces: the running executable's folder. Empty when it cannot be read.
    static std::filesystem::path InstalledTree();
    bool IsUpdateReady() const { return state_ == UpdaterState::ReadyToInstall; }
    UpdaterState State() const { return state_; }

    // The feed's offer against the running build. Never throws; a failure sets `error`.
    static Info ParseFeed(std::string_view text, std::uint32_t runningBuild);

    // The publisher's signature over "vorlyn-update-v2|linux|<version>|<build>|<sha256>|<size>".
    static bool VerifyManifestSignatureV2(std::string_view version, std::string_view buildText,
                                          std::string_view sha256Hex, std::string_view sizeText,
                                          std::string_view signatureHex);
    // Pairs of hex digits in either case; an odd count or another character fails. Empty text gives no bytes.
    static bool HexToBytes(std::string_view text, std::vector<std::uint8_t>& bytes);
    // r then s (32 bytes each, big-endian) as a DER ECDSA-Sig-Value; nothing unless exactly 64 bytes.
    static std::optional<std::vector<std::uint8_t>> RawEcdsaSigToDer(std::span<const std::uint8_t> signature);
    // ECDSA P-256 over a SHA-256 digest: a 64-byte key (X then Y), a 32-byte digest, a DER signature.
    static bool VerifyDigestAgainstKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> digest,
                                       std::span<const std::uint8_t> der);

#ifdef VORLYN_UPDATE_TEST_KEY
    // Replaces the built-in publisher key (128 hex digits) for the rest of the process; empty restores it.
    static void SetPublisherKeyForTesting(std::string hex);
    // Replaces the installed tree for the rest of the process; empty restores the running executable's folder.
    static void SetInstalledTreeForTesting(std::filesystem::path tree);
#endif

private:
    Info info_;
    UpdaterState state_ = UpdaterState::Idle;
    std::filesystem::path stagedPath_;

    std::function<void()> terminate_;

    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> cancel_;  // shared with the running check
};

}  // namespace vorlyn
