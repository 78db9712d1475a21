/*
 * Forces two controller calls to overlap and checks the reply codes and stored record that come
 * out. Each test replaces exchange_ with a lambda that sets one promise on entry and then blocks
 * on another, so the order of events is fixed by the promises and not by sleeps. One thread parks
 * inside the exchange while the test thread calls the controller, then lets it go.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "managed/control/reply_codes.h"
#include "managed/controller/controller.h"
#include "tests/managed/controller/controller_fixture.h"

namespace vorlyn::machine {
namespace {

using enrollment::Outcome;

// A status and a lease read are answered while another thread's exchange waits for the account server.
TEST_F(ControllerTest, StatusIsAnsweredWhileAnExchangeWaits) {
    Configure(true, Pending());
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    exchange_ = [&](enrollment::State& state, const enrollment::Transport& transport, const enrollment::Save& save) {
        entered.set_value();
        released.wait();
        transport(true, "token", "body");
        Register(state, "device-7");
        return save(state) ? Outcome::Accepted : Outcome::StorageFailed;
    };
    Controller& controller = Make();
    std::future<Reply> retry = std::async(std::launch::async, [&] { return controller.Execute("retry", ""); });
    // Without this wait the status could be read before the worker reaches the exchange, and the
    // test would prove nothing.
    entered.get_future().wait();

    EXPECT_EQ(controller.Status().code, kReplyTemporaryFailure);
    EXPECT_TRUE(controller.Credentials().has_value());
    // Must come before retry.get(), which would otherwise wait forever for a worker still parked
    // on this promise.
    release.set_value();
    EXPECT_EQ(retry.get().code, kReplyOk);
    EXPECT_EQ(controller.Status().code, kReplyOk);
}

// Two exchanges started from the same record: the first answer saved wins, the second is refused.
TEST_F(ControllerTest, SecondOfTwoOverlappingExchangesIsNotSaved) {
    Configure(true, Pending());
    std::promise<void> firstEntered;
    std::promise<void> releaseFirst;
    std::shared_future<void> firstReleased = releaseFirst.get_future().share();
    int calls = 0;
    exchange_ = [&](enrollment::State& state, const enrollment::Transport&, const enrollment::Save& save) {
        // The plain int is enough: the second call starts only after firstEntered was set, which
        // follows the first increment.
        const bool first = calls++ == 0;
        if (first) {
            firstEntered.set_value();
            firstReleased.wait();
        }
        Register(state, first ? "device-first" : "device-second");
        return save(state) ? Outcome::Accepted : Outcome::StorageFailed;
    };
    Controller& controller = Make();
    std::future<Reply> first = std::async(std::launch::async, [&] { return controller.Execute("retry", ""); });
    firstEntered.get_future().wait();
    // Runs to its end on the test thread while the first exchange is parked, so device-second is
    // stored before device-first tries to save.
    EXPECT_EQ(controller.Execute("retry", "").code, kReplyOk);
    releaseFirst.set_value();
    EXPECT_EQ(first.get().code, kReplyIoError);
    EXPECT_EQ(Stored()->enrollment->deviceId, "device-second");
}

}  // namespace
}  // namespace vorlyn::machine
