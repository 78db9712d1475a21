// The saved devices on disk, each test in a home of its own: order, ID matching, the file written and read back by
// a fresh book, an unreadable file kept aside, and the IDs and texts refused.
#include "directory/address_book.h"

#include <sys/stat.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "directory/devices_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::string>;

// Keeps the order Snapshot() gives, so one comparison with an Ids literal checks both which
// devices are saved and how they are sorted.
Ids IdsOf(const AddressBook& book) {
    Ids ids;
    for (const auto& entry : book.Snapshot()) ids.push_back(entry.deviceId);
    return ids;
}

// Turns the encoder's bytes into a string one for one, zero bytes included, so they can be written
// with a stream and compared with what test::ReadFile returns.
std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The tests never hand a path to AddressBook: it finds the file through the home directory that
// home_ sets up. Folder() and File() have to name the same place as the book does, or the files
// written here would go unnoticed.
class AddressBookTest : public testing::Test {
protected:
    fs::path Folder() const { return home_.path() / ".local/share/VorlYN"; }
    fs::path File() const { return Folder() / "devices.dat"; }

    // Puts bytes on disk without going through an AddressBook, so a test can start from a state
    // that the book itself would not produce, such as a damaged file.
    void WriteFile(const std::string& bytes) const {
        fs::create_directories(Folder());
        // The mode of a newly created folder depends on the umask. Setting 0700 here gives each
        // test the same private folder to start from.
        fs::permissions(Folder(), fs::perms::owner_all);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a book reads it.
        std::ofstream(File(), std::ios::binary) << bytes;
    }
    void WriteEntries(const std::vector<addressbook::AddressBookEntry>& entries) const {
        WriteFile(Text(addressbook::EncodeDevicesFile(entries)));
    }
    // Decodes the file itself instead of asking the book, so a test sees what was really stored
    // and not what is only in memory. If decoding fails, the expectation reports it and an empty
    // list comes back, so the caller's size checks fail instead of reading a missing value.
    std::vector<addressbook::AddressBookEntry> FileEntries() const {
        const std::string bytes = test::ReadFile(File());
        auto decoded = addressbook::DecodeDevicesFile(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        EXPECT_TRUE(decoded) << decoded.error().message;
        return decoded.value_or(std::vector<addressbook::AddressBookEntry>{});
    }
    // Directory iteration has no fixed order, so the tests index into the result only after
    // checking that it holds exactly one path. The folder must exist, as the iterator throws
    // otherwise.
    std::vector<fs::path> KeptAside() const {
        std::vector<fs::path> kept;
        for (const auto& item : fs::directory_iterator(Folder())) {
            if (item.path().filename().string().starts_with("devices.dat.unreadable-")) kept.push_back(item.path());
        }
        return kept;
    }

    test::ScopedHome home_;
};

TEST_F(AddressBookTest, FavouritesThenMostRecentThenAliasBytes) {
    AddressBook book;
    ASSERT_TRUE(book.Save("111111111", "b", ""));
    ASSERT_TRUE(book.Save("222222222", "\xC3\xA9", ""));  // a byte above 0x7F sorts after ASCII
    ASSERT_TRUE(book.Save("333333333", "ab", ""));
    ASSERT_TRUE(book.Save("444444444", "a", ""));  // a proper prefix first
    ASSERT_TRUE(book.Save("555555555", "Recent", ""));
    ASSERT_TRUE(book.Save("666666666", "Old favourite", ""));
    // The favourite gets the oldest possible non-zero time. It must still come before the device
    // connected at 1'700'000'000, which shows that the favourite flag is compared before the time.
    book.TouchConnected("666666666", 1);
    // The ID is given with blanks although it was saved without them: recording a connection
    // ignores white space, as the lookups do.
    book.TouchConnected("555 555 555", 1'700'000'000);
    ASSERT_TRUE(book.SetFavorite("666666666", true));
    // 666666666 leads as the favourite and 555555555 follows as the only other one with a
    // connection time. The rest never connected and fall back to their aliases: "a", "ab", "b",
    // then the one starting with byte 0xC3.
    EXPECT_EQ(IdsOf(book), (Ids{"666666666", "555555555", "444444444", "333333333", "111111111", "222222222"}));
    EXPECT_EQ(book.DeviceIdAt(1), "555555555");
    // Count() is one past the last index. An index out of range gives an empty ID.
    EXPECT_EQ(book.DeviceIdAt(book.Count()), "");

    book.TouchConnected("111111111", 1'700'000'001);  // to the top of the non-favourites
    EXPECT_EQ(book.DeviceIdAt(1), "111111111");
}

TEST_F(AddressBookTest, IdsMatchExactlyOrWithoutWhiteSpace) {
    AddressBook book;
    ASSERT_TRUE(book.Save("123 456 789", "", ""));
    EXPECT_EQ(book.AliasFor("123456789"), "123 456 789");  // an empty alias falls back to the ID

    const struct {
        const char* target;
        bool found;
    } cases[] = {
        {"123 456 789", true}, {"123456789", true},  {" \t123456789\r\n", true}, {"123\v456\f789", true},
        {"123-456-789", false}, {"12345678", false}, {"", false},               {"   ", false},
    };
    // The alias was saved empty, so a match yields the ID and a miss yields an empty string; that
    // is why AliasFor can be checked against the same flag. Vertical tab and form feed count as
    // white space, a hyphen does not, and a target that is empty once stripped matches nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(book.IsSaved(c.target), c.found) << c.target;
        EXPECT_EQ(book.AliasFor(c.target).empty(), !c.found) << c.target;
    }
    EXPECT_FALSE(book.SetFavorite(" 123 456 789 ", true));  // only the exact ID
    EXPECT_FALSE(book.SetFavorite("123456789", true));

    // The later form of the ID replaces the stored one; favourite and connection time stay.
    book.TouchConnected("123456789", 42);
    ASSERT_TRUE(book.SetFavorite("123 456 789", true));
    // Save finds the stored "123 456 789" by ignoring white space and updates that entry. Had it
    // compared exactly, Count() would be 2 and the favourite flag and time 42 would belong to a
    // different entry than the new alias.
    ASSERT_TRUE(book.Save("123456789", "Office", "desk"));
    ASSERT_EQ(book.Count(), 1u);
    const AddressBook::Entry entry = book.Snapshot()[0];
    EXPECT_EQ(entry.deviceId, "123456789");
    EXPECT_EQ(entry.alias, "Office");
    EXPECT_EQ(entry.detail, "desk");
    EXPECT_TRUE(entry.favorite);
    EXPECT_EQ(entry.lastConnected, 42u);

    // Remove takes every match.
    ASSERT_TRUE(book.Save("10.0.0.5", "Printer", ""));
    ASSERT_TRUE(book.Save("987654321", "Laptop", ""));
    EXPECT_FALSE(book.Remove("unknown"));
    // Grouped differently from the stored "123456789", but equal once the blanks are gone.
    EXPECT_TRUE(book.Remove("123 4567 89"));
    // Neither remaining device is a favourite or has connected, so "Laptop" sorts before "Printer"
    // although it was saved later.
    EXPECT_EQ(IdsOf(book), (Ids{"987654321", "10.0.0.5"}));
}

TEST_F(AddressBookTest, AFreshBookReadsBackWhatWasStoredInAPrivateFile) {
    addressbook::AddressBookEntry carried;
    carried.deviceId = "10.0.0.5";
    carried.displayName = "";  // shown as the ID
    // Save has no parameter for this text or for the tags. They are in the file from the start so
    // that the test can show that saving over the entry carries them along.
    carried.extraText2 = "kept";
    carried.tags = {"lab", "3rd floor"};
    WriteEntries({carried});
    {
        // This book is gone before the file is examined, so whatever the second book shows must
        // have come from disk.
        AddressBook book;
        book.Load();
        EXPECT_EQ(book.AliasFor("10.0.0.5"), "10.0.0.5");
        ASSERT_TRUE(book.Save("987 654 321", "Laptop \xE2\x82\xAC", "home"));
        ASSERT_TRUE(book.Save("10.0.0.5", "Printer", "room 4"));
        ASSERT_TRUE(book.Save("111111111", "Gone soon", ""));
        ASSERT_TRUE(book.SetFavorite("987 654 321", true));
        // TouchConnected gives no result to assert here; that the time was stored shows only when
        // the fresh book reads it back.
        book.TouchConnected("10.0.0.5", 1'700'000'000);
        ASSERT_TRUE(book.Remove("111111111"));
    }
    // The word struct is needed because stat is also the name of the function called below.
    struct stat folder{};
    struct stat file{};
    ASSERT_EQ(::stat(Folder().c_str(), &folder), 0);
    ASSERT_EQ(::stat(File().c_str(), &file), 0);
    // The mask drops the file type bits, which st_mode holds along with the permissions.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    AddressBook fresh;
    // The capture has to exist before Load runs, since the line checked below is logged during
    // that call.
    test::LogCapture log;
    fresh.Load();
    EXPECT_TRUE(log.Contains("[DEVICES] Loaded 2 saved device(s)."));
    const auto entries = fresh.Snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].deviceId, "987 654 321");
    EXPECT_EQ(entries[0].alias, "Laptop \xE2\x82\xAC");
    EXPECT_EQ(entries[0].detail, "home");
    EXPECT_TRUE(entries[0].favorite);
    EXPECT_EQ(entries[1].alias, "Printer");
    EXPECT_EQ(entries[1].lastConnected, 1'700'000'000u);
    EXPECT_EQ(entries[1].extraText2, "kept");
    EXPECT_EQ(entries[1].tags, (std::vector<std::string>{"lab", "3rd floor"}));

    // Clearing leaves a file without entries in place instead of deleting it, so there is still
    // something to measure below.
    EXPECT_TRUE(fresh.Clear());
    EXPECT_EQ(test::ReadFile(File()).size(), 13u);
    EXPECT_EQ(fs::directory_iterator(Folder())->path().filename(), "devices.dat");  // no temporary left
}

TEST_F(AddressBookTest, WithoutAFileTheFirstLoadSaysSoAndLaterLoadsDoNothing) {
    AddressBook book;
    test::LogCapture log;
    book.Load();
    EXPECT_TRUE(log.Contains("[DEVICES] No saved devices yet (" + File().string() + ")."));
    addressbook::AddressBookEntry late;
    late.deviceId = "123456789";
    // The file appears after the first Load has already found none. It is valid and holds one
    // device, so a Load that read again would raise Count() to 1.
    WriteEntries({late});
    book.Load();
    EXPECT_EQ(book.Count(), 0u);
}

TEST_F(AddressBookTest, AChangeBeforeLoadKeepsWhatTheFileHolds) {
    addressbook::AddressBookEntry stored;
    stored.deviceId = "111111111";
    stored.displayName = "Stored";
    WriteEntries({stored});
    AddressBook book;  // never loaded explicitly
    // Save has to read the file before it writes. Without that, the new file would hold only
    // 222222222 and the stored device would be lost.
    ASSERT_TRUE(book.Save("222222222", "New", ""));
    const auto entries = FileEntries();
    ASSERT_EQ(entries.size(), 2u);
    // Joining the names checks both entries and their order at once: neither is a favourite or has
    // connected, so "New" comes before "Stored".
    EXPECT_EQ(entries[0].displayName + entries[1].displayName, "NewStored");  // in sort order
}

TEST_F(AddressBookTest, AnUnreadableFileIsKeptAsideAndNeverOverwritten) {
    std::string corrupted = Text(addressbook::EncodeDevicesFile({}));
    corrupted[9] = 1;  // one entry announced, none there
    WriteFile(corrupted);

    AddressBook book;
    test::LogCapture log;
    book.Load();
    EXPECT_EQ(book.Count(), 0u);
    EXPECT_TRUE(log.Contains("[DEVICES] Could not read " + File().string() +
                             " ([Error code: 100] Corrupted address book payload) - starting with an empty list."));
    // Loading alone leaves the damaged file where it is, byte for byte. Setting it aside waits
    // until a change is about to write a new file in its place.
    EXPECT_EQ(test::ReadFile(File()), corrupted);
    EXPECT_TRUE(KeptAside().empty());

    ASSERT_TRUE(book.Save("123456789", "Office", ""));
    const auto kept = KeptAside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::ReadFile(kept[0]), corrupted);
    EXPECT_TRUE(log.Contains("[DEVICES] Kept the unreadable " + File().string() + " as " +
                             kept[0].filename().string()));
    // The replacement holds only the new device, as nothing could be taken over from the damaged
    // file.
    ASSERT_EQ(FileEntries().size(), 1u);

    ASSERT_TRUE(book.Save("987654321", "Laptop", ""));  // moved aside once only
    EXPECT_EQ(KeptAside().size(), 1u);
    EXPECT_EQ(FileEntries().size(), 2u);
}

TEST_F(AddressBookTest, EntriesWithoutAnIdAreLeftOutAndTheirFileKeptAside) {
    addressbook::AddressBookEntry named;
    named.deviceId = "111111111";
    addressbook::AddressBookEntry withoutId;
    withoutId.displayName = "Orphan";
    WriteEntries({withoutId, named});
    // Taken before the book runs, since the first change moves this file and puts another under
    // its name.
    const std::string original = test::ReadFile(File());

    AddressBook book;
    book.Load();
    EXPECT_EQ(IdsOf(book), (Ids{"111111111"}));
    // A change that has nothing to do with the orphan still rewrites the file, and the rewrite
    // would drop it. That is reason enough to keep the original, although the file as a whole
    // could be decoded.
    ASSERT_TRUE(book.SetFavorite("111111111", true));
    ASSERT_EQ(KeptAside().size(), 1u);
    EXPECT_EQ(test::ReadFile(KeptAside()[0]), original);
    EXPECT_EQ(FileEntries().size(), 1u);
}

TEST_F(AddressBookTest, IdsWithControlCharactersAndTextsThatAreNotUtf8AreRefused) {
    AddressBook book;
    const struct {
        const char* id;
        const char* alias;
    } refused[] = {
        {"", "Empty"},          {"123\n456", "Line feed"}, {"123\t456", "Tab"},    {"12\x7F", "Delete"},
        {"12\xC2\x85", "C1"},   {"12\xFF", "Not UTF-8"},   {"12\xC0\xB1", "Overlong"}, {"123", "\xED\xA0\x80"},
    };
    // The last row has a good ID and fails on its alias, a surrogate encoded as UTF-8; the others
    // fail on the ID. The overlong pair 0xC0 0xB1 would stand for the digit 1, so a lenient
    // decoder would let it through.
    for (const auto& c : refused) EXPECT_FALSE(book.Save(c.id, c.alias, "")) << c.alias;
    // The detail text is one byte longer than 1 MiB (0x100000 bytes); the ID and alias are fine,
    // so its length is what gets the entry refused.
    EXPECT_FALSE(book.Save("123", "", std::string(0x100001, 'a')));
    EXPECT_EQ(book.Count(), 0u);
    // A refused Save must not leave even an empty file behind.
    EXPECT_FALSE(fs::exists(File()));

    // The literal is split because a hex escape takes as many hex digits as follow: "\xA03" would
    // be read as a single escape. The ID holds a no-break space, which is allowed, and the alias
    // may hold a control character although an ID may not.
    EXPECT_TRUE(book.Save("12\xC2\xA0" "3", "Office \xE2\x80\xAEPC\x07", ""));  // shown made safe, stored as given
    EXPECT_EQ(book.AliasFor("12\xC2\xA0" "3"), "Office \xE2\x80\xAEPC\x07");
}

TEST_F(AddressBookTest, AFolderOpenToOthersIsClosedFirstAndAnotherUsersIsNeitherReadNorWritten) {
    WriteEntries({});
    // Mode 0750: others in the group could list and enter the folder. Save has to succeed and
    // leave it at 0700.
    fs::permissions(Folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    {
        AddressBook book;
        EXPECT_TRUE(book.Save("123456789", "Office", ""));
    }
    EXPECT_EQ(fs::status(Folder()).permissions() & fs::perms::all, fs::perms::owner_all);

    // The first half of the test has already run by now, so a run without root still checks that
    // the folder is closed.
    if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
    ASSERT_EQ(::chown(Folder().c_str(), 12345, 12345), 0);
    const std::string before = test::ReadFile(File());
    AddressBook book;
    // Root could write here whatever the owner or mode, so the refusal has to come from the book
    // looking at who owns the folder.
    EXPECT_FALSE(book.Save("987654321", "Lab", ""));
    EXPECT_EQ(test::ReadFile(File()), before);
    ASSERT_EQ(::chown(Folder().c_str(), 0, 0), 0);
}

}  // namespace
}  // namespace vorlyn
