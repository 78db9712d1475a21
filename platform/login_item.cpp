/*
 * Keeps the desktop entry that starts the application at login. RegisterLoginItem builds the text
 * with LoginItemText and writes it, while GetLoginItemStatus and LoginItemExecutable read the file
 * through ReadEntry and leave the judging to functions that work on text alone. ExecValue and
 * ParseExecValue are inverses and must change together, or entries written earlier can no longer
 * be read back. Nothing is remembered in memory, so a change made by the desktop's settings shows
 * at the next call.
 */
#include "platform/login_item.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace vorlyn::platform {

namespace {

// The file is found by this name alone; after a change, entries written under the old name would
// be neither seen nor removed.
constexpr const char* kEntryName = "vorlyn-remote.desktop";
constexpr mode_t kEntryMode = 0644;
constexpr mode_t kFolderMode = 0700;

// The Exec value: one argument in double quotes, with the desktop entry's two levels of escaping
// (the argument's quoting, then the string's backslashes) and "%" doubled.
std::string ExecValue(std::string_view path) {
    // The first pass quotes the argument: /opt/a$b becomes "/opt/a\$b" with the quotes included,
    // and a percent sign becomes two so that it is not taken for a field code.
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    // The second pass doubles each backslash, including those just added, so the example ends as
    // "/opt/a\\$b". A backslash in the path itself ends up as four.
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

// Undoes the two levels in reverse order and accepts only the form that ExecValue produces;
// anything else gives none rather than a guessed path.
std::optional<std::string> ParseExecValue(std::string_view value) {
    std::string unescaped;  // the string level
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        // At this level a backslash may only be followed by another one. Other escapes of the
        // format, such as \s, are not written by ExecValue and are refused.
        if (++i == value.size() || value[i] != '\\') return std::nullopt;
        unescaped += '\\';
    }
    // The size test keeps a lone quote from passing as both the opening and the closing one.
    if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') return std::nullopt;
    const std::string_view inner = std::string_view(unescaped).substr(1, unescaped.size() - 2);
    std::string path;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '\\') {
            if (++i == inner.size() || std::strchr("\"`$\\", inner[i]) == nullptr) return std::nullopt;
            path += inner[i];
        } else if (c == '%') {
            if (++i == inner.size() || inner[i] != '%') return std::nullopt;
            path += '%';
        } else if (c == '"' || c == '`' || c == '$') {
            // A bare quote here means that the argument ended early, as in "/opt/a" "b", which
            // begins and ends with a quote yet holds two arguments.
            return std::nullopt;
        } else {
            path += c;
        }
    }
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
}

// The value of `key` on a line of its own, or none.
std::optional<std::string_view> Value(std::string_view text, std::string_view key) {
    // The last matching line wins. The result is a view into `text`, so the text must outlive it.
    std::optional<std::string_view> found;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The '=' must follow the key directly, so a longer key that begins with the same letters
        // does not match. "Exec=" with nothing after it gives an empty value, not none.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            found = line.substr(key.size() + 1);
        }
    }
    return found;
}

// Sets `failure` only when it returns none. A missing file means that nothing is registered, while
// a file that cannot be read or a missing home folder leaves the state unknown and gives NotFound.
std::optional<std::string> ReadEntry(LoginItemStatus& failure) {
    const auto path = LoginItemPath();
    if (!path) {
        failure = LoginItemStatus::NotFound;
        return std::nullopt;
    }
    const FileContents contents = ReadFileBounded(*path, kMaxLoginItemBytes, false);
    if (contents.status == FileReadStatus::Missing) {
        failure = LoginItemStatus::NotRegistered;
        return std::nullopt;
    }
    if (contents.status != FileReadStatus::Ok) {
        failure = LoginItemStatus::NotFound;
        return std::nullopt;
    }
    return std::string(contents.bytes.begin(), contents.bytes.end());
}

}  // namespace

std::optional<std::filesystem::path> LoginItemPath() {
    const auto folder = UserFolderPath(UserFolder::Autostart);
    if (!folder) return std::nullopt;
    return *folder / kEntryName;
}

std::optional<std::string> LoginItemText(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    if (path.empty() || path.front() != '/') return std::nullopt;
    for (const char c : path) {
        // A line break would end the Exec line early and leave a cut path in the entry. The cast
        // keeps UTF-8 bytes from 0x80 up from looking negative, and so below 0x20, where char is
        // signed.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    }
    // The last line carries the switch that LoginItemDisabled looks for, so registering again also
    // turns on an entry that the desktop had switched off.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=VorlYn-Remote\n"
           "Comment=Keeps this computer reachable while you are logged in\n"
           "Exec=" + ExecValue(path) + "\n"
           "Icon=vorlyn-remote\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::filesystem::path> ExecutableOfLoginItem(std::string_view text) {
    const auto exec = Value(text, "Exec");
    if (!exec) return std::nullopt;
    auto path = ParseExecValue(*exec);
    if (!path) return std::nullopt;
    return std::filesystem::path(std::move(*path));
}

bool LoginItemDisabled(std::string_view text) {
    // A key that is absent compares unequal to both texts, so an entry without these switches
    // counts as enabled. The comparison is exact and heeds case.
    return Value(text, "Hidden") == "true" || Value(text, "X-GNOME-Autostart-enabled") == "false";
}

LoginItemStatus GetLoginItemStatus() {
    LoginItemStatus failure = LoginItemStatus::NotFound;
    const auto text = ReadEntry(failure);
    if (!text) return failure;
    // Only the switches are judged; the Exec line is not looked at, so Enabled does not tell which
    // program the entry starts. LoginItemExecutable answers that.
    return LoginItemDisabled(*text) ? LoginItemStatus::RequiresApproval : LoginItemStatus::Enabled;
}

std::optional<std::filesystem::path> LoginItemExecutable() {
    LoginItemStatus failure = LoginItemStatus::NotFound;
    const auto text = ReadEntry(failure);
    if (!text) return std::nullopt;
    return ExecutableOfLoginItem(*text);
}

std::expected<void, std::string> RegisterLoginItem(const std::filesystem::path& executable) {
    const auto path = LoginItemPath();
    if (!path) return std::unexpected("There is no home folder to keep the login entry in.");
    // The text is made before the folder is touched, so a path that cannot be written leaves the
    // disk unchanged.
    const auto text = LoginItemText(executable);
    if (!text) return std::unexpected("The application's path cannot be written into a login entry.");
    if (!EnsureFolder(path->parent_path(), kFolderMode)) {
        return std::unexpected("The autostart folder " + path->parent_path().string() + " could not be created.");
    }
    if (!WriteFileAtomically(*path, *text, kEntryMode)) {
        return std::unexpected("The login entry " + path->string() + " could not be written.");
    }
    return {};
}

std::expected<void, std::string> UnregisterLoginItem() {
    const auto path = LoginItemPath();
    if (!path) return std::unexpected("There is no home folder to keep the login entry in.");
    // ENOENT is accepted because the wanted state, no entry, already holds; removing twice
    // therefore succeeds both times.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
        return std::unexpected("The login entry " + path->string() + " could not be removed: " +
                               std::strerror(errno));
    }
    return {};
}

}  // namespace vorlyn::platform
