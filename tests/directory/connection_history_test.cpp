#include "directory/connection_history.h"

#include <gtest/gtest.h>

namespace vorlyn {
namespace {

TEST(ConnectionHistoryTest, NewestFirstSameTargetUpdatedInPlaceAndBounded) {
    ConnectionHistory history;
    history.Record(L"123456782", ConnectionHistory::kDirect);
    history.Record(L"10.0.0.7", ConnectionHistory::kFailed);
    history.Record(L"10.0.0.7", ConnectionHistory::kViaServer);

    auto rows = history.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].target, L"10.0.0.7");
    EXPECT_EQ(rows[0].outcome, ConnectionHistory::kViaServer);
    EXPECT_EQ(rows[1].target, L"123456782");

    // Only the newest row is updated; an older row with the same target gets a new row.
    history.Record(L"123456782", ConnectionHistory::kFailed);
    EXPECT_EQ(history.Rows().size(), 3u);

    for (int i = 0; i < 150; ++i) history.Record(std::to_wstring(i), ConnectionHistory::kDirect);
    rows = history.Rows();
    ASSERT_EQ(rows.size(), ConnectionHistory::kMaxRows);
    EXPECT_EQ(rows.front().target, L"149");
}

}  // namespace
}  // namespace vorlyn
