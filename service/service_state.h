#pragma once

// What the running service shares between its accept loop, its two worker threads and its connection
// threads: the controller, the stop flag, the keep-awake state, the connections' places and the host lease.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "managed/controller/controller.h"
#include "service/connection_slots.h"
#include "service/lease.h"

namespace vorlyn::service {

struct ServiceState {
    explicit ServiceState(machine::Controller& serviceController) : controller(serviceController) {}
    ServiceState(const ServiceState&) = delete;
    ServiceState& operator=(const ServiceState&) = delete;

    machine::Controller& controller;
    std::atomic<bool> stopRequested{false};  // also the enrollment requests' cancel flag
    std::mutex stopMutex;                      // with stopChanged: wakes the worker threads at once
    std::condition_variable stopChanged;
    std::atomic<bool> keepAwakeActive{false};  // the keep-awake thread holds its inhibitor
    ConnectionSlots connections;               // the connections being checked or served
    Lease lease;
    // Starts the console user's per-user host after a configuration that turned background access on.
    std::function<void()> startUserWorker;
};

}  // namespace vorlyn::service
