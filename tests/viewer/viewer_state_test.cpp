// The process-wide viewer state: the registry of open sessions.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "viewer/viewer_sessions.h"

namespace vorlyn {
namespace {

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
