#include "foundation/logger.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "foundation/log_front.h"

namespace vorlyn::common {

std::shared_ptr<spdlog::logger> Logger::s_core_logger;

namespace {

constexpr const char* kConsolePattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%t] %v";
constexpr const char* kFilePattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] [%s:%#] %v";
constexpr std::size_t kMaxFileBytes = 10 * 1024 * 1024;
constexpr std::size_t kMaxFiles = 5;
// The pool's queue carries only wake-ups, flushes and drain marks (the lines wait in the front's
// shards), a handful at a time.
constexpr std::size_t kQueueSize = 1024;
constexpr auto kDrainWait = std::chrono::seconds(1);
constexpr int kDrainAttempts = 3;

bool s_shutdown = false;
// The name of the file the core logger writes, inside its folder; guarded by GuardMutex().
std::string s_fileName;

std::recursive_mutex& GuardMutex() {
    static std::recursive_mutex m;
    return m;
}

// Forwards to the log file until Close(); afterwards messages are dropped. A
// retired logger's file is closed this way, while a writer that picked up that
// logger just before it was replaced may still be passing a message through it.
class ClosableSink final : public spdlog::sinks::sink {
public:
    explicit ClosableSink(spdlog::sink_ptr inner) : inner_(std::move(inner)) {}

    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(mutex_);
        if (inner_) inner_->log(msg);
    }
    void flush() override {
        std::lock_guard lock(mutex_);
        if (inner_) inner_->flush();
    }
    void set_pattern(const std::string& pattern) override {
        std::lock_guard lock(mutex_);
        if (inner_) inner_->set_pattern(pattern);
    }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        std::lock_guard lock(mutex_);
        if (inner_) inner_->set_formatter(std::move(formatter));
    }
    void Close() {
        std::lock_guard lock(mutex_);
        inner_.reset();
    }

private:
    std::mutex mutex_;
    spdlog::sink_ptr inner_;
};

// Every logger this process made stays alive in a list that is never destroyed,
// so a reader can use the current one through a plain atomic pointer while
// Initialize or Shutdown installs the next; nothing a reader holds ever dangles,
// also during exit.
struct MadeLogger {
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<ClosableSink> file;
};

std::deque<MadeLogger>& AllLoggers() {
    static auto* loggers = new std::deque<MadeLogger>();
    return *loggers;
}

std::atomic<const std::shared_ptr<spdlog::logger>*> s_current{nullptr};

// Counts the marks the worker has written; the worker takes messages in order, so a mark that
// came through means every line queued before it is written too.
class MarkSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg&) override {
        {
            std::lock_guard lock(mutex_);
            ++seen_;
        }
        changed_.notify_all();
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    std::uint64_t Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool WaitPast(std::uint64_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return seen_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t seen_ = 0;
};

// One worker for every logger of the process, never destroyed: a writer that still holds a
// retired logger posts to a front and a pool that exist, and no writer ever ends up destroying the
// pool (joining its worker) while others post to it, also during exit.
struct WorkerPool {
    std::shared_ptr<spdlog::details::thread_pool> pool =
        std::make_shared<spdlog::details::thread_pool>(kQueueSize, 1);
    std::shared_ptr<MarkSink> marks = std::make_shared<MarkSink>();
    std::shared_ptr<spdlog::async_logger> marker = std::make_shared<spdlog::async_logger>(
        "vorlyn_drain", marks, pool, spdlog::async_overflow_policy::block);
    LogFront front{pool};
};

void DrainAtExit();

WorkerPool& ThePool() {
    static WorkerPool* pool = [] {
        auto* made = new WorkerPool();
        // Lines still queued when the process exits are written first.
        std::atexit(&DrainAtExit);
        return made;
    }();
    return *pool;
}

// Returns once everything posted to the pool before the call is done (waiting within a bound).
void DrainPool() {
    WorkerPool& pool = ThePool();
    for (int attempt = 0; attempt < kDrainAttempts; ++attempt) {
        const std::uint64_t seen = pool.marks->Seen();
        pool.marker->info("drain");
        if (pool.marks->WaitPast(seen, kDrainWait)) return;
    }
}

// Returns once every line logged before the call is written and flushed.
void FlushAndDrain() {
    ThePool().front.PostFlush();
    DrainPool();
}

void DrainAtExit() { FlushAndDrain(); }

// Called under the mutex.
void Install(std::shared_ptr<spdlog::logger> logger, std::shared_ptr<ClosableSink> file) {
    auto& loggers = AllLoggers();
    loggers.push_back({std::move(logger), std::move(file)});
    s_current.store(&loggers.back().logger, std::memory_order_release);
}

}  // namespace

bool Logger::Verbose() {
    static const bool on = [] {
        const char* value = std::getenv("VORLYN_VERBOSE_LOG");
        return value != nullptr && value[0] == '1';
    }();
    return on;
}

const std::shared_ptr<spdlog::logger>& Logger::GetCoreLogger() {
    if (const auto* current = s_current.load(std::memory_order_acquire)) return *current;
    std::lock_guard lock(GuardMutex());
    if (s_current.load(std::memory_order_relaxed) == nullptr) Initialize("logs", "vorlyn");
    return *s_current.load(std::memory_order_relaxed);
}

void Logger::Initialize(std::string_view dir, std::string_view name) {
    std::lock_guard lock(GuardMutex());
    if (s_core_logger && !s_shutdown) return;
    s_shutdown = false;

    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(dir), ignored);

    auto console = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic);
    console->set_pattern(kConsolePattern);
    std::vector<spdlog::sink_ptr> sinks{console};
    std::shared_ptr<ClosableSink> file;
    s_fileName.clear();
    try {
        const std::string fileName = std::string(name) + ".log";
        const std::string path = std::string(dir) + "/" + fileName;
        auto rotating = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileBytes, kMaxFiles, false);
        rotating->set_pattern(kFilePattern);
        file = std::make_shared<ClosableSink>(std::move(rotating));
        sinks.push_back(file);
        s_fileName = fileName;
    } catch (const std::exception&) {
        // No file: the console alone still works.
    }

    auto logger = std::make_shared<FrontLogger>(std::string(name), std::move(sinks), ThePool().front);
    logger->set_level(Verbose() ? spdlog::level::trace : spdlog::level::info);
    logger->flush_on(spdlog::level::warn);
    spdlog::flush_every(std::chrono::seconds(2));
    spdlog::drop(std::string(name));
    spdlog::register_logger(logger);

    s_core_logger = logger;
    Install(std::move(logger), std::move(file));
}

std::string Logger::FileName() {
    GetCoreLogger();
    std::lock_guard lock(GuardMutex());
    return s_fileName;
}

void Logger::Shutdown() {
    std::lock_guard lock(GuardMutex());
    const std::shared_ptr<spdlog::logger> retiring = s_core_logger;
    const std::shared_ptr<ClosableSink> file = AllLoggers().empty() ? nullptr : AllLoggers().back().file;

    // New lines go nowhere from here on; the retiring logger's lines are written before its file
    // is closed.
    auto silent = std::make_shared<spdlog::logger>("vorlyn_shutdown");
    silent->set_level(spdlog::level::off);
    s_core_logger = silent;
    s_shutdown = true;
    Install(std::move(silent), nullptr);

    if (std::dynamic_pointer_cast<FrontLogger>(retiring)) {
        spdlog::drop(retiring->name());
        FlushAndDrain();
        // A writer that picked it up just before the switch writes nothing more.
        retiring->set_level(spdlog::level::off);
    }
    spdlog::shutdown();
    if (file) file->Close();
}

void Logger::Flush() {
    std::lock_guard lock(GuardMutex());
    FlushAndDrain();
}

void Logger::SetLevel(LogLevel level) {
    const int value = static_cast<int>(level);
    if (value < 0 || value > static_cast<int>(LogLevel::Off)) return;
    if (const auto* current = s_current.load(std::memory_order_acquire)) {
        (*current)->set_level(static_cast<spdlog::level::level_enum>(value));
    }
}

}  // namespace vorlyn::common
