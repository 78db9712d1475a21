/*
 * Reads and writes typed settings stored as escaped text lines. Getters go through Lookup, which
 * consults the managed entries before the user's file; setters and Remove go through Store, which
 * loads the user's file, changes one entry and writes the whole map back. Nothing is cached
 * between calls, so a line that Parse skipped, such as a comment or a malformed entry, is gone
 * after the next successful write. One process-wide mutex covers each load and each
 * load-change-write cycle. It is not recursive, so code holding it must not call IsForced, Lookup
 * or Store.
 */
#include "platform/preferences.h"

#include <charconv>
#include <map>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/stale_temporaries.h"

namespace vorlyn::platform {

namespace {

// These words are written to the file and also compared in Lookup. Renaming one makes ParseLine
// skip existing entries of that type, and the next write then drops them.
constexpr std::string_view kBool = "bool";
constexpr std::string_view kInt = "int";
constexpr std::string_view kString = "string";
constexpr std::string_view kPreferencesHeader = "# VorlYN preferences\n";
constexpr mode_t kFileMode = 0600;
constexpr mode_t kPreferencesFolderMode = 0700;

struct Entry {
    std::string type;
    std::string value;  // unescaped
};
using Entries = std::map<std::string, Entry, std::less<>>;

// One lock for every Preferences object: two objects on one file must not interleave their
// read-change-write cycles.
std::mutex& PreferencesMutex() {
    static std::mutex m;
    return m;
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Keeps an entry on one line and its key separable from its value. A key "a=b" is written as
// "a\=b", since Unescape ends a key at the first bare "="; a value runs to the end of its line, so
// its "=" can stay as it is.
void AppendEscaped(std::string& out, std::string_view text, bool escape_equals) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '=' && escape_equals) out += "\\=";
        else if (IsControl(byte)) {
            out += "\\x";
            // High digit first: byte 0x1F gives 1 and then f, so "\x1f".
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Unescapes `text` up to the end or, when `stop_at_equals`, the first unescaped "=", which is
// consumed. Nullopt for a bad escape, a raw control byte or a missing "=".
std::optional<std::string> Unescape(std::string_view& text, bool stop_at_equals, std::size_t max_bytes) {
    std::string out;
    while (!text.empty()) {
        const char c = text.front();
        text.remove_prefix(1);
        // An escaped "=" never reaches this test, because the backslash branch below consumes both
        // of its characters. On return `text` starts right after the separator, which is where the
        // caller reads the value.
        if (stop_at_equals && c == '=') return out;
        // AppendEscaped never writes these bytes raw, so one found here means the line did not
        // come from Serialize.
        if (IsControl(static_cast<unsigned char>(c))) return std::nullopt;
        if (c == '\\') {
            if (text.empty()) return std::nullopt;
            const char kind = text.front();
            text.remove_prefix(1);
            switch (kind) {
                case '\\': out += '\\'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case '=': out += '='; break;
                case 'x': {
                    if (text.size() < 2 || HexDigit(text[0]) < 0 || HexDigit(text[1]) < 0) return std::nullopt;
                    // "\x41" gives 4 * 16 + 1 = 65, the letter A.
                    out += static_cast<char>(HexDigit(text[0]) * 16 + HexDigit(text[1]));
                    text.remove_prefix(2);
                    break;
                }
                default: return std::nullopt;
            }
        } else {
            out += c;
        }
        // Counts unescaped bytes, the same measure Store checks, so a value of exactly the limit
        // that needed many escapes still loads.
        if (out.size() > max_bytes) return std::nullopt;
    }
    if (stop_at_equals) return std::nullopt;
    return out;
}

// Accepts a leading minus but no plus sign or blanks. A number outside 64 bits is an error, and
// "42x" fails because parsing stops before the end of the text.
std::optional<std::int64_t> ParseInt(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<bool> ParseBool(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

// Run while parsing, so an entry in the map already converts to its type. String accepts any text;
// an unknown type is refused.
bool ValidValue(std::string_view type, std::string_view value) {
    if (type == kBool) return ParseBool(value).has_value();
    if (type == kInt) return ParseInt(value).has_value();
    return type == kString;
}

// "<type> <key>=<value>"; anything else, or a value that does not fit its type, is skipped.
void ParseLine(std::string_view line, Entries& entries) {
    // Allows for files saved with CRLF line ends. No stored data is lost, because a carriage
    // return inside a key or value is written as an escape.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return;
    const std::string_view type = line.substr(0, space);
    if (type != kBool && type != kInt && type != kString) return;
    std::string_view rest = line.substr(space + 1);
    // Advances `rest` past the "=", so the second Unescape call sees only the value. The two calls
    // must stay in this order.
    auto key = Unescape(rest, true, Preferences::kMaxKeyBytes);
    if (!key || key->empty()) return;
    auto value = Unescape(rest, false, Preferences::kMaxValueBytes);
    if (!value || !ValidValue(type, *value)) return;
    // For a duplicate key the last valid line wins, even when its type differs from the earlier
    // one.
    entries[std::move(*key)] = Entry{std::string(type), std::move(*value)};
}

Entries Parse(const FileContents& contents) {
    Entries entries;
    std::string_view rest(reinterpret_cast<const char*>(contents.bytes.data()), contents.bytes.size());
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // Without a final newline `end` is npos, and substr then takes all that is left, so the
        // last line still counts.
        ParseLine(rest.substr(0, end), entries);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return entries;
}

// Nullopt when an existing file cannot be read: callers must not replace what they cannot see.
std::optional<Entries> Load(const std::filesystem::path& path) {
    const FileContents contents = ReadFileBounded(path, Preferences::kMaxFileBytes, true);
    // A missing file is an empty set of entries, which lets the first Store create it. Other
    // failures stay distinct, so that Store stops instead of replacing the file.
    if (contents.status == FileReadStatus::Missing) return Entries{};
    if (contents.status != FileReadStatus::Ok) return std::nullopt;
    return Parse(contents);
}

// The administrator's entries; none unless the file is root's own and only root may change it.
Entries LoadManaged(const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    const FileContents contents = ReadFileBounded(*path, Preferences::kMaxFileBytes, false);
    // The mask 022 holds the group and other write bits: mode 0644 leaves 0 and passes, while 0664
    // leaves 020 and the whole file is ignored.
    if (contents.status != FileReadStatus::Ok || contents.owner != 0 || (contents.mode & 022) != 0) return {};
    return Parse(contents);
}

// The map is sorted, so entries come out in key order and equal contents give identical text.
std::string Serialize(const Entries& entries) {
    std::string text(kPreferencesHeader);
    for (const auto& [key, entry] : entries) {
        text += entry.type;
        text += ' ';
        AppendEscaped(text, key, true);
        text += '=';
        AppendEscaped(text, entry.value, false);
        text += '\n';
    }
    return text;
}

}  // namespace

Preferences& Preferences::Standard() {
    // Never deleted, so code that runs during process exit can still use it.
    static Preferences* standard = new Preferences();
    return *standard;
}

Preferences::Preferences(std::filesystem::path file, std::optional<std::filesystem::path> managedFile)
    : file_(std::move(file)), managedFile_(std::move(managedFile)) {}

// Only an object without a file of its own reaches the clean-up and the folder lookup. Nullopt
// means there is no preferences folder, which makes getters return nothing and setters return
// false.
std::optional<std::filesystem::path> Preferences::FilePath() const {
    if (file_) return file_;
    RemoveStaleUserTemporariesOnce();
    if (auto folder = UserFolderPath(UserFolder::Preferences)) return *folder / "preferences";
    return std::nullopt;
}

std::optional<std::filesystem::path> Preferences::ManagedFilePath() const {
    if (standard_) return MachineFolderPath(MachineFolder::Configuration) / "managed-preferences";
    return managedFile_;
}

bool Preferences::IsForced(std::string_view key) const {
    std::lock_guard lock(PreferencesMutex());
    return LoadManaged(ManagedFilePath()).contains(key);
}

std::optional<std::string> Preferences::Lookup(std::string_view key, std::string_view type) const {
    {
        // The inner scope releases the lock before the second lock_guard below takes the same
        // mutex; holding both would lock it twice on one thread.
        std::lock_guard lock(PreferencesMutex());
        const Entries forced = LoadManaged(ManagedFilePath());
        if (const auto found = forced.find(key); found != forced.end()) {
            // A forced key of another type ends the search here. Falling through would let the
            // user's entry stand in for the managed one.
            if (found->second.type != type) return std::nullopt;
            return found->second.value;
        }
    }
    const auto path = FilePath();
    if (!path) return std::nullopt;
    std::lock_guard lock(PreferencesMutex());
    const auto entries = Load(*path);
    if (!entries) return std::nullopt;
    const auto found = entries->find(key);
    if (found == entries->end() || found->second.type != type) return std::nullopt;
    return found->second.value;
}

// An empty `value` removes the key, and `type` is then unused. The managed file is not consulted,
// so storing a forced key can succeed while the getters keep returning the managed value.
bool Preferences::Store(std::string_view key, std::string_view type, std::optional<std::string_view> value) {
    // The limits match those in ParseLine; anything longer would be written now and skipped at the
    // next load.
    if (key.empty() || key.size() > kMaxKeyBytes || (value && value->size() > kMaxValueBytes)) return false;
    const auto path = FilePath();
    if (!path) return false;
    std::lock_guard lock(PreferencesMutex());
    auto entries = Load(*path);
    if (!entries) return false;
    if (value) {
        (*entries)[std::string(key)] = Entry{std::string(type), std::string(*value)};
    } else {
        const auto found = entries->find(key);
        // Removing an absent key succeeds without rewriting the file.
        if (found == entries->end()) return true;
        entries->erase(found);
    }
    const std::string text = Serialize(*entries);
    // Load reads with this same bound, so a larger file is refused here, while the old one is
    // still in place.
    if (text.size() > kMaxFileBytes) return false;
    if (!EnsureFolder(path->parent_path(), kPreferencesFolderMode)) return false;
    return WriteFileAtomically(*path, text, kFileMode);
}

std::optional<bool> Preferences::GetBool(std::string_view key) const {
    const auto text = Lookup(key, kBool);
    return text ? ParseBool(*text) : std::nullopt;
}

std::optional<std::int64_t> Preferences::GetInt(std::string_view key) const {
    const auto text = Lookup(key, kInt);
    return text ? ParseInt(*text) : std::nullopt;
}

std::optional<std::string> Preferences::GetString(std::string_view key) const { return Lookup(key, kString); }

bool Preferences::SetBool(std::string_view key, bool value) { return Store(key, kBool, value ? "true" : "false"); }

bool Preferences::SetInt(std::string_view key, std::int64_t value) { return Store(key, kInt, std::to_string(value)); }

bool Preferences::SetString(std::string_view key, std::string_view value) { return Store(key, kString, value); }

// The type is only a placeholder: removal goes by key and erases an entry of any type.
bool Preferences::Remove(std::string_view key) { return Store(key, kString, std::nullopt); }

}  // namespace vorlyn::platform
