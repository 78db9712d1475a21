// The process-wide viewer state: the registry of open sessions, the active session, labels, and
// the drain of unwanted bytes.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/viewer/session_link.h"
#include "viewer/drain_bytes.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {
namespace {

class ViewerSessionsTest : public testing::Test {
protected:
    // The registry outlives a single test, so a session left in it would turn up in the next
    // test's snapshot.
    void TearDown() override {
        for (const auto& session : ViewerSessionsSnapshot()) RemoveViewerSession(session.get());
    }
};

TEST_F(ViewerSessionsTest, AddedOnceRemovedByIdentity) {
    const auto first = std::make_shared<ViewerSession>();
    const auto second = std::make_shared<ViewerSession>();
    AddViewerSession(first);
    AddViewerSession(second);
    // Adding a registered session again, or adding null, must leave the list as it was: the
    // snapshot still holds two entries in the order of their first adds.
    AddViewerSession(first);
    AddViewerSession(nullptr);
    EXPECT_EQ(ViewerSessionsSnapshot(), (std::vector<std::shared_ptr<ViewerSession>>{first, second}));

    RemoveViewerSession(first.get());
    // Removing a session that is already gone must not disturb the others.
    RemoveViewerSession(first.get());
    EXPECT_EQ(ViewerSessionsSnapshot(), (std::vector<std::shared_ptr<ViewerSession>>{second}));
}

TEST_F(ViewerSessionsTest, LookupsAndTheActiveSession) {
    auto first = std::make_shared<ViewerSession>();
    first->id = 41;
    auto second = std::make_shared<ViewerSession>();
    second->id = 42;
    AddViewerSession(first);
    AddViewerSession(second);
    EXPECT_EQ(ViewerSessionById(42), second);
    EXPECT_EQ(ViewerSessionById(43), nullptr);

    SetActiveViewerSession(first);
    EXPECT_EQ(ActiveViewerSession(), first);
    RemoveViewerSession(first.get());
    // Drops the test's own reference, so the null expected next is for a session both unregistered
    // and released here.
    first.reset();
    EXPECT_EQ(ActiveViewerSession(), nullptr) << "a session that has ended is no longer active";
}

TEST(ViewerSessionLabel, PeerIdentityElseTheRouteLabel) {
    ViewerSession session;
    session.label = "192.0.2.7";
    EXPECT_EQ(ViewerSessionLabel(session), "192.0.2.7");
    // The identity now wins over the label set above. U+00EB comes out as the two UTF-8 bytes C3
    // AB.
    session.SetPeerIdentity(L"Zo\u00eb", L"Acme");
    EXPECT_EQ(ViewerSessionLabel(session), "Zo\xc3\xab - Acme");
}

TEST(DrainBytes, DropsExactlyTheCount) {
    test::SessionLink link;
    std::vector<std::uint8_t> bytes(10000, 1);
    // A marker behind the 10000 ones: draining one byte too few would make the next read return 1
    // instead of 9.
    bytes.push_back(9);
    ASSERT_TRUE(link.HostSend(bytes));
    EXPECT_TRUE(DrainBytes(link.viewerFd(), 0));
    ASSERT_TRUE(DrainBytes(link.viewerFd(), 10000));
    std::uint8_t next = 0;
    ASSERT_TRUE(ChannelRecvAll(link.viewerFd(), &next, 1));
    EXPECT_EQ(next, 9);
    // The marker was the last byte sent, so a request for one more has nothing to read.
    link.session().CloseSocket();
    EXPECT_FALSE(DrainBytes(link.viewerFd(), 1)) << "a failed read ends it";
}

}  // namespace
}  // namespace vorlyn
