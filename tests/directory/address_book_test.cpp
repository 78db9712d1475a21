// The saved devices in memory: their order, the alias lookup by plain or cleaned ID, renaming and removal.
#include "directory/address_book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn {
namespace {

std::vector<std::string> Ids(const AddressBook& book) {
    std::vector<std::string> ids;
    for (const auto& entry : book.Snapshot()) ids.push_back(entry.deviceId);
    return ids;
}

TEST(AddressBookTest, FavouritesThenMostRecentThenAlias) {
    AddressBook book;
    ASSERT_TRUE(book.Save("111111111", "Zed", ""));
    ASSERT_TRUE(book.Save("222222222", "Alpha", ""));
    ASSERT_TRUE(book.Save("333333333", "Mid", ""));
    ASSERT_TRUE(book.Save("444444444", "Old", ""));
    book.TouchConnected("333333333", 2000);
    book.TouchConnected("444444444", 1000);
    EXPECT_EQ(Ids(book), (std::vector<std::string>{"333333333", "444444444", "222222222", "111111111"}));
}

TEST(AddressBookTest, AliasesAreFoundByPlainOrCleanedIdAndRenamedInPlace) {
    AddressBook book;
    ASSERT_TRUE(book.Save("123 456 789", "Office", "desk"));
    EXPECT_EQ(book.AliasFor("123 456 789"), "Office");
    EXPECT_EQ(book.AliasFor("123456789"), "Office");
    EXPECT_EQ(book.AliasFor("123-456-789"), "Office");
    EXPECT_EQ(book.AliasFor("123456780"), "");
    EXPECT_EQ(book.AliasFor(""), "");
    ASSERT_TRUE(book.Save("123456789", "Front desk", ""));
    ASSERT_EQ(book.Snapshot().size(), 1u);
    EXPECT_EQ(book.Snapshot()[0].alias, "Front desk");
    EXPECT_EQ(book.Snapshot()[0].deviceId, "123 456 789");
    EXPECT_FALSE(book.Save("", "Nobody", ""));
    EXPECT_EQ(book.Snapshot().size(), 1u);
}

TEST(AddressBookTest, RemoveTakesEveryMatchingEntryAndLoadKeepsTheRest) {
    AddressBook book;
    book.Save("10.0.0.5", "Printer room", "");
    book.Save("987654321", "Laptop", "");
    book.Remove("987 654 321");
    book.Load();
    EXPECT_EQ(Ids(book), (std::vector<std::string>{"10.0.0.5"}));
    book.Remove("unknown");
    EXPECT_EQ(book.Snapshot().size(), 1u);
}

}  // namespace
}  // namespace vorlyn
