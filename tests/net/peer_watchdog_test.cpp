/*
 * Checks that MacPeerWatchdog shuts a socket down once its peer has been silent for the time-out,
 * and otherwise leaves it alone. The watchdog gets a descriptor, a function that returns the time
 * of the last traffic in milliseconds, a callback and the time-out. The fixture supplies a socket
 * pair and a callback that records its calls in atomics, which the test then reads.
 */
#include "net/peer_watchdog.h"

#include "platform/clock.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

std::int64_t WatchdogNowMs() { return platform::SteadyNanoseconds() / 1'000'000; }

// Timings are short stand-ins for the sessions' 15 s; bounds are generous so that a loaded
// machine cannot fail them.
class PeerWatchdogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }

    // Whether the caller's end still carries data.
    bool StillConnected() {
        if (::write(fds_[1], "k", 1) != 1) return false;
        pollfd p{fds_[0], POLLIN, 1000};
        char byte = 0;
        // A socket that was shut down also polls as readable, but its read returns 0, so the byte
        // itself has to arrive.
        return ::poll(&p, 1, 1000) == 1 && ::read(fds_[0], &byte, 1) == 1 && byte == 'k';
    }

    int fds_[2] = {-1, -1};
    std::atomic<int> fired_{0};
    std::atomic<std::int64_t> idleReported_{-1};
    std::function<void(std::int64_t)> onTimeout_ = [this](std::int64_t idle) {
        // Stored before the count goes up, so a test that sees fired_ at 1 also sees the idle
        // time.
        idleReported_ = idle;
        ++fired_;
    };
};

TEST_F(PeerWatchdogTest, ASilentPeerIsShutDownAfterTheTimeOut) {
    const std::int64_t lastTraffic = WatchdogNowMs();
    MacPeerWatchdog watchdog(fds_[0], [lastTraffic] { return lastTraffic; }, onTimeout_, 250ms);

    // A blocked reader of the caller's own descriptor is released by the shutdown.
    pollfd p{fds_[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "never shut down";
    const std::int64_t shutAt = WatchdogNowMs();
    char byte = 0;
    EXPECT_EQ(::read(fds_[0], &byte, 1), 0);
    EXPECT_GE(shutAt - lastTraffic, 250);

    // The callback may still be on its way when the reader wakes, so it gets up to a second.
    for (int i = 0; i < 100 && fired_ == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fired_, 1);
    EXPECT_GE(idleReported_, 250);
    EXPECT_LT(idleReported_, 5000);
}

TEST_F(PeerWatchdogTest, ASessionThatNeverReceivedIsNeverTimedOut) {
    {
        // A last-traffic time of 0 means nothing was received yet, so even a 1 ms time-out must
        // not fire in 350 ms.
        MacPeerWatchdog watchdog(fds_[0], [] { return std::int64_t{0}; }, onTimeout_, 1ms);
        std::this_thread::sleep_for(350ms);
    }
    EXPECT_EQ(fired_, 0);
    EXPECT_TRUE(StillConnected());
}

TEST_F(PeerWatchdogTest, ATalkingPeerIsNotShutDown) {
    std::atomic<std::int64_t> lastTraffic{WatchdogNowMs()};
    {
        MacPeerWatchdog watchdog(fds_[0], [&] { return lastTraffic.load(); }, onTimeout_, 200ms);
        // 700 ms covers three time-outs of 200 ms, while the traffic time is renewed about every
        // 20 ms.
        const auto end = std::chrono::steady_clock::now() + 700ms;
        while (std::chrono::steady_clock::now() < end) {
            lastTraffic = WatchdogNowMs();
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(fired_, 0);
    EXPECT_TRUE(StillConnected());
}

TEST_F(PeerWatchdogTest, DestroyingItWhileItWaitsReturnsPromptlyAndNeverFires) {
    const std::int64_t lastTraffic = WatchdogNowMs();
    auto watchdog = std::make_unique<MacPeerWatchdog>(fds_[0], [lastTraffic] { return lastTraffic; }, onTimeout_,
                                                      300ms);
    std::this_thread::sleep_for(50ms);
    const auto before = std::chrono::steady_clock::now();
    watchdog.reset();
    // About 250 ms of the time-out are left at this point, so a destructor that waited it out
    // would miss the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);
    // Passes the 300 ms deadline, to show that nothing fires after destruction.
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(fired_, 0);
    EXPECT_TRUE(StillConnected());
}

TEST_F(PeerWatchdogTest, AnInvalidDescriptorGuardsNothing) {
    // A last-traffic time of 1 is not 0 and lies far back, so the descriptor is what keeps the
    // watchdog from firing.
    MacPeerWatchdog watchdog(-1, [] { return std::int64_t{1}; }, onTimeout_, 1ms);
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(fired_, 0);
}

}  // namespace
}  // namespace vorlyn
