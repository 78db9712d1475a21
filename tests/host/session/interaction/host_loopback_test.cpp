#include "host/session/interaction/host_loopback.h"

#include <gtest/gtest.h>

namespace vorlyn {
namespace {

// Each loopback connection reports its start and its end; one ending leaves the other's standing.
TEST(HostLoopbackTest, OneMirrorSessionEndingLeavesAnotherStanding) {
    EXPECT_FALSE(HostLoopbackSessionActive());
    SetHostLoopbackSession(true);
    SetHostLoopbackSession(true);
    SetHostLoopbackSession(false);
    EXPECT_TRUE(HostLoopbackSessionActive());
    SetHostLoopbackSession(false);
    EXPECT_FALSE(HostLoopbackSessionActive());
    SetHostLoopbackSession(false);  // an extra end never counts below none
    SetHostLoopbackSession(true);
    EXPECT_TRUE(HostLoopbackSessionActive());
    SetHostLoopbackSession(false);
    EXPECT_FALSE(HostLoopbackSessionActive());
}

}  // namespace
}  // namespace vorlyn
