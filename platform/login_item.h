#pragma once

// Start at login as the desktop's autostart entry of this user ("vorlyn-remote.desktop" in the
// autostart folder, see UserFolder::Autostart): no administrator rights, nothing copied anywhere.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vorlyn::platform {

// The states of the login item, numbered as the installer and its callers count them.
enum class LoginItemStatus {
    NotRegistered = 0,     // no entry of ours
    Enabled = 1,           // the entry starts the application at login
    RequiresApproval = 2,  // the entry is there but the desktop's startup settings turned it off
    NotFound = 3,          // the entry cannot be looked at (no home folder, unreadable file)
};

// Bounds of an entry that is read back.
inline constexpr std::size_t kMaxLoginItemBytes = 16 * 1024;

// The entry's path; none without a home folder.
std::optional<std::filesystem::path> LoginItemPath();

LoginItemStatus GetLoginItemStatus();

// The executable the entry starts, from its Exec line; none when there is no entry or the line is
// not one this module writes.
std::optional<std::filesystem::path> LoginItemExecutable();

// Writes (or replaces) the entry so that it starts `executable` (absolute) with no arguments; an
// error text on failure.
std::expected<void, std::string> RegisterLoginItem(const std::filesystem::path& executable);
// Removes the entry; no entry counts as success.
std::expected<void, std::string> UnregisterLoginItem();

// The text of an entry that starts `executable`, and the executable named by an entry's text.
// Paths holding a line break or a byte below 0x20 cannot be written into an entry.
std::optional<std::string> LoginItemText(const std::filesystem::path& executable);
std::optional<std::filesystem::path> ExecutableOfLoginItem(std::string_view text);
// Whether an entry's text has the desktop's "off" switches (Hidden=true, X-GNOME-Autostart-enabled=false).
bool LoginItemDisabled(std::string_view text);

}  // namespace vorlyn::platform
