/*
 * Does the privileged half of the installation. It copies the manifest and its signature from the
 * shipped folder into a private one, reads the signed manifest there, then copies the package and
 * checks it against that manifest. Only then do the system's package tools get to see the package:
 * dpkg-deb for its control fields, apt-get or dpkg to install it. Last, the installed files are
 * checked against the manifest. The first failing stage ends the run, and the exit value tells
 * which kind of failure it was.
 */
#include "installer/root_step.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "foundation/logger.h"
#include "installer/file_digest.h"
#include "installer/install_paths.h"
#include "installer/program_run.h"
#include "installer/shipped_folder.h"
#include "platform/unique_fd.h"

namespace vorlyn::installer {

namespace {

constexpr std::size_t kMaxFieldsOutput = 4096;
constexpr char kApt[] = "/usr/bin/apt-get";
constexpr char kDpkg[] = "/usr/bin/dpkg";
constexpr char kDpkgDeb[] = "/usr/bin/dpkg-deb";

const std::shared_ptr<spdlog::logger>& RootStepLog() { return common::Logger::GetCoreLogger(); }

// A folder made by mkdtemp (0700, root's) and removed with everything in it on every way out.
class PrivateFolder {
public:
    // A constructor cannot return a failure, so fd() stays negative when either call fails, and
    // the caller has to test it before using the folder.
    PrivateFolder() {
        char pattern[] = "/tmp/vorlyn-guided.XXXXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        // mkdtemp has replaced the X's in `pattern` with the name it chose.
        path_ = pattern;
        fd_ = platform::UniqueFd(::open(pattern, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    ~PrivateFolder() {
        std::error_code ignored;
        // The overload with an error code does not throw on a file system error, which matters in
        // a destructor. An empty path means that no folder was made.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    platform::UniqueFd fd_{-1};
};

// The value of "Name: value" in dpkg-deb's field output; empty when absent.
std::string_view Field(std::string_view output, std::string_view name) {
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        // For the name "Version", the line "Version: 1.2" has 12 bytes, more than 7 + 2, and
        // yields "1.2". The ": " must follow directly, so a longer field name with the same start
        // does not match. A field without a value counts as absent.
        if (line.size() > name.size() + 2 && line.starts_with(name) && line.substr(name.size(), 2) == ": ") {
            return line.substr(name.size() + 2);
        }
    }
    return {};
}

// The package's own control fields and this system's architecture agree with the manifest.
bool PackageMatches(const std::filesystem::path& package, const Manifest& manifest) {
    const auto fields =
        RunProgram(kDpkgDeb, {"dpkg-deb", "--field", package, "Package", "Version", "Architecture"}, kMaxFieldsOutput);
    // Two separate failures: the tool could not be run or said too much, or it ran and reported an
    // error.
    if (!fields || fields->exitCode != 0) {
        RootStepLog()->warn("[INSTALLER] The package's control fields could not be read.");
        return false;
    }
    if (Field(fields->output, "Package") != manifest.package || Field(fields->output, "Version") != manifest.version ||
        Field(fields->output, "Architecture") != manifest.architecture) {
        RootStepLog()->warn("[INSTALLER] The package is not the one its manifest describes.");
        return false;
    }
    const auto system = RunProgram(kDpkg, {"dpkg", "--print-architecture"}, 64);
    if (!system || system->exitCode != 0) return false;
    // dpkg ends its answer with a line feed, so "amd64\n" becomes "amd64"; without one, npos keeps
    // the whole text.
    const std::string_view native = std::string_view(system->output).substr(0, system->output.find('\n'));
    // "all" is Debian's mark for a package that fits every architecture.
    if (manifest.architecture != "all" && manifest.architecture != native) {
        RootStepLog()->warn("[INSTALLER] The package is for {}, this system is {}.", manifest.architecture, native);
        return false;
    }
    return true;
}

// apt-get resolves the package's dependencies; dpkg alone installs where apt-get is missing, and into a root
// other than "/".
std::expected<ProgramResult, common::Error> Install(const std::filesystem::path& package,
                                                    const std::filesystem::path& root) {
    // The paths on the command line are this system's; only the installation itself goes under
    // `root`.
    if (root != "/") {
        return RunProgram(kDpkg, {"dpkg", "--root=" + root.string(), "--log=/dev/null", "--install", package}, 0);
    }
    if (::access(kApt, X_OK) == 0) {
        // Standard input is /dev/null, so no question could be answered; --yes accepts the plan
        // beforehand. The package's path is absolute, and its slashes make apt-get take it as a
        // file and not as a package name.
        return RunProgram(kApt, {"apt-get", "install", "--yes", "--no-install-recommends", package}, 0);
    }
    return RunProgram(kDpkg, {"dpkg", "--install", package}, 0);
}

}  // namespace

RootStepExit RunRootStep(const std::filesystem::path& folder) {
    if (::geteuid() != 0) return kRootStepNotRoot;
    if (!folder.is_absolute() || folder.native().size() >= PATH_MAX) return kRootStepUsage;
    // Opened once and used for all the copies, so they come from the same folder even if the path
    // is renamed or replaced meanwhile.
    const platform::UniqueFd source(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (source.get() < 0) {
        RootStepLog()->warn("[INSTALLER] The installer's folder cannot be opened.");
        return kRootStepRefused;
    }
    // Lives until the function returns, so the package is still there while the package manager
    // reads it.
    const PrivateFolder work;
    if (work.fd() < 0) {
        RootStepLog()->error("[INSTALLER] No private folder for the package.");
        return kRootStepFailed;
    }

    // Everything below reads the copies, which nobody but root can change.
    for (const char* name : {kManifestFile, kSignatureFile}) {
        if (auto copied = CopyFileBetween(source.get(), work.fd(), name, kMaxManifestBytes); !copied) {
            RootStepLog()->warn("[INSTALLER] {}", copied.error().message);
            return kRootStepRefused;
        }
    }
    // Has to come before the package is copied, since the size given to that copy is the
    // manifest's.
    const auto manifest = ReadSignedManifest(work.fd());
    if (!manifest) {
        RootStepLog()->warn("[INSTALLER] {}", manifest.error().message);
        return kRootStepRefused;
    }
    if (auto copied = CopyFileBetween(source.get(), work.fd(), kPackageFile, manifest->size); !copied) {
        RootStepLog()->warn("[INSTALLER] {}", copied.error().message);
        return kRootStepRefused;
    }
    if (auto package = CheckPackage(work.fd(), *manifest); !package) {
        RootStepLog()->warn("[INSTALLER] {}", package.error().message);
        return kRootStepRefused;
    }
    const std::filesystem::path package = work.path() / kPackageFile;
    // Comes after CheckPackage, so dpkg-deb parses only a package that has passed it.
    if (!PackageMatches(package, *manifest)) return kRootStepRefused;

    const std::filesystem::path root = InstallRoot();
    RootStepLog()->info("[INSTALLER] Installing {} {} ({}).", manifest->package, manifest->version,
                        manifest->architecture);
    const auto installed = Install(package, root);
    // No result means that the package manager did not start; a result with a non-zero code means
    // that it ran and failed, -1 being an end by a signal.
    if (!installed) {
        RootStepLog()->error("[INSTALLER] {}", installed.error().message);
        return kRootStepFailed;
    }
    if (installed->exitCode != 0) {
        RootStepLog()->warn("[INSTALLER] The package manager failed with {}.", installed->exitCode);
        return kRootStepInstallFailed;
    }
    // An exit code of 0 is not taken as proof: the files are compared with the manifest as well. A
    // mismatch is only reported, and nothing is uninstalled here.
    if (auto files = CheckInstalledFiles(*manifest, root); !files) {
        RootStepLog()->error("[INSTALLER] {}", files.error().message);
        return kRootStepNotAsShipped;
    }
    RootStepLog()->info("[INSTALLER] Installed and checked.");
    return kRootStepInstalled;
}

}  // namespace vorlyn::installer
