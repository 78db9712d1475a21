/*
 * Checks that a question about a connection reaches the installed presenter and comes back as one
 * of the known answers, with decline as the fallback. AskConsent blocks its caller until an
 * answer, a dismissal or the time-out, so the dismissal test asks from other threads and waits
 * until each prompt is shown. The token in a spec ties Dismiss to its prompt. The presenter is
 * shared by the whole process and is removed after each fixture test. The remaining tests cover
 * the grouping of ids and the screen-capture notice, which is delivered through the main queue.
 */
#include "app/prompt/consent_prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/prompt/group_id.h"
#include "app/prompt/screen_permission.h"
#include "app/prompt/testing/scripted_consent_presenter.h"
#include "platform/main_queue.h"

namespace vorlyn::macprompt {
namespace {

using namespace std::chrono_literals;
using Scripted = ScriptedConsentPresenter;

ConsentSpec Spec(std::uint64_t token, std::uint32_t timeoutMs = 120000) {
    ConsentSpec spec;
    spec.title = "Allow this connection?";
    spec.timeout = timeoutMs;
    spec.token = token;
    return spec;
}

class ConsentPromptTest : public testing::Test {
protected:
    // Without this, a scripted presenter would stay installed and the test that needs none would
    // depend on the running order.
    void TearDown() override { SetConsentPresenter(nullptr); }
};

TEST_F(ConsentPromptTest, WithoutAPresenterNobodyCanBeAskedSoTheAnswerIsDecline) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AskConsent(Spec(1)), kDeclined);
    // The spec allows 120 seconds, so an answer within one second shows that nobody waited for the
    // time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    Dismiss(1);  // harmless without a presenter
}

TEST_F(ConsentPromptTest, ScriptedAnswersComeBackInOrderWithTheSpecsShown) {
    auto presenter = std::make_shared<Scripted>(
        std::vector{Scripted::Reply(kAllowed), Scripted::Reply(kViewOnly, 20ms), Scripted::Reply(kTimedOut)});
    SetConsentPresenter(presenter);
    EXPECT_EQ(AskConsent(Spec(1)), kAllowed);
    EXPECT_EQ(AskConsent(Spec(2)), kViewOnly);
    EXPECT_EQ(AskConsent(Spec(3)), kTimedOut);
    const std::vector<ConsentSpec> shown = presenter->Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].token, 2u);
    EXPECT_EQ(shown[2].title, "Allow this connection?");
}

TEST_F(ConsentPromptTest, AnswersOutsideTheKnownSetCountAsDecline) {
    // Neither 7 nor -1 is a known answer. Counting them as decline means that an unexpected value
    // cannot grant access.
    SetConsentPresenter(std::make_shared<Scripted>(std::vector{Scripted::Reply(7), Scripted::Reply(-1)}));
    EXPECT_EQ(AskConsent(Spec(1)), kDeclined);
    EXPECT_EQ(AskConsent(Spec(2)), kDeclined);
}

TEST_F(ConsentPromptTest, DismissClosesOnlyThePromptWithThatToken) {
    auto presenter = std::make_shared<Scripted>(std::vector{Scripted::Hold(), Scripted::Reply(kAllowed, 300ms)});
    SetConsentPresenter(presenter);
    auto held = std::async(std::launch::async, [] { return AskConsent(Spec(41)); });
    // The script hands out its replies in the order the prompts appear. Waiting here makes sure
    // that token 41 gets the held one and 42 the delayed answer.
    ASSERT_TRUE(presenter->WaitForShown(1, 5s));
    auto other = std::async(std::launch::async, [] { return AskConsent(Spec(42)); });
    ASSERT_TRUE(presenter->WaitForShown(2, 5s));
    Dismiss(0);  // token 0 never closes anything
    Dismiss(41);
    Dismiss(41);  // repeated dismissals are harmless
    EXPECT_EQ(held.get(), kDeclined);
    EXPECT_EQ(other.get(), kAllowed);
    EXPECT_TRUE(presenter->WasDismissed(41));
    EXPECT_FALSE(presenter->WasDismissed(42));
}

TEST_F(ConsentPromptTest, AHeldPromptTimesOutAtItsTimeout) {
    // Two ways to miss the 50 ms limit: a prompt that is never answered and one whose answer would
    // come after ten seconds.
    SetConsentPresenter(std::make_shared<Scripted>(std::vector{Scripted::Hold(), Scripted::Reply(kAllowed, 10s)}));
    EXPECT_EQ(AskConsent(Spec(1, 50)), kTimedOut);
    EXPECT_EQ(AskConsent(Spec(2, 50)), kTimedOut) << "an answer slower than the time-out is a time-out";
}

TEST(ConsentGiveUp, IsTheTimeOutPlusTenSecondsInSixtyFourBits) {
    // The caller waits ten seconds longer than the prompt itself, for example 8000 + 10000 = 18000
    // ms. A time-out of 0 is a case of its own and gives five minutes.
    const std::pair<std::uint32_t, std::int64_t> cases[] = {
        {0, 300000},  // no time-out
        {8000, 18000},
        {120000, 130000},
        {0xFFFFFFFFu, 4294977295},  // 32 bits would wrap to 9999
    };
    for (const auto& [timeout, ms] : cases) {
        ConsentSpec spec;
        spec.timeout = timeout;
        EXPECT_EQ(ConsentGiveUpAfter(spec).count(), ms) << timeout;
    }
}

// With a 32-bit sum this time-out would leave the caller waiting less than 5 s: it would give up
// before the answer that comes after 5.5 s.
TEST_F(ConsentPromptTest, TheLongestTimeOutsDoNotWrapRoundToAShortWait) {
    // The time-out is 4294962295 ms. With 10000 added, a 32-bit sum would wrap to 4999 ms, less
    // than the 5500 ms this answer takes, so the test really runs for that long.
    SetConsentPresenter(std::make_shared<Scripted>(std::vector{Scripted::Reply(kAllowed, 5500ms)}));
    EXPECT_EQ(AskConsent(Spec(1, 0xFFFFFFFFu - 5000)), kAllowed);
}

TEST(ConsentSpecDefaults, AreThoseOfTheConnectionPrompt) {
    const ConsentSpec spec;
    EXPECT_EQ(spec.title, "Allow this connection?");
    EXPECT_EQ(spec.declineLabel, "Decline");
    EXPECT_EQ(spec.viewOnlyLabel, "View only");
    EXPECT_EQ(spec.allowLabel, "Allow full control");
    EXPECT_TRUE(spec.showViewOnly);
    EXPECT_FALSE(spec.incomingCall);
    EXPECT_EQ(spec.timeout, 120000u);
    EXPECT_EQ(spec.token, 0u);
}

// Only text of exactly nine digits is split into threes. It is handled as text, so leading zeros
// stay, and nine characters with a letter among them are left as they are.
TEST(GroupId, GroupsNineDigitIdsAndLeavesOtherTextAlone) {
    const std::pair<std::string, std::string> cases[] = {
        {"123456789", "123 456 789"},
        {"000000018", "000 000 018"},
        {"12345678", "12345678"},
        {"1234567890", "1234567890"},
        {"10.1.2.3", "10.1.2.3"},
        {"12345678x", "12345678x"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ui::GroupId(text), expected) << text;
}

TEST(ScreenPermission, TestsCanForceTheAnswerAndTheNoticeGoesThroughTheMainQueue) {
    EXPECT_TRUE(macpermissions::ScreenCaptureAvailable());
    macpermissions::SetScreenCaptureAvailableForTesting(false);
    EXPECT_FALSE(macpermissions::ScreenCaptureAvailable());
    // An empty optional removes the forced answer, after which the normal one is back.
    macpermissions::SetScreenCaptureAvailableForTesting(std::nullopt);
    EXPECT_TRUE(macpermissions::ScreenCaptureAvailable());

    int shown = 0;
    macpermissions::ShowScreenCaptureRequired();  // no notice installed: nothing queued
    EXPECT_EQ(platform::MainQueue::Instance().RunPending(), 0u);
    macpermissions::SetScreenCaptureRequiredNotice([&] { ++shown; });
    macpermissions::ShowScreenCaptureRequired();
    EXPECT_EQ(shown, 0) << "shown on the main queue, not on the caller's thread";
    platform::MainQueue::Instance().RunPending();
    EXPECT_EQ(shown, 1);
    // The notice refers to the local counter, so it has to be removed before this function
    // returns.
    macpermissions::SetScreenCaptureRequiredNotice({});
}

}  // namespace
}  // namespace vorlyn::macprompt
