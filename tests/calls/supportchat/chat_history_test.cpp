// The support-chat history store: what a save and a load of a conversation keep, damaged and tampered files,
// every answer of the secret store about the history key, and the permissions of what lands on disk.
#include "calls/supportchat/chat_history.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "calls/supportchat/chat_history_file.h"
#include "platform/testing/memory_secret_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::supportchat::history {
namespace {

namespace fs = std::filesystem;
using platform::SecretStatus;

// Being 64 bits wide matters to the users below: 200 days are 17,280,000,000 ms, more than 32 bits
// hold.
constexpr std::uint64_t kDayMs = 24ull * 60 * 60 * 1000;
// Compared word for word with the log, so a change to the logged message has to be made here too.
constexpr const char* kIntegrity = "[CHAT] A chat history file failed its integrity check; ignoring it.";
// Tests search the file and the log for "door code", a part of this text. If it is reworded, those
// searches have to follow, or they would pass without checking anything.
constexpr const char* kSecretText = "the door code is 4711";

std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Line MakeLine(std::uint8_t outgoing, std::string sender, std::string text, std::uint64_t id) {
    return Line{.outgoing = outgoing, .sender = std::move(sender), .text = std::move(text), .id = id};
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before a test loads the file.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The in-memory store with Read answering a scripted status while one is set.
class ScriptedSecretStore final : public platform::SecretStore {
public:
    SecretStatus Read(std::string_view service, std::string_view account, std::vector<std::uint8_t>& data,
                      const void* context) override {
        // A scripted answer returns before the real store is asked and leaves data untouched. The
        // other operations keep working, so a test can see whether the code under test tries to
        // add or replace the key meanwhile.
        if (readAnswer) return *readAnswer;
        return items.Read(service, account, data, context);
    }
    SecretStatus Add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                     const platform::SecretItemAttributes& attributes) override {
        return items.Add(service, account, data, attributes);
    }
    SecretStatus Update(std::string_view service, std::string_view account,
                        std::span<const std::uint8_t> data) override {
        return items.Update(service, account, data);
    }
    SecretStatus Delete(std::string_view service, std::string_view account) override {
        return items.Delete(service, account);
    }

    // Public so that tests can inspect and change the stored items directly, past the scripted
    // answer.
    platform::MemorySecretStore items;
    std::optional<SecretStatus> readAnswer;
};

class ChatHistoryTest : public testing::Test {
protected:
    // Dereferences the folder without a check, so it needs a home in which HistoryFolder gives a
    // value.
    fs::path FileOf(const std::string& key) { return *HistoryFolder() / FileName(key); }
    // Asks the in-memory store directly, so it shows the stored key even while Read is scripted to
    // fail.
    std::optional<std::vector<std::uint8_t>> StoredKey() { return store_.items.Data(kKeyService, kKeyAccount); }

    // A conversation of two recent lines, saved.
    std::vector<Line> SaveConversation(const std::string& key) {
        // Both lines are under a minute or so old, far from the retention limit. They carry no
        // state and no divider, so a later Load should return exactly what is returned here.
        const std::uint64_t now = NowMs();
        const std::vector<Line> lines = {MakeLine(1, "You", kSecretText, now - 60'000),
                                         MakeLine(0, "Zoë at the desk", "ok, drücke Enter ✓", now - 30'000)};
        Save(key, lines);
        return lines;
    }

    // The order of these members matters: the store is built before it is installed as the default
    // and destroyed only after that installation has ended.
    test::ScopedHome home_;
    ScriptedSecretStore store_;
    platform::ScopedDefaultSecretStore installed_{store_};
};

TEST_F(ChatHistoryTest, RoundTripKeepsLinesButNotStatesOrDividers) {
    const std::uint64_t now = NowMs();
    std::vector<Line> lines = {MakeLine(1, "You", kSecretText, now - 2 * kDayMs),
                               MakeLine(0, "Zoë", "ok, drücke Enter ✓", now - 1000)};
    lines[0].state = kStateSeen;
    Line divider = MakeLine(0, "", "Today", now - 1000);
    divider.divider = 1;
    // The order is now line, divider, line, which is why the second real line is found at index 2
    // further down.
    lines.insert(lines.begin() + 1, divider);

    // Starts before the save, so the search for chat text in the log covers both writing and
    // reading.
    test::LogCapture log;
    Save("123456789", lines);
    const std::vector<Line> loaded = Load("123456789");

    std::vector<Line> expected = {lines[0], lines[2]};
    expected[0].state = kStateNone;
    EXPECT_EQ(loaded, expected);
    // The store began empty, so the first save must have created the key itself. An absent key
    // counts as size 0 and fails here without a crash.
    EXPECT_EQ(StoredKey().value_or(std::vector<std::uint8_t>{}).size(), kHistoryKeySize);
    EXPECT_TRUE(Load("987654321").empty());

    const std::vector<std::uint8_t> file = ReadBytes(FileOf("123456789"));
    const std::string raw(file.begin(), file.end());
    EXPECT_EQ(raw.find("door code"), std::string::npos) << "the file holds chat text in the clear";
    EXPECT_EQ(log.Text().find("door code"), std::string::npos) << "chat text reached the log";
}

TEST_F(ChatHistoryTest, EveryWriteDrawsANewIv) {
    const std::vector<Line> lines = SaveConversation("a");
    const std::vector<std::uint8_t> first = ReadBytes(FileOf("a"));
    Save("a", lines);
    const std::vector<std::uint8_t> second = ReadBytes(FileOf("a"));
    ASSERT_EQ(first.size(), second.size());
    // Bytes 4 to 19 are the IV, right behind the 4-byte mark. In CBC mode, the same key, IV and
    // lines would give the same ciphertext, showing that nothing had changed between two saves.
    EXPECT_FALSE(std::equal(first.begin() + 4, first.begin() + 20, second.begin() + 4));
}

TEST_F(ChatHistoryTest, KeepsTheNewest2000LinesOfTheLast90Days) {
    const std::uint64_t now = NowMs();
    std::vector<Line> lines = {MakeLine(0, "Ann", "old", now - 91 * kDayMs)};
    // Ids rise by 1 ms from the oldest to the newest and all lie within the last 2.5 seconds, so
    // the age limit removes only "old". The line limit then cuts 2500 to 2000, leaving "500" to
    // "2499".
    for (std::uint64_t i = 0; i < 2500; ++i) lines.push_back(MakeLine(1, "You", std::to_string(i), now - 2500 + i));
    Save("k", lines);
    const std::vector<Line> loaded = Load("k");
    ASSERT_EQ(loaded.size(), kMaxStoredLines);
    EXPECT_EQ(loaded.front().text, "500");
    EXPECT_EQ(loaded.back().text, "2499");

    // A file written before a line aged past the retention drops it when loaded.
    const auto key = StoredKey();
    // The file is sealed by hand with the stored key, because Save would drop the aged line before
    // writing and Load would have nothing left to remove.
    ASSERT_TRUE(key);
    const std::vector<Line> stored = {MakeLine(0, "Ann", "aged", now - 91 * kDayMs), MakeLine(0, "Ann", "kept", now)};
    const std::array<std::uint8_t, kIvSize> iv{};
    // The fixed-size span does not check the length of the vector, so this needs a stored key of
    // at least kHistoryKeySize bytes.
    WriteBytes(FileOf("k"), SealFile(std::span<const std::uint8_t, kHistoryKeySize>(key->data(), kHistoryKeySize), iv,
                                     EncodeLines(stored)));
    const std::vector<Line> reloaded = Load("k");
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded[0].text, "kept");
}

// Needs no home folder or secret store, since Prune works on the lines and the time it is given.
TEST(ChatHistoryPruneTest, DropsDividersAndLinesBeforeTheCutoff) {
    // Far enough from zero that taking the retention off does not wrap around in unsigned
    // arithmetic.
    const std::uint64_t now = 200 * kDayMs;
    Line divider = MakeLine(0, "", "Today", now);
    divider.divider = 1;
    // The limit is inclusive: a line exactly kRetentionMs old stays, one that is 1 ms older goes.
    const std::vector<Line> lines = {MakeLine(0, "a", "too old", now - kRetentionMs - 1),
                                     MakeLine(0, "a", "at cutoff", now - kRetentionMs), divider,
                                     MakeLine(1, "b", "now", now)};
    const std::vector<Line> kept = Prune(lines, now);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text, "at cutoff");
    EXPECT_EQ(kept[1].text, "now");
}

TEST_F(ChatHistoryTest, FileNamesAreTheKeysDigestInHex) {
    // SHA-256 of "abc" starts ba7816bf 8f01cfea 414140de 5dae2223.
    EXPECT_EQ(FileName("abc"), "ba7816bf8f01cfea414140de5dae2223.chat");
    EXPECT_EQ(FileName("Host-A"), FileName("Host-A"));
    // Keys are hashed as they are, with no folding of case, so these two are separate
    // conversations.
    EXPECT_NE(FileName("Host-A"), FileName("host-a"));
}

TEST_F(ChatHistoryTest, FolderIsPrivateAndFilesOwnerOnlyWhateverTheUmask) {
    // With a umask of 0 the system strips no permission bits, so the modes found below are the
    // ones the code itself set. The old value is put back before the first ASSERT, which could
    // leave the test early.
    const mode_t previous = ::umask(0);
    SaveConversation("k");
    ::umask(previous);
    struct stat folder{};
    struct stat file{};
    ASSERT_EQ(::stat(HistoryFolder()->c_str(), &folder), 0);
    ASSERT_EQ(::stat(FileOf("k").c_str(), &file), 0);
    // The mask also takes in the setuid, setgid and sticky bits, so none of them may be set
    // either.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(*HistoryFolder(), home_.path() / ".local/share/VorlYN/ChatHistory");
}

TEST_F(ChatHistoryTest, AFolderOthersMayEnterIsNotUsed) {
    // The folder exists before the first save, with read and enter rights for everyone. Saving
    // must then write nothing instead of putting the file into a folder that others can open.
    ASSERT_TRUE(fs::create_directories(*HistoryFolder()));
    fs::permissions(*HistoryFolder(), fs::perms(0755));
    SaveConversation("k");
    EXPECT_FALSE(fs::exists(FileOf("k")));
}

TEST_F(ChatHistoryTest, EraseRemovesOnlyThatConversation) {
    SaveConversation("a");
    const std::vector<Line> kept = SaveConversation("b");
    Erase("a");
    // Erasing a conversation that has no file must do no harm; the load of "b" below would show
    // it.
    Erase("never-saved");
    EXPECT_FALSE(fs::exists(FileOf("a")));
    EXPECT_EQ(Load("b"), kept);
}

struct Damage {
    const char* name;
    // Changes the bytes of a valid file in place. The table uses lambdas without captures, as only
    // those convert to a plain function pointer.
    void (*apply)(std::vector<std::uint8_t>& file);
    const char* log;  // the line it logs, or nullptr for none
};
void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.name; }

// The flipped bits hit the first byte of the IV (4), the first of the ciphertext (20) and the last
// of the MAC, so each protected part is tried. A file that is too short or carries another mark is
// passed over silently: it is not taken for a damaged history file. The oversize row adds zeros
// until the file is one byte over the limit.
const Damage kDamages[] = {
    {"short_51_bytes", [](std::vector<std::uint8_t>& f) { f.erase(f.begin() + kMinFileSize - 1, f.end()); }, nullptr},
    {"truncated_by_one_block", [](std::vector<std::uint8_t>& f) { f.erase(f.end() - 16, f.end()); }, kIntegrity},
    {"iv_bit_flipped", [](std::vector<std::uint8_t>& f) { f[4] ^= 0x01; }, kIntegrity},
    {"ciphertext_bit_flipped", [](std::vector<std::uint8_t>& f) { f[20] ^= 0x80; }, kIntegrity},
    {"mac_bit_flipped", [](std::vector<std::uint8_t>& f) { f.back() ^= 0x01; }, kIntegrity},
    {"other_format_version", [](std::vector<std::uint8_t>& f) { f[3] = 'I'; }, nullptr},
    {"oversize", [](std::vector<std::uint8_t>& f) { f.resize(kMaxFileSize + 1, 0); },
     "[CHAT] A chat history file is too large; ignoring it."},
};

class ChatHistoryDamageTest : public ChatHistoryTest, public testing::WithParamInterface<Damage> {};

TEST_P(ChatHistoryDamageTest, LoadsNothingAndKeepsFileAndKey) {
    SaveConversation("peer");
    std::vector<std::uint8_t> file = ReadBytes(FileOf("peer"));
    GetParam().apply(file);
    WriteBytes(FileOf("peer"), file);
    // Key and call counts are noted after the save, which itself adds the key, so any difference
    // later comes from the load alone.
    const auto key = StoredKey();
    const auto callsBefore = store_.items.calls();

    test::LogCapture log;
    EXPECT_TRUE(Load("peer").empty());

    // A file that cannot be opened is left as it is, neither deleted nor rewritten, and the key is
    // not replaced on its account.
    EXPECT_EQ(ReadBytes(FileOf("peer")), file);
    EXPECT_EQ(StoredKey(), key);
    EXPECT_EQ(store_.items.calls().adds, callsBefore.adds);
    EXPECT_EQ(store_.items.calls().deletes, callsBefore.deletes);
    EXPECT_EQ(store_.items.calls().updates, callsBefore.updates);
    const std::string text = log.Text();
    if (GetParam().log != nullptr) {
        EXPECT_NE(text.find(GetParam().log), std::string::npos) << text;
        // The first and the last occurrence of the tag are the same only if it appears once.
        EXPECT_EQ(text.find("[CHAT]"), text.rfind("[CHAT]")) << "logged more than once:\n" << text;
    } else {
        EXPECT_EQ(text.find("[CHAT]"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ChatHistoryDamageTest, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// What the secret store may answer for the history key besides the key itself.
struct KeyAnswer {
    const char* name;
    std::optional<SecretStatus> read;  // nullopt: the item holds 32 bytes instead of 64
    const char* log;
};
void PrintTo(const KeyAnswer& answer, std::ostream* os) { *os << answer.name; }

// The first three rows script the status that Read returns, and its number must appear in the log.
// In the last row the read succeeds and the length of the item is what makes the key unusable.
const KeyAnswer kKeyAnswers[] = {
    {"locked", platform::kSecretInteractionNotAllowed, "[CHAT] Could not read the chat history key (-25308)"},
    {"invalid_data", platform::kSecretInvalidData, "[CHAT] Could not read the chat history key (-26275)"},
    {"failure", platform::kSecretFailure, "[CHAT] Could not read the chat history key (-25291)"},
    {"wrong_length", std::nullopt, "[CHAT] The stored chat history key is not usable"},
};

class ChatHistoryKeyTest : public ChatHistoryTest, public testing::WithParamInterface<KeyAnswer> {};

// History goes off for the conversation: its file and the stored item stay as they were, a save in the
// meantime replaces nothing, and once the key can be read again the old lines are back.
TEST_P(ChatHistoryKeyTest, TurnsHistoryOffAndTouchesNothing) {
    const std::vector<Line> lines = SaveConversation("peer");
    const std::vector<std::uint8_t> file = ReadBytes(FileOf("peer"));
    const auto key = StoredKey();
    ASSERT_TRUE(key);
    // Half the expected size. It goes in through Update, so the item stays present and readable.
    const std::vector<std::uint8_t> shortKey(32, 0x42);
    if (GetParam().read) {
        store_.readAnswer = GetParam().read;
    } else {
        ASSERT_EQ(store_.items.Update(kKeyService, kKeyAccount, shortKey), platform::kSecretSuccess);
    }
    // The key as it stands during the failure: the real one in the scripted rows, the short one in
    // the last. The later comparison shows that the save did not put a new key in its place.
    const std::vector<std::uint8_t> itemDuring = StoredKey().value_or(std::vector<std::uint8_t>{});

    test::LogCapture log;
    EXPECT_TRUE(Load("peer").empty());
    EXPECT_TRUE(log.Contains(GetParam().log)) << log.Text();
    // Reading works again before the save, yet the save must still write nothing: the failed load
    // keeps history off for this conversation. Otherwise the new session's single line would
    // replace the older ones.
    store_.readAnswer.reset();
    Save("peer", std::vector<Line>{MakeLine(1, "You", "only the new session", NowMs())});

    EXPECT_EQ(ReadBytes(FileOf("peer")), file);
    EXPECT_EQ(StoredKey().value_or(std::vector<std::uint8_t>{}), itemDuring);
    // The one add belongs to the first save. Updates are not compared, because the test makes some
    // itself.
    EXPECT_EQ(store_.items.calls().adds, 1);
    EXPECT_EQ(store_.items.calls().deletes, 0);

    // Brings back the full key in the last row and changes nothing in the others. The load that
    // follows succeeds, and the untouched file gives the old lines.
    ASSERT_EQ(store_.items.Update(kKeyService, kKeyAccount, *key), platform::kSecretSuccess);
    EXPECT_EQ(Load("peer"), lines);
}

INSTANTIATE_TEST_SUITE_P(Answers, ChatHistoryKeyTest, testing::ValuesIn(kKeyAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatHistoryTest, AKeyThatCannotBeStoredWritesNothing) {
    // The store is still empty, so the first save has to add a key and is refused.
    store_.items.RefuseAdd(platform::kSecretFailure);
    test::LogCapture log;
    SaveConversation("peer");
    // No file may appear without a stored key, since nothing could open it later.
    EXPECT_FALSE(fs::exists(FileOf("peer")));
    EXPECT_FALSE(StoredKey());
    EXPECT_TRUE(
        log.Contains("[CHAT] Could not store the chat history key in the secret store (-25291); history is off."))
        << log.Text();
}

}  // namespace
}  // namespace vorlyn::supportchat::history
