#pragma once

// The service's logic over the machine record: the control-socket actions that change or report the
// machine-wide configuration, the enrollment exchange through an injected transport, and the access block
// kept consistent between the record, the marker and the enrollment.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "managed/control/envelope.h"
#include "managed/enrollment/exchange.h"
#include "managed/machine/record.h"
#include "managed/machine/store.h"

namespace vorlyn::machine {

// 12 to 256 bytes of well-formed UTF-8 without control bytes.
bool ValidPassword(std::string_view password);

class Controller {
public:
    Controller(Store& store, std::string platform, enrollment::Transport transport, bool contractConfirmed);

    // A report of the per-user host's readiness holds for 6 seconds unless renewed. No lock.
    void ReportWorkerReadiness(bool ready);
    // The stored record with `blocked` set when the effective access block holds; nothing without one.
    std::optional<Record> Credentials();
    // Keep-awake and background on, not blocked, current terms, a password set.
    bool WantsIdleSleepPrevention();
    Reply Status();
    // Status with its code replaced and, when `error` is not empty, an "error" member in front.
    Reply Result(std::int32_t code, std::string_view error = {});
    Reply Execute(std::string_view action, std::string_view input);

private:
    // (private members are the implementer's)
};

}  // namespace vorlyn::machine
