#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace vorlyn::platform {

// The per-user folders the product keeps its files in, mapped onto the XDG layout.
// Nothing outside this module spells a Linux path.
enum class UserFolder {
    AppSupport,   // $XDG_DATA_HOME/VorlYN, default ~/.local/share/VorlYN
    Logs,         // $XDG_STATE_HOME/VorlYN, default ~/.local/state/VorlYN
    Preferences,  // $XDG_CONFIG_HOME/VorlYN, default ~/.config/VorlYN
    Secrets,      // <AppSupport>/secrets
    Movies,       // XDG_VIDEOS_DIR of user-dirs.dirs, default ~/Videos
    Downloads,    // XDG_DOWNLOAD_DIR, default ~/Downloads
    Desktop,      // XDG_DESKTOP_DIR, default ~/Desktop
    Documents,    // XDG_DOCUMENTS_DIR, default ~/Documents
    Trash,        // $XDG_DATA_HOME/Trash, default ~/.local/share/Trash: the desktop's trash of the home
    Autostart,    // $XDG_CONFIG_HOME/autostart, default ~/.config/autostart: the desktop's login entries
    Runtime,      // <RuntimeBaseFolder()>/VorlYN: sockets and locks of the login session
};

// Computed from the environment on every call; nothing is created but the private runtime folder
// under the temporary folder (see RuntimeBaseFolder). Relative XDG values are ignored. HOME must be
// absolute, else the password database is asked; without any home the result is nullopt (an
// absolute XDG base variable still gives its folder).
std::optional<std::filesystem::path> UserFolderPath(UserFolder folder);

// The session's runtime folder: $XDG_RUNTIME_DIR; without it, as the desktop's own programs do,
// <MachineRoot()>/run/user/<uid> when it is this user's folder with mode 0700, else
// ${TMPDIR:-/tmp}/vorlyn-runtime-<uid>, made (or put back to) mode 0700 when it is this user's.
// nullopt when that name belongs to another user or is no folder.
std::optional<std::filesystem::path> RuntimeBaseFolder();

// Whether $XDG_RUNTIME_DIR names the runtime folder (else a fallback is used, which is worth a log line).
bool RuntimeFolderFromSession();

// Creates `path` and any missing parent with `mode` (less the umask). True when `path` is a
// folder afterwards, whether or not it was created now.
bool EnsureFolder(const std::filesystem::path& path, mode_t mode);

enum class MachineFolder {
    AppSupport,     // /var/lib/VorlYn-Remote
    ServiceRun,     // /run/com.vorlyn.remote.service
    Applications,   // /opt/Vorlyn-Remote
    ServiceUnits,   // /lib/systemd/system: where the package installs the service's unit
    Configuration,  // /etc/VorlYn-Remote: the deployment's settings, written by root
};

// The folder every machine-wide folder sits under: "/", or the environment variable
// VORLYN_MACHINE_ROOT when it holds an absolute path, so that tests can redirect them.
std::filesystem::path MachineRoot();

// The machine-wide folders, under MachineRoot().
std::filesystem::path MachineFolderPath(MachineFolder folder);

}  // namespace vorlyn::platform
