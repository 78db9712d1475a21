/*
 * Checks which connection is shut down, if one is, when a new one asks for a slot in a limited,
 * process-wide table. Socket pairs play the connections, and the table knows each by its
 * descriptor plus a peer string. The flow is TryTake, then optionally MarkAuthorised on the same
 * descriptor, then GiveBack or destruction of the slot. A shutdown is observed from the outside as
 * end-of-stream on the held end, while InUse shows how many slots are still out. The limits are
 * scoped objects and must be alive before the TryTake they are meant to govern.
 */
#include "net/host_connection_slot.h"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/mac_socket.h"
#include "tests/net/inbound_limits_scope.h"
#include "tests/net/quiet_log.h"

namespace vorlyn {
namespace {

// One end of a connected pair stands in for an accepted connection; the slot holds that end.
struct FakeConnection {
    MacSocket held;
    // Has to stay open and silent: closing this end would also read as end-of-stream on the held
    // one and pass for a shutdown.
    MacSocket peer;

    static FakeConnection Make() {
        int ends[2] = {-1, -1};
        // EXPECT rather than ASSERT, because ASSERT can only return from a void function. On
        // failure both ends stay -1 and the test goes on.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        return {MacSocket(ends[0]), MacSocket(ends[1])};
    }

    // Shut down by the table: the held end reads end-of-stream at once.
    bool ShutDown() const {
        pollfd waiting{held.Get(), POLLIN, 0};
        // With a zero timeout an idle, open connection reports 0 ready descriptors, so the answer
        // is false without blocking.
        if (::poll(&waiting, 1, 0) != 1) return false;
        char byte = 0;
        return ::recv(held.Get(), &byte, 1, MSG_DONTWAIT) == 0;
    }
};

struct Holder {
    const char* peer;
    bool authorised;
};

struct WayCase {
    const char* name;
    // Applies only to the newcomer's attempt; the holders get in under a much larger limit.
    std::size_t limit;
    std::vector<Holder> holders;  // in the order they took their slots
    const char* newcomer;
    bool admitted;
    int givesWay;  // index into holders; -1 none
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class WhoGivesWay : public testing::TestWithParam<WayCase> {};

TEST_P(WhoGivesWay, ForANewConnection) {
    const WayCase& c = GetParam();
    std::vector<FakeConnection> connections;
    // Declared after the connections so that it is destroyed first: slots go back while their
    // sockets still exist.
    std::vector<HostConnectionSlot> slots;
    {
        // Wide enough that the holders cannot push each other out during setup; under a limit of
        // 4, a second pair of unauthorised holders would.
        const test::ScopedInboundLimits roomy({.connectionThreads = 1000});
        for (const Holder& holder : c.holders) {
            connections.push_back(FakeConnection::Make());
            const int fd = connections.back().held.Get();
            std::optional<HostConnectionSlot> slot = HostConnectionSlot::TryTake(fd, holder.peer);
            ASSERT_TRUE(slot);
            // The slot must be moved out of the loop, or its destruction would give it back before
            // the newcomer arrives.
            slots.push_back(std::move(*slot));
            if (holder.authorised) HostConnectionSlot::MarkAuthorised(fd);
        }
    }
    const test::ScopedInboundLimits limits({.connectionThreads = c.limit});
    FakeConnection newcomer = FakeConnection::Make();
    const std::optional<HostConnectionSlot> slot = HostConnectionSlot::TryTake(newcomer.held.Get(), c.newcomer);

    EXPECT_EQ(slot.has_value(), c.admitted);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        // With givesWay at -1 no index matches, so every holder must still be open.
        EXPECT_EQ(connections[i].ShutDown(), static_cast<int>(i) == c.givesWay) << "holder " << i;
    }
    EXPECT_FALSE(newcomer.ShutDown());
    // This can exceed the limit for a while: four holders under a limit of 4 plus an admitted
    // newcomer make 5.
    EXPECT_EQ(HostConnectionSlot::InUse(), c.holders.size() + (slot ? 1u : 0u))
        << "a connection that gave way holds its slot until its thread gives it back";
}

// Unauthorised connections may fill half the limit, rounded down: 2 of 4, 2 of 5, 0 of 1. With
// limit 8, four unauthorised holders reach the half; "b" has two of them, so its older one at
// index 1 goes although "a" is older still. With limit 6, "a" has two of three, so index 1 goes
// and not "b" at index 0.
INSTANTIATE_TEST_SUITE_P(
    Slots, WhoGivesWay,
    testing::Values(
        WayCase{"room_left", 4, {{"a", true}, {"b", false}}, "c", true, -1},
        WayCase{"unauthorised_half_taken_oldest_gives_way", 4, {{"a", false}, {"b", false}}, "c", true, 0},
        WayCase{"odd_limit_rounds_the_half_down", 5, {{"a", true}, {"b", false}, {"c", false}}, "d", true, 1},
        WayCase{"all_taken_the_only_unauthorised_gives_way", 4, {{"a", true}, {"b", false}, {"c", true}, {"d", true}},
                "e", true, 1},
        WayCase{"all_authorised_refuses", 3, {{"a", true}, {"b", true}, {"c", true}}, "d", false, -1},
        WayCase{"no_slots_refuses", 0, {}, "a", false, -1},
        WayCase{"one_slot_is_never_kept_by_an_unauthorised_connection", 1, {{"a", false}}, "b", true, 0},
        // One peer's connections give way before anyone else's, oldest first.
        WayCase{"the_peer_holding_most_gives_way", 8, {{"a", false}, {"b", false}, {"b", false}, {"c", false}}, "d",
                true, 1},
        WayCase{"a_peer_pushes_out_its_own", 6, {{"b", false}, {"a", false}, {"a", false}}, "a", true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Under a limit of 2 a single unauthorised connection already fills the half, so the second
// TryTake would shut the first down if its entry were still in the table.
TEST(HostConnectionSlot, GivenBackItIsNeverShutDown) {
    const test::ScopedInboundLimits limits({.connectionThreads = 2});
    FakeConnection first = FakeConnection::Make();
    std::optional<HostConnectionSlot> slot = HostConnectionSlot::TryTake(first.held.Get(), "a");
    ASSERT_TRUE(slot);
    slot->GiveBack();
    EXPECT_EQ(HostConnectionSlot::InUse(), 0u);
    // The descriptor's number may belong to another connection by now.
    FakeConnection second = FakeConnection::Make();
    const std::optional<HostConnectionSlot> next = HostConnectionSlot::TryTake(second.held.Get(), "b");
    ASSERT_TRUE(next);
    EXPECT_FALSE(first.ShutDown());
}

// Connections come and go on many threads at once while authorised sessions hold their slots: the
// authorised ones never give way, and every slot comes back.
TEST(HostConnectionSlot, ConcurrentTakersNeverPushOutAuthorisedSessions) {
    // Nine connections at most exist at once, so a slot is always free. Six takers can still pass
    // the unauthorised half of 5, which makes connections give way while the sessions are held.
    const test::ScopedInboundLimits limits({.connectionThreads = 10});
    std::vector<FakeConnection> sessions;
    std::vector<HostConnectionSlot> sessionSlots;
    for (int i = 0; i < 3; ++i) {
        sessions.push_back(FakeConnection::Make());
        std::optional<HostConnectionSlot> slot = HostConnectionSlot::TryTake(sessions.back().held.Get(), "session");
        ASSERT_TRUE(slot);
        sessionSlots.push_back(std::move(*slot));
        HostConnectionSlot::MarkAuthorised(sessions.back().held.Get());
    }

    std::atomic<int> refused{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < 6; ++t) {
        takers.emplace_back([t, &refused] {
            // Two threads share each peer string, so a peer can hold more than one connection at a
            // time.
            const std::string peer = "taker " + std::to_string(t % 3);
            for (int i = 0; i < 200; ++i) {
                FakeConnection connection = FakeConnection::Make();
                std::optional<HostConnectionSlot> slot = HostConnectionSlot::TryTake(connection.held.Get(), peer);
                if (!slot) {
                    refused.fetch_add(1);
                    continue;
                }
                // Every fourth round, 50 of 200, returns an authorised slot, so both kinds are
                // given back concurrently.
                if (i % 4 == 0) HostConnectionSlot::MarkAuthorised(connection.held.Get());
                slot->GiveBack();
            }
        });
    }
    for (std::thread& taker : takers) taker.join();

    for (const FakeConnection& session : sessions) EXPECT_FALSE(session.ShutDown());
    EXPECT_EQ(refused.load(), 0) << "three sessions and six takers never fill ten slots";
    // Destroying the slots gives them back, so the count must fall to zero here while the session
    // sockets are still open.
    sessionSlots.clear();
    EXPECT_EQ(HostConnectionSlot::InUse(), 0u);
}

}  // namespace
}  // namespace vorlyn
