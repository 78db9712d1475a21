/*
 * Turns an exception during start-up into a logged, immediate exit with a fixed code.
 */
#include "app/startup_guard.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "foundation/logger.h"

namespace vorlyn::app {

void RunGuardedStartup(const std::function<void()>& steps) {
    try {
        steps();
    } catch (const std::exception& error) {
        common::Logger::GetCoreLogger()->critical("[ERROR] Exception in applicationDidFinishLaunching: {} {}",
                                                  typeid(error).name(), error.what());
        // _Exit runs no destructors or exit handlers and need not flush streams, so the logger and
        // both streams are finished first.
        common::Logger::Shutdown();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(kStartupFailedExit);
    }
}

}  // namespace vorlyn::app
