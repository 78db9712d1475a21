// The application's restart question: the alert it shows for a session whose host offers restart, and what each
// of its buttons sends to that host.

#include "app/restart_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/session/stream/input_messages.h"
#include "platform/ui/alert.h"
#include "platform/ui/testing/scripted_alert_responder.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/viewer/session_link.h"
#include "viewer/remote_restart.h"
#include "viewer/restart_credentials.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::app {
namespace {

// Puts one session with a scripted link in the list of viewer sessions, so that a restart can be
// requested by its id and the record it sends read back from link_.
class RestartDialogTest : public testing::Test {
protected:
    void SetUp() override {
        platform::ui::test::StartOffscreenUi();
        InstallRestartDialog();
        ViewerSession& session = link_.session();
        session.id = 91;
        // The remembered restart password is looked up under this target, not under the session's
        // id.
        session.dialTarget = "987654321";
        AddViewerSession(link_.shared());
    }
    void TearDown() override {
        // The session list, the dialog and the remembered password are shared beyond the fixture,
        // so each is cleared for the next test.
        RemoveViewerSession(&link_.session());
        SetRestartDialog({});
        ForgetRestartPassword();
    }

    void Offer(bool safeMode) {
        link_.session().restartOffered.store(true);
        link_.session().safeModeAvailable.store(safeMode);
    }

    test::SessionLink link_;
    platform::ui::testing::ScriptedAlertResponder alerts_;
};

TEST_F(RestartDialogTest, EachButtonOfTheAlertAsksForItsRestartOrNothing) {
    struct Case {
        const char* name;
        bool safeMode;
        // An index into buttons: 0 is Cancel, 1 Restart and 2 Restart in Safe Mode, which exists
        // only when safeMode is set.
        int press;
        std::vector<std::string> buttons;
        std::optional<std::uint32_t> sentSafeMode;  // nullopt: nothing sent
    };
    const Case cases[] = {
        {"restart", false, 1, {"Cancel", "Restart"}, 0u},
        {"cancel", true, 0, {"Cancel", "Restart", "Restart in Safe Mode"}, std::nullopt},
        {"restart in Safe Mode", true, 2, {"Cancel", "Restart", "Restart in Safe Mode"}, 1u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Offer(c.safeMode);
        const std::size_t asked = alerts_.Answered().size();
        // The press is set up before the request because the alert is answered inside that call:
        // the count is checked right after it, with no event loop run.
        alerts_.Press(c.press);
        RequestRemoteRestart(91);
        ASSERT_EQ(alerts_.Answered().size(), asked + 1);
        const platform::ui::AlertSpec& alert = alerts_.Answered().back();
        EXPECT_EQ(alert.message, "Restart the remote PC?");
        EXPECT_EQ(alert.style, platform::ui::AlertStyle::Warning);
        EXPECT_EQ(alert.buttons, c.buttons);
        EXPECT_NE(alert.informativeText.find("Programs on that PC will close"), std::string::npos);
        if (!c.sentSafeMode) {
            // This relies on the restart case before it having forgotten its password; otherwise
            // that one would still be found here.
            EXPECT_EQ(RestartCredentials().Recent("987654321"), "") << "nothing asked";
            continue;
        }
        const std::optional<test::UpstreamRecord> request = link_.Next();
        ASSERT_TRUE(request);
        const stream::InputPacket packet = request->Packet();
        EXPECT_EQ(packet.message, stream::kMessageRemoteRestart);
        // 0 asks for a normal restart, 1 for Safe Mode.
        EXPECT_EQ(packet.extra2, *c.sentSafeMode);
        // The packet carries the password as a token split over wParam and lParam. The password
        // rebuilt from both must equal the one remembered for the target.
        EXPECT_EQ(RestartCredentials().Recent("987654321"), restart::TokenToPassword(packet.wParam, packet.lParam));
        ForgetRestartPassword();
    }
}

TEST_F(RestartDialogTest, NoAlertForAHostThatDoesNotOfferRestart) {
    // Offer is not called, so the session is listed under 91 but its restart flag was never set.
    RequestRemoteRestart(91);
    EXPECT_TRUE(alerts_.Answered().empty());
}

}  // namespace
}  // namespace vorlyn::app
