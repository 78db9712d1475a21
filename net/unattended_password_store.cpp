/*
 * Keeps the two secrets a viewer can present: the unattended password, stored only as a salt and a
 * derived verifier, and a temporary access code that lives in this process's memory. LoadStored
 * picks the verifier's source on every call, the machine client while that is active and otherwise
 * auth.dat, and keeps no cached copy. Setting a password derives a verifier, replaces the file and
 * reads it back before reporting success. Each secret has its own mutex; the public functions take
 * it themselves, except LoadStored, whose caller must already hold AuthMutex.
 */
#include "net/unattended_password_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "managed/machine_client.h"
#include "net/auth/unattended_auth_manager.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/stale_temporaries.h"
#include "platform/crypto/random.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::sessionauth {

namespace {

using auth::UnattendedAuthManager;
namespace fs = std::filesystem;

// auth.dat: "AUTH", u32le salt length (32), u32le verifier length (32), salt, verifier.
constexpr std::array<std::uint8_t, 4> kMagic = {'A', 'U', 'T', 'H'};
constexpr std::uint32_t kStoredSaltBytes = 32;
constexpr std::uint32_t kStoredVerifierBytes = 32;
constexpr std::size_t kHeaderBytes = 12;
// 12 + 32 + 32 = 76 bytes, with the salt at offset 12 and the verifier at 44.
constexpr std::size_t kFileBytes = kHeaderBytes + kStoredSaltBytes + kStoredVerifierBytes;
constexpr const char* kFileName = "auth.dat";
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr std::uint32_t kCodeBase = 100000;
// A draw of 0 gives the code 100000 and one of 899999 gives 999999, so draws below this range give
// six digits without a leading zero.
constexpr std::uint32_t kCodeRange = 900000;

void WipeBytes(std::vector<std::uint8_t>& bytes) { platform::SecureWipe(bytes); }
// Overwrites the characters but leaves the string's length as it was, so a wiped string must be
// reassigned or dropped, not tested for emptiness.
void WipeText(std::string& text) { platform::SecureWipe(text.data(), text.size()); }


std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Never a shared folder such as /tmp: without a home there is nowhere to keep the verifier.
std::optional<fs::path> AuthFolder() {
    platform::RemoveStaleUserTemporariesOnce();
    return platform::UserFolderPath(platform::UserFolder::AppSupport);
}

// The file's path, creating its folder on the way; a folder that cannot be made is logged and
// the write that follows fails.
std::optional<fs::path> AuthFilePathCreatingFolder() {
    const auto& log = common::Logger::GetCoreLogger();
    const auto folder = AuthFolder();
    if (!folder) {
        log->error("[AUTH] Could not create credential directory '{}': {}", "", "no home folder for this user");
        return std::nullopt;
    }
    // Cleared so that a failure which sets no errno is logged as "not a folder" and not with a
    // stale error.
    errno = 0;
    if (!platform::EnsureFolder(*folder, kFolderMode)) {
        const int error = errno;
        log->error("[AUTH] Could not create credential directory '{}': {}", folder->string(),
                   error != 0 ? std::strerror(error) : "not a folder");
    } else {
        ::chmod(folder->c_str(), kFolderMode);
    }
    return *folder / kFileName;
}

StoredAuth LoadFromLease() {
    StoredAuth stored;
    std::string salt;
    std::string verifier;
    if (machineclient::Verifier(salt, verifier)) {
        stored.salt = Bytes(salt);
        stored.verifier = Bytes(verifier);
        stored.usable = UnattendedAuthManager::IsUsableVerifier(stored.salt, stored.verifier);
    }
    // Wiped whether or not the call succeeded; the result holds its own copies.
    WipeText(salt);
    WipeText(verifier);
    return stored;
}

StoredAuth LoadFromFile() {
    StoredAuth stored;
    const auto folder = AuthFolder();
    if (!folder) return stored;
    // Only the fixed layout matters, so a longer file is read up to its end.
    platform::FileContents contents = platform::ReadFileBounded(*folder / kFileName, kFileBytes, false);
    // Any other status gives the default result without a log line.
    if (contents.status != platform::FileReadStatus::Ok && contents.status != platform::FileReadStatus::TooLarge) {
        return stored;
    }
    const std::span<const std::uint8_t> bytes = contents.bytes;
    ByteReader header(bytes);
    // The order counts: the size test comes before the header is read, and the reader takes magic,
    // salt length and verifier length in file order. The exact size test at the end is what keeps
    // both subspan calls below within the buffer.
    if (bytes.size() >= kHeaderBytes && header.Match(kMagic) && header.U32() == kStoredSaltBytes &&
        header.U32() == kStoredVerifierBytes && bytes.size() == kFileBytes) {
        const auto salt = bytes.subspan(kHeaderBytes, kStoredSaltBytes);
        const auto verifier = bytes.subspan(kHeaderBytes + kStoredSaltBytes, kStoredVerifierBytes);
        stored.salt.assign(salt.begin(), salt.end());
        stored.verifier.assign(verifier.begin(), verifier.end());
        stored.usable = UnattendedAuthManager::IsUsableVerifier(stored.salt, stored.verifier);
        // Reached only when the layout is right but the contents are rejected; a file with a wrong
        // layout is ignored silently.
        if (!stored.usable) {
            common::Logger::GetCoreLogger()->error(
                "[AUTH] The stored unattended password is malformed (salt {} bytes, verifier {} bytes) - ignoring "
                "it. Set the password again.",
                stored.salt.size(), stored.verifier.size());
        }
    }
    WipeBytes(contents.bytes);
    return stored;
}

bool ClearLocked() VORLYN_REQUIRES(AuthMutex()) {
    const auto& log = common::Logger::GetCoreLogger();
    if (const auto folder = AuthFolder()) {
        const fs::path path = *folder / kFileName;
        // A file that is already gone counts as cleared, so clearing twice succeeds.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            // The old verifier would still let a caller in: do not report it as cleared.
            log->error("[AUTH] Could not remove '{}': {}", path.string(), std::strerror(errno));
            return false;
        }
    }
    log->info("[AUTH] Unattended password cleared");
    return true;
}

bool PersistLocked(const std::string& password) VORLYN_REQUIRES(AuthMutex()) {
    const auto& log = common::Logger::GetCoreLogger();
    std::vector<std::uint8_t> salt(kStoredSaltBytes);
    std::vector<std::uint8_t> verifier;
    // When no random salt can be had, the verifier stays empty and fails the size test below, so
    // no password is ever stored with a predictable salt.
    if (platform::RandomBytes(salt)) verifier = UnattendedAuthManager::DeriveKey(password, salt);
    // The size is tested as well because the file's header promises exactly 32 bytes, and
    // LoadFromFile accepts nothing else.
    if (!UnattendedAuthManager::IsUsableVerifier(salt, verifier) || verifier.size() != kStoredVerifierBytes) {
        WipeBytes(verifier);
        log->error("[AUTH] Key derivation failed - password not set.");
        return false;
    }

    std::vector<std::uint8_t> file(kMagic.begin(), kMagic.end());
    file.reserve(kFileBytes);
    ByteWriter(file).U32(kStoredSaltBytes).U32(kStoredVerifierBytes);
    file.insert(file.end(), salt.begin(), salt.end());
    file.insert(file.end(), verifier.begin(), verifier.end());

    const auto path = AuthFilePathCreatingFolder();
    errno = 0;
    const bool written = path && platform::WriteSecretFileAtomically(*path, file, kFileMode);
    // Taken before wiping and logging, which may change errno.
    const int writeError = errno;
    WipeBytes(file);
    if (!written) {
        const std::string shown = path ? path->string() : std::string(kFileName);
        // Without a path the reason has already been logged by AuthFilePathCreatingFolder, so only
        // the general message follows.
        if (path) {
            log->error("[AUTH] Could not replace '{}': {}", shown,
                       writeError != 0 ? std::strerror(writeError) : "write failed");
        }
        log->error("[AUTH] Could not persist unattended password verifier at '{}'.", shown);
        WipeBytes(verifier);
        return false;
    }

    // Reads the file directly and not through LoadStored, which could answer from the machine
    // client and so prove nothing about this write. The salt is compared too, since a verifier is
    // useless with another salt.
    StoredAuth readBack = LoadFromFile();
    const bool same = readBack.usable && readBack.salt == salt && readBack.verifier == verifier;
    WipeBytes(readBack.verifier);
    WipeBytes(verifier);
    if (!same) {
        log->error("[AUTH] Password verifier failed read-back validation.");
        return false;
    }
    log->info("[AUTH] Unattended password verifier saved and verified.");
    return true;
}

// Temporary access code.

vorlyn::Mutex& TempCodeMutex() {
    static vorlyn::Mutex mutex;
    return mutex;
}

std::string& TempAccessCode() VORLYN_REQUIRES(TempCodeMutex()) {
    // Never freed, so the string stays valid for threads still running while static objects are
    // destroyed at exit.
    static std::string* code = new std::string();
    return *code;
}

// Empty when the random source fails: no code is better than a guessable one, and an empty code
// matches nothing.
std::string MakeCode() {
    const auto value = platform::RandomUniform(kCodeRange);
    return value ? std::to_string(kCodeBase + *value) : std::string();
}

// A fixed ASCII list does not depend on the locale and, unlike std::isspace, accepts negative char
// values.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Lets a code be typed with grouping or in capitals: "AB-12 c" becomes "ab12c". Bytes outside A to
// Z keep their value.
std::string Normalise(std::string_view text) {
    std::string out;
    // The result is never longer than the input, so it does not outgrow this buffer and leave part
    // of a secret behind in a freed one.
    out.reserve(text.size());
    for (char c : text) {
        if (c == '-' || IsBlank(c)) continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// Only a view: the string must outlive it and stay unchanged meanwhile.
std::span<const std::uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

vorlyn::Mutex& AuthMutex() {
    static vorlyn::Mutex mutex;
    return mutex;
}

StoredAuth LoadStored() VORLYN_REQUIRES(AuthMutex()) {
    return machineclient::Active() ? LoadFromLease() : LoadFromFile();
}

bool HasUnattendedPassword() {
    vorlyn::MutexLock lock(AuthMutex());
    StoredAuth stored = LoadStored();
    // Only the flag is needed, so the verifier copy is wiped before it goes out of scope.
    WipeBytes(stored.verifier);
    return stored.usable;
}

bool SetUnattendedPassword(const std::string& password) {
    // This path returns before AuthMutex is taken and never touches auth.dat.
    if (machineclient::Active()) return machineclient::SetPassword(password);
    vorlyn::MutexLock lock(AuthMutex());
    // An empty password means removing the stored one, not storing a verifier of an empty text.
    return password.empty() ? ClearLocked() : PersistLocked(password);
}

std::string GetTemporaryAccessCode() {
    vorlyn::MutexLock lock(TempCodeMutex());
    std::string& code = TempAccessCode();
    // The code is made on first use. If the random source fails the caller gets an empty string,
    // and the next call tries again.
    if (code.empty()) code = MakeCode();
    return code;
}

void SetTemporaryAccessCodeForTesting(std::string code) {
    vorlyn::MutexLock lock(TempCodeMutex());
    std::string& current = TempAccessCode();
    // The old characters are wiped first, since the move alone could leave them in memory. Setting
    // an empty code makes the next use generate one.
    WipeText(current);
    current = std::move(code);
}

namespace {

// Both run under TempCodeMutex().
void RegenerateLocked(std::string& code) VORLYN_REQUIRES(TempCodeMutex()) {
    WipeText(code);
    // The old code is gone by now, so it stops working even if no new one can be made.
    code = MakeCode();
    // The code is a live credential: the log never carries it.
    if (!code.empty()) common::Logger::GetCoreLogger()->info("[AUTH] New temporary access code generated.");
}

bool MatchesLocked(std::string& code, const std::string& candidate) VORLYN_REQUIRES(TempCodeMutex()) {
    if (code.empty()) code = MakeCode();
    std::string wanted = Normalise(code);
    std::string given = Normalise(candidate);
    // The empty test is needed because a candidate such as "--" normalises to nothing and would
    // equal the empty code left by a failed random source. The comparison's time does not show how
    // many leading characters were right.
    const bool match = !given.empty() && platform::ConstantTimeEqual(AsBytes(given), AsBytes(wanted));
    WipeText(wanted);
    WipeText(given);
    return match;
}

}  // namespace

void RegenerateTemporaryAccessCode() {
    vorlyn::MutexLock lock(TempCodeMutex());
    RegenerateLocked(TempAccessCode());
}

// Leaves a matching code in force, so it can be used again; ConsumeTemporaryAccessCode is the one
// that spends it.
bool VerifyTemporaryAccessCode(const std::string& candidate) {
    vorlyn::MutexLock lock(TempCodeMutex());
    return MatchesLocked(TempAccessCode(), candidate);
}

bool ConsumeTemporaryAccessCode(const std::string& candidate) {
    vorlyn::MutexLock lock(TempCodeMutex());
    std::string& code = TempAccessCode();
    if (!MatchesLocked(code, candidate)) return false;
    // The match and the replacement happen under one hold of the lock, so two viewers sending the
    // same code at once cannot both succeed. A wrong candidate leaves the code as it is.
    RegenerateLocked(code);
    return true;
}

}  // namespace vorlyn::sessionauth
