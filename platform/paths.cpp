/*
 * Works out per-user and machine-wide folders from the environment on each call, keeping no state
 * in between. Most per-user lookups try an absolute XDG variable, then a default below the home
 * folder, which comes from HOME or else the password database. Media and desktop folders are
 * looked up in user-dirs.dirs instead, and the runtime folder has its own chain of fallbacks. A
 * per-user lookup that finds no base yields nullopt, and apart from the temporary runtime folder
 * only EnsureFolder creates anything.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace vorlyn::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPathBytes = 4095;
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;
constexpr std::size_t kMaxPasswdBuffer = 1024 * 1024;
constexpr const char* kProductFolder = "VorlYN";

bool IsUsableAbsolute(std::string_view value) {
    return !value.empty() && value.size() <= kMaxPathBytes && value.front() == '/';
}

// An environment variable that names an absolute path; anything else counts as unset.
std::optional<fs::path> AbsoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !IsUsableAbsolute(value)) return std::nullopt;
    return fs::path(value);
}

// Looks up the real user's entry with a buffer that doubles on ERANGE: from 16384 bytes it reaches
// 1 MiB on the seventh and last try. A system hint above 1 MiB means no try at all.
std::optional<fs::path> HomeFromPasswd() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 16384;
    while (size <= kMaxPasswdBuffer) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            size *= 2;
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || !IsUsableAbsolute(found->pw_dir)) {
            return std::nullopt;
        }
        // pw_dir points into buffer, so the path has to copy it before buffer goes out of scope.
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> HomeFolder() {
    if (auto home = AbsoluteFromEnv("HOME")) return home;
    return HomeFromPasswd();
}

// $XDG_<name> when absolute, else <home>/<fallback>.
std::optional<fs::path> BaseFolder(const char* variable, const char* fallback) {
    if (auto base = AbsoluteFromEnv(variable)) return base;
    if (auto home = HomeFolder()) return *home / fallback;
    return std::nullopt;
}

// Compares whole components, so "a..b" passes while "a/../b" does not.
bool HasDotDotComponent(std::string_view value) {
    for (const auto& part : fs::path(value)) {
        if (part == "..") return true;
    }
    return false;
}

// One `NAME="value"` line of user-dirs.dirs. Only "$HOME/..." and absolute values are accepted;
// quotes, escapes, other variables, control bytes and ".." make the line count as absent.
std::optional<fs::path> ParseUserDirsLine(std::string_view line, std::string_view name, const fs::path& home) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Requiring =" right after the name keeps a longer variable that merely begins with it from
    // matching.
    if (!line.starts_with(name) || line.substr(name.size()).substr(0, 2) != "=\"") return std::nullopt;
    // For XDG_VIDEOS_DIR="$HOME/Films" this drops 14 + 2 characters; the value up to the closing
    // quote is $HOME/Films, which resolves to <home>/Films.
    line.remove_prefix(name.size() + 2);
    const std::size_t close = line.find('"');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(0, close);
    std::string_view rest = line.substr(close + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r')) {
        rest.remove_prefix(1);
    }
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    if (value.size() > kMaxPathBytes || HasDotDotComponent(value)) return std::nullopt;
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\' || c == '`') return std::nullopt;
    }

    constexpr std::string_view kHome = "$HOME";
    if (value.starts_with(kHome)) {
        std::string_view tail = value.substr(kHome.size());
        // Rejects names such as $HOMEDIR, which only begin like $HOME.
        if (!tail.empty() && tail.front() != '/') return std::nullopt;
        if (tail.find('$') != std::string_view::npos) return std::nullopt;
        while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
        // The tail must be relative by now, because joining a path that starts with a slash would
        // discard home. An empty tail, from "$HOME" or "$HOME/", means the home folder itself.
        return tail.empty() ? home : home / tail;
    }
    if (!value.empty() && value.front() == '/' && value.find('$') == std::string_view::npos) return fs::path(value);
    return std::nullopt;
}

// A folder named in $XDG_CONFIG_HOME/user-dirs.dirs, else <home>/<fallback>. The last valid
// line wins, as when the shell sources the file.
std::optional<fs::path> XdgUserDir(std::string_view name, const char* fallback) {
    const auto home = HomeFolder();
    if (!home) return std::nullopt;
    std::optional<fs::path> chosen;
    if (const auto config = BaseFolder("XDG_CONFIG_HOME", ".config")) {
        const FileContents file = ReadFileBounded(*config / "user-dirs.dirs", kMaxUserDirsBytes, true);
        if (file.status == FileReadStatus::Ok) {
            std::string_view rest(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
            while (!rest.empty()) {
                const std::size_t end = rest.find('\n');
                // Without a final newline end is npos, and substr then takes all that remains as
                // the last line.
                const std::string_view line = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
                if (auto parsed = ParseUserDirsLine(line, name, *home)) chosen = std::move(parsed);
            }
        }
    }
    return chosen ? chosen : *home / fallback;
}

// The session folder systemd-logind makes for each logged-in user, when it is this user's private folder.
std::optional<fs::path> LoginSessionRuntime(uid_t user) {
    const fs::path folder = MachineRoot() / "run/user" / std::to_string(user);
    struct stat info {};
    // lstat judges a symbolic link as itself, so a link fails the folder test below.
    if (::lstat(folder.c_str(), &info) != 0) return std::nullopt;
    // The mask includes the setuid, setgid and sticky bits, so the mode has to be exactly 0700.
    if (!S_ISDIR(info.st_mode) || info.st_uid != user || (info.st_mode & 07777) != 0700) return std::nullopt;
    return folder;
}

// <temporary folder>/vorlyn-runtime-<uid>, made private to this user. The temporary folder is shared: a
// name taken by another user, a link or a file is refused rather than used.
std::optional<fs::path> PrivateTemporaryRuntime(uid_t user) {
    const fs::path folder =
        AbsoluteFromEnv("TMPDIR").value_or("/tmp") / ("vorlyn-runtime-" + std::to_string(user));
    // An existing name is no failure yet; whether it is acceptable is decided on the opened
    // descriptor.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Owner and mode are checked, and the mode repaired, through one descriptor, so all three
    // steps concern the same folder even if the name is changed meanwhile. O_NOFOLLOW refuses a
    // link as the last component, O_DIRECTORY anything that is not a folder.
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_uid != user) return std::nullopt;
    // Even a folder just made can need this, since the umask may have taken bits from mkdir's
    // mode.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return std::nullopt;
    return folder;
}

}  // namespace

std::optional<fs::path> RuntimeBaseFolder() {
    if (auto session = AbsoluteFromEnv("XDG_RUNTIME_DIR")) return session;
    const uid_t user = ::geteuid();
    if (auto login = LoginSessionRuntime(user)) return login;
    return PrivateTemporaryRuntime(user);
}

bool RuntimeFolderFromSession() { return AbsoluteFromEnv("XDG_RUNTIME_DIR").has_value(); }

// Trash and Autostart belong to the desktop and sit directly under their base, without the product
// folder. Secrets calls back in for AppSupport, so it moves along with XDG_DATA_HOME.
std::optional<fs::path> UserFolderPath(UserFolder folder) {
    switch (folder) {
        case UserFolder::AppSupport:
            if (auto base = BaseFolder("XDG_DATA_HOME", ".local/share")) return *base / kProductFolder;
            return std::nullopt;
        case UserFolder::Logs:
            if (auto base = BaseFolder("XDG_STATE_HOME", ".local/state")) return *base / kProductFolder;
            return std::nullopt;
        case UserFolder::Trash:
            if (auto base = BaseFolder("XDG_DATA_HOME", ".local/share")) return *base / "Trash";
            return std::nullopt;
        case UserFolder::Preferences:
            if (auto base = BaseFolder("XDG_CONFIG_HOME", ".config")) return *base / kProductFolder;
            return std::nullopt;
        case UserFolder::Autostart:
            if (auto base = BaseFolder("XDG_CONFIG_HOME", ".config")) return *base / "autostart";
            return std::nullopt;
        case UserFolder::Runtime:
            if (auto base = RuntimeBaseFolder()) return *base / kProductFolder;
            return std::nullopt;
        case UserFolder::Secrets:
            if (auto base = UserFolderPath(UserFolder::AppSupport)) return *base / "secrets";
            return std::nullopt;
        case UserFolder::Movies:
            return XdgUserDir("XDG_VIDEOS_DIR", "Videos");
        case UserFolder::Downloads:
            return XdgUserDir("XDG_DOWNLOAD_DIR", "Downloads");
        case UserFolder::Desktop:
            return XdgUserDir("XDG_DESKTOP_DIR", "Desktop");
        case UserFolder::Documents:
            return XdgUserDir("XDG_DOCUMENTS_DIR", "Documents");
    }
    return std::nullopt;
}

// Works from the top down: /a/b tries /, then /a, then /a/b. EEXIST passes at each step, even for
// a plain file, so the final stat decides. The mode applies only to folders made here; existing
// ones keep theirs.
bool EnsureFolder(const fs::path& path, mode_t mode) {
    if (path.empty()) return false;
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);

    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

fs::path MachineRoot() {
    return AbsoluteFromEnv("VORLYN_MACHINE_ROOT").value_or("/");
}

// The names carry no leading slash, as an absolute right-hand side would replace root. With
// VORLYN_MACHINE_ROOT=/tmp/t, ServiceUnits becomes /tmp/t/lib/systemd/system.
fs::path MachineFolderPath(MachineFolder folder) {
    const fs::path root = MachineRoot();
    switch (folder) {
        case MachineFolder::AppSupport:
            return root / "var/lib/VorlYn-Remote";
        case MachineFolder::ServiceRun:
            return root / "run/com.vorlyn.remote.service";
        case MachineFolder::Applications:
            return root / "opt/Vorlyn-Remote";
        case MachineFolder::ServiceUnits:
            return root / "lib/systemd/system";
        case MachineFolder::Configuration:
            return root / "etc/VorlYn-Remote";
    }
    return root;
}

}  // namespace vorlyn::platform
