/*
 * Follows connect phases and status texts from a post to the user-interface hooks. A post queues a
 * block on the main queue, and the installed callback runs only once the test pumps that queue
 * with RunPending. The fixture's callbacks append to two vectors, which the tests compare with
 * what was posted. Hooks and queue outlive a single test, so the fixture drains the queue first
 * and removes the hooks last.
 */
#include "net/connect/ui_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/main_queue.h"

namespace vorlyn {
namespace {

struct Call {
    int phase;
    std::string text;
    bool operator==(const Call&) const = default;
};

class UiHooksTest : public testing::Test {
protected:
    void SetUp() override { Queue().RunPending(); }
    // The callbacks capture this, so they must be gone before the fixture is; blocks still queued
    // then find no hook.
    void TearDown() override {
        SetConnectPhaseCallback(nullptr);
        SetStatusCallback(nullptr);
        Queue().RunPending();
    }

    static platform::MainQueue& Queue() { return platform::MainQueue::Instance(); }

    void InstallHooks() {
        SetConnectPhaseCallback([this](ConnectPhase phase, const std::string& text) {
            phases_.push_back({static_cast<int>(phase), text});
        });
        SetStatusCallback([this](const std::string& text, bool failure) { statuses_.push_back({failure, text}); });
    }

    std::vector<Call> phases_;
    std::vector<Call> statuses_;  // phase holds the failure flag
};

TEST_F(UiHooksTest, PostsReachInstalledHooksOnTheMainQueueInOrder) {
    InstallHooks();
    PostConnectPhase(ConnectPhase::kVerifying, "Checking the remote computer.");
    PostStatus("Connected to 10.0.0.2! Remote Desktop streaming active.", false);
    PostConnectPhase(ConnectPhase::kFailed, "Wrong password for that PC.");
    EXPECT_TRUE(phases_.empty()) << "hooks run on the main thread only";

    EXPECT_EQ(Queue().RunPending(), 3u);
    // The numbers are enum values cast by the hook: 3 is kVerifying, 6 is kFailed.
    EXPECT_EQ(phases_, (std::vector<Call>{{3, "Checking the remote computer."}, {6, "Wrong password for that PC."}}));
    EXPECT_EQ(statuses_, (std::vector<Call>{{0, "Connected to 10.0.0.2! Remote Desktop streaming active."}}));
}

TEST_F(UiHooksTest, NothingIsPostedWithoutAHook) {
    PostConnectPhase(ConnectPhase::kConnecting, "Trying another connection route.");
    PostStatus("status", true);
    EXPECT_EQ(Queue().RunPending(), 0u);
}

TEST_F(UiHooksTest, HookRemovedBeforeTheBlockRunsIsNotCalled) {
    InstallHooks();
    PostConnectPhase(ConnectPhase::kSigningIn, "Signing in again.");
    PostStatus("status", true);
    SetConnectPhaseCallback(nullptr);
    SetStatusCallback(nullptr);

    // Both blocks still run and count: the hook is looked up when the block runs, not only when it
    // is posted.
    EXPECT_EQ(Queue().RunPending(), 2u);
    EXPECT_TRUE(phases_.empty());
    EXPECT_TRUE(statuses_.empty());
}

TEST_F(UiHooksTest, MalformedTextReachesTheHookAsEmptyText) {
    InstallHooks();
    PostConnectPhase(ConnectPhase::kFailed, "caf\xC3\xA9");
    // 0xC3 opens a two-byte UTF-8 character that never ends, so the whole text is dropped, the
    // readable part included.
    PostConnectPhase(ConnectPhase::kFailed, "cut \xC3");
    PostStatus("\xFF\xFE", true);
    Queue().RunPending();
    EXPECT_EQ(phases_, (std::vector<Call>{{6, "caf\xC3\xA9"}, {6, ""}}));
    EXPECT_EQ(statuses_, (std::vector<Call>{{1, ""}}));
}

}  // namespace
}  // namespace vorlyn
