#include "foundation/log_front.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <spdlog/sinks/sink.h>

#include "platform/clock.h"

namespace vorlyn::common {

namespace {

// Runs the front's writing on the pool's worker: a wake-up arrives as a line, a flush as a flush.
class WriterSink final : public spdlog::sinks::sink {
public:
    explicit WriterSink(LogFront& front) : front_(front) {}

    void log(const spdlog::details::log_msg&) override { front_.WriteRound(); }
    void flush() override { front_.WriteRoundAndFlush(); }
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    LogFront& front_;
};

}  // namespace

LogFront::LogFront(std::shared_ptr<spdlog::details::thread_pool> pool)
    : waker_(std::make_shared<spdlog::async_logger>("vorlyn_log_front", std::make_shared<WriterSink>(*this),
                                                    std::move(pool), spdlog::async_overflow_policy::block)) {
    waker_->set_level(spdlog::level::trace);
}

std::size_t LogFront::ThisThreadShard() {
    static std::atomic<std::size_t> threads{0};
    thread_local const std::size_t shard = threads.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
}

void LogFront::Post(FrontLogger& logger, const spdlog::details::log_msg& msg) {
    Shard& shard = shards_[ThisThreadShard()];
    const std::string_view text(msg.payload.data(), msg.payload.size());
    {
        vorlyn::MutexLock lock(shard.mutex);
        Batch& batch = shard.batch;
        if (batch.lines.size() >= kShardLines || batch.text.size() + text.size() > kShardBytes) {
            ++shard.dropped;
            shard.droppedBy = &logger;
            return;
        }
        batch.Add(Line{platform::SteadyNanoseconds(), &logger, msg.time, msg.source, msg.thread_id, msg.level, 0, 0},
                  text);
    }
    // The worker clears the flag before it takes the shards: either it takes this line, or this
    // call sees the flag clear and wakes it.
    if (!wakePosted_.load() && !wakePosted_.exchange(true)) waker_->log(spdlog::level::info, "");
}

void LogFront::RequestFlush() {
    if (!flushPosted_.load() && !flushPosted_.exchange(true)) waker_->flush();
}

void LogFront::PostFlush() { waker_->flush(); }

void LogFront::WriteRound() {
    wakePosted_.store(false);
    // A line stamped before the cut was stamped under its shard's lock before the cut was read, so it is in its
    // shard once the writer has that lock. One stamped in the cut's own tick may come a round late: it still
    // follows every line written before it, and its call saw the wake flag clear.
    const std::int64_t cut = platform::SteadyNanoseconds();
    std::uint64_t dropped[kShards] = {};
    FrontLogger* droppedBy[kShards] = {};
    for (std::size_t i = 0; i < kShards; ++i) {
        vorlyn::MutexLock lock(shards_[i].mutex);
        std::swap(shards_[i].batch, taken_[i]);
        dropped[i] = std::exchange(shards_[i].dropped, 0);
        droppedBy[i] = std::exchange(shards_[i].droppedBy, nullptr);
    }

    // The lines stamped up to the cut are here: put them in call order. Within a shard they already are;
    // lines of one stamp from several shards were made at once. Later ones wait for the next round.
    inOrder_.clear();
    nextLater_.Clear();
    const auto place = [&](const Batch& batch) {
        for (const Line& line : batch.lines) {
            if (line.stamp <= cut) {
                inOrder_.emplace_back(&line, &batch);
            } else {
                nextLater_.Add(line, std::string_view(batch.text).substr(line.offset, line.size));
            }
        }
    };
    place(later_);
    for (const Batch& batch : taken_) place(batch);
    std::ranges::stable_sort(inOrder_, {}, [](const auto& entry) { return entry.first->stamp; });
    for (const auto& [line, batch] : inOrder_) WriteLine(*line->logger, batch->Message(*line));
    std::swap(later_, nextLater_);
    for (Batch& batch : taken_) batch.Clear();

    for (std::size_t i = 0; i < kShards; ++i) {
        if (dropped[i] > 0) WriteDropNotice(*droppedBy[i], dropped[i]);
    }
}

void LogFront::WriteRoundAndFlush() {
    flushPosted_.store(false);
    WriteRound();
    for (FrontLogger* logger : unflushed_) logger->FlushSinks();
    unflushed_.clear();
}

void LogFront::WriteLine(FrontLogger& logger, const spdlog::details::log_msg& msg) {
    if (logger.Write(msg)) unflushed_.push_back(&logger);
}

void LogFront::WriteDropNotice(FrontLogger& logger, std::uint64_t dropped) {
    const std::string text =
        fmt::format("[LOGGER] {} lines dropped: they came faster than the log file was written", dropped);
    WriteLine(logger, spdlog::details::log_msg(logger.name(), spdlog::level::warn, text));
}

void LogFront::Batch::Add(const Line& line, std::string_view added) {
    Line& stored = lines.emplace_back(line);
    stored.offset = static_cast<std::uint32_t>(text.size());
    stored.size = static_cast<std::uint32_t>(added.size());
    text.append(added);
}

spdlog::details::log_msg LogFront::Batch::Message(const Line& line) const {
    spdlog::details::log_msg msg(line.time, line.source, line.logger->name(), line.level,
                                 spdlog::string_view_t(text.data() + line.offset, line.size));
    msg.thread_id = line.threadId;
    return msg;
}

void LogFront::Batch::Clear() {
    // A batch gives the room of a flood back once the flood is over.
    if (lines.capacity() > kKeptLines && lines.size() < kKeptLines) {
        lines = {};
        text = {};
    } else {
        lines.clear();
        text.clear();
    }
}

bool FrontLogger::Write(const spdlog::details::log_msg& msg) {
    for (auto& sink : sinks_) {
        if (!sink->should_log(msg.level)) continue;
        try {
            sink->log(msg);
        } catch (const std::exception& ex) {
            err_handler_(ex.what());
        }
    }
    return !std::exchange(unflushed_, true);
}

void FrontLogger::FlushSinks() {
    unflushed_ = false;
    for (auto& sink : sinks_) {
        try {
            sink->flush();
        } catch (const std::exception& ex) {
            err_handler_(ex.what());
        }
    }
}

}  // namespace vorlyn::common
