/*
 * Checks that work handed to the main queue from other threads runs on Qt's main thread while that
 * thread turns its event loop. Worker threads post blocks or make synchronous calls, and the main
 * thread then either pumps events with QTest or deliberately stays blocked. Results written by a
 * worker are read after join.
 */
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/main_queue.h"
#include "platform/ui/main_thread_call.h"
#include "platform/ui/modal_loop.h"
#include "tests/platform/ui/offscreen_ui.h"

namespace vorlyn::platform::ui {
namespace {

using namespace std::chrono_literals;

class MainQueuePumpTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartOffscreenUi(); }
};

TEST_F(MainQueuePumpTest, BlocksPostedFromAWorkerRunOnTheQtMainThread) {
    std::atomic<bool> ran{false};
    std::atomic<QThread*> ranOn{nullptr};
    std::thread worker([&] {
        MainQueue::Instance().Post([&] {
            ranOn = QThread::currentThread();
            ran = true;
        });
    });
    worker.join();

    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, 5000));
    EXPECT_EQ(ranOn.load(), qApp->thread());
}

TEST_F(MainQueuePumpTest, DelayedBlockRunsWhenDueThoughNothingElseHappens) {
    // Taken before the worker starts, so thread start-up can only lengthen the measured gap and
    // never make the block look early.
    const auto postedAt = std::chrono::steady_clock::now();
    std::atomic<bool> ran{false};
    std::chrono::steady_clock::time_point ranAt;
    std::thread worker([&] {
        MainQueue::Instance().PostAfter(150ms, [&] {
            ranAt = std::chrono::steady_clock::now();
            ran = true;
        });
    });
    worker.join();

    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, 5000));
    EXPECT_GE(ranAt - postedAt, 150ms);
}

TEST_F(MainQueuePumpTest, BlocksRunInsideAModalLoop) {
    ModalLoop loop;
    QTimer safety;
    safety.setSingleShot(true);
    // If the posted block never runs, this ends the loop after five seconds with -1, and the case
    // fails instead of hanging.
    QObject::connect(&safety, &QTimer::timeout, [&] { loop.Stop(-1); });
    safety.start(5000);
    std::thread worker([&] { MainQueue::Instance().Post([&] { loop.Stop(7); }); });

    EXPECT_EQ(loop.Run(), 7);
    worker.join();
}

TEST_F(MainQueuePumpTest, SynchronousCallFromAWorkerRunsOnTheMainThreadAndWaits) {
    QThread* ranOn = nullptr;
    std::atomic<bool> returned{false};
    bool result = false;
    std::thread worker([&] {
        result = RunOnMainThreadAndWait([&] { ranOn = QThread::currentThread(); }, 5s);
        returned = true;
    });

    // The main thread has to pump events before it joins, since the worker waits for it. Ten
    // seconds outlasts the call's own five, so a timed-out call still returns and is reported
    // through result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 10000));
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, qApp->thread());
}

TEST_F(MainQueuePumpTest, SynchronousCallGivesUpWhileTheMainThreadIsBusyAndDropsTheBlock) {
    std::atomic<bool> ran{false};
    bool result = true;
    // The main thread stays busy in join() the whole time, so the block cannot start.
    std::thread worker([&] { result = RunOnMainThreadAndWait([&] { ran = true; }, 100ms); });
    worker.join();
    EXPECT_FALSE(result);

    // Pumping gives a block that was left in the queue its chance to run, which would show up in
    // ran.
    QTest::qWait(200);
    EXPECT_FALSE(ran.load());
}

TEST_F(MainQueuePumpTest, SynchronousCallOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    // With no time allowed for waiting, success means the block ran directly within the call.
    EXPECT_TRUE(RunOnMainThreadAndWait([&] { ran = true; }, 0ms));
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vorlyn::platform::ui
