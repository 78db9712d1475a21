/*
 * Checks that the machine's activity count follows a hosted meeting in the call registry and that
 * signalling readiness follows the global connection flag.
 */
#include "app/machine_activity.h"

#include <gtest/gtest.h>

#include "calls/registry/call_registry.h"
#include "net/connect/rendezvous_request.h"

namespace vorlyn {
namespace {

TEST(MachineActivityTest, NothingRunningCountsZeroAndAHostedMeetingCountsOne) {
    EXPECT_EQ(MachineActivityCount(), 0u);
    hostcall::CallRegistry::Instance().SetHostMeetingActive(true);
    EXPECT_EQ(MachineActivityCount(), 1u);
    // Ending the meeting also returns the process-wide registry to idle for later tests.
    hostcall::CallRegistry::Instance().SetHostMeetingActive(false);
    EXPECT_EQ(MachineActivityCount(), 0u);
}

TEST(MachineActivityTest, SignallingReadyFollowsTheRegistration) {
    for (const bool registered : {true, false}) {
        g_vpsConnected.store(registered);
        EXPECT_EQ(MachineSignallingReady(), registered);
    }
}

}  // namespace
}  // namespace vorlyn
