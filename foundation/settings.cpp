#include "foundation/settings.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/stale_temporaries.h"

namespace vorlyn::settings {

namespace {

// settings.dat: "VEST", u8 call features, u16le name length, name, u16le organization length,
// organization. Anything after the organization is ignored.
constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'E', 'S', 'T'};
constexpr std::size_t kMaxStoredLength = 4096;
constexpr std::size_t kMaxFileBytes = kMagic.size() + 1 + 2 + kMaxStoredLength + 2 + kMaxStoredLength;
constexpr std::size_t kMaxValueBytes = 192;
constexpr std::size_t kMaxHostName = 255;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;
constexpr const char* kFileName = "settings.dat";
constexpr const char* kDefaultLabel = "Vorlyn Remote user";

struct Store {
    bool loaded = false;
    bool callFeatures = false;
    std::string displayName;
    std::string organization;
};

std::mutex& StoreMutex() {
    static std::mutex m;
    return m;
}

Store& TheStore() {
    static Store* store = new Store();
    return *store;
}

// Creates the folder on the way, as every user of the file needs it.
std::optional<std::filesystem::path> SettingsPath() {
    const auto folder = platform::UserFolderPath(platform::UserFolder::AppSupport);
    if (!folder) return std::nullopt;
    platform::RemoveStaleUserTemporariesOnce();
    platform::EnsureFolder(*folder, kFolderMode);
    return *folder / kFileName;
}

// A u16le length and that many bytes; a length above the cap or a short read fails.
bool ReadString(ByteReader& in, std::string& out) {
    const std::size_t size = in.U16();
    if (!in.Ok() || size > kMaxStoredLength) return false;
    const auto text = in.Take(size);
    if (!in.Ok()) return false;
    out.assign(text.begin(), text.end());
    return true;
}

void EnsureLoadedLocked(Store& store) {
    if (store.loaded) return;
    store = Store{};
    store.loaded = true;
    const auto path = SettingsPath();
    if (!path) return;
    // Only the prefix that can hold the fields matters, so a longer file is read up to there.
    const platform::FileContents contents = platform::ReadFileBounded(*path, kMaxFileBytes, true);
    if (contents.status != platform::FileReadStatus::Ok && contents.status != platform::FileReadStatus::TooLarge) {
        return;
    }
    ByteReader in(contents.bytes);
    if (!in.Match(kMagic)) return;
    const std::uint8_t flag = in.U8();
    if (!in.Ok()) return;
    store.callFeatures = flag != 0;
    if (ReadString(in, store.displayName)) ReadString(in, store.organization);
}

void AppendString(std::vector<std::uint8_t>& out, const std::string& text) {
    const std::size_t size = std::min(text.size(), kMaxStoredLength);
    ByteWriter(out).U16(static_cast<std::uint16_t>(size));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

void PersistLocked(const Store& store) {
    const auto path = SettingsPath();
    if (!path) return;
    std::vector<std::uint8_t> file(kMagic.begin(), kMagic.end());
    file.push_back(store.callFeatures ? 1 : 0);
    AppendString(file, store.displayName);
    AppendString(file, store.organization);
    platform::WriteFileAtomically(*path, file, kFileMode);
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most `max` bytes, never ending inside a UTF-8 character.
std::string CutAtCharacterBoundary(std::string text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t length = max;
    while (length > 0 && IsContinuationByte(text[length])) --length;
    text.resize(length);
    return text;
}

// Tabs and line breaks become blanks, other control bytes go, blanks collapse and are trimmed,
// and the result is cut to 192 bytes at a character boundary.
std::string Sanitize(std::string_view input) {
    std::string out;
    for (char c : input) {
        // One byte beyond the limit shows whether the cut falls inside a character.
        if (out.size() > kMaxValueBytes) break;
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
        else if (static_cast<unsigned char>(c) < 0x20) continue;
        if (c == ' ') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += c;
    }
    out = CutAtCharacterBoundary(std::move(out), kMaxValueBytes);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}


struct Snapshot {
    std::string displayName;
    std::string organization;
};

Snapshot TakeSnapshot() {
    std::lock_guard lock(StoreMutex());
    Store& store = TheStore();
    EnsureLoadedLocked(store);
    return {store.displayName, store.organization};
}

void SetText(std::string Store::*field, const std::string& value) {
    std::string sanitized = Sanitize(value);
    std::lock_guard lock(StoreMutex());
    Store& store = TheStore();
    EnsureLoadedLocked(store);
    if (store.*field == sanitized) return;
    store.*field = std::move(sanitized);
    PersistLocked(store);
}

}  // namespace

bool CallFeaturesEnabled() {
    std::lock_guard lock(StoreMutex());
    Store& store = TheStore();
    EnsureLoadedLocked(store);
    return store.callFeatures;
}

void SetCallFeaturesEnabled(bool enabled) {
    std::lock_guard lock(StoreMutex());
    Store& store = TheStore();
    EnsureLoadedLocked(store);
    store.callFeatures = enabled;
    PersistLocked(store);
}

std::string DisplayName() { return TakeSnapshot().displayName; }

std::string Organization() { return TakeSnapshot().organization; }

void SetDisplayName(const std::string& name) { SetText(&Store::displayName, name); }

void SetOrganization(const std::string& organization) { SetText(&Store::organization, organization); }

void IdentityUtf8(std::string& name, std::string& organization) {
    Snapshot snapshot = TakeSnapshot();
    if (snapshot.displayName.empty()) snapshot.displayName = SystemHostName();
    name = CutAtCharacterBoundary(std::move(snapshot.displayName), kMaxValueBytes);
    organization = CutAtCharacterBoundary(std::move(snapshot.organization), kMaxValueBytes);
}

std::string IdentityLabel() {
    Snapshot snapshot = TakeSnapshot();
    if (snapshot.displayName.empty()) snapshot.displayName = SystemHostName();
    if (snapshot.displayName.empty()) snapshot.displayName = kDefaultLabel;
    return FormatIdentity(snapshot.displayName, snapshot.organization);
}

std::string FormatIdentity(const std::string& name, const std::string& organization) {
    if (!name.empty() && !organization.empty()) return name + " - " + organization;
    return name.empty() ? organization : name;
}

std::string HostNameFallback(std::string_view host_name) {
    constexpr std::string_view kSuffix = ".local";
    if (host_name.size() >= 7 && host_name.ends_with(kSuffix)) host_name.remove_suffix(kSuffix.size());
    return std::string(host_name);
}

void ResetForTesting() {
    std::lock_guard lock(StoreMutex());
    TheStore() = Store{};
}

std::string SystemHostName() {
    std::array<char, kMaxHostName + 1> buffer{};
    if (::gethostname(buffer.data(), kMaxHostName) != 0) return {};
    buffer.back() = '\0';
    return HostNameFallback(buffer.data());
}

}  // namespace vorlyn::settings
