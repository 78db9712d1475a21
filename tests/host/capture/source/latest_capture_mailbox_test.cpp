/*
 * Checks a mailbox that holds a single item: Put replaces an untaken item and merges the old one
 * into the new, and Take waits up to its timeout. Close drops the item, wakes a waiting Take and
 * makes Put answer Dropped until Open is called. The tests that wait use real threads and sleeps,
 * with limits wide enough to tell a wake-up from a timeout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/capture/source/latest_capture_mailbox.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

struct Item {
    int id = 0;
    std::string damage;
};

// Appends the older item's damage, the way frames inherit superseded changes.
MailboxPut PutInheriting(LatestCaptureMailbox<Item>& mailbox, Item item) {
    // The merge matters when an untaken item is replaced. It has to append to the newer item,
    // since that is the one kept.
    return mailbox.Put(std::move(item), [](Item& newer, const Item& older) { newer.damage += older.damage; });
}

TEST(LatestCaptureMailboxTest, NewerItemReplacesUntakenOneAndInheritsItsDamage) {
    LatestCaptureMailbox<Item> mailbox;
    EXPECT_EQ(PutInheriting(mailbox, {1, "a"}), MailboxPut::Stored);
    EXPECT_EQ(PutInheriting(mailbox, {2, "b"}), MailboxPut::Superseded);
    EXPECT_EQ(PutInheriting(mailbox, {3, "c"}), MailboxPut::Superseded);

    // Damage grows with each replacement: "b" + "a" gives "ba", then "c" + "ba" gives "cba".
    const auto taken = mailbox.Take(0ms);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, 3);
    EXPECT_EQ(taken->damage, "cba");
    EXPECT_FALSE(mailbox.Take(0ms)) << "only the latest item is kept";

    // A taken item is not superseded by the next one.
    EXPECT_EQ(PutInheriting(mailbox, {4, "d"}), MailboxPut::Stored);
    EXPECT_EQ(mailbox.Take(0ms)->damage, "d");
}

TEST(LatestCaptureMailboxTest, TakeTimesOutWithoutItem) {
    LatestCaptureMailbox<Item> mailbox;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mailbox.Take(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(LatestCaptureMailboxTest, TakeWakesForAnItemPutByAnotherThread) {
    LatestCaptureMailbox<Item> mailbox;
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        PutInheriting(mailbox, {7, "x"});
    });
    const auto taken = mailbox.Take(5s);
    producer.join();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, 7);
}

TEST(LatestCaptureMailboxTest, CloseDropsTheItemWakesWaitersAndRefusesUntilOpened) {
    LatestCaptureMailbox<Item> mailbox;
    PutInheriting(mailbox, {1, "a"});
    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        mailbox.Close();
    });
    mailbox.Take(0ms);  // empty it so the waiter below really waits
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mailbox.Take(5s));
    // The limit is below the 5 s timeout, so returning within it means that Close ended the wait,
    // not the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "Close must wake the waiter";
    closer.join();

    EXPECT_EQ(PutInheriting(mailbox, {2, "b"}), MailboxPut::Dropped);
    EXPECT_FALSE(mailbox.Take(0ms));

    mailbox.Open();
    EXPECT_EQ(PutInheriting(mailbox, {3, "c"}), MailboxPut::Stored);
    EXPECT_EQ(mailbox.Take(0ms)->id, 3);
}

TEST(LatestCaptureMailboxTest, CloseDiscardsAHeldItemAndOpenDiscardsToo) {
    LatestCaptureMailbox<Item> mailbox;
    PutInheriting(mailbox, {1, "a"});
    mailbox.Close();
    mailbox.Open();
    EXPECT_FALSE(mailbox.Take(0ms));
    PutInheriting(mailbox, {2, "b"});
    // The mailbox is already open here, and Open still discards the item it holds.
    mailbox.Open();
    EXPECT_FALSE(mailbox.Take(0ms)) << "Open starts empty";
}

}  // namespace
}  // namespace vorlyn
