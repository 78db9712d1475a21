// The end of an accepted viewer session as the dashboard sees it: its status line, which said the session was
// streaming, says the session ended once no other session runs.

#include "viewer/session_teardown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/connect/ui_hooks.h"
#include "platform/main_queue.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/session_link.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {
namespace {

TEST(FinishAcceptedSession, TheStatusLineSaysTheSessionEndedOnceNoneRuns) {
    test::ScopedHome home;
    std::vector<std::string> statuses;
    SetStatusCallback([&statuses](const std::string& text, bool) { statuses.push_back(text); });
    test::SessionLink first(false);
    test::SessionLink second(false);
    first.session().id = 501;
    second.session().id = 502;
    second.session().running.store(true);
    AddViewerSession(first.shared());
    AddViewerSession(second.shared());

    FinishAcceptedSession(first.shared());
    platform::MainQueue::Instance().RunPending();
    EXPECT_TRUE(statuses.empty()) << "another session still runs";

    second.session().running.store(false);
    FinishAcceptedSession(second.shared());
    platform::MainQueue::Instance().RunPending();
    EXPECT_EQ(statuses, std::vector<std::string>{"Disconnected. The session has ended."});
    SetStatusCallback({});
}

}  // namespace
}  // namespace vorlyn
