#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::platform {

// Small typed per-user preferences kept in one text file, one entry a line:
//   bool RememberConnectionPasswords=false
//   int VyCount=42
//   string UiTheme=dark
// Key and string value escape "\\", "=" (key only), and bytes below 0x20 or 0x7F (as \n, \r,
// \t or \xHH). Lines that do not parse are skipped. Every read re-reads the file and every
// write re-reads it, changes one key and replaces the file atomically, so another process of
// the same user sees a change as soon as the setter returns. A getter of the wrong type sees
// the key as absent.
//
// An administrator forces settings for every user in a managed file of the same format, read
// afresh on each call: a forced key's value wins over the user's, whatever the user stores. The
// managed file counts only when it is a regular file (not a symlink) owned by root that no group
// or other user may write; anything else is ignored as if absent.
class Preferences {
public:
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;
    static constexpr std::size_t kMaxKeyBytes = 256;
    static constexpr std::size_t kMaxValueBytes = 64 * 1024;

    // The user's own file, <Preferences folder>/preferences, and the machine's managed file,
    // <Configuration folder>/managed-preferences, located afresh on each call.
    static Preferences& Standard();

    explicit Preferences(std::filesystem::path file, std::optional<std::filesystem::path> managedFile = std::nullopt);

    // Whether the managed file sets `key`, of any type.
    bool IsForced(std::string_view key) const;

    std::optional<bool> GetBool(std::string_view key) const;
    std::optional<std::int64_t> GetInt(std::string_view key) const;
    std::optional<std::string> GetString(std::string_view key) const;

    // False when nothing was stored: an empty or over-long key or value, no home folder, an
    // unreadable existing file (never overwritten blindly) or a failed write.
    bool SetBool(std::string_view key, bool value);
    bool SetInt(std::string_view key, std::int64_t value);
    bool SetString(std::string_view key, std::string_view value);
    // True when the key is absent afterwards.
    bool Remove(std::string_view key);

private:
    Preferences() : standard_(true) {}  // Standard()

    std::optional<std::filesystem::path> FilePath() const;
    std::optional<std::filesystem::path> ManagedFilePath() const;
    std::optional<std::string> Lookup(std::string_view key, std::string_view type) const;
    bool Store(std::string_view key, std::string_view type, std::optional<std::string_view> value);

    std::optional<std::filesystem::path> file_;  // empty: the standard file
    std::optional<std::filesystem::path> managedFile_;
    bool standard_ = false;
};

}  // namespace vorlyn::platform
