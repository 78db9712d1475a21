#include "foundation/logger.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

namespace vorlyn::common {

std::shared_ptr<spdlog::logger> Logger::s_core_logger;

namespace {

constexpr const char* kConsolePattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%t] %v";
constexpr const char* kFilePattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] [%s:%#] %v";
constexpr std::size_t kMaxFileBytes = 10 * 1024 * 1024;
constexpr std::size_t kMaxFiles = 5;
constexpr std::size_t kQueueSize = 16384;

bool s_shutdown = false;

std::recursive_mutex& GuardMutex() {
    static std::recursive_mutex m;
    return m;
}

// Readers never touch s_core_logger while it may be replaced: each thread keeps
// its own copy, refreshed under the mutex whenever the generation moved on.
std::atomic<std::uint64_t> s_generation{0};

struct ThreadCopy {
    std::uint64_t generation = 0;
    std::shared_ptr<spdlog::logger> logger;
};

ThreadCopy& LocalCopy() {
    thread_local ThreadCopy copy;
    return copy;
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
    ThreadCopy& copy = LocalCopy();
    const std::uint64_t current = s_generation.load(std::memory_order_acquire);
    if (copy.logger && copy.generation == current) return copy.logger;

    std::lock_guard lock(GuardMutex());
    if (!s_core_logger) Initialize("logs", "vorlyn");
    copy.logger = s_core_logger;
    copy.generation = s_generation.load(std::memory_order_relaxed);
    return copy.logger;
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
    try {
        const std::string path = std::string(dir) + "/" + std::string(name) + ".log";
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileBytes, kMaxFiles, false);
        file->set_pattern(kFilePattern);
        sinks.push_back(std::move(file));
    } catch (const std::exception&) {
        // No file: the console alone still works.
    }

    spdlog::init_thread_pool(kQueueSize, 1);
    auto logger = std::make_shared<spdlog::async_logger>(std::string(name), sinks.begin(), sinks.end(),
                                                         spdlog::thread_pool(),
                                                         spdlog::async_overflow_policy::overrun_oldest);
    logger->set_level(Verbose() ? spdlog::level::trace : spdlog::level::info);
    logger->flush_on(spdlog::level::warn);
    spdlog::flush_every(std::chrono::seconds(2));
    spdlog::drop(std::string(name));
    spdlog::register_logger(logger);

    s_core_logger = std::move(logger);
    s_generation.fetch_add(1, std::memory_order_release);
}

void Logger::Shutdown() {
    std::lock_guard lock(GuardMutex());
    if (s_core_logger) {
        s_core_logger->flush();
        spdlog::drop(s_core_logger->name());
    }
    spdlog::shutdown();

    auto silent = std::make_shared<spdlog::logger>("vorlyn_shutdown");
    silent->set_level(spdlog::level::off);
    s_core_logger = std::move(silent);
    s_shutdown = true;
    s_generation.fetch_add(1, std::memory_order_release);
}

void Logger::SetLevel(LogLevel level) {
    const int value = static_cast<int>(level);
    if (value < 0 || value > static_cast<int>(LogLevel::Off)) return;
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(GuardMutex());
        logger = s_core_logger;
    }
    if (logger) logger->set_level(static_cast<spdlog::level::level_enum>(value));
}

}  // namespace vorlyn::common
