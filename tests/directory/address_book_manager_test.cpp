// The record store behind the saved-devices file: replacing, removing, searching and merging by exact ID, and an
// import that fails leaving the entries as they were.
#include "directory/address_book_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn::addressbook {
namespace {

// Each test fills a manager of its own with small entries and compares the stored IDs, an entry or
// an error with what it expects. Entries stay in the order in which their IDs were first added,
// and an update keeps its place, so most comparisons check the order as well as the content.
// Adding an entry directly ignores its revision, whereas merging lets the revision decide.
AddressBookEntry Entry(std::string id, std::string name, std::uint64_t revision = 1) {
    AddressBookEntry entry;
    entry.deviceId = std::move(id);
    entry.displayName = std::move(name);
    entry.revision = revision;
    return entry;
}

// Keeps order and duplicates, so comparing the result also reveals an entry that moved or was
// stored twice.
std::vector<std::string> Ids(const std::vector<AddressBookEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& entry : entries) ids.push_back(entry.deviceId);
    return ids;
}

TEST(AddressBookManagerTest, AddReplacesTheWholeEntryOfAnExactIdAndRefusesAnEmptyOne) {
    auto manager = CreateAddressBookManager();
    ASSERT_TRUE(manager->Initialize({}));
    // The favourite flag and the tag are set so that anything surviving the later replacement
    // breaks the equality check. The replacement has revision 2 against 5 here, and still wins.
    AddressBookEntry first = Entry("111", "One", 5);
    first.favorite = true;
    first.tags = {"a"};
    ASSERT_TRUE(manager->AddOrUpdateEntry(first));
    ASSERT_TRUE(manager->AddOrUpdateEntry(Entry("222", "Two")));
    ASSERT_TRUE(manager->AddOrUpdateEntry(Entry(" 111", "Spaced")));  // not the same ID
    ASSERT_TRUE(manager->AddOrUpdateEntry(Entry("111", "Renamed", 2)));
    EXPECT_EQ(Ids(manager->GetAllEntries()), (std::vector<std::string>{"111", "222", " 111"}));
    EXPECT_EQ(manager->GetEntry("111").value(), Entry("111", "Renamed", 2));

    const auto empty = manager->AddOrUpdateEntry(Entry("", "Nobody"));
    ASSERT_FALSE(empty);
    // Compares the whole rendered text, so a change to the code, the wording or the format shows
    // up here.
    EXPECT_EQ(empty.error().ToString(), "[Error code: 100] Device ID cannot be empty");
    EXPECT_EQ(manager->GetAllEntries().size(), 3u);
}

TEST(AddressBookManagerTest, RemoveAndGetAnswerNotFoundForAnUnknownId) {
    auto manager = CreateAddressBookManager();
    manager->AddOrUpdateEntry(Entry("111", "One"));
    manager->AddOrUpdateEntry(Entry("222", "Two"));
    manager->AddOrUpdateEntry(Entry("333", "Three"));
    ASSERT_TRUE(manager->RemoveEntry("222"));
    EXPECT_EQ(Ids(manager->GetAllEntries()), (std::vector<std::string>{"111", "333"}));
    // "222" was removed just above, so removing it again has to fail, and both calls have to give
    // the same error.
    for (const auto& error : {manager->RemoveEntry("222").error(), manager->GetEntry("22").error()}) {
        EXPECT_EQ(error.code, common::ErrorCode::NotFound);
        EXPECT_EQ(error.message, "Entry not found");
        EXPECT_EQ(static_cast<int>(error.category), 1);
    }
    manager->Reset();
    EXPECT_TRUE(manager->GetAllEntries().empty());
}

TEST(AddressBookManagerTest, SearchFindsAnyTextInEitherCaseOnceAndInStoredOrder) {
    auto manager = CreateAddressBookManager();
    // This entry matches in two fields but may appear only once in the result. The other match
    // lies in the second of two tags, in different capitals.
    AddressBookEntry extra = Entry("111", "Laptop");
    extra.extraText3 = "in the BACKOFFICE rack";
    extra.detail = "backoffice";
    AddressBookEntry tagged = Entry("222", "Desk");
    tagged.tags = {"home", "BackOffice"};
    manager->AddOrUpdateEntry(extra);
    manager->AddOrUpdateEntry(Entry("333", "Printer"));
    manager->AddOrUpdateEntry(tagged);
    EXPECT_EQ(Ids(manager->SearchEntries("backoffice")), (std::vector<std::string>{"111", "222"}));
    // Only the ID of "333" contains this text, so a part of an ID is enough for a search, unlike
    // for GetEntry. An empty search text matches every entry.
    EXPECT_EQ(Ids(manager->SearchEntries("33")), (std::vector<std::string>{"333"}));
    EXPECT_EQ(Ids(manager->SearchEntries("")), (std::vector<std::string>{"111", "333", "222"}));
    EXPECT_TRUE(manager->SearchEntries("garage").empty());
}

TEST(AddressBookManagerTest, MergeTakesNewAndEqualOrHigherRevisionsOnly) {
    auto manager = CreateAddressBookManager();
    manager->AddOrUpdateEntry(Entry("111", "Local", 3));
    manager->AddOrUpdateEntry(Entry("222", "Local", 3));
    const std::vector<AddressBookEntry> incoming = {Entry("111", "Equal", 3), Entry("222", "Older", 2),
                                                    Entry("333", "New", 1)};
    // Two are counted: "111" because 3 equals 3, and "333" because it is new. "222" comes with 2
    // against the stored 3 and is left alone.
    EXPECT_EQ(manager->MergeCloudEntries(incoming).value(), 2u);
    EXPECT_EQ(manager->GetEntry("111")->displayName, "Equal");
    EXPECT_EQ(manager->GetEntry("222")->displayName, "Local");
    EXPECT_EQ(Ids(manager->GetAllEntries()), (std::vector<std::string>{"111", "222", "333"}));
}

TEST(AddressBookManagerTest, AFailedImportKeepsTheEntriesAndASuccessfulOneReplacesThem) {
    auto source = CreateAddressBookManager();
    source->AddOrUpdateEntry(Entry("444", "Imported", 9));
    const std::vector<std::uint8_t> file = source->ExportEncryptedDatabase().value();

    auto manager = CreateAddressBookManager();
    manager->AddOrUpdateEntry(Entry("111", "Kept"));
    // One byte short at the end, so the damage appears only after nearly everything has been read.
    // An import that stored entries while reading could already have lost "111" by then.
    const std::vector<std::uint8_t> shortOfRevision(file.begin(), file.end() - 1);
    const auto failed = manager->ImportEncryptedDatabase(shortOfRevision);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Corrupted address book payload");
    EXPECT_EQ(Ids(manager->GetAllEntries()), (std::vector<std::string>{"111"}));

    // The same bytes in full are accepted, so the missing one was the only cause of the failure.
    // The import replaces and does not merge: "111" is gone afterwards.
    ASSERT_TRUE(manager->ImportEncryptedDatabase(file));
    EXPECT_EQ(manager->GetAllEntries(), source->GetAllEntries());
}

}  // namespace
}  // namespace vorlyn::addressbook
