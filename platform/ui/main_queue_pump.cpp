/*
 * Drives the main queue from Qt's event loop in one of two ways. With a wake descriptor, a socket
 * notifier starts a pass and a one-shot timer starts the next one for delayed blocks; without one,
 * a repeating timer polls.
 */
#include "platform/ui/main_queue_pump.h"

#include <algorithm>
#include <limits>

namespace vorlyn::platform::ui {

namespace {
// Without a wake descriptor the queue is polled this often.
constexpr int kPollMilliseconds = 5;
}  // namespace

MainQueuePump::MainQueuePump(MainQueue& queue)
    : queue_(queue), notifier_(QSocketNotifier::Read) {
    due_.setSingleShot(true);
    due_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&due_, &QTimer::timeout, [this] { Pump(); });
    if (queue.WakeDescriptor() >= 0) {
        notifier_.setSocket(queue.WakeDescriptor());
        notifier_.setEnabled(true);
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Pump(); });
    } else {
        due_.setSingleShot(false);
        due_.start(kPollMilliseconds);
    }
    // Blocks posted before the user interface started.
    QTimer::singleShot(0, [this] { Pump(); });
}

void MainQueuePump::Pump() {
    queue_.RunPending();
    // When polling, due_ is the repeating timer and has to keep running, so it is not stopped or
    // set anew here.
    if (queue_.WakeDescriptor() < 0) return;
    const std::optional<std::chrono::milliseconds> next = queue_.TimeToNextBlock();
    if (!next) return due_.stop();
    // Starting again replaces the earlier due time. The count is capped because QTimer takes an
    // int.
    due_.start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(next->count(),
                                                                          std::numeric_limits<int>::max())));
}

}  // namespace vorlyn::platform::ui
