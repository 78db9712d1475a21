/*
 * Loads, saves and erases conversations as sealed files, one per conversation key. A load reads
 * the file, fetches the history key from the secret store, opens the file and prunes the lines; a
 * save prunes, encodes, seals and then replaces the file in one atomic write. The two are linked
 * by the set of conversations that are off: a load that finds a file but no key adds to it, and a
 * save checks it first. Each of the two mutexes guards one thing, the secret store or that set,
 * and they are not held together.
 */
#include "calls/supportchat/chat_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include "calls/supportchat/chat_history_file.h"
#include "foundation/logger.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "platform/private_folder.h"
#include "platform/secret_store.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::supportchat::history {

namespace {

constexpr std::string_view kEnabledSetting = "ChatHistoryEnabled";
constexpr mode_t kFileMode = 0600;

// Serialises the secret store between the receive threads (load) and the send-queue worker (save).
std::mutex g_keyMutex;
// Conversations whose history is off because the key could not be had when they were loaded.
std::mutex g_offMutex;
std::set<std::string> g_off;

// Owns the folder's descriptor for the length of one operation. It stays -1 without a folder path,
// so callers test fd() before use; copying is deleted because two owners would close the same
// descriptor twice.
class Folder {
public:
    Folder() {
        if (const auto path = HistoryFolder()) fd_ = platform::OpenPrivateFolder(*path);
    }
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// The history key; a new one only when the store has none. Anything else the store answers leaves its item
// alone and gives no key.
std::optional<platform::SecureBytes> HistoryKey() {
    auto& logger = common::Logger::GetCoreLogger();
    std::lock_guard lock(g_keyMutex);
    platform::SecretStore& store = platform::DefaultSecretStore();
    std::vector<std::uint8_t> data;
    const platform::SecretStatus status = store.Read(kKeyService, kKeyAccount, data);
    if (status == platform::kSecretSuccess) {
        std::optional<platform::SecureBytes> key;
        if (data.size() == kHistoryKeySize) {
            key.emplace(data);
        } else {
            logger->warn("[CHAT] The stored chat history key is not usable; history is off.");
        }
        // The plain read buffer is wiped whether or not its size was right.
        platform::SecureWipe(data);
        return key;
    }
    // Only a missing item leads on to a new key. Replacing a key that merely could not be read now
    // would make the files sealed under it fail their MAC check for good.
    if (status != platform::kSecretItemNotFound) {
        logger->warn("[CHAT] Could not read the chat history key ({}); history is off.", status);
        return std::nullopt;
    }
    platform::SecureBytes key(kHistoryKeySize);
    if (!platform::RandomBytes(key.span())) return std::nullopt;
    const platform::SecretStatus added =
        store.Add(kKeyService, kKeyAccount, key.span(), platform::SecretItemAttributes{"VorlYN Chat History"});
    // A key that was not stored is not used either, since a file sealed under it could not be
    // opened after this call.
    if (added != platform::kSecretSuccess) {
        logger->warn("[CHAT] Could not store the chat history key in the secret store ({}); history is off.", added);
        return std::nullopt;
    }
    return key;
}

void SetOff(const std::string& key, bool off) {
    std::lock_guard lock(g_offMutex);
    if (off) {
        g_off.insert(key);
    } else {
        g_off.erase(key);
    }
}

bool IsOff(const std::string& key) {
    std::lock_guard lock(g_offMutex);
    return g_off.contains(key);
}

}  // namespace

// Load and Save do not consult this setting, so a caller that honours it has to ask first.
bool Enabled() { return platform::Preferences::Standard().GetBool(kEnabledSetting).value_or(true); }

void SetEnabled(bool enabled) {
    auto& logger = common::Logger::GetCoreLogger();
    if (!platform::Preferences::Standard().SetBool(kEnabledSetting, enabled)) {
        logger->warn("[CHAT] Could not store the chat history setting.");
    }
    logger->info("[CHAT] Chat history {}.", enabled ? "on" : "off");
}

std::vector<Line> Load(const std::string& key) {
    const Folder folder;
    if (folder.fd() < 0) return {};
    platform::FileContents contents = platform::ReadFileBoundedAt(folder.fd(), FileName(key), kMaxFileSize, false);
    if (contents.status == platform::FileReadStatus::TooLarge) {
        common::Logger::GetCoreLogger()->warn("[CHAT] A chat history file is too large; ignoring it.");
    }
    // A missing or too short file returns before the key is fetched, so looking at a conversation
    // without history neither creates a key nor changes its off mark.
    if (contents.status != platform::FileReadStatus::Ok || contents.bytes.size() < kMinFileSize) return {};

    const auto historyKey = HistoryKey();
    SetOff(key, !historyKey);
    if (!historyKey) return {};
    std::vector<Line> lines;
    const OpenResult result = OpenFile(historyKey->span().first<kHistoryKeySize>(), contents.bytes, lines);
    if (result == OpenResult::Tampered) {
        common::Logger::GetCoreLogger()->warn("[CHAT] A chat history file failed its integrity check; ignoring it.");
    }
    // Unless the file opened, the lines are still empty here and so is the result.
    return Prune(lines, NowMs());
}

void Save(const std::string& key, std::span<const Line> lines) {
    // Checked before the key is fetched: the store may answer again by now, and saving would then
    // overwrite lines the earlier load could not show.
    if (IsOff(key)) return;
    const std::vector<Line> kept = Prune(lines, NowMs());
    const auto historyKey = HistoryKey();
    if (!historyKey) return;
    std::vector<std::uint8_t> plaintext = EncodeLines(kept);
    std::array<std::uint8_t, kIvSize> iv{};
    std::vector<std::uint8_t> file;
    // Every save draws a fresh IV, as CBC needs under a reused key. If that or the sealing fails,
    // the file stays empty and the stored one is left as it was.
    if (platform::RandomBytes(iv)) file = SealFile(historyKey->span().first<kHistoryKeySize>(), iv, plaintext);
    platform::SecureWipe(plaintext);
    if (file.empty()) return;
    // Load refuses files above this size, so writing one would lose the conversation; the previous
    // file stays instead.
    if (file.size() > kMaxFileSize) {
        common::Logger::GetCoreLogger()->warn("[CHAT] A chat history is too large to store; it was not saved.");
        return;
    }
    const Folder folder;
    if (folder.fd() < 0) return;
    platform::WriteFileAtomicallyAt(folder.fd(), FileName(key), file, kFileMode, true);
}

void Erase(const std::string& key) {
    const Folder folder;
    // Only the file goes; the shared history key and the conversation's off mark stay.
    if (folder.fd() >= 0) ::unlinkat(folder.fd(), FileName(key).c_str(), 0);
}

std::vector<Line> Prune(std::span<const Line> lines, std::uint64_t nowMs) {
    // The comparison keeps the unsigned subtraction from wrapping. The retention is 7,776,000,000
    // ms, so at 8,000,000,000 the cutoff is 224,000,000, and a line with exactly that id is kept.
    const std::uint64_t cutoff = nowMs > kRetentionMs ? nowMs - kRetentionMs : 0;
    std::vector<Line> kept;
    for (const Line& line : lines) {
        if (line.divider == 0 && line.id >= cutoff) kept.push_back(line);
    }
    // Cuts from the front, which drops the oldest lines only if the input runs oldest first: of
    // 2005 lines the first 5 go.
    if (kept.size() > kMaxStoredLines) kept.erase(kept.begin(), kept.end() - kMaxStoredLines);
    return kept;
}

std::optional<std::filesystem::path> HistoryFolder() {
    const auto appSupport = platform::UserFolderPath(platform::UserFolder::AppSupport);
    if (!appSupport) return std::nullopt;
    return *appSupport / "ChatHistory";
}

std::string FileName(const std::string& key) {
    platform::Sha256Digest digest{};
    platform::Sha256({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, digest);
    std::string name;
    // Each byte needs two digits and a terminator, hence three chars. The name is always 32 digits
    // plus the suffix, whatever length or characters the key has, and does not show the key
    // itself.
    for (std::size_t i = 0; i < 16; ++i) {
        std::array<char, 3> hex{};
        std::snprintf(hex.data(), hex.size(), "%02x", digest[i]);
        name += hex.data();
    }
    return name + ".chat";
}

}  // namespace vorlyn::supportchat::history
