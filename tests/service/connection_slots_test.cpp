// Who may hold the service's connections: each uid's share, the users' limit and the kept rooms.

#include "service/connection_slots.h"

#include <gtest/gtest.h>

#include <functional>

namespace vorlyn::service {
namespace {

// Both uids are non-zero, since uid 0 is root and is counted apart from users. They differ so that
// one user's full share can be told from another's.
constexpr uid_t kUser = 1001;
constexpr uid_t kOther = 1002;

// Serve takes this question as a callable. Both answers are named std::function objects because
// the step table below keeps pointers to them.
const std::function<bool()> kNotTheLease = [] { return false; };
const std::function<bool()> kTheLease = [] { return true; };

TEST(ConnectionSlotsTest, AUserHoldsOnlyItsShareWhileOthersAndRootGetIn) {
    ConnectionSlots slots;
    for (std::uint32_t i = 0; i < kConnectionsPerUser; ++i) EXPECT_TRUE(slots.Admit(kUser));
    EXPECT_FALSE(slots.Admit(kUser));
    EXPECT_TRUE(slots.Admit(kOther));
    EXPECT_TRUE(slots.Admit(0));
    // The 2 are kOther's and root's connections. The refused Admit is not counted, so a refusal
    // needs no Leave.
    EXPECT_EQ(slots.Open(), kConnectionsPerUser + 2);

    // This connection was admitted but never passed to Serve, so it holds no room and leaves with
    // kNone.
    slots.Leave(kUser, Room::kNone);
    EXPECT_TRUE(slots.Admit(kUser)) << "a closed connection gives its place back";
    EXPECT_FALSE(slots.Admit(kUser));
}

TEST(ConnectionSlotsTest, RootAndAllUsersTogetherAreBounded) {
    ConnectionSlots slots;
    for (std::uint32_t i = 0; i < kMaxConnections; ++i) EXPECT_TRUE(slots.Admit(0));
    EXPECT_FALSE(slots.Admit(0));

    // Each connection gets a fresh uid, so no per-user share can be the cause of a refusal. After
    // the loop uid is 2000 + kMaxUserConnections, which holds nothing yet, so only the users'
    // common limit can turn it away.
    uid_t uid = 2000;
    for (std::uint32_t i = 0; i < kMaxUserConnections; ++i, ++uid) EXPECT_TRUE(slots.Admit(uid));
    EXPECT_FALSE(slots.Admit(uid)) << "a new uid past the users' limit";
    slots.Leave(2000, Room::kNone);
    EXPECT_TRUE(slots.Admit(uid));
    EXPECT_EQ(slots.Open(), kMaxConnections + kMaxUserConnections);
}

TEST(ConnectionSlotsTest, FullSharedSlotsLeaveRootsRoomAndTheLeasesRoom) {
    ConnectionSlots slots;
    int asked = 0;
    // The comma operator counts the call first and then returns false.
    const std::function<bool()> counted = [&asked] { return ++asked, false; };
    // Users fill the shared slots, never asking about the lease while one is free.
    for (uid_t uid = 3000; uid < 3000 + kMaxConnections - 2; ++uid) {
        ASSERT_TRUE(slots.Admit(uid));
        EXPECT_EQ(slots.Serve(uid, counted), Room::kShared);
    }
    EXPECT_EQ(asked, 0);

    struct Step {
        const char* what;
        uid_t uid;
        const std::function<bool()>* lease;
        Room room;
    };
    // The steps build on each other and nothing leaves between them, so their order matters:
    // root's room is taken by the second step, which is why the third gets none.
    const Step steps[] = {
        {"another user", kUser, &kNotTheLease, Room::kNone},
        {"root", 0, &kNotTheLease, Room::kRoot},
        {"root again, not the lease's", 0, &kNotTheLease, Room::kNone},
        {"the console user's lease", kOther, &kTheLease, Room::kLease},
        {"a second lease caller", kOther, &kTheLease, Room::kNone},
    };
    for (const Step& step : steps) {
        // Admission and serving are separate limits: Admit succeeds here even for the steps that
        // then get no room.
        ASSERT_TRUE(slots.Admit(step.uid)) << step.what;
        EXPECT_EQ(slots.Serve(step.uid, *step.lease), step.room) << step.what;
    }

    // kOther was admitted twice, so its second connection is still open and takes the room the
    // first one gives up.
    slots.Leave(kOther, Room::kLease);
    EXPECT_EQ(slots.Serve(kOther, kTheLease), Room::kLease) << "the lease's room is free again";
    slots.Leave(3000, Room::kShared);
    EXPECT_EQ(slots.Serve(kUser, kNotTheLease), Room::kShared) << "a shared slot is free again";
}

TEST(ConnectionSlotsTest, RootTakesTheLeasesRoomWhenItMayHoldTheLease) {
    ConnectionSlots slots;
    // Exactly as many connections are admitted as can be served: kMaxConnections - 2 in shared
    // slots, one in root's room and one in the lease's.
    for (std::uint32_t i = 0; i < kMaxConnections; ++i) ASSERT_TRUE(slots.Admit(0));
    for (std::uint32_t i = 0; i < kMaxConnections - 2; ++i) EXPECT_EQ(slots.Serve(0, kNotTheLease), Room::kShared);
    EXPECT_EQ(slots.Serve(0, kNotTheLease), Room::kRoot);
    EXPECT_EQ(slots.Serve(0, kTheLease), Room::kLease);
}

}  // namespace
}  // namespace vorlyn::service
