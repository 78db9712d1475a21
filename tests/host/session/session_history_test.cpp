// The host's history rows of the sessions it serves: written once when a session ends, by its teardown or by the
// application's quit, whichever comes first.

#include "host/session/session_history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "directory/connection_history.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

std::optional<ConnectionHistory::Entry> Row(const std::wstring& target) {
    for (const ConnectionHistory::Entry& entry : ConnectionHistory::Instance().Snapshot()) {
        if (entry.target == target) return entry;
    }
    return std::nullopt;
}

class SessionHistoryTest : public testing::Test {
protected:
    void SetUp() override {
        ConnectionHistory::Instance().Load();
        ConnectionHistory::Instance().Clear();
    }
    test::ScopedHome home_;
};

TEST_F(SessionHistoryTest, TheQuitRecordsEveryRunningSessionAsEnded) {
    const auto start = std::chrono::steady_clock::now() - 75s;
    // Admitted with a device ID: the admission wrote the row, the quit adds the length.
    ConnectionHistory::Instance().Record(L"620481950", ConnectionHistory::kIncomingServer);
    ServedSessionHistory relayed({.peerId = "620481950",
                                  .peer = "198.51.100.7 (via relay)",
                                  .viaRelay = true,
                                  .rowWritten = true,
                                  .start = start});
    // A direct connection without a device ID: no row until the session ends.
    ServedSessionHistory direct({.peer = "192.168.1.20", .start = start});
    ASSERT_FALSE(Row(L"192.168.1.20"));

    RecordServedSessionsEnded();

    const std::optional<ConnectionHistory::Entry> relayedRow = Row(L"620481950");
    ASSERT_TRUE(relayedRow);
    EXPECT_EQ(relayedRow->outcome, ConnectionHistory::kIncomingServer);
    EXPECT_GE(relayedRow->durationSeconds, 75u);
    EXPECT_LT(relayedRow->durationSeconds, 75u + 60u);
    const std::optional<ConnectionHistory::Entry> directRow = Row(L"192.168.1.20");
    ASSERT_TRUE(directRow);
    EXPECT_EQ(directRow->outcome, ConnectionHistory::kIncomingDirect);
    EXPECT_GE(directRow->durationSeconds, 75u);
    EXPECT_EQ(ConnectionHistory::Instance().Snapshot().size(), 2u);

    // A teardown that still runs after the quit changes nothing.
    ConnectionHistory::Instance().RecordDuration(L"192.168.1.20", 3);
    direct.End("987654321");
    EXPECT_EQ(Row(L"192.168.1.20")->durationSeconds, 3u);
    EXPECT_FALSE(Row(L"987654321"));
}

TEST_F(SessionHistoryTest, ATeardownWritesItsSessionOnceAndTheQuitSkipsIt) {
    const auto start = std::chrono::steady_clock::now() - 10s;
    {
        ServedSessionHistory paired({.peer = "192.168.1.21", .start = start});
        paired.End("987654321");  // the viewer's paired log names it
        paired.End("987654321");
    }
    ServedSessionHistory running({.peer = "192.168.1.23", .start = start});
    RecordServedSessionsEnded();

    const std::vector<ConnectionHistory::Entry> rows = ConnectionHistory::Instance().Snapshot();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].target, L"192.168.1.23");
    EXPECT_EQ(rows[1].target, L"987654321");
    EXPECT_EQ(rows[1].outcome, ConnectionHistory::kIncomingDirect);
    EXPECT_GE(rows[1].durationSeconds, 10u);
}

}  // namespace
}  // namespace vorlyn
