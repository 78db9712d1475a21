#include "managed/managed_access.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vorlyn::managedaccess {
namespace {

// A connected socket pair; the test plays both ends.
class ManagedAccessTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override {
        SetRuntimeBlocked(false);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }

    // A shut-down socket reads end-of-file at once; a live one has nothing to read.
    bool ReadsEndOfFileAtOnce(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
        char byte = 0;
        return ::read(fd, &byte, 1) == 0;
    }

    int fds_[2] = {-1, -1};
};

TEST_F(ManagedAccessTest, BlockingShutsARegisteredSocketDownAndDisallowsItForGood) {
    Connection connection(fds_[0]);
    EXPECT_TRUE(connection.Allowed());
    EXPECT_FALSE(ReadsEndOfFileAtOnce(fds_[0]));

    SetRuntimeBlocked(true);
    EXPECT_TRUE(Blocked());
    EXPECT_FALSE(connection.Allowed());
    EXPECT_TRUE(ReadsEndOfFileAtOnce(fds_[0]));

    SetRuntimeBlocked(false);
    EXPECT_FALSE(Blocked());
    EXPECT_FALSE(connection.Allowed()) << "a block happened since the registration";
}

TEST_F(ManagedAccessTest, ARegistrationWhileBlockedIsShutDownAtOnce) {
    SetRuntimeBlocked(true);
    Connection connection(fds_[0]);
    EXPECT_FALSE(connection.Allowed());
    EXPECT_TRUE(ReadsEndOfFileAtOnce(fds_[0]));
}

TEST_F(ManagedAccessTest, AnEndedRegistrationIsNoLongerShutDown) {
    { Connection connection(fds_[0]); }
    SetRuntimeBlocked(true);
    EXPECT_FALSE(ReadsEndOfFileAtOnce(fds_[0]));
    ASSERT_EQ(::write(fds_[1], "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(fds_[0], &byte, 1), 1);
}

TEST_F(ManagedAccessTest, AnInvalidDescriptorIsNeverAllowed) {
    Connection connection(-1);
    EXPECT_FALSE(connection.Allowed());
}

}  // namespace
}  // namespace vorlyn::managedaccess
