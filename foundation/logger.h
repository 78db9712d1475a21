#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace vorlyn::common {

// spdlog's level numbers.
enum class LogLevel : int { Trace = 0, Debug, Info, Warn, Error, Critical, Off };

// The one process-wide core logger: asynchronous, console plus rotating file. A call never waits
// for the file; lines a call could not queue (the writer far behind) are dropped and counted in the
// file (foundation/log_front.h).
class Logger {
public:
    // Never empty: creates the logger in "logs"/"vorlyn" when nobody has yet.
    static const std::shared_ptr<spdlog::logger>& GetCoreLogger();
    // The first initialisation wins until Shutdown.
    static void Initialize(std::string_view dir, std::string_view name);
    // The name of the file the core logger writes ("<name>.log") in the folder it was given; empty
    // when it writes none.
    static std::string FileName();
    // Leaves a silent logger in place, then returns once every line of the retired logger is
    // written and its file closed. The one worker thread of all loggers stays for the process's
    // life, so that no writer still holding a retired logger outlives what it posts to.
    static void Shutdown();
    // Returns once every line logged so far is written to the file.
    static void Flush();
    static void SetLevel(LogLevel level);
    // True when VORLYN_VERBOSE_LOG starts with '1'.
    static bool Verbose();

private:
    static std::shared_ptr<spdlog::logger> s_core_logger;
};

}  // namespace vorlyn::common
