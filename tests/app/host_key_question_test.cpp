// The question a person gets when a host ID answers with a key not trusted for it: what it says, and that only
// "Trust New Key" trusts the key.

#include "app/host_key_question.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/testing/scripted_alert_responder.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::app {
namespace {

TEST(AskToTrustHostKey, OnlyTrustNewKeyTrustsTheKey) {
    platform::ui::test::StartOffscreenUi();
    test::TempDir dir;
    KnownHostKeys keys(dir.path() / "support");
    const std::string oldKey(128, 'a');
    const std::string newKey(128, 'b');
    ASSERT_TRUE(keys.Trust(123456789, oldKey).has_value());

    struct Case {
        const char* name;
        int press;
        const char* toldLine;  // "" for none
        // A reference, so it must be bound to the key strings above, which outlive the cases.
        const std::string& trustedAfter;
    };
    // The order matters because both cases share one key store: cancelling must find the old key
    // still trusted, and trusting then replaces it for good.
    const Case cases[] = {
        {"cancel", 0, "", oldKey},
        {"trust", 1, "The new key of 123 456 789 is trusted. Connect again to continue.", newKey},
    };
    platform::ui::testing::ScriptedAlertResponder alerts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> told;
        // The number is the button's position in the alert: 0 presses "Cancel" and 1 presses
        // "Trust New Key".
        alerts.Press(c.press);
        AskToTrustHostKey(123456789, newKey, keys, [&told](const std::string& line) { told.push_back(line); });
        // Stops the test when no alert was shown, since back() on an empty list is undefined.
        ASSERT_FALSE(alerts.Answered().empty());
        const platform::ui::AlertSpec& alert = alerts.Answered().back();
        EXPECT_EQ(alert.message, "Trust the computer now answering as 123 456 789?");
        EXPECT_NE(alert.informativeText.find("No password was sent."), std::string::npos);
        EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Cancel", "Trust New Key"}));
        EXPECT_EQ(alert.defaultButton, 0u) << "Return answers Cancel";
        // An empty expected line means that nothing was told at all, which differs from being told
        // one empty line.
        EXPECT_EQ(told, std::string(c.toldLine).empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.toldLine});
        EXPECT_EQ(keys.Check(123456789, c.trustedAfter), HostKeyVerdict::kTrusted);
    }
}

}  // namespace
}  // namespace vorlyn::app
