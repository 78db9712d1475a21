/*
 * Checks how a book of limited size hands out session ids and when it drops them. Ids go in
 * through Issue with the viewer's and the host's address, and Claim then tells whether an id is
 * still outstanding and for which side. Each test uses a book of its own, but the steps inside a
 * test build on one another and must keep their order.
 */
#include "tools/rendezvous/session_book.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vorlyn::rendezvous {
namespace {

constexpr const char* kHost = "10.0.9.9";

// Tells an id that is not outstanding from one refused for another reason. It asks as the host, so
// on an outstanding id it would take up the host's side.
bool Refused(SessionBook& book, const std::string& sessionId) {
    const auto claim = book.Claim(sessionId, kHost);
    return !claim && claim.error() == SessionBook::Refusal::NotIssued;
}

TEST(SessionBook, AFullBookMakesTheAddressHoldingMostGiveWay) {
    SessionBook book(std::chrono::minutes(1), 3);
    const struct {
        const char* id;
        const char* viewer;
        bool issued;
    } steps[] = {
        {"a1", "10.0.0.1", true},  {"a2", "10.0.0.1", true}, {"a3", "10.0.0.1", true},
        {"a4", "10.0.0.1", false},  // full, and it holds the most itself
        {"b1", "10.0.0.2", true},   // a1 gives way
        {"b2", "10.0.0.2", false},  // two against one: no one gives way
        {"c1", "10.0.0.3", true},   // a2 gives way
        {"d1", "10.0.0.4", false},  // one each
        {"b1", "10.0.0.5", false},  // already outstanding
    };
    for (const auto& step : steps) EXPECT_EQ(book.Issue(step.id, step.viewer, kHost), step.issued) << step.id;

    for (const char* gone : {"a1", "a2", "a4", "b2", "d1"}) EXPECT_TRUE(Refused(book, gone)) << gone;
    const struct {
        const char* id;
        const char* viewer;
    } kept[] = {{"a3", "10.0.0.1"}, {"b1", "10.0.0.2"}, {"c1", "10.0.0.3"}};
    for (const auto& session : kept) {
        const auto claim = book.Claim(session.id, session.viewer);
        ASSERT_TRUE(claim) << session.id;
        EXPECT_EQ(claim->side, SessionBook::Side::Viewer) << session.id;
    }
}

TEST(SessionBook, PairedAndWithdrawnIdsGiveBackTheirRoom) {
    SessionBook book(std::chrono::minutes(1), 2);
    ASSERT_TRUE(book.Issue("s1", "10.0.0.1", kHost));
    ASSERT_TRUE(book.Issue("s2", "10.0.0.1", kHost));
    ASSERT_TRUE(book.Claim("s1", "10.0.0.1"));
    ASSERT_TRUE(book.Claim("s1", kHost));
    book.Withdraw("s2");
    EXPECT_TRUE(Refused(book, "s1"));
    EXPECT_TRUE(Refused(book, "s2"));

    // Room without anyone giving way, then the same address again as the one holding most.
    EXPECT_TRUE(book.Issue("s3", "10.0.0.1", kHost));
    EXPECT_TRUE(book.Issue("s4", "10.0.0.1", kHost));
    // The first address holds two and this one none, so s3, the older of the two, gives way.
    EXPECT_TRUE(book.Issue("t1", "10.0.0.2", kHost));
    EXPECT_TRUE(Refused(book, "s3"));
    EXPECT_TRUE(book.Claim("s4", "10.0.0.1"));
    EXPECT_TRUE(book.Claim("t1", "10.0.0.2"));
}

TEST(SessionBook, ExpiredIdsGiveBackTheirRoom) {
    // With no lifetime, s1 has lapsed when s2 arrives. Had it still counted, the one place would
    // be taken by the same address and s2 refused.
    SessionBook book(std::chrono::milliseconds(0), 1);
    ASSERT_TRUE(book.Issue("s1", "10.0.0.1", kHost));
    EXPECT_TRUE(book.Issue("s2", "10.0.0.1", kHost));
    EXPECT_TRUE(Refused(book, "s1"));
    EXPECT_TRUE(Refused(book, "s2"));
}

}  // namespace
}  // namespace vorlyn::rendezvous
