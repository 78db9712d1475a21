#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/async_logger.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/logger.h>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace vorlyn::common {

class FrontLogger;

// The caller's side of the core logger. A call copies its formatted line into its thread's shard
// (a short lock nobody else but the writer takes) and never waits for the file; the pool's one
// worker takes whole shards at a time and writes their lines through each logger's sinks, in the
// order the calls were made. The worker is woken only when it has nothing queued yet.
//
// A shard holds at most kShardLines lines of kShardBytes of text: past that a call drops its line,
// and once the writer has caught up the file says how many were dropped.
class LogFront {
public:
    static constexpr std::size_t kShards = 16;
    static constexpr std::size_t kShardLines = 16384;
    static constexpr std::size_t kShardBytes = 4 * 1024 * 1024;
    // A batch keeps the room of at most this many lines between rounds.
    static constexpr std::size_t kKeptLines = 1024;

    explicit LogFront(std::shared_ptr<spdlog::details::thread_pool> pool);

    // Any thread.
    void Post(FrontLogger& logger, const spdlog::details::log_msg& msg);
    // Queues the writing and flushing of every line posted so far; calls made meanwhile share one.
    void RequestFlush();
    // The same, always queued anew: once the pool has passed it, every line posted before the
    // call is in its file.
    void PostFlush();

    // The worker's side.
    void WriteRound();
    void WriteRoundAndFlush();

private:
    // A line as the call made it, its text kept in its batch's text.
    struct Line {
        std::int64_t stamp;  // steady-clock nanoseconds, read under the shard's lock
        FrontLogger* logger;
        spdlog::log_clock::time_point time;
        spdlog::source_loc source;
        std::size_t threadId;
        spdlog::level::level_enum level;
        std::uint32_t offset;
        std::uint32_t size;
    };
    struct Batch {
        std::vector<Line> lines;
        std::string text;

        void Add(const Line& line, std::string_view text);
        spdlog::details::log_msg Message(const Line& line) const;
        void Clear();
    };
    struct alignas(64) Shard {
        vorlyn::Mutex mutex;
        Batch batch VORLYN_GUARDED_BY(mutex);
        std::uint64_t dropped VORLYN_GUARDED_BY(mutex) = 0;
        FrontLogger* droppedBy VORLYN_GUARDED_BY(mutex) = nullptr;
    };

    static std::size_t ThisThreadShard();
    void WriteLine(FrontLogger& logger, const spdlog::details::log_msg& msg);
    void WriteDropNotice(FrontLogger& logger, std::uint64_t dropped);

    std::array<Shard, kShards> shards_;
    alignas(64) std::atomic<bool> wakePosted_{false};
    alignas(64) std::atomic<bool> flushPosted_{false};
    std::shared_ptr<spdlog::async_logger> waker_;

    // The worker's own state.
    std::array<Batch, kShards> taken_;
    Batch later_;
    Batch nextLater_;
    std::vector<std::pair<const Line*, const Batch*>> inOrder_;
    std::vector<FrontLogger*> unflushed_;
};

// A core logger: spdlog's front end (levels, formatting of the message, flush levels) over a
// LogFront, writing to its own sinks on the pool's worker.
class FrontLogger final : public spdlog::logger {
public:
    FrontLogger(std::string name, std::vector<spdlog::sink_ptr> sinks, LogFront& front)
        : spdlog::logger(std::move(name), sinks.begin(), sinks.end()), front_(front) {}

    // The worker's side. Write returns true for the first line since the sinks were last flushed.
    bool Write(const spdlog::details::log_msg& msg);
    void FlushSinks();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override { front_.Post(*this, msg); }
    void flush_() override { front_.RequestFlush(); }

private:
    LogFront& front_;
    bool unflushed_ = false;
};

}  // namespace vorlyn::common
