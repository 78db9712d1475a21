#include "setup/login_jobs.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vorlyn::installer {
namespace {

TEST(LoginJobsTest, HostUnitFromTheControlGroups) {
    struct Case {
        const char* cgroups;
        bool started;
    };
    for (const Case& c : {
             Case{"0::/user.slice/user-1000.slice/user@1000.service/app.slice/com.vorlyn.remote.host.service\n", true},
             Case{"0::/user.slice/user-1000.slice/user@1000.service/app.slice/com.vorlyn.remote.host.service/x\n", true},
             Case{"12:pids:/user.slice\n1:name=systemd:/user.slice/com.vorlyn.remote.host.service\n", true},
             Case{"0::/user.slice/user-1000.slice/user@1000.service/app.slice/com.vorlyn.remote.host.service.old\n", false},
             Case{"0::/user.slice/user-1000.slice/session-2.scope\n", false},
             Case{"0::/com.vorlyn.remote.host\n", false},
             Case{"com.vorlyn.remote.host.service\n", false},
             Case{"0::/\n", false},
             Case{"", false},
         }) {
        EXPECT_EQ(StartedByHostUnit(c.cgroups), c.started) << c.cgroups;
    }
}

// A process that no unit started (this test) is left alone, and so is a pid that does not exist.
TEST(LoginJobsTest, NothingToStopIsSuccess) {
    EXPECT_TRUE(StopLoginJobForProcess(::getpid()));
    EXPECT_TRUE(StopLoginJobForProcess(0x3ffffff0));
}

}  // namespace
}  // namespace vorlyn::installer
