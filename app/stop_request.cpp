/*
 * Records stop signals in a flag for the main thread to poll; nothing clears it.
 */
#include "app/stop_request.h"

#include <csignal>

namespace vorlyn::app {

namespace {

// A type that a signal handler may write without tearing.
volatile std::sig_atomic_t g_stopRequested = 0;

void NoteStop(int) { g_stopRequested = 1; }

}  // namespace

void InstallStopSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

bool StopRequested() { return g_stopRequested != 0; }

}  // namespace vorlyn::app
