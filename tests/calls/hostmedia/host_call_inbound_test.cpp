/*
 * Checks what reaches the host's side of a call: chat bytes become entries in the call state's log
 * under the sender's name from the model, and camera questions go to the installed handler or,
 * without one, are denied with a log line. The tests share the call state and the handler, so the
 * fixture resets them.
 */
#include "calls/hostmedia/host_call_inbound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/state/call_state.h"
#include "tests/support/log_capture.h"

namespace vorlyn::hostcall {
namespace {

class HostCallInboundTest : public testing::Test {
protected:
    void SetUp() override { HostCallState().Clear(); }
    void TearDown() override {
        HostCallState().Clear();
        // The camera test's handler refers to a local vector, so it must not stay installed after
        // that test.
        SetCameraPermissionHandler({});
    }
};

TEST_F(HostCallInboundTest, AChatLineIsNamedFromTheHostsModel) {
    HostCallState().UpsertParticipant(4, L"Dana", false);
    // C3 A9 is é in UTF-8, while FF can never occur there and is expected as U+FFFD, with the rest
    // of the line kept.
    const std::string text = "hi \xC3\xA9\xFF";
    HostCallChatReceived(4, 1700000000123, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    HostCallChatReceived(9, 7, reinterpret_cast<const std::uint8_t*>("x"), 1);
    const std::vector<call::ChatMessage> log = HostCallState().ChatLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].sender, 4);
    EXPECT_EQ(log[0].name, L"Dana");
    EXPECT_EQ(log[0].text, L"hi \u00E9\uFFFD");
    EXPECT_EQ(log[0].id, 1700000000123u);
    EXPECT_NE(log[0].time, 0u) << "stamped on appending";
    EXPECT_EQ(log[1].name, L"") << "a participant the model does not know";
}

TEST_F(HostCallInboundTest, ACameraQuestionGoesToTheInstalledHandler) {
    test::LogCapture log;
    AskCameraPermission(3);
    EXPECT_TRUE(log.Contains("[CALL] No UI available to ask about participant 3's camera - denying by default."));
    std::vector<std::uint16_t> asked;
    SetCameraPermissionHandler([&](std::uint16_t member) { asked.push_back(member); });
    AskCameraPermission(5);
    EXPECT_EQ(asked, (std::vector<std::uint16_t>{5}));
    EXPECT_FALSE(log.Contains("participant 5's camera"));
}

}  // namespace
}  // namespace vorlyn::hostcall
