// The end of a session paired with the viewer's log: the host says it uploads its log only while session log
// upload is on.

#include "host/session/host_session_log.h"

#include <gtest/gtest.h>

#include "platform/preferences.h"
#include "setup/log_upload_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

TEST(HostSessionLogTest, TheUploadLineFollowsTheSetting) {
    // Without a device id here the upload thread ends before it reaches any server.
    test::ScopedHome home;
    test::LogCapture capture;
    const std::string line = "[LOG-PAIR] Session 5e551041 ended - uploading the host log.";

    UploadHostSessionLog("TEST", "5e551041", "987654321");  // never set: off
    ASSERT_TRUE(platform::Preferences::Standard().SetBool(logupload::kUploadSessionLogsKey, false));
    UploadHostSessionLog("TEST", "5e551041", "987654321");
    EXPECT_FALSE(capture.Contains(line));

    ASSERT_TRUE(platform::Preferences::Standard().SetBool(logupload::kUploadSessionLogsKey, true));
    UploadHostSessionLog("TEST", "", "987654321");
    EXPECT_FALSE(capture.Contains("[LOG-PAIR]"));
    UploadHostSessionLog("TEST", "5e551041", "987654321");
    EXPECT_TRUE(capture.Contains(line));
}

}  // namespace
}  // namespace vorlyn
