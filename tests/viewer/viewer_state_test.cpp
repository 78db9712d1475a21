// The process-wide viewer state: the dial intent and the registry of open sessions.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "viewer/dial_intent.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {
namespace {

TEST(DialIntentTest, PendingTargetWidensEachByteUnsigned) {
    SetPendingConnectTarget("123 456\xC3\xA9");
    EXPECT_EQ(PendingConnectTargetW(), std::wstring(L"123 456") + wchar_t{0xC3} + wchar_t{0xA9});
    SetPendingConnectTarget("");
    EXPECT_EQ(PendingConnectTargetW(), L"");
}

class ViewerSessionsTest : public testing::Test {
protected:
    void TearDown() override {
        for (const auto& session : ViewerSessionsSnapshot()) RemoveViewerSession(session.get());
    }
};

TEST_F(ViewerSessionsTest, AddedOnceRemovedByIdentity) {
    const auto first = std::make_shared<ViewerSession>();
    const auto second = std::make_shared<ViewerSession>();
    AddViewerSession(first);
    AddViewerSession(second);
    AddViewerSession(first);
    AddViewerSession(nullptr);
    EXPECT_EQ(ViewerSessionsSnapshot(), (std::vector<std::shared_ptr<ViewerSession>>{first, second}));

    RemoveViewerSession(first.get());
    RemoveViewerSession(first.get());
    EXPECT_EQ(ViewerSessionsSnapshot(), (std::vector<std::shared_ptr<ViewerSession>>{second}));
}

}  // namespace
}  // namespace vorlyn
