/*
 * Makes known changes on the host's screen and times how long the viewer's screen takes to show
 * them, along with the CPU and link traffic spent meanwhile. A workload waits either for separate
 * changes, judged by the pixels where they fall, or for numbered frames, read from a code in the
 * picture. In both cases a Schedule makes the changes on its own thread and publishes their times
 * through atomics, while the calling thread polls a shared-memory region. The page is left to
 * settle before a CostMeter starts, which keeps its own transfer out of the costs.
 */
#include "bench/session/workloads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "bench/session/frame_code.h"
#include "bench/session/process_meter.h"
#include "tests/support/bgra_pictures.h"

namespace vorlyn::sessionbench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = 2s;
constexpr auto kStillSettle = 4s;
constexpr auto kPoll = 1ms;
// A change the viewer has not shown this long after it was made counts as missed.
constexpr auto kEventLimit = 2s;
constexpr auto kTypingInterval = 50ms;
constexpr auto kSquareInterval = 500ms;
constexpr auto kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);

// The middle half of the square, away from the blur a codec leaves at its edges.
constexpr Rect kWatched = {kSquare.x + kSquare.width / 4, kSquare.y + kSquare.height / 4, kSquare.width / 2,
                           kSquare.height / 2};

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU and link counters from the start of a workload to its end.
class CostMeter {
public:
    explicit CostMeter(const SessionProcesses& processes)
        : processes_(processes),
          start_(Clock::now()),
          host_(ProcessTreeCpuSeconds(processes.host).value_or(0)),
          viewer_(ProcessTreeCpuSeconds(processes.viewer).value_or(0)),
          bytes_(LinkTxBytes(processes.host, processes.hostLink).value_or(0)) {}

    // A counter that cannot be read at the end falls back to its starting value, which makes that
    // cost zero. CPU is a share of one core: 1.5 CPU seconds over 10 seconds of wall time gives
    // 15, and several busy threads can pass 100.
    Costs Finish() const {
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        const double host = ProcessTreeCpuSeconds(processes_.host).value_or(host_);
        const double viewer = ProcessTreeCpuSeconds(processes_.viewer).value_or(viewer_);
        const std::uint64_t bytes = LinkTxBytes(processes_.host, processes_.hostLink).value_or(bytes_);
        return {(host - host_) / seconds * 100, (viewer - viewer_) / seconds * 100, double(bytes - bytes_) / seconds};
    }

private:
    SessionProcesses processes_;
    Clock::time_point start_;
    double host_;
    double viewer_;
    std::uint64_t bytes_;
};

// Makes `count` changes on a fixed schedule on a thread of its own, noting when the host's screen held each one.
// A change that falls behind the schedule is made at once; none is skipped.
class Schedule {
public:
    // The thread starts inside the constructor, so thread_ is declared last: times_ and made_ must
    // exist before it runs. `change` is called on that thread, not the caller's.
    Schedule(int count, Clock::duration interval, std::function<void(int)> change)
        : times_(std::size_t(count)), thread_([this, count, interval, change = std::move(change)] {
              const Clock::time_point start = Clock::now();
              for (int k = 0; k < count; ++k) {
                  // Deadlines count from the common start rather than from the last change, so
                  // delays do not add up: at 50 ms, change 10 is due at 500 ms however late change
                  // 9 was.
                  std::this_thread::sleep_until(start + k * interval);
                  change(k);
                  // The time goes in before the count, so a reader that sees made_ above k also
                  // finds the time of change k. It is taken after `change` returns, so the latency
                  // leaves out the drawing call itself.
                  times_[std::size_t(k)].store(Clock::now().time_since_epoch().count());
                  made_.store(k + 1);
              }
          }) {}
    ~Schedule() { Join(); }

    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    int Made() const { return made_.load(); }
    // Valid for k below Made(); before that the slot has no time in it.
    Clock::time_point MadeAt(int k) const {
        return Clock::time_point(Clock::duration(times_[std::size_t(k)].load()));
    }

private:
    std::vector<std::atomic<Clock::rep>> times_;
    std::atomic<int> made_{0};
    std::thread thread_;
};

}  // namespace

// A workload of separate changes: where each shows on the viewer's screen and how to tell that it does.
struct Workloads::Events {
    Clock::duration interval;
    std::function<void(int)> change;
    std::function<Rect(int)> region;
    std::function<bool(const std::uint8_t*, std::size_t, int)> shows;
    int regionWidth;
    int regionHeight;
    // Whether a change hides the one before it, so only the newest can still be seen.
    bool supersedes;
};

Workloads::Workloads(Stage& stage, ViewerScreen& viewer, Offset offset, SessionProcesses processes,
                     std::function<std::vector<std::uint8_t>()> readHost, std::chrono::seconds duration)
    : stage_(stage),
      viewer_(viewer),
      offset_(offset),
      processes_(std::move(processes)),
      readHost_(std::move(readHost)),
      duration_(duration) {}

// Nothing is changed during the measurement, so the result has costs but no latencies.
WorkloadResult Workloads::Still() {
    stage_.ShowTextPage();
    std::this_thread::sleep_for(kStillSettle);
    const CostMeter meter(processes_);
    std::this_thread::sleep_for(duration_);
    WorkloadResult result;
    result.costs = meter.Finish();
    return result;
}

WorkloadResult Workloads::Typing() {
    stage_.ShowBlankPage();
    return RunEvents({
        .interval = kTypingInterval,
        .change = [this](int k) { stage_.TypeGlyph(k); },
        .region = [](int k) { return Stage::GlyphCell(k); },
        .shows =
            [](const std::uint8_t* bgra, std::size_t stride, int) {
                const Rect cell = Stage::GlyphCell(0);
                for (int y = 0; y < cell.height; ++y) {
                    for (int x = 0; x < cell.width; ++x) {
                        const std::uint8_t* p = bgra + std::size_t(y) * stride + std::size_t(x) * 4;
                        // One pixel whose three channels average below 110 is enough: 100, 100,
                        // 100 sums to 300 and is under the limit of 330, while 120, 120, 120 is
                        // not.
                        if (p[0] + p[1] + p[2] < 3 * 110) return true;
                    }
                }
                return false;
            },
        .regionWidth = Stage::GlyphCell(0).width,
        .regionHeight = Stage::GlyphCell(0).height,
        .supersedes = false,
    });
}

// Change k paints index k + 1, and the test picks its colour by the same k + 1. The two expected
// colours alternate, so an old change would look the same as one two steps later; `supersedes`
// keeps the search to the newest.
WorkloadResult Workloads::Square() {
    stage_.ShowSquarePage();
    return RunEvents({
        .interval = kSquareInterval,
        .change = [this](int k) { stage_.PaintSquare(k + 1); },
        .region = [](int) { return kWatched; },
        .shows =
            [](const std::uint8_t* bgra, std::size_t stride, int k) {
                const unsigned long colour = kSquareColours[(k + 1) % 2];
                long sum[3] = {0, 0, 0};
                for (int y = 0; y < kWatched.height; ++y) {
                    for (int x = 0; x < kWatched.width; ++x) {
                        for (int c = 0; c < 3; ++c) sum[c] += bgra[std::size_t(y) * stride + std::size_t(x) * 4 + c];
                    }
                }
                const long pixels = kWatched.width * kWatched.height;
                for (int c = 0; c < 3; ++c) {
                    // The shift walks the colour from its low byte up, matching the blue, green,
                    // red order in memory. The mean may be off by 40 a channel, so an expected 200
                    // accepts 160 to 240.
                    if (std::abs(sum[c] / pixels - long(colour >> (8 * c) & 0xFF)) > 40) return false;
                }
                return true;
            },
        .regionWidth = kWatched.width,
        .regionHeight = kWatched.height,
        .supersedes = true,
    });
}

WorkloadResult Workloads::Scroll() {
    stage_.ShowTextPage();
    return RunFrames([this](std::uint16_t frame) { stage_.ScrollFrame(frame); });
}

WorkloadResult Workloads::Motion() {
    stage_.MotionFrame(0);
    return RunFrames([this](std::uint16_t frame) { stage_.MotionFrame(frame); });
}

WorkloadResult Workloads::RunEvents(const Events& events) {
    std::this_thread::sleep_for(kSettle);
    const auto region = viewer_.Region(events.regionWidth, events.regionHeight);
    WorkloadResult result;
    if (region == nullptr) return result;
    const int count = static_cast<int>(duration_ / events.interval);
    result.latencyMs.reserve(std::size_t(count));
    std::vector<bool> seen(std::size_t(count), false);
    const CostMeter meter(processes_);
    Schedule schedule(count, events.interval, events.change);
    const Clock::time_point end = Clock::now() + duration_;
    bool costed = false;
    int first = 0;  // the oldest change not yet seen or given up
    while (first < count) {
        const Clock::time_point now = Clock::now();
        // Costs stop at the planned end, so waiting for late changes does not dilute them.
        if (!costed && now >= end) {
            result.costs = meter.Finish();
            costed = true;
        }
        const int made = schedule.Made();
        // When changes supersede each other, the scan looks at the newest alone. Otherwise it
        // covers all open ones, and a later change may be seen before an earlier one.
        for (int k = events.supersedes ? std::max(first, made - 1) : first; k < made; ++k) {
            if (seen[std::size_t(k)]) continue;
            const Rect rect = events.region(k);
            const Clock::time_point readAt = Clock::now();  // after change k was made
            if (!region->Read(offset_.x + rect.x, offset_.y + rect.y)) continue;
            if (!events.shows(region->pixels(), region->stride(), k)) continue;
            seen[std::size_t(k)] = true;
            result.latencyMs.push_back(Milliseconds(readAt - schedule.MadeAt(k)));
        }
        // Moves past changes that are seen, hidden by a newer one or over the limit. With
        // superseding changes, `first` at 0 and `made` at 3, changes 0 and 1 are retired at once,
        // counted as missed if unseen, and 2 stays open.
        while (first < made && (seen[std::size_t(first)] || (events.supersedes && first < made - 1) ||
                                now - schedule.MadeAt(first) > kEventLimit)) {
            if (!seen[std::size_t(first)]) ++result.missed;
            ++first;
        }
        std::this_thread::sleep_for(kPoll);
    }
    schedule.Join();
    if (!costed) result.costs = meter.Finish();
    return result;
}

WorkloadResult Workloads::RunFrames(const std::function<void(std::uint16_t)>& frame) {
    std::this_thread::sleep_for(kSettle);
    const auto region = viewer_.Region(kCodeWidth, kCodeHeight);
    WorkloadResult result;
    if (region == nullptr) return result;
    const int count = static_cast<int>(duration_ / kFrameInterval);
    // Numbers carry on from run to run, so a code left over from the previous run is not taken for
    // a new frame.
    const std::uint16_t base = nextFrame_;
    nextFrame_ = static_cast<std::uint16_t>(nextFrame_ + count);
    result.latencyMs.reserve(std::size_t(count));
    std::vector<bool> seen(std::size_t(count), false);
    const CostMeter meter(processes_);
    Schedule schedule(count, kFrameInterval, [&frame, base](int k) { frame(static_cast<std::uint16_t>(base + k)); });
    const Clock::time_point end = Clock::now() + duration_;
    bool costed = false;
    // Until the picture has been still for a second after the last frame.
    for (Clock::time_point now = Clock::now(); schedule.Made() < count || now < schedule.MadeAt(count - 1) + 1s;
         now = Clock::now()) {
        if (!costed && now >= end) {
            result.costs = meter.Finish();
            costed = true;
        }
        const int made = schedule.Made();
        const Clock::time_point readAt = Clock::now();  // after every frame below `made` was drawn
        if (region->Read(offset_.x + kCodeX, offset_.y + kCodeY)) {
            if (const auto number = ReadFrameCode(region->pixels(), region->stride())) {
                // The 16-bit subtraction copes with wrap-around: with base 65530, number 4 gives k
                // = 10. A leftover code of base - 1 gives 65535, which the check against `made`
                // rejects before it can index `seen`.
                const int k = static_cast<std::uint16_t>(*number - base);
                if (k < made && !seen[std::size_t(k)]) {
                    seen[std::size_t(k)] = true;
                    result.latencyMs.push_back(Milliseconds(readAt - schedule.MadeAt(k)));
                }
            }
        }
        std::this_thread::sleep_for(kPoll);
    }
    schedule.Join();
    if (!costed) result.costs = meter.Finish();
    result.after1s = Compare();
    // A frame replaced before a poll caught its code counts as missed too. Over 10 seconds, 270 of
    // 300 frames seen means 30 missed and 27 frames per second.
    result.missed = count - static_cast<int>(result.latencyMs.size());
    result.framesPerSecond = double(result.latencyMs.size()) / std::chrono::duration<double>(duration_).count();
    std::this_thread::sleep_until(schedule.MadeAt(count - 1) + 5s);
    result.after5s = Compare();
    return result;
}

// A failed read or a size mismatch reports the worst case, 100 percent differing and a PSNR of 0.
// Alpha is left out of the pixel count, and one wrong colour channel marks the whole pixel as
// differing.
Settled Workloads::Compare() {
    const std::vector<std::uint8_t> host = readHost_();
    const std::vector<std::uint8_t> seen = viewer_.Read({offset_.x, offset_.y, stage_.width(), stage_.height()});
    if (host.empty() || seen.size() != host.size()) return {100, 0};
    std::size_t differing = 0;
    for (std::size_t i = 0; i < host.size(); i += 4) {
        if (host[i] != seen[i] || host[i + 1] != seen[i + 1] || host[i + 2] != seen[i + 2]) ++differing;
    }
    return {100.0 * double(differing) / double(host.size() / 4), test::Psnr(seen, host)};
}

}  // namespace vorlyn::sessionbench
